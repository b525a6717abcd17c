#include "DBConnectPool.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "DBWait.h"
#include "db_debug.h"
#include "ldsql_mysql.h"

namespace {

// Every pool in existence, for the order of the pools: guards the list and
// each pool's list of connections.
std::mutex& pools_mutex() {
    static std::mutex m;
    return m;
}

std::vector<const CDBConnectPool*>& pools() {
    static std::vector<const CDBConnectPool*> list;
    return list;
}

}  // namespace

CDBConnectPool::CDBConnectPool(CDBConnectFactory* factory)
    : m_nConnectCount(0),
      m_pConnectFactory(factory),
      m_nLastBusy(0),
      m_nWaitSeconds(static_cast<int>(LDSQL_MYSQL::statement_limit_seconds)),
      m_nCloseWaitSeconds(static_cast<int>(LDSQL_MYSQL::statement_limit_seconds) + 5) {
    std::lock_guard<std::mutex> g(pools_mutex());
    pools().push_back(this);
}

CDBConnectPool::~CDBConnectPool() {
    CloseConnect();
    std::lock_guard<std::mutex> g(pools_mutex());
    std::erase(pools(), this);
}

#ifdef LEDGRA_DB_IMPORTER
// The importer keeps a connection that did not open (its statements fail) and
// always answers 0.
int CDBConnectPool::CreateConnect(const std::string& host, int port, const std::string& user,
                                  const std::string& password, const std::string& database,
                                  int count, DBConnectType type) {
    m_nConnectCount = count;
    if (!m_pConnectFactory) return 0;
    for (int i = 0; i < count; ++i) {
        CBaseConnect* c = m_pConnectFactory->CreateDBConnect(type);
        if (!c) continue;
        c->Init(host, port, user, password, database);
        c->Connect();
        std::lock_guard<std::mutex> g(pools_mutex());
        m_arrConnect.push_back(c);
    }
    return 0;
}
#else
int CDBConnectPool::CreateConnect(const std::string& host, int port, const std::string& user,
                                  const std::string& password, const std::string& database,
                                  int count, DBConnectType type) {
    LDB_DEBUG("CreateConnect");
    if (!m_pConnectFactory) return 0;
    m_nConnectCount = count;
    for (int i = 0; i < count; ++i) {
        LDB_DEBUG("create Connect  %d..", i);
        CBaseConnect* c = m_pConnectFactory->CreateDBConnect(type);
        if (!c) return -1;  // a type the factory does not make
        if (c->Init(host, port, user, password, database) != 0 || c->Connect() != 0) {
            LDB_DEBUG("Connect mysql db failed...");
            c->CloseConnect();
            delete c;
            return -1;
        }
        std::lock_guard<std::mutex> g(pools_mutex());
        m_arrConnect.push_back(c);
    }
    return 0;
}
#endif

CBaseConnect* CDBConnectPool::GetConnect() {
    if (m_bClosing || m_arrConnect.empty()) return nullptr;
    if (CBaseConnect* c = Scan()) return c;
    CBaseConnect* found = nullptr;
    if (MayWait()) {
        // A connection given back on another process thread wakes no one:
        // the pool is looked at again at least every 50 ms.  A pool that
        // starts closing sends its waiters away.
        ++m_nWaiters;
        const auto until = db_wait::Clock::now() + std::chrono::seconds(m_nWaitSeconds);
        while (!found && !m_bClosing && db_wait::Clock::now() < until) {
            db_wait::ForRelease(std::min(until, db_wait::Clock::now() + std::chrono::milliseconds(50)));
            found = Scan();
        }
        --m_nWaiters;  // the pool may be gone from here on
    }
    if (!found) LDB_DEBUG("ERROR free connect == NULL !!!!");
    return found;
}

bool CDBConnectPool::MayWait() const {
    const void* me = db_wait::ThisThread();
    if (!me) return false;
    std::lock_guard<std::mutex> g(pools_mutex());
    for (const CDBConnectPool* p : pools())
        if (p->m_nRank >= m_nRank && p->HoldsOne(me)) return false;
    return true;
}

int CDBConnectPool::HeldByThisThread() {
    const void* me = db_wait::ThisThread();
    if (!me) return 0;
    int n = 0;
    std::lock_guard<std::mutex> g(pools_mutex());
    for (const CDBConnectPool* p : pools())
        for (const CBaseConnect* c : p->m_arrConnect)
            if (c->HeldBy(me)) ++n;
    return n;
}

bool CDBConnectPool::HoldsOne(const void* thread) const {
    for (const CBaseConnect* c : m_arrConnect)
        if (c->HeldBy(thread)) return true;
    return false;
}

// Try-locks the connections from the one after the last found busy to the end
// of the list, then makes at most five passes from the first; never waits.
CBaseConnect* CDBConnectPool::Scan() {
    if (m_bClosing) return nullptr;
    const int n = static_cast<int>(m_arrConnect.size());
    int i = m_nLastBusy.load(std::memory_order_relaxed);
    if (i < -1) i = -1;
    int wraps = 0;
    for (;;) {
        if (++i >= n) {
            if (++wraps > 5) break;
            i = 0;
        }
        CBaseConnect* c = m_arrConnect[i];
        if (c->TryLock() == 0) return c;
#ifndef LEDGRA_DB_IMPORTER
        m_nLastBusy.store(i, std::memory_order_relaxed);
#endif
    }
    return nullptr;
}

void CDBConnectPool::ReleaseConnect(CBaseConnect* connect) {
    if (connect) connect->Release();
}

void CDBConnectPool::CloseConnect() {
    const std::vector<bool> taken = WaitUntilIdle();
    std::vector<CBaseConnect*> closing;
    {
        std::lock_guard<std::mutex> g(pools_mutex());
        closing.swap(m_arrConnect);
    }
    std::vector<std::function<int()>> enders;
    for (std::size_t i = 0; i < closing.size(); ++i) {
        if (!taken[i]) {
            // Read before it is disowned: its holder may destroy it from then on.
            std::function<int()> end = closing[i]->SessionEnder();
            if (closing[i]->Disown()) {
                LDB_DEBUG("a connection still taken is left to its holder");
                if (end) enders.push_back(std::move(end));
                continue;
            }
        }
        closing[i]->Release();
        closing[i]->CloseConnect();
        delete closing[i];
    }
    for (const std::function<int()>& end : enders)
        if (end() != 0) LDB_DEBUG("the session of a connection left to its holder could not be ended");
}

// Hands out nothing more, sends the waiters away and takes every connection
// as its holder gives it back; gives up after m_nCloseWaitSeconds.  Which
// connections it took.
std::vector<bool> CDBConnectPool::WaitUntilIdle() {
    m_bClosing = true;
    db_wait::Released();
    const auto start = db_wait::Clock::now();
    const auto until = start + std::chrono::seconds(m_nCloseWaitSeconds);
    // When the statements still running are looked at next (never when -1).
    auto end_statements_at = m_nEndStatementsAfterMs < 0
                                 ? db_wait::Clock::time_point::max()
                                 : start + std::chrono::milliseconds(m_nEndStatementsAfterMs);
    std::vector<bool> taken(m_arrConnect.size(), false);
    for (;;) {
        bool all = true;
        for (std::size_t i = 0; i < taken.size(); ++i) {
            if (!taken[i]) taken[i] = m_arrConnect[i]->TryLock() == 0;
            all = all && taken[i];
        }
        if ((all && m_nWaiters == 0) || db_wait::Clock::now() >= until) return taken;
        if (db_wait::Clock::now() >= end_statements_at) {
            // A statement that went on past the time (a row lock's wait, say)
            // is ended: its holder gets an error and gives the connection
            // back.  The ending waits for the server, and a holder may give
            // its connection back meanwhile: the next pass takes it.
            for (std::size_t i = 0; i < taken.size(); ++i) {
                if (taken[i]) continue;
                if (std::function<int()> end = m_arrConnect[i]->StatementEnder(); end && end() != 0)
                    LDB_DEBUG("a statement of a connection still taken could not be ended");
            }
            end_statements_at = db_wait::Clock::now() + std::chrono::milliseconds(std::max(m_nEndStatementsAfterMs, 100));
            continue;
        }
        if (db_wait::Cooperative())
            db_wait::ForRelease(std::min(until, db_wait::Clock::now() + std::chrono::milliseconds(50)));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

CConnectLock::CConnectLock(CBaseConnect* connect) : m_pConnect(connect) {}

CConnectLock::~CConnectLock() {
    if (m_pConnect) m_pConnect->Release();
}

CTransaction::CTransaction(CBaseConnect* connect)
    : m_pConnect(connect), m_bStarted(connect && connect->Start_Transaction() == 0), m_bOpen(m_bStarted) {}

CTransaction::~CTransaction() { Rollback(); }

// Without a started transaction the statements stood alone; the COMMIT then
// only reports whether the connection still answers.
int CTransaction::Commit() {
    if (!m_bStarted) return m_pConnect && m_pConnect->Commit() == 0 ? 0 : -1;
    if (!m_bOpen) return -1;  // ended already
    if (m_pConnect->Commit() != 0) return -1;  // rolled back by Rollback or the scope's end
    m_bOpen = false;
    return 0;
}

void CTransaction::Rollback() {
    if (!m_bOpen) return;
    m_bOpen = false;
    m_pConnect->Rollback();
}
