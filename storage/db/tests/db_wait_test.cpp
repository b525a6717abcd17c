// The access layer on the server core's threads (GNU Pth, one process
// thread): a statement waiting for the server, a wait for a free connection
// and a wait for a mutex let the core's other threads run; a statement's time
// limit and a session lost during a wait end the wait.
#include <gtest/gtest.h>
#include <pth.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BaseMutex.h"
#include "DBConnectPool.h"
#include "db_test_util.h"
#include "host.h"
#include "wait_until.h"

namespace {

namespace qt = quillon::testing;
using Clock = std::chrono::steady_clock;
using dbtest::connection;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void nap(double seconds) {
    const long us = static_cast<long>(seconds * 1e6);
    pth_nap(pth_time(us / 1000000, us % 1000000));
}

// Runs every body on a thread of the core and returns when all have ended.
void on_core_threads(std::vector<std::function<void()>> bodies) {
    std::vector<pth_t> threads;
    for (auto& body : bodies) {
        auto run = [](void* arg) -> void* {
            (*static_cast<std::function<void()>*>(arg))();
            return nullptr;
        };
        threads.push_back(static_cast<pth_t>(jabberd::host::spawn("test", run, &body, true)));
    }
    for (pth_t t : threads) pth_join(t, nullptr);
}

// Runs a body on a thread of the core, or on a process thread of its own
// (where every wait blocks that thread).
void on_thread(bool core, const std::function<void()>& body) {
    if (core) on_core_threads({body});
    else std::thread(body).join();
}

class CoreWaitTest : public dbtest::ScratchConnectionTest {
protected:
    std::unique_ptr<CMysqlConnect> Connected(unsigned int limit_seconds = 0) {
        auto c = connection(db_->name());
        if (limit_seconds) c->m_nTimeLimit = limit_seconds;
        EXPECT_EQ(c->Connect(), 0);
        return c;
    }
};

TEST_F(CoreWaitTest, StatementWaitingForTheServerLetsOtherThreadsWork) {
    auto slow = Connected();
    auto quick = Connected();
    std::string slept;
    bool done = false;
    int served = 0;
    on_core_threads({
        [&] {
            slept = slow->ExecQueryGetSingValue("select sleep(1)");
            done = true;
        },
        [&] {
            while (!done)
                if (quick->ExecQueryGetSingValue("select 7") == "7") ++served;
        },
    });
    EXPECT_EQ(slept, "0");
    EXPECT_GE(served, 10) << "statements of another thread while one waited a second";
}

// A thread holding a mutex across a statement does not stop the core: a
// second thread waiting for the mutex gets it once it is given back, and a
// third works meanwhile.
TEST_F(CoreWaitTest, MutexHeldAcrossAStatementIsHandedOverWithoutStoppingTheCore) {
    auto holder = Connected();
    auto quick = Connected();
    CBaseMutex mutex;
    bool held = false, done = false;
    Clock::time_point given_back, taken;
    int served = 0;
    on_core_threads({
        [&] {
            CMutexWaiter lock(&mutex);
            held = true;
            holder->ExecQueryGetSingValue("select sleep(0.5)");
            done = true;
            given_back = Clock::now();
        },
        [&] {
            while (!held) pth_yield(nullptr);
            CMutexWaiter lock(&mutex);
            taken = Clock::now();
        },
        [&] {
            while (!done)
                if (quick->ExecQueryGetSingValue("select 7") == "7") ++served;
        },
    });
    EXPECT_GE(taken, given_back);
    EXPECT_GE(served, 5);
}

// When every connection of a pool is busy, a thread of the core waits until
// one is given back, unless it holds one of them itself (it could be waiting
// for a thread that waits for it) or the wait outlasts the pool's limit.
TEST_F(CoreWaitTest, BusyPoolHandsAGivenBackConnectionToAWaitingThread) {
    struct Case {
        const char* name;
        int size;
        bool asker_holds_one;
        double held_seconds;  // how long another thread keeps its connection
        int wait_limit;
        bool gets_one;
        double min_wait, max_wait;
    };
    const Case cases[] = {
        {"given back", 1, false, 0.3, 60, true, 0.2, 5},
        {"asker holds one", 2, true, 0.5, 60, false, 0, 0.2},
        {"kept past the limit", 1, false, 3, 1, false, 0.9, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDBConnectFactory factory;
        CDBConnectPool pool(&factory);
        const auto& t = dbtest::testdb();
        ASSERT_EQ(pool.CreateConnect(t.host, static_cast<int>(t.port), t.user, t.password, "", c.size,
                                     DB_CONNECT_MYSQL),
                  0);
        pool.m_nWaitSeconds = c.wait_limit;
        CBaseConnect* kept = nullptr;
        CBaseConnect* got = nullptr;
        double waited = -1;
        on_core_threads({
            [&] {
                kept = pool.GetConnect();
                nap(c.held_seconds);
                pool.ReleaseConnect(kept);
            },
            [&] {
                while (!kept) pth_yield(nullptr);
                CConnectLock own(c.asker_holds_one ? pool.GetConnect() : nullptr);
                const auto t0 = Clock::now();
                got = pool.GetConnect();
                waited = seconds_since(t0);
                if (got) pool.ReleaseConnect(got);
            },
        });
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(got != nullptr, c.gets_one);
        if (got) {
            EXPECT_EQ(got, kept);
        }
        EXPECT_GE(waited, c.min_wait);
        EXPECT_LE(waited, c.max_wait);
    }
}

// A write that waits for a row lock past the connection's time limit fails as
// a lost connection, on the core's threads as on any other thread.  Its
// session is ended, so it is not done after all once the lock is free, and
// the next statement runs on a new session.
TEST_F(CoreWaitTest, StatementPastItsTimeLimitFailsAndItsSessionIsReplaced) {
    db_->run("CREATE TABLE timed (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
    db_->run("INSERT INTO timed VALUES (1, 0)");
    for (bool core : {true, false}) {
        SCOPED_TRACE(core ? "core thread" : "process thread");
        auto conn = Connected(1);
        const std::string first_session = conn->ExecQueryGetSingValue("select connection_id()");
        MYSQL* locker = qt::raw_connect(db_->name());
        ASSERT_NE(locker, nullptr);
        ASSERT_EQ(mysql_query(locker, "START TRANSACTION"), 0);
        ASSERT_EQ(mysql_query(locker, "SELECT v FROM timed WHERE id = 1 FOR UPDATE"), 0);
        mysql_free_result(mysql_store_result(locker));

        int rc = 0;
        double took = 0;
        on_thread(core, [&] {
            const auto t0 = Clock::now();
            rc = conn->UpDate("update timed set v = v + 1 where id = 1");
            took = seconds_since(t0);
        });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(conn->LastResult(), 1);
        EXPECT_GE(took, 0.9);
        EXPECT_LT(took, 10);
        // The server ends the killed session a moment after the statement failed.
        EXPECT_TRUE(qt::wait_until([&] {
            return qt::scalar("", "select count(*) from information_schema.processlist where id = " + first_session) ==
                   "0";
        })) << "session " << first_session << " is still listed";

        mysql_query(locker, "COMMIT");
        mysql_close(locker);
        EXPECT_EQ(conn->ExecQueryGetSingValue("select v from timed where id = 1"), "0");
        const std::string next_session = conn->ExecQueryGetSingValue("select connection_id()");
        EXPECT_NE(next_session, "-1");
        EXPECT_NE(next_session, first_session);
    }
}

// The server ends the session while a statement waits on the core's threads:
// the statement fails as a lost connection without waiting for its end, and
// the connection serves the next statement.
TEST_F(CoreWaitTest, SessionEndedDuringAWaitIsReportedAndTheNextStatementRuns) {
    auto conn = Connected();
    const std::string session = conn->ExecQueryGetSingValue("select connection_id()");
    bool seen_waiting = false;
    std::thread killer([&] {
        const std::string waiting =
            "select count(*) from information_schema.processlist where id = " + session + " and info like 'select sleep%'";
        for (int i = 0; i < 500 && !(seen_waiting = qt::scalar("", waiting) == "1"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        qt::exec("", "KILL " + session);
    });
    std::string slept;
    double took = 0;
    on_core_threads({[&] {
        const auto t0 = Clock::now();
        slept = conn->ExecQueryGetSingValue("select sleep(10)");
        took = seconds_since(t0);
    }});
    killer.join();
    EXPECT_TRUE(seen_waiting);
    EXPECT_EQ(slept, "-1");
    EXPECT_EQ(conn->LastResult(), 1);
    EXPECT_LT(took, 8);
    EXPECT_EQ(conn->ExecQueryGetSingValue("select 5"), "5");
}

}  // namespace
