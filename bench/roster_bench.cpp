// Roster store benchmark: whole-roster set and get through didazura
// (libledgra.so, one request in flight on one Unix-socket client), each with
// its baseline measured in the same run: the raw client running the same
// statements on one TCP connection.
//   (a) set of a 500-contact roster (transaction, two deletes, 500 inserts,
//       commit, version raise);
//   (b) get of a 500-contact roster (version, contacts, groups, the contacts'
//       vCard versions in one statement);
//   (c) get at 50, 500 and 5,000 contacts: time per get and per contact, and
//       the growth from one size to the next (10x contacts should cost ~10x).
// Usage: roster_bench [SECONDS [LARGEST]]   (defaults 2 s per figure, 5000)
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

const char *const kSuffix = "_roster_bench";
const char *const kOwner = "owner@acme.test";

std::string source_dir() {
    const char *src = std::getenv("QUILLON_SOURCE_DIR");
    return src ? src : QUILLON_SOURCE;
}

pid_t g_didazura = -1;  // ended by die() too

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "roster_bench: %s\n", what.c_str());
    if (g_didazura > 0) {
        kill(g_didazura, SIGTERM);
        waitpid(g_didazura, nullptr, 0);
    }
    std::exit(1);
}

std::string first_line(const std::string &path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

// The database server: the test fixture's, or one of our own.
struct Db {
    std::string dir;
    bool own = false;
    int port = 0;

    void start() {
        if (const char *d = std::getenv("QUILLON_TESTDB_DIR")) dir = d;
        if (dir.empty() || first_line(dir + "/port").empty()) {
            dir = "/tmp/roster_bench." + std::to_string(getpid());
            own = true;
            if (std::system((source_dir() + "/db/testdb.sh start " + dir + " >/dev/null").c_str()) != 0)
                die("cannot start a database server");
        }
        port = std::atoi(first_line(dir + "/port").c_str());
        if (port <= 0) die("no database port in " + dir);
    }
    void stop() const {
        if (own) (void)std::system((source_dir() + "/db/testdb.sh stop " + dir).c_str());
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
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) die(sql.substr(0, 200) + ": " + mysql_error(m));
    if (MYSQL_RES *r = mysql_store_result(m)) {
        unsigned n = mysql_num_fields(r);
        std::string cell;
        while (MYSQL_ROW row = mysql_fetch_row(r))
            for (unsigned i = 0; i < n; ++i) cell.assign(row[i] ? row[i] : "");
        mysql_free_result(r);
    }
}

// didazura with the storage module on the benchmark databases.
struct Didazura {
    pid_t pid = -1;
    std::string dir, socket;

    void start(const Db &db) {
        dir = "/tmp/roster_bench_srv." + std::to_string(getpid());
        (void)std::system(("mkdir -p " + dir).c_str());
        socket = dir + "/didazura.sock";
        auto block = [&](const char *name, const std::string &database) {
            return std::string("<") + name + "><ip>127.0.0.1</ip><port>" + std::to_string(db.port) +
                   "</port><user>quillon</user><pass>quillon</pass><database>" + database +
                   "</database><connnect>3</connnect></" + name + ">";
        };
        std::ofstream cfg(dir + "/config.xml");
        cfg << "<jabber><xdb id='xdb'><load><ledgra>" << LEDGRA_SO << "</ledgra></load>"
            << "<ledgra xmlns='jabber:config:ledgra'>" << block("orbdb", std::string("orb5") + kSuffix)
            << block("quillondb", std::string("quillondb") + kSuffix) << "</ledgra></xdb></jabber>\n";
        cfg.close();
        std::string prog = DIDAZURA, conf = dir + "/config.xml";
        std::vector<char *> argv = {prog.data(), const_cast<char *>("--config"), conf.data(),
                                    const_cast<char *>("--socket"), socket.data(), nullptr};
        if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0) die("cannot start didazura");
        g_didazura = pid;
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            g_didazura = -1;
        }
        (void)std::system(("rm -rf " + dir).c_str());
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
                if (line.find("type='result'") == std::string::npos) die("not a result: " + line.substr(0, 300));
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

std::string contact(int i) { return "c" + std::to_string(i) + "@acme.test"; }

// A contact's element as the client sends it and as it is stored.
std::string item(int i) {
    return "<item jid='" + contact(i) + "' name='Contact " + std::to_string(i) +
           "' subscription='both'><group>Team " + std::to_string(i % 10) + "</group></item>";
}

// The stored text as a quoted SQL value: backslashes and quotes escaped.
std::string sql_text(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '\'' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string roster_set(int n) {
    std::string q = "<xdb type='set' to='" + std::string(kOwner) + "' from='sm' ns='jabber:iq:roster' id='s'>"
                    "<query xmlns='jabber:iq:roster'>";
    for (int i = 0; i < n; ++i) q += item(i);
    return q + "</query></xdb>";
}

const std::string kRosterGet =
    "<xdb type='get' to='" + std::string(kOwner) + "' from='sm' ns='jabber:iq:roster' id='g'/>";

// The statements of a set of n contacts, as the module runs them.
void raw_set(MYSQL *im, MYSQL *orb, int n) {
    const std::string owner = kOwner;
    run(im, "START TRANSACTION");
    run(im, "delete from t_syn_roster_item where owner_jid ='" + owner + "'");
    run(im, "delete from t_syn_roster_group where owner_jid ='" + owner + "'");
    for (int i = 0; i < n; ++i)
        run(im, "insert into  t_syn_roster_item  (owner_jid,item_jid ,itemnode ) values ('" + owner + "','" +
                    contact(i) + "','" + sql_text(item(i)) + "')");
    run(im, "COMMIT");
    run(orb, "update t_syn_vcard_temp set roster_version = roster_version+1  where owner_jid ='" + owner + "'");
}

// The statements of a get of n contacts, as the module runs them.
void raw_get(MYSQL *im, MYSQL *orb, int n) {
    const std::string owner = kOwner;
    run(orb, "select roster_version from t_syn_vcard_temp where owner_jid ='" + owner + "'");
    run(im, "select item_jid,item_name,subscription,ask,itemnode from  t_syn_roster_item  where owner_jid ='" + owner +
                "'");
    run(im, "select item_group,item_jid from  t_syn_roster_group  where owner_jid ='" + owner + "'");
    std::string in;
    for (int i = 0; i < n; ++i) in += (i ? ",'" : "'") + contact(i) + "'";
    run(orb, "select owner_jid,vcard_version from t_syn_vcard_temp where owner_jid in ( " + in + ")");
}

// Seconds per call: calls repeated for at least `seconds`, best of three rounds.
double per_call(double seconds, const std::function<void()> &one) {
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        long n = 0;
        auto t0 = Clock::now();
        double elapsed = 0;
        do {
            one();
            ++n;
            elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        } while (elapsed < seconds);
        best = std::min(best, elapsed / n);
    }
    return best;
}

void report(const char *what, double through, double baseline) {
    std::printf("%s\n    didazura: %9.3f ms   raw client, same statements: %9.3f ms   ratio %.2f\n", what,
                through * 1e3, baseline * 1e3, through / baseline);
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const int largest = argc > 2 ? std::max(50, std::atoi(argv[2])) : 5000;
    Db db;
    db.start();
    {
        MYSQL *m = db.connect("");
        run(m, std::string("drop database if exists orb5") + kSuffix);
        run(m, std::string("drop database if exists quillondb") + kSuffix);
        mysql_close(m);
    }
    if (std::system((source_dir() + "/db/load.sh --suffix " + kSuffix + " --defaults-file=" + db.dir +
                     "/my.cnf >/dev/null")
                        .c_str()) != 0)
        die("db/load.sh failed");
    MYSQL *orb = db.connect(std::string("orb5") + kSuffix);
    MYSQL *im = db.connect(std::string("quillondb") + kSuffix);
    // The owner and every contact have a vCard row.
    run(orb, "insert into t_syn_vcard_temp (PID, owner_jid, vcard_version) values (100000, '" + std::string(kOwner) +
                 "', 1)");
    run(orb, "insert into t_syn_vcard_temp (PID, owner_jid, vcard_version) select 1000 + seq, concat('c', seq, "
             "'@acme.test'), seq from seq_0_to_" + std::to_string(largest - 1));

    Didazura d;
    d.start(db);
    Client client(d.socket);
    std::printf("%.2f s per figure, best of three rounds\n\n", seconds);

    const int n = std::min(500, largest);
    const std::string set500 = roster_set(n);
    report(("(a) roster set, " + std::to_string(n) + " contacts").c_str(),
           per_call(seconds, [&] { client.call(set500); }), per_call(seconds, [&] { raw_set(im, orb, n); }));
    client.call(set500);
    report(("(b) roster get, " + std::to_string(n) + " contacts").c_str(),
           per_call(seconds, [&] { client.call(kRosterGet); }), per_call(seconds, [&] { raw_get(im, orb, n); }));

    std::printf("(c) roster get by size\n");
    double previous = 0;
    int previous_size = 0;
    for (int size : {50, 500, 5000}) {
        if (size > largest) break;
        client.call(roster_set(size));
        const std::string answer = client.call(kRosterGet);
        size_t items = 0;
        for (size_t p = answer.find("<item "); p != std::string::npos; p = answer.find("<item ", p + 1)) ++items;
        if (items != static_cast<size_t>(size)) die("get answered " + std::to_string(items) + " contacts");
        double t = per_call(seconds, [&] { client.call(kRosterGet); });
        double base = per_call(seconds, [&] { raw_get(im, orb, size); });
        std::printf("    %5d contacts: didazura %9.3f ms (%6.2f us per contact)   raw %8.3f ms   ratio %.2f", size,
                    t * 1e3, t * 1e6 / size, base * 1e3, t / base);
        if (previous > 0)
            std::printf("   growth x%.1f for x%d contacts", t / previous, size / previous_size);
        std::printf("\n");
        previous = t;
        previous_size = size;
    }

    mysql_close(orb);
    mysql_close(im);
    d.stop();
    MYSQL *m = db.connect("");
    run(m, std::string("drop database orb5") + kSuffix);
    run(m, std::string("drop database quillondb") + kSuffix);
    mysql_close(m);
    db.stop();
    return 0;
}
