// System-information benchmark: "jabber:iq:getsysinfo" requests per second
// through didazura with libledgra.so (one Unix-socket client, one request in
// flight), with p50 and p99 latencies, against the raw client running the
// module's SELECT on one TCP connection in the same run.
// Usage: sysinfo_bench [REQUESTS]   (default 20000)
// Server: QUILLON_TESTDB_DIR (a running db/testdb.sh folder), else one started
// here with db/testdb.sh in a temporary folder.
#include <mysql.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
const char *const kSuffix = "_sysinfo_bench";

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "sysinfo_bench: %s\n", what.c_str());
    std::exit(1);
}

std::string first_line(const std::string &path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

std::string source_dir() {
    const char *src = std::getenv("QUILLON_SOURCE_DIR");
    return src ? src : QUILLON_SOURCE;
}

int sh(const std::string &cmd) { return std::system(cmd.c_str()); }

struct Db {
    std::string dir;
    bool own = false;
    int port = 0;

    void start() {
        if (const char *d = std::getenv("QUILLON_TESTDB_DIR")) dir = d;
        if (dir.empty() || first_line(dir + "/port").empty()) {
            dir = "/tmp/sysinfo_bench." + std::to_string(getpid());
            own = true;
            if (sh(source_dir() + "/db/testdb.sh start " + dir + " >/dev/null") != 0) die("no database server");
        }
        port = std::atoi(first_line(dir + "/port").c_str());
        if (port <= 0) die("no database server");
    }
    void stop() {
        if (own) sh(source_dir() + "/db/testdb.sh stop " + dir);
    }
    MYSQL *connect(const std::string &db) const {
        MYSQL *m = mysql_init(nullptr);
        mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        if (!mysql_real_connect(m, "127.0.0.1", "quillon", "quillon", db.c_str(), port, nullptr,
                                CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS))
            die(std::string("connect: ") + mysql_error(m));
        return m;
    }
};

// Runs one statement and reads every cell of its result, as the module does.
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

struct Didazura {
    pid_t pid = -1;
    std::string dir, socket;

    void start(const Db &db) {
        dir = "/tmp/sysinfo_bench_srv." + std::to_string(getpid());
        sh("mkdir -p " + dir);
        socket = dir + "/didazura.sock";
        auto block = [&](const char *name, const std::string &database) {
            return std::string("<") + name + "><ip>127.0.0.1</ip><port>" + std::to_string(db.port) +
                   "</port><user>quillon</user><pass>quillon</pass><database>" + database +
                   "</database><connnect>5</connnect></" + name + ">";
        };
        std::ofstream cfg(dir + "/config.xml");
        cfg << "<jabber><xdb id='xdb'><load><ledgra>" << LEDGRA_SO << "</ledgra></load>"
            << "<ledgra xmlns='jabber:config:ledgra'>" << block("orbdb", std::string("orb5") + kSuffix)
            << block("quillondb", std::string("quillondb") + kSuffix) << "</ledgra></xdb></jabber>\n";
        cfg.close();
        std::string prog = DIDAZURA, conf = dir + "/config.xml";
        std::vector<char *> argv = {prog.data(), const_cast<char *>("--config"), conf.data(),
                                    const_cast<char *>("--socket"), socket.data(), nullptr};
        if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            die("cannot start didazura");
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        sh("rm -rf " + dir);
    }
};

// One Unix-socket client: a request out, its answer line back.
class Client {
public:
    explicit Client(const std::string &path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        for (int i = 0; i < 200; ++i) {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return;
            ::close(fd_);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        die("cannot connect to " + path);
    }
    ~Client() { ::close(fd_); }

    std::string call(const std::string &packet) {
        std::string out = packet + "\n";
        for (size_t done = 0; done < out.size();) {
            ssize_t w = ::write(fd_, out.data() + done, out.size() - done);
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
            if (n <= 0) die("didazura closed the connection");
            buffered_.append(buf, static_cast<size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::string buffered_;
};

struct Figures {
    double per_second, p50_us, p99_us;
};

Figures measure(int count, const std::function<void()> &one) {
    std::vector<double> us;
    us.reserve(count);
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto a = Clock::now();
        one();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
    }
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::sort(us.begin(), us.end());
    return {count / seconds, us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

}  // namespace

int main(int argc, char **argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (count < 10) count = 10;
    Db db;
    db.start();
    MYSQL *m = db.connect("");
    run(m, std::string("drop database if exists orb5") + kSuffix);
    run(m, std::string("drop database if exists quillondb") + kSuffix);
    mysql_close(m);
    if (sh(source_dir() + "/db/load.sh --suffix " + kSuffix + " --defaults-file=" + db.dir + "/my.cnf >/dev/null") != 0)
        die("db/load.sh failed");

    Didazura d;
    d.start(db);
    Client client(d.socket);
    const std::string packet =
        "<xdb type='get' to='bench@quillon.local' from='sm' ns='jabber:iq:getsysinfo' id='b'>"
        "<type>serverversion</type></xdb>";
    std::string first = client.call(packet);  // waits for the module to load
    if (first.find("<data>1.0</data>") == std::string::npos) die("unexpected answer: " + first);
    MYSQL *q = db.connect(std::string("quillondb") + kSuffix);
    const std::string select = "select data from t_sys_im_sysinfo where type = 'serverversion'";

    // Warm both paths, then measure each.
    for (int i = 0; i < 200; ++i) {
        client.call(packet);
        run(q, select);
    }
    Figures through = measure(count, [&] { client.call(packet); });
    Figures raw = measure(count, [&] { run(q, select); });

    std::printf("getsysinfo, %d requests, one in flight\n", count);
    std::printf("  didazura + ledgra : %9.1f requests/s   p50 %7.1f us   p99 %7.1f us\n", through.per_second,
                through.p50_us, through.p99_us);
    std::printf("  raw client SELECT : %9.1f queries/s    p50 %7.1f us   p99 %7.1f us\n", raw.per_second,
                raw.p50_us, raw.p99_us);
    std::printf("  ratio didazura / raw client: %.3f\n", through.per_second / raw.per_second);

    mysql_close(q);
    d.stop();
    m = db.connect("");
    run(m, std::string("drop database orb5") + kSuffix);
    run(m, std::string("drop database quillondb") + kSuffix);
    for (const char *other : {"smsdb", "quillonmsg"}) run(m, std::string("drop database if exists ") + other + kSuffix);
    mysql_close(m);
    db.stop();
    return 0;
}
