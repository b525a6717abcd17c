// Processes, events and the event log on real processes and files.
#include "win_internal.h"
#include "windows_compat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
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
using quillon::win::from_utf8;

namespace {

class Processes : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quillon-proc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // A program with a name no other process has: a copy of sleep.
        name_ = "QlSleep" + std::to_string(getpid());
        fs::copy_file("/bin/sleep", dir_ + "/" + name_);
        fs::permissions(dir_ + "/" + name_, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Process ids in a fresh snapshot whose executable name is `name`.
    std::vector<DWORD> find(const std::wstring &name) {
        std::vector<DWORD> pids;
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        EXPECT_NE(snap, INVALID_HANDLE_VALUE);
        PROCESSENTRY32W pe{};
        pe.dwSize = sizeof pe;
        for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
            if (name == pe.szExeFile)
                pids.push_back(pe.th32ProcessID);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(CloseHandle(snap));
        return pids;
    }
    pid_t spawn_raw(const char *seconds) {
        std::string path = dir_ + "/" + name_;
        char *argv[] = {const_cast<char *>(path.c_str()), const_cast<char *>(seconds), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
        return pid;
    }

    std::string dir_, name_;
};

TEST_F(Processes, SnapshotFindsProgramByExactNameAndSkipsZombies) {
    pid_t running = spawn_raw("30");
    pid_t zombie = spawn_raw("0");
    // Wait until the second one has ended but is not reaped.
    for (int i = 0; i < 500; ++i) {
        auto st = quillon::win::detail::read_proc_stat(zombie);
        if (st && st->state == 'Z')
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(quillon::win::detail::read_proc_stat(zombie)->state, 'Z');

    std::wstring name = from_utf8(name_);
    EXPECT_EQ(find(name), std::vector<DWORD>{static_cast<DWORD>(running)});
    std::wstring upper = name;
    for (wchar_t &c : upper)
        c = static_cast<wchar_t>(towupper(c));
    EXPECT_TRUE(find(upper).empty());
    EXPECT_TRUE(find(name.substr(0, name.size() - 1)).empty());

    // The narrow entry and the entry of this process itself.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 pe{};
    pe.dwSize = sizeof pe;
    bool self = false;
    for (BOOL ok = Process32First(snap, &pe); ok; ok = Process32Next(snap, &pe))
        if (pe.th32ProcessID == GetCurrentProcessId()) {
            self = true;
            EXPECT_STREQ(pe.szExeFile, "win_process_test");
            EXPECT_EQ(pe.th32ParentProcessID, static_cast<DWORD>(getppid()));
        }
    EXPECT_TRUE(self);
    pe.dwSize = 4;
    EXPECT_FALSE(Process32First(snap, &pe));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    CloseHandle(snap);

    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    waitpid(zombie, nullptr, 0);
}

TEST_F(Processes, CreatedProcessIsWaitedReapedAndTerminated) {
    const struct {
        const char *what;
        const wchar_t *app;
        std::wstring cmd;
        DWORD exit;
    } cases[] = {
        {"command line only, PATH search", nullptr, L"sh -c \"exit 7\"", 7},
        {"application name without command line", L"/bin/true", L"", 0},
        {"both, arguments from the command line", L"/bin/sh", L"ignored -c \"exit 3\"", 3},
        {"quoted argument with embedded quote", L"/bin/sh", L"sh -c \"test \\\"a b\\\" = 'a b' && exit 5\"", 5},
    };
    for (const auto &c : cases) {
        std::wstring cmd = c.cmd;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(c.app, cmd.empty() ? nullptr : cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &si, &pi))
            << c.what << " " << GetLastError();
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 5000), WAIT_OBJECT_0) << c.what;
        DWORD code = 1234;
        EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        EXPECT_EQ(code, c.exit) << c.what;
        EXPECT_FALSE(quillon::win::detail::read_proc_stat(static_cast<pid_t>(pi.dwProcessId))) << "not reaped";
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }

    std::wstring path = from_utf8(dir_ + "/" + name_);
    std::wstring cmd = L"x 30";
    STARTUPINFOW si{};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(path.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 50), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(find(from_utf8(name_)), std::vector<DWORD>{pi.dwProcessId});
    HANDLE opened = OpenProcess(PROCESS_TERMINATE, FALSE, pi.dwProcessId);
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(TerminateProcess(opened, 0));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(TerminateProcess(opened, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(find(from_utf8(name_)).empty());
    for (HANDLE h : {opened, pi.hThread, pi.hProcess})
        EXPECT_TRUE(CloseHandle(h));
}

TEST_F(Processes, ProcessStartAndOpenFailures) {
    const struct {
        const char *what;
        const wchar_t *app;
        const wchar_t *dir;
        DWORD error;
    } cases[] = {
        {"missing program", L"/no/such/program", nullptr, ERROR_FILE_NOT_FOUND},
        {"empty name", L"", nullptr, ERROR_PATH_NOT_FOUND},
        {"not executable", L"/etc/passwd", nullptr, ERROR_ACCESS_DENIED},
        {"missing working folder", L"/bin/true", L"/no/such/dir", ERROR_DIRECTORY},
    };
    for (const auto &c : cases) {
        STARTUPINFOW si{};
        PROCESS_INFORMATION pi{};
        EXPECT_FALSE(CreateProcessW(c.app, nullptr, nullptr, nullptr, FALSE, 0, nullptr, c.dir, &si, &pi)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0x7FFFFFF0u), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(TerminateProcess(reinterpret_cast<HANDLE>(0x77), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Processes, ApplicationNameIsTakenFromTheCallersFolderNeverFromPath) {
    std::string before = fs::current_path();
    fs::current_path(dir_);
    const struct {
        const char *what;
        std::wstring app;
        BOOL started;
        DWORD error;
    } cases[] = {
        {"relative name, other working folder", from_utf8(name_), TRUE, 0},
        {"name of a program on PATH only", L"sleep", FALSE, ERROR_FILE_NOT_FOUND},
    };
    for (const auto &c : cases) {
        std::wstring cmd = L"x 0";
        STARTUPINFOW si{};
        PROCESS_INFORMATION pi{};
        BOOL ok = CreateProcessW(c.app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, L"/", &si, &pi);
        DWORD error = GetLastError();
        EXPECT_EQ(ok, c.started) << c.what;
        if (!ok) {
            EXPECT_EQ(error, c.error) << c.what;
            continue;
        }
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 5000), WAIT_OBJECT_0) << c.what;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    fs::current_path(before);
}

TEST(ModuleFileName, IsTheRunningProgram) {
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    EXPECT_EQ(std::wstring(buf, n), from_utf8(exe));
    char small[8];
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 8u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small), exe.substr(0, 7));
}

TEST(Events, AutoResetReleasesOneWaitManualStaysSignalled) {
    HANDLE autoev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoev, 10), WAIT_TIMEOUT);
    std::thread setter([autoev] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(autoev);
    });
    EXPECT_EQ(WaitForSingleObject(autoev, 5000), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(autoev, 10), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, L"Global\\named"), nullptr);
    EXPECT_TRUE(CloseHandle(autoev));
    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_FALSE(CloseHandle(autoev));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_FAILED);
}

// One wait for several objects: the first signalled one, an auto-reset event
// consumed, the end of a child seen at once and that of another process soon.
TEST_F(Processes, WaitingForSeveralObjectsAnswersTheFirstSignalled) {
    HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::wstring path = from_utf8(dir_ + "/" + name_);
    std::wstring cmd = L"x 30";
    STARTUPINFOW si{};
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(path.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &child));
    pid_t other = spawn_raw("30");
    HANDLE opened = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(other));
    ASSERT_NE(opened, nullptr);
    HANDLE all[] = {stop, child.hProcess, opened};

    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 30), WAIT_TIMEOUT);
    SetEvent(stop);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT) << "the auto-reset event stays set";

    // Set from another thread while the wait sleeps.
    std::thread setter([stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(stop);
    });
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 5000), WAIT_OBJECT_0);
    setter.join();

    const struct {
        const char *what;
        pid_t pid;
        DWORD answer;
    } ends[] = {{"a child", static_cast<pid_t>(child.dwProcessId), WAIT_OBJECT_0 + 1},
                {"another process", other, WAIT_OBJECT_0 + 2}};
    for (const auto &e : ends) {
        HANDLE rest[] = {stop, e.answer == WAIT_OBJECT_0 + 1 ? child.hProcess : opened};
        kill(e.pid, SIGKILL);
        if (e.pid == other)
            waitpid(other, nullptr, 0);
        EXPECT_EQ(WaitForMultipleObjects(2, rest, FALSE, 5000), WAIT_OBJECT_0 + 1) << e.what;
        // An ended process stays signalled.
        EXPECT_EQ(WaitForMultipleObjects(2, rest, FALSE, 0), WAIT_OBJECT_0 + 1) << e.what;
    }

    EXPECT_EQ(WaitForMultipleObjects(0, all, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    for (HANDLE h : {stop, child.hProcess, child.hThread, opened})
        CloseHandle(h);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The full path of the program a process runs, also once its file is replaced.
TEST_F(Processes, FullImageNameIsTheProgramFileItRuns) {
    std::wstring path = from_utf8(dir_ + "/" + name_);
    std::wstring cmd = L"x 30";
    STARTUPINFOW si{};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(path.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    const auto image = [&](DWORD capacity, DWORD *size) {
        std::vector<WCHAR> text(capacity + 1, L'?');
        *size = capacity;
        return QueryFullProcessImageNameW(pi.hProcess, 0, text.data(), size) ? std::wstring(text.data())
                                                                              : std::wstring(L"failed");
    };
    DWORD size = 0;
    EXPECT_EQ(image(4096, &size), path);
    EXPECT_EQ(size, path.size());
    EXPECT_EQ(image(static_cast<DWORD>(path.size()), &size), L"failed") << "no room for the NUL";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // A new build put in its place: still the installation's program file.
    fs::remove(dir_ + "/" + name_);
    EXPECT_EQ(image(4096, &size), path);
    TerminateProcess(pi.hProcess, 0);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(image(4096, &size), L"failed");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

TEST(CommandLine, SplitsLikeWindowsPrograms) {
    using quillon::win::detail::split_command_line;
    const struct {
        const char *line;
        std::vector<std::string> args;
    } cases[] = {
        {"a b\tc", {"a", "b", "c"}},
        {"  \"C:/Program Files/x\" arg  ", {"C:/Program Files/x", "arg"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\\\\server\\share x", {"\\\\server\\share", "x"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"a\\\"b", {"a\"b"}},
        {"\"a \"\"quoted\"\" word\"", {"a \"quoted\" word"}},
        {"\"\" x", {"", "x"}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(split_command_line(c.line), c.args) << c.line;
}

TEST(EventLog, EntriesReachTheLogFile) {
    char tmpl[] = "/tmp/quillon-evt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = std::string(tmpl) + "/scm";
    setenv("QUILLON_SCM_DIR", dir.c_str(), 1);
    HANDLE h = RegisterEventSourceW(nullptr, L"QuillonDIDazura");
    ASSERT_NE(h, nullptr);
    LPCWSTR one[] = {L"无法启动服务程序的主函数"};
    EXPECT_TRUE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, one, nullptr));
    LPCWSTR two[] = {L"line\none", L"tab\there"};
    EXPECT_TRUE(ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 2, 1001, nullptr, 2, 0, two, nullptr));
    EXPECT_TRUE(DeregisterEventSource(h));
    EXPECT_FALSE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, one, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegisterEventSourceW(L"\\\\otherhost", L"x"), nullptr);

    std::ifstream in(dir + "/eventlog.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l.substr(l.find('\t', l.find('\t') + 1) + 1)); // drop time and pid
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "QuillonDIDazura\tERROR\t0\t0\t无法启动服务程序的主函数");
    EXPECT_EQ(lines[1], "QuillonDIDazura\tINFORMATION\t2\t1001\tline\\none\ttab\\there");
    unsetenv("QUILLON_SCM_DIR");
    fs::remove_all(tmpl);
}

} // namespace
