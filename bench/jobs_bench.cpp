// Online-state flush and outside-message fan-out.
//   (a) The 30-second flush of N queued online states (first as new rows, then
//       as changes of existing rows), timed in the in-process core, against
//       the raw client sending the same statements on one connection.
//   (b) One outside message to every one of N users through didazura: copies
//       per second at a listening client, against the raw client reading the
//       N addressees; and the p50/p99 latency of other xdb requests
//       ("jabber:iq:getsysinfo") during the fan-out against the same
//       requests on an idle server.
// Usage: jobs_bench [USERS]   (default 10000)
// Server: QUILLON_TESTDB_DIR (a running db/testdb.sh folder), else one started
// here with db/testdb.sh in a temporary folder.
#include <mysql.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_databases.h"
#include "jabberd_test.h"
#include "jobs_fixture.h"
#include "latencies.h"
#include "testdb.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace qt = quillon::testing;
using jabberd::testing::Host;

const char *const kSuffix = "_jobs_bench";
constexpr size_t kOnlineFlushBeat = 4;

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "jobs_bench: %s\n", what.c_str());
    std::exit(1);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void run(MYSQL *m, const std::string &sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) die(sql + ": " + mysql_error(m));
    if (MYSQL_RES *r = mysql_store_result(m)) {
        unsigned n = mysql_num_fields(r);
        std::string cell;
        while (MYSQL_ROW row = mysql_fetch_row(r))
            for (unsigned i = 0; i < n; ++i) cell.assign(row[i] ? row[i] : "");
        mysql_free_result(r);
    }
}

std::string jid(int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "u%05d@bench.test", n);
    return buf;
}

// N users of one enterprise; no online rows, no outside messages.
void populate(MYSQL *orb, int users) {
    run(orb, "delete from t_user");
    run(orb, "delete from t_enterprise");
    run(orb, "truncate t_other_msg");
    run(orb, "insert into t_enterprise (AccountID, AccountName, Domain, Host) values (50, 'Bench', 'bench.test',"
             " 'im.test')");
    for (int first = 0; first < users; first += 1000) {
        std::string sql = "insert into t_user (PID, AccountID, JID, LoginName) values ";
        for (int n = first; n < std::min(users, first + 1000); ++n)
            sql += (n > first ? "," : "") + std::string("(") + std::to_string(1000 + n) + ", 50, '" + jid(n) +
                   "', 'u" + std::to_string(n) + "')";
        run(orb, sql);
    }
}

// The flush's statements for one state, as the raw client sends them.
void raw_flush(MYSQL *orb, int users, int status) {
    for (int n = 0; n < users; ++n) {
        std::string j = jid(n), s = std::to_string(status);
        MYSQL_RES *r = nullptr;
        std::string sel = "select JID from t_user_online where JID = '" + j + "' ";
        if (mysql_real_query(orb, sel.data(), sel.size()) != 0) die(mysql_error(orb));
        r = mysql_store_result(orb);
        bool exists = r && mysql_num_rows(r) > 0;
        if (r) mysql_free_result(r);
        if (exists)
            run(orb, "update t_user_online set Status = \"" + s + "\"  where JID = \"" + j + "\" ");
        else
            run(orb, "insert into t_user_online(JID, Status) values( \"" + j + "\",\"" + s + "\" )");
        if (status == 1) run(orb, "update t_user set LoginDate = now()  where JID = \"" + j + "\" ");
    }
}

void flush_figures(MYSQL *orb, int users) {
    Host host(Host::config("ledgra", LEDGRA_SO, jobs_test::ledgra_block(5, 5)));
    if (!host.ok()) die(host.error());
    std::printf("(a) online-state flush of %d queued states (period 30 s)\n", users);
    for (int status : {1, 2}) {
        const char *what = status == 1 ? "new rows + login date" : "changed rows";
        // The raw client first, on an empty table (or the rows it left).
        if (status == 1) run(orb, "truncate t_user_online");
        auto t0 = Clock::now();
        raw_flush(orb, users, status);
        double raw = seconds_since(t0);
        if (status == 1) run(orb, "truncate t_user_online");
        else run(orb, "update t_user_online set Status = 1");

        for (int n = 0; n < users; ++n)
            if (host.send("<xdb type='set' to='" + jid(n) + "' from='sm' ns='jabber:online:status' id='1'>"
                          "<OnlineStatus>" + std::to_string(status) + "</OnlineStatus></xdb>")
                    .find("type='result'") == std::string::npos)
                die("a state was not queued");
        t0 = Clock::now();
        host.fire_beat(kOnlineFlushBeat);
        double module = seconds_since(t0);
        std::string written =
            jobs_test::orb("select count(*) from t_user_online where Status = " + std::to_string(status));
        if (written != std::to_string(users)) die("the flush wrote " + written + " states");
        std::printf("    %-22s module %.3f s, raw client %.3f s, ratio %.2f; %.1f%% of the period\n", what,
                    module, raw, module / raw, module / 30.0 * 100.0);
    }
}

const char kSysInfo[] = "<xdb type='get' to='im.test' from='sm' ns='jabber:iq:getsysinfo' id='1'>"
                        "<type>serverversion</type></xdb>";

Latencies requests(jobs_test::Connection &c, const std::atomic<bool> &stop, int at_most) {
    Latencies l;
    for (int i = 0; i < at_most && !stop; ++i) {
        auto t0 = Clock::now();
        if (c.call(kSysInfo, 10000).find("type='result'") == std::string::npos) die("a request failed");
        l.ms.push_back(seconds_since(t0) * 1000.0);
    }
    return l;
}

void fan_out_figures(MYSQL *orb, int users) {
    auto t0 = Clock::now();
    run(orb, "select JID from t_user");
    double raw = seconds_since(t0);

    jobs_test::Didazura server(jobs_test::ledgra_block(5, 5));
    if (!server.ok()) die(server.error());
    jobs_test::Listener listener(server.socket());
    jobs_test::Connection client(server.socket());
    if (!listener.ok() || !client.ok()) die("cannot connect to didazura");

    std::atomic<bool> never{false}, done{false};
    Latencies idle = requests(client, never, 2000);

    // Left once the listener is attached: it goes with the signal, not with
    // the take-up of waiting rows as the listener attached.
    jobs_test::orb_exec("insert into t_other_msg (msg_from, msg_type, msg_to, msg_to_type, msg_body, msg_pri)"
                        " values ('bench', 'notice', 0, 0, 'to everyone', 1)");

    Latencies busy;
    std::thread asker([&] { busy = requests(client, done, 1 << 30); });
    union sigval v;
    v.sival_int = 1;
    t0 = Clock::now();
    if (sigqueue(server.pid(), SIGUSR1, v) != 0) die("cannot signal didazura");
    size_t copies = listener.lines(static_cast<size_t>(users), 10000).size();
    double took = seconds_since(t0);
    done = true;
    asker.join();
    if (copies != static_cast<size_t>(users)) die("fan-out delivered " + std::to_string(copies) + " copies");

    std::printf("(b) one outside message to %d users through didazura\n", users);
    std::printf("    fan-out %.3f s: %.0f copies/s; raw client reads the addressees at %.0f rows/s, ratio %.3f\n",
                took, users / took, users / raw, (users / took) / (users / raw));
    std::printf("    other requests during it: %zu, p50 %.3f ms, p99 %.3f ms; idle p50 %.3f ms, p99 %.3f ms;"
                " p99 ratio %.2f\n",
                busy.ms.size(), busy.pct(0.5), busy.pct(0.99), idle.pct(0.5), idle.pct(0.99),
                busy.pct(0.99) / std::max(idle.pct(0.99), 1e-9));
}

}  // namespace

int main(int argc, char **argv) {
    int users = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (users <= 0) die("usage: jobs_bench [USERS]");
    BenchDatabases databases("jobs_bench", kSuffix);
    if (!databases.error().empty()) die(databases.error());
    MYSQL *orb = qt::raw_connect(jobs_test::orb5());
    if (!orb) die("cannot connect");
    populate(orb, users);

    fan_out_figures(orb, users);  // threads first: the in-process core comes after
    flush_figures(orb, users);

    mysql_close(orb);
    return 0;
}
