// Service host watchdog: how fast a program killed with SIGKILL is running
// again, and what the watchdog costs in CPU with many other processes.
//
//   qlimservice_bench [KILLS [OTHERS [SECONDS]]]     defaults 100 1000 10
//
// Restart latency: from kill -9 of the watched program to the start of its
// new process (its own CLOCK_MONOTONIC stamp), p50 and p99 over KILLS kills,
// against the baseline of starting the program directly (posix_spawn to the
// same stamp).  Between kills the program runs 1.1 s plus a random part of a
// watchdog pass, so no kill counts as an exit right after the start and the
// kills fall anywhere in the pass.  A start after such a quiet pause runs
// slower than one of a quick series, so the direct start is measured both
// ways: back to back, and after the same pause as each kill ("paced").
// CPU: the watchdog's CPU time per second over SECONDS with OTHERS extra
// processes running, against an idle loop that only wakes every 100 ms; and,
// for comparison, what a watchdog that takes a full process snapshot at every
// pass (instead of holding the process it found) would spend.
#include "qlimservice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;
namespace fs = std::filesystem;

namespace {

long long now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Start {
    pid_t pid;
    long long at;
};

std::vector<Start> starts(const std::string &log) {
    std::vector<Start> out;
    std::ifstream in(log);
    for (std::string word; in >> word;) {
        if (word == "start") {
            Start s{};
            in >> s.pid >> s.at;
            out.push_back(s);
        } else {
            std::string rest;
            std::getline(in, rest);
        }
    }
    return out;
}

// Waits for more than `n` starts in the log; the last one, or none after 10 s.
bool wait_start(const std::string &log, std::size_t n, Start &out) {
    for (int i = 0; i < 100000; ++i) {
        auto s = starts(log);
        if (s.size() > n) {
            out = s.back();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

// CPU time of the calling thread so far, ns.
long long thread_cpu_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// CPU time of a process so far, ns.
long long cpu_ns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = 0;
    in >> ns;
    return ns;
}

pid_t spawn(const std::string &program, const std::vector<std::string> &args) {
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 01 /* O_WRONLY */, 0);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The pause before each kill: 1.1 s plus a random part of a watchdog pass.
long long pause_ns() { return 1100000000LL + static_cast<long long>(std::rand() % 100) * 1000000LL; }

// Latencies in ms of `n` direct starts of the program, each after the pause
// of a kill when `paced`; empty when one failed.
std::vector<double> direct_starts(const std::string &program, const std::string &log, int n, bool paced) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        if (paced)
            std::this_thread::sleep_for(std::chrono::nanoseconds(pause_ns()));
        std::size_t before = starts(log).size();
        long long t0 = now_ns();
        pid_t pid = spawn(program, {});
        Start s{};
        if (pid < 0 || !wait_start(log, before, s))
            return {};
        ms.push_back(static_cast<double>(s.at - t0) / 1e6);
        ::kill(pid, SIGKILL);
        reap(pid);
    }
    return ms;
}

// Restart latencies in ms over `kills` kills of the watched program.
std::vector<double> restart_latencies(const std::string &log, int kills) {
    std::vector<double> ms;
    for (int k = 0; k < kills; ++k) {
        std::vector<Start> before = starts(log);
        if (before.empty())
            break;
        Start last = before.back();
        long long ran = now_ns() - last.at;
        long long wanted = pause_ns();
        if (ran < wanted)
            std::this_thread::sleep_for(std::chrono::nanoseconds(wanted - ran));
        long long t0 = now_ns();
        ::kill(last.pid, SIGKILL);
        Start next{};
        if (!wait_start(log, before.size(), next)) {
            std::fprintf(stderr, "the program was not started again\n");
            break;
        }
        ms.push_back(static_cast<double>(next.at - t0) / 1e6);
    }
    return ms;
}

void print_latencies(const char *what, const std::vector<double> &ms, double base_p50, double paced_p50) {
    double p50 = percentile(ms, 50), p99 = percentile(ms, 99);
    std::printf("%-34s n=%-4zu p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  p50/baseline %.1fx  p50/paced %.1fx  p99 %s "
                "200 ms\n",
                what, ms.size(), p50, p99, ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()), p50 / base_p50,
                p50 / paced_p50, p99 < 200 ? "under" : "OVER");
}

} // namespace

int main(int argc, char **argv) {
    int kills = argc > 1 ? std::atoi(argv[1]) : 100;
    int others = argc > 2 ? std::atoi(argv[2]) : 1000;
    int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    std::srand(static_cast<unsigned>(::getpid()));

    char tmpl[] = "/tmp/qlimbench-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    std::string dir = tmpl;
    std::string name = "qlbench" + std::to_string(::getpid());
    std::string program = dir + "/" + name, log = program + ".log";
    fs::copy_file(QLIMSERVICE_BIN, dir + "/qlimservice");
    fs::copy_file(WATCHED_BIN, program);
    std::ofstream(dir + "/appconfig.ini") << "[APPCOUNT]\nCOUNT=1\n[APPSERVER1]\nprocessname=" << name
                                          << "\nfilepath=" << program << "\n";
    ::setenv("QUILLON_SCM_DIR", (dir + "/scm").c_str(), 1);

    // Baseline: the same program started directly.
    std::vector<double> direct = direct_starts(program, log, std::max(kills, 10), false);
    std::vector<double> paced = direct_starts(program, log, std::max(kills / 5, 3), true);
    if (direct.empty() || paced.empty())
        return 1;
    double base = percentile(direct, 50), paced_base = percentile(paced, 50);
    std::printf("qlimservice watchdog (pass every 100 ms), %d kills, %d other processes, %d s of CPU sampling\n", kills,
                others, seconds);
    std::printf("%-34s n=%-4zu p50 %7.2f ms  p99 %7.2f ms\n", "baseline: direct start", direct.size(), base,
                percentile(direct, 99));
    std::printf("%-34s n=%-4zu p50 %7.2f ms  p99 %7.2f ms\n", "paced: direct start after a pause", paced.size(),
                paced_base, percentile(paced, 99));

    pid_t watchdog = spawn(dir + "/qlimservice", {"-debug"});
    std::size_t before = starts(log).size();
    Start first{};
    if (watchdog < 0 || !wait_start(log, before, first)) {
        std::fprintf(stderr, "the watchdog did not start the program\n");
        return 1;
    }
    print_latencies("restart after kill -9", restart_latencies(log, kills), base, paced_base);

    // CPU with the other processes running, against an idle 100 ms loop.
    std::vector<pid_t> crowd;
    for (int i = 0; i < others; ++i) {
        pid_t p = ::fork();
        if (p == 0) {
            for (;;)
                ::pause();
        }
        if (p > 0)
            crowd.push_back(p);
    }
    pid_t idle = ::fork();
    if (idle == 0) {
        for (;;)
            ::usleep(100000);
    }
    sleep_ms(500);
    long long w0 = cpu_ns(watchdog), i0 = cpu_ns(idle), t0 = now_ns();
    sleep_ms(seconds * 1000);
    long long w1 = cpu_ns(watchdog), i1 = cpu_ns(idle), t1 = now_ns();
    double wall = static_cast<double>(t1 - t0) / 1e9;
    double wd = static_cast<double>(w1 - w0) / 1e6 / wall, il = static_cast<double>(i1 - i0) / 1e6 / wall;
    std::printf("%-34s watchdog %.2f ms CPU/s (%.2f%% of a core)  idle loop %.3f ms CPU/s  ratio %.2fx\n",
                ("CPU with " + std::to_string(crowd.size()) + " other processes").c_str(), wd, wd / 10.0, il,
                il > 0 ? wd / il : 0.0);
    // One full snapshot per 100 ms pass, measured here on this thread.
    const int snapshots = 20;
    long long c0 = thread_cpu_ns();
    for (int i = 0; i < snapshots; ++i)
        FindProcessByName(L"no-such-program");
    double per_pass = static_cast<double>(thread_cpu_ns() - c0) / 1e6 / snapshots;
    std::printf("%-34s %.2f ms CPU each, %.1f ms CPU/s at 10 passes/s  ratio to idle loop %.0fx, to the watchdog %.0fx\n",
                "snapshot at every pass instead", per_pass, per_pass * 10, il > 0 ? per_pass * 10 / il : 0.0,
                wd > 0 ? per_pass * 10 / wd : 0.0);
    print_latencies(("restart after kill -9, " + std::to_string(crowd.size()) + " others").c_str(),
                    restart_latencies(log, std::max(1, kills / 5)), base, paced_base);

    ::kill(idle, SIGKILL);
    reap(idle);
    for (pid_t p : crowd)
        ::kill(p, SIGKILL);
    for (pid_t p : crowd)
        reap(p);
    ::kill(watchdog, SIGKILL);
    reap(watchdog);
    for (const Start &s : starts(log))
        ::kill(s.pid, SIGKILL);
    fs::remove_all(dir);
    return 0;
}
