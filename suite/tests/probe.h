// Small helpers of the install-tree tests: free ports, held ports, TCP probes,
// running commands, waiting for conditions.
#ifndef QUILLON_SUITE_TESTS_PROBE_H
#define QUILLON_SUITE_TESTS_PROBE_H

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace suite_test {

// A TCP port of the loopback that nothing listens on now.
inline int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A TCP port of the loopback that the test holds while the object lives, so
// that no other program can take it meanwhile: listening (connections are
// taken and wait unanswered) or only bound (connections are refused).  port()
// is -1 when none could be had.
class held_port {
  public:
    explicit held_port(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            (!listening || ::listen(fd_, 16) == 0) && ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~held_port() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    held_port(const held_port &) = delete;
    held_port &operator=(const held_port &) = delete;
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = -1;
};

// A connected socket to address:port, or -1.
inline int connect_to(int port, const char *address = "127.0.0.1") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool port_open(int port, const char *address = "127.0.0.1") {
    int fd = connect_to(port, address);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Polls `done` for up to `seconds`: every 20 ms at first, then less often, at
// most 250 ms apart.  A check often starts programs (a client, a status
// command), and many tests wait side by side: checking at once through a long
// wait would take the machine from what they wait for.
inline bool wait_for(const std::function<bool()> &done, int seconds = 20) {
    using namespace std::chrono;
    const auto start = steady_clock::now(), end = start + seconds * 1s;
    while (!done()) {
        const auto now = steady_clock::now();
        if (now > end)
            return false;
        std::this_thread::sleep_for(std::clamp(duration_cast<milliseconds>(now - start) / 8, 20ms, 250ms));
    }
    return true;
}

inline std::string slurp(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const std::string &file, const std::string &text) { std::ofstream(file, std::ios::binary) << text; }

struct Result {
    int code = -1;
    std::string out; // standard output and standard error
};

// Runs a shell command line; answers its exit code and its output.
inline Result sh(const std::string &command) {
    Result r;
    FILE *p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Single quotes for the shell.
inline std::string shell_quoted(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// What listens on the TCP port `port` of this machine, in one line of `ss`
// (with the program's name and process id where it may see them); empty when
// nothing does.
inline std::string port_holder(int port) {
    std::string line = sh("ss -Hltnp 'sport = :" + std::to_string(port) + "'").out;
    line = line.substr(0, line.find('\n'));
    std::string one;
    for (char c : line)
        if (c != ' ' || (!one.empty() && one.back() != ' '))
            one += c;
    return one;
}

// The id of the process that listens on the TCP port `port`, as `ss` names it;
// 0 when nothing listens there or `ss` may not see the process.
inline int listener(int port) {
    const std::string holder = port_holder(port);
    const std::size_t at = holder.find("pid=");
    return at == std::string::npos ? 0 : std::atoi(holder.c_str() + at + 4);
}

// The processes of this machine as (process id, parent's id).
inline std::vector<std::pair<pid_t, pid_t>> process_parents() {
    std::vector<std::pair<pid_t, pid_t>> all;
    DIR *proc = opendir("/proc");
    if (!proc)
        return all;
    while (const dirent *e = readdir(proc)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        // "PID (NAME) STATE PPID ...": the name may hold blanks and parentheses.
        const std::string stat = slurp("/proc/" + std::string(e->d_name) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent)
            all.emplace_back(pid, parent);
    }
    closedir(proc);
    return all;
}

// The processes of this machine that have `argument` among the arguments of
// their command line.
inline int processes_with_argument(const std::string &argument) {
    int found = 0;
    for (const auto &[pid, parent] : process_parents()) {
        const std::string cmdline = slurp("/proc/" + std::to_string(pid) + "/cmdline");
        for (std::size_t at = 0; at < cmdline.size();) {
            const std::size_t end = std::min(cmdline.find('\0', at), cmdline.size());
            if (cmdline.compare(at, end - at, argument) == 0) {
                ++found;
                break;
            }
            at = end + 1;
        }
    }
    return found;
}

// Ends the process `pid` and every process it started that still runs below
// it, with SIGKILL; each is stopped first, so that none starts another
// meanwhile.  The caller reaps `pid` itself.
inline void kill_process_tree(pid_t pid) {
    std::set<pid_t> tree{pid};
    ::kill(pid, SIGSTOP);
    for (std::size_t before = 0; before != tree.size();) {
        before = tree.size();
        for (const auto &[child, parent] : process_parents())
            if (tree.count(parent) && tree.insert(child).second)
                ::kill(child, SIGSTOP);
    }
    for (pid_t p : tree)
        ::kill(p, SIGKILL);
}

// A process of the test running a shell command line, its output in a file;
// ended with everything it started unless it ended by itself.  With
// `own_group` it leads a process group of its own, as a terminal's foreground
// job does: kill(-pid()) signals it and every process it started there, as
// the terminal's Ctrl-C does.  SIGINT, SIGQUIT, SIGHUP and SIGTERM reach it as
// they reach a program started from a terminal, even where the test runs in a
// job that ignores them (a background job of a shell, nohup): a shell keeps
// ignoring what was ignored when it started, and could not trap it.
class Background {
public:
    Background(const std::string &command, const std::string &log, bool own_group = false) : pid_(fork()) {
        if (pid_ != 0)
            return;
        if (own_group)
            setpgid(0, 0);
        for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM})
            std::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ~Background() {
        if (pid_ > 0 && !code_) {
            kill_process_tree(pid_);
            waitpid(pid_, nullptr, 0);
        }
    }
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;
    pid_t pid() const { return pid_; }
    // Its exit code (128 + a signal that ended it) once it ended within `seconds`.
    std::optional<int> code(int seconds) {
        wait_for([&] {
            int status = 0;
            if (!code_ && waitpid(pid_, &status, WNOHANG) == pid_)
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return code_.has_value();
        }, seconds);
        return code_;
    }

private:
    pid_t pid_;
    std::optional<int> code_;
};

} // namespace suite_test

#endif
