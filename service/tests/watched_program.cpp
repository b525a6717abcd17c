// A program for the watchdog tests.  It appends "start PID MONOTONIC_NS" to
// the file <own path>.log when it starts, then does what <own path>.mode
// says:
//   run       (default) waits; on SIGTERM appends "term PID" and exits 0
//   exit      exits at once with code 3
//   stubborn  ignores SIGTERM and waits
//   slow [MS] as run, but its clean-up on SIGTERM takes MS milliseconds
//             (default 4500)
//   fork      as run, and a child it forks (without a new start) waits too
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string g_log;
long g_slow_ms = 0;

void append(const std::string &line) {
    int fd = ::open(g_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t w = ::write(fd, line.data(), line.size());
    (void)w;
    ::close(fd);
}

void on_term(int) {
    timespec rest{g_slow_ms / 1000, g_slow_ms % 1000 * 1000 * 1000};
    while (::nanosleep(&rest, &rest) != 0) {
    }
    char line[64];
    int n = std::snprintf(line, sizeof line, "term %d\n", static_cast<int>(::getpid()));
    int fd = ::open(g_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t w = ::write(fd, line, static_cast<std::size_t>(n));
        (void)w;
        ::close(fd);
    }
    ::_exit(0);
}

} // namespace

int main() {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 2;
    self[n] = '\0';
    g_log = std::string(self) + ".log";
    std::string mode = "run";
    if (FILE *f = std::fopen((std::string(self) + ".mode").c_str(), "r")) {
        char buf[32] = "";
        if (std::fgets(buf, sizeof buf, f))
            mode.assign(buf, std::strcspn(buf, "\r\n"));
        std::fclose(f);
    }
    // The handler stands before the start is logged: a test that saw the
    // start may stop the program at once.
    if (mode.rfind("slow", 0) == 0) {
        g_slow_ms = mode.size() > 5 ? std::atol(mode.c_str() + 5) : 4500;
        mode = "slow";
    }
    if (mode != "exit")
        std::signal(SIGTERM, mode == "stubborn" ? SIG_IGN : on_term);
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    append("start " + std::to_string(::getpid()) + " " +
           std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec) + "\n");
    if (mode == "exit")
        return 3;
    if (mode == "fork")
        ::fork();
    for (;;)
        ::pause();
}
