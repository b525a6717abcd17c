// The module's pools in the in-process core while a statement of another
// thread of the core waits on a lock a second client holds: a pool replaced,
// or the module stopped, meanwhile closes no connection under that statement.
// The pool waits for the connection to be given back; the statement ends once
// the lock is released and its request is answered.  A stop that waits past
// its limit ends the statement's session instead: the request answers an
// error, writes nothing, and resumes on module state that is still there.  A
// replacement that cannot connect leaves the old pool serving.  (The sanitizer
// build reports a connection or module state freed under its request.)
#include <gtest/gtest.h>

#include <mysql.h>
#include <pth.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>

#include "host.h"
#include "jabberd_test.h"
#include "jobs_fixture.h"
#include "ledgra.h"
#include "testdb.h"
#include "wait_until.h"

namespace {

using jabberd::testing::Host;
using namespace jobs_test;
namespace qt = quillon::testing;

const void *const g_env = private_organisation("_pool_life");

const char kPasswordSet[] =
    "<xdb type='set' to='alice@acme.test' from='sm' ns='jabber:iq:auth' id='p'><password>changed</password></xdb>";
const char kPasswordGet[] = "<xdb type='get' to='alice@acme.test' from='sm' ns='jabber:iq:auth' id='g'/>";

// A thread of the core of its own running `body` (joined with pth_join).
pth_t core_thread(std::function<void()> *body) {
    return static_cast<pth_t>(jabberd::host::spawn("test", [](void *arg) -> void * {
        (*static_cast<std::function<void()> *>(arg))();
        return nullptr;
    }, body, true));
}

// Waits on a thread of the core (the others run meanwhile) until `done`
// holds; false when it did not within 10 s.
bool on_the_core_until(const std::function<bool()> &done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        pth_nap(pth_time(0, 10000));
    }
    return done();
}

// The number of statements like `info` running on `database`.
std::string running(const std::string &database, const std::string &info) {
    return qt::scalar("", "select count(*) from information_schema.processlist where db = '" + database +
                              "' and info like '" + info + "'");
}

// A raw client connection, closed however the test ends.
using RawClient = std::unique_ptr<MYSQL, decltype(&mysql_close)>;

class PoolLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(reset_organisation(), "");
        host_ = std::make_unique<Host>(Host::config("ledgra", LEDGRA_SO, ledgra_block(1, 1)));
        ASSERT_TRUE(host_->ok()) << host_->error();
        holder_.reset(qt::raw_connect(orb5()));
        ASSERT_NE(holder_, nullptr);
        // alice's row stays locked until the holder's transaction ends.
        for (const char *sql : {"START TRANSACTION", "SELECT PID FROM t_user WHERE PID = 101 FOR UPDATE"}) {
            ASSERT_EQ(mysql_query(holder_.get(), sql), 0) << mysql_error(holder_.get());
            mysql_free_result(mysql_store_result(holder_.get()));
        }
    }
    void TearDown() override {
        host_.reset();
        set_debug_flag(0);
        ledgra_set_close_wait(0);
    }

    // Sends `request` on a thread of the core; once its statement like `info`
    // runs on `database`, runs `act` on this thread.  The locks are released
    // (`release`, on a thread of the core) once `released_when` holds, which
    // is looked at only while the core's other threads run: while `act` waits,
    // or after it.  The request's answer.
    std::string WhileItWaits(const std::string &request, const std::string &database, const std::string &info,
                             const std::function<void()> &act, const std::function<bool()> &released_when,
                             const std::function<void()> &release) {
        std::string answer;
        std::function<void()> send = [&] { answer = host_->send(request); };
        pth_t sender = core_thread(&send);
        EXPECT_TRUE(on_the_core_until([&] { return running(database, info) != "0"; }))
            << "the statement did not run";
        std::function<void()> unlock = [&] {
            EXPECT_TRUE(on_the_core_until(released_when)) << "released without the state it waits for";
            release();
        };
        pth_t unlocker = core_thread(&unlock);
        act();
        pth_join(sender, nullptr);
        pth_join(unlocker, nullptr);
        return answer;
    }
    // True once the module's debug log had a line holding `text` (debug lines
    // are on from the call).
    std::function<bool()> Logged(const std::string &text) {
        set_debug_flag(1);
        return [this, text] {
            for (const std::string &line : host_->take_log())
                if (line.find(text) != std::string::npos) return true;
            return false;
        };
    }
    std::string WhileThePasswordSetWaits(const std::function<void()> &act, const std::function<bool()> &released_when) {
        return WhileItWaits(kPasswordSet, orb5(), "update t_user%", act, released_when,
                            [this] { mysql_query(holder_.get(), "ROLLBACK"); });
    }

    std::unique_ptr<Host> host_;
    RawClient holder_{nullptr, mysql_close};
};

// The old pool is closed after the replacement's connections opened, while the
// set's statement still waits: its connection stays open until it ends.
TEST_F(PoolLifetimeTest, APoolReplacedWhileItsStatementWaitsKeepsItsConnectionUntilTheStatementEnds) {
    const std::string answer = WhileThePasswordSetWaits(
        [] {
            const std::string e = orbdb_element(1);
            xmlnode x = xmlnode_str(e.c_str(), static_cast<int>(e.size()));
            ASSERT_NE(x, nullptr);
            CreatConnectPool(x, nullptr);
            xmlnode_free(x);
        },
        Logged("init_data_connectpool " + orb5() + " complete"));
    EXPECT_EQ(attr(answer, "type"), "result") << answer;
    EXPECT_EQ(orb("select IMPassword from t_user where PID = 101"), "changed");
    // The new pool serves.
    const std::string read = host_->send(kPasswordGet);
    EXPECT_EQ(attr(read, "type"), "result") << read;
    EXPECT_NE(read.find("changed"), std::string::npos) << read;
}

TEST_F(PoolLifetimeTest, TheModuleStoppedWhileAStatementWaitsEndsOnceTheStatementEnded) {
    WhileThePasswordSetWaits([this] { host_->shutdown(); }, Logged("ledgra_cleanup"));
    // The statement ran to its end on a connection that was still open.
    EXPECT_EQ(orb("select IMPassword from t_user where PID = 101"), "changed");
}

// A replacement whose server refuses its connections (a wrong password here)
// leaves the old pool in place, says why in one line, and the host serves on.
TEST_F(PoolLifetimeTest, AReplacementPoolThatCannotConnectLeavesTheOldPoolServing) {
    mysql_query(holder_.get(), "ROLLBACK");
    std::string e = orbdb_element(1);
    const std::size_t from = e.find("<pass>") + 6;
    e.replace(from, e.find("</pass>") - from, "not-the-password");
    xmlnode x = xmlnode_str(e.c_str(), static_cast<int>(e.size()));
    ASSERT_NE(x, nullptr);
    ::testing::internal::CaptureStderr();
    CreatConnectPool(x, nullptr);
    const std::string said = ::testing::internal::GetCapturedStderr();
    xmlnode_free(x);

    const qt::TestDb &t = qt::testdb();
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    for (const std::string &part : {t.host, "port " + std::to_string(t.port), t.user, orb5(),
                                    std::string("Access denied")})
        EXPECT_NE(said.find(part), std::string::npos) << part << " not in: " << said;
    const std::string read = host_->send(kPasswordGet);
    EXPECT_EQ(attr(read, "type"), "result") << read;
}

// A request whose statement waits on a lock while the module stops, past the
// stop's wait for its connection.
struct HeldPastTheStop {
    const char *name;
    const char *request;
    bool quillondb;           // the statement runs on quillondb (else orb5)
    const char *statement;    // like the statement in the process list
    const char *table_lock;   // taken by a raw client of quillondb, or null
    const char *written;      // orb5 (or quillondb) query: "0" while nothing was written
};

const HeldPastTheStop kHeldPastTheStop[] = {
    {"PasswordSetOnALockedRow", kPasswordSet, false, "update t_user%", nullptr,
     "select count(*) from t_user where PID = 101 and IMPassword = 'changed'"},
    {"OfflineStoreOnALockedTable",
     "<xdb type='set' to='alice@acme.test' from='sm' ns='jabber:x:offline' id='o'>"
     "<message from='bob@acme.test/pc' to='alice@acme.test'><body>held</body></message></xdb>",
     true, "insert into  t_syn_offline_msg%", "LOCK TABLES t_syn_offline_msg WRITE",
     "select count(*) from t_syn_offline_msg"},
};

void PrintTo(const HeldPastTheStop &c, std::ostream *os) { *os << c.name; }

class HeldPastTheStopTest : public PoolLifetimeTest, public ::testing::WithParamInterface<HeldPastTheStop> {};

// The stop ends the statement's session: the request answers an error and its
// statement does not run once the lock is released.  (The offline store's
// insert fails with its ended session, so it answers before the step that
// reads the module's settings; the request still ends on a module state that
// is there, which the sanitizer build checks.)
TEST_P(HeldPastTheStopTest, AModuleStoppedPastItsWaitEndsTheStatementAndTheRequestAnswersAnError) {
    const HeldPastTheStop &c = GetParam();
    const std::string database = c.quillondb ? quillondb() : orb5();
    RawClient table_holder{nullptr, mysql_close};
    if (c.table_lock) {
        table_holder.reset(qt::raw_connect(database));
        ASSERT_NE(table_holder, nullptr);
        ASSERT_EQ(mysql_query(table_holder.get(), c.table_lock), 0) << mysql_error(table_holder.get());
    }
    ledgra_set_close_wait(1);
    bool stopped = false;
    const std::string answer = WhileItWaits(
        c.request, database, c.statement,
        [&] {
            host_->shutdown();
            stopped = true;
        },
        [&] { return stopped; },
        [&] {
            mysql_query(holder_.get(), "ROLLBACK");
            if (table_holder) mysql_query(table_holder.get(), "UNLOCK TABLES");
        });
    EXPECT_EQ(attr(answer, "type"), "error") << answer;
    // Nothing waits any more (a statement that had not been ended would run
    // now), and nothing was written.
    EXPECT_TRUE(qt::wait_until([&] { return running(database, c.statement) == "0"; }));
    EXPECT_EQ(c.quillondb ? qdb(c.written) : orb(c.written), "0");
}

INSTANTIATE_TEST_SUITE_P(Requests, HeldPastTheStopTest, ::testing::ValuesIn(kHeldPastTheStop),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
