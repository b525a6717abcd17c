// A small request through didazura with libledgra.so: the offline-message
// read of a user with nothing waiting (one quillondb statement, three orb5
// statements), one request in flight, against its floor measured in the same
// run: the raw client running the same four statements on one connection per
// database, plus a round trip of the same packet through didazura to a module
// that answers at once.  The ratio says what the storage module spends above
// the database and the host.  The three are timed call by call, interleaved
// in an order shuffled anew each round, so that a warm cache or a busy moment
// of the machine falls on each alike; each round gives each its median, and
// the figures are the spread of those medians over the rounds.
// Usage: small_request_bench [REQUESTS]   (of each kind; default 20000)
// Server: QUILLON_TESTDB_DIR (a running db/testdb.sh folder), else one started
// here with db/testdb.sh in a temporary folder.
#include "ledgra_bench.h"

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace {

using ledgra_bench::Client;
using ledgra_bench::Databases;
using ledgra_bench::Didazura;
using ledgra_bench::die;
using ledgra_bench::run;
using Clock = std::chrono::steady_clock;

const std::string kOwner = "user1@acme.test";
const std::string kRead =
    "<xdb type='get' to='" + kOwner + "' from='sm' ns='jabber:x:offline' id='b'/>";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The lowest, median and highest of per-round figures.
struct Spread {
    double min, median, max;
};

Spread spread_of(const std::vector<double> &v) {
    return {*std::min_element(v.begin(), v.end()), median(v), *std::max_element(v.begin(), v.end())};
}

// One round: each of `calls` `each` times, call by call in a fresh random
// order; answers each one's median time in microseconds.
std::vector<double> round_medians(const std::vector<std::function<void()>> &calls, int each, std::mt19937_64 &random) {
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < calls.size(); ++k) order.insert(order.end(), each, k);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<std::vector<double>> us(calls.size());
    for (std::size_t k : order) {
        const auto t0 = Clock::now();
        calls[k]();
        us[k].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::vector<double> out;
    for (const auto &v : us) out.push_back(median(v));
    return out;
}

// didazura with the answering module only, on a socket of its own; ended
// with the object.
class EchoHost {
public:
    EchoHost() {
        dir_ = "/tmp/small_request_echo." + std::to_string(getpid());
        std::system(("mkdir -p " + dir_).c_str());
        socket_ = dir_ + "/didazura.sock";
        std::ofstream(dir_ + "/config.xml")
            << "<jabber><xdb id='xdb'><load><benchecho>" BENCH_ECHO_SO "</benchecho></load></xdb></jabber>\n";
        std::string prog = DIDAZURA, conf = dir_ + "/config.xml";
        char *argv[] = {prog.data(), const_cast<char *>("--config"), conf.data(), const_cast<char *>("--socket"),
                        socket_.data(), nullptr};
        pid_ = fork();
        if (pid_ < 0) die("cannot start the echo host");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execve(prog.c_str(), argv, environ);
            _exit(127);
        }
    }
    ~EchoHost() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        std::system(("rm -rf " + dir_).c_str());
    }
    EchoHost(const EchoHost &) = delete;
    EchoHost &operator=(const EchoHost &) = delete;

    const std::string &socket() const { return socket_; }

private:
    pid_t pid_ = -1;
    std::string dir_, socket_;
};

}  // namespace

int main(int argc, char **argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (count < 10) count = 10;
    Databases db("_small_request_bench");
    ledgra_bench::add_organisation(db, 20, 2);
    Didazura d(db, 2);
    EchoHost echo;
    Client client(d.socket());
    Client echo_client(echo.socket());
    const std::string first = client.call_result(kRead);  // waits for the module to load
    if (first.find("jabber:x:offline") == std::string::npos) die("unexpected answer: " + first);
    echo_client.call_result(kRead);

    MYSQL *quillon = db.connect(db.name("quillondb"));
    MYSQL *orb = db.connect(db.name("orb5"));
    const std::string owner = "t_user.JID='" + kOwner + "'";
    const std::string counts[] = {
        "select count(*) from t_user,t_xms_notice_user where t_user.PID=t_xms_notice_user.user_id and " + owner +
            " and t_xms_notice_user.send_state='0' ",
        "select count(*) from t_user,t_xms_voter_send where t_user.PID=t_xms_voter_send.pid and " + owner +
            " and t_xms_voter_send.send_state='0' ",
    };
    const std::string stored = "select msg_index,msg_time,xml from t_syn_offline_msg where owner_jid = '" + kOwner +
                               "'  ORDER BY msg_index";
    const std::string documents =
        "select t_xms_msg_user.id as xml_id from t_user,t_xms_msg_user where t_user.PID=t_xms_msg_user.user_id "
        "and " + owner + " and t_xms_msg_user.send_state='0' ";
    auto raw = [&] {
        run(quillon, stored);
        for (const std::string &c : counts) run(orb, c);
        run(orb, documents);
    };
    auto module = [&] { client.call_result(kRead); };
    auto host = [&] { echo_client.call_result(kRead); };

    const std::vector<std::function<void()>> calls{module, raw, host};
    const char *const names[] = {"through didazura + ledgra:         ", "raw client, the same 4 statements: ",
                                 "didazura + answering module:       "};
    enum { kModule, kRaw, kHost };

    // Warm every path, then measure.
    for (int i = 0; i < 200; ++i)
        for (const auto &call : calls) call();
    std::mt19937_64 random{std::random_device{}()};
    const int rounds = 10, each = std::max(1, count / rounds);
    std::vector<std::vector<double>> medians(calls.size());
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        const std::vector<double> m = round_medians(calls, each, random);
        for (std::size_t k = 0; k < m.size(); ++k) medians[k].push_back(m[k]);
        ratios.push_back(m[kModule] / (m[kRaw] + m[kHost]));
    }
    mysql_close(quillon);
    mysql_close(orb);

    std::printf("offline read, nothing waiting: %d requests of each kind, one in flight, interleaved in a random\n"
                "order; the median of each of %d rounds, min / median / max over the rounds\n",
                rounds * each, rounds);
    std::vector<double> median_us;
    for (std::size_t k = 0; k < calls.size(); ++k) {
        const Spread s = spread_of(medians[k]);
        median_us.push_back(s.median);
        std::printf("%s%8.1f / %8.1f / %8.1f us\n", names[k], s.min, s.median, s.max);
    }
    const Spread r = spread_of(ratios);
    std::printf("ratio module / (statements + host), of the medians: %.3f  (per round %.3f / %.3f / %.3f)\n",
                median_us[kModule] / (median_us[kRaw] + median_us[kHost]), r.min, r.median, r.max);
    return 0;
}
