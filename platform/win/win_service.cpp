// Service control manager: the manager side (registry, start, control).
#include "win_internal.h"
#include "win_scm_store.h"
#include "win_service.h"
#include "win_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

using namespace quillon::win::detail;
using namespace quillon::win::scm::detail;
using quillon::win::decode;
using quillon::win::from_utf8;
using quillon::win::to_utf8;

struct SC_HANDLE__ {
    bool manager = false;
    DWORD access = 0;
    std::string dir;
    std::string key; // services only
};

namespace {

std::mutex g_sc_mutex;
std::set<SC_HANDLE> g_sc_handles;

SC_HANDLE new_handle(bool manager, DWORD access, std::string dir, std::string key) {
    SC_HANDLE h = new SC_HANDLE__{manager, access, std::move(dir), std::move(key)};
    std::lock_guard<std::mutex> lock(g_sc_mutex);
    g_sc_handles.insert(h);
    return h;
}

// The handle when it is open, of the right kind and holds `rights`.
SC_HANDLE checked(SC_HANDLE h, bool manager, DWORD rights) {
    {
        std::lock_guard<std::mutex> lock(g_sc_mutex);
        if (!g_sc_handles.count(h) || h->manager != manager) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    if ((h->access & rights) != rights) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return h;
}

unsigned env_ms(const char *name, unsigned fallback) {
    const char *v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    return static_cast<unsigned>(std::strtoul(v, nullptr, 10));
}

bool is_plain(const Record &r) { return (r.type & QUILLON_SERVICE_PLAIN_PROGRAM) != 0; }

// Removes a service that was marked for deletion once it has stopped.
// Call with the registry lock held; answers whether it was removed.
bool drop_if_deleted_and_stopped(const std::string &dir, const std::string &key, const Record &r) {
    if (!r.deleted || effective_status(dir, key, r).status.dwCurrentState != SERVICE_STOPPED)
        return false;
    ::unlink(record_path(dir, key).c_str());
    ::unlink(status_path(dir, key).c_str());
    return true;
}

std::vector<std::string> all_keys(const std::string &dir) {
    std::vector<std::string> keys;
    DIR *d = ::opendir((dir + "/services").c_str());
    if (!d)
        return keys;
    while (dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".conf") == 0)
            keys.push_back(n.substr(0, n.size() - 5));
    }
    ::closedir(d);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// --------------------------------------------------------------- the image

bool is_executable_file(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Program and argv of a service image command line.
std::vector<std::string> image_argv(const std::string &image) {
    std::size_t b = image.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    std::string line = image.substr(b);
    if (line[0] == '"')
        return split_command_line(line);
    // Unquoted: the longest run of words naming an existing file is the program.
    std::size_t best = std::string::npos;
    for (std::size_t pos = 0; pos != std::string::npos;) {
        std::size_t space = line.find_first_of(" \t", pos);
        std::size_t end = space == std::string::npos ? line.size() : space;
        if (is_executable_file(line.substr(0, end)))
            best = end;
        pos = space == std::string::npos ? std::string::npos : space + 1;
    }
    if (best == std::string::npos)
        return split_command_line(line);
    std::vector<std::string> argv{line.substr(0, best)};
    for (std::string &a : split_command_line(line.substr(best)))
        argv.push_back(std::move(a));
    return argv;
}

// ------------------------------------------------------------ the spawning

struct Spawned {
    pid_t pid = 0;
    std::uint64_t start_time = 0;
};

// Spawns the image detached (double fork, own session).  `before_exec`
// runs in this process once the process exists and before its program
// starts, so its status can be written first.  Answers the process or the
// Windows error of the start.
template <class BeforeExec>
std::optional<Spawned> spawn_detached(const std::vector<std::string> &args, const std::vector<std::string> &env,
                                      const std::string &log, BeforeExec before_exec, DWORD &error) {
    std::vector<char *> argv, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int logfd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logfd < 0)
        logfd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int info[2], go[2];
    if (devnull < 0 || logfd < 0 || ::pipe2(info, O_CLOEXEC) != 0) {
        error = error_from_errno(errno);
        return std::nullopt;
    }
    if (::pipe2(go, O_CLOEXEC) != 0) {
        error = error_from_errno(errno);
        ::close(info[0]);
        ::close(info[1]);
        return std::nullopt;
    }
    pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::close(info[0]);
        ::close(go[1]);
        pid_t grandchild = ::fork();
        if (grandchild != 0) {
            ssize_t w = ::write(info[1], &grandchild, sizeof grandchild);
            (void)w;
            ::_exit(0);
        }
        ::setsid();
        char c;
        while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::dup2(devnull, 0);
        ::dup2(logfd, 1);
        ::dup2(logfd, 2);
        if (::chdir("/") != 0) {
        }
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            ::sigaction(s, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
        ::execve(argv[0], argv.data(), envp.data());
        int e = errno;
        ssize_t w = ::write(info[1], &e, sizeof e);
        (void)w;
        ::_exit(127);
    }
    ::close(info[1]);
    ::close(go[0]);
    ::close(devnull);
    ::close(logfd);
    std::optional<Spawned> result;
    if (child < 0) {
        error = error_from_errno(errno);
        ::close(go[1]);
        ::close(info[0]);
        return std::nullopt;
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_t pid = 0;
    if (!read_exact(info[0], &pid, sizeof pid) || pid <= 0) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        ::close(go[1]);
        ::close(info[0]);
        return std::nullopt;
    }
    Spawned s;
    s.pid = pid;
    if (auto st = read_proc_stat(pid))
        s.start_time = st->start_time;
    before_exec(s);
    ::close(go[1]); // the program may start
    int exec_errno = 0;
    bool failed = read_exact(info[0], &exec_errno, sizeof exec_errno);
    ::close(info[0]);
    if (failed) {
        error = exec_errno == ENOENT ? ERROR_FILE_NOT_FOUND : error_from_errno(exec_errno);
        return std::nullopt;
    }
    return s;
}

std::vector<std::string> service_environment(const std::string &dir, const std::string &name,
                                             const std::string &address) {
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) {
        std::string v = *e;
        if (v.rfind("QUILLON_SCM_DIR=", 0) == 0 || v.rfind("QUILLON_SCM_SERVICE=", 0) == 0 ||
            v.rfind("QUILLON_SCM_CONTROL=", 0) == 0)
            continue;
        env.push_back(v);
    }
    env.push_back("QUILLON_SCM_DIR=" + dir);
    env.push_back("QUILLON_SCM_SERVICE=" + name);
    env.push_back("QUILLON_SCM_CONTROL=" + address);
    return env;
}

// ------------------------------------------------------- stopping programs

// SIGTERM to the program's process group; a detached watcher sends SIGKILL
// when the program still lives after the grace time.
void stop_plain_program(pid_t pid, std::uint64_t start_time) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (!process_alive(pid, start_time)) { // the id now names another process
        if (pidfd >= 0)
            ::close(pidfd);
        return;
    }
    if (::kill(-pid, SIGTERM) != 0)
        ::kill(pid, SIGTERM);
    int grace = static_cast<int>(env_ms("QUILLON_SCM_KILL_GRACE_MS", 20000));
    pid_t child = ::fork();
    if (child == 0) {
        if (::fork() != 0)
            ::_exit(0);
        // Keep nothing of the caller open while waiting.
        if (pidfd > 3)
            ::syscall(SYS_close_range, 3u, static_cast<unsigned>(pidfd - 1), 0u);
        ::syscall(SYS_close_range, static_cast<unsigned>(pidfd < 3 ? 3 : pidfd + 1), ~0u, 0u);
        bool alive = true;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            int r;
            do
                r = ::poll(&p, 1, grace);
            while (r < 0 && errno == EINTR);
            alive = r == 0;
        } else {
            for (int waited = 0; waited < grace && alive; waited += 50) {
                struct timespec ts {0, 50 * 1000 * 1000};
                ::nanosleep(&ts, nullptr);
                alive = ::kill(pid, 0) == 0;
            }
        }
        if (alive) {
            ::kill(-pid, SIGKILL);
            if (pidfd >= 0)
                ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        }
        ::_exit(0);
    }
    if (child > 0)
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    if (pidfd >= 0)
        ::close(pidfd);
}

// ------------------------------------------------------------- operations

SC_HANDLE open_manager(bool remote, DWORD access) {
    if (remote) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string dir = scm_directory();
    for (const char *sub : {"/services", "/status", "/run", "/logs"}) {
        if (!make_dirs(dir + sub)) {
            SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    const DWORD read_rights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
    if ((access & ~read_rights) && ::access((dir + "/services").c_str(), W_OK) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return new_handle(true, access == SC_MANAGER_ALL_ACCESS ? 0xFFFFFFFFu : access | SC_MANAGER_CONNECT, dir, {});
}

// The registry key of a service name given by a caller; empty with the last
// error set when there is no name or it cannot name a service.
std::string key_of_name(const std::wstring *name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    std::string key = service_key(*name);
    if (key.empty())
        SetLastError(ERROR_INVALID_NAME);
    return key;
}

SC_HANDLE create_service(SC_HANDLE manager, const std::wstring *name, const std::wstring *display, DWORD access,
                         DWORD type, DWORD start, DWORD error_control, const std::wstring *image) {
    SC_HANDLE m = checked(manager, true, SC_MANAGER_CREATE_SERVICE);
    if (!m)
        return nullptr;
    std::string key = key_of_name(name);
    if (key.empty())
        return nullptr;
    if (!image) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const DWORD known_types =
        SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS | SERVICE_INTERACTIVE_PROCESS | QUILLON_SERVICE_PLAIN_PROGRAM;
    if (image->find_first_not_of(L" \t") == std::wstring::npos || start > SERVICE_DISABLED || (type & ~known_types) ||
        !(type & (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS)) || image->find(L'\n') != std::wstring::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Record r;
    r.name = to_utf8(*name);
    r.display = display && !display->empty() ? to_utf8(*display) : r.name;
    r.image = to_utf8(*image);
    r.type = type;
    r.start = start;
    r.error_control = error_control;
    std::string display_key = service_key(from_utf8(r.display));
    FileLock lock(lock_path(m->dir));
    if (!lock.locked()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    for (const std::string &other : all_keys(m->dir)) {
        std::optional<Record> o = load_record(m->dir, other);
        if (!o || drop_if_deleted_and_stopped(m->dir, other, *o))
            continue;
        if (other == key) {
            SetLastError(o->deleted ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
            return nullptr;
        }
        std::string other_display = service_key(from_utf8(o->display));
        if (other_display == display_key || other_display == key || other == display_key) {
            SetLastError(ERROR_DUPLICATE_SERVICE_NAME);
            return nullptr;
        }
    }
    ::unlink(status_path(m->dir, key).c_str());
    if (!save_record(m->dir, key, r)) {
        SetLastError(error_from_errno(errno));
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return new_handle(false, access == SERVICE_ALL_ACCESS ? 0xFFFFFFFFu : access, m->dir, key);
}

SC_HANDLE open_service(SC_HANDLE manager, const std::wstring *name, DWORD access) {
    SC_HANDLE m = checked(manager, true, SC_MANAGER_CONNECT);
    if (!m)
        return nullptr;
    std::string key = key_of_name(name);
    if (key.empty())
        return nullptr;
    std::optional<Record> r = load_record(m->dir, key);
    if (r && r->deleted) {
        FileLock lock(lock_path(m->dir));
        if (drop_if_deleted_and_stopped(m->dir, key, *r))
            r.reset();
    }
    if (!r) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    const DWORD write_rights = SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                               SERVICE_USER_DEFINED_CONTROL | DELETE;
    if ((access & write_rights) && ::access((m->dir + "/status").c_str(), W_OK) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return new_handle(false, access == SERVICE_ALL_ACCESS ? 0xFFFFFFFFu : access, m->dir, key);
}

// The record of an open service handle, or ERROR_SERVICE_DOES_NOT_EXIST.
std::optional<Record> record_of(SC_HANDLE s) {
    std::optional<Record> r = load_record(s->dir, s->key);
    if (!r)
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return r;
}

// The service record behind a handle holding `right`, for an operation that
// fills a status; nullopt with the last error set.
std::optional<Record> status_target(SC_HANDLE handle, DWORD right, LPSERVICE_STATUS out, SC_HANDLE &s) {
    s = checked(handle, false, right);
    if (!s)
        return std::nullopt;
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    return record_of(s);
}

BOOL start_service(SC_HANDLE service) {
    SC_HANDLE s = checked(service, false, SERVICE_START);
    if (!s)
        return FALSE;
    Spawned spawned;
    Record r;
    std::string address = control_address(s->dir, s->key);
    {
        FileLock lock(lock_path(s->dir));
        std::optional<Record> rec = record_of(s);
        if (!rec)
            return FALSE;
        r = *rec;
        if (r.deleted) {
            SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
            return FALSE;
        }
        if (r.start == SERVICE_DISABLED) {
            SetLastError(ERROR_SERVICE_DISABLED);
            return FALSE;
        }
        if (effective_status(s->dir, s->key, r).status.dwCurrentState != SERVICE_STOPPED) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        std::vector<std::string> argv = image_argv(r.image);
        if (argv.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        if (address[0] != '@')
            ::unlink(address.c_str());
        DWORD error = ERROR_SUCCESS;
        auto write_initial = [&](const Spawned &p) {
            StatusRecord st;
            st.status.dwServiceType = r.type & (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS);
            st.status.dwCurrentState = is_plain(r) ? SERVICE_RUNNING : SERVICE_START_PENDING;
            st.status.dwControlsAccepted = is_plain(r) ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
            st.status.dwWaitHint = is_plain(r) ? 0 : 2000;
            st.pid = p.pid;
            st.start_time = p.start_time;
            save_status(s->dir, s->key, st);
        };
        std::optional<Spawned> p =
            spawn_detached(argv, service_environment(s->dir, r.name, address), log_path(s->dir, s->key), write_initial, error);
        if (!p) {
            ::unlink(status_path(s->dir, s->key).c_str());
            SetLastError(error);
            return FALSE;
        }
        spawned = *p;
    }
    if (is_plain(r)) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    // Wait until the program's dispatcher listens on its control socket.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(env_ms("QUILLON_SCM_START_TIMEOUT_MS", 30000));
    for (;;) {
        int fd = connect_control(address);
        if (fd >= 0) {
            ::close(fd);
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        if (!process_alive(spawned.pid, spawned.start_time))
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-spawned.pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
    return FALSE;
}

} // namespace

// ------------------------------------------------------------------ the API

SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR, DWORD dwDesiredAccess) {
    return open_manager(lpMachineName && *lpMachineName, dwDesiredAccess);
}

SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR, DWORD dwDesiredAccess) {
    return open_manager(lpMachineName && *lpMachineName, dwDesiredAccess);
}

namespace {
std::optional<std::wstring> wide(LPCWSTR s) { return s ? std::optional<std::wstring>(s) : std::nullopt; }
std::optional<std::wstring> wide(LPCSTR s) { return s ? std::optional<std::wstring>(decode(s)) : std::nullopt; }
const std::wstring *ptr(const std::optional<std::wstring> &s) { return s ? &*s : nullptr; }
} // namespace

SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
                         LPCWSTR, LPDWORD, LPCWSTR, LPCWSTR, LPCWSTR) {
    auto name = wide(lpServiceName), display = wide(lpDisplayName), image = wide(lpBinaryPathName);
    return create_service(hSCManager, ptr(name), ptr(display), dwDesiredAccess, dwServiceType, dwStartType,
                          dwErrorControl, ptr(image));
}

SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCSTR lpBinaryPathName, LPCSTR,
                         LPDWORD, LPCSTR, LPCSTR, LPCSTR) {
    auto name = wide(lpServiceName), display = wide(lpDisplayName), image = wide(lpBinaryPathName);
    return create_service(hSCManager, ptr(name), ptr(display), dwDesiredAccess, dwServiceType, dwStartType,
                          dwErrorControl, ptr(image));
}

SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
    auto name = wide(lpServiceName);
    return open_service(hSCManager, ptr(name), dwDesiredAccess);
}

SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess) {
    auto name = wide(lpServiceName);
    return open_service(hSCManager, ptr(name), dwDesiredAccess);
}

BOOL DeleteService(SC_HANDLE hService) {
    SC_HANDLE s = checked(hService, false, DELETE);
    if (!s)
        return FALSE;
    FileLock lock(lock_path(s->dir));
    std::optional<Record> r = record_of(s);
    if (!r)
        return FALSE;
    if (r->deleted) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    r->deleted = true;
    if (!drop_if_deleted_and_stopped(s->dir, s->key, *r) && !save_record(s->dir, s->key, *r)) {
        SetLastError(error_from_errno(errno));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace {
BOOL change_description(SC_HANDLE hService, DWORD level, const std::optional<std::wstring> &text, bool info_given) {
    SC_HANDLE s = checked(hService, false, SERVICE_CHANGE_CONFIG);
    if (!s)
        return FALSE;
    if (level != SERVICE_CONFIG_DESCRIPTION || !info_given) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!text)
        return TRUE;
    FileLock lock(lock_path(s->dir));
    std::optional<Record> r = record_of(s);
    if (!r)
        return FALSE;
    r->description = to_utf8(*text);
    if (!save_record(s->dir, s->key, *r)) {
        SetLastError(error_from_errno(errno));
        return FALSE;
    }
    return TRUE;
}
} // namespace

BOOL ChangeServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo) {
    auto *d = static_cast<SERVICE_DESCRIPTIONW *>(lpInfo);
    return change_description(hService, dwInfoLevel, d ? wide(d->lpDescription) : std::nullopt, d != nullptr);
}

BOOL ChangeServiceConfig2A(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo) {
    auto *d = static_cast<SERVICE_DESCRIPTIONA *>(lpInfo);
    return change_description(hService, dwInfoLevel, d ? wide(d->lpDescription) : std::nullopt, d != nullptr);
}

BOOL StartServiceW(SC_HANDLE hService, DWORD, LPCWSTR *) { return start_service(hService); }
BOOL StartServiceA(SC_HANDLE hService, DWORD, LPCSTR *) { return start_service(hService); }

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
    DWORD right = 0;
    switch (dwControl) {
    case SERVICE_CONTROL_STOP:
        right = SERVICE_STOP;
        break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        right = SERVICE_PAUSE_CONTINUE;
        break;
    case SERVICE_CONTROL_INTERROGATE:
        right = SERVICE_INTERROGATE;
        break;
    default:
        if (dwControl < 128 || dwControl > 255) { // SHUTDOWN is the system's own
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        right = SERVICE_USER_DEFINED_CONTROL;
    }
    SC_HANDLE s = nullptr;
    std::optional<Record> r = status_target(hService, right, lpServiceStatus, s);
    if (!r)
        return FALSE;
    StatusRecord st = effective_status(s->dir, s->key, *r);
    *lpServiceStatus = st.status;
    if (st.status.dwCurrentState == SERVICE_STOPPED) {
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    if (is_plain(*r)) {
        if (dwControl == SERVICE_CONTROL_INTERROGATE)
            return TRUE;
        if (dwControl != SERVICE_CONTROL_STOP) {
            SetLastError(ERROR_INVALID_SERVICE_CONTROL);
            return FALSE;
        }
        FileLock lock(lock_path(s->dir));
        st = effective_status(s->dir, s->key, *r);
        if (st.status.dwCurrentState != SERVICE_RUNNING) {
            *lpServiceStatus = st.status;
            SetLastError(st.status.dwCurrentState == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE
                                                                     : ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
            return FALSE;
        }
        st.status.dwCurrentState = SERVICE_STOP_PENDING;
        st.status.dwControlsAccepted = 0;
        st.status.dwWaitHint = env_ms("QUILLON_SCM_KILL_GRACE_MS", 20000);
        save_status(s->dir, s->key, st);
        stop_plain_program(st.pid, st.start_time);
        *lpServiceStatus = st.status;
        return TRUE;
    }
    int fd = connect_control(control_address(s->dir, s->key));
    if (fd < 0) {
        SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        return FALSE;
    }
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ControlRequest req{kControlMagic, dwControl};
    ControlReply reply{};
    bool ok = write_exact(fd, &req, sizeof req) && read_exact(fd, &reply, sizeof reply) && reply.magic == kControlMagic;
    ::close(fd);
    if (!ok) {
        bool alive = effective_status(s->dir, s->key, *r).status.dwCurrentState != SERVICE_STOPPED;
        SetLastError(alive ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    *lpServiceStatus = reply.status;
    if (reply.error != ERROR_SUCCESS) {
        SetLastError(reply.error);
        return FALSE;
    }
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
    SC_HANDLE s = nullptr;
    std::optional<Record> r = status_target(hService, SERVICE_QUERY_STATUS, lpServiceStatus, s);
    if (!r)
        return FALSE;
    *lpServiceStatus = effective_status(s->dir, s->key, *r).status;
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
    {
        std::lock_guard<std::mutex> lock(g_sc_mutex);
        if (!g_sc_handles.erase(hSCObject)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete hSCObject;
    return TRUE;
}

// ------------------------------------------------------- listing for tools

namespace quillon::win::scm {

namespace {
ServiceInfo info_of(const std::string &dir, const std::string &key, const Record &r) {
    ServiceInfo i;
    i.name = r.name;
    i.display_name = r.display;
    i.description = r.description;
    i.image = r.image;
    i.type = r.type;
    i.start_type = r.start;
    i.marked_for_delete = r.deleted;
    StatusRecord st = effective_status(dir, key, r);
    i.status = st.status;
    i.pid = static_cast<DWORD>(st.pid);
    return i;
}
} // namespace

std::vector<ServiceInfo> list_services() {
    std::string dir = scm_directory();
    std::vector<ServiceInfo> out;
    FileLock lock(lock_path(dir));
    for (const std::string &key : all_keys(dir)) {
        std::optional<Record> r = load_record(dir, key);
        if (!r || (lock.locked() && drop_if_deleted_and_stopped(dir, key, *r)))
            continue;
        out.push_back(info_of(dir, key, *r));
    }
    std::sort(out.begin(), out.end(), [](const ServiceInfo &a, const ServiceInfo &b) { return a.name < b.name; });
    return out;
}

std::string registry_folder() { return scm_directory(); }

std::optional<ServiceInfo> find_service(const std::string &name) {
    std::string dir = scm_directory();
    std::string key = service_key(from_utf8(name));
    if (key.empty())
        return std::nullopt;
    std::optional<Record> r = load_record(dir, key);
    if (!r)
        return std::nullopt;
    return info_of(dir, key, *r);
}

const char *state_name(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
    }
}

} // namespace quillon::win::scm
