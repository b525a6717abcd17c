// Import of archive files into message tables: batches, row values, resume
// positions, and what stays behind when a file cannot be finished.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <thread>

#include "importer_fixture.h"
#include "msg_sql.h"
#include "tarnwick.h"

using namespace twtest;
using tarnwick::gen::Message;
using tarnwick::gen::numbered;

namespace {

// Runs the importer on generated archives and compares the message tables, the position files and
// the registration in t_table_name with what the archive held. Most tests start the real program;
// the batch test runs it inside the test process, because it listens to the statements through a
// hook. Failures are provoked with triggers, damaged bytes or a killed process, and a later run
// must then complete the table from the stored position. Each archive gets a new suffix, which
// gives it a table and files of its own.
int rows_in(const std::string& statement) {
    int n = 1;
    // Counts the joints between rows, so 20 rows show 19 of them and give 20; a statement with a
    // single row has none and gives 1.
    for (std::size_t p = 0; (p = statement.find("'),('", p)) != std::string::npos; ++p) ++n;
    return n;
}

// rfind with start 0 can match only at the beginning, so the rest of the statement is not
// searched.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// Holds the closing check shared by the failure and kill tests. Call it once the obstacle is
// removed; the archive and its position file must still be in place from the interrupted run.
class ImportBatches : public ImporterTest {
protected:
    // Runs the importer again and expects each record of the archive exactly
    // once, in order, with the file finished.
    void finish_and_expect_every_record_once(const std::string& sfx, const std::vector<Message>& msgs) {
        const std::string table = "msg_" + sfx;
        RunResult r = run_program();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        auto got = rows("select msg_body from " + table + " order by msg_index");
        // The sizes must agree before `got` and `msgs` are indexed together. A failed ASSERT
        // leaves only this helper, not the test that called it.
        ASSERT_EQ(got.size(), msgs.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i][0], msgs[i].body);
        EXPECT_FALSE(fs::exists(archive_path(sfx)));
        EXPECT_FALSE(fs::exists(position_path(sfx)));
        // The table was filled over two runs but is registered once, by the run that finished the
        // file.
        EXPECT_EQ(scalar("select count(*) from t_table_name where TableName='" + table + "'"), "1");
    }
};

TEST_F(ImportBatches, RecordsGoTwentyToAStatementWithThePositionWrittenAfterEach) {
    // The counts sit around the batch size: 20 records must not cause an empty second statement,
    // 21 must leave a batch of one, and 45 end in a partial batch of 5.
    struct Case {
        int records;
        std::vector<int> statement_rows;
    } cases[] = {{0, {}}, {1, {1}}, {20, {20}}, {21, {20, 1}}, {45, {20, 20, 5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        const std::string sfx = new_suffix(), table = "msg_" + sfx;
        auto msgs = numbered(c.records);
        write_archive(sfx, msgs);

        std::vector<std::string> kinds;
        std::vector<int> statement_rows;
        std::vector<int32_t> position_before;
        // The hook runs before each statement is sent, so the position read here is the one left
        // by the previous batch. That proves the position is on disk before the next batch starts.
        // Statements of other kinds are ignored.
        tarnwick::statement_trace = [&](const std::string& sql) {
            if (starts_with(sql, "insert into " + table + "(")) {
                kinds.push_back("insert");
                statement_rows.push_back(rows_in(sql));
                position_before.push_back(read_position(position_path(sfx)));
            } else if (sql == "show tables like '" + table + "' ") {
                kinds.push_back("show");
            } else if (starts_with(sql, "create table `" + table + "`")) {
                kinds.push_back("create");
            } else if (sql == "insert into t_table_name(TableName,Cdate) value('" + table + "',now())") {
                kinds.push_back("t_table_name");
            } else if (starts_with(sql, "delete from " + msgdb() + ".t_user_vcard")) {
                kinds.push_back("vcard");
            }
        };
        // Must run in this process: a separate program would not see the hook set above.
        EXPECT_EQ(run_in_process(), 0);
        // The hook refers to local variables of this loop pass, so it is removed before they go
        // out of scope.
        tarnwick::statement_trace = nullptr;

        EXPECT_EQ(statement_rows, c.statement_rows);
        std::vector<std::string> want;
        std::vector<int32_t> want_pos;
        // The table is looked up and created only when the first batch is ready, so an archive
        // without records leads to neither statement. For 45 records the expected positions are
        // -1, the offset after 20 records and the offset after 40.
        for (std::size_t i = 0; i < c.statement_rows.size(); ++i) {
            if (i == 0) {
                want.push_back("show");
                want.push_back("create");
            }
            want.push_back("insert");
            // Before the first batch there is no position yet (or an empty file).
            want_pos.push_back(i == 0 ? -1 : static_cast<int32_t>(offset_after(msgs, 20 * i)));
        }
        // Registration comes after the last batch, so a table listed in t_table_name is one whose
        // archive was read to the end.
        if (c.records) want.push_back("t_table_name");
        // The user names are refreshed even when the archive held no records.
        want.push_back("vcard");
        EXPECT_EQ(kinds, want);
        EXPECT_EQ(position_before, want_pos);

        EXPECT_FALSE(fs::exists(archive_path(sfx)));
        EXPECT_FALSE(fs::exists(position_path(sfx)));
        EXPECT_EQ(scalar("select count(*) from t_table_name where TableName='" + table + "'"),
                  c.records ? "1" : "0");
        if (c.records == 0) {
            EXPECT_TRUE(rows("show tables like '" + table + "'").empty());
            continue;
        }
        auto got = rows("select msg_index, msg_time, msg_body from " + table + " order by msg_index");
        ASSERT_EQ(got.size(), static_cast<std::size_t>(c.records));
        for (int i = 0; i < c.records; ++i) {
            // In a new table msg_index starts at 5100663 and rises by one in archive order, so 45
            // records end at 5100707. The other tests rely on this order when they sort by
            // msg_index.
            EXPECT_EQ(got[i][0], std::to_string(5100663 + i));
            EXPECT_EQ(got[i][1], std::to_string(msgs[i].time));
            EXPECT_EQ(got[i][2], msgs[i].body);
        }
    }
}

TEST_F(ImportBatches, RowsCarryBareJidsNamesAndTheBodyExactly) {
    exec_ok(orb5(), "insert into t_user (AccountID, JID, LoginName) values "
                    "(1,'alice@ex.com','alice_login'),(1,'bob@ex.com','Bob 中文'),(1,'o''neil@ex.com','O''Neil')");
    const std::string sfx = new_suffix(), table = "msg_" + sfx;
    const std::string room = "room@conference.ex.com";
    auto m = [](std::string from, std::string to, std::string body, int32_t time, std::string type = "",
                std::string name = "") {
        Message x;
        x.from = std::move(from), x.to = std::move(to), x.body = std::move(body), x.time = time;
        x.type = std::move(type), x.name = std::move(name);
        return x;
    };
    // Differs from an empty body: the stanza has no body element at all. The row is still
    // expected, with an empty msg_body.
    Message no_body = m("alice@ex.com", "bob@ex.com", "", 11);
    no_body.has_body = false;
    // The time doubles as a label that ties each message to its expected row, apart from the last
    // two. Those are equal in all fields, including the time -1, to show that repeated messages
    // are not merged.
    std::vector<Message> msgs = {
        m("alice@ex.com/pc", "bob@ex.com/phone/x", "hello", 1),
        m("zed@ex.com/pc", "alice@ex.com", "from a stranger", 2),
        m(room + "/alice", "bob@ex.com", "room to user", 3, "groupchat", "Room One"),
        m("alice@ex.com", room, "user to room", 4, "groupchat", "Room One"),
        m("alice@ex.com", room + "/x", "no room name", 5, "groupchat"),
        m(room + "/x", "other@conference.ex.com", "room to room", 6, "groupchat", "N"),
        m("alice@ex.com", room, "chat, not group chat", 7, "chat", "Room One"),
        m("o'neil@ex.com/r", "alice@ex.com", R"(it's "quoted" \ and \\ and \' & <tag>)", 8),
        m("bob@ex.com", "alice@ex.com", "你好，世界 😀 𠀀", 9),
        m("bob@ex.com", "alice@ex.com", "'); delete from t_table_name; -- ", 10),
        no_body,
        m("bob@ex.com", "alice@ex.com", "same", static_cast<int32_t>(0xffffffffu)),
        m("bob@ex.com", "alice@ex.com", "same", static_cast<int32_t>(0xffffffffu)),
    };
    write_archive(sfx, msgs);
    RunResult r = run_program();
    ASSERT_EQ(r.exit_code, 0) << r.err;

    using Row = std::vector<std::string>;
    // The owner is the recipient and both addresses lose their resource. A name comes from t_user,
    // or is the address itself when the user is unknown. In a group chat the room's side takes the
    // name carried by the message; without such a name, for type `chat`, or with rooms on both
    // sides, the address stands in. Bodies that look like SQL must come back character for
    // character.
    std::vector<Row> want = {
        {"bob@ex.com", "Bob 中文", "alice@ex.com", "alice_login", "1", "hello"},
        {"alice@ex.com", "alice_login", "zed@ex.com", "zed@ex.com", "2", "from a stranger"},
        {"bob@ex.com", "Bob 中文", room, "Room One", "3", "room to user"},
        {room, "Room One", "alice@ex.com", "alice_login", "4", "user to room"},
        {room, room, "alice@ex.com", "alice_login", "5", "no room name"},
        {"other@conference.ex.com", "other@conference.ex.com", room, room, "6", "room to room"},
        {room, room, "alice@ex.com", "alice_login", "7", "chat, not group chat"},
        {"alice@ex.com", "alice_login", "o'neil@ex.com", "O'Neil", "8", R"(it's "quoted" \ and \\ and \' & <tag>)"},
        {"alice@ex.com", "alice_login", "bob@ex.com", "Bob 中文", "9", "你好，世界 😀 𠀀"},
        {"alice@ex.com", "alice_login", "bob@ex.com", "Bob 中文", "10", "'); delete from t_table_name; -- "},
        {"bob@ex.com", "Bob 中文", "alice@ex.com", "alice_login", "11", ""},
        {"alice@ex.com", "alice_login", "bob@ex.com", "Bob 中文", "-1", "same"},
        {"alice@ex.com", "alice_login", "bob@ex.com", "Bob 中文", "-1", "same"},
    };
    EXPECT_EQ(rows("select owner_jid, owner_name, from_id, from_name, msg_time, msg_body from " + table +
                   " order by msg_index"),
              want);
    EXPECT_EQ(scalar("select count(*) from t_table_name where TableName='" + table + "'"), "1");
}

TEST_F(ImportBatches, ImportResumesAtTheStoredPosition) {
    auto msgs = numbered(30);
    const long total = offset_after(msgs, 30);
    // With the position after 12 records, index 12 is the first one stored and 18 rows result. A
    // position at or past the end leaves nothing to read, which counts as a finished file: both
    // files go and no table appears.
    struct Case {
        const char* name;
        int32_t position;
        int first_stored;  // index of the first record stored; 30: none
    } cases[] = {
        {"inside the file", static_cast<int32_t>(offset_after(msgs, 12)), 12},
        {"short position file", -2, 0},  // written as 3 bytes: counts as no position
        {"at the end", static_cast<int32_t>(total), 30},
        {"past the end", static_cast<int32_t>(total + 1000), 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sfx = new_suffix(), table = "msg_" + sfx;
        write_archive(sfx, msgs);
        // -2 is a marker of this test and is not written. Three bytes are too few for the 4-byte
        // position, so the import starts from the beginning.
        if (c.position == -2) ASSERT_TRUE(tarnwick::gen::write_file(position_path(sfx), "\x01\x02\x03"));
        else ASSERT_TRUE(tarnwick::gen::write_position(position_path(sfx), c.position));
        // Emptied first, so that rows found after the run can only come from that run.
        exec_ok(msgdb(), "delete from t_user_vcard");
        RunResult r = run_program();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_FALSE(fs::exists(archive_path(sfx)));
        EXPECT_FALSE(fs::exists(position_path(sfx)));
        EXPECT_NE(scalar("select count(*) from t_user_vcard"), "0") << "user-name table rebuilt";
        const bool any = c.first_stored < 30;
        // A file finished without storing a record is not registered either.
        EXPECT_EQ(scalar("select count(*) from t_table_name where TableName='" + table + "'"), any ? "1" : "0");
        if (!any) {
            EXPECT_TRUE(rows("show tables like '" + table + "'").empty());
            continue;
        }
        auto got = rows("select msg_body from " + table + " order by msg_index");
        ASSERT_EQ(got.size(), static_cast<std::size_t>(30 - c.first_stored));
        EXPECT_EQ(got.front()[0], msgs[c.first_stored].body);
        EXPECT_EQ(got.back()[0], msgs.back().body);
    }
}

TEST_F(ImportBatches, FailedBatchStopsTheFileAndTheNextRunFinishesItWithoutLossOrDoubles) {
    const std::string sfx = new_suffix(), table = "msg_" + sfx;
    auto msgs = numbered(45);
    // Index 29 lies in the batch of records 20 to 39, so one batch succeeds before the failure and
    // part of the failing batch precedes the bad row.
    msgs[29].body = "poison";  // in the second batch
    write_archive(sfx, msgs);
    // A trigger needs an existing table, so the test creates it ahead of the importer with the
    // same statement text.
    exec_ok(msgdb(), tarnwick::create_table_sql(table));
    exec_ok(msgdb(), "create trigger poison_" + sfx + " before insert on " + table +
                         " for each row begin if new.msg_body = 'poison' then "
                         "signal sqlstate '45000' set message_text = 'poisoned batch'; end if; end");

    RunResult first = run_program();
    // A failed file sets the exit code but does not abort the run, which is why the closing line
    // is still expected on standard output.
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_NE(first.err.find("insert into " + table + " failed: poisoned batch"), std::string::npos) << first.err;
    EXPECT_NE(first.out.find("translate complete !!"), std::string::npos);
    EXPECT_TRUE(fs::exists(archive_path(sfx)));
    // The position and the row count must agree: both stand at 20 records. Rows 20 to 28 went in
    // ahead of the bad one within the same statement and have to vanish with it; otherwise the
    // next run would store them twice.
    EXPECT_EQ(read_position(position_path(sfx)), offset_after(msgs, 20));
    EXPECT_EQ(scalar("select count(*) from " + table), "20");
    EXPECT_EQ(scalar("select count(*) from t_table_name where TableName='" + table + "'"), "0");

    // Without the trigger the same archive can be imported, and the next run starts with record
    // 20.
    exec_ok(msgdb(), "drop trigger poison_" + sfx);
    finish_and_expect_every_record_once(sfx, msgs);
}

TEST_F(ImportBatches, RecordThatCannotBeReadKeepsTheFileAfterStoringWhatCameBefore) {
    auto msgs = numbered(25);
    const std::string good = tarnwick::gen::archive(msgs);
    std::string cut_tail;  // a record the server has not finished writing
    tarnwick::gen::append_record(cut_tail, tarnwick::gen::stanza(numbered(26).back()), 99);
    // The length is given explicitly because the bytes contain zeros, at which a plain literal
    // would end.
    std::string too_long = std::string("\x01\x40\x00\x00", 4) + std::string(100, 'x');  // 16385
    std::string malformed;
    // Length and time are correct here, so the record itself can be read and only parsing the
    // stanza fails.
    tarnwick::gen::append_record(malformed, "<message from='a@x' to='b@x'><body>open", 5);

    // A file that ends early may still be growing, so it is reported but leaves the exit code at
    // 0. The other two cannot be cured by waiting and give 1. The cut of 30 bytes keeps the 4-byte
    // length and 26 bytes of the stanza.
    struct Case {
        const char* name;
        std::string tail;
        int exit_code;
        const char* message;
    } cases[] = {
        {"file ends inside the last record", cut_tail.substr(0, 30), 0, "the file ends inside the record"},
        {"length over the stanza buffer", too_long, 1, "record length exceeds the stanza buffer"},
        {"stanza not well-formed", malformed, 1, "the stanza is not a well-formed element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sfx = new_suffix(), table = "msg_" + sfx;
        ASSERT_TRUE(tarnwick::gen::write_file(archive_path(sfx), good + c.tail));
        RunResult r = run_program();
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find("record at offset " + std::to_string(good.size()) + " of " + archive_path(sfx) +
                             ": " + c.message),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(fs::exists(archive_path(sfx)));
        // The 25 good records make a batch of 20 and a rest of 5. The rest must be stored before
        // the file is given up, so the position points exactly at the record that failed.
        EXPECT_EQ(read_position(position_path(sfx)), static_cast<int32_t>(good.size()));
        EXPECT_EQ(scalar("select count(*) from " + table), "25");
        EXPECT_EQ(scalar("select count(*) from t_table_name where TableName='" + table + "'"), "0");
        // The importer takes every archive in the folder, so a leftover file would be reported
        // again in the next case and could change its exit code.
        fs::remove(archive_path(sfx));
        fs::remove(position_path(sfx));
    }

    // The writer finishes the record: the next run stores it and completes the file.
    const std::string sfx = new_suffix(), table = "msg_" + sfx;
    ASSERT_TRUE(tarnwick::gen::write_file(archive_path(sfx), good + cut_tail.substr(0, 30)));
    run_program();
    // The beginning of the file is unchanged, so the position stored by the first run still points
    // to the start of the 26th record.
    ASSERT_TRUE(tarnwick::gen::write_file(archive_path(sfx), good + cut_tail));
    RunResult r = run_program();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // 26 rows mean that the second run added one record and did not repeat the 25 before it; the
    // time 99 identifies it as the completed one.
    EXPECT_EQ(scalar("select count(*) from " + table), "26");
    EXPECT_EQ(scalar("select msg_time from " + table + " order by msg_index desc limit 1"), "99");
    EXPECT_FALSE(fs::exists(archive_path(sfx)));
    EXPECT_FALSE(fs::exists(position_path(sfx)));
    EXPECT_EQ(scalar("select count(*) from t_table_name where TableName='" + table + "'"), "1");
}

TEST_F(ImportBatches, ImporterKilledBetweenBatchesLosesAndDoublesNothing) {
    const std::string sfx = new_suffix(), table = "msg_" + sfx, lock = "tw_lock_" + sfx;
    auto msgs = numbered(45);
    // Index 40 opens the third batch, records 40 to 44, so exactly two batches are complete when
    // the importer gets stuck.
    msgs[40].body = "block";  // the third batch waits for a lock this test holds
    write_archive(sfx, msgs);
    exec_ok(msgdb(), tarnwick::create_table_sql(table));
    exec_ok(msgdb(), "create trigger block_" + sfx + " before insert on " + table +
                         " for each row begin if new.msg_body = 'block' then set @got = get_lock('" + lock +
                         "', 60); end if; end");
    // A lock taken with get_lock belongs to its session, so this connection has to stay open for
    // as long as the importer should wait.
    MYSQL* holder = quillon::testing::raw_connect(msgdb());
    ASSERT_NE(holder, nullptr);
    const std::string take = "select get_lock('" + lock + "', 0)";
    ASSERT_EQ(mysql_query(holder, take.c_str()), 0);
    mysql_free_result(mysql_store_result(holder));

    // The kill needs a process of its own. The child changes to the test folder first, because the
    // configuration is read from the working directory.
    pid_t child = fork();
    if (child == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        if (chdir(dir_.c_str()) == 0) execl(TARNWICK_BIN, TARNWICK_BIN, static_cast<char*>(nullptr));
        // Reached only when chdir or execl failed. _exit ends the child without running the exit
        // handlers it inherited from the test process.
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Wait until the third batch hangs in the server.
    std::string session;
    // Waits at most 500 times 20 ms, about 10 seconds, well within the 60 seconds the trigger
    // waits for the lock. The query contains the lock name too, but is not itself in the state
    // `User lock`, so it does not find itself.
    for (int i = 0; i < 500 && session.empty(); ++i) {
        session = quillon::testing::scalar("", "select id from information_schema.processlist where state = "
                                               "'User lock' and info like '%" + lock + "%'");
        if (session.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The child is ended before the assertion, which would leave the test at once and the importer
    // running.
    if (session.empty()) kill(child, SIGKILL);
    ASSERT_FALSE(session.empty()) << "the third batch never reached the server";
    // The third batch has been sent but not completed, so the position must still stand after
    // record 40.
    EXPECT_EQ(read_position(position_path(sfx)), offset_after(msgs, 40));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // The server notices the dead client only when it writes to it: end the
    // session as it would, so the unfinished batch is rolled back.
    exec_ok("", "kill " + session);
    // Closing this connection releases the lock. It comes after the importer's session is ended,
    // since the waiting insert could otherwise get the lock and complete.
    mysql_close(holder);
    exec_ok(msgdb(), "drop trigger block_" + sfx);

    // The interrupted batch left no rows, which matches the stored position; the next run
    // therefore adds just the last five records.
    EXPECT_EQ(scalar("select count(*) from " + table), "40");
    finish_and_expect_every_record_once(sfx, msgs);
}
