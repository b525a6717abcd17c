#include "win_process.h"
#include "win_internal.h"
#include "win_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace quillon::win::detail;
using quillon::win::decode;
using quillon::win::encode_lossy;
using quillon::win::fs_path;
using quillon::win::from_utf8;

namespace {

// ------------------------------------------------------------------ processes

struct ProcessState {
    pid_t pid = 0;
    std::uint64_t start_time = 0;
    bool child = false;
    int pidfd = -1; // for processes that are not our children
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    DWORD exit_code = STILL_ACTIVE;
    bool terminated = false;
    DWORD terminate_code = 0;

    ~ProcessState() {
        if (pidfd >= 0)
            ::close(pidfd);
    }

    bool has_ended() {
        {
            std::lock_guard<std::mutex> lock(m);
            if (ended || child)
                return ended;
        }
        if (process_alive(pid, start_time))
            return false;
        std::lock_guard<std::mutex> lock(m);
        ended = true;
        exit_code = terminated ? terminate_code : 0;
        return true;
    }
};

struct ProcessObject : Object {
    std::shared_ptr<ProcessState> st;
    explicit ProcessObject(std::shared_ptr<ProcessState> s) : st(std::move(s)) {}

    bool tells_signalled() const override { return st->child; }

    DWORD wait(DWORD ms) override {
        if (st->child) {
            std::unique_lock<std::mutex> lock(st->m);
            auto done = [this] { return st->ended; };
            if (ms == INFINITE)
                st->cv.wait(lock, done);
            else if (ms == 0 ? !done() : !st->cv.wait_for(lock, std::chrono::milliseconds(ms), done))
                return WAIT_TIMEOUT;
            return WAIT_OBJECT_0;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (st->has_ended())
                return WAIT_OBJECT_0;
            int step = 20;
            if (ms != INFINITE) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
                if (left <= 0)
                    return WAIT_TIMEOUT;
                step = static_cast<int>(std::min<long long>(left, step));
            }
            if (st->pidfd >= 0) {
                pollfd p{st->pidfd, POLLIN, 0};
                ::poll(&p, 1, step);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(step));
            }
        }
    }
};

std::mutex g_children_mutex;
std::map<pid_t, std::weak_ptr<ProcessState>> g_children;

void reap(std::shared_ptr<ProcessState> st) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(st->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    {
        std::lock_guard<std::mutex> lock(g_children_mutex);
        g_children.erase(st->pid);
    }
    std::lock_guard<std::mutex> lock(st->m);
    st->ended = true;
    if (st->terminated)
        st->exit_code = st->terminate_code;
    else if (r == st->pid && WIFEXITED(status))
        st->exit_code = static_cast<DWORD>(WEXITSTATUS(status));
    else if (r == st->pid && WIFSIGNALED(status))
        st->exit_code = 128u + static_cast<DWORD>(WTERMSIG(status));
    else
        st->exit_code = 0;
    st->cv.notify_all();
    object_signalled();
}

std::shared_ptr<ProcessState> process_of(HANDLE h) {
    auto o = find_handle_as<ProcessObject>(h);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return o->st;
}

// ------------------------------------------------------------------ snapshots

struct Entry {
    DWORD pid, ppid, threads;
    std::string name; // UTF-8
};

struct Snapshot : Object {
    std::vector<Entry> entries;
    std::size_t next = 0;
};

std::optional<std::string> exe_name(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid);
    char buf[4096];
    ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
        std::string path(buf, static_cast<std::size_t>(n));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return path.substr(path.find_last_of('/') + 1);
    }
    if (errno != EACCES && errno != EPERM)
        return std::nullopt; // kernel threads have no executable
    std::optional<std::string> comm = read_whole_file(dir + "/comm");
    if (!comm || comm->empty())
        return std::nullopt;
    if (comm->back() == '\n')
        comm->pop_back();
    return comm;
}

std::vector<Entry> list_processes() {
    std::vector<Entry> out;
    DIR *d = ::opendir("/proc");
    if (!d)
        return out;
    while (dirent *e = ::readdir(d)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        std::optional<ProcStat> st = read_proc_stat(static_cast<pid_t>(pid));
        if (!st || st->state == 'Z' || st->state == 'X' || st->state == 'x')
            continue;
        std::optional<std::string> name = exe_name(static_cast<pid_t>(pid));
        if (!name)
            continue;
        out.push_back({static_cast<DWORD>(pid), static_cast<DWORD>(st->ppid), static_cast<DWORD>(st->threads), *name});
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.pid < b.pid; });
    return out;
}

template <class E>
void fill_common(E *pe, const Entry &e) {
    pe->cntUsage = 0;
    pe->th32ProcessID = e.pid;
    pe->th32DefaultHeapID = 0;
    pe->th32ModuleID = 0;
    pe->cntThreads = e.threads;
    pe->th32ParentProcessID = e.ppid;
    pe->pcPriClassBase = 8;
    pe->dwFlags = 0;
}

template <class Ch>
void copy_name(Ch *dst, const std::basic_string<Ch> &src) {
    std::size_t n = std::min<std::size_t>(src.size(), MAX_PATH - 1);
    src.copy(dst, n);
    dst[n] = Ch();
}

template <class E>
BOOL step(HANDLE h, E *pe, bool first) {
    auto snap = find_handle_as<Snapshot>(h);
    if (!snap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!pe || pe->dwSize < sizeof(E)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if (first)
        snap->next = 0;
    if (snap->next >= snap->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    const Entry &e = snap->entries[snap->next++];
    fill_common(pe, e);
    if constexpr (std::is_same_v<E, PROCESSENTRY32W>)
        copy_name(pe->szExeFile, from_utf8(e.name));
    else
        copy_name(pe->szExeFile, encode_lossy(from_utf8(e.name)));
    return TRUE;
}

// ------------------------------------------------------------------ creation

struct SpawnRequest {
    std::string program;            // path, or a name searched on PATH
    bool search = false;            // program is a bare name of a command line
    std::vector<std::string> argv;  // UTF-8
    std::string directory;          // empty: the caller's
};

DWORD spawn_error(int e) {
    switch (e) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    default:
        return error_from_errno(e);
    }
}

BOOL create_process(const SpawnRequest &req, LPPROCESS_INFORMATION info) {
    if (req.program.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    struct stat dir_stat;
    if (!req.directory.empty() && (::stat(req.directory.c_str(), &dir_stat) != 0 || !S_ISDIR(dir_stat.st_mode))) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    // A relative program is found from the caller's folder, as on Windows,
    // not from the new process's working folder.
    std::string program = req.program;
    if (!req.search && program[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            program = std::string(cwd) + "/" + program;
    }
    std::vector<char *> argv;
    for (const std::string &a : req.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!req.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, req.directory.c_str());

    pid_t pid = 0;
    int rc = req.search ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                        : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        SetLastError(spawn_error(rc));
        return FALSE;
    }
    auto st = std::make_shared<ProcessState>();
    st->pid = pid;
    st->child = true;
    st->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); // still unreaped: the same process
    if (auto ps = read_proc_stat(pid))
        st->start_time = ps->start_time;
    {
        std::lock_guard<std::mutex> lock(g_children_mutex);
        g_children[pid] = st;
    }
    std::thread(reap, st).detach();
    if (info) {
        info->hProcess = add_handle(std::make_shared<ProcessObject>(st));
        info->hThread = add_handle(std::make_shared<ProcessObject>(st));
        info->dwProcessId = static_cast<DWORD>(pid);
        info->dwThreadId = static_cast<DWORD>(pid);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

template <class Ch>
BOOL create_from(const Ch *app, const Ch *cmd, LPVOID env, const Ch *dir, LPPROCESS_INFORMATION info) {
    if ((!app && !cmd) || env) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto utf8 = [](const Ch *s) {
        if constexpr (std::is_same_v<Ch, wchar_t>)
            return quillon::win::to_utf8(s);
        else
            return quillon::win::to_utf8(decode(s));
    };
    SpawnRequest req;
    if (cmd)
        req.argv = split_command_line(utf8(cmd));
    if (app) {
        req.program = fs_path(app);
        if (req.argv.empty())
            req.argv.push_back(req.program);
    } else if (!req.argv.empty()) {
        req.program = req.argv.front();
        req.search = req.program.find('/') == std::string::npos;
    }
    if (dir && *dir)
        req.directory = fs_path(dir);
    return create_process(req, info);
}

template <class Ch>
DWORD module_file_name(HMODULE module, Ch *buf, DWORD size) {
    if (module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        SetLastError(error_from_errno(errno));
        return 0;
    }
    std::basic_string<Ch> name;
    if constexpr (std::is_same_v<Ch, wchar_t>)
        name = from_utf8(std::string_view(path, static_cast<std::size_t>(n)));
    else
        name = encode_lossy(from_utf8(std::string_view(path, static_cast<std::size_t>(n))));
    if (!buf || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (name.size() >= size) {
        name.copy(buf, size - 1);
        buf[size - 1] = Ch();
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    name.copy(buf, name.size());
    buf[name.size()] = Ch();
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(name.size());
}

} // namespace

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
    if (!(dwFlags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto snap = std::make_shared<Snapshot>();
    snap->entries = list_processes();
    return add_handle(snap);
}

BOOL Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) { return step(hSnapshot, lppe, true); }
BOOL Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) { return step(hSnapshot, lppe, false); }
BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) { return step(hSnapshot, lppe, true); }
BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) { return step(hSnapshot, lppe, false); }

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION lpProcessInformation) {
    return create_from<wchar_t>(lpApplicationName, lpCommandLine, lpEnvironment, lpCurrentDirectory,
                                lpProcessInformation);
}

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA,
                    LPPROCESS_INFORMATION lpProcessInformation) {
    return create_from<char>(lpApplicationName, lpCommandLine, lpEnvironment, lpCurrentDirectory,
                             lpProcessInformation);
}

HANDLE OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
    pid_t pid = static_cast<pid_t>(dwProcessId);
    {
        std::lock_guard<std::mutex> lock(g_children_mutex);
        auto it = g_children.find(pid);
        if (it != g_children.end())
            if (auto st = it->second.lock())
                return add_handle(std::make_shared<ProcessObject>(st));
    }
    auto st = std::make_shared<ProcessState>();
    st->pid = pid;
    st->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::optional<ProcStat> ps = read_proc_stat(pid);
    if (!ps || ps->state == 'Z' || ps->state == 'X') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    st->start_time = ps->start_time;
    return add_handle(std::make_shared<ProcessObject>(st));
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    auto st = process_of(hProcess);
    if (!st)
        return FALSE;
    {
        std::lock_guard<std::mutex> lock(st->m);
        if (st->ended) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (!st->child && !process_alive(st->pid, st->start_time)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        int rc = st->pidfd >= 0 ? static_cast<int>(::syscall(SYS_pidfd_send_signal, st->pidfd, SIGKILL, nullptr, 0))
                                : ::kill(st->pid, SIGKILL);
        if (rc != 0) {
            SetLastError(error_from_errno(errno));
            return FALSE;
        }
        st->terminated = true;
        st->terminate_code = uExitCode;
    }
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    auto st = process_of(hProcess);
    if (!st)
        return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    st->has_ended();
    std::lock_guard<std::mutex> lock(st->m);
    *lpExitCode = st->ended ? st->exit_code : STILL_ACTIVE;
    return TRUE;
}

BOOL QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, PDWORD lpdwSize) {
    auto st = process_of(hProcess);
    if (!st)
        return FALSE;
    if (dwFlags != 0 || !lpExeName || !lpdwSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    char path[4096];
    ssize_t n = st->has_ended() ? -1 : ::readlink(("/proc/" + std::to_string(st->pid) + "/exe").c_str(), path,
                                                  sizeof path - 1);
    // Read while it runs and still the same process (the id may be reused).
    if (n <= 0 || st->has_ended()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string_view text(path, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (text.size() > kDeleted.size() && text.substr(text.size() - kDeleted.size()) == kDeleted)
        text.remove_suffix(kDeleted.size());
    std::wstring name = from_utf8(text);
    if (name.size() >= *lpdwSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    name.copy(lpExeName, name.size());
    lpExeName[name.size()] = L'\0';
    *lpdwSize = static_cast<DWORD>(name.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    return module_file_name(hModule, lpFilename, nSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    return module_file_name(hModule, lpFilename, nSize);
}
