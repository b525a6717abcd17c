// The storage module in a real didazura against the private MariaDB: start-up
// (pools, failure lines), request dispatch and system information through
// xdbsend, and the conference tables created and filled at load.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <memory>
#include <thread>

#include "ledgra_test_util.h"
#include "testdb.h"

namespace {

namespace tdb = quillon::testing;
using namespace ledgra_test;

// Set while static objects are initialised, so the environment is registered before any test runs.
// The databases themselves appear only in its SetUp; orb5() and quillondb() therefore belong
// inside test bodies and fixtures, not in other namespace-scope initialisers.
const void *const g_env = private_databases("_lsrv");

// One connection per pool is enough wherever the pool size is not the subject of the test.
std::string good_block(const std::string &extra = "") {
    return ledgra_block({orb5(), "connnect", "1"}, {quillondb(), "connnect", "1"}, extra);
}

// ------------------------------------------------------------------ start-up

struct PoolCase {
    // Also becomes part of the server's scratch file names, so it must be unique and usable in a
    // path.
    const char *name;
    // Fields are given in the order database, count key, count, password; a pool with no count
    // gets no count element at all.
    PoolBlock orbdb, quillon;
    int want_orb, want_quillon;
};

// Connections are counted in MariaDB's own process list. That works because the database names are
// private to this run, so no other client adds to the numbers.
TEST(LedgraStartup, OpensTheConfiguredNumberOfConnectionsPerPool) {
    const PoolCase cases[] = {
        {"counts", {orb5(), "connnect", "3"}, {quillondb(), "connnect", "2"}, 3, 2},
        // "connect" with two n is not the module's key: the default of 5 holds.
        {"misspelt_key", {orb5(), "connect", "3"}, {quillondb(), "connect", "1"}, 5, 5},
        {"no_key", {orb5()}, {quillondb()}, 5, 5},
    };
    // Each case gets a fresh server, and the wait for zero at the end keeps one case's connections
    // out of the next one's count.
    for (const PoolCase &c : cases) {
        SCOPED_TRACE(c.name);
        Server s(std::string("pools_") + c.name, didazura_config(ledgra_block(c.orbdb, c.quillon)));
        // ready() returns true only after an answer came back, which needs the module loaded. The
        // pools are therefore complete here and can be counted once, without polling.
        ASSERT_TRUE(s.ready()) << s.err();
        EXPECT_EQ(connections_to(orb5()), c.want_orb);
        EXPECT_EQ(connections_to(quillondb()), c.want_quillon);
        EXPECT_EQ(s.stop(), 0) << s.err();
        // The clean-up at shut-down closes every connection.
        EXPECT_EQ(wait_for_connections(orb5(), 0), 0);
        EXPECT_EQ(wait_for_connections(quillondb(), 0), 0);
    }
}

// One broken configuration and the exact output expected from it.
struct FailureCase {
    const char *name;
    // The whole ledgra element, ready for didazura_config().
    std::string block;
    // The complete standard output without its final newline; anything more or less fails the
    // case.
    const char *line;
    std::string why;  // the line on standard error; empty: none
};

// Rewrites the port of both pools at once. The search resumes at the start of the text just
// written, so the new port must differ from the database's own, or the loop would find its
// replacement again without end.
std::string with_port(std::string block, int port) {
    const std::string from = "<port>" + std::to_string(tdb::testdb().port) + "</port>";
    for (size_t at = 0; (at = block.find(from, at)) != std::string::npos;)
        block.replace(at, from.size(), "<port>" + std::to_string(port) + "</port>");
    return block;
}

// A case passes only if the process ends by itself with status 1: wait_exit() gives -1 for a
// time-out or a death by signal, so neither can be taken for the expected exit.
TEST(LedgraStartup, EachFailurePrintsItsLineAndWhyAndExitsWithOne) {
    const tdb::TestDb &db = tdb::testdb();
    // Kept as a named object to the end of the test, because the orbdb_port case connects to its
    // port from inside the loop below.
    const tdb::RefusingPort refusing;
    const int closed = refusing.port();
    ASSERT_GT(closed, 0);
    // Builds the part of the message that is known beforehand. The port is a parameter since one
    // case uses the closed port instead of the database's.
    auto where = [&db](int port, const std::string &database) {
        return "ledgra: cannot connect to MariaDB at " + db.host + " port " + std::to_string(port) + " as " +
               db.user + ", database " + database + ": ";
    };
    // The order of the pools shows here. In orbdb_port both pools point at the closed port, yet
    // only the 297 line is expected: orbdb is opened first and its failure ends the start. To
    // reach 338, orbdb must be good. An empty PoolBlock leaves out the quillondb element, which is
    // noticed only when the tables are due, so no connection line is expected.
    const FailureCase cases[] = {
        {"orbdb_password",
         ledgra_block({orb5(), "connnect", "2", "wrong"}, {quillondb(), "connnect", "1"}),
         "ledgra 297 init_data_connectpool Fail......",
         where(static_cast<int>(db.port), orb5()) + "Access denied for user '" + db.user + "'@"},
        {"quillondb_password",
         ledgra_block({orb5(), "connnect", "1"}, {quillondb(), "connnect", "2", "wrong"}),
         "ledgra 338 init_data_connectpool Fail......",
         where(static_cast<int>(db.port), quillondb()) + "Access denied for user '" + db.user + "'@"},
        {"orbdb_port",
         with_port(ledgra_block({orb5(), "connnect", "1"}, {quillondb(), "connnect", "1"}), closed),
         "ledgra 297 init_data_connectpool Fail......",
         where(closed, orb5()) + "Can't connect to"},
        {"no_quillondb_block", ledgra_block({orb5(), "connnect", "1"}, {}),
         "ledgra 360 create table t_conference_info or t_conference_roels error", ""},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        Server s(std::string("fail_") + c.name, didazura_config(c.block));
        EXPECT_EQ(s.wait_exit(), 1) << s.err();
        // Compares the whole stream, so a second failure line after the first would be caught too.
        EXPECT_EQ(s.out(), std::string(c.line) + "\n");
        // Searched for rather than expected at the start, since standard error may hold other log
        // text as well.
        const size_t at = s.err().find("ledgra: cannot connect");
        if (c.why.empty()) {
            EXPECT_EQ(at, std::string::npos) << s.err();
            continue;
        }
        // One line: where the pool connects and MariaDB's own words.
        ASSERT_NE(at, std::string::npos) << s.err();
        // If no newline follows, find gives npos and the length becomes huge; substr then takes
        // everything up to the end. Reading the file twice is consistent because the process has
        // already exited.
        const std::string line = s.err().substr(at, s.err().find('\n', at) - at);
        // rfind with position 0 is a starts-with test. Only the start is compared because
        // MariaDB's text goes on with details that vary, such as the client host after the '@'.
        EXPECT_EQ(line.rfind(c.why, 0), 0u) << line;
        // "wrong" is the password configured in the two password cases, so finding it would mean
        // the password was printed.
        EXPECT_EQ(line.find("wrong"), std::string::npos) << "the password stays out: " << line;
    }
}

// Takes the sample through the same start as the other tests, changing only what ties it to an
// installation: port, password, module path, database names and the client service.
TEST(LedgraStartup, ShippedSampleConfigurationLoads) {
    std::ifstream in(tdb::source_dir() + "/storage/core/config.xml.in");
    std::stringstream text;
    text << in.rdbuf();
    std::string cfg = text.str();
    // A file that cannot be opened yields an empty string, so this stops the test before a server
    // is started on nothing.
    ASSERT_FALSE(cfg.empty());
    // Replaces every occurrence and steps over the text just inserted, so a replacement that
    // contains the search text is not expanded again. A search text that does not occur changes
    // nothing and reports nothing.
    auto replace = [&cfg](const std::string &from, const std::string &to) {
        for (size_t at = 0; (at = cfg.find(from, at)) != std::string::npos; at += to.size())
            cfg.replace(at, from.size(), to);
    };
    replace("@QUILLON_DB_PORT@", std::to_string(tdb::testdb().port));
    replace("@QUILLON_DB_PASSWORD@", tdb::testdb().password);
    replace("<service id=\"c2s\">", "<service id=\"c2s-off\">");  // no client listeners in tests
    replace("./libledgra.so", LEDGRA_SO);
    // The surrounding tags limit the change to the database elements; the bare name could also
    // occur elsewhere in the sample.
    replace("<database>orb5</database>", "<database>" + orb5() + "</database>");
    replace("<database>quillondb</database>", "<database>" + quillondb() + "</database>");

    Server s("sample", cfg);
    ASSERT_TRUE(s.ready()) << s.out() << s.err();
    EXPECT_EQ(connections_to(orb5()), 5);
    std::string line = xdbsend(s.socket(), "<xdb type='get' to='a@quillon.local' from='sm' "
                                           "ns='jabber:iq:getsysinfo' id='1'><type>servername</type></xdb>");
    EXPECT_EQ(answer_text(line, "type/data"), "Quillon IM Server") << line;
    EXPECT_EQ(s.stop(), 0);
}

// ------------------------------------------------------------------ requests

class LedgraRequests : public ::testing::Test {
protected:
    // Runs once for the whole suite: the tests share one server and only send requests to it, so
    // they do not depend on their order. The rows are inserted before the server starts.
    static void SetUpTestSuite() {
        for (const char *sql :
             {"insert into t_sys_im_sysinfo(type, data) values ('twice', 'first'), ('twice', 'second')",
              "insert into t_sys_im_sysinfo(type, data) values ('markup', '<b>bold</b> & co')",
              "insert into t_sys_im_sysinfo(type, data) values ('it''s \\\\ quoted', 'found')",
              "insert into t_sys_im_sysinfo(type, data) values ('nothing', NULL)"}) {
            ASSERT_EQ(tdb::exec(quillondb(), sql), "");
        }
        server_ = new Server("requests", didazura_config(good_block()));
        ASSERT_TRUE(server_->ready()) << server_->err();
    }
    // The pointer is still null if an insert failed in the set-up, hence the test. stop() comes
    // before delete because the destructor kills a process that is still running, which would hide
    // the exit status.
    static void TearDownTestSuite() {
        if (server_) {
            EXPECT_EQ(server_->stop(), 0);
        }
        delete server_;
        server_ = nullptr;
    }
    // Checks that the sending itself worked, so that a test can tell a broken transport from an
    // unexpected answer. An error packet from the server is a normal answer here.
    static std::string send(const std::string &packet) {
        std::string err;
        std::string line = xdbsend(server_->socket(), packet, &err);
        EXPECT_EQ(err, "") << packet;
        return line;
    }
    static Server *server_;
};
Server *LedgraRequests::server_ = nullptr;

// Fixed addresses and id, so the test can check that the answer swaps the two addresses and keeps
// the id.
std::string sysinfo(const std::string &children) {
    return "<xdb type='get' to='alice@corp.cn/desk' from='sm@corp.cn' ns='jabber:iq:getsysinfo' "
           "id='7'>" + children + "</xdb>";
}

// A request and the two things that tell its answers apart.
struct SysInfoCase {
    const char *name;
    std::string packet;
    const char *type;  // of the answer
    const char *data;  // text of type/data, "<none>" when absent
};

TEST_F(LedgraRequests, SystemInformationAnswers) {
    const SysInfoCase cases[] = {
        {"stored", sysinfo("<type>serverversion</type>"), "result", "1.0"},
        {"first_of_two_rows", sysinfo("<type>twice</type>"), "result", "first"},
        {"markup_as_text", sysinfo("<type>markup</type>"), "result", "<b>bold</b> & co"},
        {"quote_and_backslash", sysinfo("<type>it&apos;s \\ quoted</type>"), "result", "found"},
        {"null_value", sysinfo("<type>nothing</type>"), "result", ""},
        {"unknown_type", sysinfo("<type>no such thing</type>"), "result", "<none>"},
        {"empty_type", sysinfo("<type/>"), "error", "<none>"},
        {"no_type", sysinfo("<other>x</other>"), "error", "<none>"},
    };
    for (const SysInfoCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string line = send(c.packet);
        Answer a = parse_answer(line);
        ASSERT_TRUE(a.parsed) << line;
        EXPECT_EQ(a.attr("type"), c.type) << line;
        EXPECT_EQ(answer_text(line, "type/data"), c.data) << line;
        if (std::string(c.type) == "result") {
            EXPECT_EQ(a.attr("to"), "sm@corp.cn");
            EXPECT_EQ(a.attr("from"), "alice@corp.cn/desk");
            EXPECT_EQ(a.attr("id"), "7");
        }
    }
}

// Every request still gets a packet back. The three cases with a valid body but a wrong, missing
// or differently written namespace show that the namespace is compared exactly, case included.
TEST_F(LedgraRequests, RequestsNoHandlerTakesAnswerError) {
    const struct {
        const char *name;
        const char *packet;
    } cases[] = {
        {"unknown_ns", "<xdb type='get' to='a@corp.cn' from='sm' ns='jabber:iq:nothing' id='1'/>"},
        {"no_ns", "<xdb type='get' to='a@corp.cn' from='sm' id='2'><type>serverversion</type></xdb>"},
        {"ns_case", "<xdb type='get' to='a@corp.cn' from='sm' ns='JABBER:IQ:GETSYSINFO' id='3'>"
                    "<type>serverversion</type></xdb>"},
        // Only the module's spelling reaches the roster-item removal.
        {"roster_remove", "<xdb type='set' to='a@corp.cn' from='sm' ns='jabber:iq:roster:remove' id='4'/>"},
        // Answers would have nowhere to go, or would be answered again.
        {"no_from", "<xdb type='get' to='a@corp.cn' ns='jabber:iq:getsysinfo' id='5'>"
                    "<type>serverversion</type></xdb>"},
        {"already_result", "<xdb type='result' to='a@corp.cn' from='sm' ns='jabber:iq:getsysinfo' "
                           "id='6'><type>serverversion</type></xdb>"},
        {"already_error", "<xdb type='error' to='a@corp.cn' from='sm' ns='jabber:iq:getsysinfo' "
                          "id='7'><type>serverversion</type></xdb>"},
    };
    // An error must also carry no data, so a handler that ran and only changed the type afterwards
    // would be noticed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string line = send(c.packet);
        EXPECT_EQ(parse_answer(line).attr("type"), "error") << line;
        EXPECT_EQ(answer_text(line, "type/data"), "<none>") << line;
    }
}

// ------------------------------------------------------- conference tables

const char kInfoTable[] =
    "CREATE TABLE `t_conference_info` (\n"
    "  `ID` int(11) NOT NULL AUTO_INCREMENT COMMENT 'ID',\n"
    "  `roomid` varchar(128) NOT NULL COMMENT '会议室ID',\n"
    "  `roomname` varchar(32) DEFAULT NULL,\n"
    "  `owner` varchar(128) DEFAULT NULL COMMENT '创建者',\n"
    "  `secret` varchar(32) DEFAULT NULL COMMENT '密码',\n"
    "  `introduction` varchar(1024) DEFAULT NULL COMMENT '会议室介绍',\n"
    "  `description` varchar(1024) DEFAULT NULL COMMENT '描述',\n"
    "  `subject` varchar(1024) DEFAULT NULL COMMENT '主题',\n"
    "  `private` tinyint(4) DEFAULT NULL,\n"
    "  `leave` varchar(1024) DEFAULT NULL COMMENT '离开提示文字',\n"
    "  `join` varchar(1024) DEFAULT NULL COMMENT '进入提示文字',\n"
    "  `rename` varchar(1024) DEFAULT NULL COMMENT '重命名提示名字',\n"
    "  `public` tinyint(4) DEFAULT NULL,\n"
    "  `subjectlock` tinyint(4) DEFAULT NULL,\n"
    "  `maxusers` int(11) DEFAULT NULL COMMENT '会议室最大人数',\n"
    "  `persistant` int(11) DEFAULT NULL,\n"
    "  `moderated` int(11) DEFAULT NULL,\n"
    "  `defaulttype` tinyint(4) DEFAULT NULL,\n"
    "  `privmsg` int(11) DEFAULT NULL,\n"
    "  `invitation` tinyint(4) DEFAULT NULL,\n"
    "  `invites` tinyint(4) DEFAULT NULL,\n"
    "  `legacy` tinyint(4) DEFAULT NULL,\n"
    "  `visible` tinyint(4) DEFAULT NULL,\n"
    "  `logformat` int(11) DEFAULT NULL,\n"
    "  `locknicks` int(11) DEFAULT NULL,\n"
    "  `version` int(11) DEFAULT NULL COMMENT '成员列表版本',\n"
    "  `logging` int(11) DEFAULT NULL,\n"
    "  `add_time` int(11) DEFAULT NULL,\n"
    "  `last_time` int(11) DEFAULT NULL COMMENT '最后进入会议室时间',\n"
    "  PRIMARY KEY (`ID`)\n"
    ") ENGINE=InnoDB AUTO_INCREMENT=5 DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci "
    "CHECKSUM=1 DELAY_KEY_WRITE=1 ROW_FORMAT=DYNAMIC";

// Compared character by character with what MariaDB prints, so a changed comment, width or option
// fails the test. The counter is part of the text: it reads 26 only while no row has been added,
// and 26 is also the ID the first copied role gets.
const char kRolesTable[] =
    "CREATE TABLE `t_conference_roles` (\n"
    "  `ID` int(11) NOT NULL AUTO_INCREMENT,\n"
    "  `roomid` varchar(128) NOT NULL,\n"
    "  `userid` varchar(128) NOT NULL,\n"
    "  `role` tinyint(4) NOT NULL COMMENT '0:admin   1:member',\n"
    "  PRIMARY KEY (`ID`)\n"
    ") ENGINE=InnoDB AUTO_INCREMENT=26 DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci "
    "CHECKSUM=1 DELAY_KEY_WRITE=1 ROW_FORMAT=DYNAMIC";

// The statement returns the table name in the first column and the text in the second. With no row
// the result is an empty string, which matches neither constant.
std::string show_create(const std::string &table) {
    auto rows = tdb::query(quillondb(), "show create table " + table);
    return rows.empty() ? "" : rows[0][1];
}

// Every test begins as on a database where the module never ran: neither new table exists and the
// old room table is empty. A test then adds old rooms, loads the module one or more times and
// looks at the tables.
class LedgraConferenceTables : public ::testing::Test {
protected:
    // The old table is emptied and not dropped, because old_room() inserts into it and the module
    // reads it.
    void SetUp() override {
        ASSERT_EQ(tdb::exec(quillondb(), "drop table if exists t_conference_info, t_conference_roles"), "");
        ASSERT_EQ(tdb::exec(quillondb(), "delete from t_syn_conference"), "");
    }
    // One load of the module: start, wait until it serves, stop.
    void load(const char *name) {
        // An ASSERT in here leaves only this function; the calling test continues with its own
        // checks, with the failure already recorded.
        Server s(name, didazura_config(good_block()));
        ASSERT_TRUE(s.ready()) << s.out() << s.err();
        ASSERT_EQ(s.stop(), 0) << s.err();
    }
    // Inserts one row of the old form. The values for owner, roomname, roomowner and add_time are
    // fixed fillers: the new tables must take these settings from the XML in roomconfig, so a
    // filler turning up there means the wrong source was read. The id is explicit because the copy
    // depends on its order.
    static void old_room(int id, const std::string &roomid, const std::string &config,
                         const std::string &admins, const std::string &members, int last_time) {
        // Makes an SQL string literal by putting a backslash before each quote and backslash:
        // q'uote becomes 'q\'uote'. The XML and the room names need this, as several contain such
        // characters.
        auto q = [](const std::string &v) {
            std::string r = "'";
            for (char ch : v) {
                if (ch == '\'' || ch == '\\') r += '\\';
                r += ch;
            }
            return r + "'";
        };
        ASSERT_EQ(tdb::exec(quillondb(),
                            "insert into t_syn_conference(ID, owner, roomid, roomname, roomtype, "
                            "roomconfig, roomowner, roomadmin, roommember, add_time, last_time) values (" +
                                std::to_string(id) + ", 'cell1@x', " + q(roomid) + ", 'cell3', 1, " +
                                q(config) + ", 'cell6@x', " + q(admins) + ", " + q(members) + ", 99, " +
                                std::to_string(last_time) + ")"),
                  "");
    }
    static std::vector<std::vector<std::string>> rows(const std::string &sql) {
        return tdb::query(quillondb(), sql);
    }
};

// With no old rooms the copy adds nothing, so both counters still have their starting values and
// the printed definitions can match exactly.
TEST_F(LedgraConferenceTables, FirstLoadCreatesBothTablesExactly) {
    load("create_empty");
    EXPECT_EQ(show_create("t_conference_info"), kInfoTable);
    EXPECT_EQ(show_create("t_conference_roles"), kRolesTable);
    EXPECT_EQ(tdb::scalar(quillondb(), "select count(*) from t_conference_info"), "0");
}

// Builds the older tables by editing the current definitions, fills them, and loads twice: the
// first load has to alter, the second has to leave things alone.
TEST_F(LedgraConferenceTables, TablesOfTheOlderFormAreAlteredOnceKeepingTheirRows) {
    // The older form: rooms in MyISAM, owner and member JIDs cut at 32 characters.
    auto older = [](std::string text) {
        // Each definition holds only one of the two columns, so the other search finds nothing.
        // The search text ends in "128)", so size minus 4 is the position of the 1, and three
        // characters are replaced: varchar(128) becomes varchar(32).
        for (const std::string f : {"`owner` varchar(128)", "`userid` varchar(128)"})
            if (auto at = text.find(f); at != std::string::npos) text.replace(at + f.size() - 4, 3, "32");
        // Only the room table has an owner column, so the roles table stays InnoDB. The 13 is the
        // length of "ENGINE=InnoDB".
        if (text.find("`owner`") != std::string::npos)
            text.replace(text.find("ENGINE=InnoDB"), 13, "ENGINE=MyISAM");
        return text;
    };
    ASSERT_EQ(tdb::exec(quillondb(), older(kInfoTable)), "");
    ASSERT_EQ(tdb::exec(quillondb(), older(kRolesTable)), "");
    // The rows go in before the load, so that dropping and creating the tables anew would not pass
    // for an alteration.
    ASSERT_EQ(tdb::exec(quillondb(), "insert into t_conference_info(roomid, roomname, owner, persistant) "
                                     "values ('r@conf.x', 'kept', 'boss@x', 1)"), "");
    ASSERT_EQ(tdb::exec(quillondb(), "insert into t_conference_roles(roomid, userid, role) "
                                     "values ('r@conf.x', 'member@x', 1)"), "");

    load("upgrade");

    const std::string forms = "select TABLE_NAME, ENGINE from information_schema.TABLES "
                              "where TABLE_SCHEMA = database() "
                              "and TABLE_NAME in ('t_conference_info', 't_conference_roles') order by TABLE_NAME";
    // The escaped underscores match literally, which keeps t_syn_conference out of the result; it
    // has an owner column of its own.
    const std::string lengths = "select COLUMN_NAME, CHARACTER_MAXIMUM_LENGTH from information_schema.COLUMNS "
                                "where TABLE_SCHEMA = database() and TABLE_NAME like 't\\_conference\\_%' "
                                "and COLUMN_NAME in ('owner', 'userid') order by COLUMN_NAME";
    const std::vector<std::vector<std::string>> engines{{"t_conference_info", "InnoDB"},
                                                        {"t_conference_roles", "InnoDB"}};
    // Numbers arrive as text, and the order follows COLUMN_NAME, so owner comes before userid.
    const std::vector<std::vector<std::string>> widths{{"owner", "128"}, {"userid", "128"}};
    EXPECT_EQ(rows(forms), engines);
    EXPECT_EQ(rows(lengths), widths);
    EXPECT_EQ(rows("select roomname, owner, persistant from t_conference_info"),
              (std::vector<std::vector<std::string>>{{"kept", "boss@x", "1"}}));
    EXPECT_EQ(rows("select userid, role from t_conference_roles"),
              (std::vector<std::vector<std::string>>{{"member@x", "1"}}));

    // A long JID now fits whole, and a second load finds nothing to alter.
    const std::string longJid(100, 'j');
    // At 100 characters the JID is longer than the old 32 and shorter than the new 128, so it can
    // be stored whole only if the column was really widened.
    ASSERT_EQ(tdb::exec(quillondb(), "update t_conference_info set owner = '" + longJid + "'"), "");
    load("upgraded");
    EXPECT_EQ(rows("select owner from t_conference_info"),
              (std::vector<std::vector<std::string>>{{longJid}}));
    // Checked again after the second load, which must not have changed the engines either.
    EXPECT_EQ(rows(forms), engines);
}

// Five old rows cover a full document, a room listed twice, XML that does not parse, and special
// characters. They become four rooms, numbered from 5, and seven roles, numbered from 26.
TEST_F(LedgraConferenceTables, FirstLoadCopiesOldRooms) {
    // Some settings are stored under other names: creator becomes owner, created becomes add_time
    // and name becomes roomname. The leave, join and rename texts sit one level deeper, inside
    // notice.
    const std::string full =
        "<room><name>Room One</name><secret>pw</secret><introduction>intro</introduction>"
        "<description>say \"hi\"</description><subject>topic</subject><creator>boss@x</creator>"
        "<created>1600000000</created><private>1</private><notice><leave>bye</leave>"
        "<join>hello</join><rename>renamed</rename></notice><public>1</public>"
        "<subjectlock>0</subjectlock><maxusers>50</maxusers><persistant>1</persistant>"
        "<moderated>0</moderated><defaulttype>1</defaulttype><privmsg>1</privmsg>"
        "<invitation>0</invitation><invites>1</invites><legacy>0</legacy><visible>1</visible>"
        "<logformat>2</logformat><locknicks>0</locknicks><version>7</version><logging>1</logging>"
        "</room>";
    // The list shows which children count: an element not called item is passed over, while an
    // item without a jid still yields a role row, with an empty userid.
    old_room(1, "r1@conf.x", full, "<list><item jid='a1@x'/><item jid='a2@x'/><other jid='no@x'/></list>",
             "<list><item jid='m1@x'/><item/></list>", 1700000000);
    // Two old rows of one room: the later one is copied, the earlier skipped whole.
    old_room(2, "dup@conf.x", "<c><name>older</name></c>", "<l><item jid='old@x'/></l>", "<l/>", 1);
    // The root elements here are c and l instead of room and list, and the content is still
    // expected in the new tables: the copy does not depend on the root's name.
    old_room(3, "dup@conf.x", "<c><name>newer</name></c>", "<l><item jid='new@x'/></l>", "<l/>", 2);
    // Neither the configuration nor the member list parses. The room is still copied, its version
    // becomes 1 although the other numbers checked are 0, last_time comes from the old column, and
    // no roles result.
    old_room(4, "bad@conf.x", "<room><name>broken", "<l/>", "not xml", 1234);
    // Quotes and backslashes anywhere are stored as they were.
    old_room(5, "q'uote@conf.x",
             "<c><name>a\"b</name><subject>back\\slash</subject><creator>o'neil@x</creator></c>",
             "<l><item jid=\"it's@x\"/></l>", "<l><item jid='m\"q@x'/></l>", 5);
    // Taken before the load and in a fixed order, so that it can be compared row by row at the
    // end.
    auto before = rows("select * from t_syn_conference order by ID");

    load("migrate");

    // The IDs reveal that the copy runs from the highest old ID down, starting at the table's
    // counter of 5: old 5 gets 5, old 4 gets 6, old 3 gets 7, old 2 is skipped as a duplicate, and
    // old 1 gets 8. Going down is what makes the later of two equal rooms win.
    EXPECT_EQ(rows("select roomid, ID from t_conference_info order by ID"),
              (std::vector<std::vector<std::string>>{
                  {"q'uote@conf.x", "5"}, {"bad@conf.x", "6"}, {"dup@conf.x", "7"}, {"r1@conf.x", "8"}}));
    // add_time is the created value from the XML and not the filler 99, whereas last_time is the
    // column of the old row. The names leave, join and rename need backquotes because they are
    // reserved words.
    EXPECT_EQ(rows("select roomname,owner,secret,introduction,description,subject,add_time,private,"
                   "`leave`,`join`,`rename`,public,subjectlock,maxusers,persistant,moderated,defaulttype,"
                   "privmsg,invitation,invites,legacy,visible,logformat,locknicks,version,logging,last_time "
                   "from t_conference_info where roomid = 'r1@conf.x'"),
              (std::vector<std::vector<std::string>>{
                  {"Room One", "boss@x", "pw", "intro", "say \"hi\"", "topic", "1600000000", "1", "bye",
                   "hello", "renamed", "1", "0", "50", "1", "0", "1", "1", "0", "1", "0", "1", "2", "0", "7",
                   "1", "1700000000"}}));
    // A document that does not parse: every setting empty (0 in number columns).
    EXPECT_EQ(rows("select roomname, owner, add_time, maxusers, version, last_time from t_conference_info "
                   "where roomid = 'bad@conf.x'"),
              (std::vector<std::vector<std::string>>{{"", "", "0", "0", "1", "1234"}}));
    EXPECT_EQ(rows("select roomname, subject, owner from t_conference_info where roomid = 'q''uote@conf.x'"),
              (std::vector<std::vector<std::string>>{{"a\"b", "back\\slash", "o'neil@x"}}));
    EXPECT_EQ(tdb::scalar(quillondb(), "select roomname from t_conference_info where roomid = 'dup@conf.x'"),
              "newer");

    // Rooms appear in the same descending order, and within a room the admins (role 0) come before
    // the members (role 1), each in document order. old@x is absent: skipping the earlier
    // duplicate also skips its list.
    EXPECT_EQ(rows("select roomid, role, userid from t_conference_roles order by ID"),
              (std::vector<std::vector<std::string>>{{"q'uote@conf.x", "0", "it's@x"},
                                                     {"q'uote@conf.x", "1", "m\"q@x"},
                                                     {"dup@conf.x", "0", "new@x"},
                                                     {"r1@conf.x", "0", "a1@x"},
                                                     {"r1@conf.x", "0", "a2@x"},
                                                     {"r1@conf.x", "1", "m1@x"},
                                                     {"r1@conf.x", "1", ""}}));
    EXPECT_EQ(tdb::scalar(quillondb(), "select min(ID) from t_conference_roles"), "26");
    // The copy only reads the old table.
    EXPECT_EQ(rows("select * from t_syn_conference order by ID"), before);
}

// The tables exist at the second load, and that alone must keep the copy from running again.
TEST_F(LedgraConferenceTables, LaterLoadsOnlyCheck) {
    old_room(1, "once@conf.x", "<c><name>once</name></c>", "<l><item jid='a@x'/></l>", "<l/>", 1);
    load("first");
    // Without this row the checks after the second load would prove nothing about a repeated copy.
    ASSERT_EQ(tdb::scalar(quillondb(), "select count(*) from t_conference_info"), "1");
    // A room added to the old table later, and a room changed in the new one,
    // stay as they are: the copy ran once.
    old_room(2, "late@conf.x", "<c><name>late</name></c>", "<l><item jid='b@x'/></l>", "<l/>", 2);
    ASSERT_EQ(tdb::exec(quillondb(), "update t_conference_info set roomname = 'edited'"), "");

    load("second");
    EXPECT_EQ(rows("select roomid, roomname from t_conference_info"),
              (std::vector<std::vector<std::string>>{{"once@conf.x", "edited"}}));
    EXPECT_EQ(tdb::scalar(quillondb(), "select count(*) from t_conference_roles"), "1");
}

// Only one of the two tables is missing. It is created with its original definition, but the room
// table's presence means the old data was already taken over.
TEST_F(LedgraConferenceTables, MissingRolesTableIsCreatedAgain) {
    old_room(1, "kept@conf.x", "<c><name>kept</name></c>", "<l><item jid='a@x'/></l>", "<l/>", 1);
    load("first");
    ASSERT_EQ(tdb::exec(quillondb(), "drop table t_conference_roles"), "");

    load("roles_again");
    // The match includes the starting counter of 26, so it also shows that no role was inserted
    // after the creation.
    EXPECT_EQ(show_create("t_conference_roles"), kRolesTable);
    // The rooms are not copied a second time.
    EXPECT_EQ(tdb::scalar(quillondb(), "select count(*) from t_conference_info"), "1");
    // The admin a@x is not brought back, although the old row still lists him.
    EXPECT_EQ(tdb::scalar(quillondb(), "select count(*) from t_conference_roles"), "0");
}

// Two hosts that load the module at the same moment on databases without the
// tables both find them missing; both loads succeed, and the rooms of the
// older form are copied once.  Repeated, since the two checks and creations
// interleave differently from run to run.
TEST_F(LedgraConferenceTables, TwoHostsLoadingAtOnceBothLoadAndCopyTheRoomsOnce) {
    // More rounds raise the chance of meeting a rare interleaving but also start two more servers
    // each.
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // SetUp runs once for the test and not for each round, so its clean-up is repeated here;
        // otherwise only the first round would find the tables missing.
        ASSERT_EQ(tdb::exec(quillondb(), "drop table if exists t_conference_info, t_conference_roles"), "");
        ASSERT_EQ(tdb::exec(quillondb(), "delete from t_syn_conference"), "");
        old_room(1, "both@conf.x", "<c><name>both</name></c>", "<l><item jid='a@x'/></l>", "<l/>", 1);
        // The constructor returns as soon as the process is spawned, so the second host starts
        // while the first is still loading. Calling ready() between the two lines would put the
        // loads one after the other. Different names keep their output files apart.
        Server first("at_once_1", didazura_config(good_block()));
        Server second("at_once_2", didazura_config(good_block()));
        // Both results are collected before anything is checked or stopped, so both hosts have
        // finished loading while the other still runs.
        const bool first_ready = first.ready();
        const bool second_ready = second.ready();
        EXPECT_TRUE(first_ready) << first.out() << first.err();
        EXPECT_TRUE(second_ready) << second.out() << second.err();
        EXPECT_EQ(first.stop(), 0) << first.err();
        EXPECT_EQ(second.stop(), 0) << second.err();
        // A double copy would give two rows here and two roles below.
        EXPECT_EQ(rows("select roomid from t_conference_info"),
                  (std::vector<std::vector<std::string>>{{"both@conf.x"}}));
        EXPECT_EQ(tdb::scalar(quillondb(), "select count(*) from t_conference_roles"), "1");
        // EXPECT does not end the test, so this stops at the first bad round, leaving that round's
        // tables and messages as the last ones.
        if (HasFailure()) break;
    }
}

}  // namespace
