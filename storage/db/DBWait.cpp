/*
 * Each wait here goes one of two ways, chosen on every call by Cooperative(). A core thread
 * suspends in Pth events, which lets the other core threads run; any other thread blocks in
 * poll(2) or, in ForRelease, returns false at once. Released and ForRelease share one condition
 * variable and a waiter count, and a wake-up hands over nothing: the woken thread must try again
 * for what it wants. The importer build keeps just the poll and stubs.
 */
#include "DBWait.h"

#include <errno.h>
#include <mysql.h>
#include <poll.h>

#include <atomic>

#ifndef LEDGRA_DB_IMPORTER
#include <pth.h>

#include "jabberd.h"
#endif

namespace db_wait {

namespace {

constexpr int kSocketEvents = MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT;

// The wait of a thread that may block: poll(2).
int PollSocket(int fd, int events, unsigned int timeout_ms) {
    pollfd p{fd, 0, 0};
    if (events & MYSQL_WAIT_READ) p.events |= POLLIN;
    if (events & MYSQL_WAIT_WRITE) p.events |= POLLOUT;
    if (events & MYSQL_WAIT_EXCEPT) p.events |= POLLPRI;
    const int limit = events & MYSQL_WAIT_TIMEOUT ? static_cast<int>(timeout_ms) : -1;
    int n;
    while ((n = poll(&p, 1, limit)) < 0 && errno == EINTR) {
    }
    // An error other than EINTR (n below 0) counts as ready too, so the client's next socket call
    // meets it. The mask keeps MYSQL_WAIT_TIMEOUT out of a ready answer.
    return n == 0 ? MYSQL_WAIT_TIMEOUT : events & kSocketEvents;
}

#ifndef LEDGRA_DB_IMPORTER
// pth_timeout takes seconds and microseconds: 1500 ms becomes (1, 500000).
pth_time_t PthDelay(long long ms) { return pth_timeout(static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)); }

// Threads waiting in ForRelease, and what wakes them; touched only on the
// core's threads.
pth_mutex_t g_releaseMutex = PTH_MUTEX_INIT;
pth_cond_t g_released = PTH_COND_INIT;
std::atomic<int> g_waiters{0};  // read by Released() on any thread
#endif

}  // namespace

#ifdef LEDGRA_DB_IMPORTER
bool Cooperative() { return false; }
const void* ThisThread() { return nullptr; }
int Socket(int fd, int events, unsigned int timeout_ms) { return PollSocket(fd, events, timeout_ms); }
void Released() {}
bool ForRelease(Clock::time_point) { return false; }
#else
bool Cooperative() { return jabberd_core_thread() != 0; }

const void* ThisThread() { return Cooperative() ? pth_self() : nullptr; }

int Socket(int fd, int events, unsigned int timeout_ms) {
    if (!Cooperative()) return PollSocket(fd, events, timeout_ms);
    unsigned long goal = 0;
    if (events & MYSQL_WAIT_READ) goal |= PTH_UNTIL_FD_READABLE;
    if (events & MYSQL_WAIT_WRITE) goal |= PTH_UNTIL_FD_WRITEABLE;
    if (events & MYSQL_WAIT_EXCEPT) goal |= PTH_UNTIL_FD_EXCEPTION;
    pth_event_t ready = pth_event(PTH_EVENT_FD | goal, fd);
    if (!ready) return PollSocket(fd, events, timeout_ms);  // a descriptor Pth cannot watch
    pth_event_t limit = nullptr;
    if (events & MYSQL_WAIT_TIMEOUT) {
        limit = pth_event(PTH_EVENT_TIME, PthDelay(timeout_ms));
        // Joined into one ring, the two events let pth_wait return on whichever comes first.
        pth_event_concat(ready, limit, nullptr);
    }
    pth_wait(ready);
    // A descriptor that failed is handed back as ready: the client's next
    // read or write reports what went wrong.
    const bool done = pth_event_status(ready) != PTH_STATUS_PENDING;
    if (limit) {
        pth_event_isolate(ready);
        pth_event_free(limit, PTH_FREE_THIS);
    }
    pth_event_free(ready, PTH_FREE_THIS);
    return done ? events & kSocketEvents : MYSQL_WAIT_TIMEOUT;
}

void Released() {
    // Pth may be called on the core's threads only, so a release elsewhere wakes no one and
    // waiters need a time limit of their own to notice it. TRUE wakes all waiters, not one.
    if (g_waiters > 0 && Cooperative()) pth_cond_notify(&g_released, TRUE);
}

bool ForRelease(Clock::time_point until) {
    if (!Cooperative()) return false;
    pth_event_t limit = nullptr;
    if (until != Clock::time_point::max()) {
        // Rounded up, so that 0.3 ms left waits 1 ms instead of counting as run out.
        const long long left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        limit = pth_event(PTH_EVENT_TIME, PthDelay(left));
    }
    pth_mutex_acquire(&g_releaseMutex, FALSE, nullptr);
    ++g_waiters;
    // Gives up the mutex while waiting and holds it again on return; a null limit waits for a
    // notification alone.
    pth_cond_await(&g_released, &g_releaseMutex, limit);
    --g_waiters;
    pth_mutex_release(&g_releaseMutex);
    const bool timed_out = limit && pth_event_status(limit) == PTH_STATUS_OCCURRED;
    if (limit) pth_event_free(limit, PTH_FREE_THIS);
    return !timed_out;
}
#endif

}  // namespace db_wait
