// The access layer across a restart of the database server, on a MariaDB
// server of this test's own (the fixture server other tests share cannot go
// down): the first statement after the restart runs on a session the layer
// opens itself (the client library never reconnects by itself), and the kill
// that follows a statement given up before the restart ends no session of the
// new server, not even one that got the same id, runs the same statement and
// belongs to the same account.
#include <gtest/gtest.h>

#include <mysql.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "db_test_util.h"
#include "tcp_relay.h"
#include "wait_until.h"

namespace {

namespace qt = quillon::testing;
using RawClient = std::unique_ptr<MYSQL, decltype(&mysql_close)>;

const char kAccount[] = "restart_given_up";
const char kPassword[] = "pw";

class ServerRestartTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = "/tmp/" + qt::unique_name("restart");
        if (!database("start")) {
            error_ = "cannot start a MariaDB server in " + dir_;
            return;
        }
        // Read by the test-database helpers at their first use, which is below.
        ::setenv("QUILLON_TESTDB_DIR", dir_.c_str(), 1);
    }
    static void TearDownTestSuite() {
        database("stop");
        std::remove((dir_ + ".log").c_str());
    }
    void SetUp() override { ASSERT_EQ(error_, ""); }

    // db/testdb.sh with a command on this test's server.
    static bool database(const char *command) {
        const std::string cmd = "'" + qt::source_dir() + "/db/testdb.sh' " + command + " '" + dir_ + "' >>'" + dir_ +
                                ".log' 2>&1";
        return std::system(cmd.c_str()) == 0;
    }

    // A raw client of the account, or of the test's administrator.
    static RawClient Client(const std::string &database, bool account) {
        if (!account) return RawClient(qt::raw_connect(database), mysql_close);
        const qt::TestDb &t = qt::testdb();
        RawClient m(mysql_init(nullptr), mysql_close);
        if (!mysql_real_connect(m.get(), t.host.c_str(), kAccount, kPassword, database.c_str(), t.port, nullptr, 0))
            ADD_FAILURE() << mysql_error(m.get());
        return m;
    }

    static void Run(MYSQL *m, const char *sql) {
        ASSERT_EQ(mysql_query(m, sql), 0) << mysql_error(m) << " in: " << sql;
        mysql_free_result(mysql_store_result(m));
    }

    static std::string dir_;
    static std::string error_;
};
std::string ServerRestartTest::dir_;
std::string ServerRestartTest::error_;

// The layer's reconnect after the restart takes longer than a second (the
// connection reaches the server late), and the first statement then waits on
// a row another client holds until it is given up: it ran on the session the
// layer opened, so the layer finds it there and ends it before its failure is
// reported, and it never lands.  The next statement runs on a session of the
// layer's with the layer's settings.
TEST_F(ServerRestartTest, TheFirstStatementAfterARestartRunsOnASessionTheLayerOpens) {
    dbtest::ScratchDb db("restart");
    db.run("CREATE TABLE given_up (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
    db.run("INSERT INTO given_up VALUES (1, 0)");
    const qt::TestDb &t = qt::testdb();
    qt::TcpRelay relay(static_cast<int>(t.port));
    ASSERT_GT(relay.port(), 0);
    CMysqlConnect conn;
    conn.m_nTimeLimit = 2;
    conn.Init(t.host, relay.port(), t.user, t.password, db.name());
    ASSERT_EQ(conn.Connect(), 0);
    const std::string before = conn.ExecQueryGetSingValue("select connection_id()");
    ASSERT_NE(before, "-1");

    ASSERT_TRUE(database("restart"));
    RawClient holder = Client(db.name(), false);
    ASSERT_NE(holder, nullptr);
    Run(holder.get(), "START TRANSACTION");
    Run(holder.get(), "SELECT v FROM given_up WHERE id = 1 FOR UPDATE");
    relay.DelayNextConnection(std::chrono::milliseconds(1500));
    EXPECT_EQ(conn.UpDate("update given_up set v = v + 1 where id = 1"), -1);
    EXPECT_TRUE(conn.GaveUp());
    const std::string first = std::to_string(conn.LastSession());
    // Its session is ended (it leaves the process list a moment later): the
    // statement is gone before the row is free again, and nothing lands.
    const bool ended = qt::wait_until([&] {
        return qt::scalar("", "select count(*) from information_schema.processlist where id = " + first +
                                  " and info like 'update given_up%'") == "0";
    });
    Run(holder.get(), "COMMIT");
    EXPECT_TRUE(ended) << "the given-up statement went on running";
    EXPECT_TRUE(qt::wait_until([&] {
        return qt::scalar("", "select count(*) from information_schema.processlist where id = " + first) == "0";
    }));
    EXPECT_EQ(qt::scalar(db.name(), "select v from given_up where id = 1"), "0");

    const std::string after = conn.ExecQueryGetSingValue("select connection_id()");
    EXPECT_NE(after, "-1") << "the statement after the given-up one failed";
    EXPECT_EQ(conn.LastResult(), 0);
    EXPECT_EQ(std::to_string(conn.LastSession()), after) << "the statement ran on a session the layer did not open";
    EXPECT_EQ(conn.ExecQueryGetSingValue("select @@session.sql_mode"), "NO_ENGINE_SUBSTITUTION");
    // The reconnect was the layer's: the client library's own stays off.
    my_bool reconnect = 1;
    ASSERT_EQ(mysql_get_option(conn.m_pSQLSocket->conn->sock, MYSQL_OPT_RECONNECT, &reconnect), 0);
    EXPECT_FALSE(reconnect);
}

// The kill of the given-up statement is refused before the restart (the
// account is at its connection limit), so the layer tries it again at the
// connection's next use, after the restart.  By then a session of the new
// server has the given-up session's id, the same account and the same
// statement, waiting on the same row: it must run to its end.
TEST_F(ServerRestartTest, AKillOfAStatementGivenUpBeforeARestartEndsNoSessionOfTheNewServer) {
    dbtest::ScratchDb db("restart_kill");
    db.run("CREATE TABLE given_up (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
    db.run("INSERT INTO given_up VALUES (1, 0)");
    qt::exec("", std::string("DROP USER IF EXISTS '") + kAccount + "'@'%'");
    ASSERT_EQ(qt::exec("", std::string("CREATE USER '") + kAccount + "'@'%' IDENTIFIED BY '" + kPassword +
                               "' WITH MAX_USER_CONNECTIONS 2"),
              "");
    ASSERT_EQ(qt::exec("", "GRANT ALL ON `" + db.name() + "`.* TO '" + kAccount + "'@'%'"), "");
    const char update[] = "update given_up set v = v + 1 where id = 1";

    const qt::TestDb &t = qt::testdb();
    CMysqlConnect conn;
    conn.m_nTimeLimit = 2;
    conn.Init(t.host, static_cast<int>(t.port), kAccount, kPassword, db.name());
    ASSERT_EQ(conn.Connect(), 0);
    {
        RawClient holder = Client(db.name(), false);
        Run(holder.get(), "START TRANSACTION");
        Run(holder.get(), "SELECT v FROM given_up WHERE id = 1 FOR UPDATE");
        RawClient second = Client(db.name(), true);  // the kill's own connection is refused
        ASSERT_EQ(conn.UpDate(update), -1);
        ASSERT_TRUE(conn.GaveUp());
        ASSERT_TRUE(database("restart"));  // ends every session, the holder's transaction rolled back
    }
    const unsigned long given_up = conn.LastSession();
    // The given-up update may still have landed as the old server went down.
    const int before = std::stoi(qt::scalar(db.name(), "select v from given_up where id = 1"));

    // Sessions of the new server up to the one before the given-up id.
    RawClient holder = Client(db.name(), false);
    ASSERT_NE(holder, nullptr);
    for (unsigned long next = mysql_thread_id(holder.get()); next + 1 < given_up;) {
        RawClient filler = Client("", false);
        ASSERT_NE(filler, nullptr);
        next = mysql_thread_id(filler.get());
    }
    RawClient same_id = Client(db.name(), true);
    ASSERT_NE(same_id, nullptr);
    if (mysql_thread_id(same_id.get()) != given_up)
        GTEST_SKIP() << "the new server gave id " << mysql_thread_id(same_id.get()) << ", not " << given_up;
    Run(holder.get(), "START TRANSACTION");
    Run(holder.get(), "SELECT v FROM given_up WHERE id = 1 FOR UPDATE");
    ASSERT_EQ(mysql_send_query(same_id.get(), update, sizeof update - 1), 0);
    ASSERT_TRUE(qt::wait_until([&] {
        return qt::scalar("", "select count(*) from information_schema.processlist where id = " +
                                  std::to_string(given_up) + " and info like 'update given_up%'") == "1";
    }));

    // The kill's try comes first.  The session of its own connection may
    // still count against the account's two when the ping reconnects (the
    // server ends a session after its client has gone): the ping is asked
    // again until it reconnects.
    EXPECT_TRUE(qt::wait_until([&] { return conn.Ping() == 0; }));
    Run(holder.get(), "COMMIT");
    EXPECT_EQ(mysql_read_query_result(same_id.get()), 0) << "the new server's session was ended: "
                                                         << mysql_error(same_id.get());
    EXPECT_EQ(qt::scalar(db.name(), "select v from given_up where id = 1"), std::to_string(before + 1));
    qt::exec("", std::string("DROP USER IF EXISTS '") + kAccount + "'@'%'");
}

}  // namespace
