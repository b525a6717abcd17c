// An offline store whose statement is given up at the connection's time limit
// while a raw client's transaction holds the message table's rows, in process on a pool of one
// connection with a two-second limit.  Whether the kill of the given-up
// session runs or is refused (the account at its connection limit), the answer
// says what the table ends up holding: done with the message stored once, or
// an error with nothing stored, so that the core's retry cannot store it twice.
#include "DBConnectFactory.h"
#include "DBConnectPool.h"
#include "MysqlConnect.h"
#include "ledgra.h"
#include "module_state.h"
#include "profile_fixture.h"
#include "testdb.h"
#include "wait_until.h"
#include "xdb_msg.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using profile_test::Node;
namespace qt = quillon::testing;

const std::string kSuffix = "_offline_given_up";
const std::string kQuillon = "quillondb" + kSuffix;
const char kAccount[] = "offline_store";
const char kPassword[] = "store-pw";

class OfflineGivenUpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!handler_test::make_module_state(kSuffix, "<ledgra><maxofflinecount>100</maxofflinecount></ledgra>",
                                             &setup_error_))
            return;
        qt::exec("", std::string("DROP USER IF EXISTS '") + kAccount + "'@'%'");
        for (const std::string &sql :
             {std::string("CREATE USER '") + kAccount + "'@'%' IDENTIFIED BY '" + kPassword +
                  "' WITH MAX_USER_CONNECTIONS 2",
              "GRANT ALL ON `" + kQuillon + "`.* TO '" + kAccount + "'@'%'"})
            if (std::string e = qt::exec("", sql); !e.empty()) setup_error_ = e;
    }
    static void TearDownTestSuite() {
        qt::exec("", std::string("DROP USER IF EXISTS '") + kAccount + "'@'%'");
        handler_test::free_module_state(kSuffix);
    }
    void SetUp() override { ASSERT_EQ(setup_error_, ""); }

    static std::string setup_error_;
};
std::string OfflineGivenUpTest::setup_error_;

// A quillondb pool of one connection of the test account whose statements are
// given up after two seconds.
CDBConnectPool *short_limit_pool() {
    const qt::TestDb &db = qt::testdb();
    auto *pool = new CDBConnectPool(g_pxdb->pFactory);
    if (pool->CreateConnect(db.host, static_cast<int>(db.port), kAccount, kPassword, kQuillon, 1,
                            DB_CONNECT_MYSQL) != 0) {
        delete pool;
        return nullptr;
    }
    auto *conn = dynamic_cast<CMysqlConnect *>(pool->m_arrConnect[0]);
    conn->m_nTimeLimit = 2;  // taken at the next connect
    conn->CloseConnect();
    if (conn->Connect() != 0) {
        delete pool;
        return nullptr;
    }
    return pool;
}

std::string waiting_inserts(const char *condition) {
    return qt::scalar("", "select count(*) from information_schema.processlist where db = '" + kQuillon +
                              "' and info like 'insert into  t_syn_offline_msg%'" + condition);
}

TEST_F(OfflineGivenUpTest, TheAnswerSaysWhatTheTableHolds) {
    const struct {
        const char *name;
        bool kill_refused;
        const char *messages;
        result expected;  // r_PASS: either, as long as the table agrees
    } cases[] = {
        {"one message, its kill refused until the table is free", true, "<m from='bob@acme.test'>a</m>", r_DONE},
        {"one message, killed", false, "<m from='bob@acme.test'>b</m>", r_PASS},
        {"one message from a sender longer than its column, its kill refused", true,
         "<m from='sender-with-a-name-longer-than-the-column-keeps-sender-with-a-name-longer-than-the-column-"
         "keeps-sender-with-a-name-longer-than-the-column@acme.test'>e</m>",
         r_DONE},
        {"two messages in a transaction, its kill refused", true,
         "<m from='bob@acme.test'>c</m><m from='bob@acme.test'>d</m>", r_ERR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(qt::exec(kQuillon, "delete from t_syn_offline_msg"), "");
        // The sessions of the case before have left the account's count.
        ASSERT_TRUE(qt::wait_until([] {
            return qt::scalar("", std::string("select count(*) from information_schema.processlist where user = '") +
                                      kAccount + "'") == "0";
        }));
        g_pxdb->pQuillonDBPool = short_limit_pool();
        ASSERT_NE(g_pxdb->pQuillonDBPool, nullptr);
        // Every insert into the (empty) table waits for this transaction; the
        // server does not end such a wait when its client gives up.
        MYSQL *holder = qt::raw_connect(kQuillon);
        ASSERT_NE(holder, nullptr);
        for (const char *sql : {"START TRANSACTION", "SELECT * FROM t_syn_offline_msg FOR UPDATE"}) {
            ASSERT_EQ(mysql_query(holder, sql), 0) << mysql_error(holder);
            mysql_free_result(mysql_store_result(holder));
        }
        // The account's second connection: a kill's own connection is refused.
        MYSQL *second = nullptr;
        if (c.kill_refused) {
            const qt::TestDb &db = qt::testdb();
            second = mysql_init(nullptr);
            ASSERT_NE(mysql_real_connect(second, db.host.c_str(), kAccount, kPassword, kQuillon.c_str(), db.port,
                                         nullptr, 0),
                      nullptr)
                << mysql_error(second);
        }

        std::atomic<bool> answered{false};
        result answer = r_NONE;
        std::thread store([&] {
            Node x(xmlnode_str((std::string("<xdb type='set'>") + c.messages + "</xdb>").c_str(), -1));
            answer = insert_offline_msg(x.get(), "alice@acme.test");
            answered = true;
        });
        // The rows are given free once the insert was given up (it has waited
        // past the two seconds), or once the store answered.
        EXPECT_TRUE(qt::wait_until([&] { return answered || waiting_inserts(" and time >= 3") != "0"; }, 30000));
        mysql_query(holder, "COMMIT");
        store.join();
        mysql_close(holder);
        if (second) mysql_close(second);
        // Whatever the given-up session still does is done once it is gone.
        EXPECT_TRUE(qt::wait_until([] { return waiting_inserts("") == "0"; }, 30000));
        const std::string stored = qt::scalar(kQuillon, "select count(*) from t_syn_offline_msg");

        if (c.expected != r_PASS) {
            EXPECT_EQ(answer, c.expected);
        }
        EXPECT_EQ(stored, answer == r_DONE ? "1" : "0") << "answered " << answer;
        delete g_pxdb->pQuillonDBPool;
        g_pxdb->pQuillonDBPool = nullptr;
    }
}

}  // namespace
