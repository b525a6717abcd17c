#include "ldsql_mysql.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "DBWait.h"

namespace LDSQL_MYSQL {

const char* const session_init_statement = "SET SESSION sql_mode='NO_ENGINE_SUBSTITUTION'";

namespace {

MYSQL* handle(sql_socket* s) { return s && s->conn ? s->conn->sock : nullptr; }

int code_of(MYSQL* m) { return sql_check_error(static_cast<int>(mysql_errno(m))); }

// Runs a client call through its non-blocking pair: `start` begins it, and
// while it answers with events to wait for, the socket is awaited and `cont`
// goes on.  A wait that reaches the time limit is handed to the client as
// such: it fails the call as a lost connection and closes the connection;
// the server session is noted as abandoned.
template <class R, class Start, class Cont, class... Args>
R await(sql_mysql_sock* c, Start start, Cont cont, Args... args) {
    MYSQL* m = &c->conn;
    R ret{};
    for (int events = start(&ret, m, args...); events != 0;) {
        const unsigned int limit = events & MYSQL_WAIT_TIMEOUT ? mysql_get_timeout_value_ms(m) : 0;
        const int ready = db_wait::Socket(mysql_get_socket(m), events, limit);
        if (ready == MYSQL_WAIT_TIMEOUT) c->abandoned = mysql_thread_id(m);
        events = cont(&ret, m, ready);
    }
    return ret;
}

// LOAD DATA LOCAL would let the server read any file the process can: the
// file a server asks for is refused, even where an option file turned the
// client's support on (read again by every connect and reconnect).
int refuse_local_file(void **, const char *, void *) { return 1; }
int read_no_local_file(void *, char *, unsigned int) { return -1; }
void end_no_local_file(void *) {}
int local_file_refused(void *, char *message, unsigned int size) {
    std::snprintf(message, size, "LOAD DATA LOCAL is refused on this connection");
    return CR_UNKNOWN_ERROR;
}

void refuse_local_files(MYSQL *m) {
    unsigned int off = 0;
    mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &off);
    mysql_set_local_infile_handler(m, refuse_local_file, read_no_local_file, end_no_local_file,
                                   local_file_refused, nullptr);
}

// Stores and frees every result after the current one.
int drain_following(sql_socket* s) {
    MYSQL* m = handle(s);
    for (;;) {
        int n = sql_client_next_result(s);
        if (n == -1) return 0;
        if (n > 0) return code_of(m);
        if (MYSQL_RES* r = sql_client_store_result(s)) mysql_free_result(r);
        else if (mysql_errno(m)) return code_of(m);
    }
}

}  // namespace

MYSQL_RES* sql_client_store_result(sql_socket* s) {
    return await<MYSQL_RES*>(s->conn, mysql_store_result_start, mysql_store_result_cont);
}

int sql_client_next_result(sql_socket* s) {
    return await<int>(s->conn, mysql_next_result_start, mysql_next_result_cont);
}

int sql_client_ping(sql_socket* s) { return await<int>(s->conn, mysql_ping_start, mysql_ping_cont); }

int sql_client_shutdown(sql_socket* s) {
    return await<int>(s->conn, mysql_shutdown_start, mysql_shutdown_cont, SHUTDOWN_DEFAULT);
}

int sql_client_refresh(sql_socket* s, unsigned int options) {
    return await<int>(s->conn, mysql_refresh_start, mysql_refresh_cont, options);
}

namespace {

// `bytes` as a hexadecimal literal of SQL (X'..').
std::string hex_literal(const char* bytes, unsigned long length) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "X'";
    out.reserve(length * 2 + 3);
    for (unsigned long i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out + "'";
}

// Whether the session of `st` still runs it, as the open socket `s` sees the
// process list: 1 yes, 0 no, -1 unknown.
int still_running(sql_socket* s, const char* user, const running_statement& st) {
    const std::string sql = still_running_statement(user, st);
    if (sql_select_query(s, sql.data(), sql.size()) != 0 || sql_fetch_row(s) != 0 || !s->row || !s->row[0])
        return -1;
    const bool running = std::string(s->row[0]) != "0";
    sql_finish_select_query(s);
    return running ? 1 : 0;
}

}  // namespace

namespace {

// The process-list rows of the sessions of `user` that still run `st`.  A
// command started more than a second after the statement was sent is
// another one.
std::string running_rows(const char* user, const running_statement& st) {
    constexpr unsigned long long kSlackMs = 1000;
    const unsigned long n = st.head_length < statement_head_bytes ? st.head_length : statement_head_bytes;
    const unsigned long long since = st.sent_ms_ago > kSlackMs ? st.sent_ms_ago - kSlackMs : 0;
    const std::string who = hex_literal(user, std::strlen(user));
    return " from information_schema.processlist where id = " + std::to_string(st.session) + " and user = convert(" +
           who + " using utf8mb4)" + " and left(info_binary, " + std::to_string(n) + ") = " + hex_literal(st.head, n) +
           " and time_ms >= " + std::to_string(since);
}

}  // namespace

std::string still_running_statement(const char* user, const running_statement& st) {
    return "select count(*)" + running_rows(user, st);
}

int sql_end_query(const char* host, int port, const char* user, const char* password, const running_statement& st,
                  unsigned int limit_seconds) {
    if (st.session == 0) return 0;
    sql_socket killer{};
    int rc = sql_init_socket(&killer, host, port, user, password, "", limit_seconds);
    std::string query;
    if (rc == 0) {
        const std::string sql = "select query_id" + running_rows(user, st);
        rc = sql_select_query(&killer, sql.data(), sql.size());
        if (rc == 0 && sql_fetch_row(&killer) == 0 && killer.row && killer.row[0]) query = killer.row[0];
        if (rc == 0) sql_finish_select_query(&killer);
    }
    // The statement's own query id: a statement the session ran after it
    // (the holder goes on meanwhile) is never ended.
    if (rc == 0 && !query.empty()) {
        const std::string sql = "KILL QUERY ID " + query;
        rc = sql_query(&killer, sql.data(), sql.size());
        // A statement that ended meanwhile needs no kill.
        if (rc != 0 && sql_errno(&killer) == ER_NO_SUCH_QUERY) rc = 0;
    }
    sql_destroy_socket(&killer);
    return rc;
}

int sql_end_statement(const char* host, int port, const char* user, const char* password,
                      const running_statement& st, unsigned int limit_seconds) {
    if (st.session == 0) return 0;
    sql_socket killer{};
    int rc = sql_init_socket(&killer, host, port, user, password, "", limit_seconds);
    if (rc == 0) rc = still_running(&killer, user, st);
    // Within one server run a session id is never handed out twice, and a
    // restart ends this connection too: the session checked is the one killed.
    if (rc == 1) {
        const std::string sql = "KILL CONNECTION " + std::to_string(st.session);
        rc = sql_query(&killer, sql.data(), sql.size());
        // A session that ended meanwhile needs no kill.
        if (rc != 0 && sql_errno(&killer) == ER_NO_SUCH_THREAD) rc = 0;
    }
    sql_destroy_socket(&killer);
    return rc;
}

int sql_check_error(int error) {
    switch (error) {
    case 0:
        return 0;
    case -1:
    case CR_SERVER_GONE_ERROR:      // 2006
    case CR_SERVER_LOST:            // 2013
    case CR_SERVER_LOST_EXTENDED:   // 2055
    case ER_CONNECTION_KILLED:      // 1927: the server ended this session
        return 1;
    default:
        return -1;
    }
}

int sql_init_socket(sql_socket* s, const char* host, int port, const char* user,
                    const char* password, const char* database, unsigned int limit_seconds) {
    if (!s) return -1;
    if (!s->conn) s->conn = new sql_mysql_sock{};
    else sql_close(s);
    sql_mysql_sock* c = s->conn;
    if (!mysql_init(&c->conn)) return -1;
    c->inited = true;
    mysql_options(&c->conn, MYSQL_READ_DEFAULT_GROUP, "Didazura");
    // The address and port as given, over TCP, as the console connects: also
    // "localhost" and no address, which would otherwise mean the client's
    // default socket file, a server other than the one the port names.  The
    // client reads the option files inside the connect, after the options
    // set here: their protocol= would send "localhost" to a socket file again,
    // and their host= would stand for no address.  Both are given as this
    // machine's loopback address, which the client always reaches over TCP.
    const unsigned int tcp = MYSQL_PROTOCOL_TCP;
    mysql_options(&c->conn, MYSQL_OPT_PROTOCOL, &tcp);
    if (!host || !*host || std::strcmp(host, "localhost") == 0) host = "127.0.0.1";
    mysql_options(&c->conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_options(&c->conn, MYSQL_INIT_COMMAND, session_init_statement);
    mysql_options(&c->conn, MYSQL_OPT_NONBLOCK, 0);
    refuse_local_files(&c->conn);
    if (limit_seconds > 0) {
        for (mysql_option o : {MYSQL_OPT_CONNECT_TIMEOUT, MYSQL_OPT_READ_TIMEOUT, MYSQL_OPT_WRITE_TIMEOUT})
            mysql_options(&c->conn, o, &limit_seconds);
    }
    c->abandoned = 0;
    const unsigned long flags = CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS;
    c->sock = await<MYSQL*>(c, mysql_real_connect_start, mysql_real_connect_cont, host, user, password,
                            database && *database ? database : nullptr,
                            static_cast<unsigned int>(port < 0 ? 0 : port), static_cast<const char*>(nullptr), flags);
    if (!c->sock) return -1;
    refuse_local_files(c->sock);
    // The client never reconnects by itself (an option file may have asked it
    // to): a statement resent on a new session would be one the caller does
    // not know of.  The access layer opens a lost connection again itself.
    my_bool reconnect = 0;
    mysql_options(c->sock, MYSQL_OPT_RECONNECT, &reconnect);
    return 0;
}

int sql_destroy_socket(sql_socket* s) {
    if (s && s->conn) {
        sql_close(s);
        delete s->conn;
        s->conn = nullptr;
    }
    return 0;
}

int sql_close(sql_socket* s) {
    if (!s || !s->conn) return 0;
    sql_free_result(s);
    if (s->conn->inited) mysql_close(&s->conn->conn);
    s->conn->inited = false;
    s->conn->sock = nullptr;
    s->conn->row = nullptr;
    s->row = nullptr;
    return 0;
}

int sql_query(sql_socket* s, const char* statement, unsigned long length) {
    MYSQL* m = handle(s);
    if (!m) return 1;
    if (await<int>(s->conn, mysql_real_query_start, mysql_real_query_cont, statement, length) != 0)
        return code_of(m);
    return 0;
}

int sql_send_query(sql_socket* s, const char* statement, unsigned long length) {
    MYSQL* m = handle(s);
    if (!m) return 1;
    if (await<int>(s->conn, mysql_send_query_start, mysql_send_query_cont, statement, length) != 0)
        return code_of(m);
    return 0;
}

int sql_read_query_result(sql_socket* s) {
    MYSQL* m = handle(s);
    if (!m) return 1;
    if (await<my_bool>(s->conn, mysql_read_query_result_start, mysql_read_query_result_cont) != 0)
        return code_of(m);
    return 0;
}

int sql_select_query(sql_socket* s, const char* statement, unsigned long length) {
    int rc = sql_query(s, statement, length);
    return rc != 0 ? rc : sql_store_result(s);
}

int sql_store_result(sql_socket* s) {
    MYSQL* m = handle(s);
    if (!m) return 1;
    sql_free_result(s);
    for (;;) {
        if (MYSQL_RES* r = sql_client_store_result(s)) {
            s->conn->result = r;
            return 0;
        }
        if (mysql_errno(m)) return code_of(m);
        int n = sql_client_next_result(s);
        if (n == -1) return 0;
        if (n > 0) return code_of(m);
    }
}

int sql_fetch_row(sql_socket* s) {
    MYSQL* m = handle(s);
    if (!m || !s->conn->result) return 1;
    for (;;) {
        if (MYSQL_ROW row = mysql_fetch_row(s->conn->result)) {
            s->conn->row = s->row = row;
            return 0;
        }
        s->conn->row = s->row = nullptr;
        if (mysql_errno(m)) return code_of(m);
        sql_free_result(s);
        int n = sql_client_next_result(s);
        if (n == -1) return 0;
        if (n > 0) return code_of(m);
        int rc = sql_store_result(s);
        if (rc != 0) return rc;
        if (!s->conn->result) return 0;
    }
}

int sql_finish_query(sql_socket* s) {
    MYSQL* m = handle(s);
    if (!m) return 1;
    if (MYSQL_RES* r = sql_client_store_result(s)) mysql_free_result(r);
    else if (mysql_errno(m)) return code_of(m);
    return drain_following(s);
}

int sql_finish_select_query(sql_socket* s) {
    MYSQL* m = handle(s);
    if (!m) return 1;
    sql_free_result(s);
    return drain_following(s);
}

int sql_free_result(sql_socket* s) {
    if (s && s->conn && s->conn->result) {
        mysql_free_result(s->conn->result);
        s->conn->result = nullptr;
    }
    return 0;
}

int sql_num_fields(sql_socket* s) {
    MYSQL* m = handle(s);
    return m ? static_cast<int>(mysql_field_count(m)) : 0;
}

int sql_num_rows(sql_socket* s) {
    if (!s || !s->conn || !s->conn->result) return 0;
    return static_cast<int>(mysql_num_rows(s->conn->result));
}

int sql_affected_rows(sql_socket* s) {
    MYSQL* m = handle(s);
    return m ? static_cast<int>(mysql_affected_rows(m)) : 0;
}

const char* sql_error(sql_socket* s) {
    MYSQL* m = handle(s);
    return m ? mysql_error(m) : "Ldsql_mysql: no connection to db";
}

unsigned int sql_errno(sql_socket* s) {
    MYSQL* m = handle(s);
    return m ? mysql_errno(m) : CR_SERVER_GONE_ERROR;
}

}  // namespace LDSQL_MYSQL
