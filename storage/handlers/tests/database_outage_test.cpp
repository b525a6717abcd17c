// Reads of every namespace while the database server is down, through a real
// didazura on a MariaDB server of this test's own, which the test stops and
// starts again: each read answers type='error', since an empty answer would
// read as an empty store (no vCard, no contacts, nothing waiting) to a client
// that may then write over the real data.  Once the server is back the same
// reads answer the stored data, none of it taken or marked as delivered by
// the failed reads.
#include "profile_fixture.h"
#include "testdb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using profile_test::Answer;
using profile_test::ProfileServer;
namespace qt = quillon::testing;

// One read and what its answer holds while the database works: the element
// at `path` contains `expected`.
struct Read {
    const char *name;
    const char *to;
    const char *ns;
    // Empty for the reads that need nothing beyond the address and the namespace.
    const char *body;
    // Names are matched as the answer spells them, so "reponse" and "foo" have to stay as they
    // are; a corrected spelling would make the first pass fail.
    const char *path;
    // Must not be empty: find() reports an empty text at position 0, so the two healthy passes
    // would accept any answer and the outage pass would reject any. Attributes are written with
    // single quotes because that is how the answer is serialised.
    const char *expected;
};

// The table is walked three times, and a new read needs its data in place before the first walk.
// Part of that data comes from seed() (the contact bob, the bookmark, the photo hash); the rest,
// such as "Alice Archer" or "im-alice", has to be there once ProfileServer is up.
const Read kReads[] = {
    {"vCard", "alice@acme.test", "vcard-temp", "", "vCard/FN", "Alice Archer"},
    {"roster", "alice@acme.test", "jabber:iq:roster", "", "query/item", "jid='bob@acme.test'"},
    {"roster version", "alice@acme.test", "jabber:iq:roster:version", "", "version", "<version>1</version>"},
    {"roster item", "alice@acme.test", "jabber:iq:roster:item", "<data>bob@acme.test</data>", "item",
     "jid='bob@acme.test'"},
    {"offline messages", "carol@acme.test", "jabber:x:offline", "", "foo/message", "id='kept'"},
    {"private XML", "alice@acme.test", "jabber:iq:private", "<storage xmlns='storage:bookmarks'/>", "storage/url",
     "name='home'"},
    {"last logout", "alice@acme.test", "jabber:iq:last", "", "query", "last='1700000000'"},
    {"directory search", "alice@acme.test", "jabber:iq:search", "<query><name>Archer</name></query>", "query/item",
     "jid='alice@acme.test'"},
    {"JIDs of a login name", "alice@acme.test", "jabber:iq:search:jid", "<search loginname='alice'/>", "search/jid",
     "alice@acme.test"},
    {"user name of a JID", "alice@acme.test", "get:jid:username", "<temp jid='alice@acme.test'/>", "temp",
     "UserName='Alice Archer'"},
    {"JID of a PID", "101@acme.test", "jabber:iq:jid", "", "jid", "alice@acme.test"},
    {"contact details", "alice@acme.test", "vcard-temp:contactdetails",
     "<vCard group='list'><item>alice@acme.test</item></vCard>", "vCard/item", "jid='alice@acme.test'"},
    {"login password", "alice@acme.test", "jabber:iq:auth", "", "password", "im-alice"},
    {"access password", "acme.test", "jabber:iq:access:auth", "<loginName>alice</loginName>", "reponse/password",
     "pw-alice"},
    {"access account", "acme.test", "jabber:iq:access:account", "<loginName>alice</loginName>", "Message/JID",
     "alice@acme.test"},
    {"channel accounts", "acme.test", "jabber:iq:access:fee", "<Msg><ModuleID>7</ModuleID><PID>101</PID></Msg>",
     "Message/Module/ModuleAccount", "sms-user"},
    {"conference permission", "alice@acme.test", "jabber:iq:permission", "<query class='conference'/>", "query",
     ">1</query>"},
    {"photo", "alice@acme.test", "vcard-temp:photo", "", "vCard/PHOTO/PHOTOHASH", "h1"},
    {"signature history", "alice@acme.test", "vcard-psign", "<psign jid='alice@acme.test'/>", "psign/item", "Hello"},
    {"service address", "helpdesk@acme.test", "jabber:iq:service", "", "servicenode/item", "acme.test"},
    {"conference rooms", "conference.acme.test", "jabber:iq:conference:info", "", "foo/conference",
     "jid='bob@acme.test'"},
    {"one conference room", "room1@conference.acme.test", "jabber:iq:conference:signel:info", "", "conference",
     "jid='bob@acme.test'"},
    {"conference search", "alice@acme.test", "jabber:iq:conference;search", "<query/>", "query/item",
     "jid='room1@conference.acme.test'"},
    {"conference count", "conference.acme.test", "jabber:iq:conference:count", "", "foo",
     "<count>1</count><maxcount>20</maxcount>"},
    {"role in a room", "room1@conference.acme.test", "jabber:iq:conference:user:info", "<query>bob@acme.test</query>",
     "query", "role='admin'"},
    {"domains of this host", "acme.test", "jabber:get:domain", "", "Domain", "acme.test"},
    {"users of a domain", "acme.test", "jabber:get:domain:jid", "<domain>acme.test</domain>", "domain/jid",
     "alice@acme.test"},
    {"web documents", "acme.test", "jabber:get:extmsg", "", "extmsg/item", "from the web"},
    {"system information", "acme.test", "jabber:iq:getsysinfo", "<type>servername</type>", "type/data",
     "Quillon IM Server"},
};

// All state is static because one server pair serves the whole suite. The order of the setup
// matters: start the database, point the helpers at it, start the server, then seed.
class DatabaseOutageTest : public ::testing::Test {
protected:
    // The server of this test goes down and up again: the test cannot share
    // the fixture server that other tests use meanwhile.
    static void SetUpTestSuite() {
        // A name of its own keeps parallel runs apart. database() wraps the path in single quotes
        // for the shell, so it must not contain one.
        dir_ = "/tmp/" + qt::unique_name("outage");
        // On failure server_ stays null; the teardown still works then, since deleting a null
        // pointer does nothing.
        if (!database("start")) {
            error_ = "cannot start a MariaDB server in " + dir_;
            return;
        }
        // Read by the test-database helpers at their first use, which is below.
        ::setenv("QUILLON_TESTDB_DIR", dir_.c_str(), 1);
        // Has to come after the environment variable is set: helpers used earlier would have
        // settled on a different database server, and halting this one would then prove nothing.
        server_ = new ProfileServer("_outage", "<domainhost>127.0.0.1</domainhost>");
        if (!server_->ok()) {
            error_ = server_->error();
            return;
        }
        // Appends its failures to error_ instead of returning them, so SetUp() sees them like the
        // earlier ones.
        seed();
    }
    static void TearDownTestSuite() {
        if (down_) database("restart");  // a test ended while the server was down
        // The server object goes first, while the database is running, and the database is stopped
        // after it.
        delete server_;
        server_ = nullptr;
        database("stop");
        // The log lies next to the directory, not inside it, so it is removed on its own.
        std::remove((dir_ + ".log").c_str());
    }
    // A fatal failure in SetUp() keeps the test body from running, and the message shows
    // everything the suite setup collected.
    void SetUp() override { ASSERT_EQ(error_, ""); }

    // The single = is meant: down_ takes the outcome of the command and is returned as well. It
    // becomes true when the halt succeeded.
    static bool halt() { return down_ = database("halt"); }
    // A successful restart sets down_ to false and returns true. A failed one leaves down_ true,
    // which makes TearDownTestSuite() try once more.
    static bool restart() { return !(down_ = !database("restart")); }

    // db/testdb.sh with a command on this test's server.
    static bool database(const char *command) {
        // With dir_ "/tmp/x" and "halt" the shell runs testdb.sh halt '/tmp/x' >>'/tmp/x.log'
        // 2>&1. The command word is not quoted, so it must be a plain word; appending keeps the
        // output of earlier commands in the log.
        const std::string cmd = "'" + qt::source_dir() + "/db/testdb.sh' " + command + " '" + dir_ + "' >>'" + dir_ +
                                ".log' 2>&1";
        return std::system(cmd.c_str()) == 0;
    }

    static Answer read(const Read &r) { return server_->request("get", r.to, r.ns, r.body); }
    static Answer set(const char *to, const char *ns, const std::string &body) {
        return server_->request("set", to, ns, body);
    }

    // What the reads find: written through the module where it has a
    // change for it, else straight into the tables.
    static void seed() {
        // The values here are the ones kReads looks for: name='home', 1700000000, id='kept', h1,
        // and bob as admin of room1. Changing one means changing the matching entry there too.
        const struct {
            const char *to;
            const char *ns;
            const char *body;
        } changes[] = {
            {"alice@acme.test", "jabber:iq:roster",
             "<query xmlns='jabber:iq:roster'><item jid='bob@acme.test' name='Bob' subscription='both'>"
             "<group>Team</group></item></query>"},
            {"alice@acme.test", "jabber:iq:private",
             "<storage xmlns='storage:bookmarks'><url name='home' url='http://acme.test/'/></storage>"},
            {"alice@acme.test", "jabber:iq:last", "<query xmlns='jabber:iq:last' last='1700000000'/>"},
            {"carol@acme.test", "jabber:x:offline",
             "<message from='alice@acme.test' id='kept'><body>while you were out</body></message>"},
            {"alice@acme.test", "vcard-temp:photo",
             "<vCard><PHOTOHASH>h1</PHOTOHASH><PHOTO><TYPE>image/png</TYPE></PHOTO></vCard>"},
            {"room1@conference.acme.test", "jabber:iq:conference:config",
             "<room xdbns='muc:list:config'><name>Room One</name><creator>alice@acme.test</creator></room>"},
            {"room1@conference.acme.test", "jabber:iq:conference:admin",
             "<room xdbns='muc:list:admin' handle='staff_insert'><item>bob@acme.test</item></room>"},
        };
        for (const auto &c : changes) {
            Answer a = set(c.to, c.ns, c.body);
            // Collecting instead of stopping shows every rejected change in one run.
            if (!a.is_result()) error_ += std::string(c.ns) + " set: " + a.line + "\n";
        }
        // Each row names its database because the web document lives in orb5 and the others in
        // quillondb. The value '7' links the helpdesk service to acme.test, and the 1 and 20 of
        // the conference row come back as count and maxcount.
        const struct {
            std::string database;
            const char *sql;
        } rows[] = {
            {server_->quillondb(), "INSERT INTO t_syn_user_psign VALUES ('alice@acme.test', '2024-01-01 00:00:00', "
                                   "'Hello')"},
            {server_->quillondb(), "INSERT INTO t_service_type VALUES ('helpdesk@acme.test', '7')"},
            {server_->quillondb(), "INSERT INTO t_domain_service_type VALUES ('7', 'acme.test')"},
            {server_->quillondb(), "INSERT INTO t_conference_rooms (ent_area, actial_num, default_num) "
                                   "VALUES ('acme.test', 1, 20)"},
            {server_->quillondb(), "INSERT INTO t_syn_conference (roomid, roomtype) "
                                   "VALUES ('room1@conference.acme.test', 1)"},
            {server_->orb5(), "INSERT INTO t_xms_send_xml (id, send_xml) "
                              "VALUES (1, '<message><body>from the web</body></message>')"},
        };
        for (const auto &r : rows) {
            // exec() answers an empty text on success and the error text otherwise.
            const std::string e = qt::exec(r.database, r.sql);
            if (!e.empty()) error_ += std::string(r.sql) + ": " + e + "\n";
        }
    }

    static std::string dir_;
    // Empty means the suite setup succeeded; otherwise one or more messages.
    static std::string error_;
    // Owned by the suite; null until the database has started and again after the teardown.
    static ProfileServer *server_;
    static bool down_;
};
std::string DatabaseOutageTest::dir_;
std::string DatabaseOutageTest::error_;
ProfileServer *DatabaseOutageTest::server_ = nullptr;
bool DatabaseOutageTest::down_ = false;

// The first pass shows that each read works at all; without it, an error during the outage could
// have a quite different cause.
TEST_F(DatabaseOutageTest, ReadsAnswerErrorWhileTheDatabaseIsDownAndTheStoredDataOnceItIsBack) {
    for (const Read &r : kReads) {
        // The reads share the same assertion lines, so only this name tells which of them failed.
        SCOPED_TRACE(r.name);
        Answer a = read(r);
        // Fatal here, unlike in the later passes: a read that fails with the database up makes the
        // rest of the test meaningless, while during and after the outage a full list of failures
        // is more useful.
        ASSERT_TRUE(a.is_result()) << a.line;
        ASSERT_NE(a.at(r.path).find(r.expected), std::string::npos) << a.line;
    }
    // The reads that hand data over once: back to waiting.
    ASSERT_EQ("", qt::exec(server_->quillondb(),
                           "INSERT INTO t_syn_offline_msg (owner_jid, from_id, msg_time, xml) VALUES ('carol@acme.test', "
                           "'alice@acme.test', UNIX_TIMESTAMP(), '<message id=\"kept\"/>')"));
    // The first pass has already fetched the web document. Without this reset the last pass would
    // miss it even if the outage reads had left it alone.
    ASSERT_EQ("", qt::exec(server_->orb5(), "UPDATE t_xms_send_xml SET send_stat = '0'"));

    // Fatal, since with the database still running the next loop would test nothing.
    ASSERT_TRUE(halt());
    for (const Read &r : kReads) {
        SCOPED_TRACE(r.name);
        Answer a = read(r);
        EXPECT_TRUE(a.is_error()) << a.line;
        // Checked apart from the type, so that an error answer which still carries the stored data
        // fails as well.
        EXPECT_EQ(a.at(r.path).find(r.expected), std::string::npos) << a.line;
    }

    ASSERT_TRUE(restart());
    // The same server object answers as before the outage, so it has to find its way back to the
    // database without being started anew. The offline message and the web document are the
    // telling entries here, being handed over once.
    for (const Read &r : kReads) {
        SCOPED_TRACE(r.name);
        Answer a = read(r);
        EXPECT_TRUE(a.is_result()) << a.line;
        EXPECT_NE(a.at(r.path).find(r.expected), std::string::npos) << a.line;
    }
}

}  // namespace
