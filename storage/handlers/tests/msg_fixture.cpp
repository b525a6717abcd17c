/*
 * Prepares the data and timing that the message tests need. start_server() adds departments and
 * users to a fresh organisation; a test can then hold rows with an OpenTransaction, send a request
 * on another thread and use wait_for_statements() to learn that the request has reached the
 * database before it lets the rows go.
 */
#include "msg_fixture.h"

#include "testdb.h"
#include "wait_until.h"

#include <gtest/gtest.h>

namespace msg_test {
namespace qt = quillon::testing;

namespace {

const char *const kMoreOrganisation[] = {
    "INSERT INTO t_enterprise_dept (ID, AccountID, Name, ParentID, Mapping, Level) VALUES"
    " (22, 10, 'Sales East', 20, '20,22,', 2), (9, 10, 'Nine', 0, '9,', 1), (23, 10, 'Empty', 20, '20,23,', 2)",
    "INSERT INTO t_user (PID, AccountID, JID, LoginName, UserName, DepartmentID, DepartmentMapping) VALUES"
    " (107, 10, 'east@acme.test', 'east', 'East', 22, '20,22,'),"
    " (108, 10, 'nina@acme.test', 'nina', 'Nina', 9, '9,'),"
    " (109, 10, 'sub@mail.acme.test', 'sub', 'Sub', 22, '20,22,')",
};

}  // namespace

std::unique_ptr<ProfileServer> start_server(const std::string &suffix, const std::string &extra_config) {
    auto server = std::make_unique<ProfileServer>(suffix, extra_config);
    if (!server->ok()) return server;
    // A failed insert marks the running test as failed but does not stop the loop or change ok(),
    // so the caller still gets the server.
    for (const char *sql : kMoreOrganisation) {
        std::string e = qt::exec(server->orb5(), sql);
        if (!e.empty()) ADD_FAILURE() << "organisation: " << e;
    }
    return server;
}

std::string canon(const std::string &xml) {
    xmlnode x = xmlnode_str(xml.c_str(), static_cast<int>(xml.size()));
    std::string s = profile_test::str(x);
    xmlnode_free(x);
    return s;
}

bool wait_for_statements(const std::vector<std::string> &databases, const std::vector<std::string> &tables,
                         const std::function<bool()> &answered) {
    // Databases a and b with table t give "db in ('a', 'b') and (info like '%t%')". Both lists
    // need at least one entry, or the SQL is malformed. The processlist exclusion keeps this query
    // from counting itself.
    std::string sql = "select count(*) from information_schema.processlist where command = 'Query'"
                      " and info not like '%processlist%' and db in (";
    for (size_t i = 0; i < databases.size(); ++i) sql += (i ? ", '" : "'") + databases[i] + "'";
    sql += ") and (";
    for (size_t i = 0; i < tables.size(); ++i) sql += (i ? " or info like '%" : "info like '%") + tables[i] + "%'";
    sql += ")";
    return qt::wait_until([&] { return answered() || qt::scalar("", sql) != "0"; });
}

OpenTransaction::OpenTransaction(const std::string &database, const std::string &sql) {
    conn_ = qt::raw_connect(database);
    if (conn_ == nullptr) {
        error_ = "no connection";
        return;
    }
    // The statement runs only if the transaction was opened; otherwise it would commit by itself
    // and hold nothing.
    if (mysql_query(conn_, "START TRANSACTION") != 0 || mysql_query(conn_, sql.c_str()) != 0)
        error_ = mysql_error(conn_);
}

OpenTransaction::~OpenTransaction() {
    if (conn_ != nullptr) {
        // After a successful commit() this has nothing left to undo.
        mysql_query(conn_, "ROLLBACK");
        mysql_close(conn_);
    }
}

bool OpenTransaction::commit() { return conn_ != nullptr && mysql_query(conn_, "COMMIT") == 0; }

}  // namespace msg_test
