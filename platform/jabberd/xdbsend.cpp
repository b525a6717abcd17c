// xdbsend: sends one packet to didazura and prints the answer line, or with
// --listen prints every packet the server delivers that answers no request.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kAnswerSeconds = 10;  // XDBSEND_TIMEOUT (seconds) overrides it

int usage() {
    std::fputs("usage: xdbsend SOCKET [FILE]     send one packet (FILE or standard input), print the answer\n"
               "       xdbsend --listen SOCKET   print every packet the server delivers on its own\n",
               stderr);
    return 2;
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Bounds the next connect or send on fd by what is left until deadline, so a
// server that takes no more connections or reads no more cannot hold us.
// false when nothing is left.
bool limit_sending(int fd, double deadline) {
    double left = deadline - now();
    if (left <= 0) return false;
    timeval tv{static_cast<time_t>(left), static_cast<suseconds_t>((left - static_cast<time_t>(left)) * 1e6)};
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;  // zero would mean no limit
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool timed_out(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS; }

// -1 when the server refused; -2 when it did not take the connection in time.
int connect_to(const char* path, double deadline) {
    sockaddr_un addr{};
    if (std::strlen(path) >= sizeof addr.sun_path) {
        std::fprintf(stderr, "xdbsend: socket path too long: %s\n", path);
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "xdbsend: socket: %s\n", std::strerror(errno));
        return -1;
    }
    int r;
    do r = limit_sending(fd, deadline) ? ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) : -2;
    while (r == -1 && errno == EINTR);
    if (r != 0) {
        bool late = r == -2 || timed_out(errno);
        if (!late) std::fprintf(stderr, "xdbsend: cannot connect to %s: %s\n", path, std::strerror(errno));
        ::close(fd);
        return late ? -2 : -1;
    }
    return fd;
}

// 1 sent, 0 failed (errno tells), -1 time-out.
int send_all(int fd, const std::string& s, double deadline) {
    size_t done = 0;
    while (done < s.size()) {
        if (!limit_sending(fd, deadline)) return -1;
        ssize_t w = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && timed_out(errno)) return -1;
        if (w <= 0) return 0;
        done += static_cast<size_t>(w);
    }
    return 1;
}

// Reads one line (without its break) until deadline (< 0: wait for ever).
// 1 line read, 0 connection ended, -1 time-out, -2 error.
int read_line(int fd, std::string& buffered, std::string& line, double deadline) {
    for (;;) {
        auto nl = buffered.find('\n');
        if (nl != std::string::npos) {
            line = buffered.substr(0, nl);
            buffered.erase(0, nl + 1);
            return 1;
        }
        int wait = -1;
        if (deadline >= 0) {
            double left = deadline - now();
            if (left <= 0) return -1;
            wait = static_cast<int>(left * 1000) + 1;
        }
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -2;
        if (r == 0) continue;
        char buf[65536];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -2;
        if (n == 0) {
            if (buffered.empty()) return 0;
            line.swap(buffered);
            buffered.clear();
            return 1;
        }
        buffered.append(buf, static_cast<size_t>(n));
    }
}

int answer_seconds() {
    const char* t = std::getenv("XDBSEND_TIMEOUT");
    int v = t ? std::atoi(t) : 0;
    return v > 0 ? v : kAnswerSeconds;
}

bool is_server_error(const std::string& line) { return line.rfind("<error>", 0) == 0 || line == "<error/>"; }

int listen_mode(const char* path) {
    double deadline = now() + kAnswerSeconds;
    int fd = connect_to(path, deadline);
    if (fd == -2) std::fprintf(stderr, "xdbsend: %s did not accept the listener\n", path);
    if (fd < 0) return 1;
    std::string buffered, line;
    if (send_all(fd, "<listen/>\n", deadline) != 1) {
        std::fprintf(stderr, "xdbsend: %s did not accept the listener\n", path);
        return 1;
    }
    int r = read_line(fd, buffered, line, deadline);
    if (r != 1 || line != "<listening/>") {
        std::fprintf(stderr, "xdbsend: %s did not accept the listener\n", path);
        return 1;
    }
    std::fprintf(stderr, "xdbsend: listening on %s\n", path);
    std::fflush(stderr);
    while ((r = read_line(fd, buffered, line, -1)) == 1) {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    return r == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::strcmp(argv[1], "--listen") == 0) return listen_mode(argv[2]);
    if (argc < 2 || argc > 3 || argv[1][0] == '-') return usage();

    std::string packet;
    FILE* in = argc == 3 ? std::fopen(argv[2], "rb") : stdin;
    if (!in) {
        std::fprintf(stderr, "xdbsend: cannot open %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) packet.append(buf, n);
    bool read_failed = std::ferror(in);
    if (in != stdin) std::fclose(in);
    if (read_failed) {
        std::fprintf(stderr, "xdbsend: cannot read the packet\n");
        return 1;
    }

    // The answer must come within the time-out from here, however far the
    // server got: a server that stopped taking connections or reading counts too.
    double deadline = now() + answer_seconds();
    int fd = connect_to(argv[1], deadline);
    int r = fd == -2 ? -1 : 1;
    if (fd == -1) return 1;
    if (fd >= 0) r = send_all(fd, packet, deadline);
    if (r == 0) {
        std::fprintf(stderr, "xdbsend: cannot write to %s: %s\n", argv[1], std::strerror(errno));
        ::close(fd);
        return 1;
    }
    std::string buffered, line;
    if (r == 1) {
        ::shutdown(fd, SHUT_WR);  // the whole packet is sent; the server sees the end of the input
        r = read_line(fd, buffered, line, deadline);
    }
    if (fd >= 0) ::close(fd);
    if (r == -1) {
        std::fprintf(stderr, "xdbsend: no answer from %s within %d s\n", argv[1], answer_seconds());
        return 1;
    }
    if (r != 1) {
        std::fprintf(stderr, "xdbsend: %s closed the connection without an answer\n", argv[1]);
        return 1;
    }
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (is_server_error(line)) {  // the server refused the input itself
        std::fprintf(stderr, "xdbsend: the server rejected the packet\n");
        return 1;
    }
    return 0;
}
