// The command line of qlimservice: options, installation and removal with
// their error records, and the watchdog in the console.
#include "host_fixture.h"
#include "qlimservice.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qlimtest::HostFolder;
using qlimtest::processes_named;
using qlimtest::wait_until;

namespace {

// Compared with the host's whole output, so any additional text on standard output fails the test
// too.
const char kUsage[] = "-install 表示在 NT 系统中安装服务.\n"
                      "-uninstall 表示在 NT 系统中删除服务.\n"
                      "-debug 表示以命令行方式运行此程序，以便于调试.\n";
// Logged when the process cannot connect to the service dispatcher, which is how a test sees that
// no option was recognized.
const char kNoDispatcher[] = "无法启动服务程序的主函数";

std::optional<quillon::win::scm::ServiceInfo> installed() {
    return quillon::win::scm::find_service("QuillonDIDazura");
}

// The search moves on by one character after a match, so overlapping matches count: "aa" occurs
// twice in "aaa".
int count_of(const std::string &text, const std::string &part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Each case checks four effects together: exit code, output, registration and dispatcher entry. An
// option that is printed correctly but also installs something would therefore fail.
TEST(CommandLine, OnlyTheFirstArgumentCountsAndOnlyBehindDashOrSlash) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        bool installs;
        bool dispatches; // no option: the dispatcher is tried and fails
    } cases[] = {
        {{"-?"}, 255, kUsage, false, false},
        {{"/?", "-install"}, 255, kUsage, false, false},
        {{"-install"}, 0, "", true, false},
        {{"/INSTALL"}, 0, "", true, false},
        {{"-InStAlL", "-uninstall"}, 0, "", true, false},
        {{"-install", "-debug"}, 0, "", true, false},
        {{"install"}, 0, "", false, true},
        {{"-installs"}, 0, "", false, true},
        {{"--install"}, 0, "", false, true},
        {{"", "-install"}, 0, "", false, true},
        {{}, 0, "", false, true},
    };
    for (const Case &c : cases) {
        // The brackets make an empty argument visible in the trace: {"", "-install"} shows as
        // [][-install], while no arguments at all show as nothing.
        std::string line;
        for (const std::string &a : c.args)
            line += "[" + a + "]";
        SCOPED_TRACE(line);
        // A new folder for each case, so a service installed by an earlier case cannot satisfy or
        // spoil this one.
        HostFolder h;
        h.list_programs({h.add_program()});
        qlimtest::RunResult r = h.run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(installed().has_value(), c.installs);
        EXPECT_EQ(count_of(h.event_log(), kNoDispatcher), c.dispatches ? 1 : 0);
        if (c.dispatches) {
            // Looks for the entry from source to line end, so a wrong type or text added after the
            // message is noticed, which the count above would miss.
            EXPECT_NE(h.event_log().find("\tQuillonDIDazura\tERROR\t0\t0\t无法启动服务程序的主函数\n"),
                      std::string::npos)
                << h.event_log();
        }
    }
}

// A failed installation also exits with 0, so the printed text is what tells the two attempts
// apart.
TEST(Install, RegistersAnAutomaticServiceOnceAndReportsTheSecondAttempt) {
    HostFolder h;
    qlimtest::RunResult first = h.run({"-install"});
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(first.out, "");
    auto info = installed();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "QuillonDIDazura");
    EXPECT_EQ(info->display_name, "QuillonDIDazura");
    EXPECT_EQ(info->description, "Quillon即时通讯服务");
    EXPECT_EQ(info->image, h.exe());
    EXPECT_EQ(info->start_type, SERVICE_AUTO_START);
    // The type is a set of flags; masking it lets other flags be present.
    EXPECT_EQ(info->type & SERVICE_WIN32_OWN_PROCESS, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(info->status.dwCurrentState, SERVICE_STOPPED); // installed, not started

    qlimtest::RunResult second = h.run({"-install"});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, "(6030)无法安装指定的服务:指定的服务已存在。\n");
    // The refused second attempt must leave the first registration in place.
    EXPECT_EQ(installed()->image, h.exe());
}

TEST(Install, PathTooLongForTheServiceRecordIsRefusedWithoutRegistering) {
    // The executable's path needs more than the 511 characters the record holds.
    std::string deep;
    // Each round adds 61 characters, so the loop ends at 549, above the limit of 511. The path is
    // split into folders of 60 characters because a single file name may not be that long.
    while (deep.size() < 520)
        deep += std::string(60, 'd') + "/";
    HostFolder h(deep);
    qlimtest::RunResult r = h.run({"-install"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Unable to install QuillonDIDazura - can not get moudle file name\n");
    EXPECT_FALSE(installed());
}

// The cases can share one host folder because none of them registers a service.
TEST(Uninstall, FailuresPrintTheOperationCodeAndTheSystemMessage) {
    HostFolder h;
    // A regular file where a folder is needed: nothing can be created below it, so opening the
    // service manager fails with a path error.
    std::string blocker = h.root() + "/not-a-folder";
    std::ofstream(blocker) << "x";
    struct Case {
        const char *option;
        std::vector<std::string> env;
        std::string out;
    } cases[] = {
        {"-uninstall", {}, "(6026)无法打开指定的服务:指定的服务未安装。\n"},
        {"-uninstall", {"QUILLON_SCM_DIR=" + blocker + "/scm"},
         "(6025)无法打开指定计算机上的服务控制器:系统找不到指定的路径。\n"},
        {"-install", {"QUILLON_SCM_DIR=" + blocker + "/scm"},
         "(6025)无法打开指定计算机上的服务控制器:系统找不到指定的路径。\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + (c.env.empty() ? "" : c.env[0]));
        // The changed variable reaches the started host alone; the environment of the test process
        // stays as it was.
        qlimtest::RunResult r = h.run({c.option}, c.env);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, c.out);
    }
}

// Installs and starts the service over one watched program; answers it.
std::string start_service(HostFolder &h, SC_HANDLE &manager, SC_HANDLE &service) {
    std::string program = h.add_program();
    h.list_programs({program});
    EXPECT_EQ(h.run({"-install"}).out, "");
    // Both handles are handed to the caller, who has to close them.
    manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    service = OpenServiceW(manager, L"QuillonDIDazura", SERVICE_ALL_ACCESS);
    EXPECT_NE(service, nullptr) << GetLastError();
    EXPECT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    // A process can be visible in /proc before it has written its start line, so the process and
    // the line are both waited for.
    EXPECT_TRUE(wait_until([&] { return processes_named(program).size() == 1; }));
    EXPECT_TRUE(h.wait_starts(program, 1));
    return program;
}

// The test keeps its own service handle open throughout, so the removal has to work while another
// process still has one.
TEST(Uninstall, StopsARunningServiceAndItsProgramsBeforeRemovingIt) {
    HostFolder h;
    SC_HANDLE manager = nullptr, service = nullptr;
    std::string program = start_service(h, manager, service);
    auto began = std::chrono::steady_clock::now();
    qlimtest::RunResult r = h.run({"-uninstall"});
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_LT(took, std::chrono::seconds(31));
    EXPECT_FALSE(installed());
    EXPECT_TRUE(processes_named(program).empty());
    // SIGKILL cannot leave a line in the program's log, so this line proves that the program got
    // SIGTERM, and got it once.
    EXPECT_EQ(h.terms(program), 1);
    EXPECT_EQ(h.run({"-uninstall"}).out, "(6026)无法打开指定的服务:指定的服务未安装。\n");
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

// Deleting a running service succeeds but leaves it in place until it stops. The later -uninstall
// therefore still finds and stops it, and fails at its own delete call with 6027.
TEST(Uninstall, ServiceAlreadyMarkedForDeletionIsStoppedAndReported) {
    HostFolder h;
    SC_HANDLE manager = nullptr, service = nullptr;
    std::string program = start_service(h, manager, service);
    ASSERT_TRUE(DeleteService(service)); // running: only marked
    qlimtest::RunResult r = h.run({"-uninstall"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "(6027)无法删除指定的服务:指定的服务已标记为删除。\n");
    EXPECT_TRUE(processes_named(program).empty());
    // Stopped, so the marked service is gone.
    SC_HANDLE again = OpenServiceW(manager, L"QuillonDIDazura", SERVICE_QUERY_STATUS);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

// The log of the watched program collects three starts: one by hand, one by the watchdog and one
// after the kill. The expected numbers 1, 2 and 3 below count them.
TEST(Debug, RunsTheWatchdogInTheConsoleWithoutTheManager) {
    HostFolder h;
    std::string program = h.add_program();
    h.list_programs({program});
    // A dead process of the listed name that nobody reaped is no running program.
    pid_t zombie = h.start_by_hand(program);
    // Waiting for the log line ensures that the program itself is running before it is killed;
    // otherwise its start might be missing from the later counts.
    ASSERT_TRUE(h.wait_starts(program, 1));
    ::kill(zombie, SIGKILL);
    // The signal takes effect some time after kill returns. In the stat line the state letter
    // follows the name's closing parenthesis, and Z marks a dead process not yet reaped.
    ASSERT_TRUE(wait_until([&] {
        std::ifstream stat("/proc/" + std::to_string(zombie) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        return text.find(") Z ") != std::string::npos;
    }));
    // Only the first argument counts: the watchdog runs, nothing is installed.
    pid_t host = h.spawn({"-debug", "-install"}, h.root() + "/debug.out");
    // processes_named leaves out zombies, so the one process found is the watchdog's and not the
    // one killed above.
    ASSERT_TRUE(wait_until([&] { return processes_named(program).size() == 1; }));
    ASSERT_TRUE(h.wait_starts(program, 2));
    pid_t first = processes_named(program).front();
    ::kill(first, SIGKILL);
    // The count alone could still be describing the old process; a different id proves the
    // restart.
    ASSERT_TRUE(wait_until([&] {
        auto now = processes_named(program);
        return now.size() == 1 && now.front() != first;
    }));
    // A zombie still answers signal 0, so this holds only after the host has reaped its dead
    // child.
    EXPECT_TRUE(wait_until([&] { return qlimtest::process_gone(first); }, 2000)) << "zombie " << first;
    EXPECT_TRUE(h.wait_starts(program, 3));
    // wait_starts accepts more starts than asked for; the exact count rules out a program started
    // twice.
    EXPECT_EQ(h.starts(program).size(), 3u);
    EXPECT_FALSE(installed());
    int status = 0;
    // With WNOHANG, 0 means that the child exists and has not ended. The fixture's destructor
    // kills it later.
    EXPECT_EQ(::waitpid(host, &status, WNOHANG), 0); // still watching
}

} // namespace
