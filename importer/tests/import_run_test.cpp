// The importer as a program: its output, its configuration, the archive folder
// walk, connection failures and the user-name table refresh.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "importer_fixture.h"

using namespace twtest;
using tarnwick::gen::numbered;

// The databases are created once for the whole suite and only the scratch folder is renewed for
// each test. A test therefore takes a fresh suffix for its message table, and a test that looks at
// t_user_vcard first empties it and puts in the rows it relies on.
class ImportRun : public ImporterTest {};

namespace {
bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
}  // namespace

// Checks stdout as three pieces: a fixed head, a fixed tail, and whatever lies between them, which
// is the echoed configuration. Only the middle depends on the settings, so it is searched for
// parts and not compared whole.
TEST_F(ImportRun, NormalRunPrintsItsStepsAndMasksPasswords) {
    const std::string sfx = new_suffix();
    write_archive(sfx, numbered(3));
    RunResult r = run_program();
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // The program prints its resolved path, so the expected text has to go through realpath too; a
    // symbolic link in TARNWICK_BIN would otherwise make the two differ. For a binary
    // /a/b/tarnwick the head then holds the folder /a/b followed by its length, 4.
    char real[PATH_MAX];
    ASSERT_TRUE(realpath(TARNWICK_BIN, real));
    std::string bin = real, folder = bin.substr(0, bin.rfind('/'));
    const std::string head = "main data trans...\nreal path = " + bin + "\napp path " + folder + "," +
                             std::to_string(folder.size()) + "\nconfig: tarnwick.xml...\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    const std::string tail = "init connect pool\nbegin trans data\ntranslate complete !!\n";
    // This must stop the test when the output is too short: the subtractions below are unsigned
    // and would wrap to a huge position, at which substr throws.
    ASSERT_GE(r.out.size(), head.size() + tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    // With head and tail cut off, a star or a tag found here can come only from the echo and not
    // from the step messages.
    std::string echo = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
    EXPECT_TRUE(contains(echo, "<dbconfig>")) << echo;
    EXPECT_TRUE(contains(echo, "<database>" + msgdb() + "</database>")) << echo;
    EXPECT_FALSE(contains(echo, "<pass>quillon</pass>")) << echo;
    // Both blocks carry the same password, and the two masks together make twelve stars. The count
    // covers the whole echo, so a star in any other setting would upset it as well.
    EXPECT_EQ(std::count(echo.begin(), echo.end(), '*'), 12) << "both passwords masked: " << echo;

    // Messages about single archives and SQL statements go to stderr, which keeps stdout fixed
    // enough for the head and tail comparison above.
    EXPECT_TRUE(contains(r.err, "put msg from " + archive_path(sfx) + " to ===> msg_" + sfx + "\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "delete t_user_vcard sql==>delete from " + msgdb() + ".t_user_vcard\n")) << r.err;
    // The text is matched to the character, double spaces included. The statement joins three
    // tables of the user database and writes a literal NULL as company, which is why
    // UserTableIsReplacedInOneTransaction expects NULL in that column.
    EXPECT_TRUE(contains(r.err, "update t_user_vcard sql==>insert into " + msgdb() +
                                    ".t_user_vcard(JID,`Name`,Company,Department,Title)  select a.JID,"
                                    "a.LoginName,NULL,c.org_unit,b.Title  from " + orb5() + ".t_user a," +
                                    orb5() + ".t_user_info b," + orb5() + ".t_syn_vcard_temp c  where "
                                    "a.PID = b.PID and a.PID = c.PID \n"))
        << r.err;
}

// Each case damages the configuration in one way and expects the run to end before any import
// work: exit code 1, no start message, the archive still in place and no message table.
TEST_F(ImportRun, ConfigurationProblemsEndTheRunWithAMessageAndAFailureCode) {
    const std::string sfx = new_suffix();
    // An empty stdout_part or stderr_part means that stream is not checked in that case.
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string stdout_part;
        std::string stderr_part;
    };
    // Builds a setup step that leaves one element out of one block. The inner lambda runs long
    // after this call has returned, so it copies msg and element; a reference to them would dangle
    // by then.
    auto without = [&](bool msg, const char* element) {
        return [this, msg, element] {
            // Both blocks are built afresh on each call, so leaving out an element in one case
            // cannot carry over into the next.
            Block m = msg_block(), u = user_block();
            (msg ? m : u).values[element] = std::nullopt;
            write_config(m, u);
        };
    };
    // A file that cannot be read or parsed is reported on stderr, a setting missing from a
    // readable file on stdout. A missing msg_db block gives the same message as a missing path,
    // while a missing user_db block has a message of its own.
    std::vector<Case> cases = {
        {"no configuration file", [&] { fs::remove(dir_ + "/tarnwick.xml"); }, "",
         "can not read tarnwick.xml: the file is missing or not well-formed"},
        {"malformed configuration", [&] { tarnwick::gen::write_file(dir_ + "/tarnwick.xml", "<dbconfig><msg_db>"); },
         "", "can not read tarnwick.xml"},
        {"no archive folder", without(true, "path"), "trans data failed !can not open the config file\n", ""},
        {"no msg_db block",
         [&] {
             Block m = msg_block();
             m.present = false;
             write_config(m, user_block());
         },
         "trans data failed !can not open the config file\n", ""},
        {"no user_db block",
         [&] {
             Block u = user_block();
             u.present = false;
             write_config(msg_block(), u);
         },
         "trans data failed !user_db missing in the config file\n", ""},
        {"no message server address", without(true, "ip"), "trans data failed !msg_db/ip missing in the config file\n",
         ""},
        {"no user account", without(false, "user"), "trans data failed !user_db/user missing in the config file\n",
         ""},
        {"no user database name", without(false, "database"),
         "trans data failed !user_db/database missing in the config file\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same suffix serves all cases because none of them may import it; the archive is
        // simply written again each time.
        write_archive(sfx, numbered(2));
        c.setup();
        RunResult r = run_program();
        EXPECT_EQ(r.exit_code, 1);
        if (!c.stdout_part.empty()) {
            EXPECT_TRUE(contains(r.out, c.stdout_part)) << r.out;
        }
        if (!c.stderr_part.empty()) {
            EXPECT_TRUE(contains(r.err, c.stderr_part)) << r.err;
        }
        // The start message must be absent, which shows that settings are checked before the
        // import begins and not when they are first used.
        EXPECT_FALSE(contains(r.out, "begin trans data")) << r.out;
        EXPECT_TRUE(fs::exists(archive_path(sfx)));
        EXPECT_TRUE(rows("show tables like 'msg_" + sfx + "'").empty());
        // Puts the complete file back, so that no case starts from the damage done by the one
        // before.
        write_config();
    }
}

TEST_F(ImportRun, BlocksAreReadUnderAnyRootAndDefaultsApply) {
    // Another root name, and no connection counts (each pool then opens 5).
    Block m = msg_block(), u = user_block();
    // Leaving the element out is different from giving it the value 0: here the default applies,
    // whereas 0 yields a pool without connections, as the connection tests below rely on.
    m.values["connnect"] = std::nullopt;
    u.values["connnect"] = std::nullopt;
    write_config(m, u, "settings");
    const std::string sfx = new_suffix();
    write_archive(sfx, numbered(2));
    RunResult r = run_program();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(scalar("select count(*) from msg_" + sfx), "2");
}

// One good archive lies among entries that must be refused or ignored. The run has to import the
// good one, leave the others untouched and still end with 1, so a bad entry neither stops the walk
// nor passes unnoticed.
TEST_F(ImportRun, FolderEntriesAreTakenOnlyWhenTheyNameAnArchiveWithAPlainSuffix) {
    const std::string sfx = new_suffix();
    // "msg" anywhere in the name; the position file beside it is no archive.
    const std::string chat = archive_ + "/chatmsg-" + sfx;
    ASSERT_TRUE(tarnwick::gen::write_file(chat, tarnwick::gen::archive(numbered(3))));
    // Offset 0 means nothing has been imported yet, so all three messages are expected. The file
    // has to disappear together with its archive once the import is done.
    ASSERT_TRUE(tarnwick::gen::write_position(position_path(sfx), 0));
    // The suffix runs from the first dash to the end of the name, so the second dash becomes part
    // of the table name and makes it unacceptable.
    const std::string unsafe = archive_ + "/msg-" + sfx + "-b";
    const std::string quoted = archive_ + "/msg-" + sfx + "'x";
    const std::string nodash = archive_ + "/msgnosuffix";
    const std::string other = archive_ + "/notes.txt";
    for (const std::string& f : {unsafe, quoted, nodash, other})
        ASSERT_TRUE(tarnwick::gen::write_file(f, tarnwick::gen::archive(numbered(1))));
    // A folder whose name passes the name check gets as far as being opened, and fails only there
    // with error 21.
    fs::create_directory(archive_ + "/msg-dir" + sfx);

    RunResult r = run_program();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(scalar("select count(*) from msg_" + sfx), "3");
    EXPECT_FALSE(fs::exists(chat));
    EXPECT_FALSE(fs::exists(position_path(sfx)));
    for (const std::string& f : {unsafe, quoted, nodash, other}) EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::is_directory(archive_ + "/msg-dir" + sfx));
    EXPECT_TRUE(contains(r.err, "skip " + unsafe + ": the table name msg_" + sfx + "-b is not letters")) << r.err;
    EXPECT_TRUE(contains(r.err, "skip " + quoted + ": the table name")) << r.err;
    EXPECT_TRUE(contains(r.err, "skip " + nodash + ": no suffix")) << r.err;
    EXPECT_TRUE(contains(r.err, "open file " + archive_ + "/msg-dir" + sfx + " error:(21): Is a directory")) << r.err;
    // A name without msg in it is passed over silently, unlike the refused names above, which each
    // get a skip message.
    EXPECT_FALSE(contains(r.err, "notes.txt")) << r.err;
}

// The archive must survive a run that cannot reach the message database, with no progress
// recorded, so that a later run can import it from the start.
TEST_F(ImportRun, UnusableConnectionsLeaveTheArchiveForTheNextRun) {
    struct Case {
        const char* name;
        const char* element;
        std::string value;
        std::string message;
    } cases[] = {
        {"no message connections", "connnect", "0", "connect mysql error!\n"},
        {"wrong password", "pass", "not-the-password", "failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sfx = new_suffix();
        write_archive(sfx, numbered(5));
        Block m = msg_block();
        m.values[c.element] = c.value;
        write_config(m, user_block());
        RunResult r = run_program();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(fs::exists(archive_path(sfx)));
        // read_position gives -1 when there is no position file and 0 when one exists without
        // progress; either is fine here, and only a positive offset would claim imported records.
        EXPECT_LE(read_position(position_path(sfx)), 0);
        EXPECT_TRUE(rows("show tables like 'msg_" + sfx + "'").empty());
    }
    write_config();
}

TEST_F(ImportRun, WithoutUserConnectionsNamesStayJidsAndTheUserTableIsKept) {
    exec_ok(msgdb(), "delete from t_user_vcard");
    // This row is a marker: if the refresh deleted the table's contents without being able to read
    // new ones, it would be gone at the end.
    exec_ok(msgdb(), "insert into t_user_vcard(JID,`Name`) values ('old@ex.com','old')");
    Block u = user_block();
    u.values["connnect"] = "0";
    write_config(msg_block(), u);
    const std::string sfx = new_suffix();
    write_archive(sfx, {tarnwick::gen::Message{"admin@quillon.local/pc", "x@ex.com", "hi", "", "", true, 1}});
    RunResult r = run_program();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "connect mysql error!\n")) << r.err;
    EXPECT_EQ(rows("select owner_name, from_name from msg_" + sfx),
              (std::vector<std::vector<std::string>>{{"x@ex.com", "admin@quillon.local"}}));
    EXPECT_EQ(rows("select JID from t_user_vcard"), (std::vector<std::vector<std::string>>{{"old@ex.com"}}));
    write_config();
}

// The refresh deletes all rows and then inserts the joined ones. The first run makes the insert
// fail and expects the delete to be undone, the second lets both succeed.
TEST_F(ImportRun, UserTableIsReplacedInOneTransaction) {
    // Only carol will come through the join: dave gets no row in t_syn_vcard_temp and erin none in
    // t_user_info.
    exec_ok(orb5(), "insert into t_user (PID, AccountID, JID, LoginName) values "
                    "(9001,1,'carol@ex.com','carol'),(9002,1,'dave@ex.com','dave'),(9003,1,'erin@ex.com','erin')");
    exec_ok(orb5(), "insert into t_user_info (PID, AccountID, Title) values (9001,1,'Chief'),(9002,1,'Clerk')");
    exec_ok(orb5(), "insert into t_syn_vcard_temp (PID, org_unit) values (9001,'R&D'),(9003,'Sales')");
    exec_ok(msgdb(), "delete from t_user_vcard");
    exec_ok(msgdb(), "insert into t_user_vcard(JID,`Name`) values ('old@ex.com','old')");

    // The refresh fails half-way: the old rows stay.
    exec_ok(orb5(), "rename table t_syn_vcard_temp to t_syn_vcard_temp_away");
    std::string sfx = new_suffix();
    write_archive(sfx, numbered(1));
    RunResult failed = run_program();
    // Renamed back before anything is checked, because the tables are shared with the other tests
    // of the suite.
    exec_ok(orb5(), "rename table t_syn_vcard_temp_away to t_syn_vcard_temp");
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(contains(failed.err, "update t_user_vcard failed, the table keeps its rows: ")) << failed.err;
    EXPECT_EQ(rows("select JID from t_user_vcard"), (std::vector<std::vector<std::string>>{{"old@ex.com"}}));
    // A failed refresh makes the exit code 1 but does not take back the imported messages.
    EXPECT_EQ(scalar("select count(*) from msg_" + sfx), "1") << "the messages themselves are stored";

    sfx = new_suffix();
    // An archive without messages is enough, since the refresh does not depend on any message
    // being imported.
    write_archive(sfx, {});
    RunResult ok = run_program();
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    // Only users with both profile rows; the company stays NULL.
    EXPECT_EQ(rows("select JID, `Name`, Company, Department, Title from t_user_vcard where JID <> "
                   "'admin@quillon.local' order by JID"),
              (std::vector<std::vector<std::string>>{{"carol@ex.com", "carol", "NULL", "R&D", "Chief"}}));
}

TEST_F(ImportRun, ShippedSettingsWorkOnceTheConsoleHasFilledInTheServer) {
    // The console only rewrites elements that exist: every one it needs must be there.
    std::string xml = read_file(quillon::testing::source_dir() + "/importer/tarnwick.xml");
    const auto& t = quillon::testing::testdb();
    // Replaces the text between an element's tags, searching from the start of the given block
    // because both blocks use the same element names. An ASSERT in here leaves only the lambda, so
    // the later calls still run and report their own missing elements.
    auto set = [&xml](const std::string& block, const std::string& element, const std::string& value) {
        std::size_t b = xml.find("<" + block + ">");
        ASSERT_NE(b, std::string::npos) << block;
        std::size_t open = xml.find("<" + element + ">", b), close = xml.find("</" + element + ">", b);
        ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << block << "/" << element;
        // Steps over the opening tag: the name plus its two angle brackets, so 4 characters for
        // ip.
        open += element.size() + 2;
        xml.replace(open, close - open, value);
    };
    for (const char* block : {"msg_db", "user_db"}) {
        set(block, "ip", t.host);
        set(block, "port", std::to_string(t.port));
        set(block, "user", t.user);
        set(block, "pass", t.password);
    }
    set("msg_db", "path", archive_);
    // The shipped database names, made private to this test program.
    set("msg_db", "database", msgdb());
    set("user_db", "database", orb5());
    ASSERT_TRUE(tarnwick::gen::write_file(dir_ + "/tarnwick.xml", xml));
    const std::string sfx = new_suffix();
    write_archive(sfx, numbered(4));
    RunResult r = run_program();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(scalar("select count(*) from msg_" + sfx), "4");
}

TEST_F(ImportRun, FileThatCannotBeStartedStaysWithAMessage) {
    // Database accounts belong to the server and not to one database, so the name needs a unique
    // part and the account is dropped at the end of the test.
    const std::string account = "twro" + new_suffix();
    exec_ok("", "create user '" + account + "'@'127.0.0.1' identified by 'pw'");
    // Select and insert are enough to connect and to fill existing tables, so the missing right to
    // create is what stops the third case.
    exec_ok("", "grant select, insert on `" + msgdb() + "`.* to '" + account + "'@'127.0.0.1'");
    exec_ok("", "grant select on `" + orb5() + "`.* to '" + account + "'@'127.0.0.1'");
    struct Case {
        const char* name;
        std::function<void(const std::string& sfx)> setup;
        // The expected message is a function because it contains paths built from the suffix,
        // which is drawn anew for each case.
        std::function<std::string(const std::string& sfx)> message;
    } cases[] = {
        {"position file is a folder", [&](const std::string& sfx) { fs::create_directory(position_path(sfx)); },
         [&](const std::string& sfx) { return "open file " + position_path(sfx) + " error:(21): Is a directory"; }},
        {"position file holds a negative offset",
         [&](const std::string& sfx) { tarnwick::gen::write_position(position_path(sfx), -5); },
         [&](const std::string& sfx) { return "position file " + position_path(sfx) + " holds the offset -5"; }},
        {"account may not create the table",
         [&](const std::string&) {
             Block m = msg_block();
             m.values["user"] = account;
             m.values["pass"] = "pw";
             write_config(m, user_block());
         },
         [&](const std::string&) { return "create_db error:CREATE command denied"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sfx = new_suffix();
        write_archive(sfx, numbered(3));
        c.setup(sfx);
        RunResult r = run_program();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, c.message(sfx))) << r.err;
        EXPECT_TRUE(fs::exists(archive_path(sfx)));
        EXPECT_TRUE(rows("show tables like 'msg_" + sfx + "'").empty());
        // The importer walks the whole folder on each run, so a leftover archive would be picked
        // up again in the next case. The position path can be a folder here, hence remove_all.
        fs::remove_all(archive_path(sfx));
        fs::remove_all(position_path(sfx));
        write_config();
    }
    exec_ok("", "drop user '" + account + "'@'127.0.0.1'");
}

// The configuration itself is complete, so the run starts and even prints its closing line; only
// stderr and the exit code tell that nothing could be walked.
TEST_F(ImportRun, ArchiveFolderThatCannotBeOpenedIsReported) {
    Block m = msg_block();
    m.values["path"] = archive_ + "/no-such-folder";
    write_config(m, user_block());
    RunResult r = run_program();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "can not open the archive folder " + archive_ +
                                    "/no-such-folder: No such file or directory\n"))
        << r.err;
    EXPECT_TRUE(contains(r.out, "translate complete !!\n")) << r.out;
    write_config();
}

// The note in t_table_name comes after the import, so its failure costs only the note: the
// messages stay, and the archive and its position file are removed, which keeps the next run from
// importing them twice.
TEST_F(ImportRun, TableListThatRefusesTheNoteIsReportedAfterTheFileIsStored) {
    const std::string sfx = new_suffix();
    write_archive(sfx, numbered(3));
    exec_ok(msgdb(), "rename table t_table_name to t_table_name_away");
    RunResult r = run_program();
    exec_ok(msgdb(), "rename table t_table_name_away to t_table_name");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "insert into t_table_name(TableName,Cdate) value('msg_" + sfx +
                                    "',now()) failed: Table '" + msgdb() + ".t_table_name' doesn't exist\n"))
        << r.err;
    EXPECT_EQ(scalar("select count(*) from msg_" + sfx), "3");
    EXPECT_FALSE(fs::exists(archive_path(sfx)));
    EXPECT_FALSE(fs::exists(position_path(sfx)));
}
