// Conference benchmark: the listing of a conference host with 1,000 rooms
// (one admin and one member each) and paged room searches over 10,000 rooms
// (by room name, and by creator through the join on orb5's t_user), through
// didazura with libledgra.so (one Unix-socket client, one request in flight),
// against the raw client running the module's statements on one TCP
// connection in the same run.
// Usage: conference_bench [LISTINGS [SEARCHES]]   (default 20 and 300)
// Server: QUILLON_TESTDB_DIR (a running db/testdb.sh folder), else one started
// here with db/testdb.sh in a temporary folder.
#include "ledgra_bench.h"

#include <fcntl.h>

#include <functional>

namespace {

using ledgra_bench::Client;
using ledgra_bench::Databases;
using ledgra_bench::Didazura;
using ledgra_bench::die;
using ledgra_bench::run;
using Clock = std::chrono::steady_clock;

constexpr int kRooms = 10000;     // rooms in the table
constexpr int kHostRooms = 1000;  // of them on the listed host
constexpr int kUsers = 200;       // room creators in orb5
constexpr int kPage = 20;         // rooms per searched page
const char *const kListedHost = "conference.bench.test";

// Milliseconds spent on `count` calls of `one`.
double total_ms(int count, const std::function<void()> &one) {
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) one();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct PerCall {
    double through, raw;  // milliseconds per call
};

// `count` calls through didazura and `count` by the raw client, in
// alternating rounds so that a change of the machine's load meets both.
PerCall compare(int count, const std::function<void()> &through, const std::function<void()> &raw) {
    const int rounds = count < 5 ? 1 : 5;
    double t = 0, r = 0;
    for (int i = 0; i < rounds; ++i) {
        const int n = count / rounds + (i < count % rounds ? 1 : 0);
        t += total_ms(n, through);
        r += total_ms(n, raw);
    }
    return {t / count, r / count};
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Rows of one statement with every cell read, as the module reads them.
std::vector<std::vector<std::string>> rows_of(MYSQL *m, const std::string &sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) die(sql + ": " + mysql_error(m));
    std::vector<std::vector<std::string>> rows;
    if (MYSQL_RES *r = mysql_store_result(m)) {
        unsigned n = mysql_num_fields(r);
        while (MYSQL_ROW row = mysql_fetch_row(r)) {
            rows.emplace_back();
            for (unsigned i = 0; i < n; ++i) rows.back().emplace_back(row[i] ? row[i] : "");
        }
        mysql_free_result(r);
    }
    return rows;
}

// 200 users in orb5; 10,000 rooms, the first 1,000 on the listed host with
// one admin and one member each, the others on the users' own host.
void fill(MYSQL *orb5, MYSQL *q) {
    std::string users = "insert into t_user (PID, AccountID, JID, LoginName, UserName) values ";
    for (int u = 0; u < kUsers; ++u)
        users += std::string(u ? "," : "") + "(" + std::to_string(1000 + u) + ", 10, 'user" + std::to_string(u) +
                 "@acme.test', 'user" + std::to_string(u) + "', 'Person " + std::to_string(u) + "')";
    run(orb5, users);
    const int batch = 1000;
    for (int from = 0; from < kRooms; from += batch) {
        std::string rooms = "insert into t_conference_info (roomid, roomname, owner, secret, introduction, subject,"
                            " public, persistant, add_time, last_time) values ";
        for (int r = from; r < from + batch; ++r) {
            const char *host = r < kHostRooms ? kListedHost : "conference.acme.test";
            rooms += std::string(r > from ? "," : "") + "('room" + std::to_string(r) + "@" + host + "', 'Room " +
                     std::to_string(r) + "', 'user" + std::to_string(r % kUsers) + "@acme.test', '" +
                     (r % 2 ? "pw" : "") + "', 'About room', 'Subject', 1, 1, 1700000000, 1700000000)";
        }
        run(q, rooms);
    }
    std::string roles = "insert into t_conference_roles (roomid, userid, role) values ";
    for (int r = 0; r < kHostRooms; ++r)
        roles += std::string(r ? "," : "") + "('room" + std::to_string(r) + "@" + kListedHost + "', 'user" +
                 std::to_string((r + 1) % kUsers) + "@acme.test', 0), ('room" + std::to_string(r) + "@" +
                 kListedHost + "', 'user" + std::to_string((r + 2) % kUsers) + "@acme.test', 1)";
    run(q, roles);
}

// The module's statements for the listing of `host`: the rooms, then each
// room's admins and members.
void raw_listing(MYSQL *q, const std::string &host) {
    for (auto &room : rows_of(q, "select * from t_conference_info where roomid like '%" + host + "'")) {
        if (room[3].empty()) continue;  // owner
        run(q, " select userid from t_conference_roles where roomid = \"" + room[1] + "\" and role = 0 ");
        run(q, " select userid from t_conference_roles where roomid = \"" + room[1] + "\" and role = 1 ");
    }
}

// The module's statements for a paged search: the rooms, then each room's admins.
void raw_search(MYSQL *q, const std::string &sql) {
    for (auto &room : rows_of(q, sql))
        run(q, "select userid from t_conference_roles where roomid='" + room[0] + "' and role='0' ");
}

// didazura with its standard output (the conference handlers trace every
// call there) going to a file instead of the benchmark's figures.
std::unique_ptr<Didazura> start_quiet(const Databases &db, const std::string &trace_file) {
    fflush(stdout);
    int saved = dup(1);
    int out = open(trace_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || out < 0 || dup2(out, 1) < 0) die("cannot redirect the server's output");
    close(out);
    auto server = std::make_unique<Didazura>(db, 5);
    dup2(saved, 1);
    close(saved);
    return server;
}

}  // namespace

int main(int argc, char **argv) {
    int listings = argc > 1 ? std::atoi(argv[1]) : 20;
    int searches = argc > 2 ? std::atoi(argv[2]) : 300;
    if (listings < 1) listings = 1;
    if (searches < 1) searches = 1;

    Databases db("_conf_bench");
    const std::string trace_file = "/tmp/conference_bench_trace." + std::to_string(getpid());
    auto server = start_quiet(db, trace_file);
    Client client(server->socket());
    auto request = [](const std::string &to, const char *ns, const std::string &body) {
        return "<xdb type='get' to='" + to + "' from='sm' ns='" + ns + "' id='b'>" + body + "</xdb>";
    };
    // The first answer comes once the module has made the conference tables.
    client.call(request("conference.none.test", "jabber:iq:conference:info", ""));
    MYSQL *orb5 = db.connect(db.name("orb5"));
    MYSQL *q = db.connect(db.name("quillondb"));
    fill(orb5, q);

    const std::string listing = request(kListedHost, "jabber:iq:conference:info", "");
    const std::string first = client.call(listing);
    if (occurrences(first, "<conference>") != kHostRooms) die("unexpected listing: " + first.substr(0, 300));

    const std::string domain = "acme.test", orb5name = db.name("orb5");
    const std::string columns = "select roomid,roomname,secret,introduction,subject,owner,public,persistant from ";
    const struct {
        const char *what;
        std::string query;  // attributes of the search's query element
        std::string sql;    // the module's statement
    } searched[] = {
        {"by room name", "roomname='Room 1' startno='501' endno='520'",
         columns + "t_conference_info  where  ( roomname like '%Room 1%' and roomid like '%@conference." + domain +
             "' ) limit 500,20 "},
        {"by creator (join)", "creatername='Person 1' startno='4001' endno='4020'",
         columns + "t_conference_info a," + orb5name + ".t_user b where   ( a.owner = b.JID and b.JID like '%@" +
             domain + "%' and ( b.UserName like '%Person 1%'  or b.JID like '%Person 1%@" + domain + "%' ))  limit 4000,20 "},
    };

    std::printf("conference store, %d rooms (%d on the listed host), one request in flight\n", kRooms, kHostRooms);
    for (int i = 0; i < 2; ++i) raw_listing(q, kListedHost);  // warm the raw path too
    const PerCall list = compare(listings, [&] { client.call(listing); }, [&] { raw_listing(q, kListedHost); });
    const std::string what = "listing of " + std::to_string(kHostRooms) + " rooms";
    std::printf("  %-31s: didazura %8.3f ms   raw client %8.3f ms   ratio %.3f\n", what.c_str(), list.through,
                list.raw, list.through / list.raw);

    for (const auto &s : searched) {
        const std::string packet = request("user0@acme.test", "jabber:iq:conference;search", "<query " + s.query + "/>");
        const std::string answer = client.call(packet);
        if (occurrences(answer, "<item ") != kPage) die(std::string("unexpected search answer ") + s.what + ": " + answer);
        if (rows_of(q, s.sql).size() != kPage) die(std::string("unexpected raw search rows ") + s.what);
        const PerCall search = compare(searches, [&] { client.call(packet); }, [&] { raw_search(q, s.sql); });
        std::printf("  paged search %-18s: didazura %8.3f ms   raw client %8.3f ms   ratio %.3f\n", s.what,
                    search.through, search.raw, search.through / search.raw);
    }

    mysql_close(orb5);
    mysql_close(q);
    server.reset();
    std::remove(trace_file.c_str());
    return 0;
}
