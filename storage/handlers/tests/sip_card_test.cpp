// SIP cards through the module's exports in the in-process core: the values a
// set writes and the enterprises' organisation version it raises, the card a
// get answers, refused requests, the trace line of the dispatcher, and the
// JIDs behind SIP link codes.
#include "module_host.h"
#include "profile_fixture.h"
#include "testdb.h"
#include "xdb_sip_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using profile_test::ProfileServer;
using profile_test::str;
namespace qt = quillon::testing;

// Fixes the order of the cells that sip_row returns. The expected rows in the tests follow it, so
// a change here means changing them too; the link columns come last, after the SMS ones.
const char *const kSipColumns = "sipcode, sippwd, calldef, sipsmscode, sipsmsnotify, siplinkcode, siplinkpwd";

// Shares one database across the suite but loads a fresh module host for each test. Written SIP
// values stay in place afterwards; PID 105 must never be written successfully, because two tests
// expect its seven columns to be NULL.
class SipCardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new ProfileServer("_rost_sip"); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->ok()) << server_->error();
        host_ = module_host::load(*server_);
        ASSERT_TRUE(host_->ok()) << host_->error();
    }
    void TearDown() override { host_.reset(); }

    // The SIP columns of a user's t_user_info row, "NULL" for a NULL cell.
    static std::vector<std::string> sip_row(int pid) {
        auto rows = qt::query(server_->orb5(), std::string("select ") + kSipColumns +
                                                   " from t_user_info where PID = " + std::to_string(pid));
        // An unknown PID gives an empty vector, which then fails the comparison instead of reading
        // a row that is not there.
        return rows.empty() ? std::vector<std::string>{} : rows[0];
    }
    static std::string org_versions() {
        // Joins the versions of all enterprises into one string; the ordering by AccountID keeps
        // the positions stable, so two readings can be compared directly.
        return qt::scalar(server_->orb5(),
                          "select group_concat(OrganizeVersion order by AccountID) from t_enterprise");
    }
    // Adds one to each number of a comma-separated list: "4,7" is cut into 4 and 7 and gives
    // "5,8". The input needs at least one number, as stoi throws on an empty piece.
    static std::string raised(const std::string &versions) {
        std::string out;
        size_t start = 0;
        // After the last number start becomes size + 1, which ends the loop; for "4,7" it goes 0,
        // 2, 4.
        while (start <= versions.size()) {
            size_t comma = versions.find(',', start);
            if (comma == std::string::npos) comma = versions.size();
            if (!out.empty()) out += ",";
            out += std::to_string(std::stoi(versions.substr(start, comma - start)) + 1);
            start = comma + 1;
        }
        return out;
    }
    // Returns void because the ASSERT macros can only be used in functions that do.
    static void orb_exec(const std::string &sql) { ASSERT_EQ(qt::exec(server_->orb5(), sql), "") << sql; }

    static ProfileServer *server_;
    std::unique_ptr<jabberd::testing::Host> host_;
};
ProfileServer *SipCardTest::server_ = nullptr;

// An accepted set raises the version of every enterprise by one, and values that were not sent
// show up as NULL. In the third case a link code is enough without code and password; the empty
// sipsmscode leaves its column NULL, while notify='' is stored as an empty string.
TEST_F(SipCardTest, SetWritesTheValuesSentAndRaisesTheOrganisationVersion) {
    const std::string null = "NULL";
    const struct {
        const char *name;
        int pid;
        const char *owner;
        std::string query;
        std::vector<std::string> row;  // in the order of kSipColumns
    } cases[] = {
        {"code and password only", 101, "alice@acme.test", "<sipcode>1001</sipcode><sippwd>pw</sippwd>",
         {"1001", "pw", null, null, null, null, null}},
        {"all seven", 102, "bob@acme.test",
         "<sipcode>1002</sipcode><sippwd>pw2</sippwd><calldef>sip</calldef><siplinkcode>L2</siplinkcode>"
         "<siplinkpwd>lp</siplinkpwd><sipsmscode notify='1'>555</sipsmscode>",
         {"1002", "pw2", "sip", "555", "1", "L2", "lp"}},
        {"link code alone, empty notify counts", 103, "jimbob@acme.test",
         "<siplinkcode>L3</siplinkcode><sipsmscode notify=''/>", {null, null, null, null, "", "L3", null}},
        {"quotes and backslashes", 104, "carol@acme.test",
         "<sipcode>10'04</sipcode><sippwd>p\"w\\</sippwd><siplinkcode>L'\\\"4</siplinkcode>",
         {"10'04", "p\"w\\", null, null, null, "L'\\\"4", null}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew for each case, since the set before it has already raised the versions.
        const std::string before = org_versions();
        auto x = module_host::node("<xdb type='set'><query>" + c.query + "</query></xdb>");
        EXPECT_EQ(set_sip_info(x.get(), c.owner), r_DONE);
        EXPECT_EQ(sip_row(c.pid), c.row);
        EXPECT_EQ(org_versions(), raised(before));
    }
}

// A request needs a sipcode with a non-empty password, or a non-empty link code, and both must
// stand inside the query element. Each refusal has to leave the organisation versions as they
// were.
TEST_F(SipCardTest, SetWithoutUsableValuesIsRefusedAndRaisesNothing) {
    const struct {
        const char *name, *request, *owner;
    } cases[] = {
        {"only an empty link code", "<xdb><query><siplinkcode/></query></xdb>", "dave@acme.test"},
        {"code without password", "<xdb><query><sipcode>1</sipcode></query></xdb>", "dave@acme.test"},
        {"empty password", "<xdb><query><sipcode>1</sipcode><sippwd/></query></xdb>", "dave@acme.test"},
        {"no query", "<xdb><sipcode>1</sipcode><sippwd>2</sippwd></xdb>", "dave@acme.test"},
        {"no owner", "<xdb><query><sipcode>1</sipcode><sippwd>2</sippwd></query></xdb>", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = org_versions();
        auto x = module_host::node(c.request);
        EXPECT_EQ(set_sip_info(x.get(), c.owner), r_ERR);
        EXPECT_EQ(org_versions(), before);
    }
    EXPECT_EQ(set_sip_info(nullptr, "dave@acme.test"), r_ERR);
    // One look after all the cases is enough: a value written by any of them would still be in
    // dave's row.
    EXPECT_EQ(sip_row(105), std::vector<std::string>(7, "NULL"));
}

TEST_F(SipCardTest, UpdateRefusedByTheDatabaseIsAnErrorAndRaisesNothing) {
    // Makes the database itself reject updates of t_user_info, a failure that no request text
    // could bring about. With the versions unchanged afterwards, a failed write of the card must
    // not count as a change of the organisation.
    orb_exec("CREATE TRIGGER t_sip_refuse BEFORE UPDATE ON t_user_info FOR EACH ROW "
             "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
    const std::string before = org_versions();
    auto x = module_host::node("<xdb type='set'><query><sipcode>9</sipcode><sippwd>9</sippwd></query></xdb>");
    // The result is kept and checked only after the trigger is dropped; a trigger left behind
    // would make later updates of this table fail.
    const result r = set_sip_info(x.get(), "dave@acme.test");
    orb_exec("DROP TRIGGER t_sip_refuse");
    EXPECT_EQ(r, r_ERR);
    EXPECT_EQ(org_versions(), before);
    EXPECT_EQ(sip_row(105), std::vector<std::string>(7, "NULL"));
}

TEST_F(SipCardTest, GetAnswersTheCardInsideTheQuery) {
    // In SQL the doubled quote stands for one, and the four backslashes of the literal end up as
    // one, so the stored values are p'w and c\d, as the answer below shows them.
    orb_exec("update t_user_info set sipcode = '2001', sippwd = 'p''w', calldef = 'c\\\\d', siplinkcode = 'L',"
             " siplinkpwd = 'lp', sipsmscode = '9', sipsmsnotify = '0' where PID = 106");
    auto x = module_host::node("<xdb type='get'><query xmlns='quillon:sip'/></xdb>");
    // The owner carries a resource here, and the card of the user is found all the same.
    ASSERT_EQ(get_sip_info(x.get(), "twin@acme.test/phone"), r_DONE);
    EXPECT_EQ(str(x.get()),
              "<xdb type='get'><query xmlns='quillon:sip'><sipCard><sipcode>2001</sipcode><sippwd>p'w</sippwd>"
              "<calldef>c\\d</calldef><siplinkcode>L</siplinkcode><siplinkpwd>lp</siplinkpwd>"
              "<sipsmscode notify='0'>9</sipsmscode></sipCard></query></xdb>");

    // Empty columns answer empty elements.
    auto empty = module_host::node("<xdb><query/></xdb>");
    ASSERT_EQ(get_sip_info(empty.get(), "erin@dormant.test"), r_DONE);
    EXPECT_EQ(str(empty.get()),
              "<xdb><query><sipCard><sipcode/><sippwd/><calldef/><siplinkcode/><siplinkpwd/>"
              "<sipsmscode notify=''/></sipCard></query></xdb>");

    // Without a query there is no place for the card: the get still succeeds and leaves the node
    // alone, whereas a set without a query is refused.
    auto no_query = module_host::node("<xdb/>");
    EXPECT_EQ(get_sip_info(no_query.get(), "twin@acme.test"), r_DONE);
    EXPECT_EQ(str(no_query.get()), "<xdb/>");
}

TEST_F(SipCardTest, GetRefusesOwnersThatNameNoUser) {
    // 246 letters and the ten characters of "@acme.test" make a JID of 256 characters.
    const std::string overlong = std::string(246, 'u') + "@acme.test";
    // The cast gives all list elements the type const char *; a bare nullptr would have a type of
    // its own and the list would not compile.
    for (const char *owner : {"ghost@acme.test", "acme.test", "bad@@jid", overlong.c_str(), (const char *)nullptr}) {
        SCOPED_TRACE(owner ? owner : "(no owner)");
        auto x = module_host::node("<xdb><query/></xdb>");
        EXPECT_EQ(get_sip_info(x.get(), owner), r_ERR);
        // A refused get must not leave a partial sipCard in the caller's node.
        EXPECT_EQ(str(x.get()), "<xdb><query/></xdb>");
    }
}

TEST_F(SipCardTest, DispatcherTracesTheRequestAndFollowsItsType) {
    ::testing::internal::CaptureStderr();
    auto set = module_host::node("<xdb type='set'><query><sipcode>3001</sipcode><sippwd>x</sippwd></query></xdb>");
    // The type attribute selects the set. The second request has no type and is handled as a get
    // for the same user, so the 3001 read at the end is the value written here.
    EXPECT_EQ(sip_opreation(set.get(), "jimbob@acme.test"), r_DONE);
    auto get = module_host::node("<xdb><query/></xdb>");
    EXPECT_EQ(sip_opreation(get.get(), "jimbob@acme.test"), r_DONE);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("sip_opreation node:<xdb type='set'><query><sipcode>3001</sipcode><sippwd>x</sippwd></query>"
                       "</xdb>\n"),
              std::string::npos)
        << err;
    // The traced node still has its empty query, so the line must be written before the get puts
    // the card into it.
    EXPECT_NE(err.find("sip_opreation node:<xdb><query/></xdb>\n"), std::string::npos) << err;
    EXPECT_STREQ(xmlnode_get_data(xmlnode_get_tag(get.get(), "query/sipCard/sipcode")), "3001");
}

// Replaces link codes by the JIDs of their users: link-101 becomes alice, the quoted code becomes
// bob, and the code nobody holds drops out. Jimbob has link-103, but nobody asked for it, so he
// must not appear.
TEST_F(SipCardTest, LinkCodesLeadBackToTheirUsers) {
    orb_exec("update t_user_info set siplinkcode = concat('link-', PID) where PID in (101, 103)");
    orb_exec("update t_user_info set siplinkcode = 'q\"uote''\\\\' where PID = 102");
    auto x = module_host::node("<xdb><keep/><userlist><item>link-101</item><item>q\"uote'\\</item>"
                               "<item>none</item></userlist></xdb>");
    // The lookup depends on the codes alone and succeeds with a null owner.
    ASSERT_EQ(sip_get_jid(x.get(), nullptr), r_DONE);
    std::vector<std::string> jids;
    for (xmlnode i = xmlnode_get_firstchild(xmlnode_get_tag(x.get(), "userlist")); i; i = xmlnode_get_nextsibling(i))
        jids.push_back(xmlnode_get_data(i));
    std::sort(jids.begin(), jids.end());
    EXPECT_EQ(jids, (std::vector<std::string>{"alice@acme.test", "bob@acme.test"}));
    // Searching backwards from position 0 can only match at the start, so this checks the prefix:
    // the sibling stays in front and the list is filled where it stood.
    EXPECT_EQ(str(x.get()).rfind("<xdb><keep/><userlist><item>", 0), 0u) << str(x.get());

    // The refusals differ in what they leave behind. One item without text stops the request
    // before anything is changed, a list without items is removed altogether, and codes without a
    // user leave an empty list.
    const struct {
        const char *name, *request, *after;
    } refused[] = {
        {"an item without text", "<xdb><userlist><item>link-101</item><item/></userlist></xdb>",
         "<xdb><userlist><item>link-101</item><item/></userlist></xdb>"},
        {"no list", "<xdb/>", "<xdb/>"},
        {"a list without items", "<xdb><userlist><code>link-101</code></userlist></xdb>", "<xdb/>"},
        {"no user holds the code", "<xdb><userlist><item>none</item></userlist></xdb>", "<xdb><userlist/></xdb>"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        auto r = module_host::node(c.request);
        EXPECT_EQ(sip_get_jid(r.get(), nullptr), r_ERR);
        EXPECT_EQ(str(r.get()), c.after);
    }
    EXPECT_EQ(sip_get_jid(nullptr, nullptr), r_ERR);
}

}  // namespace
