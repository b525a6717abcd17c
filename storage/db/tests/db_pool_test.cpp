// The storage module's connection pool against the private MariaDB.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <mysql.h>

#include <memory>

#include "BaseMutex.h"
#include "DBConnectPool.h"
#include "db_test_util.h"
#include "wait_until.h"
#include "jabberd.h"

namespace {

using dbtest::testdb;

class PoolTest : public ::testing::Test {
protected:
    void Open(int count) {
        const auto& t = testdb();
        ASSERT_EQ(pool_.CreateConnect(t.host, static_cast<int>(t.port), t.user, t.password, "", count,
                                      DB_CONNECT_MYSQL),
                  0);
        ASSERT_EQ(pool_.m_arrConnect.size(), static_cast<std::size_t>(count));
    }
    int IndexOf(CBaseConnect* c) const {
        for (std::size_t i = 0; i < pool_.m_arrConnect.size(); ++i)
            if (pool_.m_arrConnect[i] == c) return static_cast<int>(i);
        return -1;
    }
    CDBConnectFactory factory_;
    CDBConnectPool pool_{&factory_};
};

TEST_F(PoolTest, HandsOutEachFreeConnectionOnceThenNone) {
    Open(3);
    std::set<CBaseConnect*> taken;
    for (int i = 0; i < 3; ++i) {
        CBaseConnect* c = pool_.GetConnect();
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(taken.insert(c).second) << "handed out twice";
    }
    // All held by this very thread: it counts as busy, the pool answers none.
    EXPECT_EQ(pool_.GetConnect(), nullptr);

    CBaseConnect* back = *taken.begin();
    pool_.ReleaseConnect(back);
    EXPECT_EQ(pool_.GetConnect(), back);
    for (CBaseConnect* c : taken) pool_.ReleaseConnect(c);
}

// Where the scan starts and what it remembers.
TEST_F(PoolTest, ScanStartsAfterLastBusyConnection) {
    struct Case {
        int size;
        int lastBusy;
        std::vector<int> held;
        int expected;       // index handed out, -1 for none
        int lastBusyAfter;
    };
    const std::vector<Case> cases = {
        {5, 0, {}, 1, 0},         // a fresh pool first tries the second connection
        {5, 0, {1, 2}, 3, 2},
        {5, 4, {}, 0, 4},
        {5, 3, {4, 0}, 1, 0},     // wraps to the front
        {1, 0, {0}, -1, 0},
        {3, 0, {0, 1, 2}, -1, 2},
        {2, 7, {}, 0, 7},         // an index beyond the list starts from the front
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "size " << c.size << " lastBusy " << c.lastBusy);
        CDBConnectPool pool(&factory_);
        const auto& t = testdb();
        ASSERT_EQ(pool.CreateConnect(t.host, static_cast<int>(t.port), t.user, t.password, "", c.size,
                                     DB_CONNECT_MYSQL),
                  0);
        for (int h : c.held) ASSERT_EQ(pool.m_arrConnect[h]->TryLock(), 0);
        pool.m_nLastBusy = c.lastBusy;
        CBaseConnect* got = pool.GetConnect();
        int index = -1;
        for (std::size_t i = 0; i < pool.m_arrConnect.size(); ++i)
            if (pool.m_arrConnect[i] == got) index = static_cast<int>(i);
        EXPECT_EQ(index, c.expected);
        EXPECT_EQ(pool.m_nLastBusy.load(), c.lastBusyAfter);
        if (got) got->Release();
        for (int h : c.held) pool.m_arrConnect[h]->Release();
    }
}

TEST_F(PoolTest, NextScanStartsAfterLastBusyNotAfterLastHandedOut) {
    Open(4);
    ASSERT_EQ(pool_.m_arrConnect[1]->TryLock(), 0);
    CBaseConnect* a = pool_.GetConnect();  // 1 busy: hands out 2
    EXPECT_EQ(IndexOf(a), 2);
    CBaseConnect* b = pool_.GetConnect();  // 2 busy: hands out the last one, 3
    EXPECT_EQ(IndexOf(b), 3);
    EXPECT_EQ(pool_.m_nLastBusy.load(), 2);
    pool_.ReleaseConnect(b);
    pool_.ReleaseConnect(a);
    CBaseConnect* c = pool_.GetConnect();
    EXPECT_EQ(IndexOf(c), 3);  // just after 2, not index 0 after the last one handed out
    pool_.ReleaseConnect(c);
    pool_.m_arrConnect[1]->Release();
}

TEST_F(PoolTest, ScopeGuardGivesTheConnectionBack) {
    Open(1);
    {
        CConnectLock lock(pool_.GetConnect());
        ASSERT_NE(lock.m_pConnect, nullptr);
        EXPECT_EQ(pool_.GetConnect(), nullptr);
    }
    CBaseConnect* again = pool_.GetConnect();
    EXPECT_NE(again, nullptr);
    { CConnectLock none(nullptr); }
    pool_.ReleaseConnect(again);
}

TEST(MutexWaiter, HoldsTheMutexForItsScopeOnly) {
    CBaseMutex mutex;
    auto free_elsewhere = [&mutex] {
        bool got = false;
        std::thread([&] {
            got = pthread_mutex_trylock(&mutex.m_mutex) == 0;
            if (got) pthread_mutex_unlock(&mutex.m_mutex);
        }).join();
        return got;
    };
    {
        CMutexWaiter waiter(&mutex);
        EXPECT_FALSE(free_elsewhere());
    }
    EXPECT_TRUE(free_elsewhere());
    { CMutexWaiter none(nullptr); }
    EXPECT_EQ(mutex.Lock(), 0);
    EXPECT_FALSE(free_elsewhere());
    EXPECT_EQ(mutex.UnLock(), 0);
    EXPECT_TRUE(free_elsewhere());
}

TEST_F(PoolTest, ThreadsNeverShareAConnection) {
    Open(3);
    std::vector<std::atomic<int>> users(3);
    std::atomic<int> shared{0}, served{0}, refused{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int k = 0; k < 150; ++k) {
                CBaseConnect* c = pool_.GetConnect();
                if (!c) {
                    ++refused;
                    continue;
                }
                CConnectLock lock(c);
                int i = IndexOf(c);
                if (users[i].fetch_add(1) != 0) ++shared;
                if (c->ExecQueryGetSingValue("select 7") != "7") ++failed;
                users[i].fetch_sub(1);
                ++served;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(shared.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(served + refused, 8 * 150);
    EXPECT_GT(served.load(), 0);
}

TEST_F(PoolTest, WrongPasswordFailsAndKeepsNoConnection) {
    const auto& t = testdb();
    EXPECT_EQ(pool_.CreateConnect(t.host, static_cast<int>(t.port), t.user, "wrong", "", 5,
                                  DB_CONNECT_MYSQL),
              -1);
    EXPECT_TRUE(pool_.m_arrConnect.empty());
    EXPECT_EQ(pool_.GetConnect(), nullptr);
}

// Debug lines go to the core's debug log, and only while its debug output is on.
TEST_F(PoolTest, DebugLinesFollowTheDebugFlag) {
    const auto& t = testdb();
    set_debug_flag(1);
    ::testing::internal::CaptureStderr();
    Open(2);
    CBaseConnect* a = pool_.GetConnect();
    CBaseConnect* b = pool_.GetConnect();
    EXPECT_EQ(pool_.GetConnect(), nullptr);
    RecordSet rs;
    EXPECT_EQ(a->Select("select nothing from nowhere_at_all", &rs), -1);
    CDBConnectPool failing(&factory_);
    EXPECT_EQ(failing.CreateConnect(t.host, static_cast<int>(t.port), t.user, "wrong", "", 1,
                                    DB_CONNECT_MYSQL),
              -1);
    std::string on = ::testing::internal::GetCapturedStderr();
    set_debug_flag(0);
    for (const char* text : {" CreateConnect\n", " create Connect  0..\n", " create Connect  1..\n",
                             " ERROR free connect == NULL !!!!\n",
                             " select nothing from nowhere_at_all\n", " No database selected\n",
                             " Connect mysql db failed...\n"})
        EXPECT_NE(on.find(text), std::string::npos) << text << " not in:\n" << on;

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pool_.GetConnect(), nullptr);
    EXPECT_EQ(a->Select("select nothing from nowhere_at_all", &rs), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    pool_.ReleaseConnect(a);
    pool_.ReleaseConnect(b);
}

TEST(ConnectPool, CreateWithoutFactoryOrUnknownTypeMakesNothing) {
    CDBConnectPool bare(nullptr);
    EXPECT_EQ(bare.CreateConnect("127.0.0.1", 1, "u", "p", "", 3, DB_CONNECT_MYSQL), 0);
    EXPECT_TRUE(bare.m_arrConnect.empty());

    CDBConnectFactory factory;
    EXPECT_EQ(factory.CreateDBConnect(DB_CONNECT_SQL2000), nullptr);
    CDBConnectPool pool(&factory);
    EXPECT_EQ(pool.CreateConnect("127.0.0.1", 1, "u", "p", "", 3, DB_CONNECT_SQL2000), -1);
    EXPECT_TRUE(pool.m_arrConnect.empty());
}

TEST_F(PoolTest, CloseConnectEmptiesThePool) {
    Open(2);
    pool_.CloseConnect();
    EXPECT_TRUE(pool_.m_arrConnect.empty());
    EXPECT_EQ(pool_.GetConnect(), nullptr);
}

// A connection still taken when the pool closes (its statement waits on a row
// lock past the close's wait) is left to its holder instead of being freed
// under it, and its session is ended: the statement fails as on a lost
// connection (killed, not given up), later statements fail without opening a
// new session, and the holder's release destroys it.  Without the disowning
// the close would free the connection under the waiting statement; without
// the session's end the update would land once the lock is free.
TEST_F(PoolTest, AConnectionTakenPastTheCloseIsLeftToItsHolderAndItsStatementEnded) {
    dbtest::ScratchDb db("disown");
    db.run("CREATE TABLE held (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
    db.run("INSERT INTO held VALUES (1, 0)");
    const auto& t = testdb();
    ASSERT_EQ(pool_.CreateConnect(t.host, static_cast<int>(t.port), t.user, t.password, db.name(), 1,
                                  DB_CONNECT_MYSQL),
              0);
    pool_.m_nCloseWaitSeconds = 1;
    std::unique_ptr<MYSQL, decltype(&mysql_close)> holder(quillon::testing::raw_connect(db.name()), mysql_close);
    ASSERT_NE(holder, nullptr);
    for (const char* sql : {"START TRANSACTION", "SELECT v FROM held WHERE id = 1 FOR UPDATE"}) {
        ASSERT_EQ(mysql_query(holder.get(), sql), 0) << mysql_error(holder.get());
        mysql_free_result(mysql_store_result(holder.get()));
    }
    auto sessions = [&] {
        return quillon::testing::scalar("", "select ifnull(group_concat(id), '') from information_schema.processlist "
                                            "where db = '" + db.name() + "' and info like 'update held%'");
    };

    struct Seen {
        int update = 0, result = 0, next = 0;
        bool gave_up = true;
        unsigned long session = 0;
    } seen;
    std::thread request([&] {
        auto* conn = dynamic_cast<CMysqlConnect*>(pool_.GetConnect());
        ASSERT_NE(conn, nullptr);
        seen.update = conn->UpDate("update held set v = 1 where id = 1");
        seen.result = conn->LastResult();
        seen.gave_up = conn->GaveUp();
        seen.session = conn->LastSession();
        seen.next = conn->UpDate("update held set v = 2 where id = 1");
        conn->Release();  // destroys the connection its pool left
    });
    std::string waiting;
    ASSERT_TRUE(quillon::testing::wait_until([&] { return !(waiting = sessions()).empty(); }));
    pool_.CloseConnect();
    request.join();

    EXPECT_EQ(seen.update, -1);
    EXPECT_EQ(seen.result, 1);
    EXPECT_FALSE(seen.gave_up);
    EXPECT_EQ(std::to_string(seen.session), waiting);
    EXPECT_EQ(seen.next, -1);
    EXPECT_TRUE(pool_.m_arrConnect.empty());
    ASSERT_EQ(mysql_query(holder.get(), "COMMIT"), 0);
    EXPECT_TRUE(quillon::testing::wait_until([&] { return sessions().empty(); }));
    EXPECT_EQ(quillon::testing::scalar(db.name(), "select v from held where id = 1"), "0");
    // No session of the database is left once the holder's has gone: the
    // statement after the close opened none.
    holder.reset();
    EXPECT_TRUE(quillon::testing::wait_until([&] {
        return quillon::testing::scalar("", "select count(*) from information_schema.processlist where db = '" +
                                                db.name() + "'") == "0";
    })) << "a statement after the close opened a new session";
}

}  // namespace
