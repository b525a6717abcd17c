// The spool converter against tables of the older organisation schema in a
// scratch database: what each part of a user's file becomes, the folder walk,
// and what is left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tarnwick.h"
#include "testdb.h"

namespace {

namespace fs = std::filesystem;
namespace qt = quillon::testing;
using Rows = std::vector<std::vector<std::string>>;

// The statements run in order, so the tables exist before the rows go in. Alice and Bob start with
// nearly empty rows in the account and card tables for the converter to fill. The roster tables
// name InnoDB because the last test needs a rollback, which requires a transactional engine.
const char* const kOldSchema[] = {
    "CREATE TABLE t_subaccount (PID INT AUTO_INCREMENT PRIMARY KEY, JID VARCHAR(128), UserName VARCHAR(64), "
    "Title VARCHAR(64))",
    "CREATE TABLE t_subaccountinfo (PID INT PRIMARY KEY, NickName VARCHAR(64), Country VARCHAR(64), "
    "Province VARCHAR(64), City VARCHAR(64), District VARCHAR(64), Addr VARCHAR(128), BirthDay VARCHAR(32), "
    "Tel VARCHAR(32), Mobile VARCHAR(32), Fax VARCHAR(32), Email VARCHAR(128), Memo TEXT)",
    "CREATE TABLE t_vcard_temp (PID INT PRIMARY KEY, owner_jid VARCHAR(128), given VARCHAR(64), "
    "family VARCHAR(64), Person_url VARCHAR(128), role VARCHAR(64), gender VARCHAR(8), work_url VARCHAR(128), "
    "org_unit VARCHAR(128), p_sign VARCHAR(255), person_street VARCHAR(128), person_region VARCHAR(64), "
    "person_localcity VARCHAR(64), person_pcode VARCHAR(16), person_country VARCHAR(64), "
    "person_voice VARCHAR(32), person_fax VARCHAR(32), person_cell VARCHAR(32), Vcard_version VARCHAR(16), "
    "roster_version VARCHAR(16))",
    "CREATE TABLE t_roster_item (PID INT, owner_jid VARCHAR(128), item_jid VARCHAR(128), item_name VARCHAR(64), "
    "subscription VARCHAR(16), ask VARCHAR(16)) ENGINE=InnoDB",
    "CREATE TABLE t_roster_group (PID INT, owner_jid VARCHAR(128), item_jid VARCHAR(128), "
    "item_group VARCHAR(64)) ENGINE=InnoDB",
    "CREATE TABLE t_logout (PID INT, owner_jid VARCHAR(128), logout_time VARCHAR(32))",
    "CREATE TABLE t_offline_msg (msg_index INT AUTO_INCREMENT PRIMARY KEY, PID INT, owner_jid VARCHAR(128), "
    "msg_time INT, xml TEXT)",
    "INSERT INTO t_subaccount (PID, JID, UserName, Title) VALUES (1, 'alice@ex.com', 'old', 'old'), "
    "(2, 'bob@ex.com', 'Bob', '')",
    "INSERT INTO t_subaccountinfo (PID) VALUES (1), (2)",
    "INSERT INTO t_vcard_temp (PID, owner_jid) VALUES (1, 'alice@ex.com'), (2, 'bob@ex.com')",
};

// The sample carries quotes, an apostrophe, a backslash and a four-byte character, so a value that
// is not escaped or not stored as full UTF-8 shows up in the comparisons. Home and work entries
// have different values throughout, which reveals any mix-up between them. The empty x element
// among the offline messages must not become a message.
const char* const kAliceFile = R"(<xdb>
<query xmlns="jabber:iq:roster" ver="7">
  <item jid="bob@ex.com" name="Bob O'Neil" subscription="both"><group>Friends</group><group>同事</group></item>
  <item jid="carol@ex.com" subscription="none" ask="subscribe"/>
</query>
<vCard xmlns="vcard-temp" ver="3">
  <FN>Alice "Al" \ Smith</FN><NICKNAME>al</NICKNAME><TITLE>Chief</TITLE><BDAY>1990-02-03</BDAY>
  <N><FAMILY>Smith</FAMILY><GIVEN>Alice</GIVEN></N>
  <EMAIL><INTERNET/><USERID>alice@mail.ex.com</USERID></EMAIL>
  <DESC>likes 'quotes' 😀</DESC><URL>http://al.ex.com</URL><ROLE>dev</ROLE><GENDER>f</GENDER>
  <WORKURL>http://ex.com</WORKURL><ORG><ORGNAME>Ex</ORGNAME><ORGUNIT>R&amp;D</ORGUNIT></ORG><PSIGN>busy</PSIGN>
  <ADR><HOME/><STREET>1 Home St</STREET><LOCALITY>Hometown</LOCALITY><REGION>HR</REGION><PCODE>111</PCODE><COUNTRY>CN</COUNTRY></ADR>
  <ADR><WORK/><STREET>2 Work Rd</STREET><LOCALITY>Worktown</LOCALITY><REGION>WR</REGION><PCODE>222</PCODE><COUNTRY>JP</COUNTRY></ADR>
  <TEL><WORK/><VOICE/><NUMBER>100</NUMBER></TEL><TEL><WORK/><FAX/><NUMBER>101</NUMBER></TEL>
  <TEL><WORK/><CELL/><NUMBER>102</NUMBER></TEL><TEL><HOME/><VOICE/><NUMBER>200</NUMBER></TEL>
  <TEL><HOME/><FAX/><NUMBER>201</NUMBER></TEL><TEL><HOME/><CELL/><NUMBER>202</NUMBER></TEL>
</vCard>
<query xmlns="jabber:iq:last" last="1234">gone</query>
<foo xmlns="jabber:x:offline"><message from="bob@ex.com" to="alice@ex.com"><body>it's me</body></message><x/><message from="carol@ex.com" to="alice@ex.com"><body>hi</body></message></foo>
</xdb>)";

// The database lasts for the whole suite, so rows written by one test are still there in the next;
// the folder and the connection pool are made anew for each test.
class SpoolConvert : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        db_ = qt::unique_name("spool");
        ASSERT_TRUE(qt::exec("", "CREATE DATABASE `" + db_ + "` CHARACTER SET utf8mb4").empty());
        // Stops at the first statement that fails and shows the server's message, since exec
        // returns an empty string on success.
        for (const char* sql : kOldSchema) ASSERT_EQ(qt::exec(db_, sql), "") << sql;
    }
    static void TearDownTestSuite() { qt::exec("", "DROP DATABASE IF EXISTS `" + db_ + "`"); }

    void SetUp() override {
        const auto& t = qt::testdb();
        // The pool data is initialised before the pool is created. Only the user database pool is
        // set up, as the walk works on these tables alone.
        init_data_connectpool();
        create_user_db_connectpool(t.host, static_cast<int>(t.port), t.user, t.password, db_, 2);
        dir_ = (fs::temp_directory_path() / qt::unique_name("spool")).string();
        fs::create_directories(dir_ + "/ex.com");
    }
    void TearDown() override {
        // Releases what SetUp put into the importer's shared data, so the next SetUp starts from
        // nothing.
        release_import_data();
        fs::remove_all(dir_);
    }

    void write(const std::string& relative, const std::string& text) const {
        fs::create_directories(fs::path(dir_ + "/" + relative).parent_path());
        std::ofstream(dir_ + "/" + relative) << text;
    }
    // Runs the walk and returns what it printed.
    std::string walk() const {
        ::testing::internal::CaptureStdout();
        // The walk prints the path of each file it takes, so the captured text shows which files
        // were chosen, independently of what was stored from them.
        do_search_dir(dir_.c_str());
        return ::testing::internal::GetCapturedStdout();
    }
    static Rows rows(const std::string& sql) { return qt::query(db_, sql); }

    inline static std::string db_;
    std::string dir_;
};

// Converts one full file, follows each of its parts into its table, then converts a changed file
// to see which rows are replaced.
TEST_F(SpoolConvert, EveryPartOfAUsersFileIsStored) {
    write("ex.com/alice.xml", kAliceFile);
    EXPECT_EQ(walk(), dir_ + "/ex.com/alice.xml\n");

    EXPECT_EQ(rows("select PID, item_jid, item_name, subscription, ask from t_roster_item where owner_jid = "
                   "'alice@ex.com' order by item_jid"),
              (Rows{{"1", "bob@ex.com", "Bob O'Neil", "both", ""}, {"1", "carol@ex.com", "", "none", "subscribe"}}));
    // Bob's item has two group elements and gives two rows; Carol's has none and gives no row.
    EXPECT_EQ(rows("select item_jid, item_group from t_roster_group where owner_jid = 'alice@ex.com' "
                   "order by item_group"),
              (Rows{{"bob@ex.com", "Friends"}, {"bob@ex.com", "同事"}}));
    EXPECT_EQ(rows("select UserName, Title from t_subaccount where PID = 1"),
              (Rows{{"Alice \"Al\" \\ Smith", "Chief"}}));
    // This table takes the work address and work numbers. The postal code 222 lands in District,
    // and the street in Addr.
    EXPECT_EQ(rows("select NickName, Country, Province, City, District, Addr, BirthDay, Tel, Mobile, Fax, Email, "
                   "Memo from t_subaccountinfo where PID = 1"),
              (Rows{{"al", "JP", "WR", "Worktown", "222", "2 Work Rd", "1990-02-03", "100", "102", "101",
                     "alice@mail.ex.com", "likes 'quotes' 😀"}}));
    // The card table takes the home address and home numbers instead. Its two versions come from
    // the ver attributes: 3 from the vCard, 7 from the roster.
    EXPECT_EQ(rows("select given, family, Person_url, role, gender, work_url, org_unit, p_sign, person_street, "
                   "person_region, person_localcity, person_pcode, person_country, person_voice, person_fax, "
                   "person_cell, Vcard_version, roster_version from t_vcard_temp where PID = 1"),
              (Rows{{"Alice", "Smith", "http://al.ex.com", "dev", "f", "http://ex.com", "R&D", "busy",
                     "1 Home St", "HR", "Hometown", "111", "CN", "200", "201", "202", "3", "7"}}));
    EXPECT_EQ(rows("select PID, logout_time from t_logout where owner_jid = 'alice@ex.com'"), (Rows{{"1", "1234"}}));
    // The index counts up with each insert, so ordering by it returns the messages in the order in
    // which the file has them.
    Rows offline = rows("select PID, xml from t_offline_msg where owner_jid = 'alice@ex.com' order by msg_index");
    ASSERT_EQ(offline.size(), 2u);
    EXPECT_EQ(offline[0][0], "1");
    EXPECT_NE(offline[0][1].find("<body>it's me</body>"), std::string::npos) << offline[0][1];
    EXPECT_NE(offline[1][1].find("carol@ex.com"), std::string::npos) << offline[1][1];
    // Bob's row must still be untouched, which shows that the update was limited to Alice's PID.
    EXPECT_EQ(rows("select count(*) from t_subaccountinfo where PID = 2 and NickName is not null"), (Rows{{"0"}}));

    // Converted again: the roster is replaced, the logout time updated.
    std::string again = kAliceFile;
    // If the text is not found, replace throws because of the invalid position, so a change to the
    // sample cannot quietly turn the second conversion into a repeat of the first.
    auto replace = [&again](const std::string& from, const std::string& to) {
        again.replace(again.find(from), from.size(), to);
    };
    replace("last=\"1234\"", "last=\"5678\"");
    replace("<item jid=\"carol@ex.com\" subscription=\"none\" ask=\"subscribe\"/>", "");
    write("ex.com/alice.xml", again);
    walk();
    EXPECT_EQ(rows("select item_jid from t_roster_item where owner_jid = 'alice@ex.com'"), (Rows{{"bob@ex.com"}}));
    // Two groups and not four: the groups of the first conversion are removed before the new ones
    // go in.
    EXPECT_EQ(rows("select count(*) from t_roster_group where owner_jid = 'alice@ex.com'"), (Rows{{"2"}}));
    EXPECT_EQ(rows("select logout_time from t_logout where owner_jid = 'alice@ex.com'"), (Rows{{"5678"}}));
    fs::remove(dir_ + "/ex.com/alice.xml");
}

// A file is taken when its name is a single part followed by .xml, at any depth; the folder
// holding it gives the host. Whether the user exists and whether the content can be parsed matters
// only after the path has been printed.
TEST_F(SpoolConvert, WalkTakesOnlyUserFilesAndUsersThatExist) {
    // The first roster has no version and the second has 9, so the later checks can tell which of
    // the two was stored.
    const std::string roster = R"(<xdb><query xmlns="jabber:iq:roster"><item jid="x@ex.com"/></query>)"
                               R"(<query xmlns="jabber:iq:roster" ver="9"><item jid="later@ex.com"/></query></xdb>)";
    write("deep/ex.com/bob.xml", roster);  // a host folder anywhere below the root
    write("ex.com/bob.xml.bak", roster);
    // The additional dot is what rules this name out, although it ends in .xml.
    write("ex.com/bob.v2.xml", roster);
    write("ex.com/notes.txt", roster);
    write("ex.com/nobody.xml", roster);  // no such user
    // The elements are never closed, so parsing fails. The walk has to report the file and carry
    // on with the others.
    write("ex.com/broken.xml", "<xdb><query xmlns=\"jabber:iq:roster\">");
    ::testing::internal::CaptureStderr();
    std::string out = walk();
    std::string err = ::testing::internal::GetCapturedStderr();

    for (const char* taken : {"/deep/ex.com/bob.xml\n", "/ex.com/nobody.xml\n", "/ex.com/broken.xml\n"})
        EXPECT_NE(out.find(dir_ + taken), std::string::npos) << taken << " in " << out;
    for (const char* left : {"bob.xml.bak", "bob.v2.xml", "notes.txt"})
        EXPECT_EQ(out.find(left), std::string::npos) << left << " in " << out;
    EXPECT_NE(err.find("can not read " + dir_ + "/ex.com/broken.xml"), std::string::npos) << err;
    // Of two rosters in one file the later counts.
    EXPECT_EQ(rows("select item_jid from t_roster_item where owner_jid = 'bob@ex.com'"), (Rows{{"later@ex.com"}}));
    EXPECT_EQ(rows("select roster_version from t_vcard_temp where PID = 2"), (Rows{{"9"}}));
    // Without an account there is no PID to store the roster under, so the file leaves no rows.
    EXPECT_EQ(rows("select count(*) from t_roster_item where owner_jid = 'nobody@ex.com'"), (Rows{{"0"}}));
}

// Storing a roster removes the old items first, so a failure among the new ones must bring the old
// ones back. The function is called directly here, which makes its return value visible.
TEST_F(SpoolConvert, RosterThatCannotBeStoredWhollyKeepsTheOldOne) {
    // Clears what the test before may have left for Bob, so that the kept row is the only one
    // expected at the end.
    ASSERT_EQ(qt::exec(db_, "delete from t_roster_item where owner_jid = 'bob@ex.com'"), "");
    ASSERT_EQ(qt::exec(db_, "insert into t_roster_item (PID, owner_jid, item_jid) values (2, 'bob@ex.com', "
                            "'kept@ex.com')"),
              "");
    ASSERT_EQ(qt::exec(db_, "create trigger refuse_poison before insert on t_roster_item for each row begin "
                            "if new.item_jid = 'poison@ex.com' then signal sqlstate '45000' set message_text = "
                            "'refused'; end if; end"),
              "");
    xmlnode roster = xmlnode_str(R"(<query xmlns="jabber:iq:roster" ver="4"><item jid="new@ex.com"/>)"
                                 R"(<item jid="poison@ex.com"/></query>)",
                                 -1);
    EXPECT_FALSE(set_roster(roster, "bob@ex.com"));
    // The caller still owns the parsed node after set_roster, also when that returned false.
    xmlnode_free(roster);
    // Dropped before the results are checked, because the table outlives this test.
    qt::exec(db_, "drop trigger refuse_poison");
    EXPECT_EQ(rows("select item_jid from t_roster_item where owner_jid = 'bob@ex.com'"), (Rows{{"kept@ex.com"}}));
    // The version must not move ahead of the items. It may be 9 from the test before or empty when
    // this test runs alone, so the check only rules out the refused roster's 4; ifnull makes both
    // cases comparable.
    EXPECT_NE(rows("select ifnull(roster_version, '') from t_vcard_temp where PID = 2"), (Rows{{"4"}}));
}

}  // namespace
