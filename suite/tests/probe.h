// Small helpers of the install-tree tests: free ports, held ports, TCP probes,
// running commands, waiting for conditions.
#ifndef QUILLON_SUITE_TESTS_PROBE_H
#define QUILLON_SUITE_TESTS_PROBE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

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

// Polls `done` every 20 ms for up to `seconds`.
inline bool wait_for(const std::function<bool()> &done, int seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

} // namespace suite_test

#endif
