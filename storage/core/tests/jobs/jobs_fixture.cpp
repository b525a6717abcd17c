/*
 * Gives the job tests their own pair of databases, a running server process and socket clients to
 * talk to it. The name suffix, set by the registered environment or by use_databases, goes into
 * both database names, so it must be in place before any SQL helper or configuration block is
 * used. A Didazura writes a configuration for those databases into its own folder, starts the
 * program and waits until its socket accepts. Connection and Listener then exchange newline-ended
 * lines over that socket, while FanOutHold works from the database side by locking a message row.
 */
#include "jobs_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <mysql.h>

#include "jabberd.h"
#include "testdb.h"
#include "wait_until.h"

extern char **environ;

namespace jobs_test {
namespace {

namespace qt = quillon::testing;

// Ending of both database names, read again on each call of orb5() and quillondb(), so a change
// takes effect at once.
std::string g_suffix;

const char *const kOrb5Reset[] = {
    "DELETE FROM t_user",
    "DELETE FROM t_enterprise",
    "INSERT INTO t_enterprise (AccountID, AccountName, Domain, Host) VALUES"
    " (10, 'Acme', 'acme.test', 'im.test'), (11, 'Beta', 'beta.test', 'im.test'),"
    " (12, 'Elsewhere', 'else.test', 'other.host'), (14, 'Under', 'u_der.test', 'im.test'),"
    " (15, 'Lookalike', 'uxder.test', 'im.test')",
    "INSERT INTO t_user (PID, AccountID, JID, LoginName) VALUES"
    " (101, 10, 'alice@acme.test', 'alice'), (102, 10, 'bob@acme.test', 'bob'),"
    " (103, 10, 'carol@acme.test', 'carol'), (201, 11, 'dan@beta.test', 'dan'),"
    " (301, 12, 'erin@else.test', 'erin'), (401, 14, 'x@u_der.test', 'x'), (501, 15, 'y@uxder.test', 'y')",
    "TRUNCATE t_user_online",
    "TRUNCATE t_auto_module",
    "TRUNCATE t_other_msg",
};

const char *const kQuillonReset[] = {
    "TRUNCATE t_online_counts",       "TRUNCATE t_online_users", "TRUNCATE t_online_user_routes",
    "TRUNCATE t_syn_offline_msg",     "TRUNCATE t_syn_user_psign",
};

// Creates the databases before the tests run and drops them afterwards. gtest owns the object once
// it is registered.
class Organisation : public ::testing::Environment {
public:
    explicit Organisation(std::string stem) : stem_(std::move(stem)) {}
    void SetUp() override {
        // Stored before anything is created, so that TearDown knows which databases to drop even
        // when the set-up fails half-way.
        g_suffix = qt::unique_name(stem_);
        std::string err;
        ASSERT_TRUE(qt::fresh_databases(g_suffix, &err)) << err;
        ASSERT_EQ(reset_organisation(), "");
    }
    void TearDown() override { qt::drop_databases(g_suffix); }

private:
    std::string stem_;
};

std::string xml_text(const std::string &v) {
    pool p = pool_new();
    // Copied into a string before the pool is freed, because the escaped text may live in that
    // pool.
    std::string r = strescape(p, v.c_str());
    pool_free(p);
    return r;
}

// Only the user and the password are escaped; the other values go into the XML as they are and
// must hold no markup.
std::string pool_element(const char *name, const std::string &database, int connections) {
    const qt::TestDb &t = qt::testdb();
    return std::string("<") + name + "><ip>" + t.host + "</ip><port>" + std::to_string(t.port) + "</port><user>" +
           xml_text(t.user) + "</user><pass>" + xml_text(t.password) + "</pass><database>" + database +
           "</database><connnect>" + std::to_string(connections) + "</connnect></" + name + ">";
}

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string &s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// Gives the command's standard output without its trailing line ends. The exit status is dropped,
// so a failure shows only through what the command printed; the text is also empty when the
// command could not be started.
std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

int connect_unix(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zeroed and its last byte is left out of the copy, so the path stays
    // terminated; a longer path would be cut, which is why callers need short ones.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // Close-on-exec keeps the spawned server and shell commands from inheriting the socket; an
    // inherited copy would hold the connection open after it is closed here.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Stops at the first statement that fails and returns it with its error; the empty text means that
// all of them ran.
std::string exec_all(const std::string &db, const char *const *sqls, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        std::string e = qt::exec(db, sqls[i]);
        if (!e.empty()) return std::string(sqls[i]) + ": " + e;
    }
    return "";
}

}  // namespace

// Returns a pointer so that a test file can call it as the initialiser of a namespace-scope
// constant, which registers the environment before the tests start.
const void *private_organisation(const std::string &stem) {
    return ::testing::AddGlobalTestEnvironment(new Organisation(stem));
}
std::string orb5() { return "orb5" + g_suffix; }
// Only points the names at databases that exist already; it creates, resets and drops nothing.
void use_databases(const std::string &suffix) { g_suffix = suffix; }
std::string quillondb() { return "quillondb" + g_suffix; }

std::string reset_organisation() {
    std::string e = exec_all(orb5(), kOrb5Reset, std::size(kOrb5Reset));
    if (e.empty()) e = exec_all(quillondb(), kQuillonReset, std::size(kQuillonReset));
    return e;
}

std::string orb(const std::string &sql) { return qt::scalar(orb5(), sql); }
std::string qdb(const std::string &sql) { return qt::scalar(quillondb(), sql); }
std::vector<std::vector<std::string>> orb_rows(const std::string &sql) { return qt::query(orb5(), sql); }
std::vector<std::vector<std::string>> quillon_rows(const std::string &sql) { return qt::query(quillondb(), sql); }
// A failed statement marks the test as failed but lets it go on.
void orb_exec(const std::string &sql) { EXPECT_EQ(qt::exec(orb5(), sql), "") << sql; }
void quillon_exec(const std::string &sql) { EXPECT_EQ(qt::exec(quillondb(), sql), "") << sql; }

void add_users(int account, const std::string &domain, int count) {
    // Ten rows of one digit. Five of them crossed, weighted 1, 10, 100, 1000 and 10000 and shifted
    // by one, give each number from 1 to 100000 once.
    const std::string digit = "(select 0 d union all select 1 union all select 2 union all select 3 union all"
                              " select 4 union all select 5 union all select 6 union all select 7 union all"
                              " select 8 union all select 9)";
    orb_exec("insert into t_user (PID, AccountID, JID, LoginName) select 10000 + i, " + std::to_string(account) +
             ", concat('u', lpad(i, 5, '0'), '@" + domain + "'), concat('u', i) from (select 1 + a.d + 10 * b.d +"
             " 100 * c.d + 1000 * e.d + 10000 * f.d i from " + digit + " a, " + digit + " b, " + digit + " c, " +
             digit + " e, " + digit + " f) n where i <= " + std::to_string(count));
}

// Tries to lock the message row at a moment when the fan-out has handed out something but is not
// finished. Each failed try rolls back and calls pause, until the row is held, the fan-out has
// ended or the time is up; in the last two cases error_ tells why and the connection is closed.
FanOutHold::FanOutHold(const std::string &id, const std::function<void()> &pause, int timeout_ms) {
    MYSQL *c = qt::raw_connect(orb5());
    if (!c) {
        error_ = "no connection to " + orb5();
        return;
    }
    // With nowait, a row locked by a running step makes the statement fail at once instead of
    // blocking here, so the time limit and the pauses keep working.
    const std::string lock =
        "select msg_state, ifnull(msg_last_to, '') from t_other_msg where ID = " + id + " for update nowait";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (error_.empty() && std::chrono::steady_clock::now() < until) {
        if (mysql_query(c, "start transaction") == 0 && mysql_query(c, lock.c_str()) == 0) {
            MYSQL_RES *r = mysql_store_result(c);
            MYSQL_ROW row = r ? mysql_fetch_row(r) : nullptr;
            // Copied now, because the row's pointers are gone once the result is freed.
            const std::string state = row && row[0] ? row[0] : "", reached = row && row[1] ? row[1] : "";
            mysql_free_result(r);
            // State 1 with an empty msg_last_to means that nothing was handed out yet, so the loop
            // tries again. On success the transaction is left open on purpose: the row lock lasts
            // only as long as it does.
            if (state == "1" && !reached.empty()) {
                c_ = c;
                return;
            }
            if (state != "1") error_ = "the fan-out ended (state '" + state + "') before it was held";
        }
        // Gives the lock back before pausing; otherwise the fan-out could not move on to the state
        // this loop waits for.
        mysql_query(c, "rollback");
        pause();
    }
    if (error_.empty()) error_ = "the fan-out handed out nothing in time";
    mysql_close(c);
}

// The server's id of the holding connection, as its process list shows it; 0 when nothing is held.
unsigned long FanOutHold::session() const { return c_ ? mysql_thread_id(c_) : 0; }

// Closing the connection makes the server roll the open transaction back, which frees the row. A
// second call does nothing.
void FanOutHold::release() {
    if (c_) mysql_close(c_);
    c_ = nullptr;
}

std::string orbdb_element(int connections) { return pool_element("orbdb", orb5(), connections); }

// The host is the one the reset data gives to accounts 10, 11, 14 and 15. Without it the jobs find
// no domainhost and load no enterprises.
std::string ledgra_block(int orb_connections, int quillon_connections, const std::string &extra, bool with_host) {
    return "<ledgra xmlns='jabber:config:ledgra'>" + pool_element("orbdb", orb5(), orb_connections) +
           pool_element("quillondb", quillondb(), quillon_connections) +
           (with_host ? "<domainhost>im.test</domainhost>" : "") + extra + "</ledgra>";
}

// ------------------------------------------------------------------ didazura

Didazura::Didazura(const std::string &block, const std::string &services, const std::string &program,
                   const std::string &module) {
    // Unix socket paths are short: the folder lives under /tmp.
    dir_ = "/tmp/" + qt::unique_name("jobs");
    ::mkdir(dir_.c_str(), 0700);
    socket_ = dir_ + "/d.sock";
    config_ = dir_ + "/config.xml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program starts.
    std::ofstream(config_) << "<jabber><xdb id='xdb'><load><ledgra>" << module << "</ledgra></load>" << block
                           << "</xdb>" << services << "</jabber>\n";
    std::string log = dir_ + "/didazura.log";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Output and errors are two separate openings of one file, each with its own position;
    // appending keeps them from writing over each other.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> args = {program, "--config", config_, "--socket", socket_};
    // These pointers lead into the strings of args, which must stay unchanged until the program
    // has been spawned. The list ends with a null pointer.
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns the error number itself, so the message is built from rc and not from
    // errno.
    int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        // Marks that there is no process, so that neither kill() nor the destructor signals one.
        pid_ = -1;
        error_ = std::string("cannot start didazura: ") + std::strerror(rc);
        return;
    }
    // Up to 400 tries with 25 ms between them, about 10 seconds. A connection that succeeds is
    // only a probe and is closed at once.
    for (int i = 0; i < 400; ++i) {
        int fd = connect_unix(socket_);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
        int status = 0;
        // Notices a program that ended during start without waiting out all the tries. The call
        // also reaps it, after which its id may be given to another process and must not be kept.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "didazura ended at start: " + this->log();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The process still runs here, so pid_ stays set and the destructor ends it.
    error_ = "didazura does not listen: " + this->log();
}

Didazura::~Didazura() {
    // A wait with a pooled connection held ended the server (JABBERD_WAIT_RULE).
    const std::string text = log();
    EXPECT_EQ(text.find("wait rule broken"), std::string::npos) << text;
    // Asks for a normal stop and allows about 10 seconds for it, then kills the process and waits
    // until it is reaped, so the folder is removed only after the server is gone.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 400 && !ended; ++i) {
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (!ended) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (!dir_.empty()) run("rm -rf " + shell_quote(dir_));
}

// Reads the whole file again on each call, so a test that polls it sees the newest lines.
std::string Didazura::log() const {
    std::ifstream in(dir_ + "/didazura.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Didazura::send(const std::string &packet) const {
    // Shared by all servers of the program, so each request gets a file name of its own.
    static int counter = 0;
    std::string file = dir_ + "/request" + std::to_string(++counter) + ".xml";
    std::ofstream(file) << packet;
    // The sender's error output is joined to its answer, so a failed call shows up in the text a
    // test compares.
    std::string line = run(shell_quote(XDBSEND) + " " + shell_quote(socket_) + " " + shell_quote(file) + " 2>&1");
    ::unlink(file.c_str());
    return line;
}

bool Didazura::signal(int priority) const {
    // The -q option queues the signal with a value, which is how the priority reaches the server;
    // a plain kill() carries none.
    std::string cmd = "/bin/kill -s USR1 -q " + std::to_string(priority) + " " + std::to_string(pid_);
    return std::system(cmd.c_str()) == 0;
}

bool Didazura::kill(int signo) const { return pid_ > 0 && ::kill(pid_, signo) == 0; }

// Reaps the process if it ends in time. On a timeout it returns false and leaves the process
// alone, so it can be called again with a longer limit. After success pid_ is -1 and the
// destructor has nothing left to stop.
bool Didazura::wait_ended(int timeout_ms) {
    if (pid_ <= 0) return true;
    int status = 0;
    if (!qt::wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms)) return false;
    pid_ = -1;
    // A death by signal is given as the shell does, 128 plus the signal number: SIGKILL, 9,
    // becomes 137.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

// ---------------------------------------------------------------- connection

Connection::Connection(const std::string &socket) : fd_(connect_unix(socket)) {}

Connection::~Connection() { close_now(); }

void Connection::close_now() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close harmless and further reads return at once; complete lines already in
    // buffer_ can still be taken.
    fd_ = -1;
}

void Connection::send(const std::string &packet) {
    // One write may take only part of a large packet, so the loop goes on from where it stopped.
    // An error drops the rest without a report, and the caller sees only a missing answer.
    for (size_t done = 0; fd_ >= 0 && done < packet.size();) {
        ssize_t w = ::write(fd_, packet.data() + done, packet.size() - done);
        if (w <= 0) return;
        done += static_cast<size_t>(w);
    }
}

// Takes the next line as the answer, so any line still unread from before would be returned in its
// place. The empty text means that none came in time.
std::string Connection::call(const std::string &packet, int timeout_ms) {
    send(packet);
    std::string line;
    return read_line(&line, timeout_ms) ? line : "";
}

// Looks in buffer_ before touching the socket, because one read may bring several lines. The time
// limit covers the whole line and not each read; when it runs out, a part already received stays
// in buffer_ for the next call.
bool Connection::read_line(std::string *line, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            *line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (fd_ < 0 || left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) return false;
        char buf[65536];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return false;
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

// The limit applies to each line anew, so the whole call may take up to count times timeout_ms.
std::vector<std::string> Connection::lines(size_t count, int timeout_ms) {
    std::vector<std::string> out;
    std::string line;
    while (out.size() < count && read_line(&line, timeout_ms)) out.push_back(line);
    return out;
}

// Ends once no complete line has come for quiet_ms, so it takes at least that long on an open,
// silent connection.
std::vector<std::string> Connection::drain(int quiet_ms) {
    std::vector<std::string> out;
    std::string line;
    while (read_line(&line, quiet_ms)) out.push_back(line);
    return out;
}

// Does a single read and keeps the bytes in buffer_, where read_line later finds them as lines.
// Nothing here is locked, so only one thread may read a connection at a time. A result of 0 covers
// a timeout, an error and the end of the stream alike.
size_t Connection::read_bytes(size_t max_bytes, int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&p, 1, timeout_ms) <= 0) return 0;
    std::string buf(max_bytes, '\0');
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n <= 0) return 0;
    buffer_.append(buf.data(), static_cast<size_t>(n));
    return static_cast<size_t>(n);
}

// Counts what waits in the kernel's socket buffer, not what has already been moved to buffer_.
size_t Connection::unread_bytes() const {
    int n = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0) return 0;
    return static_cast<size_t>(n);
}

Listener::Listener(const std::string &socket) : Connection(socket) {
    // Any other reply, or none, closes the connection, so a listener that was not accepted is not
    // mistaken for a silent one.
    if (ok() && call("<listen/>") != "<listening/>") close_now();
}

// Reads the listener at a limited rate in a thread of its own, in 16 ticks a second: 16000 bytes a
// second means at most 1000 per tick. A rate below 16 rounds down to 0 per tick and reads nothing.
// The listener must outlive this object and must not be read elsewhere meanwhile.
PacedReader::PacedReader(Connection *listener, size_t bytes_per_second)
    : thread_([=, this] {
          constexpr int kTicksPerSecond = 16;
          const size_t per_tick = bytes_per_second / kTicksPerSecond;
          while (!stop_) {
              const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000 / kTicksPerSecond);
              // Starting n at 1 lets the first read happen. The tick's reading ends when its share
              // is used up, when a read brings nothing within 50 ms, or on a stop.
              for (size_t got = 0, n = 1; got < per_tick && n > 0 && !stop_; got += n)
                  n = listener->read_bytes(per_tick - got, 50);
              // Sleeping until a time fixed at the start of the tick counts the reading as part of
              // it, so slow reads do not stretch the pace.
              std::this_thread::sleep_until(next);
          }
      }) {}

PacedReader::~PacedReader() {
    // The thread looks at the flag between reads and after each sleep, so the join waits for about
    // one tick at most.
    stop_ = true;
    thread_.join();
}

// ------------------------------------------------------------------ reading

std::string attr(const std::string &line, const std::string &name) {
    xmlnode x = xmlnode_str(line.c_str(), static_cast<int>(line.size()));
    const char *v = x ? xmlnode_get_attrib(x, name.c_str()) : nullptr;
    // The value belongs to the parsed node, so it is copied before the node is freed. A line that
    // does not parse gives the empty text, just like a missing attribute.
    std::string r = v ? v : "";
    xmlnode_free(x);
    return r;
}

std::string child_text(const std::string &line, const std::string &child) {
    xmlnode x = xmlnode_str(line.c_str(), static_cast<int>(line.size()));
    const char *v = x ? xmlnode_get_tag_data(x, child.c_str()) : nullptr;
    std::string r = v ? v : "";
    xmlnode_free(x);
    return r;
}

// Takes the calendar's own numbers and shifts them to what mktime expects: June 2024 becomes month
// 5 of year 124.
long long local_time(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime work out whether summer time applies on that date; a zero would state standard
    // time and put summer dates off by the shift.
    tm.tm_isdst = -1;
    return static_cast<long long>(mktime(&tm));
}

}  // namespace jobs_test
