// The user directory and the identity lookups, through didazura and xdbsend.
#include "profile_fixture.h"
#include "testdb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using profile_test::Answer;
using profile_test::ProfileServer;
using profile_test::str;
using profile_test::xml_escape;
namespace qt = quillon::testing;

// One server and its databases serve all the tests of the suite, so rows a test adds or changes
// stay visible to the later ones. Tests that expect the complete list of users depend on the
// others cleaning up.
class DirectoryTest : public profile_test::ServerSuite {
protected:
    static void SetUpTestSuite() { start_server("_acct_dir"); }
    static void TearDownTestSuite() { stop_server(); }

    // The sender is always alice, but her domain does not limit the result: a query without a
    // domain also finds users of dormant.test.
    static Answer search(const std::string &query) {
        return server_->request("get", "alice@acme.test", "jabber:iq:search", query);
    }
};

// The jid attributes of the items of the answer's query, in order.
std::vector<std::string> item_jids(const Answer &a) {
    std::vector<std::string> jids;
    // Children with another name are skipped. Each item needs a jid attribute, because a
    // std::string cannot be built from a null pointer.
    for (xmlnode c = xmlnode_get_firstchild(a.tag("query")); c; c = xmlnode_get_nextsibling(c))
        if (j_strcmp(xmlnode_get_name(c), "item") == 0) jids.push_back(xmlnode_get_attrib(c, "jid"));
    return jids;
}

// Takes a copy, so the caller's list keeps its order. Expected lists compared with the result have
// to be written in sorted order.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The answer's totalnum: `expected`, or none when it is null.
void expect_totalnum(xmlnode query, const char *expected) {
    // A missing total and a total of "0" are different answers: the first means nothing was
    // counted, the second that nothing matched.
    const char *total = xmlnode_get_attrib(query, "totalnum");
    if (expected) {
        // EXPECT_STREQ takes a null pointer as a mismatch, so a missing attribute gives a failure,
        // not a crash.
        EXPECT_STREQ(total, expected);
    } else {
        EXPECT_EQ(total, nullptr);
    }
}

TEST_F(DirectoryTest, PagedSearchCountsOnTheFirstPageOnly) {
    Answer first = search("<query startno='0' requestnum='2'><domain>acme.test</domain></query>");
    ASSERT_TRUE(first.is_result()) << first.line;
    xmlnode q = first.tag("query");
    ASSERT_NE(q, nullptr) << first.line;
    EXPECT_STREQ(xmlnode_get_attrib(q, "xmlns"), "jabber:iq:search");
    EXPECT_STREQ(xmlnode_get_attrib(q, "startno"), "0");
    EXPECT_STREQ(xmlnode_get_attrib(q, "requestnum"), "2");
    // carol has no vCard row and dave no department: neither is found.
    EXPECT_STREQ(xmlnode_get_attrib(q, "totalnum"), "4");
    // Compared without sorting: paging works only with a stable order, and this fixes it together
    // with the second page below.
    EXPECT_EQ(item_jids(first), (std::vector<std::string>{"alice@acme.test", "bob@acme.test"}));
    // The whole item is compared as text, so the order of the elements and the mixed case of their
    // names are part of what is checked.
    EXPECT_EQ(str(xmlnode_get_firstchild(q)),
              "<item jid='alice@acme.test'><loginname>alice</loginname><name>Alice Archer</name>"
              "<nick>ally</nick><email>alice@mail.test</email><Domain>acme.test</Domain><company>Acme</company>"
              "<ORGUNIT>Sales</ORGUNIT><TITLE>Manager</TITLE><GENDER>F</GENDER><PSIGN>Selling sunshine</PSIGN>"
              "</item>");
    // Bob's item ends at ORGUNIT: TITLE, GENDER and PSIGN are left out, not written as empty
    // elements. His login name keeps its capital although the JID is in lower case.
    EXPECT_EQ(str(xmlnode_get_nextsibling(xmlnode_get_firstchild(q))),
              "<item jid='bob@acme.test'><loginname>Bob</loginname><name>Bob Baker</name><nick>bobby</nick>"
              "<email>bob@mail.test</email><Domain>acme.test</Domain><company>Acme</company>"
              "<ORGUNIT>R&amp;D</ORGUNIT></item>");

    // startno is a row offset, not a page number: 2 skips alice and bob and yields the remaining
    // two of the four matches.
    Answer second = search("<query startno='2' requestnum='2'><domain>acme.test</domain></query>");
    ASSERT_TRUE(second.is_result()) << second.line;
    EXPECT_EQ(xmlnode_get_attrib(second.tag("query"), "totalnum"), nullptr);
    EXPECT_EQ(item_jids(second), (std::vector<std::string>{"jimbob@acme.test", "twin@acme.test"}));
}

TEST_F(DirectoryTest, PagedSearchEdges) {
    struct Case {
        const char *query;
        const char *totalnum;  // nullptr: none
        size_t items;
        // The answer repeats the request's value, so it is null where the request had none.
        const char *requestnum;
    };
    // A total is given for the exact text "0" only: "00" still starts at the first row and returns
    // all four users, but uncounted. Without requestnum the total comes with an empty page. In the
    // last case the quotes belong to the domain's name; if they ended the SQL string, the
    // condition would hold for every user and the total would not be 0.
    const Case cases[] = {
        {"<query startno='00' requestnum='9'><domain>acme.test</domain></query>", nullptr, 4, "9"},
        {"<query startno='abc' requestnum='1'><domain>acme.test</domain></query>", nullptr, 1, "1"},
        {"<query startno='0'><domain>acme.test</domain></query>", "4", 0, nullptr},
        {"<query startno='0' requestnum='50'><domain>dormant.test</domain></query>", "2", 2, "50"},
        {"<query startno='0' requestnum='50'><domain>acme.test' or '1'='1</domain></query>", "0", 0, "50"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        Answer a = search(c.query);
        ASSERT_TRUE(a.is_result()) << a.line;
        xmlnode q = a.tag("query");
        ASSERT_NE(q, nullptr) << a.line;
        expect_totalnum(q, c.totalnum);
        EXPECT_EQ(item_jids(a).size(), c.items) << a.line;
        if (c.requestnum) {
            EXPECT_STREQ(xmlnode_get_attrib(q, "requestnum"), c.requestnum);
        } else {
            EXPECT_EQ(xmlnode_get_attrib(q, "requestnum"), nullptr);
        }
    }
}

// A first page with a name counts every match of the domain, whatever the
// page holds; later pages count nothing.  Users of acme.test with "mail.test"
// in their e-mail address: Alice Archer, Bob Baker and Jim Bob.
TEST_F(DirectoryTest, PagedNameSearchCountsEveryMatchWhateverThePageHolds) {
    struct Case {
        const char *query;
        const char *totalnum;  // nullptr: none
        // In the order of the answer, since the comparison below does not sort.
        std::vector<std::string> jids;
    };
    const Case cases[] = {
        {"<query startno='0' requestnum='1'><name>mail.test</name><domain>acme.test</domain></query>", "3",
         {"alice@acme.test"}},
        {"<query startno='0' requestnum='0'><name>mail.test</name><domain>acme.test</domain></query>", "3", {}},
        {"<query startno='0'><name>mail.test</name><domain>acme.test</domain></query>", "3", {}},
        {"<query startno='0' requestnum='-1'><name>mail.test</name><domain>acme.test</domain></query>", "3", {}},
        {"<query startno='0' requestnum='5'><name>nobody</name><domain>acme.test</domain></query>", "0", {}},
        {"<query startno='0' requestnum='5'><name>mail.test</name></query>", "4",
         {"alice@acme.test", "bob@acme.test", "erin@dormant.test", "jimbob@acme.test"}},
        {"<query startno='2' requestnum='2'><name>mail.test</name><domain>acme.test</domain></query>", nullptr,
         {"jimbob@acme.test"}},
        {"<query startno='0' requestnum='5'><name>sunshine</name><domain>acme.test</domain></query>", "1",
         {"alice@acme.test"}},
        {"<query startno='0' requestnum='5'><name>bobby</name><domain>acme.test</domain></query>", "1",
         {"bob@acme.test"}},
        {"<query startno='0' requestnum='5'><name>Jim</name><domain>acme.test</domain></query>", "1",
         {"jimbob@acme.test"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        Answer a = search(c.query);
        ASSERT_TRUE(a.is_result()) << a.line;
        xmlnode q = a.tag("query");
        ASSERT_NE(q, nullptr) << a.line;
        expect_totalnum(q, c.totalnum);
        EXPECT_EQ(item_jids(a), c.jids);
    }
}

TEST_F(DirectoryTest, SearchNameMatchesEveryProfileTextAndKeepsWildcards) {
    struct Case {
        std::string query;
        std::vector<std::string> jids;
    };
    // Everyone the search can find, in sorted order. A user left behind by another test would show
    // up here and break the cases that expect this list.
    const std::vector<std::string> everybody = {"admin@quillon.local", "alice@acme.test",   "bob@acme.test",
                                                "erin@dormant.test",   "jimbob@acme.test", "twin@acme.test",
                                                "twin@dormant.test"};
    // LIKE's wildcards keep their meaning: "a_ice" finds alice, and "%" finds everybody. The nick
    // and email elements do not narrow the search, so that query also finds everybody. The two
    // names with SQL in them must match nothing, as no user's text contains them.
    const Case cases[] = {
        {"<query><name>ally</name></query>", {"alice@acme.test"}},
        {"<query><name>sunshine</name></query>", {"alice@acme.test"}},
        {"<query><name>Leads</name></query>", {"alice@acme.test"}},
        {"<query><name>Manager</name></query>", {"alice@acme.test"}},
        {"<query><name>bob</name></query>", {"bob@acme.test", "jimbob@acme.test"}},
        {"<query><name>mail.test</name></query>",
         {"alice@acme.test", "bob@acme.test", "erin@dormant.test", "jimbob@acme.test"}},
        {"<query><name>a_ice</name></query>", {"alice@acme.test"}},
        {"<query><name>%</name></query>", everybody},
        {"<query/>", everybody},
        {"<query><name>twin</name><domain>dormant.test</domain></query>", {"twin@dormant.test"}},
        {"<query startno='0' requestnum='10'><name>twin</name><domain>acme.test</domain></query>",
         {"twin@acme.test"}},
        {"<query><nick>ally</nick><email>x</email></query>", everybody},
        {"<query><name>' or '1'='1</name></query>", {}},
        {"<query><name>x%' or c.JID like '%</name></query>", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        Answer a = search(c.query);
        ASSERT_TRUE(a.is_result()) << a.line;
        ASSERT_NE(a.tag("query"), nullptr) << a.line;
        // Sorted because these cases are about who is found, not in which order.
        EXPECT_EQ(sorted(item_jids(a)), c.jids);
    }
}

TEST_F(DirectoryTest, SearchTextsWithQuotesAndBackslashesAreFoundLiterally) {
    // Two layers of escaping are removed on the way: C++ turns the four backslashes into two, SQL
    // turns those into one and the doubled quote into a single one. The stored text is O'Hara
    // "\q". PID 103 is jimbob.
    ASSERT_EQ(qt::exec(server_->orb5(), "update t_user_info set TitleDesc = 'O''Hara \"\\\\q\"' where PID = 103"), "");
    // The last name ends in a backslash. Taken unescaped into a LIKE pattern, it would turn the
    // wildcard after it into a literal percent sign, and nothing would be found.
    for (const char *name : {"O'Hara", "\"\\q\"", "Hara \"\\"}) {
        SCOPED_TRACE(name);
        Answer a = search(std::string("<query><name>") + xml_escape(name) + "</name></query>");
        ASSERT_TRUE(a.is_result()) << a.line;
        EXPECT_EQ(item_jids(a), (std::vector<std::string>{"jimbob@acme.test"}));
    }
}

// The users a name finds are the same whether the search starts from the
// pieces of the users' texts or tests every user's texts: letter case, CJK and
// four-byte characters, trailing blanks, backslashes and LIKE's wildcards in
// the name.  While a trigger that keeps the pieces is missing (a dump restored
// without it), texts changed meanwhile are still found.
TEST_F(DirectoryTest, NameSearchFindsTheSameUsersWithOrWithoutThePiecesOfTheirTexts) {
    const std::string orb = server_->orb5();
    // The users get a domain of their own, and each has a department and a vCard row, since the
    // search leaves out users lacking either. The description is stored as a\b 100%_sure, the
    // title with a trailing blank. Ann's null title and description must not keep her other texts
    // from matching.
    const char *const rows[] = {
        "INSERT INTO t_enterprise (AccountID, AccountName, Domain, Host, Status) VALUES"
        " (12, 'Pieces', 'pieces.test', '127.0.0.1', 0)",
        "INSERT INTO t_enterprise_dept (ID, AccountID, Name, ParentID, Mapping, Level) VALUES"
        " (40, 12, 'Hall', 0, '40,', 1)",
        "INSERT INTO t_user (PID, AccountID, JID, LoginName, UserName, DepartmentID) VALUES"
        " (301, 12, 'zhangwei@pieces.test', 'zhangwei', '张伟', 40),"
        " (302, 12, 'ann@pieces.test', 'ann', 'Ann Lee', 40)",
        "INSERT INTO t_user_info (PID, AccountID, NickName, Email, Title, TitleDesc) VALUES"
        " (301, 12, '伟哥', 'ZW@Mail.Test', 'Boss ', 'a\\\\b 100%_sure'),"
        " (302, 12, 'annie', 'ann@mail.test', NULL, NULL)",
        "INSERT INTO t_syn_vcard_temp (PID, owner_jid, p_sign) VALUES"
        " (301, 'zhangwei@pieces.test', 'Emoji 😀 here'), (302, 'ann@pieces.test', 'Quiet')",
    };
    for (const char *sql : rows) ASSERT_EQ(qt::exec(orb, sql), "") << sql;

    struct Case {
        std::string name;
        std::vector<std::string> jids;
    };
    const std::vector<std::string> zhang = {"zhangwei@pieces.test"}, ann = {"ann@pieces.test"};
    // Runs each name both unpaged and as a first page, because both forms of the search have to
    // find the same users.
    auto check = [](const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            for (const char *paging : {"", " startno='0' requestnum='10'"}) {
                Answer a = search(std::string("<query") + paging + "><name>" + xml_escape(c.name) +
                                  "</name><domain>pieces.test</domain></query>");
                ASSERT_TRUE(a.is_result()) << a.line;
                EXPECT_EQ(sorted(item_jids(a)), c.jids) << paging;
            }
        }
    };
    // "oss " matches the title "Boss " but "oss  " has one blank too many. "0__s" matches "0%_s",
    // each underscore standing for one character, and in "100%sure" the percent sign spans "%_".
    // "ee q" finds nobody: a match has to lie within one text, and only "Ann Lee" and "Quiet"
    // joined together would contain it. "n" and "伟" try names of a single character.
    const std::vector<Case> cases = {
        {"张伟", zhang},   {"伟", zhang},       {"伟哥", zhang},     {"zw@MAIL.t", zhang}, {"ANN L", ann},
        {"oss ", zhang},   {"oss  ", {}},       {"a\\b 1", zhang},  {"100%sure", zhang},  {"0__s", zhang},
        {"%b 1%", zhang},  {"😀 h", zhang},     {"Quiet", ann},      {"ee q", {}},         {"ann", ann},
        {"n", {"ann@pieces.test", "zhangwei@pieces.test"}},
    };
    check(cases);

    // A dump restored without the vCard table's update trigger: the pieces
    // table falls behind the signatures changed meanwhile.
    const auto trigger = qt::query(orb, "SHOW CREATE TRIGGER t_syn_vcard_temp_search_grams_upd");
    // Fatal, because the next line reads the first row without a further check.
    ASSERT_EQ(trigger.size(), 1u);
    // The third column of SHOW CREATE TRIGGER holds the statement that creates it. It has to be
    // saved before the drop, as it is needed to put the trigger back.
    const std::string create = trigger[0][2];
    ASSERT_EQ(qt::exec(orb, "DROP TRIGGER t_syn_vcard_temp_search_grams_upd"), "");
    // With the trigger gone, this change does not reach the pieces, which still describe "Quiet".
    ASSERT_EQ(qt::exec(orb, "UPDATE t_syn_vcard_temp SET p_sign = 'Loud noise' WHERE PID = 302"), "");
    // All the earlier names must give the same users as before, with two differences: "Loud" now
    // finds ann although the pieces do not know it, and "Quiet" finds nobody although they still
    // do.
    std::vector<Case> after = cases;
    after.push_back({"Loud", ann});
    for (Case &c : after)
        if (c.name == "Quiet") c.jids.clear();
    check(after);

    // Later tests use the same database, so the trigger is put back and the rows are removed,
    // users before their department and enterprise.
    ASSERT_EQ(qt::exec(orb, create), "");
    for (const char *sql :
         {"DELETE FROM t_syn_vcard_temp WHERE PID IN (301, 302)", "DELETE FROM t_user_info WHERE PID IN (301, 302)",
          "DELETE FROM t_user WHERE PID IN (301, 302)", "DELETE FROM t_enterprise_dept WHERE ID = 40",
          "DELETE FROM t_enterprise WHERE AccountID = 12"})
        ASSERT_EQ(qt::exec(orb, sql), "") << sql;
}

// A payload without a query element is not an error: it comes back as it was sent.
TEST_F(DirectoryTest, SearchWithoutQueryReturnsTheRequestUnchanged) {
    Answer a = search("<other>x</other>");
    ASSERT_TRUE(a.is_result()) << a.line;
    EXPECT_EQ(a.at("other"), "<other>x</other>");
    EXPECT_EQ(a.tag("query"), nullptr);
}

TEST_F(DirectoryTest, LoginNameLookupAnswersEveryJidOfTheLogin) {
    struct Case {
        const char *login;
        std::vector<std::string> jids;
    };
    // The requests go to acme.test, yet "twin" also yields the JID in dormant.test, so the lookup
    // is not confined to the addressed domain. An unknown login is a result without JIDs, not an
    // error.
    const Case cases[] = {
        {"twin", {"twin@acme.test", "twin@dormant.test"}},
        {"alice", {"alice@acme.test"}},
        {"nobody", {}},
        {"' or '1'='1", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.login);
        Answer a = server_->request("get", "acme.test", "jabber:iq:search:jid",
                                    std::string("<search loginname='") + xml_escape(c.login) + "'/>");
        ASSERT_TRUE(a.is_result()) << a.line;
        std::vector<std::string> jids;
        // Children are taken whatever their name, so an unexpected extra element would fail the
        // comparison.
        for (xmlnode j = xmlnode_get_firstchild(a.tag("search")); j; j = xmlnode_get_nextsibling(j))
            jids.push_back(xmlnode_get_data(j));
        EXPECT_EQ(sorted(jids), c.jids);
    }
    // A search element without a login name is an error, whereas a request with no payload at all,
    // on the next line, is answered with a result.
    EXPECT_TRUE(server_->request("get", "acme.test", "jabber:iq:search:jid", "<search/>").is_error());
    EXPECT_TRUE(server_->request("get", "acme.test", "jabber:iq:search:jid", "").is_result());
}

TEST_F(DirectoryTest, PidLookupAnswersTheUsersJid) {
    // The PID travels as the part of the address before the @: 101 is alice.
    Answer a = server_->request("get", "101@acme.test", "jabber:iq:jid", "");
    ASSERT_TRUE(a.is_result()) << a.line;
    EXPECT_EQ(a.at("jid"), "<jid>alice@acme.test</jid>");
    // An unknown PID gives a result without a jid element; callers have to look for the element,
    // not just at the type.
    Answer none = server_->request("get", "999@acme.test", "jabber:iq:jid", "");
    ASSERT_TRUE(none.is_result()) << none.line;
    EXPECT_EQ(none.tag("jid"), nullptr);
    // With no part before the @ there is no PID to look up, which is an error.
    EXPECT_TRUE(server_->request("get", "acme.test", "jabber:iq:jid", "").is_error());
}

TEST_F(DirectoryTest, UserNameLookupSetsTheNameOnTheRequest) {
    struct Case {
        std::string body;
        bool ok;
        const char *name;  // nullptr: no attribute
    };
    // A JID that is merely unknown gives a result without the attribute, while an empty or missing
    // one is an error. The third body uses double quotes around the attribute so that the single
    // quotes reach the lookup as part of the JID.
    const Case cases[] = {
        {"<temp jid='bob@acme.test'/>", true, "Bob Baker"},
        {"<temp jid='ghost@acme.test'/>", true, nullptr},
        {"<temp jid=\"x' or '1'='1\"/>", true, nullptr},
        {"<temp jid=''/>", false, nullptr},
        {"<temp/>", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        Answer a = server_->request("get", "acme.test", "get:jid:username", c.body);
        if (!c.ok) {
            EXPECT_TRUE(a.is_error()) << a.line;
            continue;
        }
        ASSERT_TRUE(a.is_result()) << a.line;
        // The name is added to the request's own temp element, so it is read from there.
        const char *name = xmlnode_get_attrib(a.tag("temp"), "UserName");
        if (c.name) {
            EXPECT_STREQ(name, c.name);
        } else {
            EXPECT_EQ(name, nullptr);
        }
    }
}

TEST_F(DirectoryTest, ContactDetailsAnswerEmailAndMobileOfKnownJids) {
    Answer a = server_->request(
        "get", "alice@acme.test", "vcard-temp:contactdetails",
        "<vCard group='list'><item>alice@acme.test</item><x>ignored</x><item>nobody@acme.test</item>"
        "<item>bob@acme.test</item><item>x\" or \"1\"=\"1</item><item>y' or '1'='1</item></vCard>");
    ASSERT_TRUE(a.is_result()) << a.line;
    xmlnode card = a.tag("vCard");
    ASSERT_NE(card, nullptr) << a.line;
    EXPECT_EQ(xmlnode_get_attrib(card, "group"), nullptr) << "the request's card is replaced";
    std::vector<std::string> items;
    for (xmlnode i = xmlnode_get_firstchild(card); i; i = xmlnode_get_nextsibling(i)) items.push_back(str(i));
    // The order of the items is not part of what is checked, so their serialised texts are sorted
    // before the comparison.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{
                         "<item jid='alice@acme.test'><Email>alice@mail.test</Email><Mobile>13900000001</Mobile></item>",
                         "<item jid='bob@acme.test'><Email>bob@mail.test</Email><Mobile>13900000002</Mobile></item>"}));
}

TEST_F(DirectoryTest, ContactDetailsRequestShapes) {
    struct Case {
        const char *body;
        bool ok;
        const char *card;  // the answer's card, serialised ("" for none)
    };
    // An upper-case VCARD is accepted but answered as vCard, and jimbob's missing mobile number
    // appears as an empty element, where the directory search leaves such fields out. A list
    // without items gives no card, and a group other than "list" returns the card as sent. One
    // empty item makes the whole request fail, even next to a valid one.
    const Case cases[] = {
        {"<VCARD group='list'><item>jimbob@acme.test</item></VCARD>", true,
         "<vCard><item jid='jimbob@acme.test'><Email>jim@mail.test</Email><Mobile/></item></vCard>"},
        {"<vCard group='list'/>", true, ""},
        {"<vCard group='single'><item>alice@acme.test</item></vCard>", true,
         "<vCard group='single'><item>alice@acme.test</item></vCard>"},
        {"<vCard group='list'><item>alice@acme.test</item><item/></vCard>", false, ""},
        {"<vCard><item>alice@acme.test</item></vCard>", false, ""},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        Answer a = server_->request("get", "alice@acme.test", "vcard-temp:contactdetails", c.body);
        if (!c.ok) {
            EXPECT_TRUE(a.is_error()) << a.line;
            continue;
        }
        ASSERT_TRUE(a.is_result()) << a.line;
        // Joining both spellings checks two things at once: the expected card is there under one
        // name, and nothing is left under the other. An expected "" requires both to be absent.
        EXPECT_EQ(a.at("vCard") + a.at("VCARD"), c.card);
    }
}

}  // namespace
