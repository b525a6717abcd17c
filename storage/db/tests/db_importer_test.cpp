// The importer's build of the access layer: failed connections stay in the
// pool, no reconnect, no debug log, Create_db runs the text it is given.
#include <gtest/gtest.h>

#include <set>

#include "DBConnectPool.h"
#include "db_test_util.h"

namespace {

using dbtest::testdb;
namespace qt = quillon::testing;

// Finds a connection's place in the pool by comparing pointers, so the scan tests can name the
// slot GetConnect chose; -1 when the pool doesn't hold that pointer.
int IndexOf(const CDBConnectPool& pool, CBaseConnect* c) {
    for (std::size_t i = 0; i < pool.m_arrConnect.size(); ++i)
        if (pool.m_arrConnect[i] == c) return static_cast<int>(i);
    return -1;
}

// The wrong password keeps all three connections from opening, yet CreateConnect answers 0 and the
// pool still holds 3. A 0 therefore does not tell a caller that any connection is usable.
TEST(ImporterPool, KeepsConnectionsThatDidNotOpenAndAnswersZero) {
    const auto& t = testdb();
    CDBConnectFactory factory;
    CDBConnectPool pool(&factory);
    EXPECT_EQ(pool.CreateConnect(t.host, static_cast<int>(t.port), t.user, "wrong", "", 3,
                                 DB_CONNECT_MYSQL),
              0);
    ASSERT_EQ(pool.m_arrConnect.size(), 3u);
    // GetConnect hands out a connection that never opened; the failure shows only in the
    // statements, each of which returns -1.
    CBaseConnect* c = pool.GetConnect();
    ASSERT_NE(c, nullptr);
    RecordSet rs;
    EXPECT_EQ(c->Select("select 1", &rs), -1);
    EXPECT_EQ(c->Insert("insert into x values (1)"), -1);
    EXPECT_EQ(c->Delete("delete from x"), -1);
    pool.ReleaseConnect(c);

    // A count of zero or below creates nothing and still answers 0; GetConnect on the empty pool
    // then gives null, which callers must check for.
    for (int count : {0, -2}) {
        CDBConnectPool empty(&factory);
        EXPECT_EQ(empty.CreateConnect(t.host, static_cast<int>(t.port), t.user, t.password, "", count,
                                      DB_CONNECT_MYSQL),
                  0);
        EXPECT_TRUE(empty.m_arrConnect.empty());
        EXPECT_EQ(empty.GetConnect(), nullptr);
    }
    // Without a factory the pool stays empty even though two connections are asked for, and the
    // answer is again 0.
    CDBConnectPool bare(nullptr);
    EXPECT_EQ(bare.CreateConnect(t.host, 1, "u", "p", "", 2, DB_CONNECT_MYSQL), 0);
    EXPECT_TRUE(bare.m_arrConnect.empty());
}

// With three connections the slots are handed out in the order 1, 2, 0: the scan starts one past
// m_nLastBusy, which stays 0, and wraps round. A held connection is skipped even for the thread
// that holds it.
TEST(ImporterPool, ScanBeginsWithSecondConnectionAndRemembersNothing) {
    const auto& t = testdb();
    CDBConnectFactory factory;
    CDBConnectPool pool(&factory);
    ASSERT_EQ(pool.CreateConnect(t.host, static_cast<int>(t.port), t.user, t.password, "", 3,
                                 DB_CONNECT_MYSQL),
              0);
    CBaseConnect* first = pool.GetConnect();
    EXPECT_EQ(IndexOf(pool, first), 1);
    CBaseConnect* second = pool.GetConnect();  // 1 is busy
    EXPECT_EQ(IndexOf(pool, second), 2);
    CBaseConnect* third = pool.GetConnect();  // wraps to the front
    EXPECT_EQ(IndexOf(pool, third), 0);
    EXPECT_EQ(pool.GetConnect(), nullptr);  // all held, by this thread too
    EXPECT_EQ(pool.m_nLastBusy.load(), 0);
    // Slot 2 is now the only free one, so the next GetConnect must return it.
    pool.ReleaseConnect(second);
    EXPECT_EQ(pool.GetConnect(), second);
    for (CBaseConnect* c : {first, second, third}) pool.ReleaseConnect(c);
}

using ImporterConnectTest = dbtest::ScratchConnectionTest;

TEST_F(ImporterConnectTest, CreateDbRunsTheGivenStatement) {
    EXPECT_EQ(conn_->Create_db("CREATE TABLE made (id INT, body TEXT) DEFAULT CHARSET=utf8mb4"), 0);
    EXPECT_EQ(qt::scalar(db_->name(), "show tables like 'made'"), "made");

    ::testing::internal::CaptureStderr();
    // The table exists by now, so the same call fails. The comparison covers everything written to
    // stderr, so one extra log line would break it.
    EXPECT_EQ(conn_->Create_db("CREATE TABLE made (id INT)"), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "create_db error:Table 'made' already exists\n");
}

// ExecQuery answers 0 here without sending the text: the count, read through another session,
// stays 0.
TEST_F(ImporterConnectTest, ExecQueryRunsNothing) {
    db_->run("CREATE TABLE untouched (i INT)");
    RecordSet rs;
    EXPECT_EQ(conn_->ExecQuery("insert into untouched values (1)", &rs), 0);
    EXPECT_EQ(qt::scalar(db_->name(), "select count(*) from untouched"), "0");
}

TEST_F(ImporterConnectTest, SelectAndInsertWorkAndDrainEveryResult) {
    db_->run("CREATE TABLE rows_in (id INT, name VARCHAR(20))");
    db_->run("CREATE PROCEDURE two_sets() BEGIN SELECT 1 AS a; SELECT 2 AS b; END");
    EXPECT_EQ(conn_->Insert("insert into rows_in values (1, '张'), (2, NULL)"), 0);
    RecordSet rs;
    ASSERT_EQ(conn_->Select("select id, name from rows_in order by id", &rs), 2);
    EXPECT_EQ(rs[0][1], "张");
    EXPECT_EQ(rs[1][1], "");
    RecordSet call;
    // The 1 is the row count of the first result set. The second set must be read off too, or the
    // client would refuse the Delete that follows as out of sync.
    EXPECT_EQ(conn_->Select("call two_sets()", &call), 1);
    EXPECT_EQ(conn_->Delete("delete from rows_in where id = 2"), 0);
}

// A statement sent ahead is stored once its answer is read; its failure shows
// at that point, and whatever runs next on the connection reads it first.
TEST_F(ImporterConnectTest, StatementSentAheadIsAnsweredWhenFinished) {
    db_->run("CREATE TABLE ahead (id INT PRIMARY KEY)");
    auto ids = [&] { return qt::scalar(db_->name(), "select group_concat(id order by id) from ahead"); };
    EXPECT_EQ(conn_->FinishStatement(), -1);  // nothing sent

    ASSERT_EQ(conn_->SendStatement("insert into ahead values (1)"), 0);
    EXPECT_EQ(conn_->FinishStatement(), 0);
    EXPECT_EQ(conn_->FinishStatement(), -1);  // answered once only

    ASSERT_EQ(conn_->SendStatement("insert into ahead values (1)"), 0);  // sent, fails in the server
    EXPECT_EQ(conn_->FinishStatement(), -1);
    EXPECT_EQ(conn_->LastResult(), -1);

    ASSERT_EQ(conn_->SendStatement("insert into ahead values (2)"), 0);
    RecordSet rs;
    // The pending insert of 2 is answered before the select runs, hence two rows, 1 and 2.
    EXPECT_EQ(conn_->Select("select id from ahead order by id", &rs), 2);
    EXPECT_EQ(conn_->FinishStatement(), -1);  // the select read its answer
    ASSERT_EQ(conn_->SendStatement("insert into ahead values (3)"), 0);
    // Sending 4 first reads the answer to 3, so the single FinishStatement below answers for 4
    // alone.
    ASSERT_EQ(conn_->SendStatement("insert into ahead values (4)"), 0);
    EXPECT_EQ(conn_->FinishStatement(), 0);
    EXPECT_EQ(ids(), "1,2,3,4");

    dbtest::kill_session(*conn_);
    int sent = conn_->SendStatement("insert into ahead values (5)");
    // The killed session may be noticed on sending or only on reading the answer; both ways must
    // end with LastResult 1 and no row 5.
    if (sent == 0) {
        EXPECT_EQ(conn_->FinishStatement(), -1);
    }
    EXPECT_EQ(conn_->LastResult(), 1);
    EXPECT_EQ(ids(), "1,2,3,4");
}

TEST_F(ImporterConnectTest, LostConnectionIsReportedAndNotReopened) {
    dbtest::kill_session(*conn_);
    // The table doesn't exist, but LastResult is 1 and not -1: the lost connection is what gets
    // reported. The select after it fails alike, since nothing reconnects.
    EXPECT_EQ(conn_->Insert("insert into nowhere values (1)"), -1);
    EXPECT_EQ(conn_->LastResult(), 1);
    RecordSet rs;
    EXPECT_EQ(conn_->Select("select 1", &rs), -1);
    EXPECT_EQ(conn_->LastResult(), 1);
}

}  // namespace
