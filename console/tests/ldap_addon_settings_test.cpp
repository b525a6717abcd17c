// Directory login settings (ldap.ini, its backup, the switch in the server lists,
// ldap.php) and the video-meeting and SMS add-on settings.
#include "console_test.h"
#include "uAddOnConfig.h"
#include "uConfigTemplates.h"
#include "uLdapConfig.h"

#include <functional>

#include <sys/stat.h>

namespace {

// Runs the add-on settings functions against a console folder and reads back the ini and PHP files
// they leave there. Settings go into their own ini file first and are then carried into the server
// lists, both the console's own and the published copies under the update folder, and into PHP
// files made from templates. The fixture starts the lists with the LDAP switch at 1, so a 0 found
// later must have been written by the code under test. Caption mapping and field validation work
// on plain values and are tested without the fixture.
class AddOnTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        for (const QString& list : {QString(ServerCfgFile), QString(UpdateFolder) + ServerCfgFile,
                                    QString(UpdateFolder) + ServerCfgWlanFile})
            WriteAnsi(ConsoleFolder + list, "[LDAP]\nLDAPAuthEnable=1\n");
        QDir().mkpath(ConsoleFolder + WebConfFolder);
    }
    QString Published(const char* file, const char* section, const char* key)
    {
        // ReadIniValue is given a path relative to the console folder, unlike IniReadString, which
        // gets the full path in these tests.
        return ReadIniValue(QString(UpdateFolder) + file, section, key);
    }
};

}  // namespace

TEST_F(AddOnTest, SavingLdapSettingsWritesPortSwitchesAndBackup)
{
    const struct {
        QString port;
        bool enabled;
        QString storedPort;
        QString flag;
    } cases[] = {{"0", false, "389", "0"}, {"", true, "389", "1"}, {"636", true, "636", "1"}};
    // Port "0" and an empty port are both stored as 389, while "636" is kept. The port is replaced
    // whether the login is enabled or not.
    for (const auto& c : cases) {
        TLDAPInfo info;
        info.server = "ldap.example";
        info.port = c.port;
        // The apostrophe checks that a quote in the password survives the trip through the ini
        // file.
        info.userpwd = "s'ecret";
        info.issafe = true;
        SaveLdapSettings(info, c.enabled);
        EXPECT_EQ(ReadIniValue(LdapIniFile, "ldap", "port"), c.storedPort);
        EXPECT_EQ(ReadIniValue(LdapIniFile, "ldap", "isenable"), c.flag);
        EXPECT_EQ(ReadIniValue(ServerCfgFile, "LDAP", "LDAPAuthEnable"), c.flag);
        EXPECT_EQ(Published(ServerCfgFile, "LDAP", "LDAPAuthEnable"), c.flag);
        EXPECT_EQ(Published(ServerCfgWlanFile, "LDAP", "LDAPAuthEnable"), c.flag);
        // The backup is compared byte for byte after each save, so it has to follow the newest
        // settings and not keep the first ones.
        EXPECT_EQ(ReadBytes(ConsoleFolder + LdapBackupFile), ReadBytes(ConsoleFolder + LdapIniFile));
    }
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(ConsoleFolder + LdapIniFile).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the directory password is the owner's only";

    // Emptying the global first means the values below can only come from the file, which holds
    // the last case of the loop.
    LdapInfo = TLDAPInfo();
    LoadLdapSettings();
    EXPECT_EQ(LdapInfo.server, "ldap.example");
    EXPECT_EQ(LdapInfo.userpwd, "s'ecret");
    EXPECT_TRUE(LdapInfo.issafe);
}

TEST_F(AddOnTest, BackupRestoresTheSettingsAndSwitch)
{
    WriteAnsi(ConsoleFolder + LdapBackupFile, "[ldap]\nserver=kept\nisenable=0\n");
    WriteAnsi(ConsoleFolder + LdapIniFile, "[ldap]\nserver=new\n");
    // One call brings back three things: ldap.ini itself, the loaded LdapInfo, and the switch,
    // which goes from the fixture's 1 to the backup's isenable=0.
    RestoreLdapBackup();
    EXPECT_EQ(LdapInfo.server, "kept");
    EXPECT_EQ(ReadIniValue(ServerCfgFile, "LDAP", "LDAPAuthEnable"), "0");
    EXPECT_EQ(ReadIniValue(LdapIniFile, "ldap", "server"), "kept");
}

TEST_F(AddOnTest, ColumnsAreAddedOnlyToAnEmptySection)
{
    EnsureLdapColumns();
    // No ldap.ini exists yet, so the call has to create it with the full default set.
    EXPECT_EQ(IniReadSectionKeys(ConsoleFolder + LdapIniFile, "columns").size(), 11);
    WriteAnsi(ConsoleFolder + LdapIniFile, "[columns]\nemail=mail\n");
    EnsureLdapColumns();
    // A single key is enough to make the section count as filled; the defaults are not merged into
    // a mapping the administrator has cut down.
    EXPECT_EQ(IniReadSectionKeys(ConsoleFolder + LdapIniFile, "columns"), QStringList{"email"});
}

TEST_F(AddOnTest, LdapPhpIsUtf8WithTheColumnsOfLdapIni)
{
    // The template has one placeholder for the host, one for the SSL flag and two for columns.
    // Only email is mapped below, so Email_Col becomes mail while title_col stays as it stands.
    // Line ends go from LF to CRLF, and the Chinese comment shows that the text stays UTF-8.
    WriteBytes(ConsoleFolder + "ConfigModel/htdocs_uc_app_config/ldap.php",
               QString("<?php // 目录\n$h='LDAP_HOST'; $s=ldap_ssl; $e='Email_Col'; $t='title_col';\n").toUtf8());
    WriteAnsi(ConsoleFolder + LdapIniFile, "[columns]\nemail=mail\n");
    TLDAPInfo info;
    info.server = "ldap.example";
    ASSERT_TRUE(GenerateLdapPhp(info));
    EXPECT_EQ(ReadBytes(ConsoleFolder + "xampp/htdocs/uc/app/config/ldap.php"),
              QString("<?php // 目录\r\n$h='ldap.example'; $s=false; $e='mail'; $t='title_col';\r\n").toUtf8());
    QFile::remove(ConsoleFolder + "ConfigModel/htdocs_uc_app_config/ldap.php");
    // A missing template is reported by an exception, so callers have to be ready for
    // ETemplateError.
    EXPECT_THROW(GenerateLdapPhp(info), ETemplateError);
}

TEST_F(AddOnTest, MeetingServerGoesIntoOutconfigAndBothServerLists)
{
    WriteBytes(ConsoleFolder + "ConfigModel/htdocs_uc_app_config/outconfig.php",
               QString("<?php // 会议\n$a='meeting_soap'; $b='MEETING_APISOAP'; $u='meeting_user';\n").toUtf8());
    IniWriteString(ConsoleFolder + ClientConfigFile, "appservice", "apache22_ip", "10.0.0.8");
    IniWriteString(ConsoleFolder + ClientConfigFile, "appservice", "apache22_port2", "14132");
    WriteAnsi(ConsoleFolder + V2IniFile, "[V2Config]\nIP=10.0.0.20\nPort=8080\nAPIIP=10.0.0.21\nAPIPort=9090\n"
                                         "User=meet\nPwd=pw\n");
    LoadV2Config();
    EXPECT_EQ(ReadBytes(ConsoleFolder + "xampp/htdocs/uc/app/config/outconfig.php"),
              ToAnsi("<?php // 会议\r\n$a='10.0.0.20:8080'; $b='10.0.0.21:9090'; $u='meet';\r\n"));
    for (const char* list : {ServerCfgFile, ServerCfgWlanFile}) {
        EXPECT_EQ(Published(list, "V2Config", "ip"), "10.0.0.20");
        EXPECT_EQ(Published(list, "V2Config", "downurl"), "http://10.0.0.20:8080/fm/download/vazarezuvidu.exe");
    }
    // The browser address is built from the web server's address and port2 in the client
    // configuration, not from the meeting server. The %s marks must reach the list unfilled.
    EXPECT_EQ(Published(ServerCfgFile, "V2Config", "browserurl"),
              "http://10.0.0.8:14132/Meeting/www/list.php?website=%s&userid=%s&username=%s&isAdmin=%s&limitedNum=%s");
    EXPECT_EQ(Published(ServerCfgWlanFile, "V2Config", "browserurl"), "") << "no public address";

    // Clearing deletes the ini file and also empties the keys in both published lists, so no list
    // goes on offering the removed server.
    ClearV2Config();
    EXPECT_FALSE(QFileInfo::exists(ConsoleFolder + V2IniFile));
    for (const char* list : {ServerCfgFile, ServerCfgWlanFile})
        for (const char* key : {"ip", "port", "user", "downurl", "browserurl"})
            EXPECT_EQ(Published(list, "V2Config", key), "") << list << " " << key;
    // The earlier output is removed first, so that a file found after the call could only be newly
    // written. Without the settings file none may appear.
    QFile::remove(ConsoleFolder + "xampp/htdocs/uc/app/config/outconfig.php");
    LoadV2Config();
    EXPECT_FALSE(QFileInfo::exists(ConsoleFolder + "xampp/htdocs/uc/app/config/outconfig.php"));
}

TEST_F(AddOnTest, SmsSenderFollowsTheDatabaseSettings)
{
    WriteAnsi(ConsoleFolder + DBConfigFile, "[DBConfig]\nIP=10.0.0.2\nPort=3311\nDBUserName=quillon\nDBPsw=pw\n");
    UpdateSmsAppIni();
    // The update changes an existing App.ini only; it does not create one where the SMS sender is
    // not set up.
    EXPECT_FALSE(QFileInfo::exists(ConsoleFolder + SmsAppIniFile)) << "a missing App.ini stays missing";
    WriteAnsi(ConsoleFolder + SmsAppIniFile, "[appSettings]\nDBServer=old\nOther=kept\n");
    // The second run goes through the general regeneration, which shows that it includes the SMS
    // settings.
    RegenerateAddOnConfigs();
    const QString app = ConsoleFolder + SmsAppIniFile;
    EXPECT_EQ(IniReadString(app, "appSettings", "DBServer"), "10.0.0.2");
    EXPECT_EQ(IniReadString(app, "appSettings", "DBPort"), "3311");
    EXPECT_EQ(IniReadString(app, "appSettings", "DBPwd"), "pw");
    // The [DBConfig] section above gives no database name, so smsdb does not come from there.
    EXPECT_EQ(IniReadString(app, "appSettings", "DBName"), "smsdb");
    EXPECT_EQ(IniReadString(app, "appSettings", "Other"), "kept");
}

TEST(LdapFieldMapping, CaptionsAndKeysTranslateEitherWayWithoutRegardToCase)
{
    const struct {
        const char* key;
        const char* caption;
    } cases[] = {{"userid", "用户ID"},  {"LoginName", "登录名"}, {"departmentname", "部门名称"},
                 {"EMAIL", "邮箱"},     {"sex", "性别"},         {"extra", "extra"}};
    for (const auto& c : cases)
        EXPECT_EQ(FieldCaption(c.key), QString::fromUtf8(c.caption)) << c.key;
    // The lower-case "id" still finds the caption 用户ID, so captions are matched without regard to
    // case as well as keys.
    EXPECT_EQ(FieldKey(QString::fromUtf8("用户id")), "userid");
    EXPECT_EQ(FieldKey(QString::fromUtf8("部门ID")), "departmentid");
    EXPECT_EQ(FieldKey("Extra"), "Extra") << "a text in neither column passes unchanged";
}

TEST(LdapSettingsCheck, FirstMissingOrWrongFieldIsNamed)
{
    // Each case changes a fresh copy of this complete set, so the problem found is due to that
    // case's change alone. Where two fields are wrong, the case fixes the order of the checks:
    // server before port, user DN before password.
    TLDAPInfo good;
    good.server = "ldap.example";
    good.port = "389";
    good.basedn = "dc=example,dc=com";
    good.filter = "(ObjectClass=*)";
    good.userdn = "ouadmin";
    good.userpwd = "pw";
    const struct {
        const char* what;
        std::function<void(TLDAPInfo&)> change;
        TLdapField field;
        const char* notice;
    } cases[] = {
        {"complete", [](TLDAPInfo&) {}, TLdapField::None, ""},
        {"no server, no port", [](TLDAPInfo& i) { i.server.clear(); i.port.clear(); },
         TLdapField::Server, "请您输入服务器名称"},
        {"port 0", [](TLDAPInfo& i) { i.port = "0"; }, TLdapField::Port, "请您输入服务器端口"},
        {"port abc", [](TLDAPInfo& i) { i.port = "abc"; }, TLdapField::Port, "请您输入服务器端口"},
        {"port -1", [](TLDAPInfo& i) { i.port = "-1"; }, TLdapField::Port, "请您输入服务器端口"},
        {"port 3.5", [](TLDAPInfo& i) { i.port = "3.5"; }, TLdapField::Port, "请您输入服务器端口"},
        {"no base DN", [](TLDAPInfo& i) { i.basedn.clear(); }, TLdapField::BaseDN,
         "请您输入Base_DN"},
        {"no filter", [](TLDAPInfo& i) { i.filter.clear(); }, TLdapField::Filter,
         "请您输入Filter"},
        {"no user DN, no password", [](TLDAPInfo& i) { i.userdn.clear(); i.userpwd.clear(); },
         TLdapField::UserDN, "请您输入用户DN"},
        {"no password", [](TLDAPInfo& i) { i.userpwd.clear(); }, TLdapField::Password,
         "请您输入密码"},
    };
    for (const auto& c : cases) {
        TLDAPInfo info = good;
        c.change(info);
        const TLdapFieldProblem problem = ValidateLdapFields(info);
        EXPECT_EQ(problem.field, c.field) << c.what;
        EXPECT_EQ(problem.notice, QString::fromUtf8(c.notice)) << c.what;
    }
}

TEST_F(AddOnTest, FieldListIsTrimmedLinesAndColumnsKeepTheirOrder)
{
    EXPECT_TRUE(LoadFieldList().isEmpty()) << "no list file";
    // The list mixes CRLF and LF, has an empty line and one of blanks, and ends without a line
    // break. Only the three trimmed names may come out.
    WriteBytes(ConsoleFolder + LdapFieldListFile, "  mail \r\n\r\ncn\n   \nsAMAccountName");
    EXPECT_EQ(LoadFieldList(), QStringList({"mail", "cn", "sAMAccountName"}));

    EXPECT_TRUE(LoadColumns().isEmpty()) << "no ldap.ini";
    WriteAnsi(ConsoleFolder + LdapIniFile, "[columns]\nsex=gender\nextra=x\nuserid=uid\n");
    // The expected order is that of the file, neither sorted nor grouped by known and unknown
    // keys.
    const TLdapColumns expected = {{"sex", "gender"}, {"extra", "x"}, {"userid", "uid"}};
    EXPECT_EQ(LoadColumns(), expected);

    // Rows come back by caption; attributes are stored in lower case; keys not
    // among the rows stay.
    SaveColumns({{QString::fromUtf8("性别"), "Gender"}, {"extra", "X"}});
    const TLdapColumns saved = {{"sex", "gender"}, {"extra", "x"}, {"userid", "uid"}};
    EXPECT_EQ(LoadColumns(), saved);
    // The email key is not in the file at this point, so saving a row adds a missing key as well
    // as changing an existing one.
    SaveColumns({{QString::fromUtf8("邮箱"), "MAIL"}});
    EXPECT_EQ(IniReadString(ConsoleFolder + LdapIniFile, "columns", "email"), "mail");
}
