// Stopping the installed IM server's service: the service host waits for the
// IM server's own stop, and quillon-suite waits for the service.
#include "jabberd.h"
#include "stop_bound.h"
#include "tree_fixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace suite_test;

namespace {

// A stop of the IM server's service waits for the programs' own stop, up to
// the service host's kill time (the IM server's stop bound and a margin), and
// quillon-suite waits for the service as long as it reports progress: a
// program of the service whose clean-up after SIGTERM takes 2 s more than the
// IM server's own stop bound (still within the kill time) ends by itself, and
// the stop succeeds.
TEST_F(Tree, AStopOfTheIMServiceWaitsForItsProgramsOwnStop) {
    const std::string im = root_ + "/QuillonDIDazura/";
    const std::string name = "slowstop-t" + std::to_string(getpid());
    const int clean_up_ms = kImServerStopSeconds * 1000 + 2000;
    fs::copy_file(WATCHED_PROGRAM_BIN, im + name);
    spit(im + name + ".mode", "slow " + std::to_string(clean_up_ms) + "\n");
    spit(im + "appconfig.ini",
         "[APPCOUNT]\nCOUNT=1\n[APPSERVER1]\nprocessname=" + name + "\nfilepath=" + im + name + "\n");
    const std::string scm = "QUILLON_SCM_DIR=" + shell_quoted(root_ + "/scm") + " ";
    const std::string sc = scm + shell_quoted(root_ + "/bin/quillon-sc");
    ASSERT_EQ(sh(scm + shell_quoted(im + "qlimservice") + " -install").out, "");
    ASSERT_EQ(sh(sc + " start QuillonDIDazura").code, 0);
    const std::string log = im + name + ".log";
    ASSERT_TRUE(wait_for([&] { return slurp(log).find("start ") != std::string::npos; }, 60)) << slurp(log);

    const auto asked = std::chrono::steady_clock::now();
    Result stop = suite("stop-programs");
    const auto lasted = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(stop.code, 0) << stop.out;
    EXPECT_NE(stop.out.find("service QuillonDIDazura stopped"), std::string::npos) << stop.out;
    EXPECT_NE(slurp(log).find("term "), std::string::npos) << "killed before its clean-up ended";
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count(), clean_up_ms);
    EXPECT_NE(sh(sc + " query QuillonDIDazura").out.find("STOPPED"), std::string::npos);
}

// A client of the IM server's socket that listens for what the server
// delivers: one line a message.
class SocketListener {
public:
    explicit SocketListener(const std::string &path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        path.copy(sa.sun_path, sizeof sa.sun_path - 1);
        const std::string ask = "<listen/>";
        std::string answer;
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
            ::write(fd_, ask.data(), ask.size()) != static_cast<ssize_t>(ask.size()) || !line(&answer, 30000) ||
            answer != "<listening/>")
            close_now();
    }
    ~SocketListener() { close_now(); }
    SocketListener(const SocketListener &) = delete;
    SocketListener &operator=(const SocketListener &) = delete;
    bool ok() const { return fd_ >= 0; }
    // The next line, waiting up to `ms` for it; false at the end or after `ms`.
    bool line(std::string *out, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                *out = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (fd_ < 0 || left.count() <= 0)
                return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[65536];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    void close_now() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    std::string buffer_;
};

// The attribute `name` of the root element of an XML line, "" without it.
std::string attribute(const std::string &line, const char *name) {
    xmlnode x = xmlnode_str(line.c_str(), static_cast<int>(line.size()));
    const char *v = x ? xmlnode_get_attrib(x, name) : nullptr;
    std::string out = v ? v : "";
    xmlnode_free(x);
    return out;
}

// Copies per addressee, as the lines delivered show them.
struct Copies {
    std::map<std::string, int> to;
    // Reads `listener` until every one of `addressees` has a copy, or no line
    // came for `quiet_ms`.
    void read(SocketListener &listener, const std::vector<std::string> &addressees, int quiet_ms) {
        std::string line;
        while (!missing(addressees).empty() && listener.line(&line, quiet_ms))
            ++to[attribute(line, "to")];
    }
    std::vector<std::string> missing(const std::vector<std::string> &addressees) const {
        std::vector<std::string> m;
        for (const std::string &a : addressees)
            if (!to.count(a))
                m.push_back(a);
        return m;
    }
    std::vector<std::string> more_than_once() const {
        std::vector<std::string> t;
        for (const auto &[jid, n] : to)
            if (n != 1)
                t.push_back(jid + " x" + std::to_string(n));
        return t;
    }
};

// A session of the MariaDB client that holds a row locked until released.
class HeldRow {
public:
    HeldRow(const std::string &client, const std::string &lock, const std::string &out) : out_(out) {
        pipe_ = ::popen((client + " -n -B -N >" + shell_quoted(out) + " 2>&1").c_str(), "w");
        if (pipe_) {
            std::fprintf(pipe_, "start transaction; %s; select 'held';\n", lock.c_str());
            std::fflush(pipe_);
        }
    }
    ~HeldRow() { release(); }
    bool held(int seconds) {
        return pipe_ && wait_for([&] { return slurp(out_).find("held") != std::string::npos; }, seconds);
    }
    void release() {
        if (!pipe_)
            return;
        std::fprintf(pipe_, "rollback;\n");
        ::pclose(pipe_);
        pipe_ = nullptr;
    }

private:
    FILE *pipe_ = nullptr;
    std::string out_;
};

// A message to every user, cut short by a stop of the IM server's service
// while a step of its fan-out waits for the row (longer than the 3 s after
// which the service host used to kill the server): after the next start every
// addressee has it exactly once.
TEST_F(Tree, AServiceStopInTheMiddleOfAFanOutReachesEveryAddresseeOnceAfterTheNextStart) {
    use_private_ports();
    use_initialised_data();
    Result started = start_suite();
    ASSERT_EQ(started.code, 0) << started.out;
    const int db = ports_[3310];
    const std::string digit = "(select 0 d union all select 1 union all select 2 union all select 3 union all"
                              " select 4 union all select 5 union all select 6 union all select 7 union all"
                              " select 8 union all select 9)";
    ASSERT_EQ(sql("insert into orb5.t_user (PID, AccountID, JID, LoginName) select 100000 + i, 1,"
                  " concat('fan', lpad(i, 5, '0'), '@quillon.local'), concat('fan', i) from (select 1 + a.d + 10 * b.d"
                  " + 100 * c.d + 1000 * e.d i from " + digit + " a, " + digit + " b, " + digit + " c, " + digit +
                      " e) n where i <= 2000",
                  db),
              "");
    std::vector<std::string> addressees;
    {
        std::istringstream rows(sql("select JID from orb5.t_user", db));
        for (std::string jid; std::getline(rows, jid);)
            addressees.push_back(jid);
    }
    ASSERT_GT(addressees.size(), 2000u);

    const std::string im = root_ + "/QuillonDIDazura/";
    const std::string sc = "QUILLON_SCM_DIR=" + shell_quoted(root_ + "/scm") + " " + shell_quoted(root_ + "/bin/quillon-sc");
    const auto state = [&] { return sh(sc + " query QuillonDIDazura").out; };
    Copies copies;
    {
        SocketListener listener(im + "didazura.sock");
        ASSERT_TRUE(listener.ok());
        ASSERT_EQ(sql("insert into orb5.t_other_msg (msg_from, msg_time, msg_type, msg_to, msg_to_type, msg_body,"
                      " msg_pri, msg_state) values ('notice', 1717200000, 'n', 0, 0, 'to everyone', 3, 1)",
                      db),
                  "");
        const std::string id = sql("select max(ID) from orb5.t_other_msg", db);
        ASSERT_FALSE(id.empty());
        const std::string row = "orb5.t_other_msg where ID = " + id.substr(0, id.size() - 1);
        const std::string server = "didazura-t" + std::to_string(getpid());
        const std::string pid = sh("pidof " + server).out;
        ASSERT_FALSE(pid.empty()) << server;
        ASSERT_EQ(sh("/bin/kill -s USR1 -q 3 " + pid).code, 0);

        // The fan-out has begun: the next step waits for the row.
        ASSERT_TRUE(wait_for([&] { return sql("select ifnull(msg_last_to, '') from " + row, db) != "\n"; }, 60));
        HeldRow hold("MYSQL_PWD=" + shell_quoted(password("root")) + " mariadb --no-defaults -u root -h 127.0.0.2 -P " +
                         std::to_string(db),
                     "select msg_state from " + row + " for update", root_ + "/held.out");
        ASSERT_TRUE(hold.held(60)) << slurp(root_ + "/held.out");
        ASSERT_EQ(sql("select msg_state from " + row, db), "1\n") << "the fan-out ended before it was held";

        ASSERT_EQ(sh(sc + " stop QuillonDIDazura").code, 0);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        hold.release();
        ASSERT_TRUE(wait_for([&] { return state().find("STOPPED") != std::string::npos; }, 120)) << state();
        copies.read(listener, addressees, 2000);
        EXPECT_FALSE(copies.to.empty());
    }

    Result again = start_suite();
    ASSERT_EQ(again.code, 0) << again.out;
    SocketListener listener(im + "didazura.sock");
    ASSERT_TRUE(listener.ok());
    copies.read(listener, addressees, 30000);
    const std::vector<std::string> never = copies.missing(addressees);
    EXPECT_TRUE(never.empty()) << never.size() << " never got it, the first: " << never.front();
    EXPECT_EQ(copies.more_than_once(), std::vector<std::string>{});
    EXPECT_EQ(copies.to.size(), addressees.size()) << "copies to others than the addressees";
    EXPECT_EQ(sql("select msg_state from orb5.t_other_msg where msg_body = 'to everyone'", db), "2\n");
}

} // namespace
