// Requests on threads of the server core (GNU Pth), where a take of a
// connection that finds none free waits for one to be given back, on real
// pools in three shapes: one connection each; three each, of which another
// request on the core holds all but the one the request takes; three free.
// Each request answers the same in every shape, holds a pool's connection
// only while it uses it (while it waits on one pool, it holds none of the
// other), and answers a version no newer than the data it gives.
// Also the photo set, whose version raise goes with the photo or not at all.
#include "DBConnectFactory.h"
#include "DBConnectPool.h"
#include "host.h"
#include "ledgra.h"
#include "module_state.h"
#include "profile_fixture.h"
#include "testdb.h"
#include "wait_until.h"
#include "xdb_msg.h"
#include "xdb_roster.h"
#include "xdb_user.h"

#include <gtest/gtest.h>
#include <mysql.h>
#include <pth.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using profile_test::Node;
using profile_test::str;
namespace qt = quillon::testing;

const std::string kSuffix = "_pool_size";
const std::string kOrb5 = "orb5" + kSuffix;
const std::string kQuillon = "quillondb" + kSuffix;

// Longest wait of a take in these pools: a request that waits for a connection
// another request holds to its end gets none after it (the pools' own limit
// is the statement limit, a minute).
constexpr int kTakeWaitSeconds = 5;
// How long a request that needs nothing held may take on a busy machine.
constexpr int kPromptlyMs = 4000;

// Waits on the core's thread, letting the core's other threads run, until
// `done` holds; false when it still does not after `ms`.
bool core_wait_until(const std::function<bool()> &done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        pth_nap(pth_time(0, 10000));
    }
    return true;
}

// A request handled on a thread of its own of the server core, for alice.
class CoreRequest {
public:
    CoreRequest(mcall handler, const char *request) : handler_(handler), x_(xmlnode_str(request, -1)) {
        thread_ = static_cast<pth_t>(jabberd::host::spawn("request", &CoreRequest::Run, this, true));
    }
    ~CoreRequest() {
        if (thread_) pth_join(thread_, nullptr);
    }
    CoreRequest(const CoreRequest &) = delete;
    CoreRequest &operator=(const CoreRequest &) = delete;

    bool ok() const { return thread_ != nullptr && x_ != nullptr; }
    // True once the handler returned, within `ms`.
    bool Answered(int ms) { return core_wait_until([this] { return done_; }, ms); }
    result outcome() const { return outcome_; }
    std::string answer() const { return str(x_.get()); }

private:
    static void *Run(void *arg) {
        auto *self = static_cast<CoreRequest *>(arg);
        self->outcome_ = self->handler_(self->x_.get(), "alice@acme.test");
        self->done_ = true;
        return nullptr;
    }

    mcall handler_;
    Node x_;
    pth_t thread_ = nullptr;
    result outcome_ = r_PASS;
    bool done_ = false;
};

// Pools of a given size in the module state, and connections of them that
// another request on the core (this thread, not the request's) holds
// meanwhile, given back when the scope ends.
class Pools {
public:
    Pools(int size, int held) {
        g_pxdb->pQuillonDBPool = handler_test::pool_of(kQuillon, size, 0);
        g_pxdb->pDbConnectPool = handler_test::pool_of(kOrb5, size, 1);
        for (CDBConnectPool *pool : {g_pxdb->pQuillonDBPool, g_pxdb->pDbConnectPool}) {
            if (pool) pool->m_nWaitSeconds = kTakeWaitSeconds;
            for (int i = 0; pool && i < held; ++i)
                if (CBaseConnect *c = pool->GetConnect()) held_.push_back(c);
        }
        ok_ = g_pxdb->pQuillonDBPool && g_pxdb->pDbConnectPool && held_.size() == 2u * held;
    }
    ~Pools() {
        for (CBaseConnect *c : held_) c->Release();
        for (CDBConnectPool **pool : {&g_pxdb->pQuillonDBPool, &g_pxdb->pDbConnectPool}) {
            delete *pool;
            *pool = nullptr;
        }
    }
    bool ok() const { return ok_; }

private:
    std::vector<CBaseConnect *> held_;
    bool ok_ = false;
};

// How many connections of the pool are free now: every one a take finds,
// taken and given back off the core, where a take never waits.
int free_connections(CDBConnectPool *pool) {
    return std::async(std::launch::async, [pool] {
               std::vector<CBaseConnect *> taken;
               while (CBaseConnect *c = pool->GetConnect()) taken.push_back(c);
               for (CBaseConnect *c : taken) c->Release();
               return static_cast<int>(taken.size());
           }).get();
}

// True once a statement of the test's databases like `info` waits on a lock.
bool statement_waits(const std::string &info) {
    return core_wait_until([&] {
        return qt::scalar("", "select count(*) from information_schema.processlist where db in ('" + kOrb5 + "','" +
                                  kQuillon + "') and info like '" + info + "'") != "0";
    });
}

class HandlerPoolsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        handler_test::make_module_state(kSuffix, "<ledgra><domainhost>acme.test</domainhost></ledgra>",
                                        &setup_error_);
        // This thread becomes the core's: requests run on threads of it.
        pth_join(static_cast<pth_t>(jabberd::host::spawn("start", [](void *) -> void * { return nullptr; },
                                                         nullptr, true)),
                 nullptr);
    }
    static void TearDownTestSuite() { handler_test::free_module_state(kSuffix); }
    void SetUp() override { ASSERT_EQ(setup_error_, ""); }

    static void orb_exec(const std::string &sql) { ASSERT_EQ(qt::exec(kOrb5, sql), "") << sql; }
    static std::string orb(const std::string &sql) { return qt::scalar(kOrb5, sql); }

    static std::string setup_error_;
};
std::string HandlerPoolsTest::setup_error_;

// Puts alice's stored state back before each request: her card and roster
// versions, her photo, a two-contact roster, one stored offline message, no
// pending web notice, no online count and no enterprise in the module's map.
void reset_alice() {
    for (auto &[domain, e] : g_pxdb->m_mapEntInfo) delete e;
    g_pxdb->m_mapEntInfo.clear();
    g_pxdb->strOnlineTableName = "t_online_users";
    for (const char *sql : {
             "update t_syn_vcard_temp set vcard_version = 7, roster_version = 3, vcard_photo_id = NULL "
             "where owner_jid = 'alice@acme.test'",
             "update t_syn_vcard_temp set vcard_version = 4 where owner_jid = 'bob@acme.test'",
             "update t_enterprise set OrganizeVersion = 1",
             "delete from t_syn_photo",
             "delete from t_xms_notice_user",
         })
        ASSERT_EQ(qt::exec(kOrb5, sql), "") << sql;
    for (const char *sql : {
             "delete from t_syn_roster_item where owner_jid = 'alice@acme.test'",
             "delete from t_syn_roster_group where owner_jid = 'alice@acme.test'",
             "insert into t_syn_roster_item (owner_jid, item_jid, itemnode) values "
             "('alice@acme.test', 'bob@acme.test', '<item jid=\"bob@acme.test\" subscription=\"both\"/>'), "
             "('alice@acme.test', 'carol@acme.test', '<item jid=\"carol@acme.test\" subscription=\"to\"/>')",
             "delete from t_syn_offline_msg where owner_jid = 'alice@acme.test'",
             "insert into t_syn_offline_msg (owner_jid, from_id, msg_time, xml) values "
             "('alice@acme.test', 'bob@acme.test', '1', '<message from=\"bob@acme.test\"><body>hi</body></message>')",
             "delete from t_online_users",
         })
        ASSERT_EQ(qt::exec(kQuillon, sql), "") << sql;
}

// The shapes of the pools a request meets.
const struct Shape {
    const char *name;
    int size;
    int held;  // connections of each pool that another request holds
} kShapes[] = {{"one connection", 1, 0}, {"all held but the request's own", 3, 2}, {"free", 3, 0}};

// alice's stored versions, photo and the organisation's version.
const char kStoredState[] =
    "select concat_ws('|', vcard_version, roster_version, ifnull(vcard_photo_id, '-'), "
    "(select max(OrganizeVersion) from t_enterprise)) from t_syn_vcard_temp where owner_jid = 'alice@acme.test'";

// A request of the tables below.  When `lock` is set, a raw client holds that
// table while the request runs; once a statement like `waits` waits on it, the
// request must hold no connection of the pool it is not waiting in (orb5 when
// `other_is_orb5`): every one not held by the other request is free.  Then
// `meanwhile` (an orb5 statement, when set) commits.
struct PoolCase {
    const char *name;
    mcall handler;
    const char *request;
    const char *expected;  // a part the answer must hold ("" for none)
    const char *stored;    // kStoredState afterwards
    const char *lock = nullptr;  // "orb5.<table>" or "quillondb.<table>"
    const char *waits = nullptr;
    bool other_is_orb5 = false;
    const char *meanwhile = nullptr;
    // A quillondb statement and its first cell afterwards, when set.
    const char *written = nullptr;
    const char *written_value = nullptr;
};

// Runs every case in every shape of the pools: the same answer, and the same
// stored result, in each.
void run_in_every_shape(const PoolCase &r) {
    SCOPED_TRACE(r.name);
    std::string first_answer;
    for (const Shape &shape : kShapes) {
        SCOPED_TRACE(shape.name);
        reset_alice();
        MYSQL *holder = nullptr;
        if (r.lock) {
            const std::string lock = r.lock;
            const std::string db = lock.substr(0, lock.find('.')) + kSuffix;
            holder = qt::raw_connect(db);
            ASSERT_NE(holder, nullptr);
            ASSERT_EQ(mysql_query(holder, ("LOCK TABLES " + lock.substr(lock.find('.') + 1) + " WRITE").c_str()), 0)
                << mysql_error(holder);
        }
        std::string answer;
        {
            Pools pools(shape.size, shape.held);
            ASSERT_TRUE(pools.ok());
            CoreRequest request(r.handler, r.request);
            ASSERT_TRUE(request.ok());
            if (holder) {
                const bool waiting = statement_waits(r.waits);
                CDBConnectPool *other = r.other_is_orb5 ? g_pxdb->pDbConnectPool : g_pxdb->pQuillonDBPool;
                const bool other_free = waiting && free_connections(other) == shape.size - shape.held;
                if (waiting && r.meanwhile) {
                    EXPECT_EQ(qt::exec(kOrb5, r.meanwhile), "");
                }
                mysql_query(holder, "UNLOCK TABLES");
                mysql_close(holder);
                ASSERT_TRUE(waiting) << "the request never waited on " << r.lock;
                EXPECT_TRUE(other_free) << "the request held a connection of the pool it did not use while it waited";
            }
            ASSERT_TRUE(request.Answered(20000));
            ASSERT_EQ(request.outcome(), r_DONE) << request.answer();
            answer = request.answer();
        }
        EXPECT_NE(answer.find(r.expected), std::string::npos) << answer;
        EXPECT_EQ(qt::scalar(kOrb5, kStoredState), r.stored);
        if (r.written != nullptr) {
            EXPECT_EQ(qt::scalar(kQuillon, r.written), r.written_value) << r.written;
        }
        if (first_answer.empty())
            first_answer = answer;
        else
            EXPECT_EQ(answer, first_answer);
    }
}

// Requests of both pools, and the card set with its counter: while a
// statement of one pool waits on a table another client holds, the other
// pool's connection is free; the card's version is read before the card, so
// a change committed while the get waits is not in its version.
TEST_F(HandlerPoolsTest, RequestsHoldAConnectionOnlyWhileTheyUseItWhateverThePoolShape) {
    const PoolCase cases[] = {
        {"vCard get (its version before its card)", get_vcard, "<xdb/>", "ver='7'", "8|3|h9|1", "orb5.t_enterprise_dept",
         "select d.Name from%", false,
         "update t_syn_vcard_temp set vcard_version = 8, vcard_photo_id = 'h9' where owner_jid = 'alice@acme.test'"},
        {"roster get (its versions on orb5 around the roster)", get_roster, "<xdb/>", "vcardver='4'", "7|3|-|1",
         "quillondb.t_syn_roster_item", "select item_jid%", true},
        {"roster set (its version raised after the commit)", roster_opreation,
         "<xdb type='set'><query><item jid='bob@acme.test' subscription='both'/></query></xdb>", "", "7|4|-|1",
         "quillondb.t_syn_roster_item", "delete from t_syn_roster_item%", true},
        {"contact removal (its version raised after the commit)", remove_roster_item,
         "<xdb><items><item jid='carol@acme.test'/></items></xdb>", "", "7|4|-|1", "quillondb.t_syn_roster_item",
         "delete from  t_syn_roster_item%", true},
        {"contact change (its version raised after the commit)", change_roster_sub,
         "<xdb><items><item jid='carol@acme.test' subscription='both'/></items></xdb>", "", "7|4|-|1",
         "quillondb.t_syn_roster_item", "delete from  t_syn_roster_item%", true},
        {"vCard set (the card on one orb5 connection, then the history on quillondb)", set_vcard,
         "<xdb><vCard ver='9'><NICKNAME>Al</NICKNAME><ORG><PSIGN>busy</PSIGN></ORG></vCard></xdb>", "", "9|3|-|2",
         "orb5.t_user_info", "update t_%", false},
        {"offline read (the stored messages on quillondb, then the pending web side on orb5)", get_offline_msg,
         "<xdb/>", "<body>hi</body>", "7|3|-|1", "orb5.t_xms_notice_user", "select count(*) from t_user,%", false,
         nullptr, "select count(*) from t_syn_offline_msg where owner_jid = 'alice@acme.test'", "0"},
        {"online count of an enterprise (its lookup on orb5, then the day's count on quillondb)",
         update_online_count, "<xdb><maxusercount><acme.test onlinecounts='5' time='1700000000'/></maxusercount></xdb>",
         "", "7|3|-|1", "orb5.t_enterprise", "select  AccountID%", false, nullptr,
         "select group_concat(day_count) from t_online_users where field = 'acme.test'", "5"},
    };
    for (const PoolCase &c : cases) run_in_every_shape(c);
    EXPECT_EQ(qt::scalar(kQuillon, "select group_concat(Content) from t_syn_user_psign where JID = 'alice@acme.test'"),
              "busy");
}

// A request that keeps to one pool answers the same in every shape as well.
TEST_F(HandlerPoolsTest, PhotoSetAnswersTheSameWhateverThePoolShape) {
    const PoolCase cases[] = {
        {"photo set (its version raise in the photo's transaction)", set_photo,
         "<xdb><vCard><PHOTOHASH>h1</PHOTOHASH><PHOTO><TYPE>image/png</TYPE></PHOTO></vCard></xdb>", "", "8|3|h1|1"},
    };
    for (const PoolCase &c : cases) run_in_every_shape(c);
}

// Pools of one: while a roster request waits on a quillondb table that another
// client holds, a card get and a login, which need only orb5, answer at once.
TEST_F(HandlerPoolsTest, OrganisationRequestsAnswerWhileARosterRequestWaitsOnTheImStore) {
    const struct {
        const char *name;
        mcall handler;
        const char *request;
        const char *waits;
    } waiting[] = {
        {"roster set", roster_opreation, "<xdb type='set'><query><item jid='dave@acme.test'/></query></xdb>",
         "delete from t_syn_roster_item%"},
        {"roster get", get_roster, "<xdb/>", "select item_jid%"},
        {"contact change", change_roster_sub, "<xdb><items><item jid='bob@acme.test'/></items></xdb>",
         "delete from  t_syn_roster_item%"},
    };
    const struct {
        const char *name;
        mcall handler;
        const char *expected;
    } probes[] = {
        {"vCard get", get_vcard, "<LOGINNAME>alice</LOGINNAME>"},
        {"login", get_auth, "<password"},
    };
    for (const auto &w : waiting) {
        SCOPED_TRACE(w.name);
        reset_alice();
        MYSQL *holder = qt::raw_connect(kQuillon);
        ASSERT_NE(holder, nullptr);
        ASSERT_EQ(mysql_query(holder, "LOCK TABLES t_syn_roster_item WRITE"), 0) << mysql_error(holder);
        {
            Pools pools(1, 0);
            ASSERT_TRUE(pools.ok());
            CoreRequest roster(w.handler, w.request);
            ASSERT_TRUE(roster.ok());
            const bool roster_waits = statement_waits(w.waits);
            for (const auto &p : probes) {
                SCOPED_TRACE(p.name);
                CoreRequest probe(p.handler, "<xdb/>");
                const bool answered = probe.Answered(kPromptlyMs);
                EXPECT_TRUE(answered) << "no answer while the roster request waited";
                EXPECT_FALSE(roster.Answered(0)) << "the table was not held throughout";
                if (answered) {
                    EXPECT_EQ(probe.outcome(), r_DONE);
                    EXPECT_NE(probe.answer().find(p.expected), std::string::npos) << probe.answer();
                    continue;
                }
                mysql_query(holder, "UNLOCK TABLES");  // lets the probe end
                probe.Answered(20000);
            }
            mysql_query(holder, "UNLOCK TABLES");
            ASSERT_TRUE(roster_waits) << "the roster request never waited on the table";
            ASSERT_TRUE(roster.Answered(20000));
            EXPECT_EQ(roster.outcome(), r_DONE) << roster.answer();
        }
        mysql_close(holder);
    }
}

// A roster request whose organisation pool's only connection is held by the
// caller: a get answers an error and gives the request back as it came; a
// change is stored and answered so, and its version, which it cannot raise
// without that connection, is raised by the owner's next roster request
// before that one answers a version.
TEST_F(HandlerPoolsTest, RosterRequestsWithoutTheVersionsConnectionNeverAnswerAnOldVersion) {
    const struct {
        const char *name;
        mcall handler;
        const char *request;
        result answer;
        const char *roster;   // alice's contacts afterwards
        const char *version;  // after the next version read
    } cases[] = {
        {"roster get", get_roster, "<xdb/>", r_ERR, "bob@acme.test,carol@acme.test", "3"},
        {"roster set", roster_opreation, "<xdb type='set'><query><item jid='dave@acme.test'/></query></xdb>", r_DONE,
         "dave@acme.test", "4"},
        {"contact removal", remove_roster_item, "<xdb><items><item jid='bob@acme.test'/></items></xdb>", r_DONE,
         "carol@acme.test", "4"},
        {"contact change", change_roster_sub,
         "<xdb><items><item jid='bob@acme.test' subscription='none'/></items></xdb>", r_DONE,
         "bob@acme.test,carol@acme.test", "4"},
    };
    const std::string roster =
        "select group_concat(item_jid order by item_jid) from t_syn_roster_item where owner_jid = 'alice@acme.test'";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset_alice();
        Pools pools(1, 0);
        ASSERT_TRUE(pools.ok());
        CBaseConnect *orb_held = g_pxdb->pDbConnectPool->GetConnect();
        ASSERT_NE(orb_held, nullptr);
        Node x(xmlnode_str(c.request, -1));
        const std::string request = str(x.get());
        EXPECT_EQ(c.handler(x.get(), "alice@acme.test"), c.answer);
        orb_held->Release();
        if (c.handler == get_roster) {
            EXPECT_EQ(str(x.get()), request);
        }
        EXPECT_EQ(qt::scalar(kQuillon, roster), c.roster);
        Node v(xmlnode_str("<xdb/>", -1));
        ASSERT_EQ(get_roster_version(v.get(), "alice@acme.test"), r_DONE);
        EXPECT_STREQ(xmlnode_get_tag_data(v.get(), "version"), c.version);
        EXPECT_EQ(orb("select roster_version from t_syn_vcard_temp where owner_jid = 'alice@acme.test'"), c.version);
    }
}

// A raise of the card's version that the server refuses stores no photo and is
// no success; one that goes through is seen only together with the photo.
TEST_F(HandlerPoolsTest, PhotoSetRaisesTheVersionWithThePhotoOrNotAtAll) {
    const char *request = "<xdb><vCard><PHOTOHASH>h2</PHOTOHASH><PHOTO><TYPE>image/png</TYPE></PHOTO></vCard></xdb>";
    const std::string state =
        "select concat_ws('|', vcard_version, ifnull(vcard_photo_id, '-'), (select count(*) from t_syn_photo)) "
        "from t_syn_vcard_temp where owner_jid = 'alice@acme.test'";

    // Refused raise: a trigger turns down any change of the version.
    reset_alice();
    orb_exec("create trigger no_version_raise before update on t_syn_vcard_temp for each row "
             "if new.vcard_version <> old.vcard_version then "
             "signal sqlstate '45000' set message_text = 'version frozen'; end if");
    {
        Pools pools(1, 0);
        ASSERT_TRUE(pools.ok());
        Node x(xmlnode_str(request, -1));
        EXPECT_EQ(set_photo(x.get(), "alice@acme.test"), r_ERR);
    }
    orb_exec("drop trigger no_version_raise");
    EXPECT_EQ(orb(state), "7|-|0");

    // A reader while the set waits for the photo table sees neither change.
    reset_alice();
    MYSQL *holder = qt::raw_connect(kOrb5);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(mysql_query(holder, "LOCK TABLES t_syn_photo WRITE"), 0) << mysql_error(holder);
    result answered = r_PASS;
    {
        Pools pools(1, 0);
        ASSERT_TRUE(pools.ok());
        std::thread set([&] {
            Node x(xmlnode_str(request, -1));
            answered = set_photo(x.get(), "alice@acme.test");
        });
        const bool waiting = qt::wait_until([] {
            return qt::scalar("", "select count(*) from information_schema.processlist where db = '" + kOrb5 +
                                      "' and info like 'select photoindex%'") == "1";
        });
        const std::string seen = orb("select concat_ws('|', vcard_version, ifnull(vcard_photo_id, '-')) from "
                                     "t_syn_vcard_temp where owner_jid = 'alice@acme.test'");
        mysql_query(holder, "UNLOCK TABLES");
        set.join();
        EXPECT_TRUE(waiting) << "the set never waited for the photo table";
        EXPECT_EQ(seen, "7|-") << "the new version was seen before the photo";
    }
    mysql_close(holder);
    EXPECT_EQ(answered, r_DONE);
    EXPECT_EQ(orb(state), "8|h2|1");
}

}  // namespace
