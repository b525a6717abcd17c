// The generators that write the suite's configuration files from the templates
// of ConfigModel/: placeholder replacement, encodings, line ends, destinations,
// values that PHP and shell must not misread, and the client setup package.
#include "QL_OEMMgr.h"
#include "console_test.h"
#include "config_files.h"
#include "uAddOnConfig.h"
#include "uConfigTemplates.h"
#include "uConsoleSettings.h"
#include "uLdapConfig.h"
#include "uXMLCtrl.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>
#include <zip.h>

namespace {

// Quotes, dollars, backquotes, backslashes and what a shell or PHP file could
// take for its own syntax.
const QString HostilePassword = QStringLiteral("a'b\"c$(touch pwned)`id`\\d\\'e;$x mysql_ip 密");

class TemplateTest : public ConsoleFolderTest {
protected:
    QString Path(const QString& relative) const { return ConsoleFolder + relative; }
    void Template(const QString& name, const QString& text) { WriteAnsi(Path("ConfigModel/" + name), text); }
    void Client(const char* section, const char* key, const QString& value)
    {
        IniWriteString(Path(ClientConfigFile), section, key, value);
    }
    void Database(const QString& ip, const QString& port, const QString& user, const QString& password)
    {
        IniWriteString(Path(DBConfigFile), "DBConfig", "IP", ip);
        IniWriteString(Path(DBConfigFile), "DBConfig", "Port", port);
        IniWriteString(Path(DBConfigFile), "DBConfig", "DBUserName", user);
        IniWriteString(Path(DBConfigFile), "DBConfig", "DBPsw", password);
    }
};

// Answers for the root object's settings: the branding and the public-address flag.
class TFakeSettings : public TConsoleSettings {
public:
    const TQL_OEMMgr* Branding() const override { return brand; }
    bool UsesPublicAddress() const override { return publicAddress; }
    void LoadWLanFlag() override {}
    void SetMD5Login(bool) override {}

    const TQL_OEMMgr* brand = nullptr;
    bool publicAddress = false;
};

}  // namespace

TEST(PlaceholderReplacement, ReplacesEveryWordOnceWithoutRegardToCase)
{
    const struct {
        const char* what;
        QString text;
        TPlaceholders placeholders;
        QString expected;
    } cases[] = {
        {"mixed case, many places", "JABBER_IP:Jabber_Port1 jabber_ip",
         {{"jabber_ip", "10.0.0.5"}, {"jabber_port1", "5223"}}, "10.0.0.5:5223 10.0.0.5"},
        {"a value holding a later word is not replaced again", "u=mysql_user p=mysql_psw",
         {{"mysql_user", "mysql_psw"}, {"mysql_psw", "secret"}}, "u=mysql_psw p=secret"},
        {"at one place the first word of the list wins", "apache22_port2 apache22_port",
         {{"apache22_port2", "14132"}, {"apache22_port", "x"}}, "14132 x"},
        {"an empty value removes the word", "[a]k=mysql_ip;", {{"mysql_ip", ""}}, "[a]k=;"},
        {"text without words stays", "nothing here", {{"mysql_ip", "1"}}, "nothing here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplacePlaceholders(c.text, c.placeholders), c.expected) << c.what;
}

TEST(PlaceholderReplacement, ValuesAreEscapedForTheFileSyntaxOrRefused)
{
    EXPECT_EQ(EscapeValue("a'b\\c", TFileSyntax::Php), "a\\'b\\\\c");
    EXPECT_EQ(EscapeValue("a'b", TFileSyntax::Shell), "a'\\''b");
    EXPECT_EQ(EscapeValue("a'b", TFileSyntax::Plain), "a'b");
    for (const QString& bad : {QString("a\nb"), QString("a\rb"), QString("a") + QChar(0) + "b"})
        EXPECT_THROW(EscapeValue(bad, TFileSyntax::Plain), ETemplateError);
}

TEST_F(TemplateTest, ServerListsCarryTheSettingsInGbkWithCrLf)
{
    Template(ServerCfgFile, "; 服务器列表\n[jabber]\nHost=JABBER_IP\nSSLPort=Jabber_Port1\n"
                            "[P2P]\nHost=p2p_ip\nWLanHost=p2p_WLanip\n[Transfer]\nHost=transfer_ip\n"
                            "WLanHost=transfer_WLanip\n[Web]\nHost=apache22_ip\nPort2=apache22_port2\n[LDAP]\n"
                            "LDAPAuthEnable=0");
    Client("jabber", "jabber_ip", "10.0.0.5");
    Client("jabber", "jabber_port1", "5223");
    Client("appservice", "p2p_ip", "10.0.0.6");
    Client("appservice", "transfer_ip", "10.0.0.7");
    Client("appservice", "apache22_ip", "10.0.0.8");
    Client("appservice", "apache22_port2", "14132");
    Client("appservice", "WLan_ip", "203.0.113.9");
    QDir().mkpath(Path(UpdateFolder));
    WriteAnsi(Path(LdapIniFile), "[ldap]\nisenable=1\n");

    ASSERT_TRUE(GenerateFromTemplate(ServerCfgFile));
    const QByteArray lan = ToAnsi("; 服务器列表\r\n[jabber]\r\nHost=10.0.0.5\r\nSSLPort=5223\r\n"
                                  "[P2P]\r\nHost=10.0.0.6\r\nWLanHost=203.0.113.9\r\n[Transfer]\r\nHost=10.0.0.7\r\n"
                                  "WLanHost=203.0.113.9\r\n[Web]\r\nHost=10.0.0.8\r\nPort2=14132\r\n[LDAP]\r\n"
                                  "LDAPAuthEnable=0\r\n");
    EXPECT_EQ(ReadBytes(Path(ServerCfgFile)), lan);
    // The published copy also takes the directory login switch.
    EXPECT_EQ(ReadPublishedServerCfg("jabber", "Host"), "10.0.0.5");
    EXPECT_EQ(ReadPublishedServerCfg("LDAP", "LDAPAuthEnable"), "1");

    ASSERT_TRUE(GenerateWanServerCfg(ServerCfgFile));
    const QByteArray wan = ReadBytes(Path(QString("WLanConfig/") + ServerCfgFile));
    EXPECT_EQ(wan, ToAnsi("; 服务器列表\r\n[jabber]\r\nHost=203.0.113.9\r\nSSLPort=5223\r\n"
                          "[P2P]\r\nHost=10.0.0.6\r\nWLanHost=203.0.113.9\r\n[Transfer]\r\nHost=10.0.0.7\r\n"
                          "WLanHost=203.0.113.9\r\n[Web]\r\nHost=203.0.113.9\r\nPort2=14132\r\n[LDAP]\r\n"
                          "LDAPAuthEnable=0\r\n"));
    EXPECT_EQ(ReadBytes(Path(QString(UpdateFolder) + ServerCfgWlanFile)), wan);
}

TEST_F(TemplateTest, ServerListWithoutStoresIsWrittenEmptyAndFailsWithoutUpdateFolder)
{
    Template(ServerCfgFile, "Host=jabber_ip\nPort=FileArk_port\n");
    EXPECT_FALSE(GenerateFromTemplate(ServerCfgFile)) << "the update folder is missing";
    EXPECT_EQ(ReadBytes(Path(ServerCfgFile)), "Host=\r\nPort=\r\n") << "the console's copy comes first";
    EXPECT_FALSE(QFileInfo::exists(Path(QString(UpdateFolder) + ServerCfgFile)));
}

TEST_F(TemplateTest, MissingTemplateOrNameLeavesTheDestination)
{
    WriteBytes(Path("xampp/php/php.ini"), "old");
    EXPECT_FALSE(GeneratePhpIni("php.ini"));
    EXPECT_FALSE(GenerateFromTemplate(""));
    EXPECT_FALSE(GenerateUcWebConfig("database.php"));
    EXPECT_EQ(ReadBytes(Path("xampp/php/php.ini")), "old");
}

TEST_F(TemplateTest, ServerProgramFilesTakeTheConsoleFolder)
{
    Template("php/php.ini", "extension_dir=AppPath_xampp/php/ext");
    Template("mysql/my.ini", "datadir=apppath_xampp/mysql/data");
    Template("apache_conf/httpd.conf", "Listen apache22_ip:apache22_port0\nDocumentRoot AppPath_xampp/htdocs");
    Client("appservice", "apache22_ip", "10.0.0.8");
    Client("appservice", "apache22_port0", "14130");
    ASSERT_TRUE(GeneratePhpIni("php.ini"));
    ASSERT_TRUE(GenerateMySqlIni("my.ini"));
    ASSERT_TRUE(GenerateApacheConf("httpd.conf"));
    EXPECT_EQ(ReadBytes(Path("xampp/php/php.ini")), (("extension_dir=" + ConsoleFolder) + "xampp/php/ext\r\n").toUtf8());
    EXPECT_EQ(ReadBytes(Path("xampp/mysql/my.ini")), (("datadir=" + ConsoleFolder) + "xampp/mysql/data\r\n").toUtf8());
    EXPECT_EQ(ReadBytes(Path("xampp/apache/conf/httpd.conf")),
              (("Listen 10.0.0.8:14130\r\nDocumentRoot " + ConsoleFolder) + "xampp/htdocs\r\n").toUtf8());
}

TEST_F(TemplateTest, WebConfigIsUtf8AndPasswordFilesAreTheOwnersOnly)
{
    Template("htdocs_uc_app_config/config.php", "<?php // 配置\n$c = 'apache22_ip'; $l = ldap_key; $m = MD5Enable;");
    Template("htdocs_uc_app_config/database.php", "<?php $p = 'mysql_psw';");
    Client("appservice", "apache22_ip", "10.0.0.8");
    WriteAnsi(Path(ServerCfgFile), "[LDAP]\nLDAPAuthEnable=1\n");
    Template(ServerCfgFile, "[MD5Login]\nMD5Enable=1\n");
    Database("127.0.0.1", "3310", "quillon", "pw");

    ASSERT_TRUE(GenerateUcWebConfig("config.php"));
    EXPECT_EQ(ReadBytes(Path("xampp/htdocs/uc/app/config/config.php")),
              QString("<?php // 配置\r\n$c = '10.0.0.8'; $l = true; $m = true;\r\n").toUtf8());
    ASSERT_TRUE(GenerateUcWebConfig("database.php"));
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(Path("xampp/htdocs/uc/app/config/database.php")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Template("htdocs_uc_app_config/unknown.php", "x");
    EXPECT_TRUE(GenerateUcWebConfig("unknown.php"));
    EXPECT_FALSE(QFileInfo::exists(Path("xampp/htdocs/uc/app/config/unknown.php"))) << "no branch, nothing written";
}

TEST_F(TemplateTest, WebConfigNamesTheBrandsLineAndAddressOnlyInBrandedMode)
{
    Template("htdocs_uc_app_config/config.php", "tel=oemtel url=oemurl");
    TQL_OEMMgr brand;
    brand.TelPhone = "0571-88886666";
    brand.CompanyURL = "http://brand.example";
    TFakeSettings settings;
    settings.brand = &brand;
    TRootLinkScope<TConsoleSettings> root(&settings);
    for (const bool branded : {true, false}) {
        brand.IsOEM = branded;
        ASSERT_TRUE(GenerateUcWebConfig("config.php"));
        const QString text = QString::fromUtf8(ReadBytes(Path("xampp/htdocs/uc/app/config/config.php")));
        EXPECT_EQ(text.contains("tel=0571-88886666 url=http://brand.example"), branded) << text.toStdString();
        EXPECT_EQ(text.contains(QString("tel=%1 url=http").arg(MakerServiceLine)), !branded) << text.toStdString();
    }
}

TEST_F(TemplateTest, MeetingListIsAtThePublicAddressWhileTheRootObjectSaysClientsUseIt)
{
    Client("appservice", "apache22_ip", "10.0.0.8");
    Client("appservice", "WLan_ip", "203.0.113.9");
    Client("appservice", "apache22_port2", "14132");
    ASSERT_NE(GetMeetingListUrlLan(), GetMeetingListUrlWan());
    EXPECT_EQ(GetMeetingListUrl(), GetMeetingListUrlLan()) << "no root object";
    TFakeSettings settings;
    TRootLinkScope<TConsoleSettings> root(&settings);
    EXPECT_EQ(GetMeetingListUrl(), GetMeetingListUrlLan());
    settings.publicAddress = true;
    EXPECT_EQ(GetMeetingListUrl(), GetMeetingListUrlWan());
}

TEST_F(TemplateTest, AValueThatCannotBeWrittenKeepsTheOldFile)
{
    InstallShippedTemplates(ConsoleFolder);
    const QString ldapPhp = Path("xampp/htdocs/uc/app/config/ldap.php");
    const QString outconfig = Path("xampp/htdocs/uc/app/config/outconfig.php");
    WriteBytes(ldapPhp, "old");
    WriteBytes(outconfig, "old");
    TLDAPInfo ldap;
    ldap.userpwd = "first line\n$ldap['host'] = 'elsewhere';";
    EXPECT_THROW(GenerateLdapPhp(ldap), ETemplateError);
    TV2ConfigInfo meeting;
    meeting.Pwd = "a\rb";
    EXPECT_THROW(GenerateMeetingConfig(meeting), ETemplateError);
    EXPECT_EQ(ReadBytes(ldapPhp), "old");
    EXPECT_EQ(ReadBytes(outconfig), "old");
    EXPECT_TRUE(QDir(Path("xampp/htdocs/uc/app/config")).entryList(QDir::Files).size() == 2)
        << "no temporary file is left behind";

    // A destination that cannot be replaced answers false.
    Template("htdocs_notice_app_config/database.php", "<?php $p = 'mysql_psw';");
    WriteBytes(Path("xampp/htdocs/notice/app/config/database.php/inside"), "a folder stands there");
    EXPECT_FALSE(GenerateNoticeWebConfig("database.php"));
    EXPECT_EQ(ReadBytes(Path("xampp/htdocs/notice/app/config/database.php/inside")), "a folder stands there");
}

TEST_F(TemplateTest, SoapFilesGoOnlyIntoExistingFolders)
{
    const char* rows[][2] = {{"soap.wsdl", "xampp/htdocs/uc/www/Interface/www/soap/"},
                             {"soap_op.wsdl", "xampp/htdocs/uc/www/Interface/www/op/"},
                             {"soap_ws.wsdl", "xampp/htdocs/uc/www/Interface/www/ws/"},
                             {"soap_diary.wsdl", "xampp/htdocs/uc/www/diary/soap/"},
                             {"soap_new.wsdl", "xampp/htdocs/uc/www/Interface/www/soap_new/"}};
    Client("appservice", "apache22_ip", "10.0.0.8");
    Client("appservice", "apache22_port2", "14132");
    for (const auto& row : rows) {
        Template(QString("htdocs_uc_www_Interface_www_soap/") + row[0],
                 QString("<a href=\"http://APACHE22_IP:apache22_port2/%1\"/>").arg(row[0]));
        if (QString(row[0]) != "soap_diary.wsdl")
            QDir().mkpath(Path(row[1]));
    }
    EXPECT_TRUE(GenerateSoapWsdlFiles());
    for (const auto& row : rows) {
        const QString dest = Path(QString(row[1]) + "soap.wsdl");
        if (QString(row[0]) == "soap_diary.wsdl")
            EXPECT_FALSE(QFileInfo::exists(dest));
        else
            EXPECT_EQ(ReadBytes(dest), QString("<a href=\"http://10.0.0.8:14132/%1\"/>\r\n").arg(row[0]).toUtf8());
    }
}

TEST_F(TemplateTest, DumpScriptNamesItsFileAndRecordsIt)
{
    Template("mysql_backup.sh", "dump='mypath\\backupfile.sql'\n");
    for (const QString& folder : {QString("/srv/bak"), QString("/srv/bak/")}) {
        Client("appservice", "DBBackupPath", folder);
        ASSERT_TRUE(GenerateFromTemplate("mysql_backup.sh"));
        const QString recorded = ReadIniValue(ClientConfigFile, "appservice", "DBRestorePathName");
        EXPECT_TRUE(QRegularExpression("^/srv/bak/\\d{12}_bak\\.sql$").match(recorded).hasMatch()) << recorded.toStdString();
        EXPECT_EQ(ReadBytes(Path("dbscript/mysql_backup.sh")), ("dump='" + recorded + "'\n").toUtf8());
    }
}

// Every file the shipped templates make with the database password (or the
// directory or meeting password) hands the hostile password back unchanged to
// the program that reads it, and runs nothing.
TEST_F(TemplateTest, HostilePasswordRoundTripsThroughEveryFile)
{
    InstallShippedTemplates(ConsoleFolder);
    Database("127.0.0.1", "3310", "quillon", HostilePassword);
    QDir().mkpath(Path(UpdateFolder));

    ASSERT_TRUE(GenerateFromTemplate("config.php"));
    EXPECT_EQ(PhpString(Path("xampp/htdocs/xms/app/config/config.php"), "db_pass"), HostilePassword);
    ASSERT_TRUE(GenerateUcWebConfig("database.php"));
    EXPECT_EQ(PhpString(Path("xampp/htdocs/uc/app/config/database.php"), "password"), HostilePassword);
    ASSERT_TRUE(GenerateNoticeWebConfig("database.php"));
    EXPECT_EQ(PhpString(Path("xampp/htdocs/notice/app/config/database.php"), "password"), HostilePassword);
    ASSERT_TRUE(GenerateFromTemplate("App.ini"));
    EXPECT_EQ(IniReadString(Path("SMSSend/App.ini"), "appSettings", "DBPwd"), HostilePassword);

    TLDAPInfo ldap;
    ldap.userpwd = HostilePassword;
    ASSERT_TRUE(GenerateLdapPhp(ldap));
    EXPECT_EQ(PhpString(Path("xampp/htdocs/uc/app/config/ldap.php"), "bindpw"), HostilePassword);
    TV2ConfigInfo meeting;
    meeting.Pwd = HostilePassword;
    ASSERT_TRUE(GenerateMeetingConfig(meeting));
    EXPECT_EQ(PhpString(Path("xampp/htdocs/uc/app/config/outconfig.php"), "password"), HostilePassword);

    for (const char* script : {"ORB5_DBInitialize.sh", "Quillondb_DBInitialize.sh", "SMSDB_DBInitialize.sh",
                               "UpdateSQLScript.sh", "UpdateSQLNotRunByReview.sh", "mysql_backup.sh",
                               "mysql_restore.sh"}) {
        ASSERT_TRUE(GenerateFromTemplate(script)) << script;
        EXPECT_EQ(ShellVariable(Path(QString("dbscript/") + script), "secret"), HostilePassword)
            << script;
        EXPECT_FALSE(QFileInfo::exists(Path("dbscript/pwned"))) << script;
    }
}

TEST_F(TemplateTest, ClientPackageNamesTheLoginServer)
{
    WriteAnsi(Path("client.ini"), "[config]\nclientname=client_setup.zip\n");
    Client("appservice", "configserver_ip", "10.0.0.9");
    Client("appservice", "configserver_port", "5526");
    EXPECT_FALSE(UpdateClientPackage(true)) << "no public address";
    EXPECT_FALSE(QFileInfo::exists(Path("setup.ini")));

    ASSERT_TRUE(UpdateClientPackage(false));
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(Path("client_setup.zip")).constData(), ZIP_RDONLY, &error);
    ASSERT_NE(zip, nullptr);
    zip_stat_t st;
    ASSERT_EQ(zip_stat(zip, "setup.ini", 0, &st), 0);
    QByteArray stored(int(st.size), '\0');
    zip_file_t* file = zip_fopen(zip, "setup.ini", 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zip_fread(file, stored.data(), st.size), zip_int64_t(st.size));
    zip_fclose(file);
    zip_close(zip);
    EXPECT_EQ(stored, ReadBytes(Path("setup.ini")));
    EXPECT_EQ(IniReadString(Path("setup.ini"), "Cfg1", "Name"), "内网");
    EXPECT_EQ(IniReadString(Path("setup.ini"), "Cfg1", "Host"), "10.0.0.9");
    EXPECT_EQ(IniReadString(Path("setup.ini"), "Cfg1", "Port"), "5526");
    EXPECT_EQ(IniReadString(Path("setup.ini"), "LoginHostCfg", "Count"), "1");

    Client("appservice", "WLan_ip", "203.0.113.9");
    ASSERT_TRUE(UpdateClientPackage(true));
    EXPECT_EQ(IniReadString(Path("setup.ini"), "Cfg1", "Name"), "公网");
    EXPECT_EQ(IniReadString(Path("setup.ini"), "Cfg1", "Port"), "5528");
    EXPECT_FALSE(ZipFiles(Path("other.zip"), {}));
    EXPECT_FALSE(QFileInfo::exists(Path("other.zip")));
}

TEST_F(TemplateTest, SmallWritersOfTheInstallTree)
{
    Template("Uninstall_allwithmysql.sh", "new");
    WriteBytes(Path("Uninstall_all.sh"), "old");
    CopyTemplate("Uninstall_allwithmysql.sh", "Uninstall_all.sh");
    EXPECT_EQ(ReadBytes(Path("Uninstall_all.sh")), "new");
    CopyTemplate("missing.sh", "Uninstall_all.sh");
    EXPECT_EQ(ReadBytes(Path("Uninstall_all.sh")), "new");
    EXPECT_TRUE(GenerateFromTemplate("Uninstall_allwithmysql.sh")) << "a name without a branch writes nothing";
    EXPECT_FALSE(QFileInfo::exists(Path("dbscript")));

    Client("appservice", "apache22_ip", "10.0.0.8");
    Client("appservice", "apache22_port1", "14131");
    ASSERT_TRUE(WriteUpdateVerInfo());
    EXPECT_EQ(ReadIniValue("xampp/htdocs/xms/www/update/VerInfo.inf", "Infos", "FileListURL"),
              "http://10.0.0.8:14131/update/FileList.inf");

    const QString cache = Path("xampp/htdocs/uc/www/Interface/app/tmp/soap/");
    WriteBytes(cache + "a.wsdl", "x");
    WriteBytes(cache + "sub/b.wsdl", "x");
    ClearSoapCache();
    EXPECT_TRUE(QDir(cache + "sub").exists());
    EXPECT_TRUE(QDir(cache).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(cache + "sub").entryList(QDir::Files).isEmpty());
}
