// Login passwords, the access services keyed by login name and the
// conference permission, through didazura and xdbsend.
#include "profile_fixture.h"
#include "testdb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using profile_test::Answer;
using profile_test::ProfileServer;
using profile_test::str;
using profile_test::xml_escape;
namespace qt = quillon::testing;

// The names of the element children of a node, in order.
std::vector<std::string> child_names(xmlnode x) {
    // Text between the elements is skipped, so comparing the returned list checks element names,
    // their order and that no further element is present.
    std::vector<std::string> names;
    for (xmlnode c = xmlnode_get_firstchild(x); c; c = xmlnode_get_nextsibling(c))
        if (xmlnode_get_type(c) == NTYPE_TAG) names.push_back(xmlnode_get_name(c));
    return names;
}

// One server is started for the suite and shared through the static server_. The tests send
// requests to it and then look at the tables directly, so a handler's answer is checked against
// what was really stored.
class AuthAccessTest : public profile_test::ServerSuite {
protected:
    static void SetUpTestSuite() { start_server("_acct_auth"); }
    static void TearDownTestSuite() { stop_server(); }

    static std::string db() { return server_->orb5(); }
    // Both arguments are pasted into the SQL as they are, so callers pass only fixed column names
    // and conditions.
    static std::string user_value(const std::string &column, const std::string &where) {
        return qt::scalar(db(), "select " + column + " from t_user where " + where);
    }
    // Every stored password, to show that a request touched no other row.
    static std::vector<std::vector<std::string>> all_passwords() {
        // The order by PID lets two snapshots be compared row by row. A row holds PID, Password
        // and IMPassword at indexes 0, 1 and 2.
        return qt::query(db(), "select PID, Password, IMPassword from t_user order by PID");
    }
};

TEST_F(AuthAccessTest, StoredPasswordComesBackByteForByteOnBothAuthNamespaces) {
    // The values aim at the escaping on the way to the database. A trailing backslash would
    // swallow the closing quote if left alone, and a backslash before an apostrophe would end the
    // literal early if only quotes were escaped. The emoji takes four bytes in UTF-8.
    const std::string passwords[] = {
        "plain-secret",
        "it's \"quoted\"",
        "back\\slash\\",
        "\\' or '1'='1",
        "中文密码😀",
    };
    // The same user is set again in each round, so a get that returned an earlier password would
    // fail from the second round on.
    for (const std::string &pw : passwords) {
        SCOPED_TRACE(pw);
        Answer set = server_->request("set", "alice@acme.test", "jabber:iq:auth",
                                      "<password>" + xml_escape(pw) + "</password>");
        ASSERT_TRUE(set.is_result()) << set.line;
        // One set must fill both columns, since other services read IMPassword.
        EXPECT_EQ(user_value("Password", "PID = 101"), pw);
        EXPECT_EQ(user_value("IMPassword", "PID = 101"), pw);
        for (const char *ns : {"jabber:iq:auth", "jabber:iq:auth:crypt"}) {
            Answer get = server_->request("get", "alice@acme.test", ns, "");
            ASSERT_TRUE(get.is_result()) << get.line;
            // A missing password must stop the test here, because building a std::string from a
            // null pointer is undefined.
            ASSERT_NE(get.text("password"), nullptr) << get.line;
            EXPECT_EQ(std::string(get.text("password")), pw);
            // The password element carries the plain auth namespace even when the request came in
            // on the crypt one.
            EXPECT_STREQ(xmlnode_get_attrib(get.tag("password"), "xmlns"), "jabber:iq:auth");
        }
    }
    // The other users kept their passwords.
    EXPECT_EQ(user_value("Password", "PID = 102"), "pw-bob");
}

TEST_F(AuthAccessTest, PasswordSetWithoutTextIsRefusedAndWritesNothing) {
    auto before = all_passwords();
    // The bodies are an empty password element, no element, and an element of another name. The
    // snapshot covers the whole table, so a write to a different user would show as well.
    for (const char *body : {"<password/>", "", "<pass>x</pass>"}) {
        SCOPED_TRACE(body);
        Answer a = server_->request("set", "bob@acme.test", "jabber:iq:auth", body);
        EXPECT_TRUE(a.is_error()) << a.line;
    }
    EXPECT_EQ(all_passwords(), before);
}

TEST_F(AuthAccessTest, PasswordOfUnknownUserIsNotAnswered) {
    Answer a = server_->request("get", "ghost@acme.test", "jabber:iq:auth", "");
    // An unknown user gets a result, not an error; a caller can tell only by the absent password
    // element.
    ASSERT_TRUE(a.is_result()) << a.line;
    EXPECT_EQ(a.tag("password"), nullptr) << a.line;
}

TEST_F(AuthAccessTest, PasswordSetWhoseUpdateFailsIsReportedAsError) {
    // With the table renamed away the update fails in the database itself, which is a different
    // path from an update that matches no row.
    ASSERT_EQ(qt::exec(db(), "rename table t_user to t_user_away"), "");
    Answer a = server_->request("set", "jimbob@acme.test", "jabber:iq:auth", "<password>new</password>");
    // The table is put back before the answer is checked, so that a failed check cannot leave it
    // renamed, and because user_value below reads t_user.
    ASSERT_EQ(qt::exec(db(), "rename table t_user_away to t_user"), "");
    EXPECT_TRUE(a.is_error()) << a.line;
    EXPECT_EQ(user_value("Password", "PID = 103"), "pw-jim");
}

TEST_F(AuthAccessTest, AccessRegisterSetsBothPasswordsOfExactlyThatLogin) {
    struct Case {
        const char *login;
        std::string pwd;
        bool ok;
    };
    // A login that matches no row and an empty login or password are errors. The logins with
    // quotes would make the condition true for every row if they reached the statement unescaped.
    // The order matters: "second" is the last accepted password, and the check after the loop
    // expects it.
    const Case cases[] = {
        {"jimbob", "n'ew\\pw\"", true},
        {"jimbob", "second", true},
        {"nobody", "x", false},
        {"' or '1'='1", "hacked", false},
        {"jimbob' or '1'='1", "hacked", false},
        {"", "x", false},
        {"jimbob", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.login) + " / " + c.pwd);
        auto before = all_passwords();
        // The request goes to the domain, not to a user: the login is the element's text and the
        // new password its pwd attribute. The attribute stands in single quotes, so an unescaped
        // apostrophe in the password would end it.
        Answer a = server_->request("set", "acme.test", "jabber:iq:access:register",
                                    "<user pwd='" + xml_escape(c.pwd) + "'>" + xml_escape(c.login) + "</user>");
        if (c.ok) {
            ASSERT_TRUE(a.is_result()) << a.line;
            EXPECT_EQ(user_value("Password", "PID = 103"), c.pwd);
            EXPECT_EQ(user_value("IMPassword", "PID = 103"), c.pwd);
            auto after = all_passwords();
            // Rows are matched by index, which holds because both snapshots are sorted by PID and
            // the request only updates. Rows other than PID 103 must be unchanged.
            for (size_t i = 0; i < after.size(); ++i) {
                if (after[i][0] != "103") {
                    EXPECT_EQ(after[i], before[i]);
                }
            }
        } else {
            EXPECT_TRUE(a.is_error()) << a.line;
            EXPECT_EQ(all_passwords(), before);
        }
    }
    // The login session reads what the access service stored.
    Answer get = server_->request("get", "jimbob@acme.test", "jabber:iq:auth", "");
    ASSERT_NE(get.text("password"), nullptr) << get.line;
    EXPECT_STREQ(get.text("password"), "second");
}

TEST_F(AuthAccessTest, AccessAuthAnswersThePasswordOfTheExactLoginName) {
    // The escapes pass through two layers: C++ turns four backslashes into two, and SQL turns
    // those into one and the doubled apostrophe into one. The stored password is p'w\x, as
    // expected below.
    ASSERT_EQ(qt::exec(db(), "update t_user set Password = 'p''w\\\\x' where PID = 102"), "");
    struct Case {
        const char *login;
        bool found;
    };
    // The login name is compared with case, so only Bob is found. The last two would match rows if
    // their quotes were not escaped.
    const Case cases[] = {
        {"Bob", true}, {"bob", false}, {"BOB", false}, {"' or '1'='1", false}, {"x' or LoginName like '%", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.login);
        Answer a = server_->request("get", "acme.test", "jabber:iq:access:auth",
                                    "<loginName>" + xml_escape(c.login) + "</loginName>");
        ASSERT_TRUE(a.is_result()) << a.line;
        if (c.found) {
            EXPECT_EQ(a.at("loginName"), "") << "the request's login element moves into the answer";
            xmlnode r = a.tag("reponse");
            ASSERT_NE(r, nullptr) << a.line;
            EXPECT_EQ(child_names(r), (std::vector<std::string>{"loginName", "password"}));
            EXPECT_STREQ(xmlnode_get_tag_data(r, "loginName"), "Bob");
            EXPECT_STREQ(xmlnode_get_tag_data(r, "password"), "p'w\\x");
            EXPECT_STREQ(xmlnode_get_attrib(xmlnode_get_tag(r, "password"), "xmlns"), "jabber:iq:access:auth");
        } else {
            // When nothing is found the answer is still a result, with the request's own loginName
            // left in place and no reponse element.
            EXPECT_EQ(a.tag("reponse"), nullptr) << a.line;
            EXPECT_NE(a.tag("loginName"), nullptr) << a.line;
        }
    }
    // No login name: nothing happens, and no error.
    Answer empty = server_->request("get", "acme.test", "jabber:iq:access:auth", "<loginName/>");
    EXPECT_TRUE(empty.is_result()) << empty.line;
    EXPECT_EQ(empty.tag("reponse"), nullptr);
}

TEST_F(AuthAccessTest, AccessAccountAnswersProfileEnterpriseAndOrderedModules) {
    Answer a = server_->request("get", "acme.test", "jabber:iq:access:account", "<loginName>alice</loginName>");
    ASSERT_TRUE(a.is_result()) << a.line;
    EXPECT_EQ(a.tag("loginName"), nullptr) << "the request's first child is hidden";
    xmlnode m = a.tag("Message");
    ASSERT_NE(m, nullptr) << a.line;
    // The whole list is compared, so adding, dropping or moving a field in the handler's answer
    // fails this check.
    const std::vector<std::string> order = {"PID", "AccountID", "JID", "UserName", "IsAdmin", "Email",
                                            "AccountName", "Domain", "EnterpriseId", "AssistantURL", "Host",
                                            "FirstChanel", "VisableChanels", "IMPwd", "ModuleIDList"};
    EXPECT_EQ(child_names(m), order);
    // A missing or empty field reads as an empty string, which keeps a null pointer out of
    // std::string.
    auto text = [&](const char *name) {
        const char *t = xmlnode_get_tag_data(m, name);
        return std::string(t ? t : "");
    };
    EXPECT_EQ(text("PID"), "101");
    EXPECT_EQ(text("AccountID"), "10");
    EXPECT_EQ(text("JID"), "alice@acme.test");
    EXPECT_EQ(text("UserName"), "Alice Archer");
    EXPECT_EQ(text("IsAdmin"), "1");
    EXPECT_EQ(text("Email"), "alice@mail.test");
    EXPECT_EQ(text("AccountName"), "Acme");
    EXPECT_EQ(text("Domain"), "acme.test");
    EXPECT_EQ(text("EnterpriseId"), "77");
    EXPECT_EQ(text("AssistantURL"), "http://help.acme.test");
    EXPECT_EQ(text("Host"), "127.0.0.1");
    EXPECT_EQ(text("FirstChanel"), "0");
    EXPECT_EQ(text("VisableChanels"), "2,3");
    // The expected value is read from the table instead of being written here, because the
    // password test in this suite changes the IMPassword of PID 101.
    EXPECT_EQ(text("IMPwd"), user_value("IMPassword", "PID = 101"));

    // The enterprise's modules and the user's own (without module 1), listed
    // from the last row the database returns to the first.
    auto rows = qt::query(db(),
                          "SELECT distinct OrderTypeID from t_enterprise_assoc_channels  where AccountID = '10' "
                          "union SELECT OrderTypeID from t_user_assoc_channels  where pid = '101' and "
                          "OrderTypeID <> 1");
    // The expected text follows the row order of the same query, walked backwards, with a # after
    // each number. Rows 3, 5, 7, 9 would give 9#7#5#3#.
    std::string expected;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) expected += (*it)[0] + "#";
    EXPECT_EQ(text("ModuleIDList"), expected);
    // The union has no order by, so its row order is not fixed; the numbers are sorted before they
    // are compared with the known set.
    std::vector<std::string> modules;
    for (auto &r : rows) modules.push_back(r[0]);
    std::sort(modules.begin(), modules.end());
    EXPECT_EQ(modules, (std::vector<std::string>{"3", "5", "7", "9"}));
}

TEST_F(AuthAccessTest, AccessAccountOfSuperAdminAnswersIsAdminTwo) {
    Answer a = server_->request("get", "acme.test", "jabber:iq:access:account", "<loginName>Bob</loginName>");
    ASSERT_TRUE(a.is_result()) << a.line;
    // IsAdmin is more than a yes or no: alice gets 1 in the test above and Bob gets 2.
    EXPECT_STREQ(a.text("Message/IsAdmin"), "2");
    EXPECT_STREQ(a.text("Message/Email"), "bob@mail.test");
}

TEST_F(AuthAccessTest, AccessAccountFindsNothingOutsideServedEnterprises) {
    // Besides unknown names, the list has logins that would select other users if pasted unescaped
    // into the condition.
    for (const char *login : {"erin", "nobody", "' or '1'='1", "x' or LoginName <> '"}) {
        SCOPED_TRACE(login);
        Answer a = server_->request("get", "acme.test", "jabber:iq:access:account",
                                    "<loginName>" + xml_escape(login) + "</loginName>");
        ASSERT_TRUE(a.is_result()) << a.line;
        // A login without a match gives a result with an empty Message, while the empty login name
        // below is an error. The access auth service differs: it answers an empty login name with
        // a plain result.
        EXPECT_EQ(a.at("Message"), "<Message/>");
    }
    Answer missing = server_->request("get", "acme.test", "jabber:iq:access:account", "<loginName/>");
    EXPECT_TRUE(missing.is_error()) << missing.line;
}

TEST_F(AuthAccessTest, AccessFeeListsUserChannelsBeforeEnterpriseChannels) {
    Answer a = server_->request("get", "acme.test", "jabber:iq:access:fee",
                                "<Msg><ModuleID>7,1,9,3,5,11,13,15,17</ModuleID><PID>101</PID></Msg>");
    ASSERT_TRUE(a.is_result()) << a.line;
    EXPECT_EQ(a.tag("Msg"), nullptr) << "the request's first child is hidden";
    xmlnode m = a.tag("Message");
    ASSERT_NE(m, nullptr) << a.line;
    std::vector<std::string> ids, accounts;
    for (xmlnode c = xmlnode_get_firstchild(m); c; c = xmlnode_get_nextsibling(c)) {
        // A module carries the same six children in the same order whether or not they have text.
        EXPECT_EQ(child_names(c), (std::vector<std::string>{"ModuleID", "ModuleAccount", "ModulePasswd",
                                                              "ModuleAccountEx1", "ModuleAccountEX2", "Memo"}));
        ids.push_back(xmlnode_get_tag_data(c, "ModuleID"));
        accounts.push_back(xmlnode_get_tag_data(c, "ModuleAccount"));
        // An element without text has null data, so this shows that Memo is present but empty.
        EXPECT_EQ(xmlnode_get_tag_data(c, "Memo"), nullptr);
    }
    // User channels in use (7 and 1; 9's channel is deleted), then the enterprise's.
    ASSERT_EQ(ids.size(), 4u) << a.line;
    // Taking the first two as the user's part relies on the size check above. Each part is sorted
    // on its own, so the order inside a part is free but the user's channels must come before the
    // enterprise's.
    std::vector<std::string> user_part(ids.begin(), ids.begin() + 2), ent_part(ids.begin() + 2, ids.end());
    std::sort(user_part.begin(), user_part.end());
    std::sort(ent_part.begin(), ent_part.end());
    EXPECT_EQ(user_part, (std::vector<std::string>{"1", "7"}));
    EXPECT_EQ(ent_part, (std::vector<std::string>{"3", "5"}));
    for (xmlnode c = xmlnode_get_firstchild(m); c; c = xmlnode_get_nextsibling(c)) {
        std::string id = xmlnode_get_tag_data(c, "ModuleID");
        // Modules 7 and 5 stand for the two sources, a user channel with its extra accounts filled
        // and an enterprise channel without them. Unset values must still appear, as empty
        // elements.
        if (id == "7") {
            EXPECT_EQ(str(c), "<Module><ModuleID>7</ModuleID><ModuleAccount>sms-user</ModuleAccount>"
                              "<ModulePasswd>sms-pw</ModulePasswd><ModuleAccountEx1>u-x1</ModuleAccountEx1>"
                              "<ModuleAccountEX2>u-x2</ModuleAccountEX2><Memo/></Module>");
        }
        if (id == "5") {
            EXPECT_EQ(str(c), "<Module><ModuleID>5</ModuleID><ModuleAccount>ent5-user</ModuleAccount>"
                              "<ModulePasswd>ent5-pw</ModulePasswd><ModuleAccountEx1/><ModuleAccountEX2/>"
                              "<Memo/></Module>");
        }
    }
}

TEST_F(AuthAccessTest, AccessFeeRefusesModuleListsAndPidsThatAreNotNumbers) {
    struct Case {
        const char *modules;
        const char *pid;
        bool ok;
        size_t count;
    };
    // Only numbers separated by single commas are accepted, so a doubled or trailing comma, a
    // blank or an empty list is refused. The PID must be digits alone: "101 " with a trailing
    // blank fails even though the number is right.
    const Case cases[] = {
        {"3", "101", true, 1},
        {"3) or (1=1", "101", false, 0},
        {"3,,5", "101", false, 0},
        {"3,", "101", false, 0},
        {"3 5", "101", false, 0},
        {"", "101", false, 0},
        {"3,5,7", "", false, 0},
        {"3,5,7,1", "0' or '1'='1", false, 0},
        {"3,5,7,1", "101x", false, 0},
        {"7", "101 ", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.modules) + " / " + c.pid);
        Answer a = server_->request("get", "acme.test", "jabber:iq:access:fee",
                                    std::string("<Msg><ModuleID>") + xml_escape(c.modules) + "</ModuleID><PID>" +
                                        xml_escape(c.pid) + "</PID></Msg>");
        if (!c.ok) {
            // A bad list must be refused as a whole; answering for its valid numbers, such as the
            // 3 and 5 in "3,,5", would fail here.
            EXPECT_TRUE(a.is_error()) << a.line;
            continue;
        }
        ASSERT_TRUE(a.is_result()) << a.line;
        size_t n = 0;
        for (xmlnode m = xmlnode_get_firstchild(a.tag("Message")); m; m = xmlnode_get_nextsibling(m)) ++n;
        EXPECT_EQ(n, c.count) << a.line;
    }
}

TEST_F(AuthAccessTest, ConferencePermissionIsTheUsersProductStatus) {
    struct Case {
        const char *to;
        const char *query;
        const char *answer;
    };
    // The class must be exactly "conference": alice has permission, yet another capitalisation or
    // no class gives 0. These are still results; only a request with no query element at all,
    // below, is an error.
    const Case cases[] = {
        {"alice@acme.test", "<query class='conference'/>", "1"},
        {"bob@acme.test", "<query class='conference'/>", "0"},
        {"carol@acme.test", "<query class='conference'/>", "0"},
        {"alice@acme.test", "<query class='Conference'/>", "0"},
        {"alice@acme.test", "<query/>", "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.to) + " " + c.query);
        Answer a = server_->request("get", c.to, "jabber:iq:permission", c.query);
        ASSERT_TRUE(a.is_result()) << a.line;
        EXPECT_STREQ(a.text("query"), c.answer) << a.line;
    }
    Answer missing = server_->request("get", "alice@acme.test", "jabber:iq:permission", "");
    EXPECT_TRUE(missing.is_error()) << missing.line;
}

}  // namespace
