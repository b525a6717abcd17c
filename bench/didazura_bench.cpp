// Round trips of xdb packets through didazura to a module that answers at once,
// against a plain Unix-socket echo of the same bytes measured in the same run.
//   didazura_bench [N]
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

// POSIX leaves this declaration to the program; posix_spawn below passes it on so that the server
// inherits the environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The closing line break matters: round_trips() takes it as the end of an answer, and the echo
// returns it unchanged.
const std::string kPacket =
    "<xdb type='get' to='zhangsan@corp.example.cn' from='sessions@corp.example.cn' "
    "ns='vcard-temp' id='bench'><vCard xmlns='vcard-temp'><FN>张三</FN></vCard></xdb>\n";

int connect_to(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // One byte less than the array is copied into a zeroed structure, so the path stays
    // terminated; a longer one is cut.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socket may accept only part of the data, so the rest is sent again from where the last write
// stopped.
bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Sends the packet n times, each time reading the answer up to its line break.
double round_trips(int fd, int n) {
    char buf[65536];
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        if (!write_all(fd, kPacket.data(), kPacket.size())) return -1;
        for (;;) {
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r <= 0) return -1;
            // Only one packet is in flight, so a read ending in a line break ends the answer. Any
            // other read is a part of it, and reading goes on.
            if (buf[r - 1] == '\n') break;
        }
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The baseline: a child process that echoes whatever it reads.
pid_t start_echo(const std::string& path) {
    ::unlink(path.c_str());
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd, 4) != 0) return -1;
    // The socket already listens before the fork, so the parent can connect even if the child has
    // not reached accept yet.
    pid_t pid = fork();
    if (pid == 0) {
        int fd = ::accept(lfd, nullptr, nullptr);
        char buf[65536];
        ssize_t r;
        while ((r = ::read(fd, buf, sizeof buf)) > 0)
            if (!write_all(fd, buf, static_cast<size_t>(r))) break;
        // _exit leaves the child without flushing the output buffers it inherited from the parent.
        _exit(0);
    }
    ::close(lfd);
    return pid;
}

// Retries while the server is still creating its socket: 500 tries 20 ms apart, about 10 seconds.
// The connection that succeeds is the one measured, which the echo needs because it accepts just
// one.
int wait_connect(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        int fd = connect_to(path);
        if (fd >= 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (n <= 0) n = 20000;
    char tmpl[] = "/tmp/didazura-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl, cfg = dir + "/config.xml", sock = dir + "/didazura.sock", echo_sock = dir + "/echo.sock";
    // The temporary stream closes at the end of the statement, so the configuration is fully
    // written before the server starts.
    std::ofstream(cfg) << "<jabber><xdb id='xdb'><load><benchecho>" BENCH_ECHO_SO "</benchecho></load></xdb></jabber>\n";

    pid_t server = -1;
    std::string bin = DIDAZURA;
    char* args[] = {bin.data(), const_cast<char*>("--config"), cfg.data(), const_cast<char*>("--socket"), sock.data(), nullptr};
    if (posix_spawn(&server, DIDAZURA, nullptr, nullptr, args, environ) != 0) {
        std::fprintf(stderr, "didazura_bench: cannot start %s\n", DIDAZURA);
        return 1;
    }
    pid_t echo = start_echo(echo_sock);
    int dfd = wait_connect(sock), efd = wait_connect(echo_sock);
    // Stays 1 until the figures are printed, so that each failure below still reaches the cleanup.
    int rc = 1;
    if (dfd < 0 || efd < 0 || echo < 0) {
        std::fprintf(stderr, "didazura_bench: the servers did not come up\n");
    } else {
        // A tenth of the run, 2001 packets for 20000; the added 1 keeps the warm-up from being
        // empty when n is below 10.
        round_trips(dfd, n / 10 + 1);  // warm both up
        round_trips(efd, n / 10 + 1);
        // The two runs follow one another, so they do not compete for the processor. A failed run
        // returns -1 and fails the test below.
        double td = round_trips(dfd, n), te = round_trips(efd, n);
        if (td > 0 && te > 0) {
            // With 20000 trips in 0.5 s, pd is 40000 packets per second, or 25.0 us each.
            double pd = n / td, pe = n / te;
            std::printf("packet: %zu bytes, %d round trips each\n", kPacket.size(), n);
            std::printf("didazura + module:  %10.0f packets/s  (%.1f us each)\n", pd, 1e6 * td / n);
            std::printf("plain socket echo:  %10.0f packets/s  (%.1f us each)\n", pe, 1e6 * te / n);
            std::printf("ratio didazura/echo: %.3f\n", pd / pe);
            rc = 0;
        } else {
            std::fprintf(stderr, "didazura_bench: a round trip failed\n");
        }
    }
    if (dfd >= 0) ::close(dfd);
    // Closing this end gives the echo child end of file, which ends its loop.
    if (efd >= 0) ::close(efd);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    if (echo > 0) {
        ::kill(echo, SIGTERM);
        ::waitpid(echo, nullptr, 0);
    }
    // rmdir removes only an empty folder, so the files go first, after the server has been waited
    // for.
    std::remove(cfg.c_str());
    std::remove(sock.c_str());
    std::remove(echo_sock.c_str());
    ::rmdir(dir.c_str());
    return rc;
}
