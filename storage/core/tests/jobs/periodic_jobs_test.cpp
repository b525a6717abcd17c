// The module's periodic jobs in the in-process core, on the private
// databases: beats are fired on demand and the module's clock is moved, so
// expiry windows and day changes are reached without waiting.
#include <gtest/gtest.h>

#include <mysql.h>
#include <pth.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jabberd_test.h"
#include "jobs_fixture.h"
#include "ledgra_jobs.h"
#include "MsgWorker.h"
#include "host.h"
#include "testdb.h"

namespace {

using jabberd::testing::Host;
using namespace jobs_test;
namespace qt = quillon::testing;

const void *const g_env = private_organisation("_jobs_beats");

// The beats in the order the module registers them.
enum Beat : size_t {
    kOfflineExpiry = 0,
    kPing = 1,
    kDomainPickup = 2,
    kDailyCheck = 3,
    kOnlineFlush = 4,
    kSignatureSweep = 5,
};

// The module's clock: a fixed time, or the system clock moved by an offset.
std::atomic<long long> g_fixed{0};
std::atomic<long long> g_offset{0};
time_t test_clock() {
    long long f = g_fixed.load();
    return static_cast<time_t>(f ? f : time(nullptr) + g_offset.load());
}

class JobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(reset_organisation(), "");
        g_fixed = 0;
        g_offset = 0;
        ledgra_set_clock(test_clock);
    }
    void TearDown() override {
        host_.reset();
        ledgra_set_clock(nullptr);
    }

    void load(const std::string &block) {
        host_ = std::make_unique<Host>(Host::config("ledgra", LEDGRA_SO, block));
        ASSERT_TRUE(host_->ok()) << host_->error();
        ASSERT_EQ(host_->beat_count(), 6u);
        ASSERT_TRUE(host_->run_until_idle());  // what the load queued (outside messages left waiting)
    }
    int fire(Beat b) { return host_->fire_beat(b); }

    std::string send(const std::string &to, const char *ns, const std::string &body, const char *type = "set") {
        return host_->send(std::string("<xdb type='") + type + "' to='" + to + "' from='sm' ns='" + ns +
                           "' id='1'>" + body + "</xdb>");
    }
    std::string online_status(const std::string &to, const std::string &body) {
        return send(to, "jabber:online:status", body);
    }
    // A per-enterprise online report of one domain.
    std::string report(const std::string &domain, int count, long long when) {
        return send("im.test", "jabber:update:online",
                    "<maxusercount><" + domain + " onlinecounts='" + std::to_string(count) + "' time='" +
                        std::to_string(when) + "'/></maxusercount>");
    }
    // Swaps the module's orb5 pool for one of `connections`.
    static void orb_pool(int connections) {
        std::string e = orbdb_element(connections);
        xmlnode x = xmlnode_str(e.c_str(), static_cast<int>(e.size()));
        ASSERT_NE(x, nullptr);
        CreatConnectPool(x, nullptr);
        xmlnode_free(x);
    }

    std::unique_ptr<Host> host_;
};

std::vector<std::string> column(const std::vector<std::vector<std::string>> &rows) {
    std::vector<std::string> out;
    for (const auto &r : rows) out.push_back(r.empty() ? "" : r[0]);
    return out;
}

// ------------------------------------------------------------------ beats

TEST_F(JobsTest, BeatsRunAtTheirConfiguredPeriods) {
    const struct {
        const char *name;
        std::string extra;
        std::vector<int> periods;  // in registration order
    } cases[] = {
        {"defaults", "", {3600, 3600, 300, 300, 30, 300}},
        // The daily check and the flush keep their fixed periods.
        {"configured",
         "<msgcleartime>60</msgcleartime><pingtime>70</pingtime><checkhost>80</checkhost>"
         "<psigncleartime>90</psigncleartime>",
         {60, 70, 80, 300, 30, 90}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        load(ledgra_block(1, 1, c.extra));
        std::vector<int> got;
        for (size_t b = 0; b < host_->beat_count(); ++b) got.push_back(host_->beat_period(b));
        EXPECT_EQ(got, c.periods);
        host_.reset();
    }
}

// ------------------------------------------------------------ offline expiry

TEST_F(JobsTest, OfflineMessagesOlderThanTheLimitExpire) {
    const long long now = 1700000000;
    const struct {
        const char *name;
        std::string extra;
        std::vector<long long> ages;  // seconds before now of each stored message
        std::vector<std::string> kept;
    } cases[] = {
        {"limit 100", "<maxofflinetime>100</maxofflinetime>", {-5, 0, 99, 100, 101, 5000}, {"-5", "0", "99", "100"}},
        {"default a day", "", {86399, 86400, 86401}, {"86399", "86400"}},
        // Not a number: nothing expires (and no broken statement is sent).
        {"limit not a number", "<maxofflinetime>1 or 1=1</maxofflinetime>", {0, 100000}, {"0", "100000"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(reset_organisation(), "");
        g_fixed = now;
        load(ledgra_block(1, 1, c.extra));
        for (long long age : c.ages)
            quillon_exec("insert into t_syn_offline_msg (owner_jid, from_id, msg_time, xml) values ('alice@acme.test', '" +
                         std::to_string(age) + "', " + std::to_string(now - age) + ", '<message/>')");
        EXPECT_EQ(fire(kOfflineExpiry), r_DONE);
        EXPECT_EQ(column(quillon_rows("select from_id from t_syn_offline_msg order by msg_time desc")), c.kept);
        host_.reset();
    }
}

// ------------------------------------------------------------------ ping

TEST_F(JobsTest, PingReopensTheConnectionTheServerEnded) {
    load(ledgra_block(1, 1));
    auto ids = [] {
        return column(qt::query("", "select id from information_schema.processlist where db = '" + orb5() + "'"));
    };
    // Connections of the test's own set-up leave the server's list a moment
    // later (seconds on a loaded machine).
    for (int i = 0; i < 1000 && ids().size() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> before = ids();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(qt::exec("", "KILL CONNECTION " + before[0]), "");
    for (int i = 0; i < 200 && !ids().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ids().empty());

    EXPECT_EQ(fire(kPing), r_DONE);
    std::vector<std::string> after = ids();
    ASSERT_EQ(after.size(), 1u) << "the ping did not reconnect";
    EXPECT_NE(after[0], before[0]);
}

// --------------------------------------------------------- domain pickup

TEST_F(JobsTest, WaitingDomainsOfThisHostAreHandedToTheCoreOnce) {
    orb_exec("insert into t_enterprise (AccountID, AccountName, Domain, Host) values"
             " (16, 'Q', 'q', 'im.test'), (17, 'Quote', 'o''k.test', 'im.test')");
    orb_exec("insert into t_auto_module (Domain) values ('acme.test'), ('beta.test'), ('else.test'), ('q'),"
             " ('o''k.test'), ('nowhere.test'), ('u_der.test')");
    load(ledgra_block(1, 1));

    EXPECT_EQ(fire(kDomainPickup), r_DONE);
    std::vector<std::string> served = host_->served_hosts();
    std::sort(served.begin(), served.end());
    EXPECT_EQ(served, (std::vector<std::string>{"acme.test", "beta.test", "o'k.test", "u_der.test"}));
    // Rows of this host are gone (the one-letter domain without being served);
    // those of other hosts and of no enterprise stay for their servers.
    EXPECT_EQ(column(orb_rows("select Domain from t_auto_module order by Domain")),
              (std::vector<std::string>{"else.test", "nowhere.test"}));

    EXPECT_EQ(fire(kDomainPickup), r_DONE);
    EXPECT_EQ(host_->served_hosts().size(), 4u);
    EXPECT_EQ(orb("select count(*) from t_auto_module"), "2");
}

TEST_F(JobsTest, DomainPickupWithoutDomainHostDoesNothing) {
    orb_exec("insert into t_auto_module (Domain) values ('acme.test')");
    load(ledgra_block(1, 1, "", false));
    EXPECT_EQ(fire(kDomainPickup), r_DONE);
    EXPECT_TRUE(host_->served_hosts().empty());
    EXPECT_EQ(orb("select count(*) from t_auto_module"), "1");
}

// ------------------------------------------------------------- day change

TEST_F(JobsTest, TheFirstCheckOfANewDayReloadsTheEnterprisesOnce) {
    g_fixed = local_time(2024, 3, 10, 23, 59);
    load(ledgra_block(1, 1));
    auto route_to = [](const std::string &table, int start) {
        quillon_exec("create table if not exists " + table + " like t_online_users");
        quillon_exec("insert into t_online_user_routes (table_name, start_time) values ('" + table + "', " +
                     std::to_string(start) + ")");
    };
    auto rows_in = [](const std::string &table) {
        return qdb("select ifnull(group_concat(concat(field, ':', day_count) order by field), '') from " + table);
    };
    route_to("t_online_users_b", 100);

    g_fixed = local_time(2024, 3, 10, 23, 59, 30);
    EXPECT_EQ(fire(kDailyCheck), r_DONE);  // same day: the table name is not read again
    report("acme.test", 5, local_time(2024, 3, 10, 23, 59, 30));
    EXPECT_EQ(rows_in("t_online_users"), "acme.test:5");

    g_fixed = local_time(2024, 3, 11, 0, 3);
    EXPECT_EQ(fire(kDailyCheck), r_DONE);  // new day: reloaded
    report("acme.test", 3, local_time(2024, 3, 11, 0, 3));
    EXPECT_EQ(rows_in("t_online_users_b"), "acme.test:3");

    route_to("t_online_users_c", 200);
    g_fixed = local_time(2024, 3, 11, 0, 8);
    EXPECT_EQ(fire(kDailyCheck), r_DONE);  // later that day: not again
    report("beta.test", 2, local_time(2024, 3, 11, 0, 8));
    EXPECT_EQ(rows_in("t_online_users_b"), "acme.test:3,beta.test:2");
    EXPECT_EQ(rows_in("t_online_users_c"), "");

    quillon_exec("drop table t_online_users_b");
    quillon_exec("drop table t_online_users_c");
}

TEST_F(JobsTest, OfTwoEnterprisesWithOneDomainTheFirstReadIsKept) {
    orb_exec("insert into t_enterprise (AccountID, AccountName, Domain, Host) values (18, 'Second', 'acme.test',"
             " 'im.test')");
    load(ledgra_block(1, 1));
    report("acme.test", 4, local_time(2024, 3, 12, 9, 0));
    EXPECT_EQ(qdb("select concat(c_id, ':', company_name) from t_online_users"), "10:Acme");
}

TEST_F(JobsTest, AReloadThatCannotReadKeepsTheEnterprisesAndIsTriedAgain) {
    g_fixed = local_time(2024, 3, 10, 12, 0);
    load(ledgra_block(1, 1));
    orb_pool(0);  // the organisation database cannot be reached

    g_fixed = local_time(2024, 3, 11, 0, 3);
    EXPECT_EQ(fire(kDailyCheck), r_DONE);
    // The kept map still knows Acme: its report is written without a lookup.
    report("acme.test", 4, local_time(2024, 3, 11, 0, 3));
    EXPECT_EQ(qdb("select concat(c_id, ':', company_name, ':', day_count) from t_online_users"), "10:Acme:4");

    // Reachable again: the next check reloads (the day was not taken as done).
    orb_pool(1);
    orb_exec("update t_enterprise set AccountName = 'Beta Two' where AccountID = 11");
    g_fixed = local_time(2024, 3, 11, 0, 8);
    EXPECT_EQ(fire(kDailyCheck), r_DONE);
    report("beta.test", 2, local_time(2024, 3, 11, 0, 8));
    EXPECT_EQ(qdb("select company_name from t_online_users where c_id = 11"), "Beta Two");
}

// ------------------------------------------------------------ online flush

TEST_F(JobsTest, OnlineStatesAreQueuedAsReported) {
    load(ledgra_block(1, 1));
    const struct {
        const char *to, *body;
        bool answered;
        const char *stored;  // t_user_online.Status after a flush, nullptr: no row
    } cases[] = {
        {"alice@acme.test/desk", "<OnlineStatus>2</OnlineStatus>", true, "2"},
        {"bob@acme.test", "<OnlineStatus> -4x</OnlineStatus>", true, "-4"},
        {"carol@acme.test", "<OnlineStatus>away</OnlineStatus>", true, "0"},
        {"dan@beta.test", "<OnlineStatus/>", true, "0"},
        {"erin@else.test", "<Other>1</Other>", false, nullptr},  // no state: a bad request
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.to);
        std::string line = online_status(c.to, c.body);
        EXPECT_EQ(attr(line, "type"), c.answered ? "result" : "error") << line;
    }
    EXPECT_EQ(fire(kOnlineFlush), r_DONE);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.to);
        std::string bare = std::string(c.to).substr(0, std::string(c.to).find('/'));
        EXPECT_EQ(orb("select ifnull(Status, 'none') from t_user_online where JID = '" + bare + "'"),
                  c.stored ? c.stored : "");
    }
}

TEST_F(JobsTest, FlushWritesEveryQueuedStateInOrderAndTheLoginDate) {
    orb_exec("insert into t_user_online (JID, Status) values ('carol@acme.test', 1)");
    load(ledgra_block(1, 1));
    EXPECT_EQ(orb("select count(*) from t_user_online"), "0") << "the table is emptied at load";

    online_status("alice@acme.test", "<OnlineStatus>1</OnlineStatus>");
    online_status("alice@acme.test", "<OnlineStatus>2</OnlineStatus>");
    online_status("bob@acme.test", "<OnlineStatus>2</OnlineStatus>");
    online_status("back\\slash@acme.test", "<OnlineStatus>3</OnlineStatus>");
    EXPECT_EQ(fire(kOnlineFlush), r_DONE);
    auto states = [] {
        return orb_rows("select JID, Status from t_user_online order by JID");
    };
    EXPECT_EQ(states(), (std::vector<std::vector<std::string>>{
                            {"alice@acme.test", "2"}, {"back\\slash@acme.test", "3"}, {"bob@acme.test", "2"}}));
    EXPECT_EQ(orb("select count(*) from t_user where LoginDate is not null"), "1");
    EXPECT_EQ(orb("select PID from t_user where LoginDate is not null"), "101");

    // The next flush updates the rows that exist; the queue was emptied.
    online_status("bob@acme.test", "<OnlineStatus>1</OnlineStatus>");
    EXPECT_EQ(fire(kOnlineFlush), r_DONE);
    EXPECT_EQ(states(), (std::vector<std::vector<std::string>>{
                            {"alice@acme.test", "2"}, {"back\\slash@acme.test", "3"}, {"bob@acme.test", "1"}}));
    EXPECT_EQ(orb("select group_concat(PID order by PID) from t_user where LoginDate is not null"), "101,102");
    orb_exec("truncate t_user_online");
    EXPECT_EQ(fire(kOnlineFlush), r_DONE);
    EXPECT_EQ(orb("select count(*) from t_user_online"), "0");
}

TEST_F(JobsTest, StatesWaitForTheNextFlushWhenNoConnectionIsFree) {
    load(ledgra_block(1, 1));
    orb_pool(0);
    online_status("alice@acme.test", "<OnlineStatus>1</OnlineStatus>");
    online_status("alice@acme.test", "<OnlineStatus>2</OnlineStatus>");
    EXPECT_EQ(fire(kOnlineFlush), r_DONE);

    orb_pool(1);
    EXPECT_EQ(orb("select count(*) from t_user_online"), "0");
    EXPECT_EQ(fire(kOnlineFlush), r_DONE);
    EXPECT_EQ(orb("select Status from t_user_online where JID = 'alice@acme.test'"), "2");
    EXPECT_EQ(orb("select count(*) from t_user where PID = 101 and LoginDate is not null"), "1");
}

TEST_F(JobsTest, AStateWhoseLookupFailedWaitsWithTheUsersLaterStates) {
    load(ledgra_block(1, 1));
    online_status("alice@acme.test", "<OnlineStatus>1</OnlineStatus>");
    online_status("alice@acme.test", "<OnlineStatus>2</OnlineStatus>");
    online_status("bob@acme.test", "<OnlineStatus>3</OnlineStatus>");
    orb_exec("rename table t_user_online to t_user_online_away");
    EXPECT_EQ(fire(kOnlineFlush), r_DONE);
    orb_exec("rename table t_user_online_away to t_user_online");

    EXPECT_EQ(fire(kOnlineFlush), r_DONE);
    EXPECT_EQ(orb_rows("select JID, Status from t_user_online order by JID"),
              (std::vector<std::vector<std::string>>{{"alice@acme.test", "2"}, {"bob@acme.test", "3"}}));
}

// A thread of the core of its own running `body` (kept alive by the caller
// until joined with pth_join).
pth_t core_thread(std::function<void()> *body) {
    return static_cast<pth_t>(jabberd::host::spawn("test", [](void *arg) -> void * {
        (*static_cast<std::function<void()> *>(arg))();
        return nullptr;
    }, body, true));
}

// Waits on a thread of the core (the others run meanwhile) until a statement
// like `info` runs on the database `db`; false when none did within 5 s.
bool until_running(const std::string &db, const std::string &info) {
    const std::string sql = "select count(*) from information_schema.processlist where db = '" + db +
                            "' and info like '" + info + "'";
    for (int i = 0; i < 500; ++i) {
        if (qt::scalar("", sql) != "0") return true;
        pth_nap(pth_time(0, 10000));
    }
    return false;
}

// The flush takes the queue as it stands: a state reported while one of its
// statements waits (here for the table a second client holds) is queued at
// once, not after the flush, and the next flush writes it.
TEST_F(JobsTest, StatesReportedWhileTheFlushWaitsAreQueuedAtOnceForTheNextFlush) {
    load(ledgra_block(2, 1));
    online_status("alice@acme.test", "<OnlineStatus>1</OnlineStatus>");
    MYSQL *holder = qt::raw_connect(orb5());
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(mysql_query(holder, "LOCK TABLES t_user_online WRITE"), 0);
    std::atomic<bool> release{false}, unlocked{false};
    // The table is given back once the report was answered, or after 5 s.
    std::thread unlocker([&] {
        for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        unlocked = true;
        mysql_query(holder, "UNLOCK TABLES");
    });
    std::string answer;
    bool answered_while_waiting = false;
    std::function<void()> report = [&] {
        EXPECT_TRUE(until_running(orb5(), "select JID from t_user_online%"));
        answer = online_status("bob@acme.test", "<OnlineStatus>2</OnlineStatus>");
        answered_while_waiting = !unlocked;
        release = true;
    };
    pth_t reporter = core_thread(&report);
    EXPECT_EQ(fire(kOnlineFlush), r_DONE);
    pth_join(reporter, nullptr);
    release = true;
    unlocker.join();
    mysql_close(holder);
    EXPECT_EQ(attr(answer, "type"), "result") << answer;
    EXPECT_TRUE(answered_while_waiting);
    EXPECT_EQ(orb_rows("select JID, Status from t_user_online"),
              (std::vector<std::vector<std::string>>{{"alice@acme.test", "1"}}));

    EXPECT_EQ(fire(kOnlineFlush), r_DONE);
    EXPECT_EQ(orb_rows("select JID, Status from t_user_online order by JID"),
              (std::vector<std::vector<std::string>>{{"alice@acme.test", "1"}, {"bob@acme.test", "2"}}));
}

// An enterprise's report whose statements wait while the first check of a new
// day reloads the enterprises (freeing the entries it had read) still stores
// what it read: the enterprise's id and name, and its login date.
TEST_F(JobsTest, AReportWaitingWhileTheEnterprisesAreReloadedStoresWhatItRead) {
    g_fixed = local_time(2024, 3, 10, 23, 59);
    load(ledgra_block(2, 2));
    MYSQL *holder = qt::raw_connect(quillondb());
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(mysql_query(holder, "LOCK TABLES t_online_users WRITE"), 0);
    std::string answer;
    std::function<void()> send_report = [&] { answer = report("acme.test", 5, local_time(2024, 3, 10, 23, 59, 30)); };
    pth_t reporter = core_thread(&send_report);
    EXPECT_TRUE(until_running(quillondb(), "select day_count from t_online_users%"));
    g_fixed = local_time(2024, 3, 11, 0, 3);
    EXPECT_EQ(fire(kDailyCheck), r_DONE);
    mysql_query(holder, "UNLOCK TABLES");
    pth_join(reporter, nullptr);
    mysql_close(holder);
    EXPECT_EQ(attr(answer, "type"), "result") << answer;
    EXPECT_EQ(qdb("select concat(c_id, ':', company_name, ':', field) from t_online_users"), "10:Acme:acme.test");
    EXPECT_EQ(orb("select LoginDate from t_enterprise where AccountID = 10"), "2024-03-10 23:59:30");
}

// ------------------------------------------------- outside messages, queued

// The outside messages a core thread received, by body.
std::vector<std::string> bodies(Host &host) {
    std::vector<std::string> got;
    for (const auto &l : host.take_delivered()) got.push_back(child_text(l, "body"));
    return got;
}

// Replaces the orb5 pool while a job's statement waits for a raw client's
// lock; `release` lets the lock go, on a thread of the core, only once the
// new pool has taken the old one's place, so the job is still in the middle
// of its work when the old pool starts closing.
void replace_pool_while_held(Host &host, const std::function<void()> &release) {
    set_debug_flag(1);
    host.take_log();
    const std::string swapped = "init_data_connectpool " + orb5() + " complete";
    std::function<void()> unlock = [&] {
        bool seen = false;
        for (int i = 0; i < 3000 && !seen; ++i) {
            for (const std::string &line : host.take_log())
                if (line.find(swapped) != std::string::npos) seen = true;
            if (!seen) pth_nap(pth_time(0, 10000));
        }
        EXPECT_TRUE(seen) << "the new pool never took the old one's place";
        release();
    };
    pth_t unlocker = core_thread(&unlock);
    std::string e = orbdb_element(1);
    xmlnode x = xmlnode_str(e.c_str(), static_cast<int>(e.size()));
    CreatConnectPool(x, nullptr);
    xmlnode_free(x);
    pth_join(unlocker, nullptr);
    set_debug_flag(0);
}

// A worker queued by a signal finds every connection of the organisation pool
// taken (the online flush holds the only one, its statement waiting for a raw
// client's table lock) when that pool is replaced: it is sent away from the
// closing pool to the new one, so the row goes without a second signal, once.
TEST_F(JobsTest, AWorkerQueuedAcrossAPoolReplacementDeliversWithTheNewPool) {
    load(ledgra_block(1, 1));
    orb_exec("insert into t_other_msg (msg_from, msg_type, msg_to, msg_to_type, msg_body, msg_pri)"
             " values ('ops', 'n', 101, 4, 'for alice', 2)");
    siginfo_t info{};
    info.si_signo = SIGUSR1;
    info.si_code = 2;
    online_status("bob@acme.test", "<OnlineStatus>1</OnlineStatus>");
    std::unique_ptr<MYSQL, decltype(&mysql_close)> states(qt::raw_connect(orb5()), &mysql_close);
    ASSERT_NE(states, nullptr);
    ASSERT_EQ(mysql_query(states.get(), "lock tables t_user_online write"), 0) << mysql_error(states.get());
    std::function<void()> flush = [&] { EXPECT_EQ(fire(kOnlineFlush), r_DONE); };
    pth_t flusher = core_thread(&flush);
    ASSERT_TRUE(until_running(orb5(), "select JID from t_user_online%"));

    ThirdPartMsg(SIGUSR1, &info, nullptr);  // queued: it waits for a connection
    replace_pool_while_held(*host_, [&] { states.reset(); });
    pth_join(flusher, nullptr);
    ASSERT_TRUE(host_->run_until_idle());
    std::vector<std::string> got = host_->take_delivered();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(attr(got[0], "to"), "alice@acme.test");
    EXPECT_EQ(child_text(got[0], "body"), "for alice");
    EXPECT_EQ(orb("select msg_state from t_other_msg"), "2");

    ThirdPartMsg(SIGUSR1, &info, nullptr);
    ASSERT_TRUE(host_->run_until_idle());
    EXPECT_EQ(host_->take_delivered().size(), 0u);
}

// A row whose addressees could not be looked up (the statement failed, not
// an empty answer) is not taken: it goes with the next signal.
TEST_F(JobsTest, ARowWhoseAddresseesCouldNotBeLookedUpWaits) {
    load(ledgra_block(1, 1));
    orb_exec("insert into t_other_msg (msg_from, msg_type, msg_to, msg_to_type, msg_body, msg_pri) values"
             " ('ops', 'n', 101, 4, 'for alice', 3)");
    siginfo_t info{};
    info.si_signo = SIGUSR1;
    info.si_code = 3;
    orb_exec("rename table t_user to t_user_away");
    ThirdPartMsg(SIGUSR1, &info, nullptr);
    ASSERT_TRUE(host_->run_until_idle());
    orb_exec("rename table t_user_away to t_user");
    EXPECT_TRUE(host_->take_delivered().empty());
    EXPECT_EQ(orb("select msg_state from t_other_msg where msg_body = 'for alice'"), "1");

    ThirdPartMsg(SIGUSR1, &info, nullptr);
    ASSERT_TRUE(host_->run_until_idle());
    EXPECT_EQ(bodies(*host_), std::vector<std::string>{"for alice"});
    EXPECT_EQ(orb("select msg_state from t_other_msg where msg_body = 'for alice'"), "2");
}

// The pool is replaced while a worker is in the middle of its batch (the
// lookup of its second row's addressee waits for a raw client's table lock):
// the worker takes its later rows with the new pool, so every row comes
// once, without a second signal.
TEST_F(JobsTest, APoolReplacedInTheMiddleOfABatchServesTheRest) {
    load(ledgra_block(1, 1));
    orb_exec("insert into t_other_msg (msg_from, msg_type, msg_to, msg_to_type, msg_body, msg_pri) values"
             " ('ops', 'n', 0, 1, 'to all online', 2), ('ops', 'n', 101, 4, 'for alice', 2),"
             " ('ops', 'n', 102, 4, 'for bob', 2), ('ops', 'n', 103, 4, 'for carol', 2)");
    siginfo_t info{};
    info.si_signo = SIGUSR1;
    info.si_code = 2;
    std::unique_ptr<MYSQL, decltype(&mysql_close)> users(qt::raw_connect(orb5()), &mysql_close);
    ASSERT_NE(users, nullptr);
    ASSERT_EQ(mysql_query(users.get(), "lock tables t_user write"), 0) << mysql_error(users.get());

    ThirdPartMsg(SIGUSR1, &info, nullptr);
    ASSERT_TRUE(until_running(orb5(), "select JID from %")) << "the worker does not look up the second addressee";
    replace_pool_while_held(*host_, [&] { users.reset(); });
    ASSERT_TRUE(host_->run_until_idle());
    std::vector<std::string> got = bodies(*host_);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"for alice", "for bob", "for carol", "to all online"}));
    EXPECT_EQ(orb("select count(*) from t_other_msg where msg_state <> 2"), "0");
}

// The pool is replaced in the middle of a fan-out to every user (its next
// step waits for a raw client that holds the row): the steps after it run
// with the new pool, and every user has the message once.
TEST_F(JobsTest, APoolReplacedInTheMiddleOfAFanOutHandsOutEachCopyOnce) {
    load(ledgra_block(1, 1));
    add_users(10, "acme.test", 2000);
    orb_exec("insert into t_other_msg (msg_from, msg_type, msg_to, msg_to_type, msg_body, msg_pri) values"
             " ('ops', 'n', 0, 0, 'to everyone', 2)");
    const std::string id = orb("select ID from t_other_msg");
    siginfo_t info{};
    info.si_signo = SIGUSR1;
    info.si_code = 2;

    ThirdPartMsg(SIGUSR1, &info, nullptr);
    FanOutHold hold(id, [] { pth_nap(pth_time(0, 1000)); });
    ASSERT_TRUE(hold.ok()) << hold.error();
    ASSERT_TRUE(until_running(orb5(), "select msg_state, msg_last_to from t_other_msg where ID = " + id + " %"))
        << "the next step does not wait for the row";
    replace_pool_while_held(*host_, [&] { hold.release(); });
    ASSERT_TRUE(host_->run_until_idle(60000));

    std::map<std::string, int> got;
    for (const auto &l : host_->take_delivered()) ++got[attr(l, "to")];
    std::vector<std::string> wrong;  // never, or more than once
    for (const auto &row : orb_rows("select JID from t_user"))
        if (got[row[0]] != 1) wrong.push_back(row[0] + " x" + std::to_string(got[row[0]]));
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_EQ(got.size(), std::stoul(orb("select count(*) from t_user")));
    EXPECT_EQ(orb("select msg_state from t_other_msg"), "2");
}

// ------------------------------------------------------- key/value cache

std::string cached(const char *key) {
    xmlnode x = get_cache_data(key);
    std::string s = x ? xmlnode2str(x) : "<none>";
    xmlnode_free(x);
    return s;
}

void store(const char *key, const std::string &xml, int lifetime) {
    xmlnode x = xmlnode_str(xml.c_str(), static_cast<int>(xml.size()));
    add_cache_data(key, x, lifetime);
    xmlnode_free(x);
}

TEST_F(JobsTest, CacheEntriesLiveTheirLifetimeAfterTheLastStoreOrRead) {
    const long long t0 = local_time(2024, 5, 1, 8, 0);
    g_fixed = t0;
    load(ledgra_block(1, 1));
    const struct {
        const char *name;
        int read_at;   // seconds after the store; -1: never read
        int check_at;  // seconds after the store
        bool kept;
    } cases[] = {
        {"read at 50, checked at 70", 50, 70, true},
        {"read at 50, checked at 110", 50, 110, true},
        {"read at 50, checked at 111", 50, 111, false},
        {"never read, checked at 60", -1, 60, true},
        {"never read, checked at 61", -1, 61, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clear_cache_data();
        g_fixed = t0;
        store("k", "<v n='1'/>", 60);
        if (c.read_at >= 0) {
            g_fixed = t0 + c.read_at;
            EXPECT_EQ(cached("k"), "<v n='1'/>");
        }
        g_fixed = t0 + c.check_at;
        EXPECT_EQ(fire(kDailyCheck), r_DONE);
        EXPECT_EQ(cached("k"), c.kept ? "<v n='1'/>" : "<none>");
    }
}

TEST_F(JobsTest, CacheStoresCopiesReplacesRemovesAndClears) {
    load(ledgra_block(1, 1));
    clear_cache_data();
    store("a", "<first/>", 600);
    store("a", "<second x='1'/>", 600);
    store("b", "<b/>", 600);
    add_cache_data("c", nullptr, 600);
    EXPECT_EQ(cached("a"), "<second x='1'/>");
    EXPECT_EQ(cached("c"), "<none>");

    // What a reader gets is its own copy.
    xmlnode copy = get_cache_data("a");
    ASSERT_NE(copy, nullptr);
    xmlnode_put_attrib(copy, "x", "changed");
    xmlnode_free(copy);
    EXPECT_EQ(cached("a"), "<second x='1'/>");

    removecache_data("a");
    removecache_data("missing");
    EXPECT_EQ(cached("a"), "<none>");
    EXPECT_EQ(cached("b"), "<b/>");
    clear_cache_data();
    EXPECT_EQ(cached("b"), "<none>");
}

// --------------------------------------------------------- signature window

TEST_F(JobsTest, TheSweepClosesSignatureWindowsOlderThanTheirTime) {
    load(ledgra_block(1, 1, "<psigntime>300</psigntime>"));
    auto sign = [&](const std::string &text) {
        std::string line = send("alice@acme.test", "vcard-temp",
                                "<vCard><ORG><PSIGN>" + text + "</PSIGN></ORG></vCard>");
        EXPECT_EQ(attr(line, "type"), "result") << line;
    };
    auto history = [] {
        return column(quillon_rows("select Content from t_syn_user_psign order by Content"));
    };
    sign("one");
    g_offset = 200;  // window still open
    EXPECT_EQ(fire(kSignatureSweep), r_DONE);
    sign("two");
    EXPECT_EQ(history(), (std::vector<std::string>{"two"})) << "a change inside the window rewrites the row";

    g_offset = 301;  // older than psigntime: closed
    EXPECT_EQ(fire(kSignatureSweep), r_DONE);
    sign("three");
    EXPECT_EQ(history(), (std::vector<std::string>{"three", "two"}));
}

}  // namespace
