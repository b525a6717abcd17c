/*
 * Keeps a connection's server settings and the busy lock that gives it to one holder at a time.
 * Init has to succeed first, since TryLock and Release return -1 until the mutex exists. Disown
 * leaves a held connection to its holder, whose Release then closes and deletes it.
 */
#include "BaseConnect.h"

#include "DBWait.h"

CBaseConnect::CBaseConnect() : m_nPort(0), m_bMutexReady(false) {}

CBaseConnect::~CBaseConnect() {
    if (m_bMutexReady) pthread_mutex_destroy(&m_mutex);
}

int CBaseConnect::Init(const std::string& host, int port, const std::string& user,
                       const std::string& password, const std::string& database) {
    m_strHost = host;
    m_nPort = port;
    m_strUser = user;
    m_strPassword = password;
    m_strDatabase = database;
    if (m_bMutexReady) return 0;
    if (pthread_mutex_init(&m_mutex, nullptr) != 0) return -1;
    m_bMutexReady = true;
    return 0;
}

int CBaseConnect::TryLock() {
    if (!m_bMutexReady) return -1;
    const int rc = pthread_mutex_trylock(&m_mutex);
    if (rc == 0) m_pHolder.store(db_wait::ThisThread(), std::memory_order_relaxed);
    return rc;
}

int CBaseConnect::Release() {
    if (!m_bMutexReady) return -1;
    int rc;
    bool disowned;
    {
        // With the guard held, a concurrent Disown either sets its flag before it is read here, or
        // finds the mutex free and takes it.
        std::lock_guard<std::mutex> g(m_disownGuard);
        m_pHolder.store(nullptr, std::memory_order_relaxed);
        rc = pthread_mutex_unlock(&m_mutex);
        disowned = m_bDisowned;
    }
    db_wait::Released();
    if (disowned) {  // its pool is gone: the last holder ends it
        CloseConnect();
        // No member may be touched from here on; rc is a local.
        delete this;
    }
    return rc;
}

bool CBaseConnect::Disown() {
    std::lock_guard<std::mutex> g(m_disownGuard);
    if (TryLock() == 0) return false;
    m_bDisowned = true;
    return true;
}

bool CBaseConnect::HeldBy(const void* thread) const {
    return thread && m_pHolder.load(std::memory_order_relaxed) == thread;
}
