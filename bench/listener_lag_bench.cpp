// Outside-message delivery beside listeners that lag, for one or more builds
// side by side in one run (each a didazura and its libledgra.so):
//   (a) vCard gets on a connection of their own while eight messages to every
//       user go out to a listener that reads 256 KB/s: p50 and p99 against the
//       same requests with nothing running (pools of five).
//   (b) One message to every user, to a listener that reads at once: copies
//       per second against the raw client reading the addressees.
// Usage: listener_lag_bench [USERS [NAME=DIDAZURA:LIBLEDGRA ...]]
//   (default 2000 users more than the small organisation of the tests, this
//   build's didazura and libledgra.so)
// Server: QUILLON_TESTDB_DIR (a running db/testdb.sh folder), else one started
// here with db/testdb.sh in a temporary folder.
#include <mysql.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_databases.h"
#include "jobs_fixture.h"
#include "latencies.h"
#include "testdb.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace qt = quillon::testing;

const char *const kSuffix = "_lag_bench";
const char kVCardGet[] = "<xdb type='get' to='bob@acme.test' from='sm' ns='vcard-temp' id='v'/>";
constexpr size_t kSlowListenerBytesPerSecond = 256 * 1024;
constexpr int kBroadcasts = 8;

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "listener_lag_bench: %s\n", what.c_str());
    std::exit(1);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Build {
    std::string name, didazura, ledgra;
};

struct Figures {
    Latencies idle, beside;
    double copies_per_second = 0;
};

// vCard gets on `c`, one after another, for `seconds` or until `more` says no.
template <class More>
Latencies vcard_gets(jobs_test::Connection &c, double seconds, More more) {
    Latencies l;
    const auto t0 = Clock::now();
    while (seconds_since(t0) < seconds && more()) {
        const auto t = Clock::now();
        if (c.call(kVCardGet, 20000).find("type='result'") == std::string::npos) die("a vCard get failed");
        l.ms.push_back(seconds_since(t) * 1000.0);
    }
    return l;
}

bool signal_priority(pid_t pid, int priority) {
    union sigval v;
    v.sival_int = priority;
    return sigqueue(pid, SIGUSR1, v) == 0;
}

void leave_to_everyone(const std::string &body, int priority) {
    jobs_test::orb_exec("insert into t_other_msg (msg_from, msg_time, msg_type, msg_to, msg_to_type, msg_body,"
                        " msg_pri, msg_state) values ('bench', 1717200000, 'n', 0, 0, '" + body + "', " +
                        std::to_string(priority) + ", 1)");
}

Figures measure(const Build &b, size_t users) {
    Figures f;
    {
        jobs_test::orb_exec("truncate t_other_msg");
        jobs_test::Didazura server(jobs_test::ledgra_block(5, 5), "", b.didazura, b.ledgra);
        if (!server.ok()) die(server.error());
        jobs_test::Connection asker(server.socket());
        if (!asker.ok()) die("cannot connect to didazura");
        f.idle = vcard_gets(asker, 3.0, [] { return true; });

        jobs_test::Listener listener(server.socket());
        if (!listener.ok()) die("cannot listen to didazura");
        jobs_test::PacedReader reader(&listener, kSlowListenerBytesPerSecond);
        for (int i = 0; i < kBroadcasts; ++i) leave_to_everyone("broadcast " + std::string(200, 'x'), 3);
        if (!signal_priority(server.pid(), 3)) die("cannot signal didazura");
        const auto t0 = Clock::now();
        while (jobs_test::orb("select count(*) from t_other_msg where msg_last_to is not null") == "0")
            if (seconds_since(t0) > 30) die("the fan-outs do not start");
        f.beside = vcard_gets(asker, 8.0, [] {
            return jobs_test::orb("select count(*) from t_other_msg where msg_state = 1") != "0";
        });
    }
    {
        jobs_test::orb_exec("truncate t_other_msg");
        jobs_test::Didazura server(jobs_test::ledgra_block(5, 5), "", b.didazura, b.ledgra);
        if (!server.ok()) die(server.error());
        jobs_test::Listener listener(server.socket());
        if (!listener.ok()) die("cannot listen to didazura");
        leave_to_everyone("to everyone", 1);
        const auto t0 = Clock::now();
        if (!signal_priority(server.pid(), 1)) die("cannot signal didazura");
        const size_t copies = listener.lines(users, 20000).size();
        const double took = seconds_since(t0);
        if (copies != users) die(b.name + ": the fan-out delivered " + std::to_string(copies) + " copies");
        f.copies_per_second = static_cast<double>(copies) / took;
    }
    return f;
}

}  // namespace

int main(int argc, char **argv) {
    const int users = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (users <= 0) die("usage: listener_lag_bench [USERS [NAME=DIDAZURA:LIBLEDGRA ...]]");
    std::vector<Build> builds;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const size_t eq = a.find('='), colon = a.find(':', eq == std::string::npos ? 0 : eq);
        if (eq == std::string::npos || colon == std::string::npos) die("a build is NAME=DIDAZURA:LIBLEDGRA: " + a);
        builds.push_back({a.substr(0, eq), a.substr(eq + 1, colon - eq - 1), a.substr(colon + 1)});
    }
    if (builds.empty()) builds.push_back({"this build", DIDAZURA, LEDGRA_SO});

    BenchDatabases databases("listener_lag_bench", kSuffix);
    if (!databases.error().empty()) die(databases.error());
    if (const std::string e = jobs_test::reset_organisation(); !e.empty()) die(e);
    jobs_test::add_users(10, "acme.test", users);
    const size_t addressees = std::stoul(jobs_test::orb("select count(*) from t_user"));
    MYSQL *orb = qt::raw_connect(jobs_test::orb5());
    if (!orb) die("cannot connect");
    auto t0 = Clock::now();
    if (mysql_query(orb, "select JID from t_user") != 0) die(mysql_error(orb));
    mysql_free_result(mysql_store_result(orb));
    const double raw_rows_per_second = static_cast<double>(addressees) / seconds_since(t0);
    mysql_close(orb);

    std::printf("%zu addressees; (a) vCard gets beside %d broadcasts to a listener reading %zu KB/s, pools of 5;"
                " (b) one broadcast to a listener that reads at once\n",
                addressees, kBroadcasts, kSlowListenerBytesPerSecond / 1024);
    std::vector<Figures> all;
    for (const Build &b : builds) all.push_back(measure(b, addressees));
    for (size_t i = 0; i < builds.size(); ++i) {
        Figures &f = all[i];
        std::printf("%-12s (a) idle p50 %.2f ms p99 %.2f ms; beside p50 %.2f ms p99 %.2f ms (%zu gets);"
                    " ratio p50 %.1f, p99 %.1f\n",
                    builds[i].name.c_str(), f.idle.pct(0.5), f.idle.pct(0.99), f.beside.pct(0.5), f.beside.pct(0.99),
                    f.beside.ms.size(), f.beside.pct(0.5) / std::max(f.idle.pct(0.5), 1e-9),
                    f.beside.pct(0.99) / std::max(f.idle.pct(0.99), 1e-9));
        std::printf("%-12s (b) %.0f copies/s; raw client reads the addressees at %.0f rows/s, ratio %.4f\n",
                    builds[i].name.c_str(), f.copies_per_second, raw_rows_per_second,
                    f.copies_per_second / raw_rows_per_second);
    }
    return 0;
}
