// The transaction scope guard over a real connection: what it commits, what
// it rolls back, and a COMMIT or START the server refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBConnectPool.h"
#include "db_test_util.h"

namespace {

using dbtest::testdb;
namespace qt = quillon::testing;

// A real connection that records the transaction calls and can refuse the
// start or the commit without sending it.
class RecordingConnect : public CMysqlConnect {
public:
    int Start_Transaction() override {
        calls.push_back("start");
        return refuse_start ? -1 : CMysqlConnect::Start_Transaction();
    }
    int Commit() override {
        calls.push_back("commit");
        return refuse_commit ? -1 : CMysqlConnect::Commit();
    }
    int Rollback() override {
        calls.push_back("rollback");
        return CMysqlConnect::Rollback();
    }
    bool refuse_start = false;
    bool refuse_commit = false;
    std::vector<std::string> calls;
};

class TransactionTest : public dbtest::ScratchConnectionTest {
protected:
    void SetUp() override {
        const auto& t = testdb();
        conn_.Init(t.host, static_cast<int>(t.port), t.user, t.password, db_->name());
        ASSERT_EQ(conn_.Connect(), 0);
        db_->run("CREATE TABLE IF NOT EXISTS guarded (id INT PRIMARY KEY) ENGINE=InnoDB");
        db_->run("DELETE FROM guarded");
    }
    void TearDown() override { conn_.CloseConnect(); }
    std::string Rows() const { return qt::scalar(db_->name(), "select count(*) from guarded"); }

    RecordingConnect conn_;
};

using Calls = std::vector<std::string>;

// Each case inserts two rows inside the guard and leaves its scope one way.
TEST_F(TransactionTest, KeepsTheRowsOnlyWhenCommitted) {
    enum class Exit { commit, early, rollback };
    const struct Case {
        const char* name;
        Exit exit;
        std::string rows;
        Calls calls;
    } cases[] = {
        {"committed", Exit::commit, "2", {"start", "commit"}},
        {"left early", Exit::early, "0", {"start", "rollback"}},
        {"rolled back, then left", Exit::rollback, "0", {"start", "rollback"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        conn_.calls.clear();
        db_->run("DELETE FROM guarded");
        {
            CTransaction transaction(&conn_);
            ASSERT_FALSE(transaction.Failed());
            ASSERT_EQ(conn_.Insert("insert into guarded values (1)"), 0);
            ASSERT_EQ(conn_.Insert("insert into guarded values (2)"), 0);
            if (c.exit == Exit::commit) {
                EXPECT_EQ(transaction.Commit(), 0);
            }
            if (c.exit == Exit::rollback) {
                transaction.Rollback();
                EXPECT_EQ(transaction.Commit(), -1) << "a rolled-back transaction commits nothing";
            }
        }
        EXPECT_EQ(Rows(), c.rows);
        EXPECT_EQ(conn_.calls, c.calls);
    }
}

TEST_F(TransactionTest, RefusedCommitIsReportedAndRolledBack) {
    conn_.refuse_commit = true;
    {
        CTransaction transaction(&conn_);
        ASSERT_EQ(conn_.Insert("insert into guarded values (1)"), 0);
        EXPECT_EQ(transaction.Commit(), -1);
    }
    EXPECT_EQ(conn_.calls, (Calls{"start", "commit", "rollback"}));
    EXPECT_EQ(Rows(), "0");
    // The connection is outside any transaction again: its next insert stands.
    ASSERT_EQ(conn_.Insert("insert into guarded values (2)"), 0);
    EXPECT_EQ(Rows(), "1");
}

// A COMMIT that fails because the session was lost in the transaction.
TEST_F(TransactionTest, CommitOnLostSessionFailsAndTheConnectionServesOn) {
    {
        CTransaction transaction(&conn_);
        ASSERT_EQ(conn_.Insert("insert into guarded values (1)"), 0);
        dbtest::kill_session(conn_);
        EXPECT_EQ(transaction.Commit(), -1);
    }
    EXPECT_EQ(Rows(), "0");
    EXPECT_EQ(conn_.Insert("insert into guarded values (2)"), 0);
    EXPECT_EQ(Rows(), "1");
}

// Without a started transaction there is nothing to roll back; a caller that
// goes on anyway has its statements stand alone, and Commit reports the
// connection's answer.
TEST_F(TransactionTest, RefusedStartIsReportedAndNeverRolledBack) {
    conn_.refuse_start = true;
    {
        CTransaction transaction(&conn_);
        EXPECT_TRUE(transaction.Failed());
    }
    EXPECT_EQ(conn_.calls, (Calls{"start"}));

    conn_.calls.clear();
    {
        CTransaction transaction(&conn_);
        ASSERT_EQ(conn_.Insert("insert into guarded values (1)"), 0);
        EXPECT_EQ(transaction.Commit(), 0);
    }
    EXPECT_EQ(conn_.calls, (Calls{"start", "commit"}));
    EXPECT_EQ(Rows(), "1");
}

TEST(TransactionWithoutConnection, FailsAndTouchesNothing) {
    CTransaction transaction(nullptr);
    EXPECT_TRUE(transaction.Failed());
    EXPECT_EQ(transaction.Commit(), -1);
    transaction.Rollback();
}

}  // namespace
