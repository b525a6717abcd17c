#include "MysqlConnect.h"

#include <mysqld_error.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "DBWait.h"

#include "db_debug.h"

using namespace LDSQL_MYSQL;

CMysqlConnect::CMysqlConnect() : m_pSQLSocket(nullptr) {}

CMysqlConnect::~CMysqlConnect() { CloseConnect(); }

MYSQL* CMysqlConnect::Handle() {
    return m_pSQLSocket && m_pSQLSocket->conn ? m_pSQLSocket->conn->sock : nullptr;
}

void CMysqlConnect::Note(int code) {
    m_nLastResult = code;
    if (code == 1 && m_bInTransaction) m_bTransactionLost = true;
    // A lost connection is opened again on the next use (storage module only;
    // the importer keeps a lost connection closed).
    if (code == 1 && m_pSQLSocket) m_pSQLSocket->state = sockunconnected;
    if (code == 1) EndAbandonedSession();
}

namespace {

// The kill of a session given up at the time limit: how long its own connect
// and statement may take, how often it is tried at once, and the pause
// between two tries.
constexpr unsigned int kKillLimitSeconds = 3;
constexpr int kKillTries = 3;
constexpr auto kKillPause = std::chrono::milliseconds(300);

// Waits `pause` without holding up the core's other threads.
void pause_for(std::chrono::milliseconds pause) {
    const auto until = db_wait::Clock::now() + pause;
    if (!db_wait::Cooperative()) {
        std::this_thread::sleep_for(pause);
        return;
    }
    while (db_wait::Clock::now() < until) db_wait::ForRelease(until);
}

// `st` as a kill checks it now.
LDSQL_MYSQL::running_statement running(const GivenUpStatement& st) {
    const auto ago = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - st.sent);
    return {st.session, st.head.data(), static_cast<unsigned long>(st.head.size()),
            static_cast<unsigned long long>(ago.count() < 0 ? 0 : ago.count())};
}

// Ends the session of `st` as CMysqlConnect::EndStatement says, `tries`
// times at most with a pause between two tries.
int end_statement(const std::string& host, int port, const std::string& user, const std::string& password,
                  const GivenUpStatement& st, int tries) {
    for (int i = 0; i < tries; ++i) {
        if (i > 0) pause_for(kKillPause);
        if (sql_end_statement(host.c_str(), port, user.c_str(), password.c_str(), running(st), kKillLimitSeconds) ==
            0)
            return 0;
    }
    return -1;
}

}  // namespace

int CMysqlConnect::EndStatement(const GivenUpStatement& st) const {
    return end_statement(m_strHost, m_nPort, m_strUser, m_strPassword, st, 1);
}

int CMysqlConnect::EndStatementHere(const GivenUpStatement& st) {
    if (st.session == 0) return 0;
    RecordSet rs;
    if (Select(still_running_statement(m_strUser.c_str(), running(st)), &rs) != 1) return -1;
    // The session this connection runs on now is never the given-up one:
    // that one's connection was closed, and a server run never reuses an id.
    MYSQL* h = Handle();
    if (rs.m_s[0].m_rs.empty() || (h != nullptr && mysql_thread_id(h) == st.session)) return -1;
    int rc = 0;
    if (rs.m_s[0].m_rs[0] != "0" && RunChecked("KILL CONNECTION " + std::to_string(st.session)) != 0)
        rc = sql_errno(m_pSQLSocket) == ER_NO_SUCH_THREAD ? 0 : -1;  // ended meanwhile: no kill needed
    // Found ended: a later statement of this connection need not try again.
    if (rc == 0 && m_unended.session == st.session) m_unended = GivenUpStatement{};
    return rc;
}

// A statement given up at the time limit fails, but the server may still be
// running it (a write waiting for a row lock would be done after its failure
// was reported): that session is ended, from a connection of its own.
void CMysqlConnect::EndAbandonedSession() {
    sql_mysql_sock* c = m_pSQLSocket ? m_pSQLSocket->conn : nullptr;
    if (!c || c->abandoned == 0) return;
    m_nLastSession = c->abandoned;
    m_bGaveUp = true;
    m_given = GivenUpStatement{c->abandoned, m_strSentHead, m_tSent};
    m_unended = m_given;
    c->abandoned = 0;
    EndUnendedSession(kKillTries);
}

// The kill's connection may be refused (the server at max_connections, say):
// it is tried a few times now, and again before every later use of this
// connection until the session no longer runs the statement.
void CMysqlConnect::EndUnendedSession(int tries) {
    if (m_unended.session == 0) return;
    if (end_statement(m_strHost, m_nPort, m_strUser, m_strPassword, m_unended, tries) == 0) {
        m_unended = GivenUpStatement{};
        return;
    }
    LDB_DEBUG("session %lu given up but not ended yet", m_unended.session);
}

// The server closed the connection while it was unused (a restart, a kill,
// its idle time-out): its socket reads as ended, failed, or holds the
// server's last word.  One look that does not wait.
bool CMysqlConnect::ClosedByServer() {
    MYSQL* h = Handle();
    if (!h) return false;
    char byte;
    const ssize_t n = recv(static_cast<int>(mysql_get_socket(h)), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

// Sends one statement without waiting for its answer.  0, 1 (no connection
// or lost) or -1.
int CMysqlConnect::Send(const std::string& sql) {
    if (m_bPending) FinishStatement();
    m_nLastSession = 0;
    m_bGaveUp = false;
    if (m_bTransactionLost || Disowned()) {
        m_nLastResult = 1;
        return 1;
    }
    EndUnendedSession(1);
    const auto now = std::chrono::steady_clock::now();
#ifndef LEDGRA_DB_IMPORTER
    if (m_pSQLSocket && m_pSQLSocket->state == sockconnected && !m_bInTransaction &&
        now - m_tSent >= idle_check_after && ClosedByServer())
        m_pSQLSocket->state = sockunconnected;
    if (m_pSQLSocket && m_pSQLSocket->state == sockunconnected) connect_single_socket(m_pSQLSocket);
#endif
    // The connection may have been handed over while the kill or the
    // reconnect waited.
    if (Disowned()) {
        m_nLastResult = 1;
        return 1;
    }
    if (MYSQL* h = Handle()) m_nLastSession = mysql_thread_id(h);
    m_strSentHead.assign(sql, 0, statement_head_bytes);
    // The kill check compares the session's running time with this: taken
    // after any reconnect, which may take longer than the check's slack.
    m_tSent = std::chrono::steady_clock::now();
    int rc = sql_send_query(m_pSQLSocket, sql.data(), sql.size());
    Note(rc);
    return rc;
}

// Runs one statement and leaves its results unread.  0, 1 (no connection or
// lost) or -1.
int CMysqlConnect::Run(const std::string& sql) {
    int rc = Send(sql);
    if (rc == 0) {
        rc = sql_read_query_result(m_pSQLSocket);
        Note(rc);
    }
    return rc;
}

int CMysqlConnect::SendStatement(const std::string& sql) {
    if (!m_pSQLSocket || !m_pSQLSocket->conn) {
        m_nLastResult = 1;
        return -1;
    }
    if (Send(sql) != 0) {
        LDB_DEBUG("%s", sql_error(m_pSQLSocket));
        return -1;
    }
    m_bPending = true;
    return 0;
}

// Every result of the statement is read, so that a call of a stored routine
// leaves the connection ready for the next statement.
int CMysqlConnect::FinishStatement() {
    if (!m_bPending) return -1;
    m_bPending = false;
    int rc = sql_read_query_result(m_pSQLSocket);
    if (rc == 0) rc = sql_finish_query(m_pSQLSocket);
    Note(rc);
    if (rc != 0) {
        LDB_DEBUG("%s", sql_error(m_pSQLSocket));
        return -1;
    }
    return 0;
}

// Runs a statement that yields no rows.
int CMysqlConnect::RunChecked(const std::string& sql) {
    if (SendStatement(sql) != 0) return -1;
    return FinishStatement();
}

void CMysqlConnect::FillRecordSet(MYSQL_RES* res, RecordSet* rs) {
    const unsigned int fields = mysql_num_fields(res);
    rs->m_recordcount = static_cast<int>(mysql_num_rows(res));
    rs->m_field_num = static_cast<int>(fields);
    MYSQL_FIELD* f = mysql_fetch_fields(res);
    rs->m_field.m_name.reserve(rs->m_field.m_name.size() + fields);
    rs->m_field.m_type.reserve(rs->m_field.m_type.size() + fields);
    for (unsigned int i = 0; i < fields; ++i) {
        rs->m_field.m_name.emplace_back(f[i].name ? f[i].name : "");
        rs->m_field.m_type.push_back(ChangeDataType(static_cast<int>(f[i].type)));
    }
    rs->m_s.reserve(rs->m_s.size() + static_cast<std::size_t>(rs->m_recordcount));
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        Record& r = rs->m_s.emplace_back(&rs->m_field);
        r.m_rs.reserve(fields);
        // A cell is a zero-terminated text: a value with a zero byte ends there.
        for (unsigned int i = 0; i < fields; ++i) r.m_rs.emplace_back(row[i] ? row[i] : "");
    }
}

// Runs a statement and fills the set from its first result; every further
// result is read and dropped.  Rows held, 0 when there is no result set, -1 on
// failure.
int CMysqlConnect::FillFromStatement(const std::string& sql, RecordSet* rs) {
    if (!m_pSQLSocket || !m_pSQLSocket->conn) {
        m_nLastResult = 1;
        return -1;
    }
    int rc = Run(sql);
    if (rc != 0) {
        LDB_DEBUG("%s", sql_error(m_pSQLSocket));
        return -1;
    }
    MYSQL* m = Handle();
    MYSQL_RES* res = sql_client_store_result(m_pSQLSocket);
    if (!res && mysql_errno(m)) {
        Note(sql_check_error(static_cast<int>(mysql_errno(m))));
        LDB_DEBUG("%s", sql_error(m_pSQLSocket));
        return -1;
    }
    int rows = 0;
    if (res) {
        if (rs) {
            FillRecordSet(res, rs);
            rows = static_cast<int>(rs->m_s.size());
        }
        mysql_free_result(res);
    }
    rc = sql_finish_select_query(m_pSQLSocket);
    Note(rc);
    if (rc != 0) {
        LDB_DEBUG("%s", sql_error(m_pSQLSocket));
        return -1;
    }
    return rows;
}

int CMysqlConnect::ExecQuery(const std::string& sql, RecordSet* rs) {
#ifdef LEDGRA_DB_IMPORTER
    return 0;  // the importer's build runs nothing here
#else
    return FillFromStatement(sql, rs);
#endif
}

int CMysqlConnect::Select(const std::string& sql, RecordSet* rs) {
    LDB_DEBUG("%s", sql.c_str());
    return FillFromStatement(sql, rs);
}

int CMysqlConnect::UpDate(const std::string& sql) { return RunChecked(sql); }
int CMysqlConnect::Insert(const std::string& sql) { return RunChecked(sql); }
int CMysqlConnect::Delete(const std::string& sql) { return RunChecked(sql); }
int CMysqlConnect::Start_Transaction() {
    int rc = RunChecked("START TRANSACTION");
    if (rc == 0) m_bInTransaction = true;
    return rc;
}

// A transaction whose session was lost is not committed (nor rolled back)
// on a new session: the answer is -1 with the "no connection" code.
int CMysqlConnect::EndTransaction(const char* sql) {
    const bool lost = m_bTransactionLost;
    int rc = -1;
    if (lost) {
        m_bTransactionLost = false;
        m_nLastResult = 1;
        m_nLastSession = 0;  // nothing sent
        m_bGaveUp = false;
        LDB_DEBUG("%s", "transaction lost with its connection");
    } else {
        rc = RunChecked(sql);
    }
    // A session lost by the COMMIT or ROLLBACK itself ends the transaction
    // too: the next statement opens a new session.
    m_bTransactionLost = false;
    m_bInTransaction = false;
    return rc;
}

int CMysqlConnect::Commit() { return EndTransaction("COMMIT"); }
int CMysqlConnect::Rollback() { return EndTransaction("ROLLBACK"); }

int CMysqlConnect::PingOnce() {
    MYSQL* m = Handle();
    if (!m) return 1;
    int rc = sql_client_ping(m_pSQLSocket) == 0 ? 0 : sql_check_error(static_cast<int>(mysql_errno(m)));
    Note(rc);
    return rc;
}

// A connection the server closed is opened again and asked once more (a
// ping changes nothing, so it may run twice).
int CMysqlConnect::Ping() {
    if (!m_pSQLSocket || !m_pSQLSocket->conn || Disowned()) return -1;
    EndUnendedSession(1);
    int rc = 1;
    for (int i = 0; i < 2 && rc == 1 && !Disowned(); ++i) {
#ifndef LEDGRA_DB_IMPORTER
        if (m_pSQLSocket->state == sockunconnected && !m_bInTransaction) connect_single_socket(m_pSQLSocket);
#endif
        rc = PingOnce();
    }
    return rc == 0 ? 0 : -1;
}

int CMysqlConnect::ShutDown() {
    MYSQL* m = Handle();
    if (!m) return -1;
    return sql_client_shutdown(m_pSQLSocket) == 0 ? 0 : -1;
}

int CMysqlConnect::ReBoot() {
    MYSQL* m = Handle();
    if (!m) return -1;
    return sql_client_refresh(m_pSQLSocket, REFRESH_GRANT) == 0 ? 0 : -1;
}

const char* CMysqlConnect::Get_client_info() { return mysql_get_client_info(); }
unsigned long CMysqlConnect::Get_client_version() { return mysql_get_client_version(); }

const char* CMysqlConnect::Get_host_info() {
    MYSQL* m = Handle();
    const char* s = m ? mysql_get_host_info(m) : nullptr;
    return s ? s : "";
}

const char* CMysqlConnect::Get_server_info() {
    MYSQL* m = Handle();
    const char* s = m ? mysql_get_server_info(m) : nullptr;
    return s ? s : "";
}

unsigned long CMysqlConnect::Get_server_version() {
    MYSQL* m = Handle();
    return m ? mysql_get_server_version(m) : 0;
}

const char* CMysqlConnect::Get_character_set_name() {
    MYSQL* m = Handle();
    const char* s = m ? mysql_character_set_name(m) : nullptr;
    return s ? s : "";
}

std::string CMysqlConnect::ExecQueryGetSingValue(const std::string& sql) {
    RecordSet rs;
    if (FillFromStatement(sql, &rs) <= 0 || rs.m_s[0].m_rs.empty() || rs.m_s[0].m_rs[0].empty())
        return "-1";
    return rs.m_s[0].m_rs[0];
}

std::string CMysqlConnect::GetSysTime() { return ExecQueryGetSingValue("select now()"); }

#ifdef LEDGRA_DB_IMPORTER
// The importer passes a complete statement (a CREATE TABLE).
int CMysqlConnect::Create_db(const std::string& name) {
    if (RunChecked(name) == 0) return 0;
    std::fprintf(stderr, "create_db error:%s\n", sql_error(m_pSQLSocket));
    return -1;
}
#else
int CMysqlConnect::Create_db(const std::string& name) {
    if (!m_pSQLSocket || !m_pSQLSocket->conn) return -1;
    int rc = Run("CREATE MyDataBase " + name);
    if (rc == 0) {
        rc = sql_finish_query(m_pSQLSocket);
        Note(rc);
    }
    return rc == 0 ? 0 : -1;
}

int CMysqlConnect::Table_exist(const std::string& table) {
    RecordSet rs;
    return FillFromStatement("show tables like \"" + table + "\" ", &rs) < 0 ? -1 : 0;
}

int CMysqlConnect::Create_table(const std::string& sql) { return RunChecked(sql); }
#endif

int CMysqlConnect::Connect() {
    if (!m_pSQLSocket) {
        m_pSQLSocket = new sql_socket{};
        m_pSQLSocket->conn = nullptr;
        m_pSQLSocket->state = sockunconnected;
    }
    return connect_single_socket(m_pSQLSocket);
}

int CMysqlConnect::connect_single_socket(sql_socket* s) {
    if (!s) return -1;
    int rc = sql_init_socket(s, m_strHost.c_str(), m_nPort, m_strUser.c_str(), m_strPassword.c_str(),
                             m_strDatabase.c_str(), m_nTimeLimit);
    s->state = rc == 0 ? sockconnected : sockunconnected;
    m_nLastResult = rc == 0 ? 0 : 1;
    return rc == 0 ? 0 : -1;
}

GivenUpStatement CMysqlConnect::Running() {
    MYSQL* m = Handle();
    const unsigned long id = m ? mysql_thread_id(m) : 0;
    if (id == 0 || m_nLastSession != id) return {};
    return GivenUpStatement{id, m_strSentHead, m_tSent};
}

std::function<int()> CMysqlConnect::SessionEnder() {
    const GivenUpStatement st = Running();
    if (st.session == 0) return {};
    return [host = m_strHost, port = m_nPort, user = m_strUser, password = m_strPassword, st] {
        return end_statement(host, port, user, password, st, kKillTries);
    };
}

std::function<int()> CMysqlConnect::StatementEnder() {
    const GivenUpStatement st = Running();
    if (st.session == 0) return {};
    return [host = m_strHost, port = m_nPort, user = m_strUser, password = m_strPassword, st] {
        return sql_end_query(host.c_str(), port, user.c_str(), password.c_str(), running(st), kKillLimitSeconds);
    };
}

void CMysqlConnect::CloseConnect() {
    m_bPending = false;
    if (!m_pSQLSocket) return;
    sql_close(m_pSQLSocket);
    sql_destroy_socket(m_pSQLSocket);
    delete m_pSQLSocket;
    m_pSQLSocket = nullptr;
}

CDBDataType CMysqlConnect::ChangeDataType(int mysqlType) {
    if (mysqlType >= 0 && mysqlType <= 16) return static_cast<CDBDataType>(mysqlType);
    if (mysqlType >= 246 && mysqlType <= 255) return static_cast<CDBDataType>(mysqlType - 246 + 17);
    return DBDATA_TYPE_NULL;
}
