// Socket functions over the MariaDB/MySQL C client.  Result codes of the
// functions that return one: 0 success; 1 no connection or connection lost
// (client errors 2006 and 2013, a killed connection, a statement that passed
// its time limit); -1 any other error.
//
// Every call that waits for the server runs through the client's
// non-blocking pair (mysql_real_query_start / _cont, ...) and waits on the
// connection's socket as DBWait says: on the server core's threads through
// GNU Pth, so the core's other threads run meanwhile.  A wait ends at the
// connection's time limit (the client's read, write and connect time-outs);
// the client then reports the connection lost and closes it.
#pragma once

#include <string>

#include <mysql.h>
#include <pthread.h>

namespace LDSQL_MYSQL {

enum Conn_State { sockconnected = 0, sockunconnected = 1 };

typedef char** SQL_ROW;

struct sql_mysql_sock {
    MYSQL conn;          // client connection block
    MYSQL* sock;         // connected handle; null when not connected
    MYSQL_RES* result;   // stored result; null when none
    SQL_ROW row;
    bool inited;         // conn went through the client's init and is not closed yet
    // The server session of a call given up at the time limit (the client
    // closed the connection, but the server may still run the statement);
    // 0 when none.
    unsigned long abandoned;
};
typedef sql_mysql_sock SQL_MYSQL_SOCK;

struct sql_socket {
    int id;
    pthread_mutex_t mutex;
    sql_socket* next;
    Conn_State state;
    sql_mysql_sock* conn;
    SQL_ROW row;          // the row last fetched
};
typedef sql_socket SQLSOCK;

// The statement run at every (re)connect so that the session behaves the same
// on any server: no strict mode, backslash escapes on, double quotes as strings.
extern const char* const session_init_statement;

// The time limit of the storage module's connections, in seconds: the
// longest a connect, or a statement's wait for the server, may take.  Longer
// than the server's own row-lock wait (50 s by default), which ends such a
// statement with an error and keeps the connection.
constexpr unsigned int statement_limit_seconds = 60;

// The client's calls that wait for the server, on a connected socket: each
// the blocking call of the same name (same result) run through its
// non-blocking pair.
MYSQL_RES* sql_client_store_result(sql_socket* s);
int sql_client_next_result(sql_socket* s);
int sql_client_ping(sql_socket* s);
int sql_client_shutdown(sql_socket* s);
int sql_client_refresh(sql_socket* s, unsigned int options);

// A statement that a server session may still be running after its client
// gave it up: the session, the statement's first bytes and how long ago it
// was sent.
struct running_statement {
    unsigned long session;
    const char* head;
    unsigned long head_length;
    unsigned long long sent_ms_ago;
};

// How many first bytes of a statement identify it in the server's process list.
constexpr unsigned long statement_head_bytes = 1024;

// Ends the session of `st` (KILL CONNECTION) from a connection of its own,
// opened with these settings (`limit_seconds` its time limit) and closed
// again, but only while that session still runs the statement: the process
// list shows the session id with the account `user`, the statement's first
// bytes, and a command running since no later than the statement was sent
// (less a second).  So a session of another statement is never ended, not
// even after a server restart has handed out the same id again.  0 when the
// session no longer runs the statement (ended now or before); non-zero when
// that could not be found out or the KILL failed.
int sql_end_statement(const char* host, int port, const char* user, const char* password,
                      const running_statement& st, unsigned int limit_seconds);

// Ends the statement `st` alone (KILL QUERY ID of its query), from a
// connection of its own as sql_end_statement does, while the session still
// runs it: the session, its transaction and its connection stay, and the
// statement fails with an error.  0 when the session no longer runs it (ended
// now or before); non-zero when that could not be found out or the KILL
// failed.
int sql_end_query(const char* host, int port, const char* user, const char* password,
                  const running_statement& st, unsigned int limit_seconds);

// The check of sql_end_statement as one statement: its one row counts the
// sessions of `user` (1 or 0) that still run `st`.
std::string still_running_statement(const char* user, const running_statement& st);

// Maps a client error number: 0 -> 0, lost connection -> 1, other -> -1.
int sql_check_error(int error);

// Opens the connection over TCP to `host` and `port` ("localhost" and no
// address: 127.0.0.1), whatever an option file says; `limit_seconds` is its
// time limit (0: none).
int sql_init_socket(sql_socket* s, const char* host, int port, const char* user,
                    const char* password, const char* database, unsigned int limit_seconds);
int sql_destroy_socket(sql_socket* s);
int sql_close(sql_socket* s);
int sql_query(sql_socket* s, const char* statement, unsigned long length);
// The two halves of sql_query: send the statement without waiting, then wait
// for its answer.  Between them the caller may work, but must not use the socket.
int sql_send_query(sql_socket* s, const char* statement, unsigned long length);
int sql_read_query_result(sql_socket* s);
int sql_select_query(sql_socket* s, const char* statement, unsigned long length);
int sql_store_result(sql_socket* s);
int sql_fetch_row(sql_socket* s);
int sql_finish_query(sql_socket* s);
int sql_finish_select_query(sql_socket* s);
int sql_free_result(sql_socket* s);
int sql_num_fields(sql_socket* s);
int sql_num_rows(sql_socket* s);
int sql_affected_rows(sql_socket* s);
const char* sql_error(sql_socket* s);
// The client's error number of the socket; CR_SERVER_GONE_ERROR when not connected.
unsigned int sql_errno(sql_socket* s);

}  // namespace LDSQL_MYSQL
