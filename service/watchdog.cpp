// The service entry, its control handler and status reports, and the
// watchdog that keeps the programs of appconfig.ini running.
#include "qlimservice.h"
#include "program_file_check.h"
#include "restart_backoff.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <cwchar>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <string>
#include <string_view>
#include <vector>

const WCHAR kDefaultProgram[] = L"didazura";
const WCHAR kAppConfigFile[] = L"appconfig.ini";

BOOL g_bDebug = FALSE;

namespace {

// Shared by the control handler (dispatcher thread) and the watchdog.
SERVICE_STATUS_HANDLE g_hServiceStatus = nullptr;
std::atomic<DWORD> g_dwCurrentState{SERVICE_STOPPED};
std::atomic<DWORD> g_dwCheckPoint{0};
std::atomic<HANDLE> g_hStopEvent{nullptr};
PROCESS_INFORMATION g_piLastStarted{};

constexpr DWORD kPassMs = 100;
constexpr DWORD kPendingHintMs = 5000;
// How often a stop that waits for the programs reports its progress.
constexpr std::chrono::milliseconds kStopReportEvery{1000};

template <std::size_t N>
void CopyCut(WCHAR (&field)[N], const std::wstring &value) {
    std::size_t n = std::min(value.size(), N - 1);
    value.copy(field, n);
    field[n] = L'\0';
}

void CloseLastStarted() {
    if (g_piLastStarted.hProcess)
        CloseHandle(g_piLastStarted.hProcess);
    if (g_piLastStarted.hThread)
        CloseHandle(g_piLastStarted.hThread);
    g_piLastStarted = PROCESS_INFORMATION{};
}

int PidfdOpen(DWORD pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

bool PidfdSignal(int fd, int sig) { return ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0; }

// Whether the process `pid` has not ended yet (a zombie has), told before
// it is reaped.
bool NotEnded(DWORD pid) {
    int fd = PidfdOpen(pid);
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    bool running = ::poll(&p, 1, 0) == 0;
    ::close(fd);
    return running;
}

// Waits until every process of `fds` has ended or `ms` have passed; the
// ended ones are closed and removed.  `waiting`, when given, is told the time
// left every kStopReportEvery while some still run.
void WaitEnded(std::vector<int> &fds, DWORD ms, const std::function<void(std::chrono::milliseconds)> &waiting = {}) {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(ms);
    auto report = steady_clock::now() + kStopReportEvery;
    while (!fds.empty()) {
        const auto now = steady_clock::now();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (left.count() <= 0)
            return;
        if (waiting && now >= report) {
            waiting(left);
            report = now + kStopReportEvery;
        }
        if (waiting)
            left = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(report - now) +
                                      std::chrono::milliseconds(1));
        std::vector<pollfd> p;
        for (int fd : fds)
            p.push_back({fd, POLLIN, 0});
        int r = ::poll(p.data(), p.size(), static_cast<int>(left.count()));
        if (r < 0 && errno != EINTR)
            return;
        std::vector<int> alive;
        for (const pollfd &q : p) {
            if (q.revents & (POLLIN | POLLHUP | POLLERR))
                ::close(q.fd);
            else
                alive.push_back(q.fd);
        }
        fds.swap(alive);
    }
}

std::wstring Seconds(std::chrono::milliseconds d) { return std::to_wstring((d.count() + 999) / 1000); }

// The program file as the system names a running process's executable: the
// path with its links resolved (the file itself may be gone since).
std::wstring ResolvedPath(const WCHAR *path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    return ec ? std::wstring(path) : p.wstring();
}

// The program file a process of /proc (`proc`, a descriptor of that folder)
// runs, read from its executable link into `link`; empty when it has none (a
// zombie, a kernel thread) or it is too long.
std::string_view ExecutableOf(int proc, const char *pid, char (&link)[4096]) {
    ssize_t n = ::readlinkat(proc, (std::string(pid) + "/exe").c_str(), link, sizeof link);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link)
        return {};
    constexpr std::string_view kDeleted = " (deleted)";
    std::string_view text(link, static_cast<std::size_t>(n));
    if (text.size() > kDeleted.size() && text.substr(text.size() - kDeleted.size()) == kDeleted)
        text.remove_suffix(kDeleted.size());
    return text;
}

// Walks the live processes that run the program file `file` (links
// resolved) under the executable name `name`, in /proc order, with one
// reading of each process's executable link in /proc, which is what a
// restart waits for (a full process snapshot also reads every process's
// state); a zombie has no link to read.  `found` gets each one's id and
// answers whether to go on.  Answers whether the whole list was read.
bool EachProgramProcess(const std::wstring &file, LPCWSTR name, const std::function<bool(DWORD)> &found) {
    const std::string wanted = quillon::win::to_utf8(file);
    const std::size_t slash = wanted.find_last_of('/');
    if (slash == std::string::npos || quillon::win::to_utf8(name) != wanted.substr(slash + 1))
        return false;
    int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return false;
    DIR *dir = ::fdopendir(proc);
    if (!dir) {
        ::close(proc);
        return false;
    }
    bool whole = true;
    char link[4096];
    while (dirent *e = ::readdir(dir)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        if (ExecutableOf(proc, e->d_name, link) == wanted &&
            !found(static_cast<DWORD>(std::strtoul(e->d_name, nullptr, 10)))) {
            whole = false;
            break;
        }
    }
    ::closedir(dir);
    return whole;
}

// The first live process that runs the program file `file` under the
// executable name `name`, or 0.
DWORD FindProgramFile(const std::wstring &file, LPCWSTR name) {
    DWORD first = 0;
    EachProgramProcess(file, name, [&](DWORD pid) {
        first = pid;
        return false;
    });
    return first;
}

// What FindProgramFile answers for the entry's program file `file`, without
// walking /proc when `check` tells that no process can run it.  A walk goes
// through all processes, so that the check learns whether each runs the
// file itself.
DWORD FindListedProgram(const APP_INFO &app, const std::wstring &file, qlim::ProgramFileCheck &check) {
    const std::string path = quillon::win::to_utf8(file);
    if (check.none_running(path))
        return 0;
    check.lookup_begins(path);
    DWORD first = 0;
    bool all_this_file = true;
    bool whole = EachProgramProcess(file, app.processname, [&](DWORD pid) {
        if (!first)
            first = pid;
        all_this_file = all_this_file && check.runs_this_file(static_cast<pid_t>(pid));
        return true;
    });
    check.lookup_ended(whole, all_this_file);
    return first;
}

// A pidfd of the process `pid` when it runs this program file (another
// installation's program of the same name does not count), else -1.  The
// pidfd is opened first and the process still runs after its program was
// read, so the id named that process throughout: a signal through the pidfd
// reaches the process that was checked, never one that took its id since.
int OpenProgramProcess(DWORD pid, const std::wstring &file) {
    int fd = PidfdOpen(pid);
    if (fd < 0)
        return -1;
    int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char link[4096];
    bool same = proc >= 0 && ExecutableOf(proc, std::to_string(pid).c_str(), link) == quillon::win::to_utf8(file);
    if (proc >= 0)
        ::close(proc);
    pollfd p{fd, POLLIN, 0};
    if (!same || ::poll(&p, 1, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::wstring ExecutableFolder() {
    std::vector<WCHAR> path(4096);
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring folder(path.data(), n < path.size() ? n : 0);
    std::size_t slash = folder.find_last_of(L'/');
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
}

void WriteEventLog(WORD type, const std::wstring &text) {
    HANDLE source = RegisterEventSourceW(nullptr, kServiceName);
    if (!source)
        return;
    LPCWSTR strings[] = {text.c_str()};
    ReportEventW(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exitCode;
    bool settled = state == SERVICE_STOPPED || state == SERVICE_RUNNING || state == SERVICE_PAUSED;
    status.dwCheckPoint = settled ? 0 : ++g_dwCheckPoint;
    status.dwWaitHint = waitHint;
    return SetServiceStatus(g_hServiceStatus, &status) ? TRUE : FALSE;
}

void WINAPI ServiceCtrlHandler(DWORD control) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        g_dwCurrentState = SERVICE_STOP_PENDING;
        // The programs get their own stop before they are killed.
        ReportServiceStatus(SERVICE_STOP_PENDING, 0, KillAfterTermMs() + kPendingHintMs);
        if (HANDLE stop = g_hStopEvent.load())
            SetEvent(stop);
        return;
    }
    ReportServiceStatus(g_dwCurrentState, 0, kPendingHintMs);
}

void WINAPI ServiceMain(DWORD, LPWSTR *) {
    g_hServiceStatus = RegisterServiceCtrlHandlerW(kServiceName, ServiceCtrlHandler);
    if (!g_hServiceStatus) {
        WriteEventLog(EVENTLOG_ERROR_TYPE, L"无法注册服务程序的控制函数");
        return;
    }
    g_dwCurrentState = SERVICE_START_PENDING;
    if (ReportServiceStatus(SERVICE_START_PENDING, 0, kPendingHintMs))
        ServiceWorker();
    if (!g_bDebug) {
        g_dwCurrentState = SERVICE_STOP_PENDING;
        ReportServiceStatus(SERVICE_STOP_PENDING, 0, kPendingHintMs);
    }
    if (HANDLE stop = g_hStopEvent.exchange(nullptr))
        CloseHandle(stop);
    g_dwCurrentState = SERVICE_STOPPED;
    ReportServiceStatus(SERVICE_STOPPED, 0, 0);
}

void ServiceWorker() {
    if (!g_bDebug) {
        g_dwCurrentState = SERVICE_START_PENDING;
        if (!ReportServiceStatus(SERVICE_START_PENDING, 0, kPendingHintMs))
            return;
    }
    HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_hStopEvent = stop;
    if (!g_bDebug) {
        g_dwCurrentState = SERVICE_RUNNING;
        if (!ReportServiceStatus(SERVICE_RUNNING, 0, kPendingHintMs))
            return;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    CAppInfoArray apps;
    LoadAppList(apps);
    std::vector<qlim::RestartBackoff> backoff(apps.size());
    // A process found under an entry's name, held until it ends: while it
    // runs, a pass needs no full snapshot for that entry.
    std::vector<HANDLE> found(apps.size(), nullptr);
    // The process the watchdog started last for an entry, while it runs.
    std::vector<HANDLE> started(apps.size(), nullptr);
    // When a restart may skip the walk through /proc.
    std::vector<qlim::ProgramFileCheck> checks(apps.size());

    for (;;) {
        for (std::size_t i = 0; i < apps.size(); ++i) {
            APP_INFO &app = apps[i];
            // A script's interpreter may let go of its file only a while
            // after the start.
            checks[i].confirm_again([&] { return started[i] && WaitForSingleObject(started[i], 0) == WAIT_TIMEOUT; });
            if (found[i] && WaitForSingleObject(found[i], 0) == WAIT_TIMEOUT) {
                backoff[i].running(qlim::RestartBackoff::Clock::now());
                continue;
            }
            if (found[i]) {
                CloseHandle(found[i]);
                found[i] = nullptr;
            }
            const std::wstring file = ResolvedPath(app.filepath);
            if (DWORD pid = FindListedProgram(app, file, checks[i])) {
                found[i] = OpenProcess(SYNCHRONIZE, FALSE, pid);
                backoff[i].running(qlim::RestartBackoff::Clock::now());
                continue;
            }
            qlim::RestartBackoff::Decision d = backoff[i].missing(qlim::RestartBackoff::Clock::now());
            if (d.delay_began.count() > 0)
                WriteEventLog(EVENTLOG_WARNING_TYPE, L"程序 " + std::wstring(app.filepath) + L" 启动后立即退出 " +
                                                         std::to_wstring(backoff[i].quick_exits()) + L" 次，" +
                                                         Seconds(d.delay_began) + L" 秒后再启动");
            if (!d.start_now)
                continue;
            CloseLastStarted();
            if (!CreateProcessW(app.filepath, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                &g_piLastStarted)) {
                DWORD error = GetLastError();
                g_piLastStarted = PROCESS_INFORMATION{};
                std::printf("CreateProcess failed (%d)\n", static_cast<int>(error));
                std::fflush(stdout);
                // The other programs stay watched; this one is tried again later.
                auto wait = backoff[i].start_failed(qlim::RestartBackoff::Clock::now());
                WCHAR system[QLIM_ERROR_TEXT];
                FormatSystemError(system, error);
                WriteEventLog(EVENTLOG_ERROR_TYPE, L"无法启动程序 " + std::wstring(app.filepath) + L":(" +
                                                       std::to_wstring(error) + L")" + system + L"，" +
                                                       Seconds(wait) + L" 秒后再试");
                continue;
            }
            backoff[i].started(qlim::RestartBackoff::Clock::now());
            checks[i].confirm_held(quillon::win::to_utf8(file), [] { return NotEnded(g_piLastStarted.dwProcessId); });
            // Whether it runs is still told by its name at the next pass; its
            // end only wakes the watchdog.
            if (started[i])
                CloseHandle(started[i]);
            started[i] = OpenProcess(SYNCHRONIZE, FALSE, g_piLastStarted.dwProcessId);
        }
        // The next pass comes after 100 ms, or as soon as a program ends.
        std::vector<HANDLE> waits{stop};
        for (std::vector<HANDLE> *held : {&found, &started})
            for (HANDLE &h : *held) {
                if (h && held == &started && WaitForSingleObject(h, 0) != WAIT_TIMEOUT) {
                    CloseHandle(h);
                    h = nullptr;
                }
                if (h && waits.size() < MAXIMUM_WAIT_OBJECTS)
                    waits.push_back(h);
            }
        DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, kPassMs);
        if (waited == WAIT_TIMEOUT || (waited > WAIT_OBJECT_0 && waited < WAIT_OBJECT_0 + waits.size()))
            continue;
        KillApps();
        CloseLastStarted();
        for (std::vector<HANDLE> *held : {&found, &started})
            for (HANDLE h : *held)
                if (h)
                    CloseHandle(h);
        return;
    }
}

int LoadAppListFrom(const WCHAR *folder, CAppInfoArray &list) {
    std::wstring ini = std::wstring(folder) + kAppConfigFile;
    int count = static_cast<int>(GetPrivateProfileIntW(L"APPCOUNT", L"COUNT", 0, ini.c_str()));
    if (count < 1) {
        APP_INFO app{};
        CopyCut(app.processname, kDefaultProgram);
        CopyCut(app.filepath, std::wstring(folder) + kDefaultProgram);
        list.push_back(app);
        return count;
    }
    for (int i = 1; i <= count; ++i) {
        std::wstring section = L"APPSERVER" + std::to_wstring(i);
        APP_INFO app{};
        GetPrivateProfileStringW(section.c_str(), L"processname", L"", app.processname, 64, ini.c_str());
        GetPrivateProfileStringW(section.c_str(), L"filepath", L"", app.filepath, 256, ini.c_str());
        list.push_back(app);
    }
    return count;
}

int LoadAppList(CAppInfoArray &list) { return LoadAppListFrom(ExecutableFolder().c_str(), list); }

DWORD FindProcessByName(LPCWSTR name, LPCWSTR file) {
    if (file)
        return FindProgramFile(ResolvedPath(file), name);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD pid = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (std::wcscmp(entry.szExeFile, name) == 0) {
            pid = entry.th32ProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return pid;
}

DWORD KillAfterTermMs() {
    const char *text = std::getenv("QLIMSERVICE_KILL_AFTER_MS");
    if (!text || !*text || std::strspn(text, "0123456789") != std::strlen(text) || std::strlen(text) > 9)
        return kKillAfterTermMs;
    return static_cast<DWORD>(std::strtoul(text, nullptr, 10));
}

void KillApps() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    CAppInfoArray apps;
    LoadAppList(apps);
    std::vector<std::wstring> files;
    for (const APP_INFO &app : apps)
        files.push_back(ResolvedPath(app.filepath));
    // SIGTERM first, so the programs run their own clean-up.
    std::vector<int> ending;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        for (std::size_t i = 0; i < apps.size(); ++i) {
            if (std::wcscmp(entry.szExeFile, apps[i].processname) != 0)
                continue;
            int fd = OpenProgramProcess(entry.th32ProcessID, files[i]);
            if (fd < 0)
                continue;
            if (PidfdSignal(fd, SIGTERM))
                ending.push_back(fd);
            else
                ::close(fd);
            break;
        }
    }
    CloseHandle(snapshot);
    WaitEnded(ending, KillAfterTermMs(), [](std::chrono::milliseconds left) {
        if (!g_bDebug)
            ReportServiceStatus(SERVICE_STOP_PENDING, 0, static_cast<DWORD>(left.count()) + kPendingHintMs);
    });
    for (int fd : ending)
        PidfdSignal(fd, SIGKILL);
    WaitEnded(ending, 1000);
    for (int fd : ending)
        ::close(fd);
}
