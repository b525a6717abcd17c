// Requests that read or write on a second connection while they hold one, in
// process on real pools: with pools of one connection, with pools of three of
// which other requests hold two, and with free pools, each answers the same;
// none answers a default in place of a read that could not run.  Also the
// photo set, whose version raise goes with the photo or not at all.
#include "DBConnectFactory.h"
#include "DBConnectPool.h"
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

// Pools of a given size in the module state, and connections of them that
// other requests hold meanwhile, given back when the scope ends.
class Pools {
public:
    Pools(int size, int held) {
        g_pxdb->pQuillonDBPool = handler_test::pool_of(kQuillon, size, 0);
        g_pxdb->pDbConnectPool = handler_test::pool_of(kOrb5, size, 1);
        for (CDBConnectPool *pool : {g_pxdb->pQuillonDBPool, g_pxdb->pDbConnectPool})
            for (int i = 0; pool && i < held; ++i)
                if (CBaseConnect *c = pool->GetConnect()) held_.push_back(c);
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

class HandlerPoolsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        handler_test::make_module_state(kSuffix, "<ledgra><domainhost>acme.test</domainhost></ledgra>",
                                        &setup_error_);
    }
    static void TearDownTestSuite() { handler_test::free_module_state(kSuffix); }
    void SetUp() override { ASSERT_EQ(setup_error_, ""); }

    static void orb_exec(const std::string &sql) { ASSERT_EQ(qt::exec(kOrb5, sql), "") << sql; }
    static void im_exec(const std::string &sql) { ASSERT_EQ(qt::exec(kQuillon, sql), "") << sql; }
    static std::string orb(const std::string &sql) { return qt::scalar(kOrb5, sql); }

    static std::string setup_error_;
};
std::string HandlerPoolsTest::setup_error_;

// Puts alice's stored state back before each request: her card and roster
// versions, her photo, a two-contact roster, one stored offline message.
void reset_alice() {
    for (const char *sql : {
             "update t_syn_vcard_temp set vcard_version = 7, roster_version = 3, vcard_photo_id = NULL "
             "where owner_jid = 'alice@acme.test'",
             "update t_syn_vcard_temp set vcard_version = 4 where owner_jid = 'bob@acme.test'",
             "update t_enterprise set OrganizeVersion = 1",
             "delete from t_syn_photo",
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
         })
        ASSERT_EQ(qt::exec(kQuillon, sql), "") << sql;
}

// Every request that takes a connection while it holds one (of the same pool
// or the other one), under each shape of the pools: the same answer, and the
// same stored result, in every column.
TEST_F(HandlerPoolsTest, AnswersDoNotDependOnThePoolSize) {
    const struct {
        const char *name;
        int size;
        int held;  // connections of each pool that other requests hold
    } columns[] = {{"pools of one", 1, 0}, {"pools of three, two held", 3, 2}, {"free pools", 3, 0}};
    const std::string stored_state =
        "select concat_ws('|', vcard_version, roster_version, ifnull(vcard_photo_id, '-'), "
        "(select max(OrganizeVersion) from t_enterprise)) from t_syn_vcard_temp where owner_jid = 'alice@acme.test'";
    const struct {
        const char *name;
        mcall handler;
        const char *request;
        const char *expected;  // a part the answer must hold ("" for none)
        const char *stored;    // the stored state afterwards
    } requests[] = {
        {"vCard get (its version on the card's connection)", get_vcard, "<xdb/>", "ver='7'", "7|3|-|1"},
        {"roster get (both versions on one orb5 connection)", get_roster, "<xdb/>", "vcardver='4'", "7|3|-|1"},
        {"roster set (its version raise on orb5)", roster_opreation,
         "<xdb type='set'><query><item jid='bob@acme.test' subscription='both'/></query></xdb>", "", "7|4|-|1"},
        {"contact removal (its version raise on orb5)", remove_roster_item,
         "<xdb><items><item jid='carol@acme.test'/></items></xdb>", "", "7|4|-|1"},
        {"photo set (its version raise in the photo's transaction)", set_photo,
         "<xdb><vCard><PHOTOHASH>h1</PHOTOHASH><PHOTO><TYPE>image/png</TYPE></PHOTO></vCard></xdb>", "", "8|3|h1|1"},
        {"vCard set (the counter on a second orb5 connection, the history on quillondb)", set_vcard,
         "<xdb><vCard ver='9'><NICKNAME>Al</NICKNAME><ORG><PSIGN>busy</PSIGN></ORG></vCard></xdb>", "", "9|3|-|2"},
        {"offline read (the pending web side on orb5)", get_offline_msg, "<xdb/>", "<body>hi</body>", "7|3|-|1"},
    };
    for (const auto &r : requests) {
        SCOPED_TRACE(r.name);
        std::string first_answer;
        for (const auto &c : columns) {
            SCOPED_TRACE(c.name);
            reset_alice();
            Node x(xmlnode_str(r.request, -1));
            ASSERT_TRUE(x);
            {
                Pools pools(c.size, c.held);
                ASSERT_TRUE(pools.ok());
                ASSERT_EQ(r.handler(x.get(), "alice@acme.test"), r_DONE) << str(x.get());
            }
            const std::string answer = str(x.get());
            EXPECT_NE(answer.find(r.expected), std::string::npos) << answer;
            EXPECT_EQ(orb(stored_state), r.stored);
            if (first_answer.empty())
                first_answer = answer;
            else
                EXPECT_EQ(answer, first_answer);
        }
    }
}

// A roster request that cannot take the organisation pool's connection (its
// only one is held) answers an error and changes nothing: neither the roster
// nor its version.
TEST_F(HandlerPoolsTest, RosterRequestsWithoutTheVersionsConnectionAnswerAnError) {
    const struct {
        const char *name;
        mcall handler;
        const char *request;
    } cases[] = {
        {"roster get", get_roster, "<xdb/>"},
        {"roster set", roster_opreation, "<xdb type='set'><query><item jid='dave@acme.test'/></query></xdb>"},
        {"contact removal", remove_roster_item, "<xdb><items><item jid='bob@acme.test'/></items></xdb>"},
        {"contact change", change_roster_sub, "<xdb><items><item jid='bob@acme.test' subscription='none'/></items></xdb>"},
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
        EXPECT_EQ(c.handler(x.get(), "alice@acme.test"), r_ERR);
        orb_held->Release();
        EXPECT_EQ(str(x.get()), request);
        EXPECT_EQ(qt::scalar(kQuillon, roster), "bob@acme.test,carol@acme.test");
        EXPECT_EQ(orb("select roster_version from t_syn_vcard_temp where owner_jid = 'alice@acme.test'"), "3");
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
