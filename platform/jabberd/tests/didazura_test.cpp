// didazura as a real process with the test module, talked to with xdbsend and
// raw socket clients: answers, errors, routing, beats, the queue, bad input,
// module load failures and SIGTERM.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Declared by hand for posix_spawn, so the servers started here inherit the environment of the
// test process.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A file that is missing or cannot be opened gives "", the same as an empty one. The tests rely on
// this when they poll logs that may not exist yet.
std::string slurp(const std::string& f) {
    std::ifstream in(f);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process id keeps two test runs at the same time apart. The static is set on the first call
// and stays the same for the whole run.
const std::string& scratch_dir() {
    static const std::string dir = ::testing::TempDir() + "/didazura-test-" + std::to_string(getpid());
    return dir;
}

// Runs once after the last test, so files of one test stay readable for its failure messages until
// the end.
struct RemoveScratch : ::testing::Environment {
    void TearDown() override { std::filesystem::remove_all(scratch_dir()); }
};
// Registered while globals are initialised, which comes before the tests run. GoogleTest takes
// ownership of the object and deletes it; the pointer is there to make the call happen.
const auto* const remove_scratch = ::testing::AddGlobalTestEnvironment(new RemoveScratch);

// Gives a path and creates the directory on demand, but not the file itself.
std::string scratch(const std::string& name) {
    std::filesystem::create_directories(scratch_dir());
    return scratch_dir() + "/" + name;
}

// The configuration block of the test module. With beat 0 the element is left out altogether;
// section("m", 1) gives the marker followed by <beat>1</beat>.
std::string section(const std::string& marker, int beat = 0) {
    std::string s = "<testmod xmlns='test:config'><marker>" + marker + "</marker>";
    if (beat) s += "<beat>" + std::to_string(beat) + "</beat>";
    return s + "</testmod>";
}

// The module name becomes the element inside <load> and the library path its text; `extra` goes
// beside <load> in the same <xdb>. Nothing is escaped, so the arguments must already be valid XML.
std::string config(const std::string& module, const std::string& library, const std::string& extra) {
    return "<?xml version='1.0'?>\n<jabber>\n  <xdb id='xdb'>\n    <load><" + module + ">" + library + "</" +
           module + "></load>\n    " + extra + "\n  </xdb>\n</jabber>\n";
}

// A raw client connection.
struct Conn {
    // -1 means not connected. The connection owns the descriptor and closes it in the destructor.
    int fd = -1;
    // Bytes read beyond the last returned line, kept for the next call of line().
    std::string buffered;
    explicit Conn(const std::string& path) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The struct is zeroed above and the copy stops one byte short, so the path is terminated
        // at any length.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Conn() {
        if (fd >= 0) ::close(fd);
    }
    bool ok() const { return fd >= 0; }
    // Blocks until the kernel has taken all bytes, looping over partial writes. A true result does
    // not mean that the server has read them.
    bool send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL turns a closed peer into a false result; without it, SIGPIPE would end
            // the whole test program.
            ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (w <= 0) return false;
            done += static_cast<size_t>(w);
        }
        return true;
    }
    // Closes the sending half only: the server sees the end of input, while its answer can still
    // be read.
    void end_input() { ::shutdown(fd, SHUT_WR); }
    // One line, or "" on time-out or end of connection.
    std::string line(int timeout_ms = 10000) {
        // One deadline for the whole call, so an answer that trickles in cannot extend the
        // time-out with each piece.
        auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            // Looks in the buffer before polling: when one read brought three answers, the second
            // and third come from here without touching the socket.
            auto nl = buffered.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffered.substr(0, nl);
                buffered.erase(0, nl + 1);
                return l;
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            // On a time-out an unfinished line stays in `buffered`, and a later call carries on
            // with it.
            if (left <= 0) return "";
            pollfd p{fd, POLLIN, 0};
            // A time-out or an interrupted poll goes back to the top, where the remaining time
            // decides whether to wait again.
            if (::poll(&p, 1, left) <= 0) continue;
            char buf[65536];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return "";
            buffered.append(buf, static_cast<size_t>(n));
        }
    }
};

// `rc` is the exit code, or -1 when the shell did not exit normally.
struct Result {
    int rc;
    std::string out, err;
};

// Runs a program with standard input from `input`, waiting for it to end.
Result run(std::vector<std::string> args, const std::string& input = "", std::vector<std::string> env = {}) {
    // Numbers the files of each run, so a later run does not overwrite the output of an earlier
    // one.
    static int n = 0;
    std::string base = scratch("run" + std::to_string(++n));
    // The temporary stream is closed at the end of the statement, so the input is complete on disk
    // before the program starts.
    std::ofstream(base + ".in") << input;
    std::string cmd;
    // Assignments go unquoted before the program, as in XDBSEND_TIMEOUT=1 'prog' 'sock', which
    // sets them for that command alone. Arguments stand in single quotes and so must not contain
    // one themselves.
    for (auto& e : env) cmd += e + " ";
    for (auto& a : args) cmd += "'" + a + "' ";
    cmd += "<" + base + ".in >" + base + ".out 2>" + base + ".err";
    int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(base + ".out"), slurp(base + ".err")};
}

// A didazura process on a socket of its own (or on socket_path), with further
// options when given.
struct Server {
    pid_t pid = -1;
    std::string sock, cfg, log;
    // The wait status once the process has been reaped, -1 until then. After that the pid must not
    // be signalled or waited for again, since the system may give it to another process.
    int status = -1;

    explicit Server(const std::string& name, const std::string& config_text, const std::string& socket_path = "",
                    const std::vector<std::string>& options = {}) {
        sock = socket_path.empty() ? scratch(name + ".sock") : socket_path;
        cfg = scratch(name + ".xml");
        log = scratch(name + ".log");
        std::ofstream(cfg) << config_text;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Standard error and standard output end up in one log. It is truncated at each start, so
        // a server that reuses a name begins with an empty log.
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::vector<std::string> args = {DIDAZURA, "--config", cfg, "--socket", sock};
        args.insert(args.end(), options.begin(), options.end());
        // The pointers refer into the strings of `args`, which therefore must not change between
        // here and the spawn. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn(&pid, DIDAZURA, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Server() {
        // Covers tests that leave early through a failed ASSERT: a server still running is killed
        // and reaped, and one already reaped is left alone.
        if (pid > 0 && status == -1) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Waits until clients can connect; false when the process ended first.
    bool ready() {
        auto until = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < until) {
            // Each probe is a real connection, closed again at once. The process is checked first,
            // because on a socket path shared with another server the connection alone would not
            // tell which one answered.
            if (alive() && Conn(sock).ok()) return true;
            if (!alive()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool alive() {
        if (status != -1) return false;
        int st;
        // With WNOHANG waitpid returns 0 while the process runs and its pid once it has ended.
        // That second result comes only once, so the status is stored here for wait_exit and the
        // destructor.
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            status = st;
            return false;
        }
        return true;
    }
    // Waits for the end; the exit code, or -1 for a signal or time-out.
    int wait_exit(int timeout_ms = 10000) {
        auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (alive() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Still running after the time-out: `status` stays -1, so the destructor will kill the
        // process.
        if (status == -1) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// A request whose answer carries the same id, which is how the tests tell answers apart.
std::string echo(const std::string& id) {
    return "<xdb type='get' to='u@corp.cn' from='sm@corp.cn' ns='test:echo' id='" + id + "'/>";
}

class Didazura : public ::testing::Test {
protected:
    void SetUp() override {
        // Named after the running test, so each test looks at a marker file of its own.
        marker = scratch(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".marker");
        std::remove(marker.c_str());
    }
    // Starts a server named after the test, with the test module loaded. A failed start is
    // recorded as a failure, but the object is returned all the same.
    std::unique_ptr<Server> start(int beat = 0) {
        auto s = std::make_unique<Server>(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                          config("testmod", TESTMOD_SO, section(marker, beat)));
        EXPECT_TRUE(s->ready()) << slurp(s->log);
        return s;
    }
    std::string marker;
};

TEST_F(Didazura, XdbsendGetsTheAnswerOrTheErrorPacket) {
    auto s = start();
    // In a result `to` and `from` are swapped, whereas both error answers keep the addresses of
    // the request, and the second one its content too. A namespace without a handler is answered
    // with an error rather than silence.
    struct Case {
        std::string packet, answer;
    } cases[] = {
        {"<?xml version='1.0'?>\n" + echo("1") + "\n",
         "<xdb type='result' to='sm@corp.cn' from='u@corp.cn' ns='test:echo' id='1' seen='precond'>"
         "<echo owner='u@corp.cn' host='corp.cn' instance='xdb'/></xdb>"},
        {"<xdb type='set' to='u@corp.cn' from='sm' ns='test:error' id='2'><v>中文</v></xdb>",
         "<xdb type='error' to='u@corp.cn' from='sm' ns='test:error' id='2' seen='precond'><v>中文</v></xdb>"},
        {"<xdb type='get' to='u@corp.cn' from='sm' ns='no:such:ns' id='3'/>",
         "<xdb type='error' to='u@corp.cn' from='sm' ns='no:such:ns' id='3' seen='precond'/>"},
    };
    for (const Case& c : cases) {
        Result r = run({XDBSEND, s->sock}, c.packet);
        EXPECT_EQ(r.rc, 0) << r.err;
        // The output is compared whole: the answer and one newline, nothing before or after.
        EXPECT_EQ(r.out, c.answer + "\n");
    }
    // The same request again, this time read from a file named as second argument instead of
    // standard input.
    std::string file = scratch("packet.xml");
    std::ofstream(file) << echo("f");
    Result r = run({XDBSEND, s->sock, file});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("id='f'"), std::string::npos);
}

TEST_F(Didazura, XdbsendFailsWithoutAnAnswer) {
    auto s = start();
    // Nothing listens on this path, so the connection itself fails.
    Result refused = run({XDBSEND, scratch("nobody.sock")}, echo("1"));
    EXPECT_EQ(refused.rc, 1);
    EXPECT_NE(refused.err.find("cannot connect"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");

    // The server takes this packet without answering in time, so the one-second limit ends xdbsend
    // with exit code 1.
    Result held = run({XDBSEND, s->sock}, "<xdb to='a@b' from='sm' ns='test:hold'/>", {"XDBSEND_TIMEOUT=1"});
    EXPECT_EQ(held.rc, 1);
    EXPECT_NE(held.err.find("no answer"), std::string::npos) << held.err;

    Result rejected = run({XDBSEND, s->sock}, "<iq to='a@b'/>");
    EXPECT_EQ(rejected.rc, 1);
    // The server's error line goes to standard output like an answer; the failure shows in the
    // exit code.
    EXPECT_EQ(rejected.out, "<error>not an xdb packet: &lt;iq&gt;</error>\n");
}

TEST_F(Didazura, XdbsendGivesUpOnAServerThatTakesNothingMore) {
    // A server that no longer accepts: its socket listens, nobody reads.
    std::string path = scratch("stuck.sock");
    int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The smallest backlog, so that a few connections are enough to fill the queue.
    ASSERT_EQ(::listen(lfd, 0), 0);
    // The order matters: the first case needs room in the queue to connect and get stuck while
    // sending. The second fills the queue, so that connecting is what gets stuck.
    struct Case {
        const char* what;
        std::string packet;
        bool fill_queue;
    } cases[] = {
        {"a packet larger than the socket takes unread", echo("big").insert(5, std::string(4 << 20, ' ')), false},
        {"no room left for a connection", echo("small"), true},
    };
    std::vector<int> fillers;
    for (const Case& c : cases) {
        // Runs only for the case that wants a full queue, and ends at the first connection that is
        // refused.
        while (c.fill_queue) {  // connections nobody accepts, until the queue takes no more
            // Non-blocking, because a blocking connect on a full queue would wait here forever
            // instead of failing.
            int f = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers.push_back(f);
            if (::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
        }
        auto t0 = Clock::now();
        Result r = run({XDBSEND, path}, c.packet, {"XDBSEND_TIMEOUT=1"});
        EXPECT_EQ(r.rc, 1) << c.what;
        EXPECT_NE(r.err.find("no answer from " + path + " within 1 s"), std::string::npos) << c.what << ": " << r.err;
        // The limit is one second; up to five leave room for a slow machine and still catch a
        // program that hangs.
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5)) << c.what;
    }
    for (int f : fillers) ::close(f);
    ::close(lfd);
}

TEST_F(Didazura, AnswersGoToTheAskingClientAndOtherPacketsToListeners) {
    auto s = start();
    Conn listener(s->sock), a(s->sock), b(s->sock);
    ASSERT_TRUE(listener.ok() && a.ok() && b.ok());
    listener.send("<listen/>");
    // Waiting for this line makes sure the listener is registered before the announcement below is
    // sent; otherwise the message could go out before anyone listens.
    ASSERT_EQ(listener.line(), "<listening/>");

    // several packets in one write come back in order
    a.send(echo("a1") + echo("a2") + "<xdb to='u@corp.cn' from='sm' ns='test:announce' text='hi' id='a3'/>");
    b.send(echo("b1"));
    EXPECT_NE(b.line().find("id='b1'"), std::string::npos);
    EXPECT_NE(a.line().find("id='a1'"), std::string::npos);
    EXPECT_NE(a.line().find("id='a2'"), std::string::npos);
    EXPECT_NE(a.line().find("id='a3'"), std::string::npos);
    EXPECT_EQ(listener.line(), "<message to='auth-server/announce/online'>hi</message>");
    // Absence can only be shown by waiting, so a short time-out replaces the usual ten seconds.
    EXPECT_EQ(b.line(300), "");  // nothing else for b
}

TEST_F(Didazura, RequestsAreStillReadWhileALargeAnswerWaitsForTheClient) {
    auto s = start();
    Conn c(s->sock);
    ASSERT_TRUE(c.ok());
    // An answer far larger than the socket's buffers: the server is still
    // sending it while the client goes on asking without reading.
    const std::string big(4 << 20, 'x');
    ASSERT_TRUE(c.send("<xdb type='get' to='u@corp.cn' from='sm' ns='test:echo' id='big'><v>" + big + "</v></xdb>"));
    for (const char* id : {"second", "third", "fourth"}) {
        // Leaves the server time to answer until the client's unread socket is full, so that the
        // next request arrives while the large answer is pending.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(c.send(echo(id))) << id;
    }
    // The large text has no newline, so the whole answer is one line, put together from at least
    // 64 reads of up to 65536 bytes.
    std::string first = c.line();
    EXPECT_NE(first.find("id='big'"), std::string::npos) << first.substr(0, 200);
    EXPECT_NE(first.find(big), std::string::npos);
    for (const char* id : {"second", "third", "fourth"})
        EXPECT_NE(c.line().find(std::string("id='") + id + "'"), std::string::npos) << id;
}

TEST_F(Didazura, XdbsendListenPrintsDeliveredPackets) {
    auto s = start();
    std::string out = scratch("listen.out"), err = scratch("listen.err");
    // The listener has to run beside the test, which run() cannot do because it waits for the
    // program to end.
    pid_t pid = fork();
    if (pid == 0) {
        freopen(out.c_str(), "w", stdout);
        freopen(err.c_str(), "w", stderr);
        execl(XDBSEND, XDBSEND, "--listen", s->sock.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit leaves without the parent's exit handlers, which the
        // forked copy must not run.
        _exit(127);
    }
    auto until = Clock::now() + std::chrono::seconds(10);
    // The packet below must not be sent before the listener has reported that it is listening, or
    // the message would be missed.
    while (slurp(err).find("listening") == std::string::npos && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Result r = run({XDBSEND, s->sock}, "<xdb to='u@corp.cn' from='sm' ns='test:announce' text='第一' id='1'/>");
    EXPECT_EQ(r.rc, 0) << r.err;
    while (slurp(out).empty() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(slurp(out), "<message to='auth-server/announce/online'>第一</message>\n");
    ::kill(s->pid, SIGTERM);  // the listener ends with the server
    int st = 0;
    ::waitpid(pid, &st, 0);
    // The listener ends with code 0 when the server closes the connection, so a server shutdown is
    // no error for it.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

TEST_F(Didazura, AQueuedJobThatYieldsLetsOtherPacketsThrough) {
    auto s = start();
    Conn a(s->sock), b(s->sock);
    auto t0 = Clock::now();
    // The job is sent on one connection and the pokes on another, so a poke answer shows that the
    // server handles other packets while the job is pending.
    a.send("<xdb type='get' to='u@corp.cn' from='sm' ns='test:job' id='job'/>");
    // A poke counts once the job runs: poked again until the job answers.
    std::string job;
    // Each round waits up to 100 ms for the job, so 30 rounds take about 3 s. That stays below
    // both the 4 s allowed at the end and the 5 s after which the job gives up.
    for (int i = 0; i < 30 && job.empty(); ++i) {
        b.send("<xdb type='set' to='u@corp.cn' from='sm' ns='test:poke' id='poke'/>");
        EXPECT_NE(b.line().find("id='poke'"), std::string::npos);
        job = a.line(100);
    }
    EXPECT_NE(job.find("poked='yes'"), std::string::npos) << job;  // 'no' after 5 s when nothing got through
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(4));
}

TEST_F(Didazura, ABeatFiresAtItsPeriod) {
    // Puts <beat>1</beat> in the module's configuration; the other tests run without a beat.
    auto s = start(1);
    Conn listener(s->sock);
    listener.send("<listen/>");
    ASSERT_EQ(listener.line(), "<listening/>");
    std::vector<Clock::time_point> at;
    std::vector<std::string> lines;
    for (int i = 0; i < 3; ++i) {
        lines.push_back(listener.line(5000));
        // Measured on arrival in the test, so the gaps include delays in delivery and scheduling.
        at.push_back(Clock::now());
    }
    ASSERT_NE(lines[2], "") << "fewer than three beats";
    EXPECT_NE(lines[0].find("to='beat@test'"), std::string::npos) << lines[0];
    for (int i = 1; i < 3; ++i) {
        // Three beats give two gaps. For a period of one second, half to double is accepted.
        double gap = std::chrono::duration<double>(at[i] - at[i - 1]).count();
        EXPECT_GT(gap, 0.5);
        EXPECT_LT(gap, 2.0);
    }
}

TEST_F(Didazura, SigtermRunsTheCleanupAndExitsZero) {
    auto s = start();
    ASSERT_EQ(run({XDBSEND, s->sock}, echo("1")).rc, 0);
    // The cleanup has not run yet. Without this check, a marker written too early would pass for
    // the result of SIGTERM.
    EXPECT_EQ(slurp(marker), "");
    ::kill(s->pid, SIGTERM);
    EXPECT_EQ(s->wait_exit(), 0) << slurp(s->log);
    // Exactly one line.
    EXPECT_EQ(slurp(marker), "cleaned\n");
    // A regular stop also removes the socket file; a killed server leaves it behind.
    EXPECT_FALSE(std::filesystem::exists(s->sock));
}

// Outside programs may signal the server while its modules still load: the
// signal is let go (the rows it announces are taken up once a listener
// attaches), and the server goes on to serve.
TEST_F(Didazura, AnOutsideSignalWhileTheModulesLoadDoesNotEndTheServer) {
    // Written out here because section() has no <loadwait>, the element that keeps the module
    // loading long enough to be signalled.
    const std::string block =
        "<testmod xmlns='test:config'><marker>" + marker + "</marker><loadwait>1500</loadwait></testmod>";
    Server s("signal-at-load", config("testmod", TESTMOD_SO, block), "", {"--debug"});
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (s.alive() && slurp(s.log).find("testmod loading") == std::string::npos && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stops the test if the loading line did not appear, as the signals would then say nothing
    // about the loading phase.
    ASSERT_NE(slurp(s.log).find("testmod loading"), std::string::npos) << slurp(s.log);
    // Five signals 50 ms apart, about 250 ms in all.
    for (int i = 0; i < 5; ++i) {
        ::sigqueue(s.pid, SIGUSR1, sigval{3});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(s.ready()) << "the server ended: " << slurp(s.log);
    EXPECT_EQ(run({XDBSEND, s.sock}, echo("1")).rc, 0);
}

// Does two things. With `listen_too` it returns a listening descriptor that the caller must close;
// otherwise it tries to connect, closes the socket and returns 1 if something accepted, else 0.
int loopback_port(const char* address = "127.0.0.1", int port = 0, bool listen_too = false) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (listen_too) {
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 1);
        return fd;
    }
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return connected ? 1 : 0;
}

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. The
// port is released before returning, so it is free but not reserved.
int free_tcp_port() {
    int fd = loopback_port("127.0.0.1", 0, true);
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST_F(Didazura, ClientListenersOfTheConnectorAcceptConnectionsWithoutSpeakingXmpp) {
    int holder = loopback_port("127.0.0.1", 0, true);  // a port another program holds
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &n);
    // The holder stays open to the end of the test, so didazura cannot bind this port.
    int taken = ntohs(a.sin_port);
    // The listeners' ports are free when chosen, but another program may take
    // one before didazura binds it: didazura says so, and the server starts
    // again on other ports.
    int secure = 0, plain = 0;
    std::unique_ptr<Server> started;
    for (int tries = 0; tries < 5; ++tries) {
        secure = free_tcp_port();
        plain = free_tcp_port();
        // One entry per situation: an address with spaces around it, a port already held, an
        // address this machine does not have, a port that is no number, and an <ip> entry without
        // address. Only the first and the last are expected to open.
        std::string connector =
            "<service id='c2s'><pthcsock xmlns='jabber:config:pth-csock'>"
            "<ssl port='" + std::to_string(secure) + "'> 127.0.0.1 </ssl>"
            "<ssl port='" + std::to_string(taken) + "'>127.0.0.1</ssl>"
            "<ssl port='" + std::to_string(secure) + "'>192.0.2.1</ssl>"
            "<ssl port='none'>127.0.0.1</ssl>"
            "<ip port='" + std::to_string(plain) + "'/>"
            "</pthcsock></service>";
        std::string text = config("testmod", TESTMOD_SO, section(marker));
        // Puts the service beside <xdb> rather than inside it.
        text.insert(text.find("</jabber>"), connector);
        // The old server must be gone before the new one starts, since both use the name c2s and
        // so the same socket, log and configuration. Assignment alone would start the new one
        // first, and it would find the path taken.
        started.reset();
        started = std::make_unique<Server>("c2s", text);
        ASSERT_TRUE(started->ready()) << slurp(started->log);
        // Reads the outcome from the log. For port 40001 it looks for ":40001: " with the system's
        // text for an address in use, then for ":40001 (it speaks no XMPP)".
        auto opened = [&](int port) {  // 1 listening, 0 refused as taken, -1 not said yet
            const std::string log = slurp(started->log);
            if (log.find(":" + std::to_string(port) + ": " + std::strerror(EADDRINUSE)) != std::string::npos) return 0;
            return log.find(":" + std::to_string(port) + " (it speaks no XMPP)") != std::string::npos ? 1 : -1;
        };
        auto until = Clock::now() + std::chrono::seconds(10);
        while ((opened(secure) == -1 || opened(plain) == -1) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Only a port reported as taken leads to another try; a listener that has said nothing yet
        // is left to the checks below.
        if (opened(secure) != 0 && opened(plain) != 0) break;
    }
    Server& s = *started;
    auto until = Clock::now() + std::chrono::seconds(10);
    while (loopback_port("127.0.0.1", plain) != 1 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    EXPECT_EQ(loopback_port("127.0.0.1", secure), 1);
    EXPECT_EQ(loopback_port("127.0.0.2", secure), 0) << "an ssl entry listens on its own address only";
    EXPECT_EQ(loopback_port("127.0.0.2", plain), 1) << "the ip entry without address listens on every address";

    // The connection is accepted and closed: nothing is spoken on it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(secure));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    char c;
    pollfd p{fd, POLLIN, 0};
    // A close by the other side also makes the socket readable, so poll returns 1 without any
    // data.
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    // 0 is an orderly close and -1 a reset; both mean that no byte was sent.
    EXPECT_LE(::read(fd, &c, 1), 0);
    ::close(fd);

    // Entries that cannot be opened are logged; storage requests are still served.
    Result r = run({XDBSEND, s.sock}, echo("after"));
    EXPECT_EQ(r.rc, 0) << r.err;
    std::string log = slurp(s.log);
    EXPECT_NE(log.find("cannot listen for clients on 127.0.0.1:" + std::to_string(taken)), std::string::npos) << log;
    EXPECT_NE(log.find("cannot listen for clients on 192.0.2.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("client listener 127.0.0.1:none left out"), std::string::npos) << log;
    ::close(holder);
}

TEST_F(Didazura, DebugLinesOfModulesAreWrittenOnlyWithDebug) {
    for (bool debug : {false, true}) {
        std::vector<std::string> options;
        if (debug) options.push_back("--debug");
        Server s(debug ? "debug-on" : "debug-off", config("testmod", TESTMOD_SO, section(marker)), "", options);
        ASSERT_TRUE(s.ready()) << slurp(s.log);
        ::kill(s.pid, SIGTERM);
        EXPECT_EQ(s.wait_exit(), 0);
        std::string log = slurp(s.log);
        // Compares the finding with the flag, so one line checks that the text is there with
        // --debug and absent without it.
        EXPECT_EQ(log.find("testmod.cpp:") != std::string::npos, debug) << log;  // the module's log_debug(ZONE, ...)
        EXPECT_NE(log.find("serving xdb packets on " + s.sock), std::string::npos) << log;
    }
}

TEST_F(Didazura, AModuleThatCannotBeLoadedEndsTheServer) {
    // The first library does not exist. The second does, but has no symbol of the module's name,
    // which shows that this name is looked up as the entry point.
    struct Case {
        std::string module, library, says;
    } cases[] = {
        {"ledgra", "/nonexistent/libledgra.so", "cannot open shared object file"},
        {"nosuchentry", TESTMOD_SO, "undefined symbol: nosuchentry"},
    };
    for (const Case& c : cases) {
        Server s("loadfail-" + c.module, config(c.module, c.library, ""));
        EXPECT_EQ(s.wait_exit(), 1);
        std::string log;
        std::istringstream lines(slurp(s.log));
        for (std::string l; std::getline(lines, l);)
            if (l.rfind("==", 0) != 0) log += l + "\n";  // the sanitizer's own notes aside
        // The failure has to be reported in a single line, which must hold both the module and the
        // reason.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find("cannot load module " + c.module), std::string::npos) << log;
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
    }
    // Both elements are left open, so the configuration is not well-formed.
    Server bad("badconfig", "<jabber><xdb>");
    EXPECT_EQ(bad.wait_exit(), 1);
    EXPECT_NE(slurp(bad.log).find("cannot read configuration"), std::string::npos);
}

TEST_F(Didazura, BadInputGetsAnErrorLineAndOthersAreStillServed) {
    auto s = start();
    // The fixed seed gives the same garbage in every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    std::string garbage(1 << 20, '\0');
    for (char& c : garbage) c = static_cast<char>(rng());
    std::string deep;
    // 300000 bytes of opening tags with no closing one.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    // a few hundred bytes whose entities would make a gigabyte of text
    std::string laughs = "<!DOCTYPE xdb [<!ENTITY l0 'ha'>";
    // Each level repeats the one before ten times: l0 has 2 bytes, l1 20, l2 200, and l9 would
    // have 2,000,000,000.
    for (int i = 1; i <= 9; ++i) {
        std::string prev = "&l" + std::to_string(i - 1) + ";";
        laughs += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) laughs += prev;
        laughs += "'>";
    }
    laughs += "]><xdb to='u@corp.cn' from='sm' ns='test:echo'>&l9;</xdb>";
    // In the broken UTF-8 row, e4 announces a sequence of three bytes, but only b8 follows before
    // the next tag begins.
    struct Case {
        const char* what;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"not XML", "hello, server\n", "syntax error"},
        {"truncated document", "<xdb type='get' to='u@corp.cn' ns='test:echo'><partial>", "truncated"},
        {"not an xdb element", "<message to='u@corp.cn'><body>x</body></message>", "not an xdb packet: &lt;message&gt;"},
        {"1 MB of garbage", garbage, "not well-formed"},
        {"1 MB of text in an open element", "<xdb to='a@b'>" + std::string(1 << 20, 'x'), "truncated"},
        {"nesting without end", deep, "nested deeper"},
        {"broken UTF-8", "<xdb to='a@b'>\xe4\xb8</xdb>", "not well-formed"},
        {"entities in a document type", laughs, "document type declaration is not accepted"},
    };
    Conn other(s->sock);  // connected before, served after
    for (const Case& c : cases) {
        Conn bad(s->sock);
        ASSERT_TRUE(bad.ok()) << c.what;
        bad.send(c.bytes);
        // Needed for the truncated rows: until the input ends, an open element could still be
        // completed and there would be nothing to report.
        bad.end_input();
        std::string l = bad.line();
        EXPECT_EQ(l.rfind("<error>", 0), 0u) << c.what << ": " << l;
        EXPECT_NE(l.find(c.says), std::string::npos) << c.what << ": " << l;
        // The description serves as the id, so it must not contain an apostrophe or other
        // characters special in an XML attribute.
        other.send(echo(c.what));
        EXPECT_NE(other.line().find("type='result'"), std::string::npos) << c.what;
    }
    EXPECT_TRUE(s->alive());

    // an element that is not xdb spoils nothing: the connection goes on
    Conn c(s->sock);
    // Both elements go out in one write, so the server has to find the start of the second right
    // after rejecting the first.
    c.send("<presence/>" + echo("after"));
    EXPECT_EQ(c.line().rfind("<error>", 0), 0u);
    EXPECT_NE(c.line().find("id='after'"), std::string::npos);

    // nothing went wrong inside either: the server stops cleanly, and a build
    // with sanitizers has reported nothing
    ::kill(s->pid, SIGTERM);
    EXPECT_EQ(s->wait_exit(), 0);
    // Read only after the exit, because the leak report is written when the process ends.
    std::string log = slurp(s->log);
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        EXPECT_EQ(log.find(report), std::string::npos) << log;
}

TEST_F(Didazura, OnlyAStaleSocketIsReplacedAtTheSocketPath) {
    auto live = start();
    std::string file = scratch("not-a-socket");
    std::ofstream(file) << "keep me\n";
    struct Case {
        std::string path;
        const char* says;
    } cases[] = {
        {live->sock, "another server already listens"},
        {file, "not a socket"},
    };
    for (const Case& c : cases) {
        // Waits for the exit instead of calling ready(), whose probe could be answered by the live
        // server on the same path.
        Server s("contested", config("testmod", TESTMOD_SO, section(marker)), c.path);
        EXPECT_EQ(s.wait_exit(), 1) << c.path;
        EXPECT_NE(slurp(s.log).find(c.says), std::string::npos) << slurp(s.log);
    }
    EXPECT_EQ(slurp(file), "keep me\n");
    EXPECT_EQ(run({XDBSEND, live->sock}, echo("still")).rc, 0);  // the first server goes on

    // the socket of a server that was killed is taken over
    ::kill(live->pid, SIGKILL);
    // Reaps the killed server, so its destructor will not signal the pid again. The result is -1
    // because a signal ended it.
    live->wait_exit();
    // SIGKILL leaves no chance to clean up, so the file remains with nobody listening, which is
    // the situation the next server has to handle.
    ASSERT_TRUE(std::filesystem::exists(live->sock));
    Server again("again", config("testmod", TESTMOD_SO, section(marker)), live->sock);
    ASSERT_TRUE(again.ready()) << slurp(again.log);
    Result r = run({XDBSEND, live->sock}, echo("again"));
    EXPECT_EQ(r.rc, 0) << r.err;
}

TEST_F(Didazura, TheSocketIsForItsOwnUserOnlyWhateverTheUmask) {
    // The server inherits the umask when it is spawned. With 0, nothing is masked out, so the 0600
    // checked below must come from the server itself.
    mode_t before = ::umask(0);
    auto s = start();
    ::umask(before);
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link at this path would not pass for the
    // socket.
    ASSERT_EQ(::lstat(s->sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Result r = run({XDBSEND, s->sock}, echo("owner"));
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("id='owner'"), std::string::npos);
}

}  // namespace
