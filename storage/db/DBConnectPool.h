// A fixed set of open connections to one database.  GetConnect hands out a
// free connection already locked for the caller, or null; it never waits.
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
    // A free connection, locked for the caller; null when all stayed busy.
    CBaseConnect* GetConnect();
    void ReleaseConnect(CBaseConnect* connect);
    // Closes and destroys every connection; the pool is left empty.
    void CloseConnect();

    int m_nConnectCount;
    std::vector<CBaseConnect*> m_arrConnect;
    CDBConnectFactory* m_pConnectFactory;
    std::atomic<int> m_nLastBusy;  // where the next scan starts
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

// A connection of the module's orb5 pool; null when the module state does not
// exist.  Defined by the module core, which owns the pools.
CBaseConnect* GetConnect();
