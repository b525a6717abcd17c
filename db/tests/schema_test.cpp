// The creation scripts load cleanly (also a second time over a used database),
// give every table and column the programs name, the keys their statements
// search by, InnoDB and utf8mb4 throughout, a usable seed, and keep 4-byte
// characters intact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql_session.h"
#include "testdb.h"

namespace {

using quillon::dbtest::Outcome;
using quillon::dbtest::Session;
namespace qt = quillon::testing;

// Base names only: the databases the tests open carry a suffix after them, such as "orb5" plus the
// suffix of the run. Just the engine and character set test walks this list, so a fifth database
// would go unchecked there until its name is added here.
const char* const kDatabases[] = {"orb5", "quillondb", "smsdb", "quillonmsg"};

// Puts each string on a line of its own for a failure message. An empty vector gives "", so a
// passing check adds nothing.
std::string join(const std::vector<std::string>& v) {
    std::string r;
    for (const auto& s : v) r += s + "\n";
    return r;
}

// The fixture of the tests that look at loaded databases without loading the scripts again. The
// base supplies suffix_ and db(), which turns a base name such as "orb5" into the name of this
// suite's own database. prepare ignores its argument and does nothing, so the tests see the
// scripts' own result and no extra rows. Tests that reload or spoil a database use plain TEST with
// a suffix of their own instead, so that they cannot disturb this one.
class Schema : public quillon::dbtest::SuiteDatabases<Schema> {
public:
    static constexpr const char* kStem = "_schema";
    static std::string prepare(const std::string&) { return ""; }
};

// ---------------------------------------------------------------------------

// Row counts of the seeded tables, as one text.
const char* const kSeedCounts =
    "SELECT CONCAT_WS(',', (SELECT COUNT(*) FROM t_province), (SELECT COUNT(*) FROM t_city),"
    " (SELECT COUNT(*) FROM t_area), (SELECT COUNT(*) FROM t_industry), (SELECT COUNT(*) FROM t_subindustry),"
    " (SELECT COUNT(*) FROM t_enterprise), (SELECT COUNT(*) FROM t_user_info))";

// Loads twice under one suffix and changes data in between. Three kinds of damage would show:
// dropped rows (zoe is gone), seed rows written over (Host and paramvalue are back at their old
// values) and seed rows added again (the counts grow).
TEST(LoadScript, LoadsWithoutWarningsAndAgainOverItsOwnData) {
    const std::string suffix = qt::unique_name("_load");
    int status = 0;
    // Status and output are checked separately because warnings alone need not make the client
    // fail: a load can end with status 0 and still have printed something. Only 0 together with an
    // empty text counts as a clean load.
    std::string out = quillon::dbtest::run_load_script(suffix, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "") << "first load printed warnings or errors";

    // Data written since the first load must survive a second load, and the
    // seed must not be added twice.
    {
        // The braces end both sessions before the scripts are loaded again, so the second load
        // does not run beside a session that has just written to the same tables. zoe is a row the
        // seed does not know; the two updates change rows that the seed itself brought.
        Session orb("orb5" + suffix);
        ASSERT_TRUE(orb.ok());
        EXPECT_EQ(orb.run("INSERT INTO t_user (AccountID, JID, LoginName, UserName) "
                          "VALUES (1, 'zoe@quillon.local', 'zoe', 'Zoe')").error, "");
        EXPECT_EQ(orb.run("UPDATE t_enterprise SET Host = '10.0.0.8' WHERE AccountID = 1").error, "");
        Session sms("smsdb" + suffix);
        EXPECT_EQ(sms.run("UPDATE t_smsparam SET paramvalue = 'bound' WHERE paramkey = 'username'").error, "");
    }
    // Declared outside the block because the text is needed after the second load, while the
    // session that reads it is not.
    std::string before_counts;
    {
        Session orb("orb5" + suffix);
        // Taken after the writes above and before the second load, so that the load alone can
        // account for a difference. The text holds seven numbers joined by commas; one comparison
        // covers all seven tables, and a failure prints both texts, which shows the table that
        // grew or shrank.
        before_counts = orb.cell(kSeedCounts);
    }

    // The same suffix as before, which makes this a load over used databases and not a fresh one.
    // out and status are overwritten, so the first result has to be checked before this point.
    out = quillon::dbtest::run_load_script(suffix, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "") << "second load printed warnings or errors";

    Session orb("orb5" + suffix);
    // t_user is not among the tables of kSeedCounts, so its rows are counted here by name. A seed
    // added twice would give 2 for admin, and a table made anew would give 0 for zoe.
    EXPECT_EQ(orb.cell("SELECT COUNT(*) FROM t_user WHERE LoginName = 'admin'"), "1");
    EXPECT_EQ(orb.cell("SELECT COUNT(*) FROM t_user WHERE LoginName = 'zoe'"), "1");
    EXPECT_EQ(orb.cell("SELECT Host FROM t_enterprise WHERE AccountID = 1"), "10.0.0.8");
    EXPECT_EQ(orb.cell(kSeedCounts),
              before_counts);
    Session sms("smsdb" + suffix);
    EXPECT_EQ(sms.cell("SELECT paramvalue FROM t_smsparam WHERE paramkey = 'username'"), "bound");
    // The seed has three keys; the statements further down read them as Param1, username and
    // password. A second load that inserted them again would make this 6, or 4 if it missed only
    // the changed username row.
    EXPECT_EQ(sms.cell("SELECT COUNT(*) FROM t_smsparam"), "3");
    qt::drop_databases(suffix);
}

// The scripts read the same whatever the loading client's session brings: a
// strict server default, ANSI quotes, backslashes as plain characters, or a
// latin1 client.  Seed texts and the department path come out unchanged.
struct ClientSetting {
    // Printed with a failure, to tell which of the settings broke the load.
    const char* name;
    // Handed to the loading client as one argument, so the commas and quotes inside an
    // --init-command text need no further quoting here.
    const char* option;
};

// Each setting breaks a different careless habit in a script. ANSI_QUOTES turns "text" into a
// column name, NO_BACKSLASH_ESCAPES makes '\\' two characters instead of one, and a latin1 client
// has the server take the UTF-8 bytes of the file for single characters unless the script names
// its own character set. The --init-command text runs as the client connects, before the first
// statement of the script.
const std::vector<ClientSetting> kClientSettings = {
    {"stock server default", "--init-command=SET SESSION sql_mode='STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,"
                             "NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION'"},
    {"strict ANSI modes", "--init-command=SET SESSION sql_mode='STRICT_ALL_TABLES,ANSI_QUOTES,NO_BACKSLASH_ESCAPES,"
                          "ONLY_FULL_GROUP_BY,NO_ZERO_DATE,NO_ZERO_IN_DATE'"},
    {"latin1 client", "--default-character-set=latin1"},
};

// Loads a new set of databases per setting, so that each load is a first load. In a set shared
// between settings, a seed row or routine left by an earlier one could satisfy the checks of a
// later one.
TEST(LoadScript, LoadsTheSameUnderAnyClientSession) {
    for (const auto& c : kClientSettings) {
        const std::string suffix = qt::unique_name("_mode");
        int status = 0;
        // The extra option goes to the loading client alone. The Session opened below is made
        // without it, so the two checks judge what was stored and not how the odd client would
        // display it.
        std::string out = quillon::dbtest::run_load_script(suffix, &status, {c.option});
        EXPECT_EQ(status, 0) << c.name << "\n" << out;
        EXPECT_EQ(out, "") << c.name;
        Session orb("orb5" + suffix);
        // Three characters of three bytes each. Read as latin1, the same nine bytes would be
        // stored as nine characters and come back garbled.
        EXPECT_EQ(orb.cell("SELECT UserName FROM t_user WHERE LoginName = 'admin'"), "管理员") << c.name;
        // The server keeps the sql_mode of the creating session with a stored function and runs
        // the function under it. A backslash written in the body therefore depends on the client
        // that loaded it, which is why the path is asked for under each setting. The C++ literal
        // stands for one backslash followed by the department's name; a doubled backslash in the
        // result fails.
        EXPECT_EQ(orb.cell("SELECT Getfulldepartment(1, 1, '1,')"), "\\默认企业") << c.name;
        qt::drop_databases(suffix);
    }
}

// A dump restored on another server no longer has the account that loaded the
// scripts; the routines must still run for the accounts that call them.
TEST(LoadScript, RoutinesStillRunWhenTheLoadingAccountIsGone) {
    // Loads as an account made for this test, drops that account, then calls the routines as the
    // usual test account. A routine that runs with its definer's rights is refused by the server
    // once the definer no longer exists, so it would pass in the other tests and fail only here.
    const std::string suffix = qt::unique_name("_loader");
    // The quoted form with its host part, for CREATE USER, GRANT and DROP USER. The loading client
    // further down gets the bare name in --user. Both are built from the suffix, so they have to
    // be changed together.
    const std::string account = "'ldr" + suffix + "'@'127.0.0.1'";
    // No default database: the ones of this suffix do not exist until the load has run, and
    // account statements need none.
    Session admin("");
    ASSERT_EQ(admin.run("CREATE USER " + account + " IDENTIFIED BY 'pw'").error, "");
    // Granted on *.* because the databases to be made cannot yet be named as existing ones, and
    // the account has to create them with their tables, triggers and routines.
    ASSERT_EQ(admin.run("GRANT ALL PRIVILEGES ON *.* TO " + account).error, "");
    int status = 0;
    std::string out = quillon::dbtest::run_load_script(suffix, &status, {"--user=ldr" + suffix, "--password=pw"});
    ASSERT_EQ(status, 0) << out;
    // Must come after the load and before the calls. While the account still exists, a routine
    // tied to it would run, and the checks below would prove nothing.
    ASSERT_EQ(admin.run("DROP USER " + account).error, "");

    Session orb("orb5" + suffix);
    // One function and one procedure are called. Only the absence of an error counts here; the
    // path itself is compared in the tests on either side of the load, and what the procedure does
    // is not examined.
    Outcome path = orb.run("SELECT Getfulldepartment(1, 1, '1,')");
    EXPECT_EQ(path.error, "");
    Outcome purge = orb.run("CALL delete_user_proc()");
    EXPECT_EQ(purge.error, "");
    qt::drop_databases(suffix);
}

// ---------------------------------------------------------------------------
// Every column that the storage module, the console and the importer name, one
// list per program, each written from what that program's statements and
// readers name (names compared without regard to letter case, as the server
// does: `Host` and `host` are one column).  A column several programs use is
// listed under each of them.  The two conference tables are the storage
// module's own; conference_tables_test checks them once the IM server made them.

using quillon::dbtest::TableColumns;

// The storage module: its handlers, periodic jobs, outside-message worker and
// the older room table its migration reads.
const std::vector<TableColumns> kStorageModuleColumns = {
    {"orb5", "t_user",
     {"PID", "AccountID", "JID", "LoginName", "UserName", "Password", "IMPassword", "IsAdmin", "superadmin",
      "Status", "DepartmentID", "DepartmentMapping", "LoginDate", "IsDelete"}},
    {"orb5", "t_user_info",
     {"PID", "AccountID", "NickName", "Email", "Title", "TitleDesc", "Country", "District", "Addr", "Tel",
      "TelExt", "Mobile", "MobileExt", "Fax", "Memo", "BirthDay", "sipcode", "sippwd", "calldef", "siplinkcode",
      "siplinkpwd", "sipsmscode", "sipsmsnotify"}},
    {"orb5", "t_enterprise",
     {"AccountID", "AccountName", "Domain", "host", "Status", "EnterpriseId", "AssistantURL", "FirstChanel",
      "VisableChanels", "HomeUrl", "OrganizeVersion", "LoginDate"}},
    {"orb5", "t_enterprise_info", {"AccountID", "Province", "City", "Addr"}},
    {"orb5", "t_enterprise_dept", {"ID", "Name", "Mapping"}},
    {"orb5", "t_user_assoc_channels", {"PID", "OrderTypeID", "ChannelID"}},
    {"orb5", "t_enterprise_assoc_channels", {"AccountID", "OrderTypeID", "Ext5", "Ext6", "Ext1", "Ext2"}},
    {"orb5", "t_supplier_channels", {"ID", "IsDelete", "Ext5", "Ext6", "Ext1", "Ext2"}},
    {"orb5", "t_user_account", {"PID", "ProductID", "Status"}},
    {"orb5", "t_product", {"ProductID", "Name"}},
    {"orb5", "t_auth_intro", {"Id"}},
    {"orb5", "t_auth_roles", {"Id", "RoleName"}},
    {"orb5", "t_auth_roles_mapping", {"RoleId", "IntroId"}},
    {"orb5", "t_auth_multiple", {"UserID", "RoleId"}},
    {"orb5", "t_syn_vcard_temp",
     {"PID", "owner_jid", "given", "family", "Person_url", "role", "gender", "work_pcode", "org_unit", "p_sign",
      "person_street", "person_localcity", "person_region", "person_pcode", "person_country", "person_voice",
      "person_fax", "person_cell", "vcard_photo_id", "vcard_version", "roster_version"}},
    {"orb5", "t_user_search_gram", {"gram", "PID"}},
    {"orb5", "t_enterprise_unraised", {"ID"}},
    {"orb5", "t_syn_photo", {"photoindex", "photohash", "phototype"}},
    {"orb5", "t_user_online", {"JID", "Status"}},
    {"orb5", "t_auto_module", {"Domain"}},
    {"orb5", "t_other_msg",
     {"ID", "msg_from", "msg_time", "msg_type", "msg_to", "msg_to_type", "msg_body", "msg_pri", "msg_state"}},
    {"orb5", "t_xms_notice", {"id", "user_id"}},
    {"orb5", "t_xms_notice_group", {"notice_id", "group_id", "AccountID", "gtype", "send_state"}},
    {"orb5", "t_xms_notice_user", {"user_id", "notice_id", "group_id", "send_state", "send_time"}},
    {"orb5", "t_xms_vote_group", {"voter_id", "group_id", "AccountID", "type", "send_state"}},
    {"orb5", "t_xms_voter_send", {"pid", "voter_id", "group_id", "send_state", "send_time"}},
    {"orb5", "t_xms_msg_group", {"id", "xml_id", "group_id", "AccountID", "type", "send_state"}},
    {"orb5", "t_xms_msg_user", {"id", "user_id", "msg_id", "group_id", "send_state", "send_time"}},
    {"orb5", "t_xms_send_xml", {"id", "send_xml", "send_stat"}},
    {"quillondb", "t_syn_roster_item", {"owner_jid", "item_jid", "item_name", "subscription", "ask", "itemnode"}},
    {"quillondb", "t_syn_roster_group", {"owner_jid", "item_jid", "item_group"}},
    {"quillondb", "t_syn_roster_unraised", {"ID", "owner_jid"}},
    {"quillondb", "t_syn_private", {"owner_jid", "ns", "xml"}},
    {"quillondb", "t_syn_logout", {"owner_jid", "logout_time"}},
    {"quillondb", "t_syn_user_psign", {"JID", "CreateTime", "Content"}},
    {"quillondb", "t_syn_offline_msg", {"msg_index", "owner_jid", "from_id", "msg_time", "xml"}},
    {"quillondb", "t_online_counts", {"day_year", "day_month", "day_day", "day_count", "add_time"}},
    {"quillondb", "t_online_users",
     {"c_id", "field", "company_name", "day_year", "day_month", "day_day", "day_count", "add_time"}},
    {"quillondb", "t_online_user_routes", {"table_name", "start_time"}},
    {"quillondb", "t_service_type", {"service_jid", "service_type"}},
    {"quillondb", "t_domain_service_type", {"service_type", "domain"}},
    {"quillondb", "t_conference_rooms", {"id", "ent_area", "actial_num", "default_num"}},
    {"quillondb", "t_syn_conference", {"roomid", "roomtype"}},
    {"quillondb", "t_lb_history_msg", {"msg_type", "from_id", "to_id", "msg_body", "msg_font", "msg_time"}},
    {"quillondb", "t_sys_im_sysinfo", {"type", "data"}},
};

// The console: the statements it runs (login, enterprise, guide flags, password
// storage, lookup lists, online members, user lookup, keep-alive, SMS account),
// the tables it describes, and the tables of its statements that nothing runs.
const std::vector<TableColumns> kConsoleColumns = {
    {"orb5", "t_enterprise",
     {"AccountID", "AccountName", "AccountNameExt", "HomeUrl", "Industry", "SubIndustry", "CreateDate",
      "OrganizeVersion", "EnterpriseId", "Domain", "DomainBeChange", "Host"}},
    {"orb5", "t_enterprise_info",
     {"AccountID", "LawOnwer", "Tel", "Province", "City", "District", "Addr", "Email", "QQ", "memo"}},
    {"orb5", "t_user",
     {"PID", "AccountID", "JID", "LoginName", "UserName", "Password", "IMPassword", "IsAdmin", "superadmin",
      "IsDelete", "Status", "DepartmentID", "DepartmentMapping", "CreateDate", "LoginDate"}},
    {"orb5", "t_user_info",
     {"PID", "AccountID", "NickName", "Title", "Tel", "TelAreaCode", "TelExt", "Fax", "FaxAreaCode", "FaxExt",
      "Mobile", "Email", "Country", "Province", "City", "District", "Addr", "Memo", "BirthDay"}},
    {"orb5", "t_enterprise_dept", {"ID", "AccountID", "Name", "ParentID", "Mapping", "Level"}},
    {"orb5", "t_guidemodule", {"GuideModuleName", "GuideIndex"}},
    {"orb5", "t_province", {"id", "provinceID", "province"}},
    {"orb5", "t_city", {"id", "cityID", "city", "fatherID"}},
    {"orb5", "t_area", {"id", "areaID", "area", "fatherID"}},
    {"orb5", "t_industry", {"id", "IndustryID", "Industry"}},
    {"orb5", "t_subindustry", {"id", "SubIndustryID", "SubIndustry", "fatherID"}},
    {"orb5", "t_user_online", {"JID", "Status"}},
    {"orb5", "t_syn_vcard_temp", {"PID", "owner_jid"}},
    {"orb5", "t_enterprise_copy", {"AccountID", "Domain"}},
    {"orb5", "t_temp_deluser", {"PID", "JID"}},
    {"orb5", "t_user_assoc_channels", {"PID", "AccountID", "OrderTypeID", "ChannelID"}},
    {"orb5", "t_fa_filearkconfigtable",
     {"AccountID", "Domain", "TotalFileArkSize", "DomainFileArkSize", "PersonFileArkSize", "EachPersonFileArkSize",
      "UsedPersonFileArkSize", "ConferenceFileArkSize", "EachConferenceFileArkSize", "UsedConferenceFileArkSize"}},
    {"orb5", "t_fa_filearkinfotable", {"ID", "OwnerID", "CreaterId", "Createdate", "Totalsize", "UsedSize", "status"}},
    {"orb5", "t_product", {"ProductID"}},
    {"orb5", "t_supplier_channels", {"ID", "AccountID", "OrderType", "ProductID"}},
    {"orb5", "t_product_ordertype", {"ID", "TypeName"}},
    {"quillondb", "t_conference_rooms", {"id", "ent_area"}},
    {"quillondb", "t_syn_private", {"owner_jid"}},
    {"smsdb", "t_smsparam", {"paramkey", "paramvalue"}},
};

// The archive importer: the two tables it keeps in the message database and
// the organisation tables it reads the user names from.
const std::vector<TableColumns> kImporterColumns = {
    {"quillonmsg", "t_table_name", {"TableName", "Cdate"}},
    {"quillonmsg", "t_user_vcard", {"JID", "Name", "Company", "Department", "Title"}},
    {"orb5", "t_user", {"PID", "JID", "LoginName"}},
    {"orb5", "t_user_info", {"PID", "Title"}},
    {"orb5", "t_syn_vcard_temp", {"PID", "org_unit"}},
};

// Checks the three lists one after another with EXPECT, so that a column missing for the console
// does not hide one missing for the importer. A new column in a program's statement belongs in
// that program's list, even if another list already names it; otherwise the message would blame
// the wrong program when it disappears.
TEST_F(Schema, HoldsEveryTableAndColumnTheProgramsName) {
    const struct {
        const char* program;
        // A reference, so the long lists are not copied. The lists live at namespace scope and
        // outlast this local array.
        const std::vector<TableColumns>& columns;
    } programs[] = {
        {"storage module", kStorageModuleColumns},
        {"console", kConsoleColumns},
        {"importer", kImporterColumns},
    };
    for (const auto& p : programs) {
        // The lists hold base names, so the suffix is passed along to find this suite's databases.
        // The result holds what was not found, and empty means that the program has all it names.
        std::vector<std::string> missing = quillon::dbtest::missing_columns(p.columns, suffix_);
        EXPECT_TRUE(missing.empty()) << p.program << " names missing columns:\n" << join(missing);
    }
}

// A reader that goes by position gets no error when a column is put in or moved, it simply takes
// the wrong cell. With one more column ahead of roomtype, for instance, roomtype would be the
// sixth cell and the second check would find another name at 5.
TEST_F(Schema, OlderRoomTableHasTheElevenCellsReadByPosition) {
    Session s(db("quillondb"));
    // DATABASE() is the session's default database, so this works only because the session was
    // opened on the suffixed quillondb. The count also catches a column added at the end, which
    // the check of positions 3 and 5 would not notice.
    EXPECT_EQ(s.cell("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                     "AND TABLE_NAME = 't_syn_conference'"),
              "11");
    // roomid is the third cell and roomtype the fifth, as the migration reads them.
    EXPECT_EQ(s.cell("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM information_schema.COLUMNS "
                     "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 't_syn_conference' "
                     "AND ORDINAL_POSITION IN (3, 5)"),
              "roomid,roomtype");
}

// ---------------------------------------------------------------------------
// Column types chosen from use: keys spliced without quotes are integers, Unix
// times are integers, JIDs hold 128 characters, stored XML is mediumtext.

struct TypeCase {
    // A base name, completed by db() when the query is built.
    const char* database;
    const char* table;
    const char* column;
    // The whole type text with its length: varchar(127) or a plain text column would both fail
    // where varchar(128) is listed.
    const char* column_type;  // information_schema COLUMN_TYPE, compared in lower case
};

// What a changed type would cost: a number compared with a text column makes the server convert
// the column of each row, so the key on it is no help. A mediumtext holds up to 16,777,215 bytes
// where text ends at 65,535, which leaves room for long XML. The owner_jid columns are not all
// alike: the roster tables listed here hold 255 characters, the others 128.
const std::vector<TypeCase> kTypes = {
    {"orb5", "t_user", "PID", "int(11)"},
    {"orb5", "t_user", "AccountID", "int(11)"},
    {"orb5", "t_enterprise", "AccountID", "int(11)"},
    {"orb5", "t_enterprise", "EnterpriseId", "int(11)"},
    {"orb5", "t_other_msg", "ID", "int(11)"},
    {"orb5", "t_other_msg", "msg_to", "int(11)"},
    {"orb5", "t_user", "JID", "varchar(128)"},
    {"orb5", "t_user_online", "JID", "varchar(128)"},
    {"orb5", "t_syn_vcard_temp", "owner_jid", "varchar(128)"},
    {"orb5", "t_xms_send_xml", "send_xml", "mediumtext"},
    {"quillondb", "t_syn_offline_msg", "msg_time", "int(11)"},
    {"quillondb", "t_lb_history_msg", "msg_time", "int(11)"},
    {"quillondb", "t_online_counts", "add_time", "int(11)"},
    {"quillondb", "t_syn_roster_item", "owner_jid", "varchar(255)"},  // the longest bare JID a roster takes
    {"quillondb", "t_syn_roster_item", "item_jid", "varchar(255)"},
    {"quillondb", "t_syn_private", "owner_jid", "varchar(128)"},
    {"quillondb", "t_syn_logout", "owner_jid", "varchar(128)"},
    {"quillondb", "t_syn_offline_msg", "owner_jid", "varchar(128)"},
    {"quillondb", "t_syn_roster_item", "itemnode", "mediumtext"},
    {"quillondb", "t_syn_private", "xml", "mediumtext"},
    {"quillondb", "t_syn_offline_msg", "xml", "mediumtext"},
    {"quillonmsg", "t_user_vcard", "JID", "varchar(128)"},
};

// Reads each type from information_schema through one session. No default database is needed,
// since the database name is part of the condition.
TEST_F(Schema, ColumnTypesFitHowTheValuesAreUsed) {
    Session s("");
    for (const auto& c : kTypes) {
        // The first literal is wrapped in std::string because two plain literals cannot be joined
        // with +; from there on each + appends to a string. LOWER brings the server's answer to
        // the lower case that kTypes is written in.
        std::string type = s.cell(std::string("SELECT LOWER(COLUMN_TYPE) FROM information_schema.COLUMNS WHERE ") +
                                  "TABLE_SCHEMA = '" + db(c.database) + "' AND TABLE_NAME = '" + c.table +
                                  "' AND COLUMN_NAME = '" + c.column + "'");
        EXPECT_EQ(type, c.column_type) << c.database << "." << c.table << "." << c.column;
    }
    // Row numbers the statements rely on being given by the database.
    for (const char* col : {"t_syn_offline_msg.msg_index", "t_conference_rooms.id"}) {
        // Splits "table.column" at the dot. For "t_conference_rooms.id" find gives 18, so t takes
        // the first 18 characters and c starts at 19, which leaves "id". c is worked out from
        // t.size(), so t has to be declared first.
        std::string t(col, std::string(col).find('.')), c(std::string(col).substr(t.size() + 1));
        // The programs' insert into t_syn_offline_msg gives no msg_index, yet rows are later
        // deleted by that number. Without auto_increment the insert would fail or the rows could
        // not be told apart.
        EXPECT_EQ(s.cell("SELECT EXTRA FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + db("quillondb") +
                         "' AND TABLE_NAME = '" + t + "' AND COLUMN_NAME = '" + c + "'"),
                  "auto_increment")
            << col;
    }
}

// ---------------------------------------------------------------------------

TEST_F(Schema, EveryTableIsInnoDbAndEveryTextIsUtf8mb4) {
    // One session serves all four databases, as the queries name the schema in their condition
    // instead of using a default one.
    Session s("");
    for (const char* d : kDatabases) {
        // TABLE_COLLATION is the table's default and is what a text column added later would take.
        // information_schema.TABLES would list views as well, with no engine, so a view added to
        // the scripts would fail the engine check below unless the query leaves views out.
        Outcome t = s.run("SELECT TABLE_NAME, ENGINE, TABLE_COLLATION FROM information_schema.TABLES "
                          "WHERE TABLE_SCHEMA = '" + db(d) + "'");
        ASSERT_EQ(t.error, "");
        // Without this check a database that has no tables, or whose name is misspelt in
        // kDatabases, would pass, because the loop below would have nothing to look at.
        EXPECT_FALSE(t.rows.empty()) << d;
        for (const auto& r : t.rows) {
            // The engine matters beyond speed: InnoDB brings transactions, row locks and rows
            // stored in primary key order, the last of which the roster table's key is built on.
            EXPECT_EQ(r[1], "InnoDB") << d << "." << r[0];
            // rfind with start position 0 can match at the beginning only, so this reads "starts
            // with utf8mb4". utf8mb4_general_ci gives 0 and passes; utf8_general_ci gives npos and
            // fails.
            EXPECT_EQ(r[2].rfind("utf8mb4", 0), 0u) << d << "." << r[0] << " " << r[2];
        }
        // A column may have a character set of its own that differs from its table's default, so
        // the columns are asked separately. Numbers and dates have NULL there and are left out.
        // Each row that comes back is an offender, already written as "table.column charset" for
        // the message.
        Outcome c = s.run("SELECT CONCAT(TABLE_NAME, '.', COLUMN_NAME, ' ', CHARACTER_SET_NAME) "
                          "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + db(d) +
                          "' AND CHARACTER_SET_NAME IS NOT NULL AND CHARACTER_SET_NAME <> 'utf8mb4'");
        ASSERT_EQ(c.error, "");
        // Collected first, so that one failure names all the offending columns of a database and
        // not just the first.
        std::vector<std::string> bad;
        for (const auto& r : c.rows) bad.push_back(r[0]);
        EXPECT_TRUE(bad.empty()) << d << ":\n" << join(bad);
    }
}

// ---------------------------------------------------------------------------
// What the statements search by leads an index.

struct SearchKey {
    // Base name, as in TypeCase.
    const char* database;
    const char* table;
    // The column that must stand first in some index of the table; other columns may follow it
    // there.
    const char* column;
};

// An index on several columns helps a search only from its first column on. t_xms_notice_user is
// listed with both user_id and notice_id: a single key (user_id, notice_id) would serve the first
// and leave the second without help, so the table needs two indexes. When a program starts to
// search by another column, add the column here along with its key.
const std::vector<SearchKey> kSearchKeys = {
    {"orb5", "t_user", "PID"},
    {"orb5", "t_user", "JID"},
    {"orb5", "t_user", "LoginName"},
    {"orb5", "t_user", "AccountID"},
    {"orb5", "t_user", "DepartmentID"},
    {"orb5", "t_user_info", "PID"},
    {"orb5", "t_user_info", "siplinkcode"},
    {"orb5", "t_enterprise", "AccountID"},
    {"orb5", "t_enterprise", "Domain"},
    {"orb5", "t_enterprise", "Host"},
    {"orb5", "t_enterprise_info", "AccountID"},
    {"orb5", "t_enterprise_dept", "ID"},
    {"orb5", "t_enterprise_dept", "Mapping"},
    {"orb5", "t_syn_vcard_temp", "owner_jid"},
    {"orb5", "t_syn_vcard_temp", "PID"},
    {"orb5", "t_user_search_gram", "gram"},
    {"orb5", "t_syn_photo", "photohash"},
    {"orb5", "t_user_online", "JID"},
    {"orb5", "t_auto_module", "Domain"},
    {"orb5", "t_other_msg", "msg_pri"},
    {"orb5", "t_user_account", "PID"},
    {"orb5", "t_user_assoc_channels", "PID"},
    {"orb5", "t_enterprise_assoc_channels", "AccountID"},
    {"orb5", "t_auth_multiple", "RoleId"},
    {"orb5", "t_auth_roles_mapping", "RoleId"},
    {"orb5", "t_xms_notice_group", "notice_id"},
    {"orb5", "t_xms_notice_user", "user_id"},
    {"orb5", "t_xms_notice_user", "notice_id"},
    {"orb5", "t_xms_vote_group", "voter_id"},
    {"orb5", "t_xms_voter_send", "pid"},
    {"orb5", "t_xms_msg_group", "id"},
    {"orb5", "t_xms_msg_user", "user_id"},
    {"orb5", "t_xms_send_xml", "id"},
    {"orb5", "t_xms_send_xml", "send_stat"},
    {"orb5", "t_guidemodule", "GuideModuleName"},
    {"orb5", "t_fa_filearkinfotable", "OwnerID"},
    {"quillondb", "t_syn_roster_item", "owner_jid"},
    {"quillondb", "t_syn_roster_group", "owner_jid"},
    {"quillondb", "t_syn_roster_unraised", "owner_jid"},
    {"quillondb", "t_syn_private", "owner_jid"},
    {"quillondb", "t_syn_logout", "owner_jid"},
    {"quillondb", "t_syn_user_psign", "JID"},
    {"quillondb", "t_syn_offline_msg", "owner_jid"},
    {"quillondb", "t_syn_offline_msg", "msg_time"},
    {"quillondb", "t_online_counts", "day_year"},
    {"quillondb", "t_online_users", "c_id"},
    {"quillondb", "t_online_users", "field"},
    {"quillondb", "t_online_user_routes", "start_time"},
    {"quillondb", "t_service_type", "service_jid"},
    {"quillondb", "t_domain_service_type", "service_type"},
    {"quillondb", "t_conference_rooms", "ent_area"},
    {"quillondb", "t_syn_conference", "roomid"},
    {"quillondb", "t_sys_im_sysinfo", "type"},
    {"smsdb", "t_smsparam", "paramkey"},
    {"quillonmsg", "t_user_vcard", "JID"},
};

// Gathers the failures and reports them together, so that a dropped or reordered key shows with
// all the searches it served.
TEST_F(Schema, SearchedColumnsLeadAnIndex) {
    Session s("");
    std::vector<std::string> unindexed;
    for (const auto& k : kSearchKeys) {
        // STATISTICS has one row per column of each index, so this counts the indexes that begin
        // with the column, the primary key among them. A column that stands second in an index has
        // SEQ_IN_INDEX 2 and is not counted. COUNT gives a row even when nothing matches, so the
        // answer is then "0".
        std::string n = s.cell(std::string("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE ") +
                               "TABLE_SCHEMA = '" + db(k.database) + "' AND TABLE_NAME = '" + k.table +
                               "' AND COLUMN_NAME = '" + k.column + "' AND SEQ_IN_INDEX = 1");
        // Cells come back as text, hence the comparison with "0" and not with a number.
        if (n == "0") unindexed.push_back(std::string(k.database) + "." + k.table + "." + k.column);
    }
    EXPECT_TRUE(unindexed.empty()) << "no index begins with:\n" << join(unindexed);
}

// Keys shaped for the searches that walk many users: the directory search and
// the vCard's department lookup test every user of a department with
// LIKE '%...%'.  A covering key lets that walk read the key alone, never the
// rows; a key that offers the optimizer a walk over all of an enterprise's rows
// instead must not exist.
struct KeyShape {
    // Base name; the callers add the suffix, either by db() or by hand.
    const char* database;
    const char* table;
    // The key is looked up by this name, so a key with the right columns under another name does
    // not satisfy the check.
    const char* index;
    // Compared as one text, so order counts: the same columns in another order are a different
    // key.
    const char* columns;  // in key order, joined by ","; "" = no such key
    // Used only to put a loaded database back into its earlier state before the scripts are loaded
    // over it.
    const char* older;    // what an earlier script made of it
};

// In the first row DepartmentID leads, which finds the department; the four columns after it are
// there to be read and not to be searched by, since a LIKE that begins with % cannot use a key's
// order. Take one of them out and a search reading it must fetch the row of each user it tests.
// The second row is a key that has to be absent, and the older state is to have it on AccountID.
const std::vector<KeyShape> kKeyShapes = {
    {"orb5", "t_user", "idx_user_department", "DepartmentID,PID,JID,LoginName,UserName", "DepartmentID"},
    {"orb5", "t_user_info", "idx_user_info_account", "", "AccountID"},
};

// Gives the columns of one key as text, such as "DepartmentID,PID,JID,LoginName,UserName".
// database is the full name with its suffix, so the session may stand on any database.
// GROUP_CONCAT over no rows gives NULL, which a session returns as the text "NULL"; IFNULL makes
// it '' so that a missing key equals the "" in KeyShape.
std::string key_columns(Session& s, const std::string& database, const KeyShape& k) {
    return s.cell("SELECT IFNULL(GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX), '') "
                  "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = '" + database +
                  "' AND TABLE_NAME = '" + k.table + "' AND INDEX_NAME = '" + k.index + "'");
}

// The shapes after a plain first load. The next test checks the same shapes after a load over a
// database that still has the older ones; a script may get one right and the other wrong.
TEST_F(Schema, KeysOfTheWideSearchesHaveTheirShape) {
    Session s("");
    for (const auto& k : kKeyShapes)
        EXPECT_EQ(key_columns(s, db(k.database), k), k.columns) << k.table << "." << k.index;
}

// A database made by an earlier script gets the current keys and password
// collation when the script is loaded again; its rows stay.
TEST(LoadScript, LoadOverAnOlderDatabaseBringsItsKeysUpToDate) {
    // Loads the current scripts, turns the keys and the password columns back to their earlier
    // form, adds a row, and loads again. The second load has to notice that existing keys have the
    // wrong columns; creating what is missing would not do, since the key's name is already taken.
    const std::string suffix = qt::unique_name("_oldkeys");
    int status = 0;
    std::string out = quillon::dbtest::run_load_script(suffix, &status);
    ASSERT_EQ(status, 0) << out;
    for (const auto& k : kKeyShapes) {
        Session s(k.database + suffix);
        // For the first row this gives "ALTER TABLE t_user DROP INDEX idx_user_department, ADD
        // INDEX idx_user_department (DepartmentID)". Dropping and adding in one statement lets the
        // new key take the old one's name. The second row has empty columns, so there is nothing
        // to drop, and only the unwanted key on AccountID is added.
        const std::string drop = *k.columns ? std::string(" DROP INDEX ") + k.index + "," : "";
        ASSERT_EQ(s.run(std::string("ALTER TABLE ") + k.table + drop + " ADD INDEX " + k.index + " (" + k.older +
                        ")").error,
                  "")
            << k.index;
    }
    {
        // A session of its own block again, ended before the scripts are loaded.
        Session orb("orb5" + suffix);
        // Passwords of an earlier script compared without regard to letter case.
        ASSERT_EQ(orb.run("ALTER TABLE t_user MODIFY Password varchar(64) COLLATE utf8mb4_general_ci, "
                          "MODIFY IMPassword varchar(64) COLLATE utf8mb4_general_ci").error,
                  "");
        // Written while the older keys and collation are in place, so the load has a row to carry
        // over. The capital S of the password is what lets the last checks tell the two collations
        // apart.
        ASSERT_EQ(orb.run("INSERT INTO t_user (AccountID, JID, LoginName, UserName, DepartmentID, Password) "
                          "VALUES (1, 'zoe@quillon.local', 'zoe', 'Zoe', 1, 'Secret')").error,
                  "");
    }
    out = quillon::dbtest::run_load_script(suffix, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "") << "load over the older keys printed warnings or errors";
    // No default database is needed here, because key_columns is given the full name of the
    // database to look in.
    Session s("");
    for (const auto& k : kKeyShapes)
        EXPECT_EQ(key_columns(s, k.database + suffix, k), k.columns) << k.table << "." << k.index;
    Session orb("orb5" + suffix);
    // Asks by JID and department together, so the row must have kept its values and not merely its
    // place.
    EXPECT_EQ(orb.cell("SELECT COUNT(*) FROM t_user WHERE JID = 'zoe@quillon.local' AND DepartmentID = 1"), "1");
    // Both columns are expected to have the same collation, so the order in which GROUP_CONCAT
    // meets them does not matter. A _bin collation compares character codes, and nopad makes a
    // space at the end count: 'Secret' and 'Secret ' differ.
    EXPECT_EQ(orb.cell("SELECT GROUP_CONCAT(COLLATION_NAME) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA "
                       "= DATABASE() AND TABLE_NAME = 't_user' AND COLUMN_NAME IN ('Password', 'IMPassword')"),
              "utf8mb4_nopad_bin,utf8mb4_nopad_bin");
    // Under the older utf8mb4_general_ci this would find the row and give 1.
    EXPECT_EQ(orb.cell("SELECT COUNT(*) FROM t_user WHERE Password = 'secret'"), "0");
    // The counterpart of the line before: a 0 there proves something only if the right spelling
    // still finds the row.
    EXPECT_EQ(orb.cell("SELECT COUNT(*) FROM t_user WHERE Password = 'Secret'"), "1");
    qt::drop_databases(suffix);
}

// Loads the scripts into databases of their own, runs `older` on one of them
// (what an earlier script or a restored dump left), then loads the scripts
// again, which must print nothing.  The databases stay for the caller.
void load_over(const std::string& suffix, const std::string& database, const std::vector<std::string>& older) {
    // The ASSERT checks leave this function only, not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE, without which a test would go on with databases
    // that were never brought into the older state.
    int status = 0;
    std::string out = quillon::dbtest::run_load_script(suffix, &status);
    // ASSERT, because the statements in `older` need the loaded tables. What the first load prints
    // is not judged here; LoadsWithoutWarningsAndAgainOverItsOwnData does that.
    ASSERT_EQ(status, 0) << out;
    {
        // One session runs the statements in the order given, and the first that fails ends the
        // helper. Later ones may build on earlier ones, as when a table is dropped and then made
        // in its old form.
        Session s(database + suffix);
        for (const std::string& sql : older) ASSERT_EQ(s.run(sql).error, "") << sql;
    }
    // The load under test. Both checks after it are EXPECT, so the caller's own checks still run
    // and show what state the load left.
    out = quillon::dbtest::run_load_script(suffix, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "") << "the second load printed warnings or errors";
}

// A database of an earlier script has no tables of the version raises still
// owed: the next load of the scripts adds them, and keeps every other row.
TEST(LoadScript, LoadOverAnOlderDatabaseAddsTheTablesOfOwedRaises) {
    // The helper works on one database per call, so it is called twice with the same suffix, and
    // the scripts are loaded four times in all. The roster row is written after the first load and
    // so has to outlast three more.
    const std::string suffix = qt::unique_name("_owed");
    ASSERT_NO_FATAL_FAILURE(load_over(suffix, "quillondb",
                                      {"DROP TABLE t_syn_roster_unraised",
                                       "INSERT INTO t_syn_roster_item (owner_jid, item_jid) VALUES ('kim@quillon.local', "
                                       "'lee@quillon.local')"}));
    // Leaves quillondb alone apart from loading over it once more, which also shows that the table
    // added by the call before does not trouble a further load.
    ASSERT_NO_FATAL_FAILURE(load_over(suffix, "orb5", {"DROP TABLE t_enterprise_unraised"}));
    Session im("quillondb" + suffix);
    // An insert shows more than a look at information_schema would: the table is there, it takes a
    // row, and ID may be left out.
    EXPECT_EQ(im.run("INSERT INTO t_syn_roster_unraised (owner_jid) VALUES ('kim@quillon.local')").error, "");
    // The roster table was not dropped, so the row must have come through the loads exactly once.
    EXPECT_EQ(im.cell("SELECT COUNT(*) FROM t_syn_roster_item WHERE owner_jid = 'kim@quillon.local'"), "1");
    Session orb("orb5" + suffix);
    // Names no column at all, so it succeeds only if the table can fill each of its columns by
    // itself.
    EXPECT_EQ(orb.run("INSERT INTO t_enterprise_unraised () VALUES ()").error, "");
    qt::drop_databases(suffix);
}

// A dump restored without the triggers that keep the pieces of the directory
// search's texts leaves the pieces behind the texts; the next load of the
// script takes them again from every user.
TEST(LoadScript, LoadAfterTheSearchTriggersWentMissingTakesThePiecesAgain) {
    // The order inside `older` makes the gap. The user is added as Ozzy, then the update trigger
    // is dropped, and only then is the name changed to Yuri, so nothing tells the pieces table of
    // the change. With the trigger still there the pieces would follow by themselves and the load
    // would have nothing to mend. PID 900 is given outright so that the later statements can name
    // the row.
    const std::string suffix = qt::unique_name("_pieces");
    ASSERT_NO_FATAL_FAILURE(load_over(
        suffix, "orb5",
        {"INSERT INTO t_user (PID, AccountID, JID, LoginName, UserName) VALUES (900, 1, 'kim@quillon.local', 'kim', "
         "'Ozzy')",
         "DROP TRIGGER t_user_search_grams_upd", "UPDATE t_user SET UserName = 'Yuri' WHERE PID = 900"}));
    Session orb("orb5" + suffix);
    // Yuri's pieces are there, Ozzy's gone.
    EXPECT_EQ(orb.cell("SELECT GROUP_CONCAT(LOWER(gram) ORDER BY gram) FROM t_user_search_gram WHERE PID = 900 "
                       "AND gram IN ('yu', 'ur', 'ri', 'oz', 'zz', 'zy')"),
              "ri,ur,yu");
    // The load must bring the trigger back too; with the pieces alone mended, the next change of a
    // name would leave them behind again.
    EXPECT_EQ(orb.cell("SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE() AND "
                       "TRIGGER_NAME = 't_user_search_grams_upd'"),
              "1");
    qt::drop_databases(suffix);
}

// The roster rows of an earlier script (no primary key, a contact may repeat)
// get the owner-ordered key when the script is loaded again; every row stays.
TEST(LoadScript, LoadOverAnOlderRosterTableStoresItsRowsInOwnerOrder) {
    // Replaces the roster table with its earlier form and gives it three rows, two of them for the
    // same owner and contact. Those two are the hard part: a primary key on owner_jid and item_jid
    // alone would refuse the second, and a load that got round this by dropping repeats would lose
    // a row.
    const std::string suffix = qt::unique_name("_oldroster");
    ASSERT_NO_FATAL_FAILURE(load_over(
        suffix, "quillondb",
        {"DROP TABLE t_syn_roster_item",
         "CREATE TABLE t_syn_roster_item (owner_jid varchar(255) NOT NULL DEFAULT '', item_jid varchar(255) NOT NULL "
         "DEFAULT '', item_name varchar(128) DEFAULT NULL, subscription varchar(16) DEFAULT NULL, ask varchar(16) "
         "DEFAULT NULL, itemnode mediumtext DEFAULT NULL, KEY idx_roster_item_owner (owner_jid, item_jid)) "
         "ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci",
         "INSERT INTO t_syn_roster_item (owner_jid, item_jid, itemnode) VALUES ('b@q', 'x@q', '<item/>'), ('a@q', "
         "'y@q', '<item/>'), ('a@q', 'y@q', '<item again=\"1\"/>')"}));
    Session im("quillondb" + suffix);
    // itemnode is part of the order because the two rows of a@q agree in owner and contact. The
    // one with "again" comes first, as a space sorts before a slash. item_name is left out of the
    // CONCAT: it is NULL in these rows, and one NULL would make the whole text NULL.
    EXPECT_EQ(im.cell("SELECT GROUP_CONCAT(CONCAT(owner_jid, ' ', item_jid, ' ', itemnode) ORDER BY owner_jid, "
                      "itemnode SEPARATOR '|') FROM t_syn_roster_item"),
              "a@q y@q <item again=\"1\"/>|a@q y@q <item/>|b@q x@q <item/>");
    // Names each key with its columns in order. InnoDB keeps rows in primary key order, so
    // owner_jid at the front puts one owner's contacts next to each other, and id at the end keeps
    // repeated contacts apart. As id does not lead the primary key, it has a key of its own. The
    // older idx_roster_item_owner is absent from the expected text, so the load has to remove it.
    // idx sorts before PRIMARY since case is ignored.
    EXPECT_EQ(im.cell("SELECT GROUP_CONCAT(DISTINCT INDEX_NAME, ':', COLUMN_NAME ORDER BY INDEX_NAME, SEQ_IN_INDEX) "
                      "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
                      "'t_syn_roster_item'"),
              "idx_roster_item_id:id,PRIMARY:owner_jid,PRIMARY:item_jid,PRIMARY:id");
    // A contact repeated by a later store is still taken.
    EXPECT_EQ(im.run("INSERT INTO t_syn_roster_item (owner_jid, item_jid) VALUES ('a@q', 'y@q')").error, "");
    qt::drop_databases(suffix);
}

// One row per key where readers refuse or misread a second row.
struct UniqueCase {
    // Base name of the database the insert runs in.
    const char* database;
    // Run twice exactly as written, so it must name the key's value and leave out anything the
    // database numbers itself.
    const char* insert;
};

// The readers of these tables expect a single answer per key: one status per JID, one picture per
// hash, one logout time per owner, one stored XML per owner and namespace. In the last case the
// key takes in ns as well, so the same owner may have rows under other namespaces.
const std::vector<UniqueCase> kUnique = {
    {"orb5", "INSERT INTO t_user_online (JID, Status) VALUES ('dup@quillon.local', 1)"},
    {"orb5", "INSERT INTO t_syn_photo (photohash, phototype) VALUES ('0123abcd', 'image/png')"},
    {"quillondb", "INSERT INTO t_syn_logout (owner_jid, logout_time) VALUES ('dup@quillon.local', '1700000000')"},
    {"quillondb", "INSERT INTO t_syn_private (owner_jid, ns, xml) VALUES ('dup@quillon.local', 'storage:x', '<x/>')"},
};

// The first insert has to succeed, otherwise the refusal of the second would say nothing about the
// key.
TEST_F(Schema, SecondRowForAOneRowKeyIsRefused) {
    for (const auto& u : kUnique) {
        Session s(db(u.database));
        EXPECT_EQ(s.run(u.insert).error, "") << u.insert;
        Outcome again = s.run(u.insert);
        // Looks for the server's own words for a broken unique key. Any other error, such as an
        // unknown column, does not count as the refusal wanted here, and the message prints it.
        EXPECT_NE(again.error.find("Duplicate entry"), std::string::npos) << u.insert << ": " << again.error;
    }
}

// ---------------------------------------------------------------------------
// Statements exactly as the programs send them run on the fresh databases
// without error or warning.  expect_rows < 0: the row count is not checked;
// first_cell empty: the first cell is not checked.

struct StatementCase {
    // Base name of the database that is the session's default when the statement runs; the
    // statements name their tables without one.
    const char* database;
    // Kept letter for letter as the program sends it, odd spacing, quotes and letter case
    // included, since those are part of what is tested.
    const char* sql;
    // -1 is used for writes and for the full reads of the lookup lists, whose length is left to
    // the seed.
    int expect_rows;
    // The first column of the first row as text, with SQL NULL written "NULL". Since "" means not
    // checked, an expected empty value cannot be stated here; the query for the password parameter
    // checks only that there is one row.
    const char* first_cell;
};

// The order is part of the data, as the rows run from top to bottom on the same databases.
// vcard_version is set to 7, raised by one, then read as 8. The administrator goes online with
// status 1 and is moved to 2, so the later list of members with status 1 is empty. PwdType is
// looked for before it is inserted and gives no row. The offline message is stored at 1700000000,
// and the purge limit 1699913600 lies 86,400 seconds, one day, before it. New cases must not
// disturb such chains.
const std::vector<StatementCase> kStatements = {
    // storage module, orb5
    {"orb5", "select  AccountID,AccountName,Domain from t_enterprise where host= '127.0.0.1'", 1, "1"},
    {"orb5", "select IMPassword from t_user where JID ='admin@quillon.local'", 1, "tulip904"},
    {"orb5",
     "select t1.PID, t1.AccountID, 0, t1.JID, t1.Password, t1.Status, t2.AccountName, t2.Domain, t2.EnterpriseId, "
     "t1.UserName, t1.IsAdmin,t3.Email, t1.superadmin, t2.AssistantURL, t2.Host, t2.FirstChanel, t2.VisableChanels, "
     "t1.IMPassword from t_user t1, t_enterprise t2,t_user_info t3 where LoginName ='admin' and t2.Status = 0 and "
     "t1.AccountID = t2.AccountID  and t1.PID = t3.PID ",
     1, ""},
    {"orb5",
     "SELECT distinct OrderTypeID from t_enterprise_assoc_channels  where AccountID = '1' union SELECT OrderTypeID "
     "from t_user_assoc_channels  where pid = '1' and OrderTypeID <> 1",
     0, ""},
    {"orb5",
     "select t2.OrderTypeID, t1.Ext5, t1.Ext6, t1.Ext1, t1.Ext2 from t_supplier_channels t1, t_user_assoc_channels t2 "
     "where t2.PID = '1' and t1.IsDelete = 0 and t2.ChannelID = t1.ID  and t2.OrderTypeID in (2,3) LIMIT 10",
     0, ""},
    {"orb5",
     "select t2.Status from t_user t1,t_user_account t2 where t1.JID='admin@quillon.local' and t1.PID=t2.PID and "
     "t2.ProductID='1' ",
     0, ""},
    {"orb5",
     "select c.LoginName,c.UserName,c.JID,a.NickName,a.Email,a.Title,b.AccountName,b.Domain,d.Name,e.gender,e.p_sign "
     "from t_user_info a,t_enterprise b,t_user c,t_enterprise_dept d ,t_syn_vcard_temp e where  "
     "b.Domain ='quillon.local'and a.AccountID = b.AccountID and c.PID =a.PID and ( (c.UserName like  '%adm%' or "
     "c.JID like '%adm%@quillon.local%' or c.LoginName like  '%adm%') or  a.NickName like '%adm%' or  e.p_sign like "
     "'%adm%' or  a.Title like '%adm%' or  a.TitleDesc like '%adm%' or  a.Email like '%adm%') and  "
     "d.ID = c.DepartmentID  and e.owner_jid = c.JID and e.PID = c.PID  order by c.UserName limit 0,20",
     1, "admin"},
    {"orb5",
     "select d.LoginName,d.UserName,a.Title,a.TitleDesc,a.NickName,a.Country,e.Province,e.City,a.District,a.Addr,"
     "a.Tel,a.TelExt,a.Mobile,a.Fax,a.Email,a.Memo,a.BirthDay,a.Addr,a.MobileExt,b.given,b.family,b.Person_url,"
     "b.role,b.gender,c.HomeUrl,b.work_pcode,b.org_unit,b.p_sign,b.person_street,b.person_region,"
     "b.person_localcity,b.person_pcode,b.person_country,b.person_voice,b.person_fax,b.person_cell,"
     "b.vcard_photo_id,c.AccountName,e.Addr as EntAddr,c.HomeUrl from t_user_info a,t_syn_vcard_temp b,"
     "t_enterprise c,t_user d,t_enterprise_info e where b.owner_jid ='admin@quillon.local' and b.PID = a.PID and "
     "c.AccountID = a.AccountID and d.PID = b.PID and d.PID = a.PID and e.AccountID = a.AccountID",
     1, "admin"},
    {"orb5",
     "update t_user_info a,t_syn_vcard_temp b,t_user c set c.UserName = '管理员',a.NickName = 'boss',"
     "b.Person_url =' http://x',b.Vcard_version = '7'  where b.owner_jid  ='admin@quillon.local' and  "
     "a.PID = b.PID and c.PID = b.PID",
     -1, ""},
    {"orb5", "update t_enterprise set OrganizeVersion = OrganizeVersion + 1", -1, ""},
    {"orb5", "update t_syn_vcard_temp set vcard_version = vcard_version+1  where owner_jid ='admin@quillon.local'",
     -1, ""},
    {"orb5", "select vcard_version from t_syn_vcard_temp where owner_jid = 'admin@quillon.local'", 1, "8"},
    {"orb5",
     "select phototype,photohash from t_syn_photo a,t_syn_vcard_temp b  where a.photohash = b.vcard_photo_id and "
     "b.owner_jid ='admin@quillon.local'",
     0, ""},
    {"orb5", "insert into t_user_online(JID, Status) values( \"admin@quillon.local\",\"1\" )", -1, ""},
    {"orb5", "update t_user_online set Status = \"2\"  where JID = \"admin@quillon.local\" ", -1, ""},
    {"orb5", "update t_user set LoginDate = now()  where JID = \"admin@quillon.local\" ", -1, ""},
    {"orb5",
     "update  t_enterprise set LoginDate=\"2024-3-05 08:09:10\"", -1, ""},
    {"orb5",
     "select ID,msg_from,msg_time,msg_type,msg_to,msg_to_type, msg_body from t_other_msg  where msg_pri = 3 and "
     "msg_state = 1",
     0, ""},
    {"orb5",
     "select  b.Domain from t_enterprise a,t_auto_module b where a.Domain=b.Domain and a.host='127.0.0.1'", 0, ""},
    {"orb5",
     "SELECT d.UserID,e.JID,b.RoleName FROM t_auth_intro a,t_auth_roles b ,t_auth_roles_mapping c,t_auth_multiple d, "
     "t_user e WHERE  d.RoleId =c.RoleId AND c.IntroId = a.Id AND a.Id = 114 AND c.RoleId = b.Id AND e.PID = d.UserID",
     0, ""},
    {"orb5",
     "select count(*) from t_user,t_xms_notice_user where t_user.PID=t_xms_notice_user.user_id and "
     "t_user.JID='admin@quillon.local' and t_xms_notice_user.send_state='0' ",
     1, "0"},
    {"orb5",
     "insert into t_xms_voter_send(pid,voter_id,send_state,send_time) select group_id,voter_id,'0','1700000000' "
     "from t_xms_vote_group where voter_id='5' and `type` = '1'",
     -1, ""},
    {"orb5",
     "insert into t_xms_msg_user(id,user_id,msg_id,send_state,send_time) select xml_id,group_id,id,'0','1700000000' "
     "from t_xms_msg_group where id='5' and `type` = '1'",
     -1, ""},
    {"orb5",
     "insert into t_xms_notice_user(user_id,notice_id,group_id,send_state,send_time)  select PID,'5','1','0',"
     "'1700000000' from t_user where DepartmentID='1' ",
     -1, ""},
    {"orb5",
     " DELETE FROM t_xms_notice_user WHERE notice_id ='5' AND send_state='0'  AND user_id =(SELECT user_id FROM "
     "t_xms_notice WHERE id='5' LIMIT 1)",
     -1, ""},
    {"orb5", "select distinct departmentMapping from t_user where AccountID = '1'  and DepartmentMapping like '1,%'",
     1, "1,"},
    {"orb5", "update t_xms_send_xml set send_stat='1' where send_stat='0' ", -1, ""},
    {"orb5",
     "select b.JID from  t_user_info a,t_user b  where a.PID = b.PID and a.siplinkcode  in (\"801\",\"802\")", 0, ""},
    // console, orb5
    {"orb5", "select AccountID from t_enterprise limit 1", 1, "1"},
    {"orb5", "select AccountID from t_enterprise LIMIT 1", 1, "1"},
    {"orb5", "select EnterpriseId from t_enterprise where AccountID = '1'", 1, "NULL"},  // entered by the administrator
    {"orb5", "select AccountID, PID from t_user where LoginName = 'admin' limit 1", 1, "1"},
    {"orb5", "select * from t_province", -1, ""},
    {"orb5", "select * from t_city", -1, ""},
    {"orb5", "select * from t_area", -1, ""},
    {"orb5", "select * from t_industry", -1, ""},
    {"orb5", "select * from t_subindustry", -1, ""},
    {"orb5", "insert into t_guidemodule set GuideModuleName = 'OrgMgr', GuideIndex = 1", -1, ""},
    {"orb5", "update t_guidemodule set GuideIndex = 2 where GuideModuleName = 'OrgMgr'", -1, ""},
    {"orb5", "select * from t_guidemodule where GuideModuleName = 'OrgMgr'", 1, "OrgMgr"},
    {"orb5", "select * from t_guidemodule where GuideModuleName = 'PwdType'", 0, ""},
    {"orb5", "select PID from t_user where AccountID = '1' and LoginName = 'admin'", 1, "1"},
    {"orb5", "select PID from t_user where PID = '1' and Password = 'tulip904'", 1, "1"},
    {"orb5", "select superadmin from t_user where PID = '1'", 1, "1"},
    {"orb5",
     "SELECT a.PID, a.JID, a.AccountID, a.UserName, a.LoginName, a.Password, b.NickName,"
     "Getfulldepartment(c.AccountID,c.ID,c.Mapping) AS DepartmentPath, a.IsAdmin, a.superadmin,b.Tel, b.Fax, "
     "b.Mobile, b.Email, b.Country, b.City, b.District, b.Addr, b.Memo, b.TelAreaCode, b.TelExt, b.FaxAreaCode, "
     "b.FaxExt, b.BirthDay, b.Title, b.Province, c.ID as DeptID, c.Mapping as DeptMapping, c.Name as DeptName FROM "
     "t_user AS a LEFT JOIN t_user_info AS b ON a.AccountID = b.AccountID AND a.PID = b.PID LEFT JOIN "
     "t_enterprise_dept AS c ON a.AccountID = c.AccountID AND a.DepartmentID = c.ID WHERE a.PID = 1",
     1, "1"},
    {"orb5",
     "select t1.AccountID, t1.AccountName, t1.AccountNameExt, t1.HomeUrl, t1.Industry, t1.SubIndustry, t1.Domain,"
     "t1.CreateDate, t2.memo, t1.EnterpriseId, t2.Province, t2.City, t2.District, t2.Addr, t2.LawOnwer, t2.Email, "
     "t2.QQ, t2.Tel, t1.DomainBeChange from t_enterprise t1 left join t_enterprise_info t2 on t1.AccountID = "
     "t2.AccountID where t1.AccountID = '1'",
     1, "1"},
    {"orb5",
     "update t_enterprise set AccountName = 'a\\'b', AccountNameExt = '', HomeUrl = '', Industry = '制造业',"
     "SubIndustry = '汽车制造业', CreateDate = '2020-05-06 00:00:00', OrganizeVersion = OrganizeVersion + 1,"
     "EnterpriseId = 1  where AccountID = '1'",
     -1, ""},
    {"orb5",
     "update t_enterprise_info set LawOnwer = '', Tel = '', Province = '广东省',city = '广州市', District = '天河区', "
     "Addr = '', Email = '', QQ = '', memo = '' where AccountID = '1'",
     -1, ""},
    {"orb5", "select Count(1) from t_user where AccountID = '1' and IsDelete = 0", 1, "1"},
    {"orb5",
     "SELECT a.PID, a.AccountID, a.UserName, b.title, a.logindate,Getfulldepartment(c.AccountID,c.ID,c.Mapping) AS "
     "DepartmentPath, '在线' as UserStatus FROM t_user AS a LEFT JOIN t_user_info AS b ON a.AccountID = b.AccountID "
     "AND a.PID = b.PID LEFT JOIN t_enterprise_dept AS c ON a.AccountID = c.AccountID AND a.DepartmentID = c.ID "
     "WHERE (a.AccountID = '1')and(a.IsDelete = 0)and(a.jid in (select jid from t_user_online where status = 1))",
     0, ""},
    {"orb5",
     "select PID, UserName, JID from t_user where AccountID = '1' and IsDelete = 0 and Lower(JID) "
     "in('admin@quillon.local')",
     1, "1"},
    {"orb5", "insert into t_guidemodule set GuideModuleName = 'PwdType', GuideIndex = 1", -1, ""},
    {"orb5", "update t_guidemodule set GuideIndex = 1 where GuideModuleName = 'PwdType'", -1, ""},
    {"orb5", "delete from t_guidemodule where GuideModuleName = 'PwdType'", -1, ""},
    {"orb5", "update t_user set password = md5(password),IMPassword = md5(IMPassword)", -1, ""},
    {"orb5",
     "update t_user set password = (case when loginname = 'admin' then 'tulip904' else '481937' end),IMPassword = "
     "(case when loginname = 'admin' then 'tulip904' else '481937' end)",
     -1, ""},
    {"orb5", "UPDATE t_user\tSET Password = 'tulip904', IMPassword = 'tulip904' where PID = '1'", -1, ""},
    {"orb5", "select Domain from t_enterprise where AccountID = 1", 1, "quillon.local"},
    {"orb5", "select Getfulldepartment('1' , '1', '1,') as DeptPath", 1, "\\默认企业"},
    // storage module, quillondb
    {"quillondb", "select data from t_sys_im_sysinfo where type = 'servername'", 1, ""},
    {"quillondb", "select table_name from t_online_user_routes order by start_time desc limit 0,1 ", 0, ""},
    {"quillondb", "insert into  t_syn_logout  (owner_jid, logout_time ) value ('a@quillon.local','1700000000')", -1,
     ""},
    {"quillondb", "update  t_syn_logout  set logout_time = '1700000100' where owner_jid ='a@quillon.local'", -1, ""},
    {"quillondb", "select logout_time from t_syn_logout where owner_jid ='a@quillon.local'", 1, "1700000100"},
    {"quillondb",
     "insert into t_syn_user_psign ( JID,CreateTime,Content) values ('a@quillon.local','2024-01-02 03:04:05','hi')",
     -1, ""},
    {"quillondb",
     "update t_syn_user_psign set  CreateTime = '2024-01-02 03:05:00', Content = 'ho' where jid = 'a@quillon.local' "
     "and CreateTime ='2024-01-02 03:04:05'",
     -1, ""},
    {"quillondb",
     "select CreateTime,Content from   t_syn_user_psign where jid = 'a@quillon.local' order by CreateTime DESC "
     "limit 0,10",
     1, "2024-01-02 03:05:00"},
    {"quillondb",
     "insert into  t_syn_offline_msg (owner_jid,from_id,msg_time,xml) values ('a@quillon.local','b@quillon.local',"
     "'1700000000','<message to=\\'a@quillon.local\\'/>')",
     -1, ""},
    {"quillondb",
     "delete from t_syn_offline_msg where owner_jid = 'a@quillon.local' order by msg_time limit 5", -1, ""},
    {"quillondb", "select msg_index from t_syn_offline_msg where msg_time < 1699913600 order by msg_time limit 500", 0,
     ""},
    {"quillondb", "delete from  t_syn_offline_msg  where msg_index in (1) and msg_time < 1699913600", -1, ""},
    {"quillondb",
     "insert into  t_syn_roster_item  (owner_jid,item_jid ,itemnode ) values ('a@quillon.local','b@quillon.local',"
     "'<item jid=\\\"b@quillon.local\\\"/>')",
     -1, ""},
    {"quillondb",
     "select item_jid,item_name,subscription,ask,itemnode from  t_syn_roster_item  where owner_jid "
     "='a@quillon.local'",
     1, "b@quillon.local"},
    {"quillondb",
     "insert into t_online_counts  (day_year,day_month,day_day,day_count,add_time ) values ('2024','1','2','5',"
     "'1704164645')",
     -1, ""},
    {"quillondb",
     "insert into t_online_users  (c_id,field ,company_name,day_year,day_month,day_day,day_count,add_time ) values "
     "('1','quillon.local','默认企业','2024','1','2','5','1704164645')",
     -1, ""},
    {"quillondb",
     "select day_count from t_online_users where day_year ='2024' and day_month= '1' and day_day = '2' and c_id = '1'",
     1, "5"},
    {"quillondb", "select actial_num, default_num from t_conference_rooms where ent_area = 'quillon.local'", 1, "0"},
    {"quillondb", "update t_conference_rooms set actial_num =\"0\" where ent_area = \"quillon.local\"", -1, ""},
    {"quillondb", "select id from t_conference_rooms limit 1", 1, ""},
    {"quillondb",
     "select count(*) from t_syn_conference where roomid like '%conference.quillon.local' and roomtype = 1 limit 1", 1,
     "0"},
    {"quillondb",
     "insert into t_lb_history_msg  (msg_type,from_id,to_id,msg_body,msg_font,msg_time) values ('1','a@quillon.local',"
     "'room@conference.quillon.local','hello','','1700000000')",
     -1, ""},
    {"quillondb", "select service_type from  t_service_type  where service_jid ='svc@quillon.local'", 0, ""},
    // console, smsdb
    {"smsdb", "select paramvalue from t_smsparam where paramkey = 'Param1'", 1, ""},
    {"smsdb", "update t_smsparam set Paramvalue = 'someone' where paramkey = 'username'", -1, ""},
    {"smsdb", "select paramvalue from t_smsparam where paramkey = 'username'", 1, "someone"},
    {"smsdb", "update t_smsparam set Paramvalue = '' where paramkey = 'password'", -1, ""},
    {"smsdb", "select paramvalue from t_smsparam where paramkey = 'password'", 1, ""},
    // importer, quillonmsg
    {"quillonmsg", "insert into t_table_name(TableName,Cdate) value('msg_1605',now())", -1, ""},
};

// Counts such as the single user of enterprise 1 rest on the seed, so no test ahead of this one
// may add users to these databases. The round-trip test, which adds the user 'rt' to that
// enterprise, stands further down for this reason to hold.
TEST_F(Schema, StatementsOfTheProgramsRunWithoutErrorOrWarning) {
    for (const auto& c : kStatements) {
        // A new session per statement: only what is stored in the tables carries over to the next
        // case, no session variable or default database.
        Session s(db(c.database));
        Outcome o = s.run(c.sql);
        EXPECT_EQ(o.error, "") << c.sql;
        // Warnings count as failures because a server that is not in strict mode stores a cut or
        // converted value and merely warns. The statement would then seem to work while the data
        // is wrong.
        EXPECT_TRUE(o.warnings.empty()) << c.sql << "\n" << join(o.warnings);
        // Negative means not checked; 0 is a real expectation and is compared.
        if (c.expect_rows >= 0) {
            EXPECT_EQ(static_cast<int>(o.rows.size()), c.expect_rows) << c.sql;
        }
        // The count check above is an EXPECT, so the code gets here even when a row was expected
        // and none came. The test for empty rows keeps rows[0] from being read in that case.
        if (*c.first_cell && !o.rows.empty()) {
            EXPECT_EQ(o.rows[0][0], c.first_cell) << c.sql;
        }
    }
}

// The importer rebuilds the user-name table from the organisation database.
TEST_F(Schema, ImporterUserNameTableFillsFromOrganisationTables) {
    // The statement spans two databases, so the session has no default one and each table is
    // written with its database name.
    Session s("");
    const std::string orb = db("orb5"), msg = db("quillonmsg");
    // Empties the table first, as the fill that follows adds to what is there and would otherwise
    // meet rows it had already written.
    ASSERT_EQ(s.run("delete from " + msg + ".t_user_vcard").error, "");
    // The PID conditions join three tables, so a user lacking either the profile row or the vCard
    // row is left out of the result. Company is filled with NULL, and Department comes from the
    // vCard's org_unit.
    Outcome o = s.run("insert into " + msg + ".t_user_vcard(JID,`Name`,Company,Department,Title)  select a.JID,"
                      "a.LoginName,NULL,c.org_unit,b.Title  from " + orb + ".t_user a," + orb + ".t_user_info b," +
                      orb + ".t_syn_vcard_temp c  where a.PID = b.PID and a.PID = c.PID ");
    ASSERT_EQ(o.error, "");
    // Name is filled from LoginName and not from UserName, hence "admin" and not the
    // administrator's display name.
    EXPECT_EQ(s.cell("SELECT `Name` FROM " + msg + ".t_user_vcard WHERE JID = 'admin@quillon.local'"), "admin");
}

// ---------------------------------------------------------------------------

TEST_F(Schema, SeedLetsTheAdministratorLogInAndTheListsHang) {
    // Follows the console's own path: the first enterprise, then the administrator's PID within
    // it, then the flags of that PID. Each step puts the value found before into its own query.
    Session orb(db("orb5"));
    // Built-in administrator of the first enterprise, as the console logs in.
    std::string account = orb.cell("select AccountID from t_enterprise limit 1");
    // ASSERT, because the queries below are built from this value; with an empty one they would
    // fail in ways that hide the real cause.
    ASSERT_NE(account, "");
    std::string pid = orb.cell("select PID from t_user where AccountID = '" + account + "' and LoginName = 'admin'");
    ASSERT_NE(pid, "");
    // Both flags matter: the account has to have the full rights and must not be marked as
    // deleted, or a login by name would find a row that is of no use.
    EXPECT_EQ(orb.cell("select superadmin from t_user where PID = '" + pid + "'"), "1");
    EXPECT_EQ(orb.cell("select IsDelete from t_user where PID = '" + pid + "'"), "0");
    // The enterprise is served by a host and its users' JIDs end in its domain.
    EXPECT_NE(orb.cell("select Host from t_enterprise where AccountID = " + account), "");
    EXPECT_EQ(orb.cell("select COUNT(*) from t_user u join t_enterprise e on e.AccountID = u.AccountID "
                       "where u.LoginName = 'admin' and u.JID like CONCAT('%@', e.Domain)"),
              "1");
    // Profile rows the console creates with every user.
    EXPECT_EQ(orb.cell("select COUNT(*) from t_syn_vcard_temp v join t_user u on u.PID = v.PID and u.JID = "
                       "v.owner_jid where u.LoginName = 'admin'"),
              "1");
    // The storage module's login statement joins t_user_info on PID, so without this row it would
    // return nothing, even though the user and the password are there.
    EXPECT_EQ(orb.cell("select COUNT(*) from t_user_info where PID = '" + pid + "'"), "1");

    // Lookup lists: non-empty, every child row names an existing parent.
    for (const char* t : {"t_province", "t_city", "t_area", "t_industry", "t_subindustry"})
        EXPECT_NE(orb.cell(std::string("select COUNT(*) from ") + t), "0") << t;
    // A left join keeps a city whose parent is missing and fills the province's columns with NULL,
    // so this counts the orphans; an inner join would drop them and give 0 regardless. The parent
    // is found by its code, provinceID, and not by the row number id.
    EXPECT_EQ(orb.cell("select COUNT(*) from t_city c left join t_province p on p.provinceID = c.fatherID "
                       "where p.id is null"),
              "0");
    // The same check one level down: an area names a cityID.
    EXPECT_EQ(orb.cell("select COUNT(*) from t_area a left join t_city c on c.cityID = a.fatherID where c.id is null"),
              "0");
    // The industries have two levels, joined by IndustryID in the same way.
    EXPECT_EQ(orb.cell("select COUNT(*) from t_subindustry s left join t_industry i on i.IndustryID = s.fatherID "
                       "where i.id is null"),
              "0");

    // quillondb and smsdb have seeds of their own, and the loads above said nothing about their
    // content.
    Session im(db("quillondb"));
    EXPECT_NE(im.cell("select COUNT(*) from t_sys_im_sysinfo"), "0");
    Session sms(db("smsdb"));
    // The value itself must not be empty. The statement list cannot check this, as an empty
    // first_cell there means that any value passes.
    EXPECT_NE(sms.cell("select paramvalue from t_smsparam where paramkey = 'Param1'"), "");
}

// ---------------------------------------------------------------------------
// 4-byte characters (emoji, CJK extension B) come back byte for byte.

struct RoundTrip {
    // Base name of the database for both statements.
    const char* database;
    // Has the mark once; only the first one found is replaced.
    const char* write;  // %s stands for the text
    // Must give back the bare text in its first cell, so anything the write puts round it has to
    // be taken off again here.
    const char* read;
};

// Two cases go beyond storing and reading a column. The XML case takes the text out with
// ExtractValue, so the server's XML parser has to cope with it, and ORDER BY id DESC picks the row
// just written. The department case sends the name through Getfulldepartment, so the function's
// own variables and result must hold such characters as well as the table does; SUBSTRING from 2
// removes the backslash that begins the path.
const std::vector<RoundTrip> kRoundTrips = {
    {"orb5", "INSERT INTO t_user (AccountID, JID, LoginName, UserName) VALUES (1, 'rt@quillon.local', 'rt', '%s')",
     "SELECT UserName FROM t_user WHERE LoginName = 'rt'"},
    {"orb5", "INSERT INTO t_syn_vcard_temp (PID, owner_jid, p_sign) VALUES (900, 'rt@quillon.local', '%s')",
     "SELECT p_sign FROM t_syn_vcard_temp WHERE PID = 900"},
    {"orb5", "INSERT INTO t_xms_send_xml (send_xml) VALUES ('<message><body>%s</body></message>')",
     "SELECT ExtractValue(send_xml, '/message/body') FROM t_xms_send_xml ORDER BY id DESC LIMIT 1"},
    {"orb5", "INSERT INTO t_enterprise_dept (ID, AccountID, Name, ParentID, Mapping) VALUES (901, 1, '%s', 0, '901,')",
     "SELECT SUBSTRING(Getfulldepartment(1, 901, '901,'), 2)"},
    {"quillondb", "INSERT INTO t_syn_private (owner_jid, ns, xml) VALUES ('rt@quillon.local', 'rt', '%s')",
     "SELECT xml FROM t_syn_private WHERE owner_jid = 'rt@quillon.local' AND ns = 'rt'"},
    {"quillondb", "INSERT INTO t_syn_user_psign (JID, CreateTime, Content) VALUES ('rt@quillon.local', NOW(), '%s')",
     "SELECT Content FROM t_syn_user_psign WHERE JID = 'rt@quillon.local'"},
    {"quillondb", "INSERT INTO t_lb_history_msg (from_id, to_id, msg_body) VALUES ('rt', 'rt', '%s')",
     "SELECT msg_body FROM t_lb_history_msg WHERE from_id = 'rt'"},
    {"quillondb", "INSERT INTO t_syn_roster_item (owner_jid, item_jid, item_name) VALUES ('rt', 'rt', '%s')",
     "SELECT item_name FROM t_syn_roster_item WHERE owner_jid = 'rt'"},
    {"smsdb", "INSERT INTO t_smsparam (paramkey, paramvalue) VALUES ('rt', '%s')",
     "SELECT paramvalue FROM t_smsparam WHERE paramkey = 'rt'"},
    {"quillonmsg", "INSERT INTO t_user_vcard (JID, `Name`) VALUES ('rt', '%s')",
     "SELECT `Name` FROM t_user_vcard WHERE JID = 'rt'"},
};

// A column, a stored function or a connection limited to three bytes per character would refuse
// the text, cut it or put question marks in it. Each case goes through its own write and read, so
// a failure points at the table concerned.
TEST_F(Schema, FourByteCharactersSurviveARoundTrip) {
    // Nine characters in 19 bytes: two of three bytes, two of four, and five plain ones. The plain
    // " ok" at the end shows whether a text was cut at a 4-byte character. The space after each
    // escaped character also ends the escape; a hex digit directly after it would be taken as part
    // of it.
    const std::string text = "签名 \xF0\x9F\x98\x80 \xF0\xA0\x80\x80 ok";  // emoji U+1F600, CJK U+20000
    for (const auto& r : kRoundTrips) {
        Session s(db(r.database));
        std::string write = r.write;
        // Takes out the two characters of the mark and puts the text in. A write without the mark
        // would make find return npos and replace throw std::out_of_range. The text contains no
        // quote or backslash, so it can stand inside the SQL literal as it is.
        write.replace(write.find("%s"), 2, text);
        Outcome w = s.run(write);
        EXPECT_EQ(w.error, "") << write;
        // Depending on its mode, the server may store a damaged value and only warn; the warning
        // names the column, which the comparison below cannot do.
        EXPECT_TRUE(w.warnings.empty()) << write << "\n" << join(w.warnings);
        // Compares bytes, so a character that was exchanged for one that looks alike would fail as
        // well.
        EXPECT_EQ(s.cell(r.read), text) << r.read;
    }
}

}  // namespace
