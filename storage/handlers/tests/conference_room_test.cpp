// Room configurations and room records through didazura and xdbsend: the
// first configuration inserts, later ones rewrite every column; listings of a
// conference host, of every room and of one room in the record layout, with
// empty times filled by listings only; values with quotes and backslashes
// are stored and answered as sent.  In the in-process core: the fixed trace
// lines of the listings, and the results of the configuration store as other
// modules call it.
#include "conference_fixture.h"
#include "module_host.h"
#include "testdb.h"
#include "xdb_conference.h"

#include "DBConnectFactory.h"
#include "DBConnectPool.h"

#include <ctime>
#include <string>

namespace {

using conference_test::Answer;
using conference_test::ConferenceSuite;
using conference_test::attributes;
using conference_test::basic_config;
using profile_test::str;
using profile_test::xml_escape;

// Room key of most tests here. Its part after the @, conference.acme.test, is the key that lists
// the rooms of this host, so the two have to change together.
const char *const kRoom = "sales@conference.acme.test";

// Every configuration element with a distinct value.
const std::string kFullConfig =
    "<name>Sales</name><secret>s3cret</secret><description>Weekly sales</description>"
    "<introduction>Intro</introduction><subject>Targets</subject><creator>alice@acme.test</creator>"
    "<created>1700000000</created><private>1</private>"
    "<notice><leave>bye</leave><join>hi</join><rename>renamed</rename></notice>"
    "<public>1</public><subjectlock>1</subjectlock><maxusers>30</maxusers><persistant>1</persistant>"
    "<moderated>1</moderated><defaulttype>2</defaulttype><privmsg>1</privmsg><invitation>1</invitation>"
    "<invites>1</invites><legacy>1</legacy><visible>1</visible><logformat>2</logformat><locknicks>1</locknicks>"
    "<version>7</version><logging>1</logging><last_time>5</last_time>";

// The order of these 27 columns is the order of the values in the expected rows, so a column added
// here needs a value at the same place there. last_time is left out because the clock decides it;
// stored_last_time checks it. leave, join and rename are reserved words in MySQL and need the
// backquotes.
const char *const kColumns =
    "select roomid,roomname,owner,secret,introduction,description,subject,private,`leave`,`join`,`rename`,public,"
    "subjectlock,maxusers,persistant,moderated,defaulttype,privmsg,invitation,invites,legacy,visible,logformat,"
    "locknicks,version,logging,add_time from t_conference_info";

// Start and stop run once for the whole suite, so the tests share what start sets up and each one
// enters the rows it needs itself.
class ConferenceRoomTest : public ConferenceSuite {
protected:
    static void SetUpTestSuite() { start("_conf_room"); }
    static void TearDownTestSuite() { stop(); }

    // last_time of a room, checked to lie between `before` and now.
    long stored_last_time(const std::string &roomid, long before) {
        // An empty scalar becomes -1, which fails the lower bound below, where std::stol would
        // throw on an empty string.
        const std::string t = scalar("select last_time from t_conference_info where roomid = '" + roomid + "'");
        const long value = std::stol(t.empty() ? "-1" : t);
        EXPECT_GE(value, before);
        // The upper bound is read after the store, so a slow run cannot fail it. kFullConfig sends
        // a last_time of 5, far below `before`: passing means that the stored time is the time of
        // the write and not the one in the request.
        EXPECT_LE(value, static_cast<long>(std::time(nullptr)));
        return value;
    }
};

// Runs the same room through both paths of the store: the full configuration finds no row and
// inserts, the short one finds the row and updates it. Distinct values in the first make a column
// that is not rewritten show up in the second.
TEST_F(ConferenceRoomTest, FirstConfigurationInsertsLaterOnesRewriteEveryColumn) {
    const long before = std::time(nullptr);
    ASSERT_TRUE(configure(kRoom, kFullConfig).is_result());
    // Some elements land in columns of another name: name in roomname, creator in owner, created
    // in add_time. The 1700000000 at the end of the row is therefore the <created> of the request,
    // and the 30 is its <maxusers>.
    EXPECT_EQ(rows(kColumns),
              (conference_test::Rows{{kRoom, "Sales", "alice@acme.test", "s3cret", "Intro", "Weekly sales", "Targets",
                                      "1", "bye", "hi", "renamed", "1", "1", "30", "1", "1", "2", "1", "1", "1", "1",
                                      "1", "2", "1", "7", "1", "1700000000"}}));
    stored_last_time(kRoom, before);

    // A later configuration without the optional elements rewrites them:
    // numbers to 0, texts and notices to empty, secret gone.
    const Answer a = configure(kRoom, basic_config("Sales 2", "bob@acme.test"));
    ASSERT_TRUE(a.is_result());
    // The answer repeats just the two elements that were sent and none of the defaults, so it says
    // nothing about what was stored. The table is read for that.
    EXPECT_EQ(a.at("room"), "<room xdbns='muc:list:config'><name>Sales 2</name><creator>bob@acme.test</creator></room>")
        << "the request comes back unchanged";
    // A single row shows that the second configuration updated and did not insert. add_time falls
    // to 0 as well, since the short configuration has no <created>; the 1700000000 of the first
    // one is not kept.
    EXPECT_EQ(rows(kColumns),
              (conference_test::Rows{{kRoom, "Sales 2", "bob@acme.test", "", "", "", "", "0", "", "", "", "0", "0",
                                      "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}}));
    stored_last_time(kRoom, before);
}

// Sets up two rooms on the listed host, one on another host and one without owner, then compares
// the first record as a whole and the second only where it differs by design.
TEST_F(ConferenceRoomTest, ListingAnswersTheRoomsOfAHostInRecordLayout) {
    ASSERT_TRUE(configure(kRoom, kFullConfig).is_result());
    ASSERT_TRUE(configure("ops@conference.acme.test", basic_config("Ops", "bob@acme.test")).is_result());
    ASSERT_TRUE(configure("den@conference.dormant.test", basic_config("Den", "erin@dormant.test")).is_result());
    // Admins and members in insertion order; answers list them newest first.
    exec("insert into t_conference_roles (roomid, userid, role) values ('" + std::string(kRoom) +
         "', 'bob@acme.test', 0), ('" + kRoom + "', 'carol@acme.test', 0), ('" + kRoom +
         "', 'dave@acme.test', 0), ('" + kRoom + "', 'jimbob@acme.test', 1)");
    // A row without owner is left out of every answer.
    exec("insert into t_conference_info (roomid, roomname, owner, add_time, last_time) values"
         " ('ghost@conference.acme.test', 'Ghost', '', 1, 1)");

    // The time was set by the clock during configure, so it is read back here and spliced into the
    // expected record below. Read it before the listing is compared and after the last configure
    // of this room.
    const std::string last = scalar("select last_time from t_conference_info where roomid = '" + std::string(kRoom) + "'");
    const Answer a = get("conference.acme.test", "jabber:iq:conference:info");
    ASSERT_TRUE(a.is_result()) << a.line;
    xmlnode found = a.tag("foo");
    ASSERT_NE(found, nullptr) << a.line;
    EXPECT_STREQ(xmlnode_get_attrib(found, "xmlns"), "jabber:iq:conference:info");
    // Each child of foo is a <conference> that wraps one <room>. The name attribute collected here
    // is the room id; the display name is in the <name> element inside.
    std::vector<std::string> names;
    for (xmlnode c = xmlnode_get_firstchild(found); c; c = xmlnode_get_nextsibling(c))
        names.push_back(xmlnode_get_attrib(xmlnode_get_tag(c, "room"), "name"));
    // Comparing the whole vector also proves the absences: den belongs to conference.dormant.test
    // and ghost has no owner.
    EXPECT_EQ(names, (std::vector<std::string>{kRoom, "ops@conference.acme.test"}));
    // Compared as text, so the order of elements is part of the check. It follows the
    // configuration and not kColumns: description comes before introduction here and after it in
    // the select.
    EXPECT_EQ(str(xmlnode_get_firstchild(found)),
              "<conference><room xdbns='muc:list:config' name='sales@conference.acme.test'><name>Sales</name>"
              "<secret>s3cret</secret><description>Weekly sales</description><introduction>Intro</introduction>"
              "<subject>Targets</subject><creator>alice@acme.test</creator><created>1700000000</created>"
              "<private>1</private><notice><leave>bye</leave><join>hi</join><rename>renamed</rename></notice>"
              "<public>1</public><subjectlock>1</subjectlock><maxusers>30</maxusers><persistant>1</persistant>"
              "<moderated>1</moderated><defaulttype>2</defaulttype><privmsg>1</privmsg><invitation>1</invitation>"
              "<invites>1</invites><legacy>1</legacy><visible>1</visible><logformat>2</logformat>"
              "<locknicks>1</locknicks><version>7</version><logging>1</logging><last_time>" +
                  last +
                  "</last_time></room><list xdbns='muc:list:owner'><item jid='alice@acme.test'/></list>"
                  "<list xdbns='muc:list:admin'><item jid='dave@acme.test'/><item jid='carol@acme.test'/>"
                  "<item jid='bob@acme.test'/></list><list xdbns='muc:list:member'><item jid='jimbob@acme.test'/>"
                  "</list></conference>");
    // A room without secret has no secret element; empty lists are present.
    const std::string ops = str(xmlnode_get_nextsibling(xmlnode_get_firstchild(found)));
    // The search text has no closing bracket, so it would find an empty <secret/> as well as a
    // filled one.
    EXPECT_EQ(ops.find("<secret"), std::string::npos) << ops;
    // Both lists must be there as empty elements, side by side and last in the record, although
    // the room has no role rows.
    EXPECT_NE(ops.find("<list xdbns='muc:list:admin'/><list xdbns='muc:list:member'/></conference>"),
              std::string::npos)
        << ops;

    // The key "conference" lists every room of every host.
    const Answer all = get("conference", "jabber:iq:conference:info");
    // The three are sales, ops and den; ghost stays out here too. Only the number of entries
    // matters, as the <conference> elements carry no xmlns of their own.
    EXPECT_EQ(attributes(all.tag("foo"), "conference", "xmlns").size(), 3u) << all.line;

    // A host without rooms answers an empty foo.
    EXPECT_EQ(get("conference.nowhere.test", "jabber:iq:conference:info").at("foo"),
              "<foo xmlns='jabber:iq:conference:info'/>");
}

// The order of the calls is the point of this test. The single-room query has to come first,
// because the listing after it writes the times and the row would no longer be empty.
TEST_F(ConferenceRoomTest, OnlyListingsFillEmptyTimes) {
    // Inserted by hand because a configuration would set last_time. Leaving both columns out keeps
    // them NULL.
    exec("insert into t_conference_info (roomid, roomname, owner) values ('old@conference.acme.test', 'Old',"
         " 'alice@acme.test')");
    // One room: times answered as stored, nothing written.
    Answer one = get("old@conference.acme.test", "jabber:iq:conference:signel:info");
    ASSERT_TRUE(one.is_result()) << one.line;
    EXPECT_EQ(one.at("conference/room/created"), "<created/>");
    EXPECT_EQ(one.at("conference/room/last_time"), "<last_time/>");
    // NULL in the database reads as the text "NULL" here, which keeps it apart from an empty
    // string and from 0.
    EXPECT_EQ(rows("select add_time, last_time from t_conference_info"), (conference_test::Rows{{"NULL", "NULL"}}));

    const long before = std::time(nullptr);
    const Answer first = get("conference.acme.test", "jabber:iq:conference:info");
    // The first listing treats the two times differently: last_time is answered with the value
    // just filled in, while created is still answered empty although the table now holds 0. Only
    // the next listing shows that 0.
    EXPECT_EQ(first.at("foo/conference/room/created"), "<created/>");
    // The pointer comes from `first` and is used down to the last line of the test, so `first` has
    // to stay in scope as long.
    const char *filled = first.text("foo/conference/room/last_time");
    ASSERT_NE(filled, nullptr) << first.line;
    EXPECT_GE(std::stol(filled), before);
    EXPECT_EQ(rows("select add_time, last_time from t_conference_info"),
              (conference_test::Rows{{"0", filled}}));

    // A second listing finds nothing empty any more: it answers the stored 0 and the same
    // last_time as before, so a filled time is not renewed on each call.
    const Answer second = get("conference.acme.test", "jabber:iq:conference:info");
    EXPECT_STREQ(second.text("foo/conference/room/created"), "0");
    EXPECT_STREQ(second.text("foo/conference/room/last_time"), filled);
}

TEST_F(ConferenceRoomTest, SingleRoomAnswersOneRecordOrNothing) {
    ASSERT_TRUE(configure(kRoom, kFullConfig).is_result());
    exec("insert into t_conference_info (roomid, roomname, owner) values ('ghost@conference.acme.test', 'Ghost', '')");
    const Answer listed = get("conference.acme.test", "jabber:iq:conference:info");
    const Answer one = get(kRoom, "jabber:iq:conference:signel:info");
    ASSERT_TRUE(one.is_result()) << one.line;
    // The single record hangs directly under the answer, while a listing wraps its records in foo,
    // hence the two paths. Ghost is on the same host but left out, so the first record of the
    // listing is the one for kRoom.
    EXPECT_EQ(one.at("conference"), listed.at("foo/conference")) << "the same record as in the listing";
    EXPECT_EQ(one.tag("foo"), nullptr);

    // A room without owner and a room without a row look the same to the caller: a result with no
    // children, and no error.
    for (const char *room : {"ghost@conference.acme.test", "none@conference.acme.test"}) {
        const Answer nothing = get(room, "jabber:iq:conference:signel:info");
        EXPECT_TRUE(nothing.is_result()) << nothing.line;
        EXPECT_EQ(xmlnode_get_firstchild(nothing.x.get()), nullptr) << room << ": " << nothing.line;
    }
}

TEST_F(ConferenceRoomTest, QuotesAndBackslashesAreStoredAndAnsweredAsSent) {
    // These are C++ literals, so each backslash is doubled: the fifth value reads \" or 1=1 --
    // when it reaches the handler.
    const std::string hostile[] = {
        "say \"hi\"",             // double quotes end a quoted value
        "back\\slash\\",          // a trailing backslash escapes the closing quote
        "it's",                   // single quote
        "x\",owner=\"mallory",    // an extra assignment if spliced raw
        "\\\" or 1=1 -- ",        // escaped quote and a comment
        "100%_done",              // wildcards are plain text here
    };
    for (const std::string &value : hostile) {
        SCOPED_TRACE(value);
        // Without the delete, the row of the previous value would turn the first configure below
        // into an update, and the insert would be tested for one value only.
        exec("delete from t_conference_info");
        // The escaping here only keeps the XML well formed; the handler receives the plain value
        // and has to quote it for SQL itself. created and maxusers get the same text although they
        // normally hold numbers, so the value also passes through the fields for numbers.
        const std::string children = "<name>" + xml_escape(value) + "</name><creator>alice@acme.test</creator>"
                                     "<subject>" + xml_escape(value) + "</subject><created>" + xml_escape(value) +
                                     "</created><maxusers>" + xml_escape(value) + "</maxusers>";
        ASSERT_TRUE(configure(kRoom, children).is_result());
        // Twice: the insert, then the update.
        ASSERT_TRUE(configure(kRoom, children).is_result());
        // One row means that the second configure updated. The values must equal the sent ones
        // exactly, so a backslash that is lost or stored twice fails here.
        EXPECT_EQ(rows("select roomname, subject, owner from t_conference_info"),
                  (conference_test::Rows{{value, value, "alice@acme.test"}}));
        const Answer one = get(kRoom, "jabber:iq:conference:signel:info");
        EXPECT_STREQ(one.text("conference/room/name"), value.c_str()) << one.line;
        EXPECT_STREQ(one.text("conference/room/subject"), value.c_str()) << one.line;

        // As admin and member names too.
        exec("delete from t_conference_roles");
        // Both lists take the same user id, which is told apart by role alone: 0 for the admin
        // row, 1 for the member row. Sorting by role below makes the order of the two rows
        // certain.
        for (const char *xdbns : {"muc:list:admin", "muc:list:member"})
            ASSERT_TRUE(change("jabber:iq:conference:admin", kRoom, xdbns, "handle='staff_insert'",
                               "<item>" + xml_escape(value) + "</item>")
                            .is_result());
        EXPECT_EQ(rows("select userid, role from t_conference_roles order by role"),
                  (conference_test::Rows{{value, "0"}, {value, "1"}}));
        const Answer listed = get("conference.acme.test", "jabber:iq:conference:info");
        EXPECT_NE(listed.at("foo/conference/list").find("<item jid='alice@acme.test'/>"), std::string::npos);
        // The plain path foo/conference/list finds the first list, that of the owner. The admin
        // list has to be picked by its xdbns attribute.
        EXPECT_EQ(attributes(xmlnode_get_tag(listed.tag("foo/conference"), "list?xdbns=muc:list:admin"), "item", "jid"),
                  std::vector<std::string>{value});
    }
}

TEST_F(ConferenceRoomTest, ListingsWriteTheirTraceLineOnEveryCall) {
    // Loads the module into the test process so that the handlers can be called as functions and
    // their standard output captured; configure still goes through didazura and xdbsend.
    auto host = module_host::load(*server_);
    ASSERT_TRUE(host->ok()) << host->error();
    ASSERT_TRUE(configure(kRoom, basic_config("Sales", "alice@acme.test")).is_result());
    // The cases cover a listing with rooms, one without, a found room and a null key. The line is
    // expected in each of them, so it does not depend on what the query finds.
    const struct {
        mcall handler;
        const char *owner;
        const char *line;
    } cases[] = {
        {get_conference_info, "conference.acme.test", "xdb_conference 14 get_conference_info\n"},
        {get_conference_info, "conference.nowhere.test", "xdb_conference 14 get_conference_info\n"},
        {get_signel_conference_info, kRoom, "xdb_conference 264 get_signel_conference_info\n"},
        {get_signel_conference_info, nullptr, "xdb_conference 264 get_signel_conference_info\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.owner ? c.owner : "(no owner key)");
        auto x = module_host::node("<xdb/>");
        ::testing::internal::CaptureStdout();
        // Only the handler may run between the start of the capture and its end. The output is
        // compared as a whole, with its newline, so one more print in the handler fails the test.
        const result r = c.handler(x.get(), c.owner);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(r, r_DONE);
    }
}

// Another module stores a configuration on a quillondb connection it holds:
// 5 when stored or when there was nothing to do, 4 when the database refused
// the insert or the update (nothing stored then).
TEST_F(ConferenceRoomTest, StoringAConfigurationReportsARefusedStatement) {
    // Runs add_conference_info on a connection taken from a pool in this process, as another
    // module would, and uses triggers to make the database refuse a statement on demand.
    auto host = module_host::load(*server_);
    ASSERT_TRUE(host->ok()) << host->error();
    const quillon::testing::TestDb &db = quillon::testing::testdb();
    CDBConnectFactory factory;
    CDBConnectPool pool(&factory);
    ASSERT_EQ(pool.CreateConnect(db.host, static_cast<int>(db.port), db.user, db.password, server_->quillondb(), 1,
                                 DB_CONNECT_MYSQL),
              0);
    CBaseConnect *conn = pool.GetConnect();
    ASSERT_NE(conn, nullptr);
    // Declared after the pool and the factory, so it is destroyed before them when the test ends.
    // Keep this order.
    CConnectLock lock(conn);
    // The signal makes MySQL fail the statement that fired the trigger, and because it fires
    // before the row is written, the table keeps its old state. The event, insert or update, picks
    // which of the two paths is refused.
    auto refuse = [](const char *event) {
        exec(std::string("create trigger refuse_config before ") + event +
             " on t_conference_info for each row signal sqlstate '45000' set message_text = 'refused'");
    };
    // The case table below holds raw pointers into this node and the next, so both have to outlive
    // the loop.
    const auto sales = module_host::node("<room xdbns='muc:list:config'>" + basic_config("Sales", "alice@acme.test") +
                                         "</room>");
    const auto renamed = module_host::node("<room xdbns='muc:list:config'>" +
                                           basic_config("Renamed", "alice@acme.test") + "</room>");
    const struct {
        const char *what;
        bool stored_before;   // the room has a row already (stored as Sales)
        const char *refused;  // statement the database refuses (nullptr: none)
        xmlnode config;
        const char *roomid;
        bool with_connection;
        int result;
        const char *name_after;  // the room's stored name ("" for no row)
    } cases[] = {
        {"no configuration", false, nullptr, nullptr, kRoom, true, 5, ""},
        {"no room key", false, nullptr, sales.get(), nullptr, true, 5, ""},
        {"no connection", false, nullptr, sales.get(), kRoom, false, 5, ""},
        {"inserted", false, nullptr, sales.get(), kRoom, true, 5, "Sales"},
        {"updated", true, nullptr, renamed.get(), kRoom, true, 5, "Renamed"},
        {"insert refused", false, "insert", sales.get(), kRoom, true, 4, ""},
        {"update refused", true, "update", renamed.get(), kRoom, true, 4, "Sales"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Drop first, then empty the table, then store, then refuse. The case "insert refused"
        // leaves its trigger behind; if it were still there, the insert that prepares "update
        // refused" would fail as well.
        exec("drop trigger if exists refuse_config");
        exec("delete from t_conference_info");
        if (c.stored_before) {
            // The earlier row is stored through the function under test, so the next call with the
            // same room id takes the update path.
            ASSERT_EQ(add_conference_info(sales.get(), kRoom, conn), 5);
        }
        if (c.refused) refuse(c.refused);
        EXPECT_EQ(add_conference_info(c.config, c.roomid, c.with_connection ? conn : nullptr), c.result);
        // max over an empty table gives NULL, which ifnull turns into the empty string expected
        // for no row. In "update refused" the answer is still Sales, so the refused Renamed left
        // no trace.
        EXPECT_EQ(scalar("select ifnull(max(roomname), '') from t_conference_info"), c.name_after);
    }
    // The last case leaves an update trigger on the table. It lives in the database and not in the
    // connection, so it would also refuse later updates by other tests.
    exec("drop trigger if exists refuse_config");
}

}  // namespace
