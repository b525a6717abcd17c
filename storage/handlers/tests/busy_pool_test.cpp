// The account and profile handlers in process, on real pools of one
// connection each, while the test holds a pool's only connection: a change
// that cannot be written must not be answered as done, nor a read that cannot
// look answered as one that found nothing.
#include "DBConnectFactory.h"
#include "DBConnectPool.h"
#include "ledgra.h"
#include "profile_fixture.h"
#include "testdb.h"
#include "xdb_user.h"

#include <gtest/gtest.h>

#include <string>

// The module state and the dispatch registration the handlers expect from the
// module core.
pxdbdata g_pxdb = nullptr;
extern "C" void xdb_callback_register(const char *, mcall, void *) {}

namespace {

using profile_test::Node;
using profile_test::str;
namespace qt = quillon::testing;

const std::string kSuffix = "_acct_busy";

class BusyPoolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        if (!profile_test::load_organisation(kSuffix, &error)) {
            setup_error_ = error;
            return;
        }
        const qt::TestDb &db = qt::testdb();
        g_pxdb = new ledgra_data;
        g_pxdb->pFactory = new CDBConnectFactory;
        g_pxdb->pDbConnectPool = new CDBConnectPool(g_pxdb->pFactory);
        g_pxdb->pQuillonDBPool = new CDBConnectPool(g_pxdb->pFactory);
        if (g_pxdb->pDbConnectPool->CreateConnect(db.host, static_cast<int>(db.port), db.user, db.password,
                                                  "orb5" + kSuffix, 1, DB_CONNECT_MYSQL) != 0 ||
            g_pxdb->pQuillonDBPool->CreateConnect(db.host, static_cast<int>(db.port), db.user, db.password,
                                                  "quillondb" + kSuffix, 1, DB_CONNECT_MYSQL) != 0)
            setup_error_ = "cannot open the pools";
    }
    static void TearDownTestSuite() {
        if (g_pxdb) {
            delete g_pxdb->pDbConnectPool;
            delete g_pxdb->pQuillonDBPool;
            delete g_pxdb->pFactory;
            delete g_pxdb;
            g_pxdb = nullptr;
        }
        qt::drop_databases(kSuffix);
    }
    void SetUp() override { ASSERT_EQ(setup_error_, ""); }

    static std::string orb(const std::string &sql) { return qt::scalar("orb5" + kSuffix, sql); }

    static std::string setup_error_;
};
std::string BusyPoolTest::setup_error_;

// Holds the only connection of a pool for a scope.
class Held {
public:
    explicit Held(CDBConnectPool *pool) : conn_(pool ? pool->GetConnect() : nullptr) {}
    ~Held() {
        if (conn_) conn_->Release();
    }
    bool ok() const { return conn_ != nullptr; }

private:
    CBaseConnect *conn_;
};

TEST_F(BusyPoolTest, ChangesWithoutAConnectionAreNotAnsweredAsDone) {
    enum Pool { kOrb, kQuillon };
    struct Case {
        const char *name;
        mcall handler;
        const char *request;
        const char *owner;
        Pool held;
        std::string (*stored)();  // what must stay as it was
    };
    const Case cases[] = {
        {"password", set_auth, "<xdb type='set'><password>new</password></xdb>", "alice@acme.test", kOrb,
         [] { return orb("select concat(Password, IMPassword) from t_user where PID = 101"); }},
        {"access password", SetAccessPwd, "<xdb><user pwd='new'>alice</user></xdb>", "acme.test", kOrb,
         [] { return orb("select concat(Password, IMPassword) from t_user where PID = 101"); }},
        {"photo", set_photo,
         "<xdb type='set'><vCard><PHOTOHASH>h</PHOTOHASH><PHOTO><TYPE>image/png</TYPE></PHOTO></vCard></xdb>",
         "alice@acme.test", kOrb,
         [] { return orb("select concat(ifnull(vcard_photo_id, '-'), vcard_version) from t_syn_vcard_temp "
                         "where PID = 101"); }},
        {"vCard", set_vcard, "<xdb type='set'><vCard><FN>new</FN></vCard></xdb>", "alice@acme.test", kOrb,
         [] { return orb("select UserName from t_user where PID = 101"); }},
        {"signature delete", set_psign, "<xdb type='set'><psign><item>2024-01-01 00:00:00</item></psign></xdb>",
         "alice@acme.test", kQuillon,
         [] { return qt::scalar("quillondb" + kSuffix, "select count(*) from t_syn_user_psign"); }},
    };
    ASSERT_EQ(qt::exec("quillondb" + kSuffix, "insert into t_syn_user_psign values ('alice@acme.test', "
                                              "'2024-01-01 00:00:00', 'kept')"),
              "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = c.stored();
        Node x(xmlnode_str(c.request, -1));
        ASSERT_TRUE(x);
        {
            Held held(c.held == kOrb ? g_pxdb->pDbConnectPool : g_pxdb->pQuillonDBPool);
            ASSERT_TRUE(held.ok());
            EXPECT_EQ(c.handler(x.get(), c.owner), r_ERR);
        }
        EXPECT_EQ(c.stored(), before);
    }
}

// A vCard set answers what it stored.  Without the organisation pool's
// connection it answers an error and stores nothing, neither the card nor its
// history; without the IM store's, the card is stored and answered as stored
// (its signature is then missing from the history: sent again, the card would
// add the row twice).
TEST_F(BusyPoolTest, CardSetWithoutOneOfItsConnectionsAnswersWhatItStored) {
    enum Pool { kOrb, kQuillon };
    for (Pool held : {kQuillon, kOrb}) {
        SCOPED_TRACE(held == kOrb ? "orb5 held" : "quillondb held");
        const bool stored = held == kQuillon;
        const std::string name = orb("select UserName from t_user where PID = 102");
        const std::string organisation = orb("select group_concat(OrganizeVersion) from t_enterprise");
        const std::string raised = orb("select group_concat(OrganizeVersion + 1) from t_enterprise");
        const std::string card = held == kOrb ? "Not Stored" : "Stored";
        Node x(xmlnode_str(("<xdb type='set'><vCard><FN>" + card + "</FN><ORG><PSIGN>lost</PSIGN></ORG></vCard></xdb>")
                               .c_str(),
                           -1));
        {
            Held busy(held == kOrb ? g_pxdb->pDbConnectPool : g_pxdb->pQuillonDBPool);
            ASSERT_TRUE(busy.ok());
            EXPECT_EQ(set_vcard(x.get(), "bob@acme.test"), stored ? r_DONE : r_ERR);
        }
        EXPECT_EQ(orb("select UserName from t_user where PID = 102"), stored ? card : name);
        EXPECT_EQ(orb("select group_concat(OrganizeVersion) from t_enterprise"), stored ? raised : organisation);
        EXPECT_EQ(
            qt::scalar("quillondb" + kSuffix, "select count(*) from t_syn_user_psign where JID = 'bob@acme.test'"),
            "0");
    }
}

// On pools of one connection the set takes no second connection of a pool it
// holds: the card is stored whole, with its version and its history row.
TEST_F(BusyPoolTest, CardSetOnAPoolOfOneConnectionStoresEverything) {
    const std::string version = orb("select vcard_version from t_syn_vcard_temp where PID = 103");
    Node x(xmlnode_str("<xdb type='set'><vCard ver='9'><FN>Jim Once</FN><ORG><PSIGN>once</PSIGN></ORG></vCard></xdb>",
                       -1));
    EXPECT_EQ(set_vcard(x.get(), "jimbob@acme.test"), r_DONE);
    EXPECT_EQ(orb("select UserName from t_user where PID = 103"), "Jim Once");
    EXPECT_EQ(orb("select vcard_version from t_syn_vcard_temp where PID = 103"), "9") << "was " << version;
    EXPECT_EQ(qt::scalar("quillondb" + kSuffix,
                         "select group_concat(Content) from t_syn_user_psign where JID = 'jimbob@acme.test'"),
              "once");
}

// A read that cannot take its connection answers an error with the request
// as it came: an empty answer would say there is nothing stored.
TEST_F(BusyPoolTest, ReadsWithoutAConnection) {
    enum Pool { kOrb, kQuillon };
    const struct {
        const char *name;
        mcall handler;
        const char *request;
        const char *owner;
        Pool held;
    } cases[] = {
        {"password", get_auth, "<xdb/>", "alice@acme.test", kOrb},
        {"access password", get_access_auth, "<xdb><loginName>alice</loginName></xdb>", "acme.test", kOrb},
        {"access account", get_access_account, "<xdb><loginName>alice</loginName></xdb>", "acme.test", kOrb},
        {"channel accounts", get_access_fee, "<xdb><Msg><ModuleID>7</ModuleID><PID>101</PID></Msg></xdb>",
         "acme.test", kOrb},
        {"conference permission", get_user_permission, "<xdb><query class='conference'/></xdb>", "alice@acme.test",
         kOrb},
        {"vCard", get_vcard, "<xdb/>", "alice@acme.test", kOrb},
        {"photo", get_photo, "<xdb/>", "alice@acme.test", kOrb},
        {"contact details", get_vcard_contactdetails,
         "<xdb><vCard group='list'><item>alice@acme.test</item></vCard></xdb>", "alice@acme.test", kOrb},
        {"directory search", user_search, "<xdb><query startno='0' requestnum='5'><name>Alice</name></query></xdb>",
         "alice@acme.test", kOrb},
        {"JIDs of a login name", get_jid_by_loginname, "<xdb><search loginname='alice'/></xdb>", "acme.test", kOrb},
        {"JID of a PID", get_user_jid, "<xdb/>", "101@acme.test", kOrb},
        {"user name of a JID", GetUserName, "<xdb><temp jid='alice@acme.test'/></xdb>", "acme.test", kOrb},
        {"signature history", get_psign, "<xdb><psign jid='alice@acme.test'/></xdb>", "alice@acme.test", kQuillon},
        {"private XML", private_opreation, "<xdb><storage xmlns='storage:bookmarks'/></xdb>", "alice@acme.test",
         kQuillon},
        {"last logout", last_opreation, "<xdb/>", "alice@acme.test", kQuillon},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Node x(xmlnode_str(c.request, -1));
        ASSERT_TRUE(x);
        const std::string request = str(x.get());
        {
            Held held(c.held == kOrb ? g_pxdb->pDbConnectPool : g_pxdb->pQuillonDBPool);
            ASSERT_TRUE(held.ok());
            EXPECT_EQ(c.handler(x.get(), c.owner), r_ERR);
        }
        EXPECT_EQ(str(x.get()), request);
    }
}

// An owner key with a trailing blank finds the owner's card ("=" passes
// trailing blanks over) but no department: the department is the owner's only
// when the JID also contains the key as written.
TEST_F(BusyPoolTest, CardDepartmentNeedsTheJidToContainTheOwnerKey) {
    const struct {
        const char *owner;
        const char *unit;  // nullptr: no ORGUNIT
    } cases[] = {
        {"alice@acme.test", "Sales"},
        {"ALICE@acme.test", "Sales"},
        {"alice@acme.test ", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("'") + c.owner + "'");
        Node x(xmlnode_str("<xdb/>", -1));
        ASSERT_EQ(get_vcard(x.get(), c.owner), r_DONE);
        ASSERT_NE(xmlnode_get_tag(x.get(), "vCard/ORG/ORGNAME"), nullptr) << str(x.get());
        const char *unit = xmlnode_get_tag_data(x.get(), "vCard/ORG/ORGUNIT");
        if (c.unit) {
            EXPECT_STREQ(unit, c.unit);
        } else {
            EXPECT_EQ(unit, nullptr) << str(x.get());
        }
    }
}

// The card's version is read on the card's own connection, the pool's only one.
TEST_F(BusyPoolTest, CardVersionIsReadOnTheCardsConnection) {
    ASSERT_EQ(qt::exec("orb5" + kSuffix, "update t_syn_vcard_temp set vcard_version = 5 where PID = 103"), "");
    EXPECT_EQ(get_vcard_version("jimbob@acme.test"), "5");
    Node x(xmlnode_str("<xdb/>", -1));
    ASSERT_EQ(get_vcard(x.get(), "jimbob@acme.test"), r_DONE);
    EXPECT_STREQ(xmlnode_get_attrib(xmlnode_get_tag(x.get(), "vCard"), "ver"), "5");
}

}  // namespace
