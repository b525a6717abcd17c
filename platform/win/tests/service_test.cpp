// Service control manager: real service processes started, controlled and
// stopped through the registry folder, the control socket and the dispatcher.
#include "windows_compat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using quillon::win::from_utf8;

namespace {

// True once the process has ended (a zombie not yet reaped counts as ended).
bool gone(pid_t pid) {
    // A process that is already reaped has no stat file, so the read gives an empty text, no
    // closing parenthesis is found and the process counts as ended.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself contain ')', so the search runs from
    // the end. For "812 (service_child) Z 1 ..." the text from the last ')' begins ") Z" and the
    // result is true; with ") S" it is false.
    std::size_t close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

// Polls /proc rather than calling waitpid, so it also works for a process that is not a child of
// the test. 500 rounds of 10 ms give it about 5 seconds, and the last call decides the result when
// the rounds run out.
bool wait_gone(pid_t pid) {
    for (int i = 0; i < 500 && !gone(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return gone(pid);
}

// Builds the command line stored as the service's image. child_image("0 600") gives the program
// path followed by " 0 600", that is no start delay and 600 ms of life after STOPPED; without
// arguments both are 0.
std::wstring child_image(const std::string &args = "") {
    return from_utf8(std::string(SERVICE_CHILD) + (args.empty() ? "" : " " + args));
}

// Gives each test a registry folder of its own under /tmp and an open manager handle. The folder
// is passed on through the environment, so services, forked children and the command line tool
// started by a test work on the same registry.
class Scm : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the template must be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/quillon-scm-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The variables are set before the manager is opened, so that the open and every process
        // started later see this test's folder and its timeouts.
        setenv("QUILLON_SCM_DIR", dir_.c_str(), 1);
        setenv("QUILLON_SCM_START_TIMEOUT_MS", "10000", 1);
        setenv("QUILLON_SCM_KILL_GRACE_MS", "300", 1);
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr) << GetLastError();
    }
    // Runs after a failed ASSERT too, when services may still be running. They are listed and
    // killed before remove_all, because the list comes from the registry in that folder.
    void TearDown() override {
        // The negative pid signals the whole process group, so programs started by a service end
        // with it. A pid of 0 is skipped because kill(0) would hit the test's own group.
        for (const auto &s : quillon::win::scm::list_services())
            if (s.pid)
                kill(-static_cast<pid_t>(s.pid), SIGKILL);
        if (manager_)
            CloseServiceHandle(manager_);
        fs::remove_all(dir_);
    }

    // Uses the name as the display name as well; tests that need the two to differ call
    // CreateServiceW directly. Returns null with the last error set on refusal, and the caller
    // closes the handle.
    SC_HANDLE create(const wchar_t *name, const std::wstring &image, DWORD type = SERVICE_WIN32_OWN_PROCESS,
                     DWORD start = SERVICE_DEMAND_START) {
        return CreateServiceW(manager_, name, name, SERVICE_ALL_ACCESS, type, start, SERVICE_ERROR_NORMAL,
                              image.c_str(), nullptr, nullptr, L"", nullptr, nullptr);
    }
    // A failed query is recorded as a test failure but does not end the test. The status starts
    // zeroed, and 0 is not a service state.
    DWORD state(SC_HANDLE h) {
        SERVICE_STATUS st{};
        EXPECT_TRUE(QueryServiceStatus(h, &st)) << GetLastError();
        return st.dwCurrentState;
    }
    // Polls until the service reaches `wanted`; false after `ms`.
    bool wait_for(SC_HANDLE h, DWORD wanted, int ms = 10000) {
        // Counts the sleeps and not the clock: the default of 10000 allows 1000 polls, and the
        // time spent in the queries comes on top.
        for (int waited = 0; waited < ms; waited += 10) {
            if (state(h) == wanted)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // A log that was never written cannot be opened and reads as an empty string, so a search in
    // it simply finds nothing.
    std::string event_log() const {
        std::ifstream in(dir_ + "/eventlog.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string dir_;
    SC_HANDLE manager_ = nullptr;
};

// A process that reported STOPPED may still be ending when the service is
// started again: the new process's control socket must stay reachable.
TEST_F(Scm, ServiceStartedAgainWhileItsOldProcessEndsStaysControllable) {
    // Start delay 0 and linger 600: after reporting STOPPED, the service main sleeps for 600 ms,
    // which leaves time for the second start while the first process is still there.
    SC_HANDLE h = create(L"Lingering", child_image("0 600"));
    ASSERT_NE(h, nullptr) << GetLastError();
    SERVICE_STATUS st{};
    ASSERT_TRUE(StartServiceW(h, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(wait_for(h, SERVICE_RUNNING));
    // The pid is saved before the restart, because a later lookup would give the new process.
    pid_t old = static_cast<pid_t>(quillon::win::scm::find_service("lingering")->pid);
    ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    ASSERT_TRUE(wait_for(h, SERVICE_STOPPED));
    // The old process is normally still inside its dispatcher here, waiting for its service main
    // to return, while the new one binds the control socket under the service's name.
    ASSERT_TRUE(StartServiceW(h, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(wait_for(h, SERVICE_RUNNING));
    // Waiting for the old process to end is the point of the test: all its cleanup has then run,
    // and a late removal of the socket name would make the INTERROGATE and STOP below fail.
    ASSERT_TRUE(wait_gone(old));
    EXPECT_TRUE(ControlService(h, SERVICE_CONTROL_INTERROGATE, &st)) << GetLastError();
    EXPECT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    EXPECT_TRUE(wait_for(h, SERVICE_STOPPED));
    CloseServiceHandle(h);
}

TEST_F(Scm, ServiceRunsStopsAndIsDeletedThroughItsOwnDispatcher) {
    // The 400 ms delay keeps the service in START_PENDING long enough for the checks right after
    // the start to see that state.
    SC_HANDLE h = create(L"QuillonDIDazura", child_image("400"));
    ASSERT_NE(h, nullptr) << GetLastError();
    wchar_t text[] = L"Quillon即时通讯服务";
    SERVICE_DESCRIPTIONW desc{text};
    EXPECT_TRUE(ChangeServiceConfig2W(h, SERVICE_CONFIG_DESCRIPTION, &desc));
    EXPECT_EQ(state(h), SERVICE_STOPPED);

    // StartServiceW returns while the service is still starting; it does not wait for RUNNING.
    ASSERT_TRUE(StartServiceW(h, 0, nullptr)) << GetLastError();
    SERVICE_STATUS st{};
    ASSERT_TRUE(QueryServiceStatus(h, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_START_PENDING);
    EXPECT_EQ(st.dwControlsAccepted, 0u);
    // A STOP while starting is refused: no controls are accepted yet.
    EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_STOP, &st));
    // The dispatcher refuses STOP in a pending state with this error. In RUNNING, a control
    // missing from the accepted set would give ERROR_INVALID_SERVICE_CONTROL instead.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL));

    ASSERT_TRUE(wait_for(h, SERVICE_RUNNING));
    ASSERT_TRUE(QueryServiceStatus(h, &st));
    // These are the two bits the child reports in RUNNING and in no other state.
    EXPECT_EQ(st.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
    // The lookup uses the lower-case form of the name, and the result is kept because its pid is
    // needed after the service has stopped.
    auto info = quillon::win::scm::find_service("quillondidazura");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->description, "Quillon即时通讯服务");
    EXPECT_NE(info->pid, 0u);

    // INTERROGATE needs no accepted bit. The child's handler answers it by reporting its current
    // state again, which then comes back in st.
    EXPECT_TRUE(ControlService(h, SERVICE_CONTROL_INTERROGATE, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
    EXPECT_FALSE(StartServiceW(h, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    // Both states are allowed, because the child's handler reports STOP_PENDING and then sets the
    // event that lets the service main go on to STOPPED on another thread.
    EXPECT_TRUE(st.dwCurrentState == SERVICE_STOP_PENDING || st.dwCurrentState == SERVICE_STOPPED);
    ASSERT_TRUE(wait_for(h, SERVICE_STOPPED));
    ASSERT_TRUE(QueryServiceStatus(h, &st));
    EXPECT_EQ(st.dwWin32ExitCode, 0u);
    // STOPPED is published before the process exits, so the end of the process is checked on its
    // own.
    EXPECT_TRUE(wait_gone(static_cast<pid_t>(info->pid)));
    EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));

    // The service is already stopped, so the deletion takes effect at once and the name can no
    // longer be opened.
    ASSERT_TRUE(DeleteService(h));
    EXPECT_TRUE(CloseServiceHandle(h));
    EXPECT_EQ(OpenServiceW(manager_, L"QuillonDIDazura", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(Scm, RegistryRefusesWithWindowsErrors) {
    SC_HANDLE a = create(L"Alpha", child_image());
    ASSERT_NE(a, nullptr);
    // Beta gets a display name that differs from its name, so the table below can test a clash
    // from both sides.
    SC_HANDLE b = CreateServiceW(manager_, L"Beta", L"Shown Beta", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"/bin/true", nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    // Each row must fail with its own error. "ALPHA" equals an existing name apart from case and
    // gives ERROR_SERVICE_EXISTS. "shown beta" matches only Beta's display name, and Gamma's
    // display name "beta" matches only Beta's name, so both give ERROR_DUPLICATE_SERVICE_NAME. An
    // image of two spaces counts as empty.
    const struct {
        const char *what;
        const wchar_t *name, *display, *image;
        DWORD type, start, error;
    } cases[] = {
        {"same name again", L"Alpha", nullptr, L"/bin/true", SERVICE_WIN32_OWN_PROCESS, 3, ERROR_SERVICE_EXISTS},
        {"same name other case", L"ALPHA", nullptr, L"/bin/true", SERVICE_WIN32_OWN_PROCESS, 3, ERROR_SERVICE_EXISTS},
        {"name used as a display name", L"shown beta", nullptr, L"/bin/true", SERVICE_WIN32_OWN_PROCESS, 3,
         ERROR_DUPLICATE_SERVICE_NAME},
        {"display name used as a name", L"Gamma", L"beta", L"/bin/true", SERVICE_WIN32_OWN_PROCESS, 3,
         ERROR_DUPLICATE_SERVICE_NAME},
        {"slash in name", L"a/b", nullptr, L"/bin/true", SERVICE_WIN32_OWN_PROCESS, 3, ERROR_INVALID_NAME},
        {"empty name", L"", nullptr, L"/bin/true", SERVICE_WIN32_OWN_PROCESS, 3, ERROR_INVALID_NAME},
        {"empty image", L"Delta", nullptr, L"  ", SERVICE_WIN32_OWN_PROCESS, 3, ERROR_INVALID_PARAMETER},
        {"bad start type", L"Delta", nullptr, L"/bin/true", SERVICE_WIN32_OWN_PROCESS, 9, ERROR_INVALID_PARAMETER},
        {"driver type", L"Delta", nullptr, L"/bin/true", 0x1, 3, ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        // Clears the code left by the previous row, so that an old value equal to the expected one
        // cannot pass the check.
        SetLastError(0);
        EXPECT_EQ(CreateServiceW(manager_, c.name, c.display, SERVICE_ALL_ACCESS, c.type, c.start, SERVICE_ERROR_NORMAL,
                                 c.image, nullptr, nullptr, nullptr, nullptr, nullptr),
                  nullptr)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(OpenServiceW(manager_, L"NoSuchService", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

    // Rights of the handle are checked.
    SC_HANDLE ro = OpenServiceW(manager_, L"alpha", SERVICE_QUERY_STATUS);
    ASSERT_NE(ro, nullptr);
    // SERVICE_QUERY_STATUS is enough to read the state, while starting and deleting through the
    // same handle need rights it was not opened with.
    EXPECT_EQ(state(ro), SERVICE_STOPPED);
    EXPECT_FALSE(StartServiceW(ro, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteService(ro));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseServiceHandle(ro);

    // A deleted service is gone for every handle.
    SC_HANDLE b2 = OpenServiceW(manager_, L"BETA", SERVICE_ALL_ACCESS);
    // Two handles to one service are needed here: the deletion goes through b, and b2 must then
    // fail with "does not exist" instead of showing an old state.
    ASSERT_NE(b2, nullptr);
    EXPECT_TRUE(DeleteService(b));
    EXPECT_FALSE(DeleteService(b2));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    SERVICE_STATUS st;
    EXPECT_FALSE(QueryServiceStatus(b2, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

    // A made-up value must be recognised as no handle and refused with an error, not followed as a
    // pointer.
    EXPECT_FALSE(CloseServiceHandle(reinterpret_cast<SC_HANDLE>(0x1234)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Handles to a deleted service still have to be closed by their holder.
    for (SC_HANDLE h : {a, b, b2})
        CloseServiceHandle(h);
}

TEST_F(Scm, StartFailuresAreReported) {
    // The three rows fail at different points: the program file cannot be found, the start type
    // forbids starting, and the program runs but ends without ever calling the dispatcher.
    const struct {
        const char *what;
        std::wstring image;
        DWORD start, error;
    } cases[] = {
        {"missing program", L"/no/such/program --flag", SERVICE_DEMAND_START, ERROR_FILE_NOT_FOUND},
        {"disabled service", child_image(), SERVICE_DISABLED, ERROR_SERVICE_DISABLED},
        {"program without a dispatcher", L"/bin/true", SERVICE_DEMAND_START, ERROR_SERVICE_REQUEST_TIMEOUT},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Each row needs a new name (Failing0, Failing1, Failing2), because the services of
        // earlier rows stay registered.
        std::wstring name = L"Failing" + std::to_wstring(n++);
        SC_HANDLE h = create(name.c_str(), c.image, SERVICE_WIN32_OWN_PROCESS, c.start);
        ASSERT_NE(h, nullptr) << c.what;
        EXPECT_FALSE(StartServiceW(h, 0, nullptr)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        // A failed start must not leave the service in START_PENDING; it has to read STOPPED
        // within 2 seconds.
        EXPECT_TRUE(wait_for(h, SERVICE_STOPPED, 2000)) << c.what;
        CloseServiceHandle(h);
    }
}

TEST_F(Scm, DispatcherFailsInAProgramTheManagerDidNotStart) {
    // Run the service program by hand, once with a clean environment and once
    // with the environment of a running service (as its children inherit it).
    SC_HANDLE h = create(L"Running", child_image());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(StartServiceW(h, 0, nullptr));
    ASSERT_TRUE(wait_for(h, SERVICE_RUNNING));
    std::string control;
    {
        // /proc/PID/environ shows the environment the process was started with, as entries that
        // each end in a NUL byte, so getline splits on '\0' instead of a newline.
        std::ifstream env("/proc/" + std::to_string(quillon::win::scm::find_service("Running")->pid) + "/environ");
        std::string var;
        // The prefix "QUILLON_SCM_CONTROL=" is 20 characters long, so substr(20) leaves just the
        // address of the running service's control socket.
        while (std::getline(env, var, '\0'))
            if (var.rfind("QUILLON_SCM_CONTROL=", 0) == 0)
                control = var.substr(20);
    }
    ASSERT_FALSE(control.empty());
    // Without the variables the dispatcher refuses at once. With them it finds the status record
    // of "Running", whose pid is the real service's and not its own, and refuses for that reason.
    // QUILLON_SCM_DIR stays set in both rounds, so both write to this test's event log.
    for (bool inherited : {false, true}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (inherited) {
                setenv("QUILLON_SCM_SERVICE", "Running", 1);
                setenv("QUILLON_SCM_CONTROL", control.c_str(), 1);
            } else {
                unsetenv("QUILLON_SCM_SERVICE");
                unsetenv("QUILLON_SCM_CONTROL");
            }
            execl(SERVICE_CHILD, SERVICE_CHILD, static_cast<char *>(nullptr));
            // Reached only if execl fails; 99 keeps that apart from the expected 3. _exit leaves
            // the forked copy of the test program without running its exit handlers.
            _exit(99);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3) << "inherited=" << inherited;
    }
    std::string log = event_log();
    // 1063 is ERROR_FAILED_SERVICE_CONTROLLER_CONNECT. The fields separated by tabs are the source
    // name, the type, two zeros as passed to ReportEventW, and the text.
    std::size_t first = log.find("\tservice_child\tERROR\t0\t0\tdispatcher failed 1063\n");
    ASSERT_NE(first, std::string::npos) << log;
    // Searching from first + 1 asks for a second entry, so both runs must have logged their
    // failure.
    EXPECT_NE(log.find("dispatcher failed 1063", first + 1), std::string::npos) << log;
    // The running service still answers on its socket.
    SERVICE_STATUS st;
    // The dispatcher compares pids before it touches the control address; if it bound the socket
    // first, the refused process could cut off the real service here.
    EXPECT_TRUE(ControlService(h, SERVICE_CONTROL_INTERROGATE, &st)) << GetLastError();
    EXPECT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st));
    EXPECT_TRUE(wait_for(h, SERVICE_STOPPED));
    CloseServiceHandle(h);
}

TEST_F(Scm, KilledServiceReadsStoppedAndStartsAgain) {
    SC_HANDLE h = create(L"Fragile", child_image());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(StartServiceW(h, 0, nullptr));
    ASSERT_TRUE(wait_for(h, SERVICE_RUNNING));
    pid_t pid = static_cast<pid_t>(quillon::win::scm::find_service("Fragile")->pid);
    // SIGKILL leaves the process no chance to report STOPPED. Its last report is RUNNING, so the
    // manager has to notice by itself that the process is gone.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(wait_for(h, SERVICE_STOPPED, 5000));
    SERVICE_STATUS st;
    ASSERT_TRUE(QueryServiceStatus(h, &st));
    // The exit code tells a service that died from one that reported STOPPED itself, which gives 0
    // in the tests above.
    EXPECT_EQ(st.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    ASSERT_TRUE(StartServiceW(h, 0, nullptr)) << GetLastError();
    EXPECT_TRUE(wait_for(h, SERVICE_RUNNING));
    // The lookup must show the new process and not the pid left from the killed one.
    EXPECT_NE(quillon::win::scm::find_service("Fragile")->pid, static_cast<DWORD>(pid));
    CloseServiceHandle(h);
}

TEST_F(Scm, PlainProgramsStopWithTermThenKill) {
    // Sleeper ends on SIGTERM. Stubborn ignores it in a shell loop, so only the SIGKILL sent after
    // the grace time can end it; SetUp sets that time to 300 ms.
    const struct {
        const wchar_t *name;
        const wchar_t *image;
    } cases[] = {
        {L"Sleeper", L"/bin/sleep 1000"},
        {L"Stubborn", L"/bin/sh -c \"trap '' TERM; while :; do sleep 1; done\""},
    };
    for (const auto &c : cases) {
        // The extra type bit marks a program that never calls the dispatcher, so there is no
        // control socket and no status report from it.
        SC_HANDLE h = create(c.name, c.image, SERVICE_WIN32_OWN_PROCESS | QUILLON_SERVICE_PLAIN_PROGRAM);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(StartServiceW(h, 0, nullptr)) << GetLastError();
        // There is no START_PENDING phase to wait for: nothing in the program could report its
        // end, so the service reads RUNNING as soon as the start returns.
        EXPECT_EQ(state(h), SERVICE_RUNNING);
        pid_t pid = static_cast<pid_t>(quillon::win::scm::find_service(quillon::win::to_utf8(c.name))->pid);
        SERVICE_STATUS st;
        ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st));
        // ControlService does not wait for the program to end, so even Sleeper is first answered
        // with STOP_PENDING.
        EXPECT_EQ(st.dwCurrentState, SERVICE_STOP_PENDING);
        EXPECT_TRUE(wait_for(h, SERVICE_STOPPED, 5000));
        ASSERT_TRUE(QueryServiceStatus(h, &st));
        // An end by signal after a requested stop counts as a normal stop with code 0, unlike the
        // unrequested kill in the test before.
        EXPECT_EQ(st.dwWin32ExitCode, 0u);
        EXPECT_TRUE(wait_gone(pid));
        EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_PAUSE, &st));
        CloseServiceHandle(h);
    }
}

TEST_F(Scm, RunningServiceIsDeletedOnceStopped) {
    SC_HANDLE h = create(L"Leaving", child_image());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(StartServiceW(h, 0, nullptr));
    ASSERT_TRUE(wait_for(h, SERVICE_RUNNING));
    // Deleting a running service succeeds but only marks it; the entry stays until the service has
    // stopped.
    ASSERT_TRUE(DeleteService(h));
    EXPECT_FALSE(DeleteService(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    // Until then the name is taken. Creating it again gives the "marked for delete" error and not
    // ERROR_SERVICE_EXISTS.
    EXPECT_EQ(create(L"Leaving", child_image()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    SERVICE_STATUS st;
    // A marked service still accepts controls; otherwise it could not be stopped through the
    // manager and the deletion would never finish.
    ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st));
    ASSERT_TRUE(wait_for(h, SERVICE_STOPPED));
    CloseServiceHandle(h);
    EXPECT_EQ(OpenServiceW(manager_, L"Leaving", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    // Once the entry has gone, the same name can be registered as a new service.
    SC_HANDLE again = create(L"Leaving", child_image());
    EXPECT_NE(again, nullptr);
    CloseServiceHandle(again);
}

TEST_F(Scm, ConcurrentRegistryChangesLoseNothing) {
    // Four processes each create 15 names of their own and try the same 15 shared names, so
    // registrations run at the same time both on different names and on equal ones.
    constexpr int kProcs = 4, kEach = 15;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child opens its own manager after the fork instead of using the fixture's
            // handle.
            SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
            int wins = 0;
            for (int i = 0; i < kEach; ++i) {
                std::wstring own = L"svc-" + std::to_wstring(p) + L"-" + std::to_wstring(i);
                std::wstring shared = L"Shared" + std::to_wstring(i);
                for (const std::wstring &name : {own, shared}) {
                    SC_HANDLE h = CreateServiceW(m, name.c_str(), nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"/bin/true", nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
                    if (h) {
                        // Adds 1 only when the shared name was created by this process; creating
                        // its own name is expected and not counted.
                        wins += name == shared;
                        CloseServiceHandle(h);
                    } else if (name == own || GetLastError() != ERROR_SERVICE_EXISTS) {
                        // An own name must never fail, and a shared one may fail only because
                        // another process was first. 100 cannot be mistaken for a count, since a
                        // child wins 15 names at most.
                        _exit(100);
                    }
                }
            }
            // The exit status carries the count back to the parent, which adds up the four values.
            _exit(wins);
        }
        kids.push_back(pid);
    }
    int shared_wins = 0;
    for (pid_t pid : kids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 100);
        shared_wins += WEXITSTATUS(status);
    }
    EXPECT_EQ(shared_wins, kEach); // each shared name created exactly once
    // 4 * 15 own names and 15 shared ones make 75 entries; a smaller number means that one process
    // overwrote another's change.
    EXPECT_EQ(quillon::win::scm::list_services().size(), static_cast<std::size_t>(kProcs * kEach + kEach));
}

TEST_F(Scm, RegistryThatCannotBeWrittenRefusesChangesButAllowsQueries) {
    // The service is created while the registry can still be written, so the child has an entry to
    // query later.
    SC_HANDLE h = create(L"Existing", child_image());
    ASSERT_NE(h, nullptr);
    CloseServiceHandle(h);
    // mkdtemp creates the folder with mode 0700, which would keep another user from entering it at
    // all.
    chmod(dir_.c_str(), 0755);
    // As an unprivileged user in a child process: root drops to nobody,
    // another user loses the write permission of the registry.
    bool root = geteuid() == 0;
    // Mode bits do not hold root back, so as root the folders stay 0755 and the child changes its
    // user. Any other user owns the folders and must lose the write bit itself.
    for (const char *sub : {"/services", "/status"})
        chmod((dir_ + sub).c_str(), root ? 0755 : 0555);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Failures in the child are passed on as exit codes 10 to 14, one for each step, because gtest
    // results recorded in the child would not reach the parent.
    if (pid == 0) {
        if (root && setuid(65534) != 0)
            _exit(10);
        // Full access includes creating services, so opening already fails here;
        // SC_MANAGER_CONNECT below works without write permission.
        SC_HANDLE rw = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (rw || GetLastError() != ERROR_ACCESS_DENIED)
            _exit(11);
        SC_HANDLE ro = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (!ro)
            _exit(12);
        // The same rule holds for one service: a handle with all rights is refused, while one with
        // SERVICE_QUERY_STATUS opens and reads STOPPED.
        if (OpenServiceW(ro, L"Existing", SERVICE_ALL_ACCESS) || GetLastError() != ERROR_ACCESS_DENIED)
            _exit(13);
        SC_HANDLE q = OpenServiceW(ro, L"Existing", SERVICE_QUERY_STATUS);
        SERVICE_STATUS st{};
        if (!q || !QueryServiceStatus(q, &st) || st.dwCurrentState != SERVICE_STOPPED)
            _exit(14);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Write permission is restored before the assertions, so that TearDown can remove the folder
    // even when one of them fails.
    for (const char *sub : {"/services", "/status"})
        chmod((dir_ + sub).c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// -------------------------------------------------------------- quillon-sc

struct ToolRun {
    // The tool's exit code, or -1 when it could not be started or did not exit normally.
    int code;
    std::string out;
};

// Runs the tool through the shell, so single quotes in args keep words together, as in
// --description 'first one'. Error output is merged into out, where the tests look for the error
// numbers.
ToolRun sc(const std::string &args) {
    std::string cmd = std::string(QUILLON_SC) + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    // fgets returns at most 511 characters at a time; a longer line arrives in pieces and is
    // joined again in out.
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    int status = p ? pclose(p) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(Scm, CommandLineToolDrivesServices) {
    std::string child = SERVICE_CHILD;
    EXPECT_EQ(sc("create Auto1 '" + child + "' --start auto --description 'first one'").code, 0);
    EXPECT_EQ(sc("create Manual '" + child + "'").code, 0);
    EXPECT_EQ(sc("create Db '/bin/sleep 1000' --plain --start auto --display 'Data Base'").code, 0);
    // The lower-case name must clash with Auto1; 1073 is ERROR_SERVICE_EXISTS.
    ToolRun again = sc("create auto1 /bin/true");
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.out.find("(1073)"), std::string::npos) << again.out;

    // boot starts the services created with --start auto, so Auto1 and Db must come up while
    // Manual stays stopped.
    ToolRun boot = sc("boot");
    EXPECT_EQ(boot.code, 0) << boot.out;
    ToolRun list = sc("query");
    EXPECT_NE(list.out.find("Auto1"), std::string::npos);
    for (const char *name : {"Auto1", "Db"}) {
        bool running = false;
        // Each round runs the tool once and then sleeps for 10 ms, so the 500 rounds can take well
        // over 5 seconds. The loop ends at the first RUNNING.
        for (int i = 0; i < 500 && !running; ++i) {
            running = sc(std::string("query ") + name).out.find("STATE            : 4 RUNNING") != std::string::npos;
            if (!running)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(running) << name;
    }
    ToolRun manual = sc("query manual");
    EXPECT_NE(manual.out.find("STATE            : 1 STOPPED"), std::string::npos) << manual.out;
    EXPECT_NE(sc("query auto1").out.find("DESCRIPTION      : first one"), std::string::npos);

    EXPECT_EQ(sc("stop Auto1").code, 0);
    EXPECT_EQ(sc("stop Db").code, 0);
    ToolRun missing = sc("start Nothing");
    EXPECT_EQ(missing.code, 1);
    // 1060 is ERROR_SERVICE_DOES_NOT_EXIST.
    EXPECT_NE(missing.out.find("(1060)"), std::string::npos) << missing.out;
    // A service that is not there: the folder that was looked in is named.
    EXPECT_NE(missing.out.find("(registry folder " + dir_ + ", QUILLON_SCM_DIR)"), std::string::npos) << missing.out;
    // An unknown command exits with 2, which scripts can tell from the 1 of a command that was
    // understood but failed.
    EXPECT_EQ(sc("frobnicate").code, 2);
    for (const char *name : {"Auto1", "Db"}) {
        bool stopped = false;
        for (int i = 0; i < 500 && !stopped; ++i) {
            stopped = sc(std::string("query ") + name).out.find("1 STOPPED") != std::string::npos;
            if (!stopped)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(stopped) << name;
    }
    EXPECT_EQ(sc("delete Manual").code, 0);
    // This local name hides the function gone() for the rest of the test.
    ToolRun gone = sc("query Manual");
    EXPECT_EQ(gone.code, 1);
    EXPECT_NE(gone.out.find("(registry folder " + dir_ + ", QUILLON_SCM_DIR)"), std::string::npos) << gone.out;
}

// ------------------------------------------------------------ error texts

TEST(ErrorText, SystemMessagesOfTheServiceErrors) {
    // Language 0 yields the Chinese text; English has to be asked for with its language id.
    const struct {
        DWORD code;
        WORD lang;
        const wchar_t *text;
    } cases[] = {
        {ERROR_SERVICE_EXISTS, 0, L"指定的服务已存在。"},
        {ERROR_SERVICE_DOES_NOT_EXIST, 0, L"指定的服务未安装。"},
        {ERROR_ACCESS_DENIED, MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), L"拒绝访问。"},
        {ERROR_SERVICE_EXISTS, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), L"The specified service already exists."},
    };
    for (const auto &c : cases) {
        // FORMAT_MESSAGE_MAX_WIDTH_MASK removes the line break at the end of a message, so the
        // table holds the bare sentences. The calls further down without the flag show the "\r\n".
        wchar_t buf[200];
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                     FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                 nullptr, c.code, c.lang, buf, 200, nullptr);
        // The string is built from the returned length, so a wrong count fails the test even if
        // the characters are right.
        EXPECT_EQ(std::wstring(buf, n), c.text) << c.code;
    }
    wchar_t buf[200];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_SERVICE_EXISTS, 0, buf, 200, nullptr);
    EXPECT_EQ(std::wstring(buf, n), L"指定的服务已存在。\r\n");
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 987654, 0, buf, 200, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    // The message has 9 characters, and with "\r\n" and the closing NUL it needs 12 places. A
    // buffer of 5 must give 0 and an error, not a shortened text.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_SERVICE_EXISTS, 0, buf, 5, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    LPWSTR allocated = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer
    // that the call fills in, hence the cast. 0xFF is the value of FORMAT_MESSAGE_MAX_WIDTH_MASK,
    // and a size of 0 sets no minimum.
    n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | 0xFF, nullptr,
                       ERROR_SERVICE_DOES_NOT_EXIST, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                       reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::wstring(allocated, n), L"The specified service does not exist as an installed service.");
    // A buffer allocated by FormatMessageW belongs to the caller and is released with LocalFree.
    LocalFree(allocated);
}

} // namespace
