// Private XML and last logout times: round trips through didazura and xdbsend
// with quotes and backslashes in every value, missing and overlong input,
// writes the database refuses, and sets of one owner's logout time racing
// each other on several connections of the in-process core.
#include "ledgra.h"
#include "module_host.h"
#include "profile_fixture.h"
#include "testdb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using profile_test::Answer;
using profile_test::ProfileServer;
using profile_test::xml_escape;
namespace qt = quillon::testing;

class PrivateLastTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new ProfileServer("_rost_private"); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // The constructor can't report failure, so each test checks it here. A fatal failure in SetUp
    // keeps the test body from running against a dead server.
    void SetUp() override { ASSERT_TRUE(server_->ok()) << server_->error(); }

    // The body goes into the packet as it stands, so callers must escape values inside it
    // themselves. The owner is passed raw, because request() escapes it.
    static Answer priv(const char *type, const std::string &to, const std::string &body) {
        return server_->request(type, to.c_str(), "jabber:iq:private", body);
    }
    static Answer last(const char *type, const std::string &to, const std::string &body) {
        return server_->request(type, to.c_str(), "jabber:iq:last", body);
    }
    // Reads the table directly, past the server, so a test can tell what was stored from what was
    // answered.
    static std::string im(const std::string &sql) { return qt::scalar(server_->quillondb(), sql); }

    static ProfileServer *server_;
};
ProfileServer *PrivateLastTest::server_ = nullptr;

// Each case stores an element, asks for it by namespace and compares the reply as text, so a
// change of quoting or attribute order fails as well.
TEST_F(PrivateLastTest, PrivateElementsComeBackByteForByte) {
    // The ns field is the plain namespace, while element holds the same namespace already escaped
    // for XML. The two must agree, or the get asks for something the set didn't store.
    const struct {
        const char *name;
        std::string owner, ns, element;
    } cases[] = {
        {"children and attributes", "alice@acme.test", "storage:bookmarks",
         "<storage xmlns='storage:bookmarks'><conference jid='room@conf.acme.test' autojoin='1'>"
         "<nick>Alice</nick></conference><url name='home' url='http://acme.test/'/></storage>"},
        {"quotes and backslashes in the text", "alice@acme.test", "quillon:notes",
         "<notes xmlns='quillon:notes' title='it&apos;s &quot;mine&quot;'>C:\\dir\\ 'single' \"double\" \\'</notes>"},
        {"quotes and backslashes in the namespace", "alice@acme.test", "urn:it's \"odd\" \\ns",
         "<odd xmlns='urn:it&apos;s &quot;odd&quot; \\ns'>x</odd>"},
        {"backslash in the owner", "p\\riv@acme.test", "quillon:notes", "<notes xmlns='quillon:notes'>mine</notes>"},
        {"empty namespace", "bob@acme.test", "", "<blank xmlns=''>b</blank>"},
    };
    // ASSERT leaves the whole test at the first bad case, since later checks would read a reply
    // that isn't there.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Answer s = priv("set", c.owner, c.element);
        ASSERT_TRUE(s.is_result()) << s.line;
        // The asked-for element is replaced by the stored one, after the other children.
        Answer g = priv("get", c.owner, "<first/><ask xmlns='" + xml_escape(c.ns) + "'/><last/>");
        ASSERT_TRUE(g.is_result()) << g.line;
        // Cuts off the root tag, whose last attribute is id='1'. The first match counts, so the
        // autojoin='1'> inside the bookmarks element does no harm. With no match, npos + 4 wraps
        // to 3 and the comparison below fails instead of substr throwing.
        std::string body = g.line.substr(g.line.find("'1'>") + 4);
        EXPECT_EQ(body, "<first/><last/>" + c.element + "</xdb>");
    }
    // Three namespaces were stored for this owner: bookmarks, notes and the odd one.
    EXPECT_EQ(im("select count(*) from t_syn_private where owner_jid = 'alice@acme.test'"), "3");
    // Four backslashes in the source are two in the SQL text, which the SQL string literal reads
    // as one, matching the owner p\riv.
    EXPECT_EQ(im("select ns from t_syn_private where owner_jid = 'p\\\\riv@acme.test'"), "quillon:notes");
}

TEST_F(PrivateLastTest, PrivateSetReplacesAndUnknownNamespaceAnswersTheRequest) {
    const std::string owner = "carol@acme.test";
    ASSERT_TRUE(priv("set", owner, "<prefs xmlns='quillon:prefs'><v>1</v></prefs>").is_result());
    // Only the first child carrying xmlns counts.
    ASSERT_TRUE(priv("set", owner, "<plain/><prefs xmlns='quillon:prefs'><v>2</v></prefs><x xmlns='quillon:x'/>")
                    .is_result());
    // group_concat would join a second row with a comma, so this one comparison shows that version
    // 1 is gone and that quillon:x was never stored.
    EXPECT_EQ(im("select group_concat(xml) from t_syn_private where owner_jid = 'carol@acme.test'"),
              "<prefs xmlns='quillon:prefs'><v>2</v></prefs>");
    // For a namespace with nothing stored the reply carries the asked element itself, not an error
    // and not a gap.
    Answer unknown = priv("get", owner, "<other xmlns='quillon:never'/>");
    ASSERT_TRUE(unknown.is_result()) << unknown.line;
    EXPECT_EQ(unknown.at("other"), "<other xmlns='quillon:never'/>");
    // Neither body has a direct child with xmlns: in the first it sits one level too deep, and the
    // second is empty. Set and get must both refuse them.
    for (const char *type : {"set", "get"}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(priv(type, owner, "<plain><inner xmlns='quillon:deep'/></plain>").is_error());
        EXPECT_TRUE(priv(type, owner, "").is_error());
    }
}

// Replacing an element takes a delete and an insert. If the insert fails, the delete must be
// undone too, or the owner loses the old element.
TEST_F(PrivateLastTest, RefusedStoreKeepsTheOldElement) {
    const std::string owner = "jimbob@acme.test";
    const std::string old_element = "<box xmlns='quillon:box'>old</box>";
    ASSERT_TRUE(priv("set", owner, old_element).is_result());
    // The delete of the old row succeeds; the insert after it is refused.
    ASSERT_EQ(qt::exec(server_->quillondb(),
                       "CREATE TRIGGER t_private_refuse BEFORE INSERT ON t_syn_private FOR EACH ROW BEGIN "
                       "IF NEW.ns = 'quillon:box' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; "
                       "END IF; END"),
              "");
    Answer s = priv("set", owner, "<box xmlns='quillon:box'>new</box>");
    // The trigger is dropped before the reply is checked, so that a failed check can't leave it
    // behind for the tests that follow.
    ASSERT_EQ(qt::exec(server_->quillondb(), "DROP TRIGGER t_private_refuse"), "");
    EXPECT_TRUE(s.is_error()) << s.line;
    EXPECT_EQ(im("select group_concat(xml) from t_syn_private where owner_jid = 'jimbob@acme.test'"), old_element);
}

// The broken text is inserted by SQL because it isn't well-formed and couldn't travel inside a set
// packet. The get still succeeds: the asked element disappears and its sibling stays.
TEST_F(PrivateLastTest, UnreadableStoredElementTakesTheAskedOneAway) {
    ASSERT_EQ(qt::exec(server_->quillondb(), "insert into t_syn_private (owner_jid, ns, xml) values "
                                             "('erin@dormant.test', 'quillon:broken', '<broken')"),
              "");
    Answer g = priv("get", "erin@dormant.test", "<first/><ask xmlns='quillon:broken'/>");
    ASSERT_TRUE(g.is_result()) << g.line;
    EXPECT_EQ(g.line.substr(g.line.find("'1'>") + 4), "<first/></xdb>");
}

// The longest accepted value is 127 bytes. The refused cases rely on the last stored case, so the
// order of the table matters.
TEST_F(PrivateLastTest, LogoutTimesRoundTripAndOverlongOrMissingOnesAreRefused) {
    const std::string owner = "dave@acme.test";
    const struct {
        const char *name;
        std::string value;
    } stored[] = {
        {"seconds", "1700000000"},
        {"quotes and backslashes", "it's \"late\" \\ \\'"},
        {"127 bytes", std::string(127, '7')},
    };
    for (const auto &c : stored) {
        SCOPED_TRACE(c.name);
        Answer s = last("set", owner, "<query xmlns='jabber:iq:last' last='" + xml_escape(c.value) + "'/>");
        ASSERT_TRUE(s.is_result()) << s.line;
        Answer g = last("get", owner, "");
        ASSERT_TRUE(g.is_result()) << g.line;
        EXPECT_STREQ(xmlnode_get_attrib(g.tag("query"), "xmlns"), "jabber:iq:last");
        EXPECT_EQ(profile_test::str(g.tag("query")),
                  "<query xmlns='jabber:iq:last' last='" + xml_escape(c.value) + "'/>");
        // Still one row after every round, so a later set overwrites the earlier time.
        EXPECT_EQ(im("select count(*) from t_syn_logout where owner_jid = 'dave@acme.test'"), "1");
    }
    // The value left by the last accepted case. Each refused set must leave it untouched.
    const std::string kept = std::string(127, '7');
    const struct {
        const char *name;
        std::string body;
    } refused[] = {
        {"128 bytes", "<query xmlns='jabber:iq:last' last='" + std::string(128, '8') + "'/>"},
        {"no last", "<query xmlns='jabber:iq:last'/>"},
        {"no query", "<other last='1'/>"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(last("set", owner, c.body).is_error());
        EXPECT_EQ(im("select logout_time from t_syn_logout where owner_jid = 'dave@acme.test'"), kept);
    }
    // An owner without a row gets a plain result with no query child, so callers must tell "never
    // logged out" from an error by the missing tag.
    Answer none = last("get", "ghost@acme.test", "");
    ASSERT_TRUE(none.is_result()) << none.line;
    EXPECT_EQ(none.tag("query"), nullptr) << none.line;
}

// The row is written by SQL because a set refuses 128 bytes. The get must then fail rather than
// hand out a shortened time.
TEST_F(PrivateLastTest, StoredLogoutTextTooLongForTheAnswerIsRefused) {
    ASSERT_EQ(qt::exec(server_->quillondb(), "insert into t_syn_logout (owner_jid, logout_time) values "
                                             "('erin@dormant.test', '" + std::string(128, '9') + "')"),
              "");
    EXPECT_TRUE(last("get", "erin@dormant.test", "").is_error());
}

// Owner keys and namespaces are taken up to what the tables hold, counted in
// characters; a longer one is refused rather than cut and lost.
TEST_F(PrivateLastTest, KeysLongerThanTheTablesHoldAreRefused) {
    // Multi-byte text separates a character limit from a byte limit: 59 characters take 177 bytes
    // here.
    std::string han;  // 59 characters of three bytes each
    for (int i = 0; i < 59; ++i) han += "\xE7\x94\xA8";
    const std::string han_owner = han + "@acme.test";  // 69 characters, 187 bytes
    // Exactly at the owner limit in characters, but 58 + 177 + 11 = 246 bytes, so a check that
    // counted bytes against 128 would refuse it.
    const std::string longest_owner = std::string(58, 'w') + han + "u@acme.test";  // 58 + 59 + 11 = 128
    const std::string overlong_owner = "x" + longest_owner;                      // 129
    std::string longest_ns = "urn:";  // 4 + 59 + 192 = 255 characters
    longest_ns += han + std::string(192, 'n');
    const std::string overlong_ns = longest_ns + "n";  // 256
    const std::string element = "<e xmlns='" + longest_ns + "'>kept</e>";

    // Both owners must work for private elements and for logout times. They are paired with the
    // longest namespace, so both keys are at their limit together in the second round.
    for (const std::string &owner : {han_owner, longest_owner}) {
        SCOPED_TRACE(owner);
        ASSERT_TRUE(priv("set", owner, element).is_result());
        Answer g = priv("get", owner, "<e xmlns='" + longest_ns + "'/>");
        EXPECT_EQ(g.at("e"), element) << g.line;
        ASSERT_TRUE(last("set", owner, "<query xmlns='jabber:iq:last' last='42'/>").is_result());
        EXPECT_STREQ(xmlnode_get_attrib(last("get", owner, "").tag("query"), "last"), "42");
    }

    const struct {
        const char *name;
        std::string owner, ns;
    } refused[] = {
        {"owner of 129 characters", overlong_owner, longest_ns},
        {"namespace of 256 characters", longest_owner, overlong_ns},
    };
    // In each case just one key is a character too long and the other is at its accepted limit, so
    // the error can only come from the long one.
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(priv("set", c.owner, "<e xmlns='" + c.ns + "'>lost</e>").is_error());
        EXPECT_TRUE(priv("get", c.owner, "<e xmlns='" + c.ns + "'/>").is_error());
    }
    EXPECT_TRUE(last("set", overlong_owner, "<query xmlns='jabber:iq:last' last='1'/>").is_error());
    EXPECT_TRUE(last("get", overlong_owner, "").is_error());
    // The refused elements carry the text "lost", so a row saved under a shortened key would show
    // up here whatever its key became.
    EXPECT_EQ(im("select count(*) from t_syn_private where xml like '%lost%'"), "0");
    // The overlong owner starts with x followed by w's, and a version cut at the end would still
    // match this pattern.
    EXPECT_EQ(im("select count(*) from t_syn_logout where owner_jid like 'xw%'"), "0");
}

// A logout time the database refuses to write is an error, and the stored
// time stays.
TEST_F(PrivateLastTest, RefusedLogoutWriteIsAnError) {
    const std::string owner = "frank@acme.test";
    ASSERT_TRUE(last("set", owner, "<query xmlns='jabber:iq:last' last='100'/>").is_result());
    // frank already has a row, so his set meets the update trigger; gina has none, so hers meets
    // the insert trigger.
    const struct {
        const char *name, *owner, *trigger;
    } cases[] = {
        {"update of the row", "frank@acme.test", "BEFORE UPDATE"},
        {"insert of a first row", "gina@acme.test", "BEFORE INSERT"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(qt::exec(server_->quillondb(), std::string("CREATE TRIGGER t_logout_refuse ") + c.trigger +
                                                     " ON t_syn_logout FOR EACH ROW SIGNAL SQLSTATE '45000' "
                                                     "SET MESSAGE_TEXT = 'refused'"),
                  "");
        Answer s = last("set", c.owner, "<query xmlns='jabber:iq:last' last='200'/>");
        ASSERT_EQ(qt::exec(server_->quillondb(), "DROP TRIGGER t_logout_refuse"), "");
        EXPECT_TRUE(s.is_error()) << s.line;
    }
    // One query covers both owners: frank keeps 100 rather than 200, and gina's absence from the
    // list shows that no row was made for her.
    EXPECT_EQ(im("select group_concat(concat(owner_jid, '=', logout_time)) from t_syn_logout where owner_jid in "
                 "('frank@acme.test', 'gina@acme.test')"),
              "frank@acme.test=100");
}

// Three threads write 8 owners in 6 rounds, 144 sets in all, and each must return r_DONE even when
// another thread is writing the same row.
TEST_F(PrivateLastTest, RacingSetsOfOneOwnerKeepOneRowAndAllSucceed) {
    auto host = module_host::load(*server_, 4);
    ASSERT_TRUE(host->ok()) << host->error();
    constexpr int kThreads = 3, kOwners = 8, kRounds = 6;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The failure
        // counter is shared by reference, so the threads must be joined before it goes out of
        // scope.
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < kRounds; ++round)
                for (int o = 0; o < kOwners; ++o) {
                    // Every thread walks the owners in the same order, which makes them likely to
                    // meet on the same row, above all on the first insert.
                    std::string owner = "race" + std::to_string(o) + "@acme.test";
                    // Values differ by thread and round: thread 2 in round 5 writes 2005.
                    auto x = module_host::node("<xdb type='set'><query xmlns='jabber:iq:last' last='" +
                                               std::to_string(t * 1000 + round) + "'/></xdb>");
                    if (last_opreation(x.get(), owner.c_str()) != r_DONE) ++failures;
                }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // Eight rows in total and eight distinct owners below together mean exactly one row each.
    // Either count alone would miss a duplicate or a lost owner.
    EXPECT_EQ(im("select count(*) from t_syn_logout where owner_jid like 'race%'"), std::to_string(kOwners));
    EXPECT_EQ(im("select count(distinct owner_jid) from t_syn_logout where owner_jid like 'race%'"),
              std::to_string(kOwners));
    // Which thread wrote last isn't fixed, so only the presence of a time is checked, not its
    // value.
    for (int o = 0; o < kOwners; ++o) {
        auto x = module_host::node("<xdb type='get'/>");
        std::string owner = "race" + std::to_string(o) + "@acme.test";
        ASSERT_EQ(last_opreation(x.get(), owner.c_str()), r_DONE) << owner;
        EXPECT_NE(xmlnode_get_attrib(xmlnode_get_tag(x.get(), "query"), "last"), nullptr) << owner;
    }
}

}  // namespace
