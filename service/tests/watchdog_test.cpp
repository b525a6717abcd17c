// The service under the service manager: status reports, the programs it
// keeps running, restarts, back-off and what stopping ends.
#include "host_fixture.h"
#include "qlimservice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

using qlimtest::HostFolder;
using qlimtest::processes_named;
using qlimtest::wait_until;

namespace {

class UnderManager : public ::testing::Test {
protected:
    // Installs the service with its programs listed (or the given appconfig.ini).
    void install(const std::vector<std::string> &programs, const std::string &ini = "") {
        if (ini.empty())
            h_.list_programs(programs);
        else
            h_.write_appconfig(ini);
        ASSERT_EQ(h_.run({"-install"}).out, "");
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        service_ = OpenServiceW(manager_, L"QuillonDIDazura", SERVICE_ALL_ACCESS);
        ASSERT_NE(service_, nullptr) << GetLastError();
    }
    // The time the service gives its programs between SIGTERM and SIGKILL at
    // a stop, in place of the IM server's; set before the service starts.
    static void kill_after(int ms) { ::setenv("QLIMSERVICE_KILL_AFTER_MS", std::to_string(ms).c_str(), 1); }
    void TearDown() override {
        ::unsetenv("QLIMSERVICE_KILL_AFTER_MS");
        if (service_)
            CloseServiceHandle(service_);
        if (manager_)
            CloseServiceHandle(manager_);
    }
    SERVICE_STATUS status() {
        SERVICE_STATUS st{};
        EXPECT_TRUE(QueryServiceStatus(service_, &st)) << GetLastError();
        return st;
    }
    bool reaches(DWORD state, int ms = 15000) {
        return wait_until([&] { return status().dwCurrentState == state; }, ms);
    }
    bool runs_once(const std::string &program) {
        return wait_until([&] { return processes_named(program).size() == 1; });
    }
    // Sends STOP and waits for STOPPED; answers the status STOP answered.
    SERVICE_STATUS stop() {
        SERVICE_STATUS st{};
        EXPECT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &st))
            << GetLastError() << " in state " << st.dwCurrentState << ", checkpoint " << st.dwCheckPoint;
        EXPECT_TRUE(reaches(SERVICE_STOPPED));
        return st;
    }

    HostFolder h_;
    SC_HANDLE manager_ = nullptr, service_ = nullptr;
};

TEST_F(UnderManager, StartsTheProgramsRestartsAKilledOneAndEndsThemAtStop) {
    std::string a = h_.add_program(), b = h_.add_program();
    install({a, b});
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(runs_once(a));
    ASSERT_TRUE(runs_once(b));
    ASSERT_TRUE(h_.wait_starts(a, 1) && h_.wait_starts(b, 1));
    ASSERT_TRUE(reaches(SERVICE_RUNNING));
    SERVICE_STATUS running = status();
    EXPECT_EQ(running.dwControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    EXPECT_EQ(running.dwCheckPoint, 0u);
    EXPECT_EQ(running.dwWaitHint, 5000u);
    EXPECT_EQ(running.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));

    // A program killed outright comes back; the dead one is reaped.
    for (int round = 0; round < 3; ++round) {
        pid_t old = processes_named(a).front();
        ASSERT_EQ(::kill(old, SIGKILL), 0);
        ASSERT_TRUE(wait_until([&] {
            auto now = processes_named(a);
            return now.size() == 1 && now.front() != old;
        }));
        EXPECT_TRUE(wait_until([&] { return qlimtest::process_gone(old); }, 2000)) << "zombie " << old;
        ASSERT_TRUE(h_.wait_starts(a, 2 + round));
        // Let it run past the quick-exit limit so the next kill is no quick exit.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    EXPECT_EQ(h_.starts(a).size(), 4u);
    EXPECT_EQ(h_.starts(b).size(), 1u);

    SERVICE_STATUS pending = stop();
    EXPECT_EQ(pending.dwCurrentState, SERVICE_STOP_PENDING);
    EXPECT_EQ(pending.dwControlsAccepted, 0u);
    EXPECT_EQ(pending.dwCheckPoint, 3u); // start pending twice, then stop pending
    // The wait covers the IM server's own stop.
    EXPECT_GT(pending.dwWaitHint, static_cast<DWORD>(kImServerStopSeconds) * 1000);
    SERVICE_STATUS stopped = status();
    EXPECT_EQ(stopped.dwCheckPoint, 0u);
    EXPECT_EQ(stopped.dwWaitHint, 0u);
    EXPECT_TRUE(processes_named(a).empty());
    EXPECT_TRUE(processes_named(b).empty());
    // SIGTERM first: both ran their clean-up.
    EXPECT_EQ(h_.terms(a), 1);
    EXPECT_EQ(h_.terms(b), 1);

    // It starts again after a stop.
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(runs_once(a));
    stop();
}

TEST_F(UnderManager, ProgramThatCannotStartOrDiesAtOnceLeavesTheOthersWatched) {
    std::string good = h_.add_program(), quick = h_.add_program("exit");
    // The third section is missing: empty names, its start fails.
    install({}, "[APPCOUNT]\nCOUNT=3\n"
                "[APPSERVER1]\nprocessname=" + good + "\nfilepath=" + h_.program_path(good) + "\n"
                "[APPSERVER2]\nprocessname=" + quick + "\nfilepath=" + h_.program_path(quick) + "\n");
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(runs_once(good));
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    EXPECT_EQ(status().dwCurrentState, SERVICE_RUNNING);
    // Watched still: a kill brings it back.
    pid_t old = processes_named(good).front();
    ::kill(old, SIGKILL);
    EXPECT_TRUE(wait_until([&] {
        auto now = processes_named(good);
        return now.size() == 1 && now.front() != old;
    }));
    // Without a back-off it would have been started about 40 times by now:
    // three at once, then after 1 s and 2 s.
    std::size_t quick_starts = h_.starts(quick).size();
    EXPECT_GE(quick_starts, 4u);
    EXPECT_LE(quick_starts, 7u);
    std::string log = h_.event_log();
    EXPECT_NE(log.find("\tERROR\t0\t0\t无法启动程序 :(3)系统找不到指定的路径。，1 秒后再试"), std::string::npos) << log;
    EXPECT_NE(log.find("\tWARNING\t0\t0\t程序 " + h_.program_path(quick) + " 启动后立即退出 4 次，1 秒后再启动"),
              std::string::npos)
        << log;
    // The failed start is also printed, on the service's standard output.
    std::ifstream out(h_.scm_dir() + "/logs/quillondidazura.log");
    std::string printed((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_NE(printed.find("CreateProcess failed (3)\n"), std::string::npos) << printed;
    stop();
    EXPECT_TRUE(processes_named(good).empty());
}

TEST_F(UnderManager, StopEndsEveryProcessOfAListedNameAndKillsThoseIgnoringTheRequest) {
    std::string shared = h_.add_program(), stubborn = h_.add_program("stubborn");
    kill_after(3000);
    install({shared, stubborn});
    // One process of the name runs already: the watchdog starts none.
    pid_t first = h_.start_by_hand(shared);
    ASSERT_TRUE(runs_once(shared));
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(runs_once(stubborn));
    ASSERT_TRUE(reaches(SERVICE_RUNNING));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(h_.starts(shared).size(), 1u);
    // A second one by hand.
    h_.start_by_hand(shared);
    ASSERT_TRUE(wait_until([&] { return processes_named(shared).size() == 2; }));
    ASSERT_TRUE(h_.wait_starts(shared, 2) && h_.wait_starts(stubborn, 1));
    // The first one ends: the second is enough, none is started.
    ::kill(first, SIGKILL);
    ASSERT_TRUE(wait_until([&] { return processes_named(shared).size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(h_.starts(shared).size(), 2u);
    EXPECT_EQ(processes_named(shared).size(), 1u);
    // Another by hand: at stop both end.
    h_.start_by_hand(shared);
    ASSERT_TRUE(h_.wait_starts(shared, 3));
    ASSERT_EQ(processes_named(shared).size(), 2u);

    stop();
    EXPECT_TRUE(processes_named(shared).empty());
    EXPECT_TRUE(processes_named(stubborn).empty());
    EXPECT_EQ(h_.terms(shared), 2);
    EXPECT_EQ(h_.terms(stubborn), 0); // ignored SIGTERM, ended by SIGKILL
}

// A stop waits for the program's own stop, for as long as the service gives
// it (the IM server's stop bound, here a shorter time): a program whose
// clean-up takes longer than a few seconds ends by itself, one that ignores
// SIGTERM is killed once that time is over, and not before.  Meanwhile the
// service reports STOP_PENDING with new checkpoints and a wait hint that
// covers the wait, so that whoever stops it does not give up.
struct SlowStop {
    const char *name;
    const char *mode;
    int stop_lasts_ms; // at least, from the STOP request to STOPPED
    int clean_ups;     // SIGTERM clean-ups that ran to their end
};

void PrintTo(const SlowStop &c, std::ostream *os) { *os << c.name; }

class StopOfASlowProgram : public UnderManager, public ::testing::WithParamInterface<SlowStop> {};

constexpr int kTestKillAfterMs = 6500;

TEST_P(StopOfASlowProgram, WaitsForItsOwnStopUntilTheKillTimeAndReportsProgress) {
    const SlowStop &c = GetParam();
    const std::string program = h_.add_program(c.mode);
    kill_after(kTestKillAfterMs);
    install({program});
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(h_.wait_starts(program, 1));
    ASSERT_TRUE(reaches(SERVICE_RUNNING));

    const auto asked = std::chrono::steady_clock::now();
    SERVICE_STATUS pending{};
    ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &pending)) << GetLastError();
    EXPECT_EQ(pending.dwCurrentState, SERVICE_STOP_PENDING);
    EXPECT_GE(pending.dwWaitHint, static_cast<DWORD>(kTestKillAfterMs));
    std::set<DWORD> checkpoints;
    bool hint_covers_the_wait = true;
    ASSERT_TRUE(wait_until(
        [&] {
            SERVICE_STATUS st = status();
            if (st.dwCurrentState != SERVICE_STOP_PENDING)
                return st.dwCurrentState == SERVICE_STOPPED;
            checkpoints.insert(st.dwCheckPoint);
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - asked);
            hint_covers_the_wait = hint_covers_the_wait && waited.count() + st.dwWaitHint >= kTestKillAfterMs;
            return false;
        },
        60000));
    const auto lasted =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    EXPECT_TRUE(processes_named(program).empty());
    EXPECT_GE(lasted.count(), c.stop_lasts_ms);
    EXPECT_EQ(h_.terms(program), c.clean_ups);
    // About one new checkpoint a second.
    EXPECT_GE(checkpoints.size(), 3u);
    EXPECT_TRUE(hint_covers_the_wait);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopOfASlowProgram,
                         ::testing::Values(SlowStop{"CleanUpLongerThanThreeSeconds", "slow", 4500, 1},
                                           SlowStop{"IgnoresSIGTERM", "stubborn", kTestKillAfterMs, 0}),
                         [](const ::testing::TestParamInfo<SlowStop> &info) { return std::string(info.param.name); });

TEST_F(UnderManager, ProgramNameInOtherLetterCaseIsNeverFoundSoStartsAreSpacedOut) {
    std::string program = h_.add_program();
    std::string upper = program;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    install({}, "[APPCOUNT]\nCOUNT=1\n[APPSERVER1]\nprocessname=" + upper + "\nfilepath=" + h_.program_path(program) +
                    "\n");
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(wait_until([&] { return !processes_named(program).empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // Each pass starts another copy at first; the back-off spaces them out.
    std::size_t copies = processes_named(program).size();
    EXPECT_GE(copies, 4u);
    EXPECT_LE(copies, 6u);
    stop();
    // The listed name matches none of them, so they stay.
    EXPECT_EQ(processes_named(program).size(), copies);
}

// Two installations on one machine, each with its program under the same
// name: each watchdog keeps and ends its own program file's processes only.
TEST_F(UnderManager, AnotherInstallationsProgramOfTheSameNameIsNeitherCountedNorEnded) {
    std::string program = h_.add_program();
    HostFolder other;
    other.add_program("run", program);
    other.list_programs({program});
    ::setenv("QUILLON_SCM_DIR", h_.scm_dir().c_str(), 1); // this test's service is the first installation's
    // The other installation's watchdog runs its copy first.
    other.spawn({"-debug"}, other.root() + "/debug.log");
    ASSERT_TRUE(other.wait_starts(program, 1));
    const pid_t theirs = other.starts(program).front();

    install({program});
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(h_.wait_starts(program, 1)) << "a process of that name runs, but not this installation's program";
    ASSERT_TRUE(wait_until([&] { return processes_named(program).size() == 2; }));
    const pid_t ours = h_.starts(program).front();

    // Each restarts its own only.
    ::kill(theirs, SIGKILL);
    ASSERT_TRUE(other.wait_starts(program, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(h_.starts(program).size(), 1u);
    ::kill(ours, SIGKILL);
    ASSERT_TRUE(h_.wait_starts(program, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(other.starts(program).size(), 2u);

    // Stopping ends this installation's program alone, and it starts again beside the other.
    stop();
    const pid_t kept = other.starts(program).back();
    EXPECT_EQ(processes_named(program), std::vector<pid_t>{kept});
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(h_.wait_starts(program, 3));
    stop();
    EXPECT_EQ(processes_named(program), std::vector<pid_t>{kept});
    EXPECT_EQ(other.terms(program), 0);
}

// The watched program is killed while another process may run its program
// file.  A restart skips the walk through /proc only when no process can run
// that file: every kind of other process of the file still counts, and a
// process of another installation's file of the same name still does not.
enum class Other { StartedByHand, ForkedByTheProgram, StartedByHandBeforeTheFileWasReplaced, OtherInstallations };

struct OtherProcess {
    const char *name;
    Other how;
    const char *mode; // of the watched program
    bool counts;      // while it runs, the killed program is not started again
};

void PrintTo(const OtherProcess &c, std::ostream *os) { *os << c.name; }

class RestartBesideAnotherProcess : public UnderManager, public ::testing::WithParamInterface<OtherProcess> {};

TEST_P(RestartBesideAnotherProcess, OnlyAProcessOfThisProgramFileStandsForTheKilledOne) {
    const OtherProcess &c = GetParam();
    const std::string program = h_.add_program(c.mode);
    install({program});
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(h_.wait_starts(program, 1));
    // One restart once the file and the run are older than a second: from
    // then on the watchdog may restart without walking /proc.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (pid_t pid : processes_named(program))
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(h_.wait_starts(program, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const pid_t ours = h_.starts(program).back();

    std::optional<HostFolder> other;
    pid_t theirs = 0;
    switch (c.how) {
    case Other::StartedByHand:
    case Other::StartedByHandBeforeTheFileWasReplaced:
        theirs = h_.start_by_hand(program);
        ASSERT_TRUE(h_.wait_starts(program, 3));
        if (c.how == Other::StartedByHandBeforeTheFileWasReplaced)
            h_.replace_program(program);
        break;
    case Other::ForkedByTheProgram:
        ASSERT_TRUE(wait_until([&] { return processes_named(program).size() == 2; }));
        for (pid_t pid : processes_named(program))
            if (pid != ours)
                theirs = pid;
        break;
    case Other::OtherInstallations:
        other.emplace();
        ::setenv("QUILLON_SCM_DIR", h_.scm_dir().c_str(), 1); // the service is this installation's
        other->add_program("run", program);
        theirs = other->start_by_hand(program);
        ASSERT_TRUE(other->wait_starts(program, 1));
        break;
    }
    ASSERT_NE(theirs, 0);
    const std::size_t starts = h_.starts(program).size();
    ASSERT_EQ(::kill(ours, SIGKILL), 0);
    if (c.counts) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(h_.starts(program).size(), starts) << "started beside a running process of its file";
        // Once that one ends too, the program is started again.
        ASSERT_EQ(::kill(theirs, SIGKILL), 0);
    }
    EXPECT_TRUE(h_.wait_starts(program, starts + 1));
    stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestartBesideAnotherProcess,
    ::testing::Values(OtherProcess{"StartedByHand", Other::StartedByHand, "run", true},
                      OtherProcess{"ForkedByTheProgram", Other::ForkedByTheProgram, "fork", true},
                      OtherProcess{"StartedByHandBeforeTheFileWasReplaced",
                                   Other::StartedByHandBeforeTheFileWasReplaced, "run", true},
                      OtherProcess{"OtherInstallations", Other::OtherInstallations, "run", false}),
    [](const ::testing::TestParamInfo<OtherProcess> &info) { return std::string(info.param.name); });

// Registered under another name, the service host cannot register its
// control handler for QuillonDIDazura: it says so and starts nothing.
TEST(OtherServiceName, HandlerThatCannotBeRegisteredIsLoggedAndNothingStarts) {
    HostFolder h;
    std::string program = h.add_program();
    h.list_programs({program});
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    std::wstring image = quillon::win::from_utf8(h.exe());
    SC_HANDLE service = CreateServiceW(manager, L"OtherHost", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
                                       L"", nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    EXPECT_TRUE(wait_until([&] {
        return h.event_log().find("\tQuillonDIDazura\tERROR\t0\t0\t无法注册服务程序的控制函数\n") != std::string::npos;
    })) << h.event_log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(processes_named(program).empty());
    EXPECT_TRUE(h.starts(program).empty());
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

} // namespace
