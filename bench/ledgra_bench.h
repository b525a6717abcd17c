// Helpers the storage-module benchmarks share: the MariaDB server (the
// running test server named by QUILLON_TESTDB_DIR, else one started with
// db/testdb.sh), private databases loaded from db/*.sql with an organisation
// of users, a didazura with libledgra.so on them, and a Unix-socket client
// that sends one packet and reads its answer line.  Define QUILLON_SOURCE, LEDGRA_SO and DIDAZURA.
// A run stopped by SIGINT, SIGTERM or SIGHUP ends as a failing one does; a
// run killed outright takes its didazura with it.
#pragma once

#include <mysql.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "latencies.h"

extern char **environ;

namespace ledgra_bench {

inline std::string project_dir() {
    const char *src = std::getenv("QUILLON_SOURCE_DIR");
    return src ? src : QUILLON_SOURCE;
}

// What a failure must end or stop before the process goes: the didazura
// started (it holds the output pipe a test runner waits on) and a database
// server started for the run.
inline pid_t g_server_pid = -1;
inline std::string g_server_dir;
inline std::string g_own_db_dir;
inline std::atomic_flag g_dying = ATOMIC_FLAG_INIT;

// Reports a failure and ends the process at once, from any thread: the
// started processes are ended first, so that nothing is left waiting.
[[noreturn]] inline void die(const std::string &what) {
    if (g_dying.test_and_set()) {
        for (;;) pause();  // another thread is ending the process
    }
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::fflush(nullptr);
    if (g_server_pid > 0) {
        kill(g_server_pid, SIGKILL);
        waitpid(g_server_pid, nullptr, 0);
        std::system(("rm -rf " + g_server_dir).c_str());
    }
    if (!g_own_db_dir.empty())
        std::system((project_dir() + "/db/testdb.sh stop " + g_own_db_dir + " >/dev/null 2>&1").c_str());
    _exit(1);
}

// A stop signal is handed through a pipe to a thread of its own, which ends
// the run with die(): the handler itself may do no more than write.
inline int g_signal_pipe[2] = {-1, -1};

inline void on_stop_signal(int sig) {
    const unsigned char c = static_cast<unsigned char>(sig);
    const int saved = errno;
    (void)!::write(g_signal_pipe[1], &c, 1);
    errno = saved;
}

inline void end_on_stop_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) die("cannot watch for signals");
        std::thread([] {
            unsigned char sig = 0;
            while (::read(g_signal_pipe[0], &sig, 1) < 0 && errno == EINTR) {
            }
            die("stopped by signal " + std::to_string(sig));
        }).detach();
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    });
}

// A value for a quoted SQL text as the module escapes it: backslashes
// doubled, then a backslash before every double and single quote.
inline std::string sql_text(const std::string &value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (char c : value) {
        if (c == '\\' || c == '\'' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

inline std::string read_first_line(const std::string &path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

// The database server and the benchmark's private databases (name + suffix).
class Databases {
public:
    explicit Databases(std::string suffix) : suffix_(std::move(suffix)) {
        end_on_stop_signals();
        if (const char *d = std::getenv("QUILLON_TESTDB_DIR")) dir_ = d;
        if (dir_.empty() || read_first_line(dir_ + "/port").empty()) {
            dir_ = "/tmp/ledgra_bench" + suffix_ + "." + std::to_string(getpid());
            own_ = true;
            g_own_db_dir = dir_;
            if (std::system((project_dir() + "/db/testdb.sh start " + dir_ + " >/dev/null").c_str()) != 0)
                die("no database server");
        }
        port_ = std::atoi(read_first_line(dir_ + "/port").c_str());
        if (port_ <= 0) die("no database server");
        drop();
        if (std::system((project_dir() + "/db/load.sh --suffix " + suffix_ + " --defaults-file=" + dir_ +
                         "/my.cnf >/dev/null")
                            .c_str()) != 0)
            die("db/load.sh failed");
    }
    ~Databases() {
        drop();
        if (own_) {
            std::system((project_dir() + "/db/testdb.sh stop " + dir_).c_str());
            g_own_db_dir.clear();
        }
    }
    Databases(const Databases &) = delete;
    Databases &operator=(const Databases &) = delete;

    int port() const { return port_; }
    std::string name(const char *base) const { return base + suffix_; }

    // A raw client connection as the module opens it.
    MYSQL *connect(const std::string &database) const {
        MYSQL *m = mysql_init(nullptr);
        mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        if (!mysql_real_connect(m, "127.0.0.1", "quillon", "quillon", database.c_str(), port_, nullptr,
                                CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS))
            die(std::string("connect: ") + mysql_error(m));
        return m;
    }

private:
    void drop() const {
        MYSQL *m = connect("");
        for (const char *base : {"orb5", "quillondb", "smsdb", "quillonmsg"}) {
            std::string sql = std::string("drop database if exists ") + base + suffix_;
            mysql_real_query(m, sql.data(), sql.size());
        }
        mysql_close(m);
    }

    std::string suffix_;
    std::string dir_;
    bool own_ = false;
    int port_ = 0;
};

// Runs one statement and reads every cell of its result, as the module does;
// the number of rows read (or affected).
inline long run(MYSQL *m, const std::string &sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) die(sql.substr(0, 300) + ": " + mysql_error(m));
    MYSQL_RES *r = mysql_store_result(m);
    if (r == nullptr) return static_cast<long>(mysql_affected_rows(m));
    long rows = 0;
    unsigned n = mysql_num_fields(r);
    std::string cell;
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
        ++rows;
        for (unsigned i = 0; i < n; ++i) cell.assign(row[i] ? row[i] : "");
    }
    mysql_free_result(r);
    return rows;
}

// An organisation in orb5: enterprise 10 "Acme" (domain acme.test) with
// `departments` departments and `users` users user1@acme.test ... userN, each
// with a profile and a vCard row.
inline void add_organisation(const Databases &db, int users, int departments) {
    MYSQL *m = db.connect(db.name("orb5"));
    const std::string n = std::to_string(users), d = std::to_string(departments);
    run(m, "insert into t_enterprise (AccountID, AccountName, HomeUrl, Domain, Host, Status) values "
           "(10, 'Acme', 'http://acme.test', 'acme.test', '127.0.0.1', 0)");
    run(m, "insert into t_enterprise_info (AccountID, Province, City, Addr) values (10, 'P', 'C', 'A')");
    run(m, "insert into t_enterprise_dept (ID, AccountID, Name, Mapping, Level) "
           "select 100 + seq, 10, concat('Dept ', seq), concat(100 + seq, ','), 1 from seq_0_to_" +
               std::to_string(departments - 1));
    run(m, "insert into t_user (PID, AccountID, JID, LoginName, UserName, Password, IMPassword, DepartmentID) "
           "select 1000 + seq, 10, concat('user', seq, '@acme.test'), concat('user', seq), concat('User ', seq), "
           "'pw', 'pw', 100 + seq % " + d + " from seq_1_to_" + n);
    run(m, "insert into t_user_info (PID, AccountID, NickName, Email, Title, Mobile, Tel) "
           "select 1000 + seq, 10, concat('nick', seq), concat('user', seq, '@mail.test'), 'Engineer', "
           "concat('139', seq), '0571' from seq_1_to_" + n);
    run(m, "insert into t_syn_vcard_temp (PID, owner_jid, gender, p_sign) "
           "select 1000 + seq, concat('user', seq, '@acme.test'), 'M', concat('sign ', seq) from seq_1_to_" + n);
    mysql_close(m);
}

// didazura serving the benchmark's databases; `extra` goes into the module's
// configuration block.  It is killed when the thread that started it ends,
// so start it on the main thread.
class Didazura {
public:
    Didazura(const Databases &db, int connections, const std::string &extra = "") {
        end_on_stop_signals();
        dir_ = "/tmp/ledgra_bench_srv." + std::to_string(getpid());
        std::system(("mkdir -p " + dir_).c_str());
        socket_ = dir_ + "/didazura.sock";
        auto block = [&](const char *name, const std::string &database) {
            return std::string("<") + name + "><ip>127.0.0.1</ip><port>" + std::to_string(db.port()) +
                   "</port><user>quillon</user><pass>quillon</pass><database>" + database +
                   "</database><connnect>" + std::to_string(connections) + "</connnect></" + name + ">";
        };
        std::ofstream cfg(dir_ + "/config.xml");
        cfg << "<jabber><xdb id='xdb'><load><ledgra>" << LEDGRA_SO << "</ledgra></load>"
            << "<ledgra xmlns='jabber:config:ledgra'>" << block("orbdb", db.name("orb5"))
            << block("quillondb", db.name("quillondb")) << extra << "</ledgra></xdb></jabber>\n";
        cfg.close();
        std::string prog = DIDAZURA, conf = dir_ + "/config.xml";
        std::vector<char *> argv = {prog.data(), const_cast<char *>("--config"), conf.data(),
                                    const_cast<char *>("--socket"), socket_.data(), nullptr};
        spawn(prog, argv);
        g_server_pid = pid_;
        g_server_dir = dir_;
    }
    ~Didazura() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            g_server_pid = -1;
        }
        std::system(("rm -rf " + dir_).c_str());
    }
    Didazura(const Didazura &) = delete;
    Didazura &operator=(const Didazura &) = delete;

    const std::string &socket() const { return socket_; }

private:
    // Starts the program with a parent-death signal; an exec that fails comes
    // back as its errno through a pipe closed by a successful one.
    void spawn(const std::string &prog, std::vector<char *> &argv) {
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) die("cannot start didazura");
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) die("cannot start didazura");
        if (pid_ == 0) {
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent)
                execve(prog.c_str(), argv.data(), environ);
            const int err = errno;
            (void)!::write(report[1], &err, sizeof err);
            _exit(127);
        }
        ::close(report[1]);
        int err = 0;
        ssize_t n;
        while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
        }
        ::close(report[0]);
        if (n > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            std::system(("rm -rf " + dir_).c_str());
            die(std::string("cannot start didazura: ") + std::strerror(err));
        }
    }

    pid_t pid_ = -1;
    std::string dir_, socket_;
};

// One Unix-socket client of didazura: a packet out, its answer line back.
// An answer that does not come within kAnswerSeconds ends the run.
class Client {
public:
    static constexpr int kAnswerSeconds = 30;

    explicit Client(const std::string &path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        for (int i = 0; i < 200; ++i) {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
                timeval limit{kAnswerSeconds, 0};
                setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                return;
            }
            ::close(fd_);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        die("cannot connect to " + path);
    }
    ~Client() { ::close(fd_); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    std::string call(const std::string &packet) {
        std::string out = packet + "\n";
        for (size_t done = 0; done < out.size();) {
            ssize_t w = ::write(fd_, out.data() + done, out.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) die("write to didazura failed");
            done += static_cast<size_t>(w);
        }
        for (;;) {
            size_t nl = buffered_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                return line;
            }
            char buf[65536];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                die("no answer from didazura within " + std::to_string(kAnswerSeconds) + " s to " +
                    packet.substr(0, 200));
            if (n <= 0) die("didazura closed the connection");
            buffered_.append(buf, static_cast<size_t>(n));
        }
    }

    // call() for a packet that must be answered with a result.
    std::string call_result(const std::string &packet) {
        std::string line = call(packet);
        if (line.find("type='result'") == std::string::npos) die("not a result: " + line.substr(0, 300));
        return line;
    }

private:
    int fd_ = -1;
    std::string buffered_;
};

}  // namespace ledgra_bench
