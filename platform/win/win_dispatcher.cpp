// Service control manager: the service side (dispatcher, handler, status).
#include "win_internal.h"
#include "win_scm_store.h"
#include "win_service.h"
#include "win_text.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quillon::win::detail;
using namespace quillon::win::scm::detail;

namespace {

// One fixed value serves as the status handle for the whole process. It is only compared and never
// dereferenced.
SERVICE_STATUS_HANDLE const kStatusHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5C5C0001);

// State shared by the dispatcher's thread, the thread running the service main and any thread that
// reports a status. m guards it, and cv announces that the listener has closed or that the service
// main has returned.
struct Dispatcher {
    std::mutex m;
    std::condition_variable cv;
    // True while dispatch runs; registering a handler and reporting a status fail outside that
    // time.
    bool active = false;
    // Tells the dispatcher's loop to end. It is set before STOPPED is saved, because the save
    // waits for the loop to close the socket.
    bool stopped = false;
    bool main_done = false;
    std::string dir, key, address;
    std::wstring name;
    LPHANDLER_FUNCTION handler = nullptr;
    // The last status the service reported, used to judge and answer control requests.
    SERVICE_STATUS status{};
    // Saved next to the pid in each status record, since a pid alone may later belong to another
    // process.
    std::uint64_t start_time = 0;
    // The control socket; owned by the dispatcher's thread, which closes it
    // (and removes its name) before STOPPED is published, so a start that
    // follows finds the name free and its own socket stays reachable.
    int listener = -1;
    std::thread::id loop_thread;
};

Dispatcher g;

// Closes the control socket and removes its name; g.m held.
void close_listener_locked() {
    // A second call does nothing, so both the loop and a STOPPED report on the loop's thread may
    // call this.
    if (g.listener < 0)
        return;
    ::close(g.listener);
    g.listener = -1;
    // An address beginning with '@' has no file to remove.
    if (g.address[0] != '@')
        ::unlink(g.address.c_str());
    // Wakes a SetServiceStatus call that waits for the listener to become -1.
    g.cv.notify_all();
}

// An empty variable counts as unset, so callers need only one null check.
const char *env(const char *name) {
    const char *v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// The answer to one control request; the handler runs on this thread.
ControlReply serve(DWORD control) {
    ControlReply reply{kControlMagic, ERROR_SUCCESS, {}};
    LPHANDLER_FUNCTION handler;
    {
        // The handler is copied and the lock released before the call, because a handler normally
        // calls SetServiceStatus, which takes g.m again; holding the lock would deadlock.
        std::lock_guard<std::mutex> lock(g.m);
        handler = g.handler;
        DWORD state = g.status.dwCurrentState;
        DWORD accepted = g.status.dwControlsAccepted;
        bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
        if (state == SERVICE_STOPPED)
            reply.error = ERROR_SERVICE_NOT_ACTIVE;
        else if (!handler)
            reply.error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        else if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_PAUSE ||
                 control == SERVICE_CONTROL_CONTINUE || control == SERVICE_CONTROL_SHUTDOWN) {
            // PAUSE and CONTINUE share one accept bit. With accepted = STOP | SHUTDOWN in RUNNING,
            // PAUSE is answered with ERROR_INVALID_SERVICE_CONTROL. Other controls such as
            // INTERROGATE skip this check and reach the handler even in a pending state.
            DWORD needed = control == SERVICE_CONTROL_STOP       ? SERVICE_ACCEPT_STOP
                           : control == SERVICE_CONTROL_SHUTDOWN ? SERVICE_ACCEPT_SHUTDOWN
                                                                 : SERVICE_ACCEPT_PAUSE_CONTINUE;
            if (pending)
                reply.error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
            else if (!(accepted & needed))
                reply.error = ERROR_INVALID_SERVICE_CONTROL;
        }
        reply.status = g.status;
    }
    if (reply.error != ERROR_SUCCESS)
        return reply;
    handler(control);
    std::lock_guard<std::mutex> lock(g.m);
    // Read again after the handler, so the reply shows what it reported, for example STOP_PENDING
    // where the copy above still said RUNNING.
    reply.status = g.status;
    return reply;
}

void handle_connection(int fd) {
    // Connections are served one by one on the dispatcher's thread. The 5 second limit on each
    // receive keeps a client that sends nothing from blocking all others for good.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ControlRequest req{};
    // A short or foreign request is closed without a reply.
    if (read_exact(fd, &req, sizeof req) && req.magic == kControlMagic) {
        ControlReply reply = serve(req.control);
        write_exact(fd, &reply, sizeof reply);
    }
    ::close(fd);
}

// Runs the service: checks that this process may serve, opens the control socket, starts the
// service main on its own thread and answers controls on the calling one until STOPPED is
// reported. Returns TRUE only after that.
template <class Ch, class Main>
BOOL dispatch(const Ch *table_name, Main service_main, bool table_ok) {
    if (!table_ok) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const char *dir = env("QUILLON_SCM_DIR");
    const char *name = env("QUILLON_SCM_SERVICE");
    const char *address = env("QUILLON_SCM_CONTROL");
    if (!dir || !name || !address) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    // Only the process the manager started for this service may serve it;
    // a child that inherited the environment may not.
    std::optional<StatusRecord> started = load_status(dir, service_key(quillon::win::from_utf8(name)));
    if (!started || started->pid != ::getpid()) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(g.m);
        // One process can run one dispatcher at a time, since all state is in g.
        if (g.active) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        g.active = true;
        g.stopped = false;
        g.main_done = false;
        g.dir = dir;
        g.name = quillon::win::from_utf8(name);
        g.key = service_key(g.name);
        g.address = address;
        g.handler = nullptr;
        g.status = SERVICE_STATUS{};
        g.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        // Until the service reports for itself it counts as starting, so an early STOP is refused
        // instead of lost.
        g.status.dwCurrentState = SERVICE_START_PENDING;
        if (auto st = read_proc_stat(::getpid()))
            g.start_time = st->start_time;
    }
    int lfd = listen_control(address);
    if (lfd < 0) {
        std::lock_guard<std::mutex> lock(g.m);
        // Undone on failure, so that a later call is not refused as already running.
        g.active = false;
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    (void)table_name;
    {
        // Both fields must be set before the service main starts, because it may report STOPPED at
        // once and SetServiceStatus then compares its thread with loop_thread.
        std::lock_guard<std::mutex> lock(g.m);
        g.listener = lfd;
        g.loop_thread = std::this_thread::get_id();
    }
    std::thread main_thread([service_main] {
        service_main();
        std::lock_guard<std::mutex> lock(g.m);
        g.main_done = true;
        g.cv.notify_all();
    });
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(g.m);
            if (g.stopped) {
                close_listener_locked();
                break;
            }
        }
        pollfd p{lfd, POLLIN, 0};
        // The 50 ms limit lets the loop look at g.stopped regularly, so without a request in
        // progress the socket closes soon after a stop.
        if (::poll(&p, 1, 50) > 0) {
            // SOCK_CLOEXEC keeps the connection from being inherited by programs the service
            // starts.
            int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                handle_connection(fd);
        }
    }
    std::unique_lock<std::mutex> lock(g.m);
    // Gives the service main 2 seconds to return. A linger of 600 ms is joined; one of 3000 ms is
    // detached, since destroying a thread that is still joinable would end the process.
    bool finished = g.cv.wait_for(lock, std::chrono::seconds(2), [] { return g.main_done; });
    lock.unlock();
    if (finished)
        main_thread.join();
    else
        main_thread.detach(); // the service's main still runs after reporting STOPPED
    lock.lock();
    // From here on, a status report from a service main that is still running fails with
    // ERROR_INVALID_HANDLE.
    g.active = false;
    g.handler = nullptr;
    return TRUE;
}

SERVICE_STATUS_HANDLE register_handler(const std::wstring *name, LPHANDLER_FUNCTION proc) {
    if (!name || !proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g.m);
    if (!g.active) {
        SetLastError(ERROR_SERVICE_NOT_IN_EXE);
        return nullptr;
    }
    // Both names go through service_key, so they are compared in the registry's key form.
    // Registering again replaces the handler.
    if (service_key(*name) != g.key) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    g.handler = proc;
    return kStatusHandle;
}

} // namespace

// Only the first table entry is used. The service procedure is copied into the lambda, so the
// thread does not depend on the caller's table.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW *lpServiceStartTable) {
    bool ok = lpServiceStartTable && lpServiceStartTable[0].lpServiceProc;
    LPSERVICE_MAIN_FUNCTIONW proc = ok ? lpServiceStartTable[0].lpServiceProc : nullptr;
    return dispatch<wchar_t>(ok ? lpServiceStartTable[0].lpServiceName : nullptr,
                             [proc] {
                                 std::wstring name = g.name;
                                 // The service main receives modifiable strings, so the name is
                                 // copied into a buffer that lives until it returns. It gets argc
                                 // 1 and a list closed by a null pointer.
                                 std::vector<wchar_t> buf(name.begin(), name.end());
                                 buf.push_back(L'\0');
                                 LPWSTR argv[] = {buf.data(), nullptr};
                                 proc(1, argv);
                             },
                             ok);
}

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA *lpServiceStartTable) {
    bool ok = lpServiceStartTable && lpServiceStartTable[0].lpServiceProc;
    LPSERVICE_MAIN_FUNCTIONA proc = ok ? lpServiceStartTable[0].lpServiceProc : nullptr;
    return dispatch<char>(ok ? lpServiceStartTable[0].lpServiceName : nullptr,
                          [proc] {
                              // The narrow version passes the name through encode_lossy before
                              // building the same argument list.
                              std::string name = quillon::win::encode_lossy(g.name);
                              std::vector<char> buf(name.begin(), name.end());
                              buf.push_back('\0');
                              LPSTR argv[] = {buf.data(), nullptr};
                              proc(1, argv);
                          },
                          ok);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc) {
    // A null name stays apart from an empty one and is refused with ERROR_INVALID_PARAMETER.
    std::optional<std::wstring> name = lpServiceName ? std::optional<std::wstring>(lpServiceName) : std::nullopt;
    return register_handler(name ? &*name : nullptr, lpHandlerProc);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc) {
    std::optional<std::wstring> name =
        lpServiceName ? std::optional<std::wstring>(quillon::win::decode(lpServiceName)) : std::nullopt;
    return register_handler(name ? &*name : nullptr, lpHandlerProc);
}

// Checks the report, closes the control socket first when it says STOPPED, then saves the record
// to the registry and finally updates the copy in memory.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
    if (hServiceStatus != kStatusHandle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // States run from SERVICE_STOPPED (1) to SERVICE_PAUSED (7), so 0 or 8 gives
    // ERROR_INVALID_DATA, while a null pointer gives ERROR_INVALID_PARAMETER.
    if (!lpServiceStatus || lpServiceStatus->dwCurrentState < SERVICE_STOPPED ||
        lpServiceStatus->dwCurrentState > SERVICE_PAUSED) {
        SetLastError(lpServiceStatus ? ERROR_INVALID_DATA : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::unique_lock<std::mutex> lock(g.m);
    if (!g.active) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpServiceStatus->dwCurrentState == SERVICE_STOPPED) {
        // The control socket goes first: once STOPPED is read, the service
        // may be started again and its new process binds the same name.
        g.stopped = true;
        // A handler runs on the loop's own thread, where waiting for the loop would only time out,
        // so it closes the socket itself. Any other thread waits up to 2 seconds, with g.m
        // released so that the loop can take it.
        if (std::this_thread::get_id() == g.loop_thread)
            close_listener_locked();
        else
            g.cv.wait_for(lock, std::chrono::seconds(2), [] { return g.listener < 0; });
    }
    StatusRecord rec;
    rec.status = *lpServiceStatus;
    rec.pid = ::getpid();
    rec.start_time = g.start_time;
    // Saved before g.status changes: if the write fails, control replies keep showing the last
    // status that was stored.
    if (!save_status(g.dir, g.key, rec)) {
        SetLastError(error_from_errno(errno));
        return FALSE;
    }
    g.status = *lpServiceStatus;
    if (lpServiceStatus->dwCurrentState == SERVICE_STOPPED) {
        g.stopped = true;
        g.cv.notify_all();
    }
    return TRUE;
}
