// A small non-recursive mutex and its scope guard.
#pragma once

#include <pthread.h>

class CBaseMutex {
public:
    CBaseMutex();
    virtual ~CBaseMutex();
    CBaseMutex(const CBaseMutex&) = delete;
    CBaseMutex& operator=(const CBaseMutex&) = delete;

    // Waits for the mutex; 0 on success.  On the server core's threads the
    // wait goes through Pth, so the holder (another thread of the core, in
    // the middle of a statement perhaps) runs on and gives it back.
    int Lock();
    int UnLock();   // frees it; 0 on success

    pthread_mutex_t m_mutex;
};

// Locks the mutex (when not null) for the lifetime of the guard.  Keep the
// guard in a named variable for the whole scope it protects.
class CMutexWaiter {
public:
    explicit CMutexWaiter(CBaseMutex* mutex);
    virtual ~CMutexWaiter();
    CMutexWaiter(const CMutexWaiter&) = delete;
    CMutexWaiter& operator=(const CMutexWaiter&) = delete;

    CBaseMutex* m_pMutex;
};
