// The abstract database connection: server settings, a busy lock and the
// statement operations.  Statement operations return 0 on success and -1 on
// failure; Select and ExecQuery return the number of rows placed in the set.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "DataRecordSet.h"

enum DB_CONNECT_TYPE { DB_CONNECT_MYSQL = 0, DB_CONNECT_SQL2000 = 1 };
typedef DB_CONNECT_TYPE DBConnectType;

class CBaseConnect {
public:
    CBaseConnect();
    CBaseConnect(const CBaseConnect&) = delete;
    CBaseConnect& operator=(const CBaseConnect&) = delete;

    virtual ~CBaseConnect();
    virtual int ExecQuery(const std::string& sql, RecordSet* rs) = 0;
    virtual int UpDate(const std::string& sql) = 0;
    virtual int Insert(const std::string& sql) = 0;
    virtual int Delete(const std::string& sql) = 0;
    virtual int Select(const std::string& sql, RecordSet* rs) = 0;
    virtual int Ping() = 0;
    virtual int ShutDown() = 0;
    virtual int ReBoot() = 0;
    virtual int Start_Transaction() = 0;
    virtual int Commit() = 0;
    virtual int Rollback() = 0;
    virtual const char* Get_client_info() = 0;
    virtual unsigned long Get_client_version() = 0;
    virtual const char* Get_host_info() = 0;
    virtual const char* Get_server_info() = 0;
    virtual unsigned long Get_server_version() = 0;
    virtual const char* Get_character_set_name() = 0;
    // First cell of the first row, or "-1".
    virtual std::string ExecQueryGetSingValue(const std::string& sql) = 0;
    // The server's current date and time, or "-1".
    virtual std::string GetSysTime() = 0;
    virtual int Create_db(const std::string& name) = 0;
#ifndef LEDGRA_DB_IMPORTER
    virtual int Table_exist(const std::string& table) = 0;
    virtual int Create_table(const std::string& sql) = 0;
#endif
    virtual int Connect() = 0;
    virtual void CloseConnect() = 0;
    virtual CDBDataType ChangeDataType(int mysqlType) = 0;

    // Stores the server settings and sets up the busy lock; once, before Connect.
    int Init(const std::string& host, int port, const std::string& user,
             const std::string& password, const std::string& database);
    // Takes the busy lock without waiting: 0 when the caller now holds it,
    // non-zero when anybody (the caller included) holds it.
    int TryLock();
    // Frees the busy lock; a thread of the server core waiting for a free
    // connection tries again.
    int Release();
    // The busy lock is held by `thread`, a thread of the server core
    // (db_wait::ThisThread()); false for null.
    bool HeldBy(const void* thread) const;

    // Leaves the connection to its holder (its pool stopped waiting for it):
    // from now on every statement on it fails as on a lost connection, without
    // a reconnect, and the holder's Release closes and destroys it.  false
    // when it was given back meanwhile: the caller holds it then.
    bool Disown();
    // Every statement fails: the connection was left to its holder.
    bool Disowned() const { return m_bDisowned; }
    // A call that ends the connection's server session while it still runs
    // the statement it runs now (so that a statement waiting in it fails
    // instead of running on; a session that has moved on is left alone),
    // which needs nothing of the connection: it may run after the connection
    // is gone.  0 from the call when the session no longer runs that
    // statement; empty when there is none.
    virtual std::function<int()> SessionEnder() { return {}; }
    // The same for the statement alone: a call that ends the statement the
    // connection runs now while the server still runs it (its holder gets an
    // error, the session and the connection stay); empty when there is none.
    virtual std::function<int()> StatementEnder() { return {}; }

    pthread_mutex_t m_mutex;
    std::string m_strHost;
    int m_nPort;
    std::string m_strUser;
    std::string m_strPassword;
    std::string m_strDatabase;

private:
    bool m_bMutexReady;
    std::atomic<const void*> m_pHolder{nullptr};  // who took the busy lock, while it is held
    std::mutex m_disownGuard;                     // a Disown against its holder's Release
    std::atomic<bool> m_bDisowned{false};
};
