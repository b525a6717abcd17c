// Service addresses and service contacts: the service type and domains of an
// address and the product-2 service contact of a roster through didazura and
// xdbsend; the role-group contacts and the owner's own service element
// through the module's exports in the in-process core.
#include "module_host.h"
#include "profile_fixture.h"
#include "testdb.h"
#include "xdb_roster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using profile_test::Answer;
using profile_test::ProfileServer;
using profile_test::str;
namespace qt = quillon::testing;

// The organisation of the profile tests plus: a service user without a node
// part (PID 107), the service product's name, accounts of product 2 (statuses set per
// case), role groups 114 and 115, and service addresses.
const char *const kOrb5[] = {
    "INSERT INTO t_user (PID, AccountID, JID, LoginName, UserName) VALUES (107, 10, 'desk.acme.test', 'desk', 'Desk')",
    "UPDATE t_product SET Name = 'Support Desk' WHERE ProductID = 2",
    "INSERT INTO t_user_account (PID, ProductID, Status) VALUES (102, 2, 0), (103, 2, 2), (107, 2, 0)",
    "INSERT INTO t_auth_intro (Id) VALUES (114), (115)",
    "INSERT INTO t_auth_roles (Id, RoleName) VALUES (1, 'Helpdesk'), (2, 'Finance'), (3, 'Other')",
    "INSERT INTO t_auth_roles_mapping (RoleId, IntroId) VALUES (1, 114), (2, 114), (3, 115)",
    "INSERT INTO t_auth_multiple (UserID, RoleId) VALUES (101, 1), (101, 2), (102, 3), (103, 1)",
};
// The backslashes are unescaped twice: C++ turns the four in the literal into two, and the SQL
// string turns those into one, which is the address the test asks for. Type 9 gets no domain row
// on purpose, and type 4 belongs to no address, so c.test in an answer would mean that the type
// was not matched.
const char *const kQuillondb[] = {
    "INSERT INTO t_service_type (service_jid, service_type) VALUES ('help.acme.test', '3'),"
    " ('plain.acme.test', '0'), ('we\\\\ird.acme.test', '0'), ('empty.acme.test', '9')",
    "INSERT INTO t_domain_service_type (service_type, domain) VALUES ('3', 'a.test'), ('3', 'b.test'),"
    " ('4', 'c.test')",
};

// Keeps one server with its rows for a whole suite, so what a test changes in the database is
// still there for the next one. Tests therefore set all the statuses they depend on, or put back
// the rows they remove.
class ServiceContactsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new ProfileServer("_rost_service");
        // Runs once for each suite, and ServiceExportsTest inherits it, so an error left over from
        // the first suite would otherwise fail the second.
        fixture_error_.clear();
        // Leaves without a failure here; SetUp then reports the server's own error in each test.
        if (!server_->ok()) return;
        // An empty string from exec means success, so appending the results leaves fixture_error_
        // empty exactly when no statement failed.
        for (const char *sql : kOrb5) fixture_error_ += qt::exec(server_->orb5(), sql);
        for (const char *sql : kQuillondb) fixture_error_ += qt::exec(server_->quillondb(), sql);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->ok()) << server_->error();
        ASSERT_EQ(fixture_error_, "");
    }

    // Product-2 account statuses of alice (101), bob (102), jimbob (103) and desk (107).
    static void statuses(int alice, int bob, int jimbob, int desk) {
        // UPDATE changes existing rows and reports no error when it matches none, so each PID
        // needs its product 2 row beforehand. Those of 102, 103 and 107 come from kOrb5; the one
        // of 101 has to be in the base profile data.
        const std::pair<int, int> rows[] = {{101, alice}, {102, bob}, {103, jimbob}, {107, desk}};
        for (auto [pid, status] : rows)
            ASSERT_EQ(qt::exec(server_->orb5(), "update t_user_account set Status = " + std::to_string(status) +
                                                    " where ProductID = 2 and PID = " + std::to_string(pid)),
                      "");
    }

    // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite. The derived
    // fixture uses the same pointer, which works because suites run one after the other.
    static ProfileServer *server_;
    static std::string fixture_error_;
};
ProfileServer *ServiceContactsTest::server_ = nullptr;
std::string ServiceContactsTest::fixture_error_;

// Serialises the child elements, skips text nodes and sorts the strings, so that comparisons do
// not depend on the order in which the database returns its rows.
std::vector<std::string> children(xmlnode parent) {
    std::vector<std::string> out;
    for (xmlnode c = xmlnode_get_firstchild(parent); c; c = xmlnode_get_nextsibling(c))
        if (xmlnode_get_type(c) == NTYPE_TAG) out.push_back(str(c));
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(ServiceContactsTest, ServiceAddressAnswersItsTypeAndDomains) {
    const struct {
        const char *address;
        const char *node;  // expected servicenode, "" for none
    } cases[] = {
        {"help.acme.test", "<servicenode service_type='3'><item>a.test</item><item>b.test</item></servicenode>"},
        {"plain.acme.test", "<servicenode service_type='0'/>"},
        {"empty.acme.test", "<servicenode service_type='9'/>"},  // a type without domains
        {"we\\ird.acme.test", "<servicenode service_type='0'/>"},
        {"nowhere.acme.test", ""},
        {"someone@help.acme.test", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        Answer a = server_->request("get", c.address, "jabber:iq:service", "");
        // Holds for the unknown address and the one with a node part as well: they get a plain
        // result that lacks the servicenode, not an error.
        ASSERT_TRUE(a.is_result()) << a.line;
        xmlnode node = a.tag("servicenode");
        if (*c.node == '\0') {
            EXPECT_EQ(node, nullptr) << a.line;
            continue;
        }
        ASSERT_NE(node, nullptr) << a.line;
        // Rebuilds the element with its children in sorted order, since a direct comparison would
        // depend on the order of the domains. For help.acme.test the type 3 and the items b.test,
        // a.test always give a.test before b.test.
        std::string sorted = "<servicenode service_type='" + std::string(xmlnode_get_attrib(node, "service_type")) + "'";
        auto items = children(node);
        if (items.empty()) sorted += "/>";
        else {
            sorted += ">";
            for (auto &i : items) sorted += i;
            sorted += "</servicenode>";
        }
        EXPECT_EQ(sorted, c.node);
    }
}

// Status 1 counts as active, while 0 and 2 do not. Bob stays at 0 and jimbob at 2 in each case, so
// alice and desk are the only possible contacts. In the third case alice is the one active holder
// and also the owner, which leaves nobody to answer.
TEST_F(ServiceContactsTest, RosterServiceContactIsAnotherActiveHolder) {
    const struct {
        const char *name;
        int alice, desk;
        const char *owner;
        const char *item;  // "" for none
    } cases[] = {
        {"holder with a node part", 1, 0, "bob@acme.test",
         "<item jid='alice@acme.test' name='alice' subscription='both' group_type='service'>"
         "<group>Support Desk</group></item>"},
        {"holder without a node part", 0, 1, "bob@acme.test",
         "<item jid='desk.acme.test' subscription='both' group_type='service'><group>Support Desk</group></item>"},
        {"the owner himself is never answered", 1, 0, "alice@acme.test", ""},
        {"no active holder", 0, 0, "bob@acme.test", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Sets all four accounts for each case, so nothing carries over from the case before.
        statuses(c.alice, 0, 2, c.desk);
        Answer a = server_->request("get", c.owner, "jabber:iq:roster:service", "");
        ASSERT_TRUE(a.is_result()) << a.line;
        EXPECT_EQ(a.at("item"), c.item) << a.line;
    }
}

// Calls the module's functions directly on nodes instead of sending requests to the server. The
// database setup is inherited, but the test framework treats this as a suite of its own and builds
// the server and its rows anew.
class ServiceExportsTest : public ServiceContactsTest {
protected:
    void SetUp() override {
        ServiceContactsTest::SetUp();
        host_ = module_host::load(*server_);
        ASSERT_TRUE(host_->ok()) << host_->error();
    }
    // Releases the host after each test, and so before TearDownTestSuite deletes the server it was
    // loaded with.
    void TearDown() override { host_.reset(); }
    std::unique_ptr<jabberd::testing::Host> host_;
};

// Roles 1 and 2 hang on group 114 and role 3 on 115. Alice holds 1 and 2 and is listed twice,
// jimbob holds 1 and is listed once, and bob, who holds only role 3, does not appear. The role's
// name serves both as the contact's name and as its group.
TEST_F(ServiceExportsTest, RoleGroupHoldersAreListedOncePerRole) {
    auto x = module_host::node("<xdb type='get'/>");
    // The owner named here holds none of the inserted roles and still gets the full list; a null
    // owner is refused further down.
    ASSERT_EQ(get_service_items(x.get(), "anyone@acme.test"), r_DONE);
    xmlnode query = xmlnode_get_tag(x.get(), "query");
    ASSERT_NE(query, nullptr) << str(x.get());
    EXPECT_STREQ(xmlnode_get_attrib(query, "xmlns"), "jabber:iq:service");
    EXPECT_EQ(children(query),
              (std::vector<std::string>{
                  "<item jid='alice@acme.test' name='Finance' subscription='both' group_type='service'>"
                  "<group>Finance</group></item>",
                  "<item jid='alice@acme.test' name='Helpdesk' subscription='both' group_type='service'>"
                  "<group>Helpdesk</group></item>",
                  "<item jid='jimbob@acme.test' name='Helpdesk' subscription='both' group_type='service'>"
                  "<group>Helpdesk</group></item>"}));

    auto no_owner = module_host::node("<xdb/>");
    EXPECT_EQ(get_service_items(no_owner.get(), nullptr), r_ERR);

    // Bob's row for role 3 stays, so the empty list below also shows that group 115 is not taken
    // into account.
    ASSERT_EQ(qt::exec(server_->orb5(), "delete from t_auth_multiple where RoleId in (1, 2)"), "");
    auto empty = module_host::node("<xdb/>");
    // No holders is still a success, with an empty query element added. EXPECT rather than ASSERT
    // lets a mismatch here go on to the insert that restores the rows.
    EXPECT_EQ(get_service_items(empty.get(), "anyone@acme.test"), r_DONE);
    EXPECT_EQ(str(empty.get()), "<xdb><query xmlns='jabber:iq:service'/></xdb>");
    ASSERT_EQ(qt::exec(server_->orb5(), "insert into t_auth_multiple (UserID, RoleId) values (101, 1), (101, 2), "
                                        "(103, 1)"),
              "");
}

TEST_F(ServiceExportsTest, OwnServiceElementOnlyForAnActiveAccount) {
    // Alice and desk become active, with and without a node part in the JID; bob and jimbob keep
    // the two inactive statuses.
    statuses(1, 0, 2, 1);
    const struct {
        const char *owner;
        const char *item;  // "" for none
    } cases[] = {
        {"alice@acme.test",
         "<item jid='alice@acme.test' name='alice' subscription='both' group_type='service'>"
         "<group>Support Desk</group></item>"},
        {"desk.acme.test",
         "<item jid='desk.acme.test' subscription='both' group_type='service'><group>Support Desk</group></item>"},
        {"bob@acme.test", ""},     // status 0
        {"jimbob@acme.test", ""},  // status 2
        {"carol@acme.test", ""},   // no account
        {nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.owner ? c.owner : "(no owner)");
        auto x = module_host::node("<xdb/>");
        // The result is r_DONE even for a null owner, unlike get_service_items, which returns
        // r_ERR for it. The absence of an item is the only sign that there is no active account.
        EXPECT_EQ(get_service_auth(x.get(), c.owner), r_DONE);
        EXPECT_EQ(str(xmlnode_get_tag(x.get(), "item")), c.item);
    }
}

// Owner keys reach the statements escaped: a user whose JID holds a quote and
// a backslash (as only other modules can hand over) is found as himself.
TEST_F(ServiceExportsTest, OwnerKeysWithQuotesAreMatchedAsWritten) {
    const char *owner = "o'ne\\il@acme.test";
    // The quote is doubled for SQL and the backslash written four times, so the stored JID equals
    // owner character by character.
    ASSERT_EQ(qt::exec(server_->orb5(), "INSERT INTO t_user (PID, AccountID, JID, LoginName, UserName) VALUES "
                                        "(108, 10, 'o''ne\\\\il@acme.test', 'oneil', 'O')"),
              "");
    ASSERT_EQ(qt::exec(server_->orb5(), "INSERT INTO t_user_account (PID, ProductID, Status) VALUES (108, 2, 1)"), "");
    // Does not touch PID 108, which keeps status 1. Alice is then the only other active holder, so
    // the roster contact can be nobody else.
    statuses(1, 0, 2, 0);
    auto own = module_host::node("<xdb/>");
    EXPECT_EQ(get_service_auth(own.get(), owner), r_DONE);
    auto other = module_host::node("<xdb/>");
    EXPECT_EQ(get_service_roster(other.get(), owner), r_DONE);
    // The answers are already held in own and other, so the extra user goes before they are
    // compared, and a mismatch leaves no row behind for other tests.
    ASSERT_EQ(qt::exec(server_->orb5(), "DELETE FROM t_user_account WHERE PID = 108"), "");
    ASSERT_EQ(qt::exec(server_->orb5(), "DELETE FROM t_user WHERE PID = 108"), "");
    // No name: a key with a quote is no JID, so it has no node part to show.
    EXPECT_EQ(str(xmlnode_get_tag(own.get(), "item")),
              "<item jid='o&apos;ne\\il@acme.test' subscription='both' group_type='service'>"
              "<group>Support Desk</group></item>");
    EXPECT_EQ(str(xmlnode_get_tag(other.get(), "item")),
              "<item jid='alice@acme.test' name='alice' subscription='both' group_type='service'>"
              "<group>Support Desk</group></item>");
}

}  // namespace
