// A small request through didazura with libledgra.so: the offline-message
// read of a user with nothing waiting (one quillondb statement, three orb5
// statements), one request in flight, against its floor measured in the same
// run: the raw client running the same four statements on one connection per
// database, plus a round trip of the same packet through didazura to a module
// that answers at once.  The ratio says what the storage module spends above
// the database and the host.
// Usage: small_request_bench [REQUESTS]   (default 20000)
// Server: QUILLON_TESTDB_DIR (a running db/testdb.sh folder), else one started
// here with db/testdb.sh in a temporary folder.
#include "ledgra_bench.h"

#include <algorithm>
#include <functional>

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

// Microseconds per call of `one`, over `count` calls.
double per_call_us(int count, const std::function<void()> &one) {
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) one();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / count;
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

    // Warm every path, then measure them in turns so that the machine's
    // load falls on each alike.
    for (int i = 0; i < 200; ++i) {
        module();
        raw();
        host();
    }
    double module_us = 0, raw_us = 0, host_us = 0;
    const int rounds = 5, each = std::max(1, count / rounds);
    for (int r = 0; r < rounds; ++r) {
        module_us += per_call_us(each, module) / rounds;
        raw_us += per_call_us(each, raw) / rounds;
        host_us += per_call_us(each, host) / rounds;
    }
    mysql_close(quillon);
    mysql_close(orb);

    std::printf("offline read, nothing waiting: %d requests, one in flight\n", rounds * each);
    std::printf("through didazura + ledgra:        %8.1f us each\n", module_us);
    std::printf("raw client, the same 4 statements: %8.1f us\n", raw_us);
    std::printf("didazura + answering module:       %8.1f us\n", host_us);
    std::printf("ratio module / (statements + host): %.3f\n", module_us / (raw_us + host_us));
    return 0;
}
