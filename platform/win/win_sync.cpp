#include "win_sync.h"
#include "win_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quillon::win::detail;

namespace {

struct Event : Object {
    std::mutex m;
    std::condition_variable cv;
    bool manual = false;
    bool signalled = false;

    DWORD wait(DWORD ms) override {
        std::unique_lock<std::mutex> lock(m);
        auto ready = [this] { return signalled; };
        if (ms == INFINITE)
            cv.wait(lock, ready);
        else if (ms == 0 ? !ready() : !cv.wait_for(lock, std::chrono::milliseconds(ms), ready))
            return WAIT_TIMEOUT;
        if (!manual)
            signalled = false;
        return WAIT_OBJECT_0;
    }
};

HANDLE create_event(BOOL manual, BOOL initial, bool named) {
    if (named) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto e = std::make_shared<Event>();
    e->manual = manual != FALSE;
    e->signalled = initial != FALSE;
    SetLastError(ERROR_SUCCESS);
    return add_handle(e);
}

// Counts the objects that became signalled, for WaitForMultipleObjects.
std::mutex g_signalled_mutex;
std::condition_variable g_signalled_cv;
std::uint64_t g_signalled = 0;

std::shared_ptr<Event> event_of(HANDLE h) {
    auto e = find_handle_as<Event>(h);
    if (!e)
        SetLastError(ERROR_INVALID_HANDLE);
    return e;
}

} // namespace

void quillon::win::detail::object_signalled() {
    {
        std::lock_guard<std::mutex> lock(g_signalled_mutex);
        ++g_signalled;
    }
    g_signalled_cv.notify_all();
}

BOOL CloseHandle(HANDLE hObject) {
    if (!remove_handle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    return create_event(bManualReset, bInitialState, lpName && *lpName);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    return create_event(bManualReset, bInitialState, lpName && *lpName);
}

BOOL SetEvent(HANDLE hEvent) {
    auto e = event_of(hEvent);
    if (!e)
        return FALSE;
    {
        std::lock_guard<std::mutex> lock(e->m);
        e->signalled = true;
    }
    if (e->manual)
        e->cv.notify_all();
    else
        e->cv.notify_one();
    object_signalled();
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    auto e = event_of(hEvent);
    if (!e)
        return FALSE;
    std::lock_guard<std::mutex> lock(e->m);
    e->signalled = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    std::shared_ptr<Object> o = find_handle(hHandle);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return o->wait(dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles || bWaitAll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Object>> objects;
    for (DWORD i = 0; i < nCount; ++i) {
        objects.push_back(find_handle(lpHandles[i]));
        if (!objects.back()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    const bool look = std::any_of(objects.begin(), objects.end(), [](const auto &o) { return !o->tells_signalled(); });
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(g_signalled_mutex);
            seen = g_signalled;
        }
        for (DWORD i = 0; i < nCount; ++i) {
            DWORD r = objects[i]->wait(0);
            if (r == WAIT_OBJECT_0)
                return WAIT_OBJECT_0 + i;
            if (r == WAIT_FAILED)
                return WAIT_FAILED;
        }
        const auto now = std::chrono::steady_clock::now();
        if (dwMilliseconds != INFINITE && now >= deadline)
            return WAIT_TIMEOUT;
        // Nothing tells of the end of a process that is not our child: look again.
        auto until = look ? now + std::chrono::milliseconds(20) : std::chrono::steady_clock::time_point::max();
        if (dwMilliseconds != INFINITE)
            until = std::min(until, deadline);
        std::unique_lock<std::mutex> lock(g_signalled_mutex);
        if (until == std::chrono::steady_clock::time_point::max())
            g_signalled_cv.wait(lock, [&] { return g_signalled != seen; });
        else
            g_signalled_cv.wait_until(lock, until, [&] { return g_signalled != seen; });
    }
}

void Sleep(DWORD dwMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds)); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
