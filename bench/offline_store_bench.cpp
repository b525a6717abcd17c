// Offline-message benchmark through didazura with libledgra.so, each figure
// with its baseline measured in the same run: the raw client running the same
// statements.
//   (a) store: SENDERS clients at once (one Unix-socket client each, one
//       request in flight each) store MESSAGES messages each for one owner;
//       every message answered as stored must be in the table (lost = 0);
//       baseline: SENDERS raw connections running the insert and the
//       per-sender count of each store.
//   (b) read: ROUNDS logins of an owner with 100 stored messages (the read,
//       its delete and the three web-side selects); baseline: the raw client
//       running those statements.
//   (c) a cheap request while the senders store: the p99 latency of PROBES
//       vCard gets of another user from one more client; baseline: its p99
//       with nothing else running; for comparison, the same for the
//       database alone: the get's statements from a raw client, alone and
//       while SENDERS raw connections store.
// Usage: offline_store_bench [MESSAGES [ROUNDS [SENDERS [PROBES]]]]   (defaults 200, 50, 20, 2000)
#include "ledgra_bench.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ledgra_bench;
using Clock = std::chrono::steady_clock;

const char *const kOwner = "reader@bench.test";

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string sender(int i) { return "sender" + std::to_string(i) + "@bench.test"; }

std::string message_xml(int s, int n) {
    return "<message from='" + sender(s) + "/pc' to='" + kOwner + "' id='m" + std::to_string(n) +
           "' type='chat'><body>message " + std::to_string(n) + " from sender " + std::to_string(s) +
           "</body></message>";
}

// The store's statements as the module sends them for one message.
void raw_store(MYSQL *m, int s, int n) {
    const std::string text = sql_text(message_xml(s, n));
    run(m, "insert into  t_syn_offline_msg (owner_jid,from_id,msg_time,xml) values ('" + std::string(kOwner) +
               "','" + sender(s) + "','" + std::to_string(time(nullptr)) + "','" + text + "')");
    run(m, "select count(*) from t_syn_offline_msg where owner_jid = '" + std::string(kOwner) + "' and from_id = '" +
               sender(s) + "'");
}

long stored_rows(MYSQL *m) {
    MYSQL_RES *r = nullptr;
    std::string sql = "select count(*) from t_syn_offline_msg";
    if (mysql_real_query(m, sql.data(), sql.size()) != 0 || (r = mysql_store_result(m)) == nullptr)
        die(mysql_error(m));
    long n = std::atol(mysql_fetch_row(r)[0]);
    mysql_free_result(r);
    return n;
}

// Runs `each(thread)` on `threads` threads at once; the seconds taken.
template <class F>
double in_parallel(int threads, F each) {
    std::vector<std::thread> ts;
    auto t0 = Clock::now();
    for (int t = 0; t < threads; ++t) ts.emplace_back([&, t] { each(t); });
    for (auto &t : ts) t.join();
    return seconds_since(t0);
}

// 100 messages for the owner, put in with one statement (not measured).
void fill_hundred(MYSQL *m) {
    std::string sql = "insert into t_syn_offline_msg (owner_jid,from_id,msg_time,xml) values ";
    for (int i = 0; i < 100; ++i)
        sql += std::string(i ? "," : "") + "('" + kOwner + "','" + sender(i % 5) + "','" +
               std::to_string(time(nullptr)) + "','" + sql_text(message_xml(i % 5, i)) + "')";
    run(m, sql);
}

// PROBES vCard gets of another user, one after another on one client.
Latencies vcard_gets(const std::string &socket, int probes) {
    Client c(socket);
    Latencies l;
    for (int i = 0; i < probes; ++i) {
        auto t0 = Clock::now();
        std::string a = c.call_result("<xdb type='get' to='user2@acme.test' from='sm' ns='vcard-temp' id='v'/>");
        l.ms.push_back(seconds_since(t0) * 1000.0);
        if (a.find("<vCard") == std::string::npos) die("a vCard get answered without the card: " + a.substr(0, 200));
    }
    return l;
}

// The statements of a vCard get of user2, from a raw client.
Latencies raw_vcard_gets(MYSQL *m, int probes) {
    const std::string owner = "user2@acme.test";
    const std::string card =
        "select d.LoginName,d.UserName,a.Title,a.NickName,a.Email,b.given,b.family,b.p_sign,c.AccountName,"
        "e.Addr as EntAddr from t_user_info a,t_syn_vcard_temp b,t_enterprise c,t_user d,t_enterprise_info e "
        "where b.owner_jid ='" + owner + "' and b.PID = a.PID and c.AccountID = a.AccountID and d.PID = b.PID "
        "and d.PID = a.PID and e.AccountID = a.AccountID";
    const std::string version = "select vcard_version from t_syn_vcard_temp where owner_jid = '" + owner + "'";
    const std::string unit =
        "select d.Name from t_user_info a,t_enterprise b,t_user c,t_enterprise_dept d ,t_syn_vcard_temp e where "
        "a.AccountID = b.AccountID and c.PID =a.PID and d.ID = c.DepartmentID  and e.owner_jid = c.JID and "
        "c.JID = '" + owner + "'";
    Latencies l;
    for (int i = 0; i < probes; ++i) {
        auto t0 = Clock::now();
        for (const std::string *sql : {&card, &version, &unit}) run(m, *sql);
        l.ms.push_back(seconds_since(t0) * 1000.0);
    }
    return l;
}

// `probe()`'s latencies alone, then while `senders` threads store (each
// `store(s, n)` for n = 0, 1, ... from before the probes start until the last
// probe is answered).
template <class Probe, class Store>
std::pair<Latencies, Latencies> alone_and_storing(int senders, Probe probe, Store store) {
    std::pair<Latencies, Latencies> out{probe(), {}};
    std::atomic<int> storing{0};
    std::atomic<bool> probed{false};
    in_parallel(senders + 1, [&](int s) {
        if (s == senders) {
            while (storing < senders) std::this_thread::yield();
            out.second = probe();
            probed = true;
            return;
        }
        auto next = store(s);
        for (int n = 0; !probed; ++n) {
            next(n);
            if (n == 0) ++storing;
        }
    });
    return out;
}

void print_ratio(const char *what, int senders, Latencies &idle, Latencies &busy) {
    std::printf("%s\n", what);
    std::printf("  p99 while %d senders store: %7.3f ms   p50 %7.3f ms\n", senders, busy.pct(0.99), busy.pct(0.5));
    std::printf("  p99 with nothing else     : %7.3f ms   p50 %7.3f ms\n", idle.pct(0.99), idle.pct(0.5));
    std::printf("  p99 ratio while storing / alone: %.2f\n", busy.pct(0.99) / std::max(idle.pct(0.99), 1e-9));
}

}  // namespace

int main(int argc, char **argv) {
    const int messages = std::max(1, argc > 1 ? std::atoi(argv[1]) : 200);
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 50);
    const int senders = std::max(1, argc > 3 ? std::atoi(argv[3]) : 20);
    const int probes = std::max(1, argc > 4 ? std::atoi(argv[4]) : 2000);

    Databases db("_offline_bench");
    add_organisation(db, 10, 1);
    MYSQL *q = db.connect(db.name("quillondb"));
    // Pools as large as the number of senders, and no limit in the way: every
    // store must keep its message.
    Didazura server(db, senders, "<maxofflinecount>100000000</maxofflinecount>");
    {
        Client probe(server.socket());
        const std::string first = probe.call("<xdb type='get' to='nobody@bench.test' from='sm' "
                                             "ns='jabber:x:offline' id='w'/>");
        if (first.find("type='result'") == std::string::npos) die("unexpected answer: " + first);
    }

    // (a) stores from concurrent senders.
    std::atomic<long> answered{0}, refused{0};
    double through = in_parallel(senders, [&](int s) {
        Client c(server.socket());
        for (int n = 0; n < messages; ++n) {
            std::string a = c.call("<xdb type='set' to='" + std::string(kOwner) + "' from='sm' ns='jabber:x:offline' "
                                   "id='s'>" + message_xml(s, n) + "</xdb>");
            (a.find("type='result'") != std::string::npos ? answered : refused)++;
        }
    });
    const long kept = stored_rows(q);
    run(q, "delete from t_syn_offline_msg");
    double raw = in_parallel(senders, [&](int s) {
        MYSQL *m = db.connect(db.name("quillondb"));
        for (int n = 0; n < messages; ++n) raw_store(m, s, n);
        mysql_close(m);
    });
    const long raw_kept = stored_rows(q);
    run(q, "delete from t_syn_offline_msg");
    const long total = static_cast<long>(senders) * messages;
    std::printf("offline store, %d senders x %d messages to one owner\n", senders, messages);
    std::printf("  didazura + ledgra  : %9.1f stores/s   answered stored %ld, refused %ld, rows %ld, lost %ld\n",
                total / through, answered.load(), refused.load(), kept, answered.load() - kept);
    std::printf("  raw client (insert + count) : %9.1f stores/s   rows %ld\n", total / raw, raw_kept);
    std::printf("  ratio didazura / raw client (stores per second): %.3f\n", raw / through);

    // (b) login reads of 100 stored messages.
    Client reader(server.socket());
    MYSQL *o = db.connect(db.name("orb5"));
    double through_read = 0, raw_read = 0;
    for (int r = 0; r < rounds; ++r) {
        fill_hundred(q);
        auto t0 = Clock::now();
        std::string a = reader.call("<xdb type='get' to='" + std::string(kOwner) +
                                    "' from='sm' ns='jabber:x:offline' id='r'/>");
        through_read += seconds_since(t0);
        if (a.find("id='m99'") == std::string::npos) die("read answered without the messages: " + a.substr(0, 200));
    }
    if (stored_rows(q) != 0) die("rows left after the reads");
    const std::string owner = kOwner;
    for (int r = 0; r < rounds; ++r) {
        fill_hundred(q);
        auto t0 = Clock::now();
        MYSQL_RES *res = nullptr;
        std::string sql = "select msg_index,msg_time,xml from t_syn_offline_msg where owner_jid = '" + owner +
                          "'  ORDER BY msg_index";
        if (mysql_real_query(q, sql.data(), sql.size()) != 0 || (res = mysql_store_result(q)) == nullptr)
            die(mysql_error(q));
        std::string in;
        while (MYSQL_ROW row = mysql_fetch_row(res)) in += (in.empty() ? "'" : ",'") + std::string(row[0]) + "'";
        mysql_free_result(res);
        run(q, "delete from t_syn_offline_msg  where owner_jid = '" + owner + "' and msg_index in (" + in + ")");
        run(o, "select count(*) from t_user,t_xms_notice_user where t_user.PID=t_xms_notice_user.user_id and "
               "t_user.JID='" + owner + "' and t_xms_notice_user.send_state='0' ");
        run(o, "select count(*) from t_user,t_xms_voter_send where t_user.PID=t_xms_voter_send.pid and "
               "t_user.JID='" + owner + "' and t_xms_voter_send.send_state='0' ");
        run(o, "select t_xms_msg_user.id as xml_id from t_user,t_xms_msg_user where "
               "t_user.PID=t_xms_msg_user.user_id and t_user.JID='" + owner + "' and t_xms_msg_user.send_state='0' ");
        raw_read += seconds_since(t0);
    }
    std::printf("offline read and delete of 100 messages, %d rounds\n", rounds);
    std::printf("  didazura + ledgra : %9.2f ms a read\n", 1000 * through_read / rounds);
    std::printf("  raw client        : %9.2f ms a read\n", 1000 * raw_read / rounds);
    std::printf("  ratio didazura / raw client (reads per second): %.3f\n", raw_read / through_read);

    // (c) the cheap request, alone and while the senders store (from their
    // first store until the last probe is answered).
    auto [idle, busy] = alone_and_storing(
        senders, [&] { return vcard_gets(server.socket(), probes); },
        [&](int s) {
            return [s, c = std::make_shared<Client>(server.socket())](int n) {
                c->call_result("<xdb type='set' to='" + std::string(kOwner) +
                               "' from='sm' ns='jabber:x:offline' id='s'>" + message_xml(s, n) + "</xdb>");
            };
        });
    run(q, "delete from t_syn_offline_msg");
    const std::string title =
        "vCard get of another user from one more client, " + std::to_string(probes) + " requests";
    print_ratio(title.c_str(), senders, idle, busy);
    // The same for the database alone: the statements of that vCard get from
    // a raw client, while raw connections store.
    auto [raw_idle, raw_busy] = alone_and_storing(
        senders, [&] { return raw_vcard_gets(o, probes); },
        [&](int s) {
            std::shared_ptr<MYSQL> m(db.connect(db.name("quillondb")), mysql_close);
            return [s, m](int n) { raw_store(m.get(), s, n); };
        });
    run(q, "delete from t_syn_offline_msg");
    print_ratio("for comparison, its statements from a raw client while raw connections store", senders, raw_idle,
                raw_busy);

    mysql_close(o);
    mysql_close(q);
    return answered.load() == kept ? 0 : 2;
}
