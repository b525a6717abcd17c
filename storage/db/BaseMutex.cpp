#include "BaseMutex.h"

#include "DBWait.h"

CBaseMutex::CBaseMutex() { pthread_mutex_init(&m_mutex, nullptr); }

CBaseMutex::~CBaseMutex() { pthread_mutex_destroy(&m_mutex); }

int CBaseMutex::Lock() {
    if (!db_wait::Cooperative()) return pthread_mutex_lock(&m_mutex);
    // The core's threads share one process thread: a blocking lock would stop
    // the holder too.
    // (One given back on another process thread wakes no one: tried again
    // at least every 50 ms.)
    while (pthread_mutex_trylock(&m_mutex) != 0)
        db_wait::ForRelease(db_wait::Clock::now() + std::chrono::milliseconds(50));
    return 0;
}

int CBaseMutex::UnLock() {
    const int rc = pthread_mutex_unlock(&m_mutex);
    db_wait::Released();
    return rc;
}

CMutexWaiter::CMutexWaiter(CBaseMutex* mutex) : m_pMutex(mutex) {
    if (m_pMutex) m_pMutex->Lock();
}

CMutexWaiter::~CMutexWaiter() {
    if (m_pMutex) m_pMutex->UnLock();
}
