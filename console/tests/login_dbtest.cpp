// Administrator login, the password storage mode, the enterprise record and the
// guide flags, against private copies of the suite's databases.
#include "console_dbtest.h"
#include "uCommon.h"
#include "uConfigTemplates.h"
#include "uEntity.h"
#include "uOrgMgr.h"
#include "uSqlExecute.h"
#include "uUtils.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace qt = quillon::testing;

namespace {

// The tests share one copy of the databases. What a test changes must be put back by TearDown or
// by the test itself, or a later test starts from other data.
class LoginTest : public ConsoleDatabaseTest<LoginTest> {
public:
    static constexpr const char* kStem = "_kvlogin";
    // A second super administrator with a Chinese password, a plain member, and a
    // second enterprise whose administrator shares the login name "boss".
    static std::string Prepare(const std::string& suffix)
    {
        // The rows are chosen for their edges: "boss" exists in enterprises 1 and 2 with different
        // passwords, "zoe" has superadmin '0', and "odd" has '1 ' with a trailing space, which
        // many SQL collations treat as equal to '1'. The trigger makes an update of the
        // information row fail on demand, when QQ is 'fail'.
        return qt::exec("orb5" + suffix,
                        "insert into t_enterprise (AccountID, AccountName, Domain) values "
                        "(2, 'other', 'other.local')")
            + qt::exec("orb5" + suffix,
                       "insert into t_user (PID, AccountID, JID, LoginName, UserName, Password, "
                       "IMPassword, superadmin) values "
                       "(20, 1, 'boss@quillon.local', 'boss', '老板', '密码甲', '密码甲', '1'), "
                       "(21, 1, 'zoe@quillon.local', 'zoe', 'Zoe', 'zoe1', 'zoe1', '0'), "
                       "(22, 1, 'odd@quillon.local', 'odd', 'Odd', 'odd1', 'odd1', '1 '), "
                       "(30, 2, 'boss@other.local', 'boss', 'Other boss', 'other', 'other', '1')")
            + qt::exec("orb5" + suffix,
                       "create trigger info_refuses_fail before update on t_enterprise_info "
                       "for each row begin if NEW.QQ = 'fail' then "
                       "signal sqlstate '45000' set message_text = 'refused'; end if; end");
    }

    void SetUp() override
    {
        ConsoleDatabaseTest::SetUp();
        CreateRootOnTestDatabases();
        // Emptied so that a value found later must come from the login under test and not from an
        // earlier one.
        EntDomain.clear();
        AdminPID.clear();
    }
    // The next test finds the seed again: plain mode, the seeded passwords and name.
    void TearDown() override
    {
        // MySQL evaluates the assignments from left to right, so IMPassword receives the Password
        // just restored. The else branch is for PID 30, whose seeded password is 'other'.
        Exec("update t_user set Password = case PID when 1 then 'tulip904' when 20 then "
             "'密码甲' when 21 then 'zoe1' when 22 then 'odd1' else 'other' end, "
             "IMPassword = Password");
        // Without a 'PwdType' row the mode is plain, and without an 'OrgMgr' row the organisation
        // guide is pending again.
        Exec("delete from t_guidemodule");
        Exec("update t_enterprise set AccountName = '默认企业' where AccountID = 1");
        ConsoleDatabaseTest::TearDown();
    }

    static std::string Exec(const std::string& sql) { return qt::exec("orb5" + suffix_, sql); }
    static std::string Scalar(const std::string& sql) { return qt::scalar("orb5" + suffix_, sql); }

    // The login the dialog makes: the password digested in MD5 mode.
    static bool Login(const char* name, const char* typed, QString* error = nullptr)
    {
        // Starts from the caller's text, so a test can tell an error that was set from one that
        // was left alone. The mode comes from IMRoot->MD5Login, so after a switch LoadPasswordMode
        // must run before the next Login.
        QString text = error ? *error : QString();
        const bool ok = CheckAdminLogin(QString::fromUtf8(name),
                                        StoredPasswordOf(QString::fromUtf8(typed),
                                                         IMRoot->MD5Login),
                                        text);
        if (error)
            *error = text;
        return ok;
    }
};

}  // namespace

TEST_F(LoginTest, LoginSucceedsOnlyForASuperAdministratorWithHisPassword)
{
    struct Case {
        const char* name;
        const char* password;
        const char* error;  // nullptr: logged in
    } const cases[] = {
        {"admin", "tulip904", nullptr},
        {"boss", "密码甲", nullptr},
        {"nobody", "tulip904", LoginNoSuchUser},
        {"admin", "tulip905", LoginWrongPassword},
        {"admin", "Tulip904", LoginWrongPassword},  // letter case counts
        {"admin", "TULIP904", LoginWrongPassword},
        {"admin", "tulip904 ", LoginWrongPassword},
        {"admin", "", LoginWrongPassword},
        {"zoe", "zoe1", LoginNotSuperAdmin},
        {"odd", "odd1", LoginNotSuperAdmin},  // "1 " is not "1"
        {"admin' or '1'='1", "x", LoginNoSuchUser},
    };
    // The last case puts a quote and an "or" condition into the name. It has to end as an unknown
    // user, which shows that the name is compared as text and does not become part of the
    // statement.
    for (const Case& c : cases) {
        AdminPID.clear();
        QString error = "untouched";
        const bool ok = Login(c.name, c.password, &error);
        if (!c.error) {
            EXPECT_TRUE(ok) << c.name;
            // A successful login leaves the error text as it was, so callers must go by the return
            // value and not by an empty text.
            EXPECT_EQ(S(error), "untouched") << c.name;
            EXPECT_FALSE(AdminPID.isEmpty()) << c.name;
        } else {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(S(error), c.error) << c.name;
        }
    }
    // The enterprise and the administrator's names come with the login.
    ASSERT_TRUE(Login("boss", "密码甲"));
    // PID 20 is the "boss" of enterprise 1. The one of enterprise 2 has PID 30, so the number
    // shows which row was taken.
    EXPECT_EQ(S(AdminPID), "20");
    EXPECT_EQ(S(AdminUserName), "老板");
    EXPECT_EQ(S(AdminLoginName), "boss");
    EXPECT_EQ(S(EntName), "默认企业");
    EXPECT_EQ(S(EntDomain), "quillon.local");
}

TEST_F(LoginTest, LoginIsLimitedToTheCurrentEnterprise)
{
    // Both enterprises have a "boss". With 2 as the current one, the password of the first is
    // refused and 'other' logs in as PID 30.
    CurAccountID = "2";
    EXPECT_FALSE(Login("boss", "密码甲"));
    EXPECT_TRUE(Login("boss", "other"));
    EXPECT_EQ(S(AdminPID), "30");
}

TEST_F(LoginTest, BuiltInAdministratorLogsInWithoutAPassword)
{
    // Starts with no enterprise chosen. The login itself has to find enterprise 1 and set it, as
    // checked below.
    CurAccountID = "-1";
    LoggedIn = false;
    ASSERT_TRUE(IMRoot->LoginBuiltInAdmin());
    EXPECT_TRUE(LoggedIn);
    EXPECT_EQ(S(AdminPID), "1");
    EXPECT_EQ(S(CurAccountID), "1");
    EXPECT_EQ(S(AdminLoginName), "admin");
    EXPECT_TRUE(GuideMode) << "no organisation guide row yet";
    // Logging out clears LoggedIn but not the administrator's values, so code that needs to know
    // whether somebody is logged in must ask LoggedIn and not AdminPID.
    IMRoot->Logout();
    EXPECT_FALSE(LoggedIn);
    EXPECT_EQ(S(AdminPID), "1") << "the values stay until the next login";

    // The built-in administrator is found by the login name "admin", so renaming the row makes the
    // login fail although PID 1 still exists.
    Exec("update t_user set LoginName = 'root' where PID = 1");
    AdminPID.clear();
    EXPECT_FALSE(IMRoot->LoginBuiltInAdmin());
    EXPECT_FALSE(LoggedIn);
    // TearDown restores passwords but not login names, so the test puts this one back itself.
    Exec("update t_user set LoginName = 'admin' where PID = 1");
}

TEST_F(LoginTest, UnreachableDatabaseRefusesTheLoginWithoutAText)
{
    config_.Port = "1";  // nothing listens there
    // The open connection would keep working despite the new port. Closing it forces the login to
    // connect again, which then fails.
    DataModule1->UniConn_MySql.Disconnect();
    QString error = "untouched";
    EXPECT_FALSE(CheckAdminLogin("admin", "tulip904", error));
    // An unreachable database is reported by the false result and DBState alone. The text stays as
    // it was, so it cannot be mistaken for an unknown user or a wrong password.
    EXPECT_EQ(S(error), "untouched");
    EXPECT_EQ(DBState, 2);
}

// The console hashes what the columns hold (UTF-8), as the database's md5() does
// when the mode is switched on, so a Chinese password still logs in afterwards.
TEST_F(LoginTest, SwitchingToMD5AndBackKeepsTheLoginWorking)
{
    ASSERT_TRUE(LoadPasswordMode());
    EXPECT_FALSE(IMRoot->MD5Login);
    ASSERT_TRUE(EnableMD5Passwords());
    // The switch changes the database, and LoadPasswordMode brings IMRoot->MD5Login in line with
    // it. Without this call, Login would go on sending the plain password.
    ASSERT_TRUE(LoadPasswordMode());
    EXPECT_TRUE(IMRoot->MD5Login);
    // Compares the database's own digest with the console's for a non-ASCII password. They agree
    // only if both hash the same bytes.
    EXPECT_EQ(Scalar("select Password from t_user where PID = 20"),
              S(PasswordDigest(QString::fromUtf8("密码甲"))));
    EXPECT_EQ(Scalar("select IMPassword from t_user where PID = 20"),
              S(PasswordDigest(QString::fromUtf8("密码甲"))));
    EXPECT_TRUE(Login("boss", "密码甲"));
    EXPECT_TRUE(Login("admin", "tulip904"));
    // 481937 is the default password that "boss" gets further down. It must not open an account
    // while digests are in force.
    EXPECT_FALSE(Login("admin", "481937"));

    // Back to plain: every password is its default again.
    ASSERT_TRUE(DisableMD5Passwords());
    ASSERT_TRUE(LoadPasswordMode());
    EXPECT_FALSE(IMRoot->MD5Login);
    // Plain mode is stored as the absence of the row, not as a row with another value.
    EXPECT_EQ(Scalar("select count(*) from t_guidemodule where GuideModuleName = 'PwdType'"), "0");
    EXPECT_TRUE(Login("admin", "tulip904"));
    // Digests cannot be turned back into passwords, so "boss" loses his own and gets the default,
    // while "admin" has tulip904 as his default.
    EXPECT_TRUE(Login("boss", "481937"));
}

TEST_F(LoginTest, SwitchingToMD5TwiceIsRefusedAndKeepsTheDigests)
{
    ASSERT_TRUE(EnableMD5Passwords());
    // Joins all passwords in PID order into one string, so a single comparison notices a change to
    // any user. Hashing the digests a second time would alter it.
    const std::string digests = Scalar("select group_concat(Password order by PID) from t_user");
    EXPECT_FALSE(EnableMD5Passwords());
    EXPECT_EQ(Scalar("select group_concat(Password order by PID) from t_user"), digests);
    EXPECT_EQ(Scalar("select GuideIndex from t_guidemodule where GuideModuleName = 'PwdType'"),
              "1");
    ASSERT_TRUE(LoadPasswordMode());
    EXPECT_TRUE(Login("admin", "tulip904"));
}

// Another console switches at the same moment: this one waits for its guide row
// and then refuses, instead of hashing the other console's digests again.
TEST_F(LoginTest, SwitchToMD5WaitsForAnotherConsolesSwitchAndRefuses)
{
    MYSQL* other = qt::raw_connect("orb5" + suffix_);
    ASSERT_NE(other, nullptr);
    // Left uncommitted on purpose: the open transaction keeps its locks on the user rows and on
    // the new guide row until the commit below.
    for (const char* sql :
         {"start transaction", "update t_user set password = md5(password),IMPassword = "
                               "md5(IMPassword)",
          "insert into t_guidemodule set GuideModuleName = 'PwdType', GuideIndex = 1"})
        ASSERT_EQ(mysql_query(other, sql), 0) << mysql_error(other);
    const std::string digests = "select group_concat(Password order by PID) from t_user";

    // -1 means that the call has not returned, 0 that it refused and 1 that it switched. It is
    // atomic because the other thread writes it while this one polls.
    std::atomic<int> result{-1};
    std::thread console([&] { result = EnableMD5Passwords() ? 1 : 0; });
    // Wait until the console's read of the guide row waits for the other's lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop ends when the server lists the locking read as running, when the call has returned,
    // or after 20 seconds. The check that follows tells the second outcome from the others.
    while (Scalar("select count(*) from information_schema.processlist where info like "
                  "'select * from t_guidemodule%for update'")
               != "1"
           && result < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(result, -1) << "the console went ahead without waiting";
    // Releases the locks. The waiting read then sees the committed guide row, and the switch is
    // refused.
    ASSERT_EQ(mysql_query(other, "commit"), 0);
    const std::string afterOther = Scalar(digests);
    console.join();
    mysql_close(other);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Scalar(digests), afterOther);
    // The console may already have run when afterOther was read, so equal strings alone would not
    // exclude a second hashing. A single digest of the known password does.
    EXPECT_EQ(Scalar("select Password from t_user where PID = 1"),
              S(PasswordDigest("tulip904")));
}

// A "PwdType" row that is not 1 means plain passwords: switching on updates it.
TEST_F(LoginTest, SwitchingToMD5FromAnUnknownModeUpdatesTheGuideRow)
{
    Exec("insert into t_guidemodule (GuideModuleName, GuideIndex) values ('PwdType', 2)");
    ASSERT_TRUE(LoadPasswordMode());
    // Only the value 1 turns digests on, so a row with 2 counts as plain and the switch is still
    // allowed.
    EXPECT_FALSE(IMRoot->MD5Login);
    ASSERT_TRUE(EnableMD5Passwords());
    EXPECT_EQ(Scalar("select GuideIndex from t_guidemodule where GuideModuleName = 'PwdType'"),
              "1");
}

TEST_F(LoginTest, PasswordModeIsWrittenIntoTheServerListTemplateAndPublishedCopies)
{
    const QString files[] = {ServerCfgTemplate, QString(UpdateFolder) + ServerCfgFile,
                             QString(UpdateFolder) + ServerCfgWlanFile};
    // The second section is there to show that changing MD5Enable leaves the rest of the file
    // alone.
    for (const QString& f : files)
        WriteAnsi(Path(f), "[MD5Login]\r\nMD5Enable=0\r\n[Other]\r\nKey=kept\r\n");
    // The web application's config.php follows the mode.
    const QString webTemplate = QString("ConfigModel/") + UcWebTemplates + "config.php";
    const QString webConfig = "xampp/htdocs/uc/app/config/config.php";
    QDir().mkpath(QFileInfo(Path(webTemplate)).path());
    // In the template the word MD5Enable is a placeholder. The generated file has true or false in
    // its place and is otherwise the same.
    WriteAnsi(Path(webTemplate), "<?php $md5 = MD5Enable;\r\n");
    ASSERT_TRUE(EnableMD5Passwords());
    ASSERT_TRUE(LoadPasswordMode());
    EXPECT_TRUE(IsMD5Enabled());
    EXPECT_EQ(S(ReadBytes(Path(webConfig))), "<?php $md5 = true;\r\n");
    for (const QString& f : files) {
        EXPECT_EQ(S(ReadIniValue(f, "MD5Login", "MD5Enable")), "1") << S(f);
        EXPECT_EQ(S(ReadIniValue(f, "Other", "Key")), "kept") << S(f);
    }
    // A copy that does not exist is not created.
    QFile::remove(Path(QString(UpdateFolder) + ServerCfgWlanFile));
    // Resetting all passwords also returns to plain mode, so the published files have to go back
    // to 0 and the web configuration to false.
    ASSERT_TRUE(ResetAllPasswords());
    ASSERT_TRUE(LoadPasswordMode());
    EXPECT_FALSE(IsMD5Enabled());
    EXPECT_EQ(S(ReadBytes(Path(webConfig))), "<?php $md5 = false;\r\n");
    EXPECT_EQ(S(ReadIniValue(QString(UpdateFolder) + ServerCfgFile, "MD5Login", "MD5Enable")),
              "0");
    EXPECT_FALSE(QFile::exists(Path(QString(UpdateFolder) + ServerCfgWlanFile)));
}

TEST_F(LoginTest, ChangingAPasswordChecksTheOldOneFirst)
{
    EXPECT_FALSE(CheckUserPassword("21", "wrong"));
    // Letter case counts here too: "ZOE1" is not "zoe1".
    EXPECT_FALSE(CheckUserPassword("21", "ZOE1"));
    ASSERT_TRUE(CheckUserPassword("21", "zoe1"));
    // The C++ literal stands for new'pass followed by one backslash. Both characters are special
    // in an SQL string and must reach the column unchanged.
    ASSERT_TRUE(SetUserPassword("21", "new'pass\\"));
    // Both columns are read in one go, as a change has to keep Password and IMPassword equal.
    EXPECT_EQ(Scalar("select concat(Password, '|', IMPassword) from t_user where PID = 21"),
              "new'pass\\|new'pass\\");
    EXPECT_TRUE(CheckUserPassword("21", "new'pass\\"));
    Exec("update t_user set Password = 'zoe1', IMPassword = 'zoe1' where PID = 21");
}

TEST_F(LoginTest, EnterpriseSaveKeepsQuotesAndBackslashesAndCreatesAMissingInfoRow)
{
    // Enterprise 3 is inserted without a row in t_enterprise_info, so its save has to create one
    // before there is anything to update.
    Exec("insert into t_enterprise (AccountID, AccountName, Domain) values (3, 'bare', 'b.local')");
    for (const char* account : {"1", "3"}) {
        TEntInfo info;
        // Loaded first, so the fields this test does not touch are saved with the values they had.
        LoadEnterpriseInfo(account, info);
        info.AccountName = QString::fromUtf8("O'Brien \\ 公司");
        info.HomeUrl = "http://x/\\'";
        info.Industry = "it's";
        // The time 13:14 is given to show that only the day is kept: it reads back as 2020-05-06
        // 00:00.
        info.CreateDate = ToDateTime(QDateTime(QDate(2020, 5, 6), QTime(13, 14)));
        info.EnterpriseId = "7";
        info.LawOnwer = "\\'";
        // The text holds a backslash followed by an n, not a line break. Saving without escaping
        // would turn the pair into a real line break.
        info.memo = QString::fromUtf8("a\\nb 'c' 说明");
        info.City = "Bei'jing";
        ASSERT_TRUE(SaveEnterpriseInfo(account, info)) << account;
        EXPECT_EQ(S(EntName), S(info.AccountName));
        TEntInfo read;
        LoadEnterpriseInfo(account, read);
        EXPECT_EQ(S(read.AccountName), S(info.AccountName)) << account;
        EXPECT_EQ(S(read.HomeUrl), S(info.HomeUrl)) << account;
        EXPECT_EQ(S(read.Industry), "it's") << account;
        EXPECT_EQ(S(read.LawOnwer), "\\'") << account;
        EXPECT_EQ(S(read.memo), S(info.memo)) << account;
        EXPECT_EQ(S(read.City), "Bei'jing") << account;
        EXPECT_EQ(S(read.EnterpriseId), "7") << account;
        EXPECT_EQ(S(FromDateTime(read.CreateDate).toString("yyyy-MM-dd HH:mm")),
                  "2020-05-06 00:00")
            << account;
    }
    // Exactly one row: the save created the missing one and did not add it twice.
    EXPECT_EQ(Scalar("select count(*) from t_enterprise_info where AccountID = 3"), "1");
}

TEST_F(LoginTest, FailedEnterpriseSaveChangesNothing)
{
    // Name and version are joined so that one comparison shows neither has moved. A version raised
    // by a failed save would be noticed as well.
    const std::string before = Scalar("select concat(AccountName, OrganizeVersion) from "
                                      "t_enterprise where AccountID = 1");
    TEntInfo info;
    LoadEnterpriseInfo("1", info);
    info.AccountName = "changed";
    // This failure comes before the enterprise row is written. The second one below comes from the
    // information row, so there a change already made to the enterprise row has to be undone.
    info.EnterpriseId = "not a number";  // the enterprise statement cannot be built
    EXPECT_FALSE(SaveEnterpriseInfo("1", info));
    info.EnterpriseId = "7";
    info.QQ = "fail";  // the information row refuses the update
    EXPECT_FALSE(SaveEnterpriseInfo("1", info));
    // A successful save sets EntName to the new name, so after a failure it must still hold the
    // old one.
    EXPECT_EQ(S(EntName), "默认企业");
    EXPECT_EQ(Scalar("select concat(AccountName, OrganizeVersion) from t_enterprise where "
                     "AccountID = 1"),
              before);
}

TEST_F(LoginTest, GuideFlagsAndEnterpriseLookups)
{
    ASSERT_TRUE(IMRoot->OrgFac->Connect());
    EXPECT_TRUE(IsOrgGuidePending()) << "no row";
    ASSERT_TRUE(SetOrgGuideIndex(1));
    // Connects again before each question, so the answer rests on the guide row as just written.
    ASSERT_TRUE(IMRoot->OrgFac->Connect());
    EXPECT_TRUE(IsOrgGuidePending());
    // The guide is pending with no row or with index 1, and done with index 2.
    ASSERT_TRUE(SetOrgGuideIndex(2));
    ASSERT_TRUE(IMRoot->OrgFac->Connect());
    EXPECT_FALSE(IsOrgGuidePending());
    // Setting the index twice changes the same row. A second row would leave two values for one
    // flag.
    EXPECT_EQ(Scalar("select count(*) from t_guidemodule where GuideModuleName = 'OrgMgr'"), "1");

    // With no enterprise chosen, LoadAccountID takes the first one the table returns.
    CurAccountID = "-1";
    LoadAccountID();
    EXPECT_EQ(S(CurAccountID), Scalar("select AccountID from t_enterprise limit 1"));
    // The enterprise itself still exists here, so the lookup is about a filled EnterpriseId. Both
    // a null value and an unknown account give false.
    Exec("update t_enterprise set EnterpriseId = null where AccountID = 1");
    EXPECT_FALSE(EnterpriseIdExists("1"));
    Exec("update t_enterprise set EnterpriseId = 1234567 where AccountID = 1");
    EXPECT_TRUE(EnterpriseIdExists("1"));
    EXPECT_FALSE(EnterpriseIdExists("99"));
    EXPECT_EQ(S(GetEnterpriseName("1")), "默认企业");
    EXPECT_EQ(S(IMRoot->OrgMgr->GetEnterpriseDomain("2")), "other.local");
    EXPECT_EQ(S(IMRoot->OrgMgr->GetEnterpriseDomain("99")), "");
}

TEST_F(LoginTest, OnlineUsersAreTheLiveUsersWithAnOnlineRow)
{
    // The row with status 0 must not count as online, so "admin" is missing from the list although
    // he has a row.
    Exec("insert into t_user_online (JID, Status) values ('boss@quillon.local', 1), "
         "('zoe@quillon.local', 1), ('admin@quillon.local', 0)");
    QList<TOnlineUser> users;
    int total = -1;
    LoadOnlineUsers("1", users, total);
    // The total counts all users of enterprise 1, online or not: PIDs 1, 20, 21 and 22. PID 30
    // belongs to enterprise 2.
    EXPECT_EQ(total, 4);
    ASSERT_EQ(users.size(), 2);
    QStringList names{users[0].UserName, users[1].UserName};
    // The list has no promised order, so the names are sorted before they are compared.
    names.sort();
    EXPECT_EQ(S(names.join(',')), "Zoe,老板");
    EXPECT_EQ(S(users[0].UserStatus), "在线");
    Exec("delete from t_user_online");
    // The same list is passed again to show that a load replaces its contents and does not add to
    // them.
    LoadOnlineUsers("1", users, total);
    EXPECT_TRUE(users.isEmpty());
    KeepDatabaseAlive();  // both keep-alive statements run on the tables as they are
    // The missing debug log is the sign that no statement failed. If there is one, its text is
    // shown with the failure.
    EXPECT_FALSE(QFile::exists(Path(QLDebugLogFile)))
        << S(FromAnsi(ReadBytes(Path(QLDebugLogFile))));
}

TEST(LoginHelpers, PercentShortenPathAndUnsafeCharacters)
{
    struct P {
        double total, part;
        int expected;
    } const percents[] = {{3, 0, 0}, {1000, 1, 1}, {3, 2, 66}, {0, 0, 100}, {5, 5, 100}};
    // Fractions are cut off, so 2 of 3 is 66. A part above zero gives at least 1, as 1 of 1000
    // does, and a total of zero counts as complete, giving 100 without a division.
    for (const P& p : percents)
        EXPECT_EQ(Percent(p.total, p.part), p.expected) << p.total << " " << p.part;
    // A long path keeps its second and its last piece with two dots between, and a short one loses
    // only its leading backslash. In the third case the space separates pieces just as a backslash
    // does, so B is again the second.
    EXPECT_EQ(S(ShortenPath("\\A\\B\\C\\D\\E\\F")), "B..F");
    EXPECT_EQ(S(ShortenPath("\\A\\B\\C")), "A\\B\\C");
    EXPECT_EQ(S(ShortenPath("A B\\C\\D\\E\\F")), "B..F");
    for (const char* text : {"a`b", "a\\b", "a\"b", "a'b", "a;b"}) {
        EXPECT_TRUE(HasUnsafeChars(text)) << text;
        EXPECT_TRUE(HasUnsafeSqlChars(text)) << text;
    }
    // The slash is where the two checks differ: the general one refuses it, the SQL one accepts
    // it.
    EXPECT_TRUE(HasUnsafeChars("a/b"));
    EXPECT_FALSE(HasUnsafeSqlChars("a/b"));
    EXPECT_FALSE(HasUnsafeChars(QString::fromUtf8("公司 A-1")));
}
