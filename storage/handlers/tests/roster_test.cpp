// Rosters through didazura and xdbsend: a whole roster replaced and read
// back with its version and each contact's vCard version, single contacts
// read, rewritten and removed, failures that must leave the old roster in
// place, hostile and overlong JIDs, rows written by other programs, and
// requests without an owner key (through the exports in the in-process core).
#include "ledgra.h"
#include "module_host.h"
#include "profile_fixture.h"
#include "testdb.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using profile_test::Answer;
using profile_test::ProfileServer;
using profile_test::str;
using profile_test::xml_escape;
namespace qt = quillon::testing;

// This one namespace serves both directions: type "set" replaces the whole roster, type "get"
// reads it. Requests about single contacts or the bare version use the longer namespaces spelled
// out in the tests.
const char *const kRoster = "jabber:iq:roster";

// One server and one pair of databases serve all tests of the suite, so rows and counters left by
// one test are still there in the next. A test therefore sets the roster or vCard version it
// relies on first, and compares roster versions with a value read beforehand rather than with a
// fixed number.
class RosterTest : public ::testing::Test {
protected:
    // The constructor reports a failed start through ok() and error(), which SetUp turns into a
    // test failure. The suffix names this suite's databases, orb5_rost_roster and
    // quillondb_rost_roster.
    static void SetUpTestSuite() { server_ = new ProfileServer("_rost_roster"); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // A fatal failure in SetUp makes gtest skip the test body, so no test sends requests to a
    // server that did not start.
    void SetUp() override { ASSERT_TRUE(server_->ok()) << server_->error(); }

    // The items go into the query unescaped, so the caller passes well-formed XML. Empty items
    // still send a query element, which empties the roster; a request with no query at all is a
    // different case and changes nothing.
    static Answer set(const std::string &to, const std::string &items) {
        return server_->request("set", to.c_str(), kRoster, "<query xmlns='jabber:iq:roster'>" + items + "</query>");
    }
    static Answer get(const std::string &to) { return server_->request("get", to.c_str(), kRoster, ""); }
    // The namespace decides what happens to the listed contacts: jabber:iq:roster:sub writes them,
    // jabber:iq:roster:remvoe deletes them. Contacts not listed stay as they are, unlike with
    // set().
    static Answer change(const char *ns, const std::string &to, const std::string &items) {
        return server_->request("set", to.c_str(), ns, "<items>" + items + "</items>");
    }
    // The data is split over two databases: orb() asks the one with the vCard rows, which also
    // hold the roster version, and im() the one with the roster, group and private rows. Both
    // bypass didazura, so a test sees what was committed and not what was answered.
    static std::string orb(const std::string &sql) { return qt::scalar(server_->orb5(), sql); }
    static std::string im(const std::string &sql) { return qt::scalar(server_->quillondb(), sql); }
    // The owner is pasted into the SQL as it is, so this suits only JIDs without quotes or
    // backslashes. It also expects the bare JID, as the table is keyed by it.
    static std::string version(const std::string &owner) {
        return orb("select roster_version from t_syn_vcard_temp where owner_jid = '" + owner + "'");
    }
    // The value is pasted without quotes, so pass a number. This only updates: an owner without a
    // vCard row gets none, and the statement still succeeds. The ASSERT leaves just this helper;
    // the calling test is marked failed but runs on.
    static void set_vcard_version(const std::string &owner, const std::string &value) {
        ASSERT_EQ(qt::exec(server_->orb5(), "update t_syn_vcard_temp set vcard_version = " + value +
                                                " where owner_jid = '" + owner + "'"),
                  "");
    }
    // As in set_vcard_version, a failing statement marks the test failed without ending it, so
    // later steps still run, among them the ones that undo a schema change.
    static void im_exec(const std::string &sql) { ASSERT_EQ(qt::exec(server_->quillondb(), sql), "") << sql; }
    // The owner's stored rows as "item_jid|itemnode", sorted.
    static std::vector<std::string> rows(const std::string &owner_literal) {
        // The parameter is a complete SQL literal including its quotes, so that a test can do its
        // own escaping for an owner with a backslash; quoted() builds the literal for plain JIDs.
        std::vector<std::string> out;
        for (auto &r : qt::query(server_->quillondb(), "select item_jid, itemnode from t_syn_roster_item where "
                                                       "owner_jid = " + owner_literal))
            out.push_back(r[0] + "|" + r[1]);
        // The select has no order, so sorting makes the result comparable. A row with an empty
        // item_jid becomes "|<item ...", and since '|' comes after the lowercase letters in ASCII,
        // it sorts behind bob and carol in the expected lists.
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string group_count(const std::string &owner) {
        return im("select count(*) from t_syn_roster_group where owner_jid = '" + owner + "'");
    }

    // Set only between SetUpTestSuite and TearDownTestSuite; the static helpers above dereference
    // it without a check.
    static ProfileServer *server_;
};
ProfileServer *RosterTest::server_ = nullptr;

// The serialised element children of the node at `path`, sorted (the roster
// answers rows in no particular order).
std::vector<std::string> children(const Answer &a, const char *path) {
    // Text nodes between the elements are passed over. Sorting works on the whole serialised
    // element, so with jid as the first attribute the contacts come out by JID, and an item that
    // starts with name follows them.
    std::vector<std::string> out;
    for (xmlnode c = xmlnode_get_firstchild(a.tag(path)); c; c = xmlnode_get_nextsibling(c))
        if (xmlnode_get_type(c) == NTYPE_TAG) out.push_back(str(c));
    std::sort(out.begin(), out.end());
    return out;
}

// Adds the quotes but escapes nothing; a JID with a backslash or quote needs a literal written by
// hand, as the round trip test does.
std::string quoted(const std::string &s) { return "'" + s + "'"; }

// Building a std::string from a null pointer is undefined, and the xmlnode getters give null for
// something absent. After this call absent and empty look the same, so a test that must tell them
// apart checks the pointer first.
std::string text(const char *s) { return s ? s : ""; }

TEST_F(RosterTest, SetThenGetAnswersVersionAndEachContactsVcardVersion) {
    // Bob's row says 7 while the request below claims 99. The read must answer 7, which shows that
    // the number comes from the vCard table and not from the client. Carol has no vCard row, so
    // her item comes back without the attribute.
    set_vcard_version("bob@acme.test", "7");
    const std::string before = version("alice@acme.test");
    Answer s = set("alice@acme.test",
                   "<item jid='bob@acme.test/desk' name='Bob' subscription='both' vcardver='99'>"
                   "<group>Friends</group><group>R&amp;D</group></item>"
                   "<item jid='carol@acme.test' name='Carol' subscription='to' ask='subscribe'/>"
                   "<item jid='bad@@jid' name='Skipped'/>"
                   "<item name='Nobody' subscription='none'/>");
    ASSERT_TRUE(s.is_result()) << s.line;
    // The request goes back as sent, less the vCard version; an element whose
    // jid is no JID is not stored, the one after it is.
    EXPECT_EQ(s.at("query"),
              "<query xmlns='jabber:iq:roster'><item jid='bob@acme.test/desk' name='Bob' subscription='both'>"
              "<group>Friends</group><group>R&amp;D</group></item>"
              "<item jid='carol@acme.test' name='Carol' subscription='to' ask='subscribe'/>"
              "<item jid='bad@@jid' name='Skipped'/>"
              "<item name='Nobody' subscription='none'/></query>");
    EXPECT_EQ(rows("'alice@acme.test'"),
              (std::vector<std::string>{
                  "bob@acme.test|<item jid='bob@acme.test/desk' name='Bob' subscription='both'>"
                  "<group>Friends</group><group>R&amp;D</group></item>",
                  "carol@acme.test|<item jid='carol@acme.test' name='Carol' subscription='to' ask='subscribe'/>",
                  "|<item name='Nobody' subscription='none'/>"}));
    const std::string after = version("alice@acme.test");
    // The version counts requests, not contacts: a set that stores three items raises it by one.
    EXPECT_EQ(std::stoi(after), std::stoi(before) + 1);

    // The owner is addressed with a resource here and without one in the set; both must reach the
    // same roster, since rows are keyed by the bare JID.
    Answer g = get("alice@acme.test/laptop");
    ASSERT_TRUE(g.is_result()) << g.line;
    xmlnode q = g.tag("query");
    ASSERT_NE(q, nullptr) << g.line;
    EXPECT_STREQ(xmlnode_get_attrib(q, "xmlns"), "jabber:iq:roster");
    // The ver attribute of a read must equal the counter after the raise, because a client keeps
    // its roster under that number and compares it later.
    EXPECT_EQ(text(xmlnode_get_attrib(q, "ver")), after);
    EXPECT_EQ(children(g, "query"),
              (std::vector<std::string>{
                  "<item jid='bob@acme.test/desk' name='Bob' subscription='both' vcardver='7'>"
                  "<group>Friends</group><group>R&amp;D</group></item>",
                  "<item jid='carol@acme.test' name='Carol' subscription='to' ask='subscribe'/>",
                  "<item name='Nobody' subscription='none'/>"}));
}

TEST_F(RosterTest, SingleContactsAreReadRewrittenAndRemoved) {
    const std::string owner = "twin@acme.test";
    set_vcard_version("bob@acme.test", "12");
    set_vcard_version("dave@acme.test", "3");
    // This set gives the test a known start of two contacts. It must come before the group rows
    // are inserted, because replacing a roster also deletes the owner's group rows.
    ASSERT_TRUE(set(owner, "<item jid='bob@acme.test' name='Bob' subscription='to'/>"
                           "<item jid='carol@acme.test' name='Carol' subscription='both'/>")
                    .is_result());
    // The group row for dave exists before dave is a contact. It has to survive the change that
    // adds him and disappear with his removal, while bob's row stays through both.
    im_exec("insert into t_syn_roster_group (owner_jid, item_jid, item_group) values "
            "('twin@acme.test', 'bob@acme.test', 'Kept'), ('twin@acme.test', 'dave@acme.test', 'Doomed')");

    // One contact, answered directly under the request; the asked JID does not go back.
    Answer item = server_->request("get", owner.c_str(), "jabber:iq:roster:item", "<data>bob@acme.test/any</data>");
    ASSERT_TRUE(item.is_result()) << item.line;
    EXPECT_EQ(item.at("data"), "");
    EXPECT_EQ(item.at("item"), "<item jid='bob@acme.test' name='Bob' subscription='to'/>");
    // Asking for a contact that is not in the roster is a success without an item element, so a
    // caller must look for the item and not rely on the result type.
    Answer none = server_->request("get", owner.c_str(), "jabber:iq:roster:item", "<data>erin@dormant.test</data>");
    ASSERT_TRUE(none.is_result()) << none.line;
    EXPECT_EQ(none.tag("item"), nullptr) << none.line;

    // A change rewrites listed contacts, adds unknown ones, passes over what has no usable jid.
    int v0 = std::stoi(version(owner));
    // Four elements, two usable: bob is rewritten and dave added, while the item without a jid and
    // the one with a malformed jid are skipped without failing the request. Carol is not listed
    // and must stay as she was.
    Answer sub = change("jabber:iq:roster:sub", owner,
                        "<item jid='bob@acme.test' name='Bob' subscription='none' vcardver='5'><group>New</group></item>"
                        "<item name='no jid'/><item jid='bad@@jid'/>"
                        "<item jid='dave@acme.test/x' name='Dave' subscription='from'/>");
    ASSERT_TRUE(sub.is_result()) << sub.line;
    EXPECT_EQ(sub.at("items/item"), "<item jid='bob@acme.test' name='Bob' subscription='none'><group>New</group></item>");
    // Two contacts were written, yet the version moves by one for the whole request.
    EXPECT_EQ(std::stoi(version(owner)), v0 + 1);
    // The stored element keeps vcardver='5' although the answer above came back without it. That
    // differs from a full set, which stores the element already stripped. The number does no harm
    // to readers, since a full read replaces it with the current one.
    EXPECT_EQ(rows(quoted(owner)),
              (std::vector<std::string>{
                  "bob@acme.test|<item jid='bob@acme.test' name='Bob' subscription='none' vcardver='5'>"
                  "<group>New</group></item>",
                  "carol@acme.test|<item jid='carol@acme.test' name='Carol' subscription='both'/>",
                  "dave@acme.test|<item jid='dave@acme.test/x' name='Dave' subscription='from'/>"}));
    // The two rows are bob's 'Kept' and dave's 'Doomed'. Bob's new group "New" lives only inside
    // his stored element and adds no row here.
    EXPECT_EQ(group_count(owner), "2") << "a change leaves the group rows alone";

    // A full read puts the current vCard versions in place of stored ones.
    EXPECT_EQ(children(get(owner), "query"),
              (std::vector<std::string>{
                  "<item jid='bob@acme.test' name='Bob' subscription='none' vcardver='12'><group>New</group></item>",
                  "<item jid='carol@acme.test' name='Carol' subscription='both'/>",
                  "<item jid='dave@acme.test/x' name='Dave' subscription='from' vcardver='3'/>"}));

    // A removal deletes from both tables; an unknown contact changes nothing but still counts.
    Answer rem = change("jabber:iq:roster:remvoe", owner, "<item jid='dave@acme.test/x'/><item jid='ghost@acme.test'/>");
    ASSERT_TRUE(rem.is_result()) << rem.line;
    // v0 + 1 came from the change and the second step from this removal, which counts once
    // although it lists two contacts.
    EXPECT_EQ(std::stoi(version(owner)), v0 + 2);
    EXPECT_EQ(rows(quoted(owner)).size(), 2u);
    EXPECT_EQ(im("select group_concat(item_jid) from t_syn_roster_group where owner_jid = 'twin@acme.test'"),
              "bob@acme.test");

    Answer ver = server_->request("get", owner.c_str(), "jabber:iq:roster:version", "");
    ASSERT_TRUE(ver.is_result()) << ver.line;
    EXPECT_EQ(text(ver.text("version")), version(owner));
}

TEST_F(RosterTest, EmptyQueryEmptiesTheRosterAndMissingQueryChangesNothing) {
    const std::string owner = "dave@acme.test";
    ASSERT_TRUE(set(owner, "<item jid='bob@acme.test'/><item jid='alice@acme.test'/>").is_result());
    im_exec("insert into t_syn_roster_group (owner_jid, item_jid, item_group) values "
            "('dave@acme.test', 'bob@acme.test', 'G')");
    // Taken after the set above, so the comparisons below measure only the two requests that
    // follow.
    const std::string v = version(owner);

    // A set without a query element is answered as a success but must not be taken for an empty
    // roster: contacts, group rows and version all stay.
    Answer no_query = server_->request("set", owner.c_str(), kRoster, "");
    ASSERT_TRUE(no_query.is_result()) << no_query.line;
    EXPECT_EQ(rows(quoted(owner)).size(), 2u);
    EXPECT_EQ(group_count(owner), "1");
    EXPECT_EQ(version(owner), v);

    ASSERT_TRUE(set(owner, "").is_result());
    EXPECT_TRUE(rows(quoted(owner)).empty());
    EXPECT_EQ(group_count(owner), "0");
    // Emptying the roster is a change like any other and raises the version once, even though the
    // next read, having no rows, does not show it.
    EXPECT_EQ(std::stoi(version(owner)), std::stoi(v) + 1);
    // No rows: an empty query without a version.
    EXPECT_EQ(get(owner).at("query"), "<query xmlns='jabber:iq:roster'/>");
}

TEST_F(RosterTest, FailingStatementRollsBackAndKeepsTheOldRoster) {
    const std::string owner = "erin@dormant.test";
    // With the group table renamed, statements on it fail while those on t_syn_roster_item still
    // work. The request thus breaks after it has already deleted contacts, which is the state a
    // rollback has to undo.
    const char *hide_groups = "RENAME TABLE t_syn_roster_group TO t_roster_group_away";
    const char *restore_groups = "RENAME TABLE t_roster_group_away TO t_syn_roster_group";
    const char *poison = "CREATE TRIGGER t_roster_poison BEFORE INSERT ON t_syn_roster_item FOR EACH ROW BEGIN "
                         "IF NEW.item_jid = 'poison@acme.test' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                         "'refused'; END IF; END";
    const char *cure = "DROP TRIGGER t_roster_poison";
    const struct {
        const char *name, *ns, *body, *setup, *undo;
    } cases[] = {
        {"set: group table missing after the first delete", kRoster,
         "<query><item jid='carol@acme.test'/></query>", hide_groups, restore_groups},
        {"set: third insert refused", kRoster,
         "<query><item jid='carol@acme.test'/><item jid='dave@acme.test'/><item jid='poison@acme.test'/></query>",
         poison, cure},
        {"change: second insert refused", "jabber:iq:roster:sub",
         "<items><item jid='bob@acme.test' subscription='none'/><item jid='poison@acme.test'/></items>", poison,
         cure},
        {"removal: group table missing after the item delete", "jabber:iq:roster:remvoe",
         "<items><item jid='bob@acme.test'/></items>", hide_groups, restore_groups},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The roster is built before the failure is set up, since the same obstacle would make
        // this set fail as well. If the ASSERT ends the test here, there is no schema change left
        // to undo.
        ASSERT_TRUE(set(owner, "<item jid='bob@acme.test' subscription='both'/><item jid='alice@acme.test'/>")
                        .is_result());
        const auto old_rows = rows(quoted(owner));
        const std::string v = version(owner);
        im_exec(c.setup);
        Answer a = server_->request("set", owner.c_str(), c.ns, c.body);
        // Undone directly after the answer, before any check, so that the next case's set works on
        // a whole schema.
        im_exec(c.undo);
        EXPECT_TRUE(a.is_error()) << a.line;
        EXPECT_EQ(rows(quoted(owner)), old_rows);
        // The version must not move for a change that was rolled back, or clients would fetch a
        // roster that is the same as the one they have.
        EXPECT_EQ(version(owner), v);
    }
    // A read whose group statement fails answers nothing, also with contact rows.
    im_exec(hide_groups);
    // Erin still has her two contacts from the last case, so the server has rows it could answer.
    // It must answer an error and no query, because a roster without its groups would look
    // complete to the client.
    Answer g = get(owner);
    im_exec(restore_groups);
    EXPECT_TRUE(g.is_error()) << g.line;
    EXPECT_EQ(g.tag("query"), nullptr) << g.line;
}

// Sends a request while the server holds every commit back, ends the session
// whose COMMIT then waits (as a lost connection would), lets commits go on and
// returns the answer.  `killed` says whether such a COMMIT was seen.
Answer with_commit_lost(const ProfileServer &server, const char *ns, const std::string &owner,
                        const std::string &body, bool *killed) {
    *killed = false;
    // Two sessions are needed for separate jobs: hold owns the backup stage, which lasts until it
    // is ended or its connection closes, and watch polls the process list and kills.
    MYSQL *hold = qt::raw_connect();
    MYSQL *watch = qt::raw_connect();
    // BACKUP STAGE is MariaDB's backup lock: START opens it, and BLOCK_COMMIT then makes commits
    // wait across the whole database server. On failure closing hold also gives the stage back,
    // and the caller gets an empty Answer with killed still false.
    if (hold == nullptr || watch == nullptr || mysql_query(hold, "BACKUP STAGE START") != 0 ||
        mysql_query(hold, "BACKUP STAGE BLOCK_COMMIT") != 0) {
        ADD_FAILURE() << "cannot hold commits back: " << (hold ? mysql_error(hold) : "no connection");
        if (hold) mysql_close(hold);
        if (watch) mysql_close(watch);
        return Answer{};
    }
    Answer answer;
    // The request does not return while its COMMIT waits, so it runs on its own thread. The lambda
    // captures by reference; answer may be read only after the join below.
    std::thread sender([&] { answer = server.request("set", owner.c_str(), ns, body); });
    // The stage holds back commits of all databases on the server, so the db condition is what
    // keeps the kill away from sessions of other tests.
    const std::string waiting = "select id from information_schema.processlist where info = 'COMMIT' and db = '" +
                                server.quillondb() + "'";
    // Gives the first id or an empty string, which stands for both no row and a failed query; the
    // loops below treat the two alike.
    auto first_id = [watch](const std::string &sql) {
        std::string id;
        if (mysql_query(watch, sql.c_str()) == 0)
            if (MYSQL_RES *res = mysql_store_result(watch)) {
                if (MYSQL_ROW row = mysql_fetch_row(res)) id = row[0];
                mysql_free_result(res);
            }
        return id;
    };
    std::string id;
    // Polls up to 1000 times with 5 ms pauses, so about five seconds plus query time. When no
    // COMMIT shows up, nothing is killed and the request simply completes after the stage ends.
    for (int i = 0; i < 1000 && id.empty(); ++i) {
        id = first_id(waiting);
        if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!id.empty() && mysql_query(watch, ("KILL CONNECTION " + id).c_str()) == 0) {
        // Commits go on only once the session has ended, so its work cannot
        // slip in after all.
        const std::string alive = "select id from information_schema.processlist where id = " + id;
        // KILL CONNECTION returns before the session is gone, hence the second wait. Whether the
        // session really ended is asked once more below, and only that sets killed.
        for (int i = 0; i < 1000 && !first_id(alive).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        *killed = first_id(alive).empty();
    }
    // The stage must end before the join: a COMMIT still waiting on it would keep the request from
    // being answered, and the join would never return.
    mysql_query(hold, "BACKUP STAGE END");
    sender.join();
    mysql_close(hold);
    mysql_close(watch);
    return answer;
}

// A change whose COMMIT fails answers an error and keeps the old data, and
// the roster version stays where it was: it is raised only for a committed
// change.  The private store commits its replacement the same way.
TEST_F(RosterTest, LostCommitIsAnErrorAndKeepsTheOldData) {
    const std::string owner = "jimbob@acme.test";
    const struct {
        const char *name, *ns, *body;
    } cases[] = {
        {"set", kRoster, "<query><item jid='carol@acme.test'/></query>"},
        {"change", "jabber:iq:roster:sub", "<items><item jid='bob@acme.test' subscription='none'/></items>"},
        {"removal", "jabber:iq:roster:remvoe", "<items><item jid='bob@acme.test'/></items>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from bob alone, so a change or removal that slipped through would show
        // in the rows. For the second and third case this set also runs after an earlier
        // connection was lost.
        ASSERT_TRUE(set(owner, "<item jid='bob@acme.test' subscription='both'/>").is_result());
        const auto old_rows = rows(quoted(owner));
        const std::string v = version(owner);
        bool killed = false;
        Answer a = with_commit_lost(*server_, c.ns, owner, c.body, &killed);
        EXPECT_TRUE(killed) << "no COMMIT waited: " << a.line;
        EXPECT_TRUE(a.is_error()) << a.line;
        EXPECT_EQ(rows(quoted(owner)), old_rows);
        EXPECT_EQ(version(owner), v);
        // The connection that lost its session serves the next change.
        EXPECT_TRUE(set(owner, "<item jid='bob@acme.test' subscription='both'/>").is_result());
    }

    const std::string old_box = "<box xmlns='quillon:box'>old</box>";
    ASSERT_TRUE(server_->request("set", owner.c_str(), "jabber:iq:private", old_box).is_result());
    bool killed = false;
    Answer a = with_commit_lost(*server_, "jabber:iq:private", owner, "<box xmlns='quillon:box'>new</box>", &killed);
    EXPECT_TRUE(killed) << "no COMMIT waited: " << a.line;
    EXPECT_TRUE(a.is_error()) << a.line;
    // group_concat joins all of the owner's private rows, so equality with the old box proves two
    // things at once: the old text is back, and no second row was left beside it.
    EXPECT_EQ(im("select group_concat(xml) from t_syn_private where owner_jid = 'jimbob@acme.test'"), old_box);
    EXPECT_TRUE(server_->request("set", owner.c_str(), "jabber:iq:private", old_box).is_result());
}

// A change whose version raise is given up (the owner's counter row held by
// another client until the raise's statement ends in an error, as at the end
// of its lock wait) is stored, answered as stored, and owes the raise: the
// owner's next roster read makes it first, so a client that kept the old
// roster under the old version learns that it changed.
TEST_F(RosterTest, ChangeWhoseVersionRaiseIsGivenUpIsRaisedByTheNextRead) {
    const std::string owner = "jimbob@acme.test";
    const struct {
        const char *name, *ns, *body, *roster;  // roster: item_jids afterwards
    } cases[] = {
        {"set", kRoster, "<query><item jid='dave@acme.test'/></query>", "dave@acme.test"},
        {"change", "jabber:iq:roster:sub", "<items><item jid='carol@acme.test' subscription='to'/></items>",
         "bob@acme.test,carol@acme.test"},
        {"removal", "jabber:iq:roster:remvoe", "<items><item jid='bob@acme.test'/></items>", ""},
    };
    // Finds the server's raise while it waits for the locked row. The text of this query contains
    // the same pattern, so without the db condition it could match itself.
    const std::string raises = "select id, time_ms from information_schema.processlist where db = '" +
                               server_->orb5() + "' and info like '%update t_syn_vcard_temp set roster_version%'";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(set(owner, "<item jid='bob@acme.test' subscription='both'/>").is_result());
        const int before = std::stoi(version(owner));
        // This session plays the other client: its "for update" read locks the owner's counter row
        // until the transaction ends, so the raise has to wait while the change itself, in the
        // other database, can commit.
        MYSQL *holder = qt::raw_connect(server_->orb5());
        ASSERT_NE(holder, nullptr);
        ASSERT_EQ(mysql_query(holder, "start transaction"), 0) << mysql_error(holder);
        ASSERT_EQ(mysql_query(holder, ("select roster_version from t_syn_vcard_temp where owner_jid = '" + owner +
                                       "' for update")
                                          .c_str()),
                  0)
            << mysql_error(holder);
        // The result must be fetched and freed before the connection takes another command;
        // otherwise the rollback below fails as out of sync.
        mysql_free_result(mysql_store_result(holder));

        // Written by the sender thread and polled by this one, so it is atomic. The Answer itself
        // is a plain object and is read only after the join.
        std::atomic<bool> answered{false};
        Answer a;
        std::thread sender([&] {
            a = server_->request("set", owner.c_str(), c.ns, c.body);
            answered = true;
        });
        // The raise waits for the row; its statement is ended with an error.
        std::string id;
        const bool waited = qt::wait_until([&] {
            auto rows = qt::query("", raises);
            if (!rows.empty()) id = rows[0][0];
            return !id.empty();
        });
        bool given_up = false;
        if (waited) {
            // KILL QUERY ends only the waiting statement and leaves the connection alive, so the
            // server sees an error much like a lock wait that ran out. The row stays locked
            // meanwhile: a second try would wait again and miss the one second allowed for the
            // answer.
            given_up = qt::exec("", "KILL QUERY " + id) == "";
            // Given up, the raise is answered at once, not tried again.
            EXPECT_TRUE(qt::wait_until([&] { return answered.load(); }, 1000));
        }
        // The row is released and the thread joined before the ASSERTs. An ASSERT returns from the
        // test, and destroying a std::thread that is still joinable would terminate the program.
        mysql_query(holder, "rollback");
        mysql_close(holder);
        sender.join();
        ASSERT_TRUE(waited) << "the raise never waited for the row: " << a.line;
        ASSERT_TRUE(given_up);
        EXPECT_TRUE(a.is_result()) << "a stored change is a success: " << a.line;
        EXPECT_EQ(im("select ifnull(group_concat(item_jid order by item_jid), '') from t_syn_roster_item "
                     "where owner_jid = '" + owner + "'"),
                  c.roster);
        // Checked before the read, since the read is what makes the owed raise. With before = 8,
        // the counter is still 8 here and 9 after the read.
        EXPECT_EQ(std::stoi(version(owner)), before) << "raised after it was given up";
        const Answer read = get(owner);
        ASSERT_TRUE(read.is_result()) << read.line;
        EXPECT_EQ(std::stoi(version(owner)), before + 1);
        const char *ver = xmlnode_get_attrib(read.tag("query"), "ver");
        // The removal case leaves no contacts, and an empty roster is answered without a ver
        // attribute. In the other cases ver must already show the raised number, so the raise came
        // before the version was read for the answer.
        if (*c.roster) {
            EXPECT_EQ(std::string(ver ? ver : "-"), std::to_string(before + 1)) << read.line;
        }
    }
}

TEST_F(RosterTest, BackslashesAndQuotesInJidsAndTextsRoundTrip) {
    const std::string owner = "o\\wner@acme.test";
    const std::string contact = "back\\slash@acme.test";
    const std::string name = "O'Brien \"Q\" \\ end";
    // Only the name goes through xml_escape, because it contains both kinds of quotes inside an
    // attribute. Backslashes mean nothing in XML, and an apostrophe is allowed in element text, so
    // the JID and the group are written as they are.
    const std::string element = "<item jid='" + contact + "' name='" + xml_escape(name) +
                                "' subscription='both'><group>a'b\\c</group></item>";
    ASSERT_TRUE(set(owner, element + "<item jid='plain@acme.test'/>").is_result());
    // Two levels of escaping: four backslashes in the C++ source are two in the SQL text, which
    // the server reads as one. The count of 1 shows that the JIDs were stored with a single
    // backslash each.
    EXPECT_EQ(im("select count(*) from t_syn_roster_item where owner_jid = 'o\\\\wner@acme.test' and "
                 "item_jid = 'back\\\\slash@acme.test'"),
              "1");
    const std::string stored = "<item jid='back\\slash@acme.test' name='O&apos;Brien &quot;Q&quot; \\ end' "
                               "subscription='both'><group>a'b\\c</group></item>";
    EXPECT_EQ(children(get(owner), "query"),
              (std::vector<std::string>{stored, "<item jid='plain@acme.test'/>"}));
    Answer item = server_->request("get", owner.c_str(), "jabber:iq:roster:item", "<data>" + contact + "</data>");
    EXPECT_EQ(item.at("item"), stored) << item.line;
    ASSERT_TRUE(change("jabber:iq:roster:remvoe", owner, "<item jid='" + contact + "'/>").is_result());
    EXPECT_EQ(rows("'o\\\\wner@acme.test'"), (std::vector<std::string>{"plain@acme.test|<item jid='plain@acme.test'/>"}));
}

TEST_F(RosterTest, OverlongBareJidsAreRefused) {
    const std::string at_acme = "@acme.test";                      // 10 bytes
    // The limit counts the bare JID: 245 + 10 = 255 bytes is taken, 246 + 10 = 256 is refused. The
    // request with the longest one succeeds with version "0", as that owner has no vCard row.
    const std::string longest = std::string(245, 'u') + at_acme;   // 255
    const std::string overlong = std::string(246, 'u') + at_acme;  // 256
    Answer fits = server_->request("get", longest.c_str(), "jabber:iq:roster:version", "");
    EXPECT_TRUE(fits.is_result()) << fits.line;
    EXPECT_STREQ(fits.text("version"), "0");

    const struct {
        const char *type, *ns;
        std::string body;
    } owner_cases[] = {
        {"set", kRoster, "<query><item jid='bob@acme.test'/></query>"},
        {"get", kRoster, ""},
        {"get", "jabber:iq:roster:version", ""},
        {"get", "jabber:iq:roster:item", "<data>bob@acme.test</data>"},
        {"set", "jabber:iq:roster:sub", "<items><item jid='bob@acme.test'/></items>"},
        {"set", "jabber:iq:roster:remvoe", "<items><item jid='bob@acme.test'/></items>"},
    };
    for (const auto &c : owner_cases) {
        SCOPED_TRACE(std::string("owner, ") + c.ns);
        EXPECT_TRUE(server_->request(c.type, overlong.c_str(), c.ns, c.body).is_error());
    }

    const std::string owner = "jimbob@acme.test";
    ASSERT_TRUE(set(owner, "<item jid='bob@acme.test'/>").is_result());
    const auto old_rows = rows(quoted(owner));
    const std::string v = version(owner);
    // Where several contacts are sent, the overlong one comes second, behind a valid one. The
    // whole request must fail, so carol is not added and bob is not removed. A malformed JID, in
    // contrast, is just skipped by a set or a change.
    const struct {
        const char *type, *ns;
        std::string body;
    } contact_cases[] = {
        {"set", kRoster, "<query><item jid='carol@acme.test'/><item jid='" + overlong + "'/></query>"},
        {"get", "jabber:iq:roster:item", "<data>" + overlong + "</data>"},
        {"set", "jabber:iq:roster:sub", "<items><item jid='carol@acme.test'/><item jid='" + overlong + "'/></items>"},
        {"set", "jabber:iq:roster:remvoe", "<items><item jid='bob@acme.test'/><item jid='" + overlong + "'/></items>"},
    };
    for (const auto &c : contact_cases) {
        SCOPED_TRACE(std::string("contact, ") + c.ns);
        EXPECT_TRUE(server_->request(c.type, owner.c_str(), c.ns, c.body).is_error());
    }
    EXPECT_EQ(rows(quoted(owner)), old_rows);
    EXPECT_EQ(version(owner), v);
}

// The longest bare JID taken is stored whole: found again, removed again.
TEST_F(RosterTest, LongestBareJidsAreStoredWhole) {
    const std::string owner = std::string(244, 'o') + "@acme.test";  // 254 bytes
    const std::string contact = std::string(245, 'c') + "@acme.test"; // 255 bytes
    ASSERT_TRUE(set(owner, "<item jid='" + contact + "'/><item jid='bob@acme.test'/>").is_result());
    // The lookup uses the full 255 bytes, so a key cut short when it was stored would not be found
    // here, nor removed below.
    Answer item = server_->request("get", owner.c_str(), "jabber:iq:roster:item", "<data>" + contact + "</data>");
    ASSERT_TRUE(item.is_result()) << item.line;
    EXPECT_EQ(item.at("item"), "<item jid='" + contact + "'/>") << item.line;
    ASSERT_TRUE(change("jabber:iq:roster:remvoe", owner, "<item jid='" + contact + "'/>").is_result());
    EXPECT_EQ(rows(quoted(owner)), (std::vector<std::string>{"bob@acme.test|<item jid='bob@acme.test'/>"}));
}

TEST_F(RosterTest, RowsWithoutAStoredElementAreRebuiltFromTheirColumns) {
    const std::string owner = "jimbob@dormant.test";  // no vCard row: version 0
    set_vcard_version("bob@acme.test", "4");
    // Three kinds of rows: bob has no element and carol a broken one, so both must be rebuilt from
    // the columns. Alice has a readable element, which wins over her columns; none of their 'x'
    // values may appear in the answer.
    im_exec("insert into t_syn_roster_item (owner_jid, item_jid, item_name, subscription, ask, itemnode) values "
            "('jimbob@dormant.test', 'bob@acme.test', 'Bobby', 'both', '', NULL),"
            "('jimbob@dormant.test', 'carol@acme.test', NULL, NULL, 'subscribe', '<item broken'),"
            "('jimbob@dormant.test', 'alice@acme.test', 'x', 'x', 'x', '<item jid=\"alice@acme.test\"/>')");
    im_exec("insert into t_syn_roster_group (owner_jid, item_jid, item_group) values "
            "('jimbob@dormant.test', 'bob@acme.test', 'G1'), ('jimbob@dormant.test', 'BOB@acme.test', 'other case'),"
            "('jimbob@dormant.test', 'carol@acme.test', 'C1'), ('jimbob@dormant.test', 'bob@acme.test', 'G2'),"
            "('jimbob@dormant.test', 'alice@acme.test', 'unused')");
    const std::string alice_v = orb("select vcard_version from t_syn_vcard_temp where owner_jid='alice@acme.test'");

    Answer g = get(owner);
    ASSERT_TRUE(g.is_result()) << g.line;
    EXPECT_STREQ(xmlnode_get_attrib(g.tag("query"), "ver"), "0");
    // Rebuilt items always carry name and subscription, so carol's NULL columns become empty
    // attributes, while ask is written only when it has a value: carol has one, bob's empty one is
    // left out.
    EXPECT_EQ(children(g, "query"),
              (std::vector<std::string>{
                  "<item jid='alice@acme.test' vcardver='" + alice_v + "'/>",
                  "<item jid='bob@acme.test' name='Bobby' subscription='both' vcardver='4'>"
                  "<group>G1</group><group>G2</group></item>",
                  "<item jid='carol@acme.test' name='' subscription='' ask='subscribe'><group>C1</group></item>"}));

    // Reading the single contact rebuilds it the same way, but without a vcardver, which only the
    // full roster read adds.
    Answer item = server_->request("get", owner.c_str(), "jabber:iq:roster:item", "<data>bob@acme.test</data>");
    EXPECT_EQ(item.at("item"), "<item jid='bob@acme.test' name='Bobby' subscription='both'>"
                               "<group>G1</group><group>G2</group></item>")
        << item.line;
}

TEST_F(RosterTest, VersionTextsAsStored) {
    ASSERT_EQ(qt::exec(server_->orb5(),
                       "update t_syn_vcard_temp set roster_version = NULL where owner_jid = 'twin@dormant.test'"),
              "");
    // Both answers give the counter as stored: "0" without a vCard row, the
    // empty text for a NULL counter.
    const struct {
        const char *owner, *version, *ver;
    } cases[] = {
        {"carol@acme.test", "0", "0"},  // no vCard row
        {"twin@dormant.test", "", ""},  // NULL counter
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.owner);
        Answer v = server_->request("get", c.owner, "jabber:iq:roster:version", "");
        ASSERT_TRUE(v.is_result()) << v.line;
        EXPECT_EQ(text(v.text("version")), c.version);
        // The set gives the owner a contact, since a roster without rows is answered without ver.
        // It also shows that a successful change leaves both texts as they were: still "0" without
        // a vCard row, still empty for the NULL counter.
        ASSERT_TRUE(set(c.owner, "<item jid='bob@acme.test'/>").is_result());
        Answer g = get(c.owner);
        const char *ver = xmlnode_get_attrib(g.tag("query"), "ver");
        // The attribute has to be present even when its value is empty, so the null check comes
        // before the comparison and text() is not used.
        ASSERT_NE(ver, nullptr) << g.line;
        EXPECT_STREQ(ver, c.ver);
    }
}

TEST_F(RosterTest, ServerAddressesAndRequestsWithoutType) {
    // A key without a user part is the server name, for owner and contacts alike.
    ASSERT_TRUE(set("acme.test", "<item jid='conference.acme.test/room'/>").is_result());
    EXPECT_EQ(rows("'acme.test'"),
              (std::vector<std::string>{"conference.acme.test|<item jid='conference.acme.test/room'/>"}));
    // Sent as a raw packet because request() always takes a type. Without the attribute the
    // request is handled as a read.
    Answer g = server_->send("<xdb to='acme.test' from='sm' ns='jabber:iq:roster' id='1'/>");
    ASSERT_TRUE(g.is_result()) << g.line;
    EXPECT_EQ(children(g, "query"), (std::vector<std::string>{"<item jid='conference.acme.test/room'/>"}));
}

// Without an owner key every handler of these stores refuses the request (the
// service contact answers nothing) and leaves it as it came.
TEST_F(RosterTest, MissingOwnerKeyIsRefused) {
    // The handlers are called directly in this process, which allows a null owner key to be
    // passed.
    auto host = module_host::load(*server_);
    ASSERT_TRUE(host->ok()) << host->error();
    // The change request carries a vcardver on purpose: that attribute is stripped from answers,
    // so finding it still there shows that the refusal came before the request was touched.
    const struct {
        const char *name;
        result (*handler)(xmlnode, const char *);
        const char *request;
        result expected;
        const char *after;  // the request afterwards, null for unchanged
    } cases[] = {
        {"roster set", roster_opreation, "<xdb type='set'><query><item jid='bob@acme.test'/></query></xdb>", r_ERR,
         nullptr},
        {"roster get", roster_opreation, "<xdb type='get'/>", r_ERR, nullptr},
        {"version", get_roster_version, "<xdb/>", r_ERR, nullptr},
        {"contact read", get_roster_item, "<xdb><data>bob@acme.test</data></xdb>", r_ERR, nullptr},
        {"removal", remove_roster_item, "<xdb><items><item jid='bob@acme.test'/></items></xdb>", r_ERR, nullptr},
        {"change", change_roster_sub, "<xdb><items><item jid='bob@acme.test' vcardver='1'/></items></xdb>", r_ERR,
         nullptr},
        {"service address", get_service, "<xdb/>", r_ERR, nullptr},
        {"service contact", get_service_roster, "<xdb/>", r_DONE, nullptr},
        {"private set", private_opreation, "<xdb type='set'><p xmlns='quillon:p'/></xdb>", r_ERR, nullptr},
        {"private get", private_opreation, "<xdb type='get'><p xmlns='quillon:p'/></xdb>", r_ERR, nullptr},
        {"last set", last_opreation, "<xdb type='set'><query xmlns='jabber:iq:last' last='1'/></xdb>", r_ERR, nullptr},
        {"last get", last_opreation, "<xdb type='get'/>", r_ERR, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto x = module_host::node(c.request);
        EXPECT_EQ(c.handler(x.get(), nullptr), c.expected);
        // The comparison is on serialised text, so the requests in the table must be written just
        // as the serialiser prints them, with single quotes and short empty tags.
        EXPECT_EQ(str(x.get()), c.after ? c.after : c.request);
    }
    // The reverse case: a valid owner key but no request to work on is refused as well.
    EXPECT_EQ(remove_roster_item(nullptr, "bob@acme.test"), r_ERR);
}

TEST_F(RosterTest, ContactReadNeedsAContactJid) {
    // No data element, an empty one, and a malformed JID are all errors here, because a read of
    // one contact has nothing left to do without a usable JID.
    for (const char *body : {"", "<data/>", "<data>bad@@jid</data>"}) {
        SCOPED_TRACE(body);
        EXPECT_TRUE(server_->request("get", "alice@acme.test", "jabber:iq:roster:item", body).is_error());
    }
}

}  // namespace
