// The connection over the MariaDB/MySQL C client.
#pragma once

#include <chrono>
#include <string>

#include "BaseConnect.h"
#include "ldsql_mysql.h"

// A statement given up at the time limit: the server session that may still
// run it, its first bytes and when it was sent.
struct GivenUpStatement {
    unsigned long session = 0;  // 0: none
    std::string head;
    std::chrono::steady_clock::time_point sent;
};

class CMysqlConnect : public CBaseConnect {
public:
    CMysqlConnect();
    ~CMysqlConnect() override;

    int ExecQuery(const std::string& sql, RecordSet* rs) override;
    int UpDate(const std::string& sql) override;
    int Insert(const std::string& sql) override;
    int Delete(const std::string& sql) override;
    int Select(const std::string& sql, RecordSet* rs) override;
    int Ping() override;
    int ShutDown() override;
    int ReBoot() override;
    int Start_Transaction() override;
    int Commit() override;
    int Rollback() override;
    const char* Get_client_info() override;
    unsigned long Get_client_version() override;
    const char* Get_host_info() override;
    const char* Get_server_info() override;
    unsigned long Get_server_version() override;
    const char* Get_character_set_name() override;
    std::string ExecQueryGetSingValue(const std::string& sql) override;
    std::string GetSysTime() override;
    int Create_db(const std::string& name) override;
#ifndef LEDGRA_DB_IMPORTER
    int Table_exist(const std::string& table) override;
    int Create_table(const std::string& sql) override;
#endif
    int Connect() override;
    void CloseConnect() override;
    CDBDataType ChangeDataType(int mysqlType) override;
    // A KILL of the server session of the statement running now, from a
    // connection of its own and only while the session still runs that
    // statement (see EndStatement), tried a few times; empty when no
    // statement was sent on the session.
    std::function<int()> SessionEnder() override;
    // A KILL QUERY ID of the statement running now, from a connection of its
    // own, only while the session still runs that statement; tried once.
    std::function<int()> StatementEnder() override;

    // Ends the session of `st` from a connection of its own opened with this
    // connection's settings, only while that session still runs it (same id,
    // account and text, running since it was sent: never another statement's
    // session, not even after a server restart reused the id).  0 when the
    // session no longer runs it; -1 when that could not be found out (the
    // kill's connection refused, say).  Needs nothing of the connection but
    // its settings.
    int EndStatement(const GivenUpStatement& st) const;
    // The same look and kill run on this connection, as one of its
    // statements: for when the kill's own connection is refused (the
    // account at its connection limit, this connection among them).  0 when
    // the session no longer runs `st`; -1 when that could not be found out.
    int EndStatementHere(const GivenUpStatement& st);

    // Opens the socket again with the stored settings; 0 or -1.
    int connect_single_socket(LDSQL_MYSQL::sql_socket* s);

    LDSQL_MYSQL::sql_socket* m_pSQLSocket;

    // Seconds a connect, or a statement's wait for the server, may take; 0
    // without limit (the importer's connections).  Taken at each (re)connect.
    // A statement past it fails as on a lost connection, and the connection,
    // closed by the client, is opened again on its next use.
#ifdef LEDGRA_DB_IMPORTER
    unsigned int m_nTimeLimit = 0;
#else
    unsigned int m_nTimeLimit = LDSQL_MYSQL::statement_limit_seconds;
#endif

    // Result code (0, 1 lost connection, -1 other error) of the last statement.
    int LastResult() const { return m_nLastResult; }

    // A statement without rows (as Insert) in two halves, so that the caller
    // can work while the server runs it.  SendStatement returns once the
    // statement is sent: 0, or -1 when it could not be.  FinishStatement waits
    // for the answer and reads every result: 0, or -1 when the statement
    // failed or nothing was sent.  Nothing else runs on the connection in
    // between; a SendStatement while one is unfinished finishes that one first.
    int SendStatement(const std::string& sql);
    int FinishStatement();

    // The server session the last statement was sent on; 0 when it was not
    // sent.  When that statement got no answer (LastResult() 1: the
    // connection was lost, or the statement given up at the time limit),
    // the session may still complete it until the session has ended.
    unsigned long LastSession() const { return m_nLastSession; }
    // The last statement was given up at the time limit (rather than lost).
    bool GaveUp() const { return m_bGaveUp; }
    // That statement, while GaveUp(); its session 0 otherwise.
    GivenUpStatement LastGivenUp() const { return m_bGaveUp ? m_given : GivenUpStatement{}; }

    // A connection unused for this long is looked at before its next
    // statement (outside a transaction) and opened again when the server has
    // closed it: a server restart takes longer, so the first statement after
    // one still runs.  Used more often, a closed connection fails one
    // statement as lost, and the next one opens it again.
    static constexpr std::chrono::milliseconds idle_check_after{200};

private:
    MYSQL* Handle();
    // The statement sent last on the session open now (its session 0 when
    // none was sent on it).
    GivenUpStatement Running();
    int Send(const std::string& sql);
    int Run(const std::string& sql);
    int EndTransaction(const char* sql);
    int RunChecked(const std::string& sql);
    int FillFromStatement(const std::string& sql, RecordSet* rs);
    void FillRecordSet(MYSQL_RES* res, RecordSet* rs);
    void Note(int code);
    void EndAbandonedSession();
    void EndUnendedSession(int tries);
    bool ClosedByServer();
    int PingOnce();

    int m_nLastResult = 0;
    bool m_bInTransaction = false;
    bool m_bPending = false;  // a statement was sent and its answer is not read yet
    // The session ended inside a transaction: its work is gone, so every
    // statement fails until Commit or Rollback ends the transaction.
    bool m_bTransactionLost = false;
    // A statement given up at the time limit whose session no kill has ended
    // yet; its session 0 when none.
    GivenUpStatement m_unended;
    GivenUpStatement m_given;  // the last statement given up
    unsigned long m_nLastSession = 0;
    bool m_bGaveUp = false;
    // The first bytes of the last statement sent and when it was sent.
    std::string m_strSentHead;
    std::chrono::steady_clock::time_point m_tSent;
};
