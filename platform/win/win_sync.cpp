#include "win_sync.h"
#include "win_internal.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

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
        else if (!cv.wait_for(lock, std::chrono::milliseconds(ms), ready))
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

std::shared_ptr<Event> event_of(HANDLE h) {
    auto e = find_handle_as<Event>(h);
    if (!e)
        SetLastError(ERROR_INVALID_HANDLE);
    return e;
}

} // namespace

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

void Sleep(DWORD dwMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds)); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
