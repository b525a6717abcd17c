// A fixed set of open connections to one database.  GetConnect hands out a
// free connection already locked for the caller, or null.  Off the server
// core's threads it never waits; on them, a caller waits (through Pth) for a
// connection to be given back only while it holds no connection of this pool
// nor of any pool ranked with it or after it (see SetRank).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "BaseConnect.h"
#include "DBConnectFactory.h"

class CDBConnectPool {
public:
    explicit CDBConnectPool(CDBConnectFactory* factory);
    virtual ~CDBConnectPool();
    CDBConnectPool(const CDBConnectPool&) = delete;
    CDBConnectPool& operator=(const CDBConnectPool&) = delete;

    // Opens `count` connections; 0 on success, -1 when one failed.
    int CreateConnect(const std::string& host, int port, const std::string& user,
                      const std::string& password, const std::string& database, int count,
                      DBConnectType type);
    // A free connection, locked for the caller; null when all stayed busy or
    // the pool is closing.  When every connection is busy, a caller on the
    // core's threads waits until one is given back, at most m_nWaitSeconds,
    // unless it holds a connection of a pool of the same or a later rank
    // (this one included): then it gets null at once, since the connections
    // it would wait for could be held by threads that wait for it.
    CBaseConnect* GetConnect();
    void ReleaseConnect(CBaseConnect* connect);
    // Closes and destroys every connection; the pool is left empty.  The pool
    // hands out nothing more from the call on, and a connection still taken
    // (a statement of another thread may wait in it) is first waited for, up
    // to m_nCloseWaitSeconds.  One still taken then is left to its holder
    // rather than freed under it: its server session is ended, so the
    // statement fails instead of writing after the pool is gone, every later
    // statement on it fails, and the holder's release destroys it.
    void CloseConnect();

    // The pools' order: a request that takes connections of several pools
    // takes them by rising rank, and may wait for a connection only while it
    // holds none of a pool of the same or a later rank.  So no holder of a
    // connection waits for one that a waiter holds.  0 unless set; set it
    // before the pool is used.
    void SetRank(int rank) { m_nRank = rank; }

    // How many connections of every pool the calling thread of the server
    // core holds now (0 off the core's threads): what the core's waits ask
    // before they wait (register_hold_probe).
    static int HeldByThisThread();

    int m_nConnectCount;
    std::vector<CBaseConnect*> m_arrConnect;
    CDBConnectFactory* m_pConnectFactory;
    std::atomic<int> m_nLastBusy;  // where the next scan starts
    int m_nWaitSeconds;            // longest wait for a free connection
    int m_nCloseWaitSeconds;       // CloseConnect's longest wait for a taken one
    // Once CloseConnect has waited this long for a taken connection, the
    // statement it runs is ended (StatementEnder), and so is every later one
    // that outlasts it: its holder gets an error and gives the connection
    // back within the close's wait.  -1 (the default): statements run on.
    int m_nEndStatementsAfterMs = -1;

private:
    CBaseConnect* Scan();
    bool MayWait() const;
    bool HoldsOne(const void* thread) const;
    std::vector<bool> WaitUntilIdle();

    int m_nRank = 0;
    std::atomic<bool> m_bClosing{false};
    std::atomic<int> m_nWaiters{0};  // callers inside GetConnect's wait
};

// Gives a connection back when the scope ends.
class CConnectLock {
public:
    explicit CConnectLock(CBaseConnect* connect);
    virtual ~CConnectLock();
    CConnectLock(const CConnectLock&) = delete;
    CConnectLock& operator=(const CConnectLock&) = delete;

    CBaseConnect* m_pConnect;
};

// One transaction on a connection the caller holds: started by the
// constructor, rolled back when the scope ends unless Commit succeeded (a
// refused COMMIT too, so the connection is clean for the next statement; the
// server's error stays readable until then).  A start that failed leaves
// nothing to end.
//     CTransaction t(conn);
//     if (t.Failed()) return r_ERR;
//     if (conn->Insert(sql) == -1) return r_ERR;   // rolled back here
//     return t.Commit() == 0 ? r_DONE : r_ERR;
class CTransaction {
public:
    explicit CTransaction(CBaseConnect* connect);
    ~CTransaction();
    CTransaction(const CTransaction&) = delete;
    CTransaction& operator=(const CTransaction&) = delete;

    // START TRANSACTION was refused: the statements would each stand alone.
    bool Failed() const { return !m_bStarted; }
    // 0 when committed; -1 when the COMMIT was refused or the transaction
    // had ended before.
    int Commit();
    // Ends the transaction now, keeping nothing; later calls do nothing.
    void Rollback();

private:
    CBaseConnect* m_pConnect;
    bool m_bStarted;
    bool m_bOpen;
};

// A connection of the module's orb5 pool; null when the module state does not
// exist.  Defined by the module core, which owns the pools.
CBaseConnect* GetConnect();
