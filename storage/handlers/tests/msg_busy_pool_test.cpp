// Offline messages, web notices and domain lookups in process, on real pools
// of one connection each, while the test holds a pool's only connection: a
// message that cannot be stored is answered as an error (the core offers it
// again), so is a read or fan-out that cannot look (an empty answer would say
// nothing waits); a login read without the organisation pool still hands over
// and removes the stored messages, and nothing else is written or marked.
// Also the department walk of the notice fan-out in both of its forms.
#include "DBConnectFactory.h"
#include "DBConnectPool.h"
#include "ledgra.h"
#include "module_state.h"
#include "msg_fixture.h"
#include "testdb.h"
#include "xdb_msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using msg_test::canon;
using profile_test::Node;
using profile_test::str;
namespace qt = quillon::testing;

const std::string kSuffix = "_msg_busy";
const std::string kOrb5 = "orb5" + kSuffix;
const std::string kQuillon = "quillondb" + kSuffix;

class MsgBusyPool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!handler_test::make_module_state(kSuffix,
                                             "<ledgra><maxofflinecount>2</maxofflinecount>"
                                             "<domainhost>acme.test</domainhost></ledgra>",
                                             &setup_error_))
            return;
        g_pxdb->pDbConnectPool = handler_test::pool_of(kOrb5, 1);
        g_pxdb->pQuillonDBPool = handler_test::pool_of(kQuillon, 1);
        if (!g_pxdb->pDbConnectPool || !g_pxdb->pQuillonDBPool) setup_error_ = "cannot open the pools";
    }
    static void TearDownTestSuite() { handler_test::free_module_state(kSuffix); }
    void SetUp() override { ASSERT_EQ(setup_error_, ""); }

    static std::string setup_error_;
};
std::string MsgBusyPool::setup_error_;

TEST_F(MsgBusyPool, HandlersWithoutAFreeConnection) {
    // carol (PID 104) has a stored message, a pending notice and a pending
    // web document; notice 2 has a user group row still to fan out.
    for (const auto &[database, sql] : std::initializer_list<std::pair<std::string, const char *>>{
             {kQuillon, "INSERT INTO t_syn_offline_msg (owner_jid, from_id, msg_time, xml) VALUES "
                        "('carol@acme.test', 'alice@acme.test', UNIX_TIMESTAMP(), '<message id=\"kept\"/>')"},
             {kOrb5, "INSERT INTO t_xms_notice_user (user_id, notice_id, send_state) VALUES (104, 1, 0)"},
             {kOrb5, "INSERT INTO t_xms_notice_group (notice_id, group_id, AccountID, gtype) VALUES (2, 104, 10, 1)"},
             {kOrb5, "INSERT INTO t_xms_send_xml (id, send_xml) VALUES (1, '<message><body>web</body></message>')"},
             {kOrb5, "INSERT INTO t_xms_msg_user (id, user_id, msg_id, send_state) VALUES (1, 104, 1, 0)"},
         })
        ASSERT_EQ("", qt::exec(database, sql));
    // What the handlers may change, in one text.
    auto state = [] {
        return "stored:" +
               qt::scalar(kQuillon, "select ifnull(group_concat(owner_jid order by msg_index), '-') "
                                    "from t_syn_offline_msg") +
               " notice:" + qt::scalar(kOrb5, "select group_concat(send_state) from t_xms_notice_user") +
               " group:" + qt::scalar(kOrb5, "select group_concat(send_state) from t_xms_notice_group") +
               " doc:" + qt::scalar(kOrb5, "select group_concat(send_stat) from t_xms_send_xml") +
               " webmsg:" + qt::scalar(kOrb5, "select group_concat(send_state) from t_xms_msg_user");
    };
    const std::string untouched = "stored:carol@acme.test notice:0 group:0 doc:0 webmsg:0";
    ASSERT_EQ(untouched, state());

    enum Pool { kOrb, kIm };
    struct Case {
        const char *name;
        mcall handler;
        const char *owner;
        Pool held;
        const char *request;
        result answer;
        const char *answered;  // the request node afterwards ("" = unchanged)
        std::string after;     // state() afterwards
    };
    const Case cases[] = {
        {"offline store", offline_opreation, "bob@acme.test", kIm,
         "<xdb type='set'><message from='alice@acme.test'><body>lost?</body></message></xdb>", r_ERR, "", untouched},
        {"login read", offline_opreation, "carol@acme.test", kIm, "<xdb/>", r_ERR, "", untouched},
        {"notice fan-out", get_groupid, "acme.test", kOrb, "<xdb><item protocolid='broadcast' textid='2'/></xdb>",
         r_ERR, "", untouched},
        {"department fan-out", get_group_jid, "acme.test", kOrb,
         "<xdb><item protocolid='broadcast' textid='2' groupid='20'/></xdb>", r_ERR, "", untouched},
        {"documents", get_extmsg, "acme.test", kOrb, "<xdb/>", r_ERR, "", untouched},
        {"delivery mark", set_extmsg_status, "acme.test", kOrb,
         "<xdb><item protocolid='broadcast'><item>carol@acme.test</item></item></xdb>", r_ERR, "", untouched},
        {"domains", get_domain, "acme.test", kOrb, "<xdb/>", r_ERR, "", untouched},
        {"domain users", get_domain_jid, "acme.test", kOrb, "<xdb><domain>acme.test</domain></xdb>", r_ERR, "",
         untouched},
        // Without the organisation pool the read answers the stored messages
        // only, and leaves the web side pending.
        {"login read without the organisation pool", offline_opreation, "carol@acme.test", kOrb, "<xdb/>", r_DONE,
         "<xdb><foo xmlns='jabber:x:offline'><message id='kept'/></foo></xdb>", "stored:- notice:0 group:0 doc:0 webmsg:0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Node x(xmlnode_str(c.request, -1));
        ASSERT_TRUE(x);
        // The pool's only connection is taken while the handler runs.
        CBaseConnect *taken = (c.held == kOrb ? g_pxdb->pDbConnectPool : g_pxdb->pQuillonDBPool)->GetConnect();
        ASSERT_NE(nullptr, taken);
        EXPECT_EQ(c.answer, c.handler(x.get(), c.owner));
        taken->Release();
        EXPECT_EQ(canon(*c.answered ? c.answered : c.request), str(x.get()));
        EXPECT_EQ(c.after, state());
    }
}

TEST_F(MsgBusyPool, DepartmentWalkFillsASetOrANode) {
    // A user below another department whose own department is 21, as bob's
    // and twin's: the node form lists 21 once per path, the set once.
    ASSERT_EQ("", qt::exec(kOrb5, "INSERT INTO t_user (PID, AccountID, JID, LoginName, DepartmentID, "
                                  "DepartmentMapping) VALUES (110, 10, 'deep@acme.test', 'deep', 21, '7,21,')"));
    CBaseConnect *conn = g_pxdb->pDbConnectPool->GetConnect();
    ASSERT_NE(nullptr, conn);
    CConnectLock lock(conn);
    struct Case {
        const char *department;
        const char *enterprise;
        std::vector<std::string> listed;  // node form, sorted
        std::set<std::string> reached;    // set form
    };
    const Case cases[] = {
        {"0", "10", {"20", "21", "21", "99"}, {"20", "21", "99"}},
        {"21", "10", {"21"}, {"21"}},
        {"0", "11", {"30"}, {"30"}},
        {"", "10", {}, {}},
        {"0", "", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.department) + "/" + c.enterprise);
        Node x(xmlnode_str("<GroupID/>", -1));
        get_last_dep_groupid(c.department, c.enterprise, conn, x.get());
        std::vector<std::string> listed;
        for (xmlnode i = xmlnode_get_firstchild(x.get()); i; i = xmlnode_get_nextsibling(i)) {
            EXPECT_STREQ("item", xmlnode_get_name(i));
            listed.push_back(xmlnode_get_data(i) ? xmlnode_get_data(i) : "");
        }
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(c.listed, listed);
        std::set<std::string> reached;
        get_last_dep_groupid(c.department, c.enterprise, conn, reached);
        EXPECT_EQ(c.reached, reached);
    }
    // Without a connection nothing is found.
    std::set<std::string> none;
    get_last_dep_groupid("0", "10", nullptr, none);
    EXPECT_TRUE(none.empty());
}

}  // namespace
