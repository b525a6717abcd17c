#include "BaseMutex.h"

CBaseMutex::CBaseMutex() { pthread_mutex_init(&m_mutex, nullptr); }

CBaseMutex::~CBaseMutex() { pthread_mutex_destroy(&m_mutex); }

int CBaseMutex::Lock() { return pthread_mutex_lock(&m_mutex); }

int CBaseMutex::UnLock() { return pthread_mutex_unlock(&m_mutex); }

CMutexWaiter::CMutexWaiter(CBaseMutex* mutex) : m_pMutex(mutex) {
    if (m_pMutex) m_pMutex->Lock();
}

CMutexWaiter::~CMutexWaiter() {
    if (m_pMutex) m_pMutex->UnLock();
}
