// The conference tables are not made by the creation scripts: the storage module
// creates them in quillondb when the IM server first loads it.  Once it has,
// every column the console names is there and the console's conference
// statements run beside the scripts' tables, including the room list that reads
// the owner's name from orb5.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledgra_test_util.h"
#include "sql_session.h"
#include "testdb.h"

namespace {

using quillon::dbtest::Outcome;
using quillon::dbtest::Session;
using quillon::dbtest::TableColumns;

class ConferenceTables : public quillon::dbtest::SuiteDatabases<ConferenceTables> {
public:
    static constexpr const char* kStem = "_conftab";

    // Loads the storage module once in a real didazura on the fresh databases,
    // then adds rooms of the seed enterprise's domain.
    static std::string prepare(const std::string& suffix) {
        {
            ledgra_test::Server server(
                "conference-tables",
                ledgra_test::didazura_config(ledgra_test::ledgra_block(ledgra_test::PoolBlock("orb5" + suffix),
                                                                       ledgra_test::PoolBlock("quillondb" + suffix))));
            if (!server.ready()) return "didazura did not load the storage module:\n" + server.out() + server.err();
            if (server.stop() != 0) return "didazura did not end cleanly:\n" + server.err();
        }
        Session s("quillondb" + suffix);
        const char* rows[] = {
            "insert into t_conference_info (roomid, roomname, owner, persistant, add_time, last_time) values "
            "('team@conference.quillon.local', 'team', 'admin@quillon.local', 1, 1700000000, 1700000100), "
            "('keep@conference.quillon.local', 'kept', 'admin@quillon.local', 2, 1700000000, 1700000100), "
            "('gone@conference.quillon.local', 'gone', 'zoe@quillon.local', 1, 1700000000, 1700000100), "
            "('far@conference.other.example', 'far', 'x@other.example', 1, 1700000000, 1700000100)",
            "insert into t_conference_roles (roomid, userid, role) values "
            "('team@conference.quillon.local', 'admin@quillon.local', 0), "
            "('team@conference.quillon.local', 'zoe@quillon.local', 1), "
            "('gone@conference.quillon.local', 'zoe@quillon.local', 0)",
        };
        for (const char* row : rows) {
            std::string e = s.run(row).error;
            if (!e.empty()) return e;
        }
        return "";
    }
};

// What the console reads and writes of the two tables.
const std::vector<TableColumns> kConsoleConferenceColumns = {
    {"quillondb", "t_conference_info", {"id", "roomid", "roomname", "owner", "add_time", "last_time", "persistant"}},
    {"quillondb", "t_conference_roles", {"roomid", "userid", "role"}},
};

TEST_F(ConferenceTables, HoldTheColumnsTheConsoleNames) {
    std::vector<std::string> missing = quillon::dbtest::missing_columns(kConsoleConferenceColumns, suffix_);
    std::string list;
    for (const auto& m : missing) list += m + "\n";
    EXPECT_TRUE(missing.empty()) << "missing columns:\n" << list;
}

// The room list names both databases; in the test their names carry the suffix.
std::string RoomList(const std::string& suffix, const std::string& tail) {
    return "SELECT t.id, RoomID, roomname, OWNER, FROM_UNIXTIME(add_time) AS aTime,FROM_UNIXTIME(Last_time) AS "
           "lTime,a.`UserName` FROM  `quillondb" + suffix + "`.t_conference_info t LEFT JOIN `orb5" + suffix +
           "`.t_user a ON t.`owner`=a.`JID` WHERE RoomID LIKE '%quillon.local' AND persistant <> 2 " + tail;
}

struct ConsoleStatement {
    std::string sql;
    int expect_rows;  // < 0: not checked
    std::vector<std::string> first_row;  // empty: not checked
};

// In the order the console's operations run them: keep-alive, room list with
// and without a filter, room check and members, owner change, room deletion.
std::vector<ConsoleStatement> Statements(const std::string& suffix) {
    return {
        {"select id from t_conference_rooms limit 1", 1, {}},
        {RoomList(suffix, ""), 2, {}},
        {RoomList(suffix, "and(roomname like '%tea%' or owner like '%tea%@quillon.local')"), 1,
         {"", "team@conference.quillon.local", "team", "admin@quillon.local", "2023-11-14 22:13:20",
          "2023-11-14 22:15:00", "管理员"}},
        {RoomList(suffix, "and(roomname like '%zoe%' or owner like '%zoe%@quillon.local')"), 1, {}},
        {"select RoomID from t_conference_info where RoomID = 'team@conference.quillon.local'", 1,
         {"team@conference.quillon.local"}},
        {"select roomid, userid, role from t_conference_roles where roomid like 'team@conference.quillon.local'", 2,
         {}},
        {"select owner from t_conference_info where roomid = 'team@conference.quillon.local'", 1,
         {"admin@quillon.local"}},
        {"update t_conference_info set owner = 'zoe@quillon.local' where roomid = 'team@conference.quillon.local'",
         -1, {}},
        {"delete from t_conference_roles where roomid = 'team@conference.quillon.local' and userid = "
         "'zoe@quillon.local'",
         -1, {}},
        {"insert into t_conference_roles (roomid, userid, role) values ('team@conference.quillon.local', "
         "'admin@quillon.local', '1')",
         -1, {}},
        {"select userid, role from t_conference_roles where roomid like 'team@conference.quillon.local' order by "
         "role, userid",
         2, {"admin@quillon.local", "0"}},
        {"delete from t_conference_info where roomid = 'gone@conference.quillon.local'", -1, {}},
        {"delete from t_conference_roles where roomid = 'gone@conference.quillon.local'", -1, {}},
        {"select count(*) from t_conference_roles where roomid = 'gone@conference.quillon.local'", 1, {"0"}},
    };
}

TEST_F(ConferenceTables, ConsoleStatementsRunWithoutErrorOrWarning) {
    Session s(db("quillondb"));
    ASSERT_EQ(s.run("SET time_zone = '+00:00'").error, "");
    for (const auto& c : Statements(suffix_)) {
        Outcome o = s.run(c.sql);
        ASSERT_EQ(o.error, "") << c.sql;
        EXPECT_TRUE(o.warnings.empty()) << c.sql << "\n" << (o.warnings.empty() ? "" : o.warnings.front());
        if (c.expect_rows >= 0) {
            EXPECT_EQ(static_cast<int>(o.rows.size()), c.expect_rows) << c.sql;
        }
        if (!c.first_row.empty() && !o.rows.empty()) {
            ASSERT_EQ(o.rows[0].size(), c.first_row.size()) << c.sql;
            for (size_t i = 0; i < c.first_row.size(); ++i) {
                if (!c.first_row[i].empty()) {
                    EXPECT_EQ(o.rows[0][i], c.first_row[i]) << c.sql << " column " << i;
                }
            }
        }
    }
}

}  // namespace
