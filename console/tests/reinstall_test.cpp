// A reinstall over a previous installation: the kept settings merged into the new
// stores, the suite's files written anew, the services switched in the suite's
// order, the database port kept, and a reinstall that failed retried.
#include "config_files.h"
#include "console_test.h"
#include "system_fake.h"
#include "uConfig.h"
#include "uFireWall.h"
#include "uIMRoot.h"
#include "uOverwriteInstall.h"
#include "uSuiteServices.h"
#include "uSystem.h"
#include "uWindowClass.h"
#include "uZLibStream.h"
#include "win_service.h"

#include <QLabel>

namespace {

// Records also whether the wait window was up when a service was switched.
class TWatchingSystem : public TRecordingSystem {
public:
    // Looks at the wait window at the moment of the switch, then passes the call on so that it is
    // recorded as usual. The window counts as up only if it is visible, has its class registered
    // and has no parent.
    TSwitchResult SwitchService(const QString& name, bool start, int tries) override
    {
        // A second console start finds the class and ends; nothing owns the window.
        if (UI_RestoreAndUpdate && UI_RestoreAndUpdate->isVisible() && FindWindowClass("TUI_RestoreAndUpdate") &&
            !UI_RestoreAndUpdate->parentWidget()) {
            // The caption is still empty only at the first sighting, so one picture is taken
            // however many services are switched.
            if (waitWindowCaption.isEmpty())
                SaveShot(UI_RestoreAndUpdate, "restore_and_update");
            waitWindowCaption = UI_RestoreAndUpdate->windowTitle();
        }
        // Once true it stays true, even if the window is gone at a later switch.
        waitWindowSeen = waitWindowSeen || !waitWindowCaption.isEmpty();
        return TRecordingSystem::SwitchService(name, start, tries);
    }
    bool waitWindowSeen = false;
    QString waitWindowCaption;
};

// QuillonConfigServer is left out, which is why its install script is expected to run.
const QStringList kPreviousServices = {"QuillonMysql",         "QuillonDIDazura",  "QuillonFileArkServer",
                                       "QuillonOfflineServer", "QuillonP2PServer", "QuillonTransferServer",
                                       "QuillonApache",        "quillonsmsserver"};

// Lays out a console folder as a new installation over an old one: new stores, the two kept files
// under backup/, and a database option file with another port. The recording system turns service
// switches and script runs into lines of system_.calls, in the order they happen.
// ApplyOverwriteInstall acts only while both kept files are there, so a test that wants a second
// full run has to write them again.
class Reinstall : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first, as the templates and the files below are written under the
        // console folder.
        ConsoleFolderTest::SetUp();
        TestApp();
        InstallShippedTemplates(ConsoleFolder);
        root_ = new TIMRoot;
        // The new installation's stores, as the installer lays them out.
        WriteAnsi(Path(ClientConfigFile),
                  "[appservice]\r\nmysql_ip=127.0.0.1\r\nmysql_port=3310\r\n[onetime]\r\nfirsttime=true\r\n");
        WriteAnsi(Path(DBConfigFile), "[DBConfig]\r\nIP=127.0.0.1\r\nPort=3310\r\nDBUserName=root\r\nDBPsw=\r\n");
        // What the installer kept of the previous installation.
        WriteAnsi(Path("backup/DBConfig.db"),
                  "[DBConfig]\r\nIP=127.0.0.1\r\nPort=3310\r\nDBUserName=quillon\r\nDBPsw=旧密码's\r\n");
        // install=0 in [DBSet] is the value that gets the database service installed; with 1 or no
        // entry its script is not run. The address and port 8080 come back later in the update
        // URL.
        WriteAnsi(Path("backup/ClientConfig.db"),
                  "[jabber]\r\njabber_ip=10.1.2.3\r\n[appservice]\r\nmysql_ip=127.0.0.1\r\nmysql_port=3310\r\n"
                  "apache22_ip=10.1.2.3\r\napache22_port1=8080\r\nconfigserver_ip=10.1.2.3\r\n"
                  "configserver_port=5526\r\n[onetime]\r\nfirsttime=true\r\n[DBSet]\r\ninstall=0\r\n");
        // Going from 2.7.3 to 2.10 meets the version rule tested at the end, below 2.8 to 2.9 or
        // later, so the database upgrade script is due.
        WriteAnsi(Path(SysVerFile), "[Version]\r\nInstallVer=2.10.0.0\r\nOldInstallVer=2.7.3.0\r\n");
        // The previous installation's database server runs on the port its option
        // file names, not on the template's default.
        WriteAnsi(Path(MySqlServerIniFile), kRunningIni);
        // The previous installation's services: running, but the database server
        // (not started yet) and the configuration server (new in this version).
        for (const QString& name : kPreviousServices)
            system_.SetState(name, name == "QuillonMysql" ? SERVICE_STOPPED : SERVICE_RUNNING);
        // Every installer gets a script that does nothing, at the same path that Script gives for
        // the expected calls.
        for (const TServiceInstaller& i : ServiceInstallers)
            WriteBytes(Script(i), "exit 0\n");
        // Ties this script to the service it installs, so that the service can be switched after
        // the script has run. The index 7 follows the order of ServiceInstallers and must change
        // with it.
        system_.installs[Script(ServiceInstallers[7])] = "QuillonConfigServer";
        // Both variants are written because the one that runs depends on the system the test runs
        // on.
        for (const char* s : {"AddFireWall_W7.sh", "AddFireWall_XP.sh", "DelFireWall_W7.sh", "DelFireWall_XP.sh"})
            WriteBytes(Path(QString("FireWall/") + s), "exit 0\n");
    }
    void TearDown() override
    {
        delete root_;
        ConsoleFolderTest::TearDown();
    }

    // The installers lie under one of two base folders, chosen by inIMServerFolder. The result is
    // also the key in system_.installs, so it must match the path the console runs.
    QString Script(const TServiceInstaller& i) const
    {
        return (i.inIMServerFolder ? root_->IMServerPath : root_->ProgramPath) + i.folder + i.script;
    }
    // The form in which a script run is recorded: the word run, a blank and the full path.
    QString Run(const QString& relative) const { return "run " + Path(relative); }
    // The variant is worked out from the machine as the console would see it; with _W7,
    // DelFireWall becomes FireWall/DelFireWall_W7.sh.
    QString Firewall(const QString& action) const
    {
        return Run("FireWall/" + action + FirewallVariant(GetOSVersionName(MachineOsInfo()).code) + ".sh");
    }
    // True if even one kept file is left, so a false result shows that both are gone.
    bool MarkersLeft() const
    {
        return QFileInfo::exists(Path("backup/DBConfig.db")) || QFileInfo::exists(Path("backup/ClientConfig.db"));
    }

    static constexpr const char* kRunningIni = "[mysqld]\r\nport=3319\r\ndatadir=/srv/old/data\r\n";
    TWatchingSystem system_;
    // Declared after system_, so it is destroyed first and the recording system outlives its use.
    TSystemScope scope_{&system_};
    TIMRoot* root_ = nullptr;
};

}  // namespace

TEST_F(Reinstall, MergesTheKeptSettingsRewritesTheSuiteAndSwitchesServicesInOrder)
{
    root_->ApplyOverwriteInstall();

    // The whole list is compared, so an extra or a missing call fails as well as a wrong order.
    // QuillonConfigServer is installed before the stop round and so appears in it, while
    // QuillonMysql is started first and not stopped. quillonsmsserver starts only after the script
    // that sets up its database, and the old firewall rules are deleted before the new ones are
    // added.
    const QStringList expected = {
        "start QuillonMysql",
        Run("xampp/mysql/mysql_installservice.sh"),
        Run("Install_QuillonConfigServer.sh"),
        "stop QuillonDIDazura", "stop QuillonFileArkServer", "stop QuillonOfflineServer",
        "stop QuillonP2PServer", "stop QuillonTransferServer", "stop QuillonApache",
        "stop QuillonConfigServer", "stop quillonsmsserver",
        "start QuillonDIDazura", "start QuillonFileArkServer", "start QuillonOfflineServer",
        "start QuillonApache", "start QuillonP2PServer", "start QuillonTransferServer",
        "start QuillonConfigServer",
        Run("dbscript/SMSDB_DBInitialize.sh"),
        "start quillonsmsserver",
        Run("dbscript/UpdateSQLNotRunByReview.sh"),
        Firewall("DelFireWall"),
        Firewall("AddFireWall"),
    };
    EXPECT_EQ(system_.calls, expected);
    EXPECT_EQ(system_.lastTries, ServiceSwitchTries);
    EXPECT_EQ(system_.waitWindowCaption, "覆盖安装配置窗体");
    EXPECT_TRUE(UI_RestoreAndUpdate.isNull());
    // The class has to go with the window, since a later console start that found it would end.
    EXPECT_FALSE(FindWindowClass("TUI_RestoreAndUpdate"));

    // The kept values are in the stores, the port the server runs on too; the
    // markers are gone, so the next start does nothing.
    EXPECT_EQ(ReadIniValue(DBConfigFile, "DBConfig", "DBUserName"), "quillon");
    EXPECT_EQ(ReadIniValue(DBConfigFile, "DBConfig", "DBPsw"), "旧密码's");
    // Both stores and the kept files said 3310; 3319 can come only from the server's own option
    // file.
    EXPECT_EQ(ReadIniValue(DBConfigFile, "DBConfig", "Port"), "3319");
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "mysql_port"), "3319");
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "jabber", "jabber_ip"), "10.1.2.3");
    EXPECT_FALSE(MarkersLeft());

    // The database server's option file is left as it runs; the regenerated copy
    // names the same port.
    EXPECT_EQ(ReadBytes(Path(MySqlServerIniFile)), QByteArray(kRunningIni));
    EXPECT_EQ(IniReadString(Path("xampp/mysql/my.ini"), "mysqld", "port"), "3319");

    // The suite's files are written from the new templates with the merged values.
    EXPECT_EQ(PhpString(Path("xampp/htdocs/xms/app/config/config.php"), "db_port"), "3319");
    EXPECT_EQ(ShellVariable(Path("dbscript/mysql_backup.sh"), "port"), "3319");
    EXPECT_EQ(IniReadString(Path("xampp/htdocs/xms/www/update/VerInfo.inf"), "Infos", "FileListURL"),
              "http://10.1.2.3:8080/update/FileList.inf");
    EXPECT_EQ(IniReadString(Path("setup.ini"), "Cfg1", "Host"), "10.1.2.3");

    // The web application's copies: ClientConfig.db plain, DBConfig.db packed.
    EXPECT_EQ(ReadBytes(Path("xampp/htdocs/xms/www/conf/ClientConfig.db")), ReadBytes(Path(ClientConfigFile)));
    QString publishedPort;
    // The callback is given the path of the unpacked copy, from which the port is read as from any
    // INI file.
    ASSERT_TRUE(ReadCompressedFile(Path("xampp/htdocs/xms/www/conf/DBConfig.db"), Path("published.tmp"),
                                   [&](const QString& plain) {
                                       publishedPort = IniReadString(plain, "DBConfig", "Port");
                                   }));
    EXPECT_EQ(publishedPort, "3319");

    // The list is cleared so that a call made by the second run would show.
    system_.calls.clear();
    root_->ApplyOverwriteInstall();
    EXPECT_TRUE(system_.calls.isEmpty());
}

TEST_F(Reinstall, DoesNothingUnlessBothKeptFilesArePresent)
{
    // Each round takes away one kept file and puts it back at the end, so the other one is present
    // alone in turn.
    for (const char* kept : {"backup/DBConfig.db", "backup/ClientConfig.db"}) {
        SCOPED_TRACE(kept);
        const QByteArray keptBytes = ReadBytes(Path(kept));
        const QByteArray stores = ReadBytes(Path(DBConfigFile)) + ReadBytes(Path(ClientConfigFile));
        QFile::remove(Path(kept));

        root_->ApplyOverwriteInstall();

        EXPECT_TRUE(system_.calls.isEmpty());
        EXPECT_FALSE(system_.waitWindowSeen);
        EXPECT_TRUE(UI_RestoreAndUpdate.isNull());
        EXPECT_EQ(ReadBytes(Path(DBConfigFile)) + ReadBytes(Path(ClientConfigFile)), stores);
        // The copy of the option file is made from a template during a reinstall; its absence
        // shows that the suite's files were not written.
        EXPECT_FALSE(QFileInfo::exists(Path("xampp/mysql/my.ini")));
        WriteBytes(Path(kept), keptBytes);
    }
}

TEST_F(Reinstall, KeepsBothKeptFilesWhenAMergeFailsAndMergesThemAtTheNextStart)
{
    // The new ClientConfig.db cannot be written: the second merge fails after the
    // first succeeded.
    const QByteArray newClientConfig = ReadBytes(Path(ClientConfigFile));
    QFile::remove(Path(ClientConfigFile));
    // A folder under the file's name cannot be opened for writing as a file, which makes the merge
    // fail.
    QDir().mkpath(Path(ClientConfigFile));

    root_->ApplyOverwriteInstall();

    // The first merge succeeded, yet its file has to stay: with only one of the two left, the next
    // start would do nothing and the other settings would be lost.
    EXPECT_TRUE(QFileInfo::exists(Path("backup/DBConfig.db")));
    EXPECT_TRUE(QFileInfo::exists(Path("backup/ClientConfig.db")));
    // The services were still set up.
    EXPECT_TRUE(system_.calls.contains("start quillonsmsserver"));
    EXPECT_TRUE(UI_RestoreAndUpdate.isNull());

    // With the folder gone and the new store back in place, the second run can write it.
    // DBConfig.db is merged a second time and ends with the same values.
    QDir(Path(ClientConfigFile)).removeRecursively();
    WriteBytes(Path(ClientConfigFile), newClientConfig);
    root_->ApplyOverwriteInstall();

    EXPECT_FALSE(MarkersLeft());
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "jabber", "jabber_ip"), "10.1.2.3");
    EXPECT_EQ(ReadIniValue(DBConfigFile, "DBConfig", "DBUserName"), "quillon");
}

TEST_F(Reinstall, AnErrorAfterTheServicesStartedClosesTheWaitWindowAndReachesTheCaller)
{
    // Without the folder the firewall scripts are missing. They come last in the run, so the error
    // arises when the services are already up.
    QDir(Path("FireWall")).removeRecursively();

    EXPECT_THROW(root_->ApplyOverwriteInstall(), EFirewallScriptError);

    EXPECT_TRUE(system_.calls.contains("start quillonsmsserver"));
    EXPECT_TRUE(UI_RestoreAndUpdate.isNull());
    EXPECT_FALSE(FindWindowClass("TUI_RestoreAndUpdate"));
    // The merges were finished before the error, so the kept files are gone and the settings are
    // not merged again at the next start.
    EXPECT_FALSE(MarkersLeft());
}

TEST_F(Reinstall, InstallsNoDatabaseServiceUnlessThePreviousInstallationDid)
{
    // The first round has no install entry at all, the second has the value 1. Both kept files are
    // written anew each time, as a successful run removes them.
    for (const char* install : {"", "install=1\r\n"}) {
        SCOPED_TRACE(install);
        WriteAnsi(Path("backup/ClientConfig.db"),
                  QString("[jabber]\r\njabber_ip=10.1.2.3\r\n[DBSet]\r\n") + install);
        WriteAnsi(Path("backup/DBConfig.db"), "[DBConfig]\r\nIP=127.0.0.1\r\nPort=3310\r\n");
        // The two texts differ so that the check below can tell whether the uninstall script was
        // replaced by the one that also removes the database.
        WriteAnsi(Path("ConfigModel/Uninstall_allwithmysql.sh"), "with the database\n");
        WriteAnsi(Path("Uninstall_all.sh"), "without the database\n");
        system_.calls.clear();

        root_->ApplyOverwriteInstall();

        EXPECT_FALSE(system_.calls.contains(Run("xampp/mysql/mysql_installservice.sh")));
        EXPECT_EQ(ReadBytes(Path("Uninstall_all.sh")), "without the database\n");
    }
}

TEST_F(Reinstall, SyncMySqlPortTakesOnlyAPortTheServersOptionFileNames)
{
    // A port counts only if it is a number in the [mysqld] section: 3320 under [client] and the
    // word none both leave 3310 in place.
    struct Case {
        const char* optionFile;  // null: no option file
        const char* storedPort;
    } cases[] = {
        {nullptr, "3310"},
        {"[mysqld]\r\ndatadir=/srv/data\r\n", "3310"},
        {"[client]\r\nport=3320\r\n[mysqld]\r\n", "3310"},
        {"[mysqld]\r\nport=none\r\n", "3310"},
        {"[mysqld]\r\nport=3321\r\n", "3321"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.optionFile ? c.optionFile : "no option file");
        // The two stores and the suite's copy start at 3310 in each round, so a port taken in one
        // case cannot pass for the result of the next.
        WriteAnsi(Path(ClientConfigFile), "[appservice]\r\nmysql_port=3310\r\n");
        WriteAnsi(Path(DBConfigFile), "[DBConfig]\r\nPort=3310\r\n");
        WriteAnsi(Path("xampp/mysql/my.ini"), "[mysqld]\r\nport=3310\r\n");
        QFile::remove(Path(MySqlServerIniFile));
        if (c.optionFile)
            WriteAnsi(Path(MySqlServerIniFile), c.optionFile);

        root_->SyncMySqlPort();

        EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "mysql_port"), c.storedPort);
        EXPECT_EQ(ReadIniValue(DBConfigFile, "DBConfig", "Port"), c.storedPort);
        EXPECT_EQ(IniReadString(Path("xampp/mysql/my.ini"), "mysqld", "port"), c.storedPort);
    }
}

TEST_F(Reinstall, ClientSetupNamesThePublicAddressWhenOneIsConfigured)
{
    // An empty WLan_ip gives the internal address with the configured port 5526. Once it is set,
    // the public address is used with port 5528, which does not come from configserver_port.
    struct Case {
        const char* wlan;
        const char* host;
        const char* port;
        const char* name;
    } cases[] = {
        {"", "10.1.2.3", "5526", "内网"},
        {"203.0.113.7", "203.0.113.7", "5528", "公网"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAnsi(Path(ClientConfigFile), QString("[appservice]\r\nconfigserver_ip=10.1.2.3\r\n"
                                                  "configserver_port=5526\r\nWLan_ip=") +
                                              c.wlan + "\r\n");
        root_->UpdateClientSetupHost();
        EXPECT_EQ(IniReadString(Path("setup.ini"), "Cfg1", "Host"), c.host);
        EXPECT_EQ(IniReadString(Path("setup.ini"), "Cfg1", "Port"), c.port);
        EXPECT_EQ(IniReadString(Path("setup.ini"), "Cfg1", "Name"), c.name);
    }
}

TEST(VersionRule, UpgradeScriptRunsFromBelow28To29OrLaterComparedAsNumbers)
{
    struct Case {
        const char* installed;
        const char* before;
        bool needed;
    } cases[] = {
        {"2.9.0.0", "2.7.9.9", true},
        {"2.10.0.0", "2.7.0.0", true},  // "2.10" is above "2.9"
        {"2.9.0.0", "", true},          // no earlier version recorded
        {"2.9.0.0", "2.8.0.0", false},
        {"2.9.0.0", "2.10.0.0", false},
        {"2.8.9.9", "2.7.0.0", false},
        {"3", "2.7", true},
        {"", "", false},
    };
    QTemporaryDir dir;
    // This test has no fixture, so it sets the folder itself; the slash is needed because file
    // names are appended directly.
    ConsoleFolder = dir.path() + "/";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " over " + c.before);
        WriteAnsi(ConsolePath(SysVerFile), QString("[Version]\r\nInstallVer=%1\r\nOldInstallVer=%2\r\n")
                                               .arg(c.installed, c.before));
        EXPECT_EQ(NeedsDBUpgradeScript(), c.needed);
    }
    // Cleared so that later tests do not use a folder that is deleted when dir goes out of scope.
    ConsoleFolder.clear();
    EXPECT_LT(CompareVersions("2.9", "2.10.0.0"), 0);
    EXPECT_EQ(CompareVersions("2.9", "2.9.0.0"), 0);
    // The third part decides, 1 against 0, so neither the word after it nor the final 9 matters.
    EXPECT_GT(CompareVersions("2.9.1 beta", "2.9.0.9"), 0);
}
