/*
 * Starts a real server process on a generated configuration and lets tests send it packets and
 * take its answers apart. The global environment creates databases with a suffix unique to the
 * run, and the database names used in configurations are built from that suffix. A Server writes
 * its configuration to a scratch file, spawns the process with both output streams sent to files,
 * and is then polled through its Unix socket until it answers. Requests go through an external
 * program started by the shell. An exit status can be collected only once, so the Server methods
 * share the stored copy.
 */
#include "ledgra_test_util.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "jabberd.h"
#include "testdb.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the server
// inherits the test's environment.
extern char **environ;

namespace ledgra_test {
namespace {

using Clock = std::chrono::steady_clock;
namespace tdb = quillon::testing;

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The escaped text lives in the pool, so it is copied into the string before the pool is freed.
std::string esc(const std::string &v) {
    pool p = pool_new();
    std::string r = strescape(p, v.c_str());
    pool_free(p);
    return r;
}

std::string pool_block(const char *name, const PoolBlock &b) {
    // Lets a test leave a whole pool out of the configuration.
    if (b.database.empty()) return "";
    const tdb::TestDb &t = tdb::testdb();
    // An empty password stands for the test database's own one, so a test names a password only to
    // get it refused.
    std::string s = std::string("<") + name + "><ip>" + t.host + "</ip><port>" +
                    std::to_string(t.port) + "</port><user>" + esc(t.user) + "</user><pass>" +
                    esc(b.password.empty() ? t.password : b.password) + "</pass><database>" +
                    esc(b.database) + "</database>";
    // The key is data as well, so that a misspelt one can be written: "connect" and "3" give
    // <connect>3</connect>.
    if (!b.count.empty()) s += "<" + b.count_key + ">" + b.count + "</" + b.count_key + ">";
    return s + "</" + name + ">";
}

bool can_connect(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure starts zeroed and the last byte is never written, so the path stays
    // terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// Empty until the environment's SetUp has run; names built earlier lack the suffix.
std::string g_suffix;

class PrivateDatabases : public ::testing::Environment {
public:
    explicit PrivateDatabases(std::string stem) : stem_(std::move(stem)) {}
    void SetUp() override {
        g_suffix = tdb::unique_name(stem_);
        std::string err;
        // A fatal failure in a global set-up makes GoogleTest skip the tests, so none runs without
        // its databases.
        ASSERT_TRUE(tdb::fresh_databases(g_suffix, &err)) << err;
    }
    void TearDown() override { tdb::drop_databases(g_suffix); }

private:
    std::string stem_;
};

}  // namespace

// GoogleTest takes ownership of the environment and deletes it. The pointer is returned so that a
// test file can register it by initialising a variable.
const void *private_databases(const std::string &stem) {
    return ::testing::AddGlobalTestEnvironment(new PrivateDatabases(stem));
}
std::string orb5() { return "orb5" + g_suffix; }
std::string quillondb() { return "quillondb" + g_suffix; }

int connections_to(const std::string &db) {
    return std::stoi(tdb::scalar("", "select count(*) from information_schema.processlist where db = '" +
                                         db + "'"));
}

// Polls up to 300 times with pauses of 10 ms, about three seconds plus the queries. It returns the
// last count, so a failed check shows how many connections were left.
int wait_for_connections(const std::string &db, int want) {
    int n = -1;
    for (int i = 0; i < 300 && (n = connections_to(db)) != want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return n;
}

std::string scratch(const std::string &name) {
    // Made once per process, at the first call; all later names share the directory. If it cannot
    // be created, /tmp serves instead.
    static const std::string dir = [] {
        std::string d = tdb::binary_dir() + "/ledgra-tests/" + tdb::unique_name("run");
        std::string cmd = "mkdir -p '" + d + "'";
        if (std::system(cmd.c_str()) != 0) return std::string("/tmp");
        return d;
    }();
    return dir + "/" + name;
}

std::string ledgra_block(const PoolBlock &orbdb, const PoolBlock &quillondb,
                         const std::string &extra) {
    return "<ledgra xmlns='jabber:config:ledgra'>" + pool_block("orbdb", orbdb) +
           pool_block("quillondb", quillondb) + extra + "</ledgra>";
}

// The smallest configuration that loads the module: the library path goes inside load, the
// module's own settings beside it.
std::string didazura_config(const std::string &block) {
    return std::string("<jabber><xdb id='xdb'><load><ledgra>") + LEDGRA_SO +
           "</ledgra></load>" + block + "</xdb></jabber>";
}

// Returns without waiting for the server; ready() or wait_exit() must follow before its state
// means anything.
Server::Server(const std::string &name, const std::string &config_text) {
    // Unix socket paths are short: keep the socket under /tmp.
    sock_ = "/tmp/" + tdb::unique_name("ldg") + ".sock";
    out_ = scratch(name + ".out");
    err_ = scratch(name + ".err");
    std::string cfg = scratch(name + ".xml");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server is spawned.
    std::ofstream(cfg) << config_text;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {DIDAZURA, "--config", cfg, "--socket", sock_};
    std::vector<char *> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the spawn.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // With -1 here alive() is false at once, so a failed spawn makes ready() fail without waiting.
    if (posix_spawn(&pid_, DIDAZURA, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
}

Server::~Server() {
    // A wait with a pooled connection held ended the server (JABBERD_WAIT_RULE).
    const std::string log = [&] {
        std::ifstream in(err_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_EQ(log.find("wait rule broken"), std::string::npos) << log;
    // Still running or not yet collected: kill it and wait, so that no process outlives the test.
    if (pid_ > 0 && status_ == -1) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::unlink(sock_.c_str());
}

bool Server::alive() {
    // Once the status is collected the process number may belong to another process, so it is not
    // used again.
    if (pid_ <= 0 || status_ != -1) return false;
    int st;
    // With WNOHANG the call gives 0 while the process runs. When it has ended, this call collects
    // the status, which is kept for wait_exit().
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        return false;
    }
    return true;
}

bool Server::ready() {
    auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        // A server that has exited will not answer any more, so there is no need to use up the 20
        // seconds.
        if (!alive()) return false;
        // The socket listens before the modules load; the first answer comes
        // only once they have.
        if (can_connect(sock_))
            return !xdbsend(sock_, "<xdb type='get' to='probe' from='probe' ns='probe' id='0'/>")
                        .empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Returns the exit code, or -1 if the process is still running at the limit or was ended by a
// signal.
int Server::wait_exit(int timeout_ms) {
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (alive() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (status_ == -1) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// If the process has already ended, no signal is sent and its own exit code is returned.
int Server::stop() {
    if (alive()) ::kill(pid_, SIGTERM);
    return wait_exit();
}

std::string Server::out() const { return slurp(out_); }
std::string Server::err() const { return slurp(err_); }

std::string xdbsend(const std::string &socket, const std::string &packet, std::string *error) {
    // Numbers the files, so each packet and answer of a run is kept in the scratch directory.
    static int n = 0;
    std::string base = scratch("packet" + std::to_string(++n));
    std::ofstream(base + ".xml") << packet;
    // The single quotes protect spaces in the paths; a path must not itself contain one.
    std::string cmd = std::string("'") + XDBSEND + "' '" + socket + "' '" + base + ".xml' >'" +
                      base + ".ans' 2>'" + base + ".err'";
    int st = std::system(cmd.c_str());
    std::string line = slurp(base + ".ans");
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // Empty on success, otherwise whatever the program wrote to standard error.
    if (error) *error = WIFEXITED(st) && WEXITSTATUS(st) == 0 ? "" : slurp(base + ".err");
    return line;
}

// Text that does not parse gives an Answer with parsed false and no attributes. Names and values
// are copied out before the tree is freed.
Answer parse_answer(const std::string &line) {
    Answer a;
    xmlnode x = xmlnode_str(line.c_str(), (int)line.size());
    if (!x) return a;
    a.parsed = true;
    a.name = xmlnode_get_name(x);
    for (xmlnode at = xmlnode_get_firstattrib(x); at; at = xmlnode_get_nextsibling(at)) {
        const char *v = xmlnode_get_data(at);
        a.attrs[xmlnode_get_name(at)] = v ? v : "";
    }
    xmlnode_free(x);
    return a;
}

std::string answer_text(const std::string &line, const std::string &path) {
    xmlnode x = xmlnode_str(line.c_str(), (int)line.size());
    xmlnode e = x ? xmlnode_get_tag(x, path.c_str()) : nullptr;
    std::string r = "<none>";
    if (e) {
        const char *d = xmlnode_get_data(e);
        r = d ? d : "";
    }
    xmlnode_free(x);
    return r;
}

// Counts only elements directly below the root; text between them is left out.
int answer_children(const std::string &line) {
    xmlnode x = xmlnode_str(line.c_str(), (int)line.size());
    int n = 0;
    for (xmlnode c = xmlnode_get_firstchild(x); c; c = xmlnode_get_nextsibling(c))
        if (xmlnode_get_type(c) == NTYPE_TAG) ++n;
    xmlnode_free(x);
    return n;
}

}  // namespace ledgra_test
