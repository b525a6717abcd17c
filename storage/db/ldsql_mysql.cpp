#include "ldsql_mysql.h"

#include <errmsg.h>
#include <mysqld_error.h>

namespace LDSQL_MYSQL {

const char* const session_init_statement = "SET SESSION sql_mode='NO_ENGINE_SUBSTITUTION'";

namespace {

MYSQL* handle(sql_socket* s) { return s && s->conn ? s->conn->sock : nullptr; }

int code_of(MYSQL* m) { return sql_check_error(static_cast<int>(mysql_errno(m))); }

// Stores and frees every result after the current one.
int drain_following(MYSQL* m) {
    for (;;) {
        int n = mysql_next_result(m);
        if (n == -1) return 0;
        if (n > 0) return code_of(m);
        if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
        else if (mysql_errno(m)) return code_of(m);
    }
}

}  // namespace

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
                    const char* password, const char* database) {
    if (!s) return -1;
    if (!s->conn) s->conn = new sql_mysql_sock{};
    else sql_close(s);
    sql_mysql_sock* c = s->conn;
    if (!mysql_init(&c->conn)) return -1;
    c->inited = true;
    mysql_options(&c->conn, MYSQL_READ_DEFAULT_GROUP, "Didazura");
#ifndef LEDGRA_DB_IMPORTER
    my_bool reconnect = 1;
    mysql_options(&c->conn, MYSQL_OPT_RECONNECT, &reconnect);
#endif
    mysql_options(&c->conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_options(&c->conn, MYSQL_INIT_COMMAND, session_init_statement);
    c->sock = mysql_real_connect(&c->conn, host, user, password,
                                 database && *database ? database : nullptr,
                                 static_cast<unsigned int>(port < 0 ? 0 : port), nullptr,
                                 CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS);
    return c->sock ? 0 : -1;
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
    if (mysql_real_query(m, statement, length) != 0) return code_of(m);
    return 0;
}

int sql_send_query(sql_socket* s, const char* statement, unsigned long length) {
    MYSQL* m = handle(s);
    if (!m) return 1;
    if (mysql_send_query(m, statement, length) != 0) return code_of(m);
    return 0;
}

int sql_read_query_result(sql_socket* s) {
    MYSQL* m = handle(s);
    if (!m) return 1;
    if (mysql_read_query_result(m) != 0) return code_of(m);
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
        if (MYSQL_RES* r = mysql_store_result(m)) {
            s->conn->result = r;
            return 0;
        }
        if (mysql_errno(m)) return code_of(m);
        int n = mysql_next_result(m);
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
        int n = mysql_next_result(m);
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
    if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
    else if (mysql_errno(m)) return code_of(m);
    return drain_following(m);
}

int sql_finish_select_query(sql_socket* s) {
    MYSQL* m = handle(s);
    if (!m) return 1;
    sql_free_result(s);
    return drain_following(m);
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
