// Every statement the console runs, built by its text builder and sent through its
// factories, runs against the creation scripts' tables and the conference tables
// the storage module makes, without an error or a warning.
#include "console_dbtest.h"
#include "conference_tables.h"
#include "uEntity.h"
#include "uSqlExecute.h"
#include "uSqlText.h"

#include <functional>

namespace qt = quillon::testing;

namespace {

// Sends the console's statements to real MySQL tables and checks that they run, how many rows they
// give and what they leave behind. Prepare creates the conference tables and fills them with rooms
// chosen to tell an exact match from a wildcard match. SetUp makes one factory per database, and
// the TDatabase value of a statement is the index of its factory. The tests connect a factory
// before they query through it and read the result through TEntity, which is given no factory. The
// last test groups statements in TTransaction and looks at the rows after a failure and after a
// commit.
enum TDatabase { Org, IM, SMS };
// Rows statements go through Query and have their record count read; Change statements go through
// ExecSQL and have none.
enum TKind { Rows, Change };

// One line of the statement table. The sql text is built when the table is initialised, before the
// first statement runs, so it cannot depend on the result of an earlier one.
struct TStatement {
    const char* operation;
    TDatabase database;
    TKind kind;
    QString sql;
    int rows = -1;  // rows a query returns; < 0: not checked
};

// Passes itself to the base as template argument; kStem and Prepare are static, so they can be
// used before a test object exists.
class StatementTest : public ConsoleDatabaseTest<StatementTest> {
public:
    static constexpr const char* kStem = "_kvstmt";
    // The storage module creates the conference tables at its first load.
    static std::string Prepare(const std::string& suffix)
    {
        // The tables must exist before the inserts below. An error text is returned as it is; an
        // empty string means success.
        const std::string error = CreateConferenceTables("console-statements", suffix);
        if (!error.empty())
            return error;
        // The ids a_b and axb differ only at the place where an unescaped '_' would match both,
        // and they have different members, so a loose match shows in the result. The room keep has
        // persistant 2, which the room list leaves out: of these four rooms it returns three. The
        // error texts of both inserts are joined, so the result is empty only if both worked.
        return qt::exec(
                   "quillondb" + suffix,
                   "insert into t_conference_info (roomid, roomname, owner, persistant, add_time, "
                   "last_time) values "
                   "('team@conference.quillon.local', 'team', 'admin@quillon.local', 1, "
                   "1700000000, "
                   "1700000100), "
                   "('a_b@conference.quillon.local', 'ab', 'admin@quillon.local', 1, 1700000000, "
                   "1700000100), "
                   "('axb@conference.quillon.local', 'axb', 'zoe@quillon.local', 1, 1700000000, "
                   "1700000100), "
                   "('keep@conference.quillon.local', 'kept', 'admin@quillon.local', 2, "
                   "1700000000, "
                   "1700000100)")
            + qt::exec("quillondb" + suffix,
                       "insert into t_conference_roles (roomid, userid, role) values "
                       "('team@conference.quillon.local', 'admin@quillon.local', 0), "
                       "('team@conference.quillon.local', 'zoe@quillon.local', 1), "
                       "('a_b@conference.quillon.local', 'admin@quillon.local', 0), "
                       "('axb@conference.quillon.local', 'zoe@quillon.local', 0)");
    }

    void SetUp() override
    {
        ConsoleDatabaseTest::SetUp();
        // The order must follow TDatabase: Org is 0, IM is 1 and SMS is 2. A new database needs a
        // value there, a factory here and a larger array.
        factories_[0] = Factory("orb5");
        factories_[1] = Factory("quillondb");
        factories_[2] = Factory("smsdb");
    }
    void TearDown() override
    {
        // The factories are released before the base class takes down what it set up for them.
        for (auto& f : factories_)
            f.reset();
        ConsoleDatabaseTest::TearDown();
    }

    // The fixture keeps ownership, so the reference is valid until TearDown. It is usable only
    // after SetUp has filled the array.
    TMySqlDBFac& Fac(TDatabase d) { return *factories_[d]; }

    // The room list names both databases; here they carry the suffix.
    static QString Suffixed(QString sql)
    {
        // Works on its own copy of the text. The backticks are part of the search, so only the
        // quoted database names change: with the suffix _x, `orb5`.t_user becomes `orb5_x`.t_user.
        return sql.replace("`quillondb`", Q("`quillondb" + suffix_ + "`"))
            .replace("`orb5`", Q("`orb5" + suffix_ + "`"));
    }

    // Indexed by TDatabase.
    std::unique_ptr<TMySqlDBFac> factories_[3];
};

}  // namespace

TEST_F(StatementTest, EveryStatementTheConsoleRunsWorksOnTheSchema)
{
    const TMySqlText t;
    TEntInfo info;
    info.AccountName = "Quillon";
    info.AccountNameExt = "Q";
    info.HomeUrl = "http://quillon.local";
    info.Industry = "1";
    info.SubIndustry = "1";
    info.CreateDate = 45000.5;
    // UpdateEnterprise writes this id without quotes and gives an empty statement for an empty
    // one, so a number is needed here.
    info.EnterpriseId = "0";
    info.LawOnwer = "owner";
    info.memo = "memo";
    const QString room = "team@conference.quillon.local";
    // The order of the lines matters, because each change stays in the database for the lines
    // after it. SelectOrgGuide expects 0 rows and so stands before InsertOrgGuide, and
    // UpdateOrgGuide needs the inserted row. The password checks come before HashAllPasswords,
    // which alters the stored values. SelectConferenceRoles counts two members before
    // DeleteConferenceRole removes one of them.
    const TStatement statements[] = {
        // Login, enterprise and keep-alive.
        {"SelectFirstAccountID", Org, Rows, t.SelectFirstAccountID(), 1},
        {"SelectUserPIDByLoginName", Org, Rows, t.SelectUserPIDByLoginName("1", "admin"), 1},
        {"CheckLoginPassword", Org, Rows, t.CheckLoginPassword("1", "tulip904"), 1},
        {"SelectSuperAdminFlag", Org, Rows, t.SelectSuperAdminFlag("1"), 1},
        {"SelectUserByLoginName", Org, Rows, t.SelectUserByLoginName("admin"), 1},
        {"SelectUserDetail", Org, Rows, t.SelectUserDetail("1"), 1},
        {"SelectUserDetail without PID", Org, Rows, t.SelectUserDetail(""), 0},
        {"CheckUserPassword", Org, Rows, t.CheckUserPassword("1", "tulip904"), 1},
        {"SelectEnterpriseInfo", Org, Rows, t.SelectEnterpriseInfo("1"), 1},
        {"SelectEnterpriseId", Org, Rows, t.SelectEnterpriseId("1"), 1},
        {"SelectEnterpriseDomain", Org, Rows, t.SelectEnterpriseDomain("1"), 1},
        {"UpdateEnterprise", Org, Change, t.UpdateEnterprise("1", info)},
        {"UpdateEnterpriseInfo", Org, Change, t.UpdateEnterpriseInfo("1", info)},
        {"SelectProvinces", Org, Rows, t.SelectProvinces()},
        {"SelectCities", Org, Rows, t.SelectCities()},
        {"SelectAreas", Org, Rows, t.SelectAreas()},
        {"SelectIndustries", Org, Rows, t.SelectIndustries()},
        {"SelectSubIndustries", Org, Rows, t.SelectSubIndustries()},
        {"CountUsers", Org, Rows, t.CountUsers("1"), 1},
        {"SelectOnlineUsers", Org, Rows, t.SelectOnlineUsers("1"), 0},
        {"SelectUsersByJIDs", Org, Rows, t.SelectUsersByJIDs("1", ""), 1},
        {"SelectUsersByJIDs of a list", Org, Rows,
         t.SelectUsersByJIDs("1", "'admin@quillon.local','zoe@quillon.local'"), 1},
        {"PingOrgDatabase", Org, Rows, t.PingOrgDatabase(), 1},
        {"SelectOrgGuide", Org, Rows, t.SelectOrgGuide(), 0},
        {"InsertOrgGuide", Org, Change, t.InsertOrgGuide(2)},
        {"UpdateOrgGuide", Org, Change, t.UpdateOrgGuide(3)},
        // Password mode.
        {"SelectPwdTypeGuide", Org, Rows, t.SelectPwdTypeGuide(), 0},
        {"InsertPwdTypeGuide", Org, Change, t.InsertPwdTypeGuide()},
        {"UpdatePwdTypeGuide", Org, Change, t.UpdatePwdTypeGuide()},
        {"HashAllPasswords", Org, Change, t.HashAllPasswords()},
        {"ResetAllPasswords", Org, Change, t.ResetAllPasswords()},
        {"DeletePwdTypeGuide", Org, Change, t.DeletePwdTypeGuide()},
        {"UpdateUserPassword", Org, Change, t.UpdateUserPassword("1", "tulip904")},
        // Conference rooms.
        {"PingConferenceDatabase", IM, Rows, t.PingConferenceDatabase(), 1},
        {"SelectConferenceRooms", IM, Rows, Suffixed(t.SelectConferenceRooms("quillon.local", "")),
         3},
        {"SelectConferenceRooms filtered", IM, Rows,
         Suffixed(t.SelectConferenceRooms("quillon.local", "tea")), 1},
        {"SelectConferenceRoom", IM, Rows, t.SelectConferenceRoom(room), 1},
        {"SelectConferenceRoles", IM, Rows, t.SelectConferenceRoles(room), 2},
        {"SelectConferenceOwner", IM, Rows, t.SelectConferenceOwner(room), 1},
        {"UpdateConferenceOwner", IM, Change, t.UpdateConferenceOwner(room, "zoe@quillon.local")},
        {"DeleteConferenceRole", IM, Change, t.DeleteConferenceRole(room, "zoe@quillon.local")},
        {"InsertConferenceRole", IM, Change, t.InsertConferenceRole(room, "admin@quillon.local")},
        {"DeleteConferenceRoom", IM, Change,
         t.DeleteConferenceRoom("keep@conference.quillon.local")},
        {"DeleteConferenceRoles", IM, Change,
         t.DeleteConferenceRoles("keep@conference.quillon.local")},
        // SMS settings.
        {"SelectSmsParam1", SMS, Rows, t.SelectSmsParam1(), 1},
        {"SelectSmsParam", SMS, Rows, t.SelectSmsParam("username"), 1},
        {"UpdateSmsParam", SMS, Change, t.UpdateSmsParam("username", "")},
    };
    for (const TStatement& s : statements) {
        TMySqlDBFac& factory = Fac(s.database);
        // Connects for every line, since neighbouring lines may use different databases. A failed
        // connection ends the test, while a failed statement below is only recorded and the loop
        // goes on.
        ASSERT_TRUE(factory.Connect()) << s.operation;
        const bool ran =
            s.kind == Rows ? factory.Execute->Query(s.sql) : factory.Execute->ExecSQL(s.sql);
        EXPECT_TRUE(ran) << s.operation << ": " << S(s.sql);
        // MySQL keeps warnings for the latest statement only, so the count is read before anything
        // else runs. It catches statements that succeed but, for example, cut a value short.
        EXPECT_EQ(DataModule1->UniConn_MySql.WarningCount(), 0u) << s.operation;
        if (s.kind == Rows) {
            // Reads the result of the Query just run. It is read even for lines without an
            // expected count, such as SelectProvinces, where the number is not compared.
            const int count = TEntity().GetRecordCount();
            if (s.rows >= 0) {
                EXPECT_EQ(count, s.rows) << s.operation;
            }
        }
    }
    // The debug log must not have come into being during the run; if it did, its content is shown
    // with the failure.
    EXPECT_FALSE(QFile::exists(Path(QLDebugLogFile)))
        << S(FromAnsi(ReadBytes(Path(QLDebugLogFile))));
    // The password reset gave the administrator his default again.
    EXPECT_EQ(
        qt::scalar("orb5" + suffix_, "select IMPassword from t_user where LoginName = 'admin'"),
        "tulip904");
}

// A room id holding '_' or '%' names that room only.
TEST_F(StatementTest, RoomStatementsMatchTheRoomIdExactly)
{
    const TMySqlText& t = *Fac(IM).SqlText;
    QString userIds;
    ASSERT_TRUE(Fac(IM).Connect());
    ASSERT_TRUE(Fac(IM).Execute->Query(t.SelectConferenceRoles("a_b@conference.quillon.local")));
    TEntity().ReadUserIdList(userIds);
    EXPECT_EQ(S(userIds), "admin@quillon.local");

    ASSERT_TRUE(Fac(IM).Connect());
    // The stored domain is quillon.local. As a wildcard the '_' would match its dot and return
    // rooms; as a plain character it matches none, hence 0.
    ASSERT_TRUE(Fac(IM).Execute->Query(Suffixed(t.SelectConferenceRooms("quillon_local", ""))));
    EXPECT_EQ(TEntity().GetRecordCount(), 0) << "'_' in a domain matches itself only";
}

// Room deletion and owner change run in one transaction each: a failing statement
// keeps the member rows it had changed. (The room rows lie in the storage module's
// own table, whose engine the console does not choose.)
TEST_F(StatementTest, ConferenceChangesAreAllOrNothing)
{
    const TMySqlText& t = *Fac(IM).SqlText;
    const QString room = "axb@conference.quillon.local";
    // Counts rows with the given table and condition. The result is text, so the checks below
    // compare with "1" and "0".
    const auto rows = [&](const char* where) {
        return qt::scalar("quillondb" + suffix_, std::string("select count(*) from ") + where);
    };
    {
        // The block ends the life of the transaction object before the rows are counted.
        TTransaction change(Fac(IM));
        ASSERT_FALSE(change.Failed());
        change.ExecSQL(t.DeleteConferenceRole(room, "zoe@quillon.local"));
        change.ExecSQL(t.InsertConferenceRole(room, "admin@quillon.local"));
        // The unknown column makes this statement fail after two others have already changed rows.
        // The results of the single ExecSQL calls are not looked at; Commit has to report the
        // failure.
        change.ExecSQL("insert into t_conference_roles (no_such_column) values (1)");
        EXPECT_FALSE(change.Commit());
    }
    // The deleted member must be there again.
    EXPECT_EQ(rows("t_conference_roles where roomid = 'axb@conference.quillon.local' and "
                   "userid = 'zoe@quillon.local'"),
              "1");
    // Counts all members of the room: 2 would mean that the inserted administrator had stayed
    // although the deletion was undone.
    EXPECT_EQ(rows("t_conference_roles where roomid = 'axb@conference.quillon.local'"), "1");
    {
        // The same factory must be usable after the failed transaction. This time both statements
        // work, so Commit succeeds and the room disappears together with its members.
        TTransaction removal(Fac(IM));
        removal.ExecSQL(t.DeleteConferenceRoom(room));
        removal.ExecSQL(t.DeleteConferenceRoles(room));
        EXPECT_TRUE(removal.Commit());
    }
    EXPECT_EQ(rows("t_conference_info where roomid = 'axb@conference.quillon.local'"), "0");
    EXPECT_EQ(rows("t_conference_roles where roomid = 'axb@conference.quillon.local'"), "0");
}
