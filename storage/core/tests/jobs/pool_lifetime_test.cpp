// The module's pools in the in-process core while a statement of another
// thread of the core waits on a row lock a second client holds: a pool
// replaced, or the module stopped, meanwhile closes no connection under that
// statement.  The pool waits for the connection to be given back; the
// statement ends once the lock is released and its request is answered.
// (The sanitizer build reports a connection freed under its statement.)
#include <gtest/gtest.h>

#include <mysql.h>
#include <pth.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host.h"
#include "jabberd_test.h"
#include "jobs_fixture.h"
#include "ledgra.h"
#include "testdb.h"

namespace {

using jabberd::testing::Host;
using namespace jobs_test;
namespace qt = quillon::testing;

const void *const g_env = private_organisation("_pool_life");

const char kPasswordSet[] =
    "<xdb type='set' to='alice@acme.test' from='sm' ns='jabber:iq:auth' id='p'><password>changed</password></xdb>";

// A thread of the core of its own running `body` (joined with pth_join).
pth_t core_thread(std::function<void()> *body) {
    return static_cast<pth_t>(jabberd::host::spawn("test", [](void *arg) -> void * {
        (*static_cast<std::function<void()> *>(arg))();
        return nullptr;
    }, body, true));
}

// Waits on a thread of the core (the others run meanwhile) until a statement
// like `info` runs on orb5; false when none did within 5 s.
bool until_running(const std::string &info) {
    const std::string sql = "select count(*) from information_schema.processlist where db = '" + orb5() +
                            "' and info like '" + info + "'";
    for (int i = 0; i < 500; ++i) {
        if (qt::scalar("", sql) != "0") return true;
        pth_nap(pth_time(0, 10000));
    }
    return false;
}

class PoolLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(reset_organisation(), "");
        host_ = std::make_unique<Host>(Host::config("ledgra", LEDGRA_SO, ledgra_block(1, 1)));
        ASSERT_TRUE(host_->ok()) << host_->error();
        holder_ = qt::raw_connect(orb5());
        ASSERT_NE(holder_, nullptr);
        // alice's row stays locked until the holder's transaction ends.
        for (const char *sql : {"START TRANSACTION", "SELECT PID FROM t_user WHERE PID = 101 FOR UPDATE"}) {
            ASSERT_EQ(mysql_query(holder_, sql), 0) << mysql_error(holder_);
            mysql_free_result(mysql_store_result(holder_));
        }
    }
    void TearDown() override {
        host_.reset();
        if (holder_) mysql_close(holder_);
    }

    // Sends the password set on a thread of the core; once its update waits
    // for alice's row, runs `act` on this thread, and the lock is released
    // only after `act` began.  The set's answer.
    std::string WhileThePasswordSetWaits(const std::function<void()> &act) {
        std::string answer;
        std::function<void()> send = [&] { answer = host_->send(kPasswordSet); };
        pth_t sender = core_thread(&send);
        EXPECT_TRUE(until_running("update t_user%"));
        std::atomic<bool> acting{false};
        std::thread unlocker([&] {
            for (int i = 0; i < 1000 && !acting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            mysql_query(holder_, "ROLLBACK");
        });
        // Nothing else of the core runs before `act` waits: the statement
        // cannot end first.
        acting = true;
        act();
        pth_join(sender, nullptr);
        unlocker.join();
        return answer;
    }

    std::unique_ptr<Host> host_;
    MYSQL *holder_ = nullptr;
};

TEST_F(PoolLifetimeTest, APoolReplacedWhileItsStatementWaitsKeepsItsConnectionUntilTheStatementEnds) {
    const std::string answer = WhileThePasswordSetWaits([] {
        const std::string e = orbdb_element(1);
        xmlnode x = xmlnode_str(e.c_str(), static_cast<int>(e.size()));
        ASSERT_NE(x, nullptr);
        CreatConnectPool(x, nullptr);
        xmlnode_free(x);
    });
    EXPECT_EQ(attr(answer, "type"), "result") << answer;
    EXPECT_EQ(orb("select IMPassword from t_user where PID = 101"), "changed");
    // The new pool serves.
    const std::string read = host_->send(
        "<xdb type='get' to='alice@acme.test' from='sm' ns='jabber:iq:auth' id='g'/>");
    EXPECT_EQ(attr(read, "type"), "result") << read;
    EXPECT_NE(read.find("changed"), std::string::npos) << read;
}

TEST_F(PoolLifetimeTest, TheModuleStoppedWhileAStatementWaitsEndsOnceTheStatementEnded) {
    WhileThePasswordSetWaits([this] { host_->shutdown(); });
    // The statement ran to its end on a connection that was still open.
    EXPECT_EQ(orb("select IMPassword from t_user where PID = 101"), "changed");
}

}  // namespace
