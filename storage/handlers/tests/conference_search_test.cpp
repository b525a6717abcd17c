// Room search, counts and a user's role through didazura and xdbsend, on the
// profile tests' organisation (the creator filter joins its t_user): paged
// search by room name, by creator, by both and by neither, the unpaged list
// of own rooms and rooms with a role; room counts with the area's maximum;
// the creator and the group-chat history through the module's exports in the
// in-process core.
#include "conference_fixture.h"
#include "module_host.h"
#include "xdb_conference.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

namespace {

using conference_test::Answer;
using conference_test::ConferenceSuite;
using conference_test::Rows;
using conference_test::attributes;
using profile_test::str;
using profile_test::xml_escape;

// Rooms in insertion order (roomid, roomname, owner, secret, public, persistant).
const char *const kRooms =
    "insert into t_conference_info (roomid, roomname, owner, secret, introduction, subject, public, persistant)"
    " values ('sales@conference.acme.test', 'Sales Team', 'alice@acme.test', 'x', 'In', 'Sub', 1, 1),"
    " ('salsa@conference.acme.test', 'Salsa Night', 'bob@acme.test', '', '', '', 0, NULL),"
    " ('ops@conference.acme.test', 'Ops', 'jimbob@acme.test', NULL, NULL, NULL, NULL, 0),"
    " ('sales@conference.dormant.test', 'Sales Dormant', 'erin@dormant.test', NULL, NULL, NULL, 1, 1),"
    " ('twin@conference.dormant.test', 'Twins', 'twin@dormant.test', NULL, NULL, NULL, 1, 1),"
    " ('twin2@conference.acme.test', 'Twins', 'twin@acme.test', NULL, NULL, NULL, 1, 1),"
    " ('quote@conference.acme.test', 'it''s \"x\" \\\\', 'carol@acme.test', NULL, NULL, NULL, 1, 1)";

// Adds two helpers to the shared suite: search runs one query and returns the room ids, sorted
// makes a result comparable when its order is not the subject.
class ConferenceSearchTest : public ConferenceSuite {
protected:
    static void SetUpTestSuite() { start("_conf_search"); }
    static void TearDownTestSuite() { stop(); }

    // The jid of every item found by a search of `requester` with the given
    // query attributes.
    static std::vector<std::string> search(const std::string &requester, const std::string &query_attributes,
                                           Answer *answer = nullptr) {
        // The attributes are pasted into the query element as they are, so callers have to escape
        // them for XML. An empty string gives a query without attributes, which is the unpaged
        // search.
        Answer a = get(requester, "jabber:iq:conference;search", "<query " + query_attributes + "/>");
        EXPECT_TRUE(a.is_result()) << a.line;
        std::vector<std::string> jids = attributes(a.tag("query"), "item", "jid");
        // Moved out last, after the ids have been read from it. The caller can then look at the
        // items themselves.
        if (answer) *answer = std::move(a);
        return jids;
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(ConferenceSearchTest, PagedSearchFiltersByRoomNameAndCreatorInTheRequestersDomain) {
    exec(kRooms);
    // "Archer" does not occur in alice's JID, so that hit has to come from her name in t_user. The
    // entities for quotes are resolved by the XML parser, so the handler sees plain quotes and has
    // to match them as text: a condition that took effect would return rooms where none are
    // expected.
    const struct {
        const char *query;
        std::vector<std::string> found;  // sorted
    } cases[] = {
        {"roomname='Sal' startno='1' endno='10'", {"sales@conference.acme.test", "salsa@conference.acme.test"}},
        // "Bob" is Bob Baker's name and part of jimbob's JID and name.
        {"creatername='Bob' startno='1' endno='10'", {"ops@conference.acme.test", "salsa@conference.acme.test"}},
        {"creatername='twin' startno='1' endno='10'", {"twin2@conference.acme.test"}},
        {"roomname='Twins' creatername='twin' startno='1' endno='10'", {"twin2@conference.acme.test"}},
        {"roomname='Sales' creatername='bob' startno='1' endno='10'", {}},
        {"roomname='Team' creatername='Archer' startno='1' endno='10'", {"sales@conference.acme.test"}},
        {"roomname='it&apos;s &quot;x&quot; \\' startno='1' endno='10'", {"quote@conference.acme.test"}},
        {"roomname='&apos; or &apos;1&apos;=&apos;1' startno='1' endno='10'", {}},
        {"creatername='&apos;) or 1=1 -- ' startno='1' endno='10'", {}},
        {"roomname='nobody' startno='1' endno='10'", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(sorted(search("alice@acme.test", c.query)), c.found);
    }
}

TEST_F(ConferenceSearchTest, PagedSearchWithoutFiltersPagesThroughEveryRoom) {
    std::string values;
    // Every third room, 3, 6, 9 and 12, goes to dormant.test. Alice still gets them, because the
    // search without filters is not limited to her domain.
    for (int i = 1; i <= 12; ++i)
        values += std::string(i > 1 ? "," : "") + "('r" + std::to_string(i) + "@conference." +
                  (i % 3 ? "acme.test" : "dormant.test") + "', 'Room', 'alice@acme.test')";
    exec("insert into t_conference_info (roomid, roomname, owner) values " + values);
    // Repeats the naming rule of the insert above, so the two must change together. rooms(11, 12)
    // gives r11 in acme.test and r12 in dormant.test.
    auto rooms = [](int from, int to) {
        std::vector<std::string> v;
        for (int i = from; i <= to; ++i)
            v.push_back("r" + std::to_string(i) + "@conference." + (i % 3 ? "acme.test" : "dormant.test"));
        return v;
    };
    // startno and endno count from 1 and both ends belong to the page: 1 to 10 is offset 0 with 10
    // rows, 11 to 20 is offset 10 with the 2 rows left, and 3 to 3 is one row. A range that makes
    // no valid page is still answered with a result, just without items. The last case uses the
    // limits of a 32-bit int, whose difference does not fit in one.
    const struct {
        const char *query;
        std::vector<std::string> found;  // in answer order
    } cases[] = {
        {"startno='1' endno='10'", rooms(1, 10)},
        {"startno='11' endno='20'", rooms(11, 12)},
        {"startno='3' endno='3'", rooms(3, 3)},
        {"startno='0' endno='10'", {}},     // offset -1
        {"startno='abc' endno='10'", {}},   // not a number: offset -1
        {"startno='5' endno='4'", {}},      // no rows
        {"startno='5' endno='2'", {}},      // negative row count
        {"startno='-2147483648' endno='2147483647'", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        // Not sorted here, unlike in the filter test: pages make sense only when the order is
        // fixed, so the order of insertion is checked too.
        EXPECT_EQ(search("alice@acme.test", c.query), c.found);
    }
}

TEST_F(ConferenceSearchTest, ItemsCarryRoomFieldsAndAdminsNewestFirst) {
    exec(kRooms);
    // Three users get role 0 and dave gets role 1. Only the admins appear in an item, so dave must
    // be missing, and the others come in reverse order of insertion.
    exec("insert into t_conference_roles (roomid, userid, role) values ('sales@conference.acme.test', 'bob@acme.test', 0),"
         " ('sales@conference.acme.test', 'carol@acme.test', 0), ('sales@conference.acme.test', 'dave@acme.test', 1),"
         " ('sales@conference.acme.test', 'jimbob@acme.test', 0)");
    Answer a;
    ASSERT_EQ(search("alice@acme.test", "roomname='Sal' startno='1' endno='10'", &a).size(), 2u);
    // The secret itself is not in the item: password is 1 when there is one and 0 when it is
    // empty. public 1 gives type='public', and persistant 1 gives conferencetype='1'.
    EXPECT_EQ(str(xmlnode_get_firstchild(a.tag("query"))),
              "<item category='conference' jid='sales@conference.acme.test' name='Sales Team' password='1'"
              " introduction='In' subject='Sub' owner='alice@acme.test' type='public' conferencetype='1'>"
              "<admin>jimbob@acme.test</admin><admin>carol@acme.test</admin><admin>bob@acme.test</admin></item>");
    // The opposite values: an empty secret gives 0, public 0 gives private, and a persistant of
    // NULL counts as 0. Without admins the item has no children.
    EXPECT_EQ(str(xmlnode_get_nextsibling(xmlnode_get_firstchild(a.tag("query")))),
              "<item category='conference' jid='salsa@conference.acme.test' name='Salsa Night' password='0'"
              " introduction='' subject='' owner='bob@acme.test' type='private' conferencetype='0'/>");
}

TEST_F(ConferenceSearchTest, UnpagedSearchListsOwnRoomsAndRoomsWithARole) {
    exec(kRooms);
    // Alice owns sales and has roles in salsa, sales and gone. That makes four hits for three
    // items, because sales must not come twice.
    exec("insert into t_conference_roles (roomid, userid, role) values"
         " ('salsa@conference.acme.test', 'alice@acme.test', 0),"
         " ('sales@conference.acme.test', 'alice@acme.test', 1),"   // owned as well: listed once
         " ('gone@conference.acme.test', 'alice@acme.test', 1),"    // no room row
         " ('ops@conference.acme.test', 'bob@acme.test', 1)");
    Answer a;
    // Filters are ignored without endno.
    const auto found = search("alice@acme.test", "roomname='Ops' startno='1'", &a);
    // The role in gone has no room row and still yields an item, with an empty jid that sorts
    // first. Ops is missing although roomname asks for it, which shows that the filter was not
    // applied.
    EXPECT_EQ(sorted(found),
              (std::vector<std::string>{"", "sales@conference.acme.test", "salsa@conference.acme.test"}));
    // Selects the item whose jid attribute is empty, the one for gone, to check that its other
    // fields are blank or 0 as well.
    xmlnode empty = xmlnode_get_tag(a.tag("query"), "item?jid=");
    EXPECT_EQ(str(empty),
              "<item category='conference' jid='' name='' password='0' introduction='' subject='' owner=''"
              " type='private' conferencetype='0'/>");

    // Bob owns salsa and is a member of ops, so a role of 1 is enough to have the room listed.
    EXPECT_EQ(sorted(search("bob@acme.test", "")),
              (std::vector<std::string>{"ops@conference.acme.test", "salsa@conference.acme.test"}));
    // A backslash in the requester's JID is matched as itself.
    exec("insert into t_conference_info (roomid, roomname, owner) values ('bs@conference.acme.test', 'Bs',"
         " 'back\\\\@acme.test')");
    // The four backslashes in the insert become two in the SQL text and one in the stored owner,
    // the same single backslash that the requester's JID has here.
    EXPECT_EQ(search("back\\@acme.test", ""), std::vector<std::string>{"bs@conference.acme.test"});
    EXPECT_EQ(search("carol@acme.test", ""), std::vector<std::string>{"quote@conference.acme.test"});
}

TEST_F(ConferenceSearchTest, CountsRoomsOfAHostWithTheAreasMaximum) {
    // Only rows of roomtype 1 count, so c is left out and conference.acme.test has 2 rooms, not 3.
    exec("insert into t_syn_conference (roomid, roomtype) values ('a@conference.acme.test', 1),"
         " ('b@conference.acme.test', 1), ('c@conference.acme.test', 0), ('d@conference.dormant.test', 1)");
    // maxcount comes from default_num; actial_num is 1 in both rows, so a mix-up of the two
    // columns would show. dormant.test has no row, and its answer has no maxcount element at all.
    exec("insert into t_conference_rooms (ent_area, actial_num, default_num) values ('acme.test', 1, 25),"
         " ('acme\\\\test', 1, 7)");
    // The area is the host without its first eleven characters, the length of "conference.":
    // conference.acme.test gives acme.test. The host of eleven x gets the maximum of acme.test
    // that way, but a count of 0, since the count goes by the whole host. short.test and
    // conference have ten characters, so nothing is left for an area.
    const struct {
        const char *host;
        const char *foo;  // serialised foo child, "" for none
    } cases[] = {
        {"conference.acme.test",
         "<foo xmlns='jabber:iq:conference:count'><count>2</count><maxcount>25</maxcount></foo>"},
        {"conference.dormant.test", "<foo xmlns='jabber:iq:conference:count'><count>1</count></foo>"},
        // The first eleven characters are skipped whatever they are.
        {"xxxxxxxxxxxacme.test", "<foo xmlns='jabber:iq:conference:count'><count>0</count><maxcount>25</maxcount></foo>"},
        {"conference.acme\\test", "<foo xmlns='jabber:iq:conference:count'><count>0</count><maxcount>7</maxcount></foo>"},
        // Shorter than "conference.": no area.
        {"short.test", "<foo xmlns='jabber:iq:conference:count'><count>0</count></foo>"},
        {"conference", "<foo xmlns='jabber:iq:conference:count'><count>0</count></foo>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        const Answer a = get(c.host, "jabber:iq:conference:count");
        ASSERT_TRUE(a.is_result()) << a.line;
        EXPECT_EQ(a.at("foo"), c.foo);
    }
    // When the count cannot be read the maximum still comes, in a foo
    // without namespace.
    exec("rename table t_syn_conference to t_syn_conference_away");
    const Answer uncounted = get("conference.acme.test", "jabber:iq:conference:count");
    // Renamed back before the checks, so the table is in place again whatever they find.
    exec("rename table t_syn_conference_away to t_syn_conference");
    EXPECT_TRUE(uncounted.is_result()) << uncounted.line;
    EXPECT_EQ(uncounted.at("foo"), "<foo><maxcount>25</maxcount></foo>");
}

// The owner column of the room goes before the role rows: alice and jimbob have role 0 in their
// own rooms and are still answered as owner. For the others 0 means admin, and both 1 and 2 mean
// member.
TEST_F(ConferenceSearchTest, UserRoleInARoom) {
    exec(kRooms);
    exec("insert into t_conference_roles (roomid, userid, role) values"
         " ('sales@conference.acme.test', 'alice@acme.test', 0),"
         " ('sales@conference.acme.test', 'bob@acme.test', 0),"
         " ('sales@conference.acme.test', 'carol@acme.test', 1),"
         " ('sales@conference.acme.test', 'dave@acme.test', 2),"
         " ('ops@conference.acme.test', 'jimbob@acme.test', 0)");
    const struct {
        const char *room;
        const char *user;  // text of the query
        const char *role;  // nullptr: no attribute
    } cases[] = {
        {"sales@conference.acme.test", "alice@acme.test", "owner"},  // owner with a role row too
        {"sales@conference.acme.test", "bob@acme.test", "admin"},
        {"sales@conference.acme.test", "carol@acme.test", "member"},
        {"sales@conference.acme.test", "dave@acme.test", "member"},
        {"sales@conference.acme.test", "jimbob@acme.test", nullptr},
        {"sales@conference.acme.test", "' or '1'='1", nullptr},
        {"sales@conference.acme.test", "", nullptr},
        {"ops@conference.acme.test", "jimbob@acme.test", "owner"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.room) + " " + c.user);
        const Answer a = get(c.room, "jabber:iq:conference:user:info", "<query>" + xml_escape(c.user) + "</query>");
        ASSERT_TRUE(a.is_result()) << a.line;
        // A user without a role gets a result like the others, and the missing attribute is the
        // only sign. jimbob owns ops but has nothing in sales, so the answer depends on the room
        // as well.
        const char *role = xmlnode_get_attrib(a.tag("query"), "role");
        if (c.role)
            EXPECT_STREQ(role, c.role);
        else
            EXPECT_EQ(role, nullptr);
    }
}

// Inherits the suite and the search helpers, and adds a host that holds the module in this
// process, so that its exported functions can be called directly.
class ConferenceExportsTest : public ConferenceSearchTest {
protected:
    void SetUp() override {
        // The base comes first: the host is loaded against the server that the suite provides. A
        // failed ASSERT here keeps the body of the test from running, so the tests may use the
        // module without checking again.
        ConferenceSearchTest::SetUp();
        host_ = module_host::load(*server_);
        ASSERT_TRUE(host_->ok()) << host_->error();
    }
    // Lets go of the host after each test, so the next SetUp loads a new one.
    void TearDown() override { host_.reset(); }
    std::unique_ptr<jabberd::testing::Host> host_;
};

TEST_F(ConferenceExportsTest, CreatorOfARoom) {
    exec(kRooms);
    const struct {
        const char *room;
        const char *answer;
    } cases[] = {
        {"sales@conference.acme.test", "<xdb><creator>alice@acme.test</creator></xdb>"},
        {"none@conference.acme.test", "<xdb/>"},
        {"x' or '1'='1", "<xdb/>"},
        {nullptr, "<xdb/>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.room ? c.room : "(none)");
        auto x = module_host::node("<xdb/>");
        // The handler returns r_DONE whether it finds a room or not. An unknown room, a quote in
        // the key and a null key leave the node as it was, so callers have to look for the
        // <creator> child.
        EXPECT_EQ(get_conference_creator(x.get(), c.room), r_DONE);
        EXPECT_EQ(str(x.get()), c.answer);
    }
}

TEST_F(ConferenceExportsTest, GroupChatMessagesGoIntoTheHistory) {
    // A message is stored only if its type is groupchat and its body has text; chat, a missing
    // type and an empty body leave the table empty. A missing SenderJID or rtf does not stop it
    // and is stored as an empty string. The last case puts quotes and backslashes in each text
    // field, with a backslash at the end of the body.
    const struct {
        const char *message;
        Rows stored;  // msg_type, from_id, to_id, msg_body, msg_font
    } cases[] = {
        {"<message type='groupchat' SenderJID='alice@acme.test' to='sales@conference.acme.test'>"
         "<body>hello</body><rtf>font</rtf></message>",
         {{"1", "alice@acme.test", "sales@conference.acme.test", "hello", "font"}}},
        {"<message type='groupchat' to='sales@conference.acme.test'><body>anon</body></message>",
         {{"1", "", "sales@conference.acme.test", "anon", ""}}},
        {"<message type='chat' SenderJID='a@acme.test' to='b@acme.test'><body>private</body></message>", {}},
        {"<message SenderJID='a@acme.test'><body>no type</body></message>", {}},
        {"<message type='groupchat' SenderJID='a@acme.test'><body/></message>", {}},
        {"<message type='groupchat' SenderJID='a\\&apos;b\"c' to='r\\oom&apos;'>"
         "<body>it&apos;s \"q\" \\ end\\</body><rtf>&apos;\\\"</rtf></message>",
         {{"1", "a\\'b\"c", "r\\oom'", "it's \"q\" \\ end\\", "'\\\""}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // Each case compares the full content of the table, so the row of the previous message has
        // to go first.
        exec("truncate table t_lb_history_msg");
        auto x = module_host::node(std::string("<xdb>") + c.message + "</xdb>");
        ASSERT_NE(x, nullptr);
        const long before = std::time(nullptr);
        // No key is passed: from_id and to_id come from the SenderJID and to attributes of the
        // message inside the node. r_DONE is also the answer when nothing is stored, so the table
        // has to tell the cases apart.
        EXPECT_EQ(save_conference_chat_msg(x.get(), nullptr), r_DONE);
        EXPECT_EQ(rows("select msg_type, from_id, to_id, msg_body, msg_font from t_lb_history_msg"), c.stored);
        // Without a stored row there is no time to read, and std::stol would have no number to
        // parse. For a stored one the time must lie between the moment before the call and now.
        if (!c.stored.empty()) {
            const long at = std::stol(scalar("select msg_time from t_lb_history_msg"));
            EXPECT_GE(at, before);
            EXPECT_LE(at, static_cast<long>(std::time(nullptr)));
        }
    }
}

}  // namespace
