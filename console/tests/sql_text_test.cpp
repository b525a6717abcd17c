// Statement texts: the quoting rules, the exact texts the console sends, and the
// values that must be numbers or JID lists.
#include "uEntity.h"
#include "uSqlText.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <functional>

namespace {

// Compares statement texts as strings, without running them on a server. Each test fills a table
// of cases, builds the texts through TMySqlText or the quoting functions while the table is
// initialised, and then checks them in one loop, so a failing case is reported by name and the
// others still run. S turns a QString into a std::string, which gtest can print readably.
std::string S(const QString& s)
{
    return s.toStdString();
}

}  // namespace

TEST(SqlQuoting, ValuesCannotLeaveTheirLiteral)
{
    // The rule column is a std::function, so four different quoting functions share one loop. The
    // expected texts carry C++ escapes on top of the SQL ones: the value x\' has three characters
    // and must become 'x\\''', with the backslash doubled, the quote doubled and then the closing
    // quote. EscapeSqlQuote differs from QuotedStr in that it puts a backslash before a quote
    // instead of doubling it.
    const struct {
        const char* name;
        std::function<QString(const QString&)> rule;
        QString value;
        QString expected;
    } cases[] = {
        {"empty", QuotedStr, "", "''"},
        {"plain", QuotedStr, "admin", "'admin'"},
        {"quote doubled", QuotedStr, "a'b", "'a''b'"},
        {"backslash doubled", QuotedStr, "a\\b", "'a\\\\b'"},
        {"backslash-quote at the end", QuotedStr, "x\\'", "'x\\\\'''"},
        {"NUL", QuotedStr, QString("a") + QChar(0) + "b", "'a\\0b'"},
        {"Chinese", QuotedStr, QString::fromUtf8("管理员"), QString::fromUtf8("'管理员'")},
        {"escape: quote", EscapeSqlQuote, "a'b", "a\\'b"},
        {"escape: backslash and quote", EscapeSqlQuote, "a\\'", "a\\\\\\'"},
        {"wrap only", QuoteSqlText, "ab", "'ab'"},
        {"like: wildcards", LikeText, "a_b%c\\d", "a\\_b\\%c\\\\d"},
        {"like: plain", LikeText, "quillon.local", "quillon.local"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(c.rule(c.value)), S(c.expected)) << c.name;
}

TEST(SqlText, StatementsTheConsoleSendsAreExact)
{
    const TMySqlText t;
    TEntInfo info;
    info.AccountName = "a'b";
    info.AccountNameExt = "ext";
    info.HomeUrl = "http://x";
    info.Industry = "1";
    info.SubIndustry = "2";
    // The time of day is set on purpose: the expected update text has 2024-03-05 00:00:00, so
    // 17:45:12 must be dropped.
    info.CreateDate = ToDateTime(QDateTime(QDate(2024, 3, 5), QTime(17, 45, 12)));
    info.EnterpriseId = "7";
    // Shared by the cases with and without a filter. It ends in a space because the filter clause
    // is appended directly, starting with "and(".
    const QString roomsBase =
        "SELECT t.id, RoomID, roomname, OWNER, FROM_UNIXTIME(add_time) AS aTime,"
        "FROM_UNIXTIME(Last_time) AS lTime,a.`UserName` FROM  `quillondb`.t_conference_info t "
        "LEFT JOIN `orb5`.t_user a ON t.`owner`=a.`JID` WHERE RoomID LIKE '%D' AND persistant <> "
        "2 ";
    // The user detail cases compare the last 16 characters only, which is exactly the length of
    // "WHERE a.PID = ''" and of "WHERE a.PID = 12". An empty PID becomes an empty literal, while a
    // number is written without quotes. The "%s" case shows that a value that looks like a
    // placeholder comes through unchanged.
    const struct {
        const char* name;
        QString text;
        QString expected;
    } cases[] = {
        {"rooms with a filter", t.SelectConferenceRooms("D", "ab"),
         roomsBase + "and(roomname like '%ab%' or owner like '%ab%@D')"},
        {"rooms without a filter", t.SelectConferenceRooms("D", ""), roomsBase},
        {"users of an empty JID list", t.SelectUsersByJIDs("5", ""),
         "select PID, UserName, JID from t_user where AccountID = '5' and IsDelete = 0"},
        {"users of a JID list", t.SelectUsersByJIDs("5", "'a@d','b@d'"),
         "select PID, UserName, JID from t_user where AccountID = '5' and IsDelete = 0 and "
         "Lower(JID) in('a@d','b@d')"},
        {"enterprise update escapes and writes midnight", t.UpdateEnterprise("5", info),
         "update t_enterprise set AccountName = 'a\\'b', AccountNameExt = 'ext', HomeUrl = "
         "'http://x', Industry = '1',SubIndustry = '2', CreateDate = '2024-03-05 00:00:00', "
         "OrganizeVersion = OrganizeVersion + 1,EnterpriseId = 7  where AccountID = '5'"},
        {"SMS key doubles its quote", t.SelectSmsParam("a'b"),
         "select paramvalue from t_smsparam where paramkey = 'a''b'"},
        {"SMS value empty", t.UpdateSmsParam("username", ""),
         "update t_smsparam set Paramvalue = '' where paramkey = 'username'"},
        {"password into both columns", t.UpdateUserPassword("9", "pw"),
         "UPDATE t_user\tSET Password = 'pw', IMPassword = 'pw' where PID = '9'"},
        {"reset of every password", t.ResetAllPasswords(),
         "update t_user set password = (case when loginname = 'admin' then 'tulip904' else "
         "'481937' end),IMPassword = (case when loginname = 'admin' then 'tulip904' else "
         "'481937' end)"},
        {"user detail without a PID", t.SelectUserDetail("").right(16), "WHERE a.PID = ''"},
        {"user detail of a PID", t.SelectUserDetail("12").right(16), "WHERE a.PID = 12"},
        {"roles of one room only", t.SelectConferenceRoles("a_b@conference.d"),
         "select roomid, userid, role from t_conference_roles where roomid = 'a_b@conference.d'"},
        {"guide row with an index", t.InsertOrgGuide(3),
         "insert into t_guidemodule set GuideModuleName = 'OrgMgr', GuideIndex = 3"},
        {"a value holding a placeholder", t.SelectSmsParam("%s"),
         "select paramvalue from t_smsparam where paramkey = '%s'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(c.text), S(c.expected)) << c.name;
}

TEST(SqlText, LikePatternsMatchWildcardsInValuesLiterally)
{
    const TMySqlText t;
    const QString text = t.SelectConferenceRooms("a_b.d", "5%");
    // Two layers of escaping meet here. For the LIKE pattern a_b.d becomes a\_b.d, and inside the
    // string literal that backslash is doubled, so the SQL text holds a\\_b.d. The server's parser
    // takes one backslash off again, and LIKE sees \_ as a plain underscore. With one layer
    // missing, the underscore would match any character.
    EXPECT_NE(text.indexOf("RoomID LIKE '%a\\\\_b.d'"), -1) << S(text);
    EXPECT_NE(text.indexOf("roomname like '%5\\\\%%'"), -1) << S(text);
    EXPECT_NE(text.indexOf("owner like '%5\\\\%%@a\\\\_b.d'"), -1) << S(text);
}

// A value spliced without quotes must be a number (a JID list: quoted JIDs);
// anything else gives an empty statement, which the server refuses.
TEST(SqlText, UnquotedValuesMustBeNumbersOrJidLists)
{
    const TMySqlText t;
    TEntInfo info;
    // Changes the id in the shared info and builds the text at once, so each row of the table
    // keeps the statement of its own id.
    const auto enterprise = [&](const QString& id) {
        info.EnterpriseId = id;
        return t.UpdateEnterprise("1", info);
    };
    // Covers both sides of the rule. "-1" passes because a sign is allowed in a number, and a JID
    // list may have a space after its comma and a resource such as /res. An empty AccountID or
    // EnterpriseId is refused, unlike the empty PID of SelectUserDetail, which is written as ''.
    const struct {
        const char* name;
        QString text;
        bool refused;
    } cases[] = {
        {"PID number", t.SelectUserDetail("101"), false},
        {"PID with letters", t.SelectUserDetail("101x"), true},
        {"PID with a clause", t.SelectUserDetail("1 or 1=1"), true},
        {"AccountID number", t.SelectEnterpriseDomain("3"), false},
        {"AccountID of no enterprise", t.SelectEnterpriseDomain("-1"), false},
        {"AccountID empty", t.SelectEnterpriseDomain(""), true},
        {"AccountID with a quote", t.SelectEnterpriseDomain("3'"), true},
        {"EnterpriseId number", enterprise("42"), false},
        {"EnterpriseId empty", enterprise(""), true},
        {"EnterpriseId with a statement", enterprise("1; drop table t_user"), true},
        {"JID list", t.SelectUsersByJIDs("1", "'a@b.c', 'd@e.f/res'"), false},
        {"JID list with a clause", t.SelectUsersByJIDs("1", "'a@b.c') or (1=1"), true},
        {"JID list with a backslash", t.SelectUsersByJIDs("1", "'a\\'"), true},
        {"JID list unquoted", t.SelectUsersByJIDs("1", "a@b.c"), true},
        {"PID list", t.DeleteUsers("1,2,3"), false},
        {"PID list with a subquery", t.DeleteUsers("1,(select 2)"), true},
    };
    // A refused value shows as an empty text; the message prints the text so that a wrongly
    // accepted statement can be read.
    for (const auto& c : cases)
        EXPECT_EQ(c.text.isEmpty(), c.refused) << c.name << ": " << S(c.text);
}
