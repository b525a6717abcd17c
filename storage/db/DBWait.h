// How the access layer waits: for a connection's socket while the server
// answers a statement, and for a connection or a mutex that another thread
// gives back.  On the server core's threads (GNU Pth, one process thread) a
// wait goes through Pth, so every other request, beat and queue job of the
// core runs meanwhile.  Anywhere else (the importer, other process threads,
// programs without the core) a wait blocks the calling thread as a blocking
// call would.
#pragma once

#include <chrono>

namespace db_wait {

using Clock = std::chrono::steady_clock;

// True when the caller's waits go through Pth (it runs on the core's threads).
bool Cooperative();

// The calling thread as the holder of a lock: its Pth thread on the core's
// threads, null elsewhere.
const void* ThisThread();

// Waits until the socket is ready for what `events` asks of it
// (MYSQL_WAIT_READ, MYSQL_WAIT_WRITE, MYSQL_WAIT_EXCEPT) or, when `events`
// holds MYSQL_WAIT_TIMEOUT, until `timeout_ms` have passed.  Returns the
// events to hand back to the client: those asked for once the socket is
// ready, MYSQL_WAIT_TIMEOUT alone when the time ran out first.
int Socket(int fd, int events, unsigned int timeout_ms);

// Hand-off of locks between the core's threads.  Released() is called after
// a connection or a mutex was given back; it wakes every thread waiting in
// ForRelease(), which then tries to take what it waits for again.
void Released();
// Waits (on the core's threads only) for the next Released() or until
// `until`; false when the time ran out first.  Clock::time_point::max() waits
// without limit.
bool ForRelease(Clock::time_point until);

}  // namespace db_wait
