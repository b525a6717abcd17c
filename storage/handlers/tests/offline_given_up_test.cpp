// An offline store whose insert or COMMIT is given up at the connection's time
// limit while a raw client holds the message table's rows or blocks every
// COMMIT, in process on a pool of one connection with a two-second limit.
// Whether the kill of the given-up session runs or is refused (the account at
// its connection limit), and also when the store's connection was opened again
// just before, slowly, the answer says what the table ends up holding: done
// with the messages stored once, or an error with nothing stored, so that the
// core's retry cannot store them twice.  While it waits for its statement's
// fate, the store leaves the pool's connection to other requests.  The pool
// reaches the server through a relay that, like a client whose network went
// quiet, keeps the server's side of a connection open after the pool closed
// its side, until the server answers: a COMMIT given up then still waits on
// the server, as it would behind a lost network.
#include "DBConnectFactory.h"
#include "DBConnectPool.h"
#include "MysqlConnect.h"
#include "ledgra.h"
#include "module_state.h"
#include "profile_fixture.h"
#include "tcp_relay.h"
#include "testdb.h"
#include "wait_until.h"
#include "xdb_msg.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <atomic>
#include <chrono>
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
// given up after two seconds, reaching the server through `relay`.
CDBConnectPool *short_limit_pool(const qt::TcpRelay &relay) {
    const qt::TestDb &db = qt::testdb();
    auto *pool = new CDBConnectPool(g_pxdb->pFactory);
    if (pool->CreateConnect(db.host, relay.port(), kAccount, kPassword, kQuillon, 1, DB_CONNECT_MYSQL) != 0) {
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

// The number of statements of the store's database like `info` running `condition`.
std::string waiting(const char *info, const char *condition) {
    return qt::scalar("", "select count(*) from information_schema.processlist where db = '" + kQuillon +
                              "' and info like '" + info + "'" + condition);
}

const char kInsert[] = "insert into  t_syn_offline_msg%";

// The sessions of the test account on the server.
std::string account_sessions() {
    return qt::scalar("", std::string("select count(*) from information_schema.processlist where user = '") +
                              kAccount + "'");
}

// What holds the store's statement up: a raw client's transaction that holds
// the (empty) table's rows, which every insert waits for, or a backup stage
// that blocks every COMMIT but lets the inserts run.
struct Blocker {
    const char *waits;  // the statement that waits, as the process list shows it
    const char *take[2];
    const char *release;
};
const Blocker kRowsHeld{kInsert, {"START TRANSACTION", "SELECT * FROM t_syn_offline_msg FOR UPDATE"}, "COMMIT"};
const Blocker kCommitsBlocked{"COMMIT", {"BACKUP STAGE START", "BACKUP STAGE BLOCK_COMMIT"}, "BACKUP STAGE END"};

TEST_F(OfflineGivenUpTest, TheAnswerSaysWhatTheTableHolds) {
    const struct {
        const char *name;
        const Blocker &blocker;
        bool kill_refused;
        // The server ended the pool's session before the store, and opening
        // it again takes longer than a second.
        bool slow_reconnect;
        const char *messages;
        result expected;
        const char *stored;
    } cases[] = {
        {"one message, its kill refused until the table is free", kRowsHeld, true, false,
         "<m from='bob@acme.test'>a</m>", r_DONE, "1"},
        // Killed while it waits, the insert never lands: the answer needs no
        // free table.
        {"one message, killed", kRowsHeld, false, false, "<m from='bob@acme.test'>b</m>", r_ERR, "0"},
        {"one message after a slow reconnect, killed", kRowsHeld, false, true, "<m from='bob@acme.test'>j</m>",
         r_ERR, "0"},
        {"one message from a sender longer than its column, its kill refused", kRowsHeld, true, false,
         "<m from='sender-with-a-name-longer-than-the-column-keeps-sender-with-a-name-longer-than-the-column-"
         "keeps-sender-with-a-name-longer-than-the-column@acme.test'>e</m>",
         r_DONE, "1"},
        // An insert of an open transaction never lands without its COMMIT:
        // an error at once, whatever becomes of the given-up session.
        {"two messages, an insert given up inside their transaction: an error without waiting", kRowsHeld, true,
         false, "<m from='bob@acme.test'>c</m><m from='bob@acme.test'>d</m>", r_ERR, "0"},
        // The given-up COMMIT still waits on the server: refused its kill,
        // it lands once the backup lock goes; killed, it never does.
        {"two messages, their COMMIT given up, its kill refused until COMMITs run", kCommitsBlocked, true, false,
         "<m from='bob@acme.test'>f</m><m from='bob@acme.test'>g</m>", r_DONE, "2"},
        {"two messages, their COMMIT given up and killed", kCommitsBlocked, false, false,
         "<m from='bob@acme.test'>h</m><m from='bob@acme.test'>i</m>", r_ERR, "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(qt::exec(kQuillon, "delete from t_syn_offline_msg"), "");
        // The sessions of the case before have left the account's count.
        ASSERT_TRUE(qt::wait_until([] { return account_sessions() == "0"; }));
        qt::TcpRelay relay(static_cast<int>(qt::testdb().port));
        ASSERT_GT(relay.port(), 0);
        CDBConnectPool *pool = g_pxdb->pQuillonDBPool = short_limit_pool(relay);
        ASSERT_NE(pool, nullptr);
        if (c.slow_reconnect) {
            ASSERT_TRUE(qt::wait_until([] { return account_sessions() == "1"; }));
            const std::string id = qt::scalar(
                "", std::string("select id from information_schema.processlist where user = '") + kAccount + "'");
            ASSERT_EQ(qt::exec("", "KILL CONNECTION " + id), "");
            ASSERT_TRUE(qt::wait_until([] { return account_sessions() == "0"; }));
            relay.DelayNextConnection(std::chrono::milliseconds(1500));
        }
        MYSQL *holder = qt::raw_connect(kQuillon);
        ASSERT_NE(holder, nullptr);
        // A case that fails from here on lets its blocker go (the session
        // holding it ends), so that the end of the test does not wait on it.
        struct Closed {
            MYSQL *&holder, *&second;
            ~Closed() {
                if (holder) mysql_close(holder);
                if (second) mysql_close(second);
            }
        };
        MYSQL *second = nullptr;
        Closed closed{holder, second};
        for (const char *sql : c.blocker.take) {
            ASSERT_EQ(mysql_query(holder, sql), 0) << mysql_error(holder);
            mysql_free_result(mysql_store_result(holder));
        }
        // The account's second connection: a kill's own connection is refused.
        // (A session of the account that ended a moment ago may still count
        // against its two connections: the connection is asked again until
        // it no longer does.)
        if (c.kill_refused) {
            const qt::TestDb &db = qt::testdb();
            std::string refused;
            ASSERT_TRUE(qt::wait_until([&] {
                if (second) mysql_close(second);
                second = mysql_init(nullptr);
                if (mysql_real_connect(second, db.host.c_str(), kAccount, kPassword, kQuillon.c_str(), db.port,
                                       nullptr, 0))
                    return true;
                refused = mysql_error(second);
                return false;
            })) << refused;
        }

        std::atomic<bool> answered{false};
        result answer = r_NONE;
        std::thread store([&] {
            Node x(xmlnode_str((std::string("<xdb type='set'>") + c.messages + "</xdb>").c_str(), -1));
            answer = insert_offline_msg(x.get(), "alice@acme.test");
            answered = true;
        });
        // The statement is given up once it has waited past the two seconds.
        EXPECT_TRUE(qt::wait_until(
            [&] { return answered || waiting(c.blocker.waits, " and time >= 3") != "0"; }, 30000));
        if (c.expected == r_ERR) {
            // An error must not wait for the blocker.
            EXPECT_TRUE(qt::wait_until([&] { return answered.load(); }, 30000)) << "no answer while blocked";
        } else {
            // While it waits for its statement's fate, the store holds no
            // connection of the pool: another request gets it.
            EXPECT_TRUE(qt::wait_until([&] {
                CBaseConnect *free = pool->GetConnect();
                pool->ReleaseConnect(free);
                return free != nullptr;
            })) << "the waiting store holds the pool's only connection";
            EXPECT_FALSE(answered) << "answered before the statement's fate was known";
        }
        mysql_query(holder, c.blocker.release);
        store.join();
        mysql_close(holder);
        holder = nullptr;
        if (second) mysql_close(second);
        second = nullptr;
        // Whatever the given-up session still does is done once it is gone.
        EXPECT_TRUE(qt::wait_until([&] { return waiting(c.blocker.waits, "") == "0"; }, 30000));

        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(qt::scalar(kQuillon, "select count(*) from t_syn_offline_msg"), c.stored) << "answered " << answer;
        delete g_pxdb->pQuillonDBPool;
        g_pxdb->pQuillonDBPool = nullptr;
    }
}

}  // namespace
