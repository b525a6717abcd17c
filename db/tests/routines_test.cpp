// The stored routines of orb5: delete_user_proc purges the users marked deleted
// with every row that hangs on them, inside the caller's transaction;
// Getfulldepartment gives a department's full path; and the triggers keep the
// pieces of the texts the directory search tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "sql_session.h"
#include "testdb.h"

namespace {

using quillon::dbtest::Outcome;
using quillon::dbtest::Session;
namespace qt = quillon::testing;

// ---------------------------------------------------------------------------
// delete_user_proc

struct Account {
    int pid;
    const char* jid;
    int is_delete;
    const char* superadmin;
    bool purged;  // what the purge must do with it
};

// Live user; deleted user; deleted super administrator (kept); deleted user whose
// JID a live user carries again (kept online row).
const std::vector<Account> kAccounts = {
    {10, "live@quillon.local", 0, "0", false},
    {11, "gone@quillon.local", 1, "0", true},
    {12, "boss@quillon.local", 1, "1", false},
    {13, "shared@quillon.local", 2, NULL, true},
    {14, "shared@quillon.local", 0, "0", false},
};

struct HangingTable {
    const char* table;
    const char* pid_column;
    const char* insert;  // %d stands for the PID, %s for the JID
};

const std::vector<HangingTable> kHanging = {
    {"t_user_info", "PID", "INSERT INTO t_user_info (PID, AccountID, NickName) VALUES (%d, 1, 'n')"},
    {"t_syn_vcard_temp", "PID", "INSERT INTO t_syn_vcard_temp (PID, owner_jid) VALUES (%d, '%s')"},
    {"t_user_account", "PID", "INSERT INTO t_user_account (PID, ProductID, Status) VALUES (%d, 2, 1)"},
    {"t_user_assoc_channels", "PID",
     "INSERT INTO t_user_assoc_channels (PID, AccountID, OrderTypeID, ChannelID) VALUES (%d, 1, 3, 7)"},
    {"t_auth_multiple", "UserID", "INSERT INTO t_auth_multiple (UserID, RoleId) VALUES (%d, 1)"},
    {"t_xms_notice_user", "user_id",
     "INSERT INTO t_xms_notice_user (user_id, notice_id, send_state, send_time) VALUES (%d, 5, 0, 1700000000)"},
    {"t_xms_voter_send", "pid",
     "INSERT INTO t_xms_voter_send (pid, voter_id, send_state, send_time) VALUES (%d, 6, 0, 1700000000)"},
    {"t_xms_msg_user", "user_id",
     "INSERT INTO t_xms_msg_user (id, user_id, msg_id, send_state, send_time) VALUES (3, %d, 4, 0, 1700000000)"},
};

std::string fill(std::string text, int pid, const std::string& jid) {
    auto d = text.find("%d");
    if (d != std::string::npos) text.replace(d, 2, std::to_string(pid));
    auto s = text.find("%s");
    if (s != std::string::npos) text.replace(s, 2, jid);
    return text;
}

class UserPurge : public ::testing::Test {
protected:
    void SetUp() override {
        suffix_ = qt::unique_name("_purge");
        std::string err;
        ASSERT_TRUE(qt::fresh_databases(suffix_, &err)) << err;
        Session s(orb());
        for (const auto& a : kAccounts) {
            std::string super = a.superadmin ? std::string("'") + a.superadmin + "'" : "NULL";
            ASSERT_EQ(s.run("INSERT INTO t_user (PID, AccountID, JID, LoginName, UserName, IsDelete, superadmin) "
                            "VALUES (" + std::to_string(a.pid) + ", 1, '" + a.jid + "', 'u" + std::to_string(a.pid) +
                            "', 'U', " + std::to_string(a.is_delete) + ", " + super + ")")
                          .error,
                      "");
            for (const auto& h : kHanging) ASSERT_EQ(s.run(fill(h.insert, a.pid, a.jid)).error, "") << h.insert;
            ASSERT_EQ(s.run(std::string("INSERT IGNORE INTO t_user_online (JID, Status) VALUES ('") + a.jid + "', 1)")
                          .error,
                      "");
        }
    }
    void TearDown() override { qt::drop_databases(suffix_); }

    std::string orb() const { return "orb5" + suffix_; }

    // Rows of one account in one table, as text.
    std::string rows_of(Session& s, const char* table, const char* column, int pid) {
        return s.cell(std::string("SELECT COUNT(*) FROM ") + table + " WHERE " + column + " = " +
                      std::to_string(pid));
    }

    // Every account's rows are there ("1") or gone ("0") as expected.
    void expect_rows(Session& s, bool purge_done) {
        for (const auto& a : kAccounts) {
            const char* want = (purge_done && a.purged) ? "0" : "1";
            EXPECT_EQ(rows_of(s, "t_user", "PID", a.pid), want) << "t_user PID " << a.pid;
            for (const auto& h : kHanging)
                EXPECT_EQ(rows_of(s, h.table, h.pid_column, a.pid), want) << h.table << " PID " << a.pid;
        }
    }

    std::string suffix_;
};

TEST_F(UserPurge, CommittedCallRemovesDeletedUsersWithTheirRowsAndNotesThem) {
    Session s(orb());
    ASSERT_EQ(s.run("START TRANSACTION").error, "");
    Outcome call = s.run("CALL delete_user_proc()");
    ASSERT_EQ(call.error, "");
    EXPECT_TRUE(call.warnings.empty());
    ASSERT_EQ(s.run("COMMIT").error, "");

    expect_rows(s, true);
    // The seed administrator is untouched.
    EXPECT_EQ(s.cell("SELECT COUNT(*) FROM t_user WHERE LoginName = 'admin'"), "1");
    // Online rows: the purged JID goes, a JID that a live account still carries stays.
    EXPECT_EQ(s.cell("SELECT GROUP_CONCAT(JID ORDER BY JID) FROM t_user_online"),
              "boss@quillon.local,live@quillon.local,shared@quillon.local");
    // Purged users are noted for the IM-side clean-up.
    EXPECT_EQ(s.cell("SELECT GROUP_CONCAT(CONCAT(PID, ' ', JID) ORDER BY PID) FROM t_temp_deluser"),
              "11 gone@quillon.local,13 shared@quillon.local");

    // A second run finds nothing more to purge.
    ASSERT_EQ(s.run("START TRANSACTION").error, "");
    ASSERT_EQ(s.run("CALL delete_user_proc()").error, "");
    ASSERT_EQ(s.run("COMMIT").error, "");
    expect_rows(s, true);
    EXPECT_EQ(s.cell("SELECT COUNT(*) FROM t_temp_deluser"), "2");
}

// The storage module reads only the first result of the call and then commits
// on the same connection: the call must leave no result set behind.
TEST_F(UserPurge, CallLeavesNoResultBehindSoTheCommitCanFollow) {
    MYSQL* m = qt::raw_connect(orb());
    ASSERT_NE(m, nullptr);
    auto run = [m](const char* sql) { return mysql_real_query(m, sql, std::string(sql).size()); };
    ASSERT_EQ(run("START TRANSACTION"), 0) << mysql_error(m);
    ASSERT_EQ(run("CALL delete_user_proc()"), 0) << mysql_error(m);
    MYSQL_RES* r = mysql_store_result(m);
    EXPECT_EQ(r, nullptr);
    if (r) mysql_free_result(r);
    EXPECT_FALSE(mysql_more_results(m));
    EXPECT_EQ(run("COMMIT"), 0) << mysql_error(m);
    mysql_close(m);
    Session s(orb());
    expect_rows(s, true);
}

TEST_F(UserPurge, RolledBackCallLeavesEveryRow) {
    Session s(orb());
    ASSERT_EQ(s.run("START TRANSACTION").error, "");
    ASSERT_EQ(s.run("CALL delete_user_proc()").error, "");
    ASSERT_EQ(s.run("ROLLBACK").error, "");
    expect_rows(s, false);
    EXPECT_EQ(s.cell("SELECT COUNT(*) FROM t_temp_deluser"), "0");
    EXPECT_EQ(s.cell("SELECT COUNT(*) FROM t_user_online"), "4");
}

TEST_F(UserPurge, FailingStatementFailsTheCallAndRollbackRestoresEarlierDeletes) {
    Session s(orb());
    // The last table the purge reaches is missing: the call must fail after it has
    // already deleted from the tables before it.
    ASSERT_EQ(s.run("DROP TABLE t_user_online").error, "");
    ASSERT_EQ(s.run("START TRANSACTION").error, "");
    EXPECT_NE(s.run("CALL delete_user_proc()").error, "");
    ASSERT_EQ(s.run("ROLLBACK").error, "");
    expect_rows(s, false);
    EXPECT_EQ(s.cell("SELECT COUNT(*) FROM t_temp_deluser"), "0");
}

// ---------------------------------------------------------------------------
// Getfulldepartment

class DepartmentPath : public quillon::dbtest::SuiteDatabases<DepartmentPath> {
public:
    static constexpr const char* kStem = "_dept";
    // Enterprise 7: 70 Head > 71 Sales > 72 North; 90 and 91 point at each other.
    // Enterprise 8: department 80.
    static std::string prepare(const std::string& suffix) {
        Session s("orb5" + suffix);
        const char* rows[] = {
            "INSERT INTO t_enterprise (AccountID, AccountName, Domain, Host) VALUES "
            "(7, 'Seven', 'seven.example', 'h'), (8, 'Eight', 'eight.example', 'h')",
            "INSERT INTO t_enterprise_dept (ID, AccountID, Name, ParentID, Mapping, Level) VALUES "
            "(70, 7, '总部', 0, '70,', 1), (71, 7, 'Sales', 70, '70,71,', 2), "
            "(72, 7, 'North \xF0\x9F\x98\x80', 71, '70,71,72,', 3), (80, 8, 'Other', 0, '80,', 1), "
            "(90, 7, 'A', 91, NULL, 1), (91, 7, 'B', 90, NULL, 1)",
            "INSERT INTO t_user (PID, AccountID, JID, LoginName, UserName, DepartmentID, DepartmentMapping) VALUES "
            "(700, 7, 'north@seven.example', 'north', 'Nora', 72, '70,71,72,'), "
            "(701, 7, 'nodept@seven.example', 'nodept', 'Ned', 0, NULL)",
            "INSERT INTO t_user_info (PID, AccountID, Title) VALUES (700, 7, 'Lead'), (701, 7, '')",
            "INSERT INTO t_user_online (JID, Status) VALUES ('north@seven.example', 1), ('nodept@seven.example', 1)",
        };
        for (const char* row : rows) {
            std::string e = s.run(row).error;
            if (!e.empty()) return e;
        }
        return "";
    }
};

struct PathCase {
    const char* args;      // the three arguments as SQL
    const char* expected;  // "NULL" for SQL NULL
};

const char* const kNorthPath = "\\总部\\Sales\\North \xF0\x9F\x98\x80";

const std::vector<PathCase> kPaths = {
    {"7, 72, '70,71,72,'", kNorthPath},               // user-style mapping with closing comma
    {"'7', '72', '70,71,72'", kNorthPath},            // quoted arguments, no closing comma
    {"7, 71, '70,71,'", "\\总部\\Sales"},             // a middle department
    {"7, 70, '70,'", "\\总部"},                       // a top department
    {"7, 72, ' 70 , 71,72 ,,'", kNorthPath},          // blanks and empty pieces
    {"7, 72, '80,70,71,72,'", kNorthPath},            // another enterprise's department is passed over
    {"7, 72, '70,71,'", kNorthPath},                  // mapping of the ancestors only: the tree completes it
    {"7, 72, NULL", kNorthPath},                      // no mapping: the tree gives the path
    {"7, 72, '70,x,71,72,'", kNorthPath},             // a piece that is no number is passed over
    {"8, 72, '70,71,72,'", ""},                       // department of another enterprise
    {"7, 999, '999,'", ""},                           // no such department
    {"7, 'abc', ''", ""},                             // an ID that is no number
    {"7, NULL, NULL", "NULL"},                        // user without department (left join)
};

TEST_F(DepartmentPath, GivesTheNamesFromTheTopDownToTheDepartment) {
    Session s(db("orb5"));
    for (const auto& c : kPaths) {
        Outcome o = s.run(std::string("SELECT Getfulldepartment(") + c.args + ")");
        ASSERT_EQ(o.error, "") << c.args;
        EXPECT_TRUE(o.warnings.empty()) << c.args << ": " << o.warnings.front();
        ASSERT_EQ(o.rows.size(), 1u);
        EXPECT_EQ(o.rows[0][0], c.expected) << c.args;
    }
}

TEST_F(DepartmentPath, LoopInTheTreeEndsAfterSixtyFourLevels) {
    Session s(db("orb5"));
    std::string path = s.cell("SELECT Getfulldepartment(7, 90, NULL)");
    EXPECT_EQ(path.rfind("\\B\\A\\B\\A", 0), 0u) << path.substr(0, 40);
    EXPECT_EQ(std::count(path.begin(), path.end(), '\\'), 64);
}

TEST_F(DepartmentPath, ConsoleOnlineListShowsEachUsersPath) {
    Session s(db("orb5"));
    Outcome o = s.run(
        "SELECT a.PID, a.AccountID, a.UserName, b.title, a.logindate,Getfulldepartment(c.AccountID,c.ID,c.Mapping) "
        "AS DepartmentPath, '在线' as UserStatus FROM t_user AS a LEFT JOIN t_user_info AS b ON a.AccountID = "
        "b.AccountID AND a.PID = b.PID LEFT JOIN t_enterprise_dept AS c ON a.AccountID = c.AccountID AND "
        "a.DepartmentID = c.ID WHERE (a.AccountID = '7')and(a.IsDelete = 0)and(a.jid in (select jid from "
        "t_user_online where status = 1)) ORDER BY a.PID");
    ASSERT_EQ(o.error, "");
    ASSERT_EQ(o.rows.size(), 2u);
    EXPECT_EQ(o.rows[0][5], kNorthPath);
    EXPECT_EQ(o.rows[0][6], "在线");
    EXPECT_EQ(o.rows[1][5], "NULL");
}

// ---------------------------------------------------------------------------
// t_user_search_gram, kept by the triggers of t_user, t_user_info and
// t_syn_vcard_temp

class SearchPieces : public quillon::dbtest::SuiteDatabases<SearchPieces> {
public:
    static constexpr const char* kStem = "_pieces";
    static std::string prepare(const std::string&) { return ""; }
};

// Every pair of neighbouring characters of the texts (UTF-8), ASCII letters in
// lower case.
std::set<std::string> pieces_of(const std::vector<std::string>& texts) {
    std::set<std::string> pieces;
    for (const std::string& text : texts) {
        std::vector<std::string> chars;
        for (unsigned char c : text) {
            if ((c & 0xC0) == 0x80) {
                chars.back() += static_cast<char>(c);
            } else {
                chars.emplace_back(1, static_cast<char>(std::tolower(c)));
            }
        }
        for (std::size_t i = 0; i + 1 < chars.size(); ++i) pieces.insert(chars[i] + chars[i + 1]);
    }
    return pieces;
}

std::set<std::string> stored_pieces(Session& s, int pid) {
    std::set<std::string> pieces;
    for (const auto& row : s.run("SELECT LOWER(gram) FROM t_user_search_gram WHERE PID = " + std::to_string(pid)).rows)
        pieces.insert(row[0]);
    return pieces;
}

TEST_F(SearchPieces, FollowEveryChangeOfTheSearchedTexts) {
    struct Step {
        const char* sql;
        int pid;
        std::vector<std::string> texts;  // the user's searched texts afterwards
    };
    const std::vector<std::string> user = {"Ann Lee", "ann@x.test", "ann"};
    auto with = [&user](std::vector<std::string> more) {
        more.insert(more.begin(), user.begin(), user.end());
        return more;
    };
    const Step steps[] = {
        {"INSERT INTO t_user (PID, AccountID, JID, LoginName, UserName) VALUES (501, 1, 'ann@x.test', 'ann', "
         "'Ann Lee')",
         501, user},
        {"INSERT INTO t_user_info (PID, AccountID, NickName, Email, Title, TitleDesc) VALUES (501, 1, 'annie', "
         "'ann@mail.test', NULL, '')",
         501, with({"annie", "ann@mail.test"})},
        {"INSERT INTO t_syn_vcard_temp (PID, owner_jid, p_sign) VALUES (501, 'ann@x.test', 'Quiet')", 501,
         with({"annie", "ann@mail.test", "Quiet"})},
        {"UPDATE t_syn_vcard_temp SET p_sign = 'Loud' WHERE PID = 501", 501, with({"annie", "ann@mail.test", "Loud"})},
        {"UPDATE t_syn_vcard_temp SET vcard_version = vcard_version + 1, roster_version = 7 WHERE PID = 501", 501,
         with({"annie", "ann@mail.test", "Loud"})},
        {"UPDATE t_user SET UserName = 'ANN LEE', Password = 'x' WHERE PID = 501", 501,
         with({"annie", "ann@mail.test", "Loud"})},
        {"UPDATE t_user_info SET Title = 'Boss ', Memo = 'm' WHERE PID = 501", 501,
         with({"annie", "ann@mail.test", "Boss ", "Loud"})},
        {"UPDATE t_user_info SET Title = 'Boss' WHERE PID = 501", 501,
         with({"annie", "ann@mail.test", "Boss", "Loud"})},
        {"UPDATE t_syn_vcard_temp SET PID = 502 WHERE PID = 501", 501, with({"annie", "ann@mail.test", "Boss"})},
        {"DO 0", 502, {"Loud"}},  // the moved row's pieces
        {"DELETE FROM t_user_info WHERE PID = 501", 501, user},
        {"DELETE FROM t_user WHERE PID = 501", 501, {}},
        {"DELETE FROM t_syn_vcard_temp WHERE PID = 502", 502, {}},
        {"INSERT INTO t_syn_vcard_temp (PID, owner_jid, p_sign) VALUES (503, 'z@x.test', '张伟 \xF0\x9F\x98\x80!')", 503,
         {"张伟 \xF0\x9F\x98\x80!"}},
    };
    Session s(db("orb5"));
    for (const Step& step : steps) {
        Outcome o = s.run(step.sql);
        ASSERT_EQ(o.error, "") << step.sql;
        EXPECT_TRUE(o.warnings.empty()) << step.sql;
        EXPECT_EQ(stored_pieces(s, step.pid), pieces_of(step.texts)) << step.sql;
    }
}

// One user's change of a searched text, in a transaction still open, keeps no
// other user's change waiting: each touches its own pieces only.  (A scan of
// the pieces locked every row and gap of the table until the first
// transaction ended; the second waited, or one of the two was chosen as a
// deadlock's victim.)
TEST_F(SearchPieces, AnOpenChangeOfOneUsersTextsKeepsNoOtherUserWaiting) {
    Session setup(db("orb5"));
    for (const char* sql :
         {"INSERT INTO t_user (PID, AccountID, JID, LoginName, UserName) VALUES (701, 1, 'amy@x.test', 'amy', 'Amy Card'), "
          "(702, 1, 'ben@x.test', 'ben', 'Ben Card'), (703, 1, 'cid@x.test', 'cid', 'Cid Card')",
          "INSERT INTO t_user_info (PID, AccountID, NickName) VALUES (701, 1, 'amy'), (702, 1, 'ben'), (703, 1, 'cid')",
          "INSERT INTO t_syn_vcard_temp (PID, owner_jid, p_sign) VALUES (701, 'amy@x.test', 'Card of amy'), "
          "(702, 'ben@x.test', 'Card of ben'), (703, 'cid@x.test', 'Card of cid')"})
        ASSERT_EQ(setup.run(sql).error, "") << sql;

    Session open(db("orb5"));
    for (const char* sql : {"START TRANSACTION", "UPDATE t_user SET UserName = 'Amy Card 2' WHERE PID = 701",
                            "UPDATE t_user_info SET NickName = 'amy 2' WHERE PID = 701",
                            "UPDATE t_syn_vcard_temp SET p_sign = 'Card 2 of amy' WHERE PID = 701"})
        ASSERT_EQ(open.run(sql).error, "") << sql;

    struct Other {
        const char* sql;
        int pid;
        std::vector<std::string> texts;  // the user's searched texts afterwards
    };
    const Other others[] = {
        {"UPDATE t_syn_vcard_temp SET p_sign = 'Card 2 of ben' WHERE PID = 702", 702,
         {"Ben Card", "ben@x.test", "ben", "Card 2 of ben"}},
        {"UPDATE t_user SET UserName = 'Ben Card 2' WHERE PID = 702", 702,
         {"Ben Card 2", "ben@x.test", "ben", "Card 2 of ben"}},
        {"UPDATE t_user_info SET NickName = 'ben 2', Email = 'ben@mail.test' WHERE PID = 702", 702,
         {"Ben Card 2", "ben@x.test", "ben", "ben 2", "ben@mail.test", "Card 2 of ben"}},
        {"INSERT INTO t_user (PID, AccountID, JID, LoginName, UserName) VALUES (704, 1, 'dot@x.test', 'dot', 'Dot "
         "Card')",
         704, {"Dot Card", "dot@x.test", "dot"}},
        {"DELETE FROM t_syn_vcard_temp WHERE PID = 703", 703, {"Cid Card", "cid@x.test", "cid", "cid"}},
    };
    Session other(db("orb5"));
    // A wait would end in an error after a second; none is expected.
    ASSERT_EQ(other.run("SET SESSION innodb_lock_wait_timeout = 1").error, "");
    for (const Other& o : others) {
        EXPECT_EQ(other.run(o.sql).error, "") << o.sql;
        EXPECT_EQ(stored_pieces(other, o.pid), pieces_of(o.texts)) << o.sql;
    }
    ASSERT_EQ(open.run("COMMIT").error, "");
    EXPECT_EQ(stored_pieces(setup, 701), pieces_of({"Amy Card 2", "amy@x.test", "amy", "amy 2", "Card 2 of amy"}));
}

// The purge of deleted users takes their pieces along.
TEST_F(SearchPieces, PurgedUsersLeaveNoPiecesBehind) {
    Session s(db("orb5"));
    for (const char* sql : {"INSERT INTO t_user (PID, AccountID, JID, LoginName, UserName, IsDelete) VALUES "
                            "(601, 1, 'gone@x.test', 'gone', 'Gone Away', 1)",
                            "INSERT INTO t_user_info (PID, AccountID, Email) VALUES (601, 1, 'gone@mail.test')",
                            "INSERT INTO t_syn_vcard_temp (PID, owner_jid, p_sign) VALUES (601, 'gone@x.test', 'Bye')"})
        ASSERT_EQ(s.run(sql).error, "") << sql;
    ASSERT_FALSE(stored_pieces(s, 601).empty());
    ASSERT_EQ(s.run("CALL delete_user_proc()").error, "");
    EXPECT_TRUE(stored_pieces(s, 601).empty());
}

}  // namespace
