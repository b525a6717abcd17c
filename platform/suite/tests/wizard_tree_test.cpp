// The first-run wizard over a fresh install tree whose MariaDB is not installed
// yet, with the real operating-system layer and the tree's own service registry:
// with port 3310 taken, "安装默认的MySQL数据库" installs the suite's MariaDB on the
// next free port, the wizard is clicked through to OK, and the result is judged
// from outside: the registry's services run, the IM server answers a storage
// request through xdbsend, the settings files are the owner's only, and the next
// start of the installed console opens its main window instead of the wizard.
#include "tree_fixture.h"

#include "QLSkinButton.h"
#include "QL_UI_IMConfigMain.h"
#include "console_test.h"
#include "dialogs_fake.h"
#include "uConfig.h"
#include "uConfigWizard.h"
#include "uIMRoot.h"
#include "uSuiteServices.h"
#include "uSystem.h"
#include "uWindowClass.h"
#include "uZLibStream.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QHostAddress>
#include <QTcpServer>
#include <QTest>

#include <filesystem>
#include <memory>
#include <vector>

using namespace suite_test;

namespace {

// The machine, except that ending the IM server ends the tree's own copy: the
// service host of another installation may run a process of the usual name.
class TreeSystem : public TLinuxSystem {
public:
    explicit TreeSystem(const QString &imProgram) : TLinuxSystem(200), im_(imProgram) {}
    bool KillProcessByName(const QString &executable) override {
        return TLinuxSystem::KillProcessByName(executable == IMServerProgram ? im_ : executable);
    }
    bool IsProcessRunning(const QString &executable) override {
        return TLinuxSystem::IsProcessRunning(executable == IMServerProgram ? im_ : executable);
    }

private:
    QString im_;
};

class WizardTree : public Tree {
protected:
    void TearDown() override {
        wizard_.reset();
        owner_.reset();
        IMRoot = nullptr;
        ConsoleFolder.clear();
        Tree::TearDown();
    }

    QString Page() const {
        return wizard_->findChild<QStackedWidget *>("PgcSetConfig")->currentWidget()->objectName();
    }
    void Click(const char *name) {
        auto *button = wizard_->findChild<QPushButton *>(name);
        ASSERT_TRUE(button) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QLineEdit *Edit(const char *name) const { return wizard_->findChild<QLineEdit *>(name); }
    std::string Said() const { return dialogs_.calls.join("\n").toStdString(); }
    std::string ImServerName() const {
        std::string ini = slurp(root_ + "/QuillonDIDazura/appconfig.ini");
        std::smatch m;
        return std::regex_search(ini, m, std::regex("processname=(\\S+)")) ? m[1].str() : "";
    }
    std::string StorageRequest() {
        return sh("echo \"<xdb type='get' to='admin@quillon.local' from='sm' ns='vcard-temp' id='1'/>\" | " +
                  root_ + "/QuillonDIDazura/xdbsend " + root_ + "/QuillonDIDazura/didazura.sock")
            .out;
    }

    TRecordingDialogs dialogs_;
    std::unique_ptr<TIMRoot> owner_;
    std::unique_ptr<TUI_IMConfigMain> wizard_;
};

TEST_F(WizardTree, TheSuitesOwnDatabaseIsInstalledOnTheNextFreePortAndTheFirstRunEndsWithEveryServiceUp) {
    use_private_ports();
    setenv("QUILLON_SCM_DIR", (root_ + "/scm").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);  // window classes of this tree only
    TestApp();
    SetProcessAnsiCodePage(CP_GBK);
    ConsoleFolder = QString::fromStdString(app());
    // Port 3310 is taken (by this test, or by another installation of the machine).
    QTcpServer holder;
    holder.listen(QHostAddress::Any, 3310);
    ASSERT_TRUE(IsLocalPortInUse(3310));

    TreeSystem system(QString::fromStdString(ImServerName()));
    TSystemScope systemScope(&system);
    dialogs_.answer = MB_YES;
    TDialogsScope dialogsScope(&dialogs_);
    owner_.reset(IMRoot = new TIMRoot);
    wizard_ = std::make_unique<TUI_IMConfigMain>();
    wizard_->show();
    SaveShot(wizard_.get(), "tree-1-choice");

    // Step 1: the suite's own MariaDB.
    wizard_->findChild<TQLSkinButton *>("qlskinbtnInstallDB")->Click();
    ASSERT_EQ(Page(), "TabDBSuccess") << Said() << slurp(mysql("install-db.log"));
    SaveShot(wizard_.get(), "tree-2-database-installed");
    const int port = Edit("SknedtPort")->text().toInt();
    EXPECT_GT(port, 3310);
    EXPECT_EQ(IniReadString(QString::fromStdString(mysql("bin/my.ini")), "mysqld", "port"),
              QString::number(port));
    EXPECT_TRUE(port_open(port));
    const std::string rootpw = password("root");
    ASSERT_EQ(rootpw.size(), 20u);
    EXPECT_EQ(Edit("DBpsw")->text().toStdString(), rootpw);
    EXPECT_TRUE(wizard_->findChild<QLabel *>("lblDBSucessTip")->text().endsWith(QString::fromStdString(rootpw)));

    // Step 2: the machine's address.
    Click("btnDBSucessNext");
    ASSERT_EQ(Page(), "TabSetAppsCfg");
    QStringList addresses;
    ASSERT_GT(GetLocalIPs(addresses), 0) << "the machine has no address but the loopback";
    if (Edit("AppsIPEdit")->text().isEmpty())
        QTest::keyClicks(Edit("AppsIPEdit"), addresses.first());
    const QString address = Edit("AppsIPEdit")->text();
    SaveShot(wizard_.get(), "tree-3-server-address");
    Click("BtnAppsSave");
    ASSERT_EQ(Page(), "TabConnectSuccessful") << Said();
    EXPECT_EQ(sql("select count(*) from orb5.t_enterprise where Host<>'" + address.toStdString() + "'", port,
                  address.toStdString().c_str()),
              "0\n");

    // Step 3: the storage folder, then every service.
    Click("Button7");
    ASSERT_EQ(Page(), "TabSetFilePathCfg");
    SaveShot(wizard_.get(), "tree-4-storage-folder");
    Click("BtnFpathSave");
    ASSERT_EQ(wizard_->result(), QDialog::Accepted)
        << Said() << sh("tail -n 5 " + root_ + "/scm/logs/*.log " + root_ + "/scm/eventlog.log").out;
    wizard_.reset();

    for (const auto &[name, state] : states())
        EXPECT_EQ(state, "RUNNING") << name;
    std::string vcard;
    EXPECT_TRUE(wait_for([&] { return (vcard = StorageRequest()).find("<LOGINNAME>admin</LOGINNAME>") != std::string::npos; }, 60))
        << vcard << slurp(root_ + "/scm/logs/quillondidazura.log");
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "onetime", "firsttime"), "false");
    EXPECT_EQ(ReadIniValue(DBConfigFile, "DBConfig", "IP"), address);
    EXPECT_EQ(ReadIniValue(DBConfigFile, "DBConfig", "Port"), QString::number(port));
    EXPECT_EQ(fs::status(app("DBConfig.db")).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);

    // The next start of the installed console opens the main window.
    owner_.reset();
    IMRoot = nullptr;
    QProcess kavrel;
    kavrel.setProcessChannelMode(QProcess::MergedChannels);
    kavrel.start(QString::fromStdString(app("kavrel")), {});
    ASSERT_TRUE(kavrel.waitForStarted());
    EXPECT_TRUE(wait_for([] { return FindWindowClass("TFrmQuillonCfgMain"); }, 60))
        << kavrel.readAll().toStdString();
    EXPECT_FALSE(FindWindowClass("TUI_IMConfigMain"));
    kavrel.kill();
    kavrel.waitForFinished();
}

// An X server of the test's own for the installed console, driven from outside
// with xdotool and photographed with the screen grabber.
class XServer {
public:
    bool Start() {
        xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        if (!xvfb_.waitForStarted() || !xvfb_.waitForReadyRead(20000))
            return false;
        display_ = ":" + xvfb_.readLine().trimmed().toStdString();
        return display_.size() > 1;
    }
    ~XServer() {
        xvfb_.kill();
        xvfb_.waitForFinished();
    }
    std::string Display() const { return display_; }
    // An xdotool command on this display; its output.
    std::string Do(const std::string &arguments) const {
        return sh("DISPLAY=" + display_ + " timeout 60 xdotool " + arguments).out;
    }
    void Click(const std::string &window, int x, int y) const {
        Do("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
    // For a person: with SHOTS naming a folder, the screen as NAME.png.
    void Shot(const std::string &name) const {
        const char *folder = std::getenv("SHOTS");
        const char *grab = std::getenv("SCREEN_GRAB");
        if (folder && grab)
            sh("DISPLAY=" + display_ + " " + grab + " " + std::string(folder) + "/" + name + ".png");
    }

private:
    QProcess xvfb_;
    std::string display_;
};

// Where the wizard shows its buttons, in its window (674 x 560, fixed).
struct Spot {
    int x, y;
};
constexpr Spot kInstallDefaultDatabase{337, 143};
constexpr Spot kDatabaseNext{386, 357};
constexpr Spot kAddressEdit{208, 126};
constexpr Spot kAddressSave{613, 155};
constexpr Spot kAddressNext{337, 331};
constexpr Spot kFinish{613, 157};
// In the main window and the backup dialog.
constexpr Spot kLoginLink{233, 40};
constexpr Spot kBackupItem{62, 443};
constexpr Spot kBackupPageButton{223, 117};
constexpr Spot kCalculate{229, 51};
constexpr Spot kBrowse{566, 264};
constexpr Spot kRunBackup{539, 329};

TEST_F(WizardTree, TheInstalledConsoleIsClickedThroughTheWizardFromOutside) {
    if (sh("command -v xdotool && command -v Xvfb").code != 0)
        GTEST_SKIP() << "xdotool and Xvfb drive the console from outside";
    use_private_ports();
    setenv("QUILLON_SCM_DIR", (root_ + "/scm").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    TestApp();
    SetProcessAnsiCodePage(CP_GBK);
    ConsoleFolder = QString::fromStdString(app());
    QTcpServer holder;
    holder.listen(QHostAddress::Any, 3310);
    XServer x;
    ASSERT_TRUE(x.Start());

    QProcess kavrel;
    kavrel.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(x.Display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    kavrel.setProcessEnvironment(env);
    kavrel.start(QString::fromStdString(app("kavrel")), {});
    ASSERT_TRUE(kavrel.waitForStarted());
    const std::string window = x.Do("search --sync --onlyvisible --name 'Quillon服务器管理中心'");
    ASSERT_FALSE(window.empty()) << kavrel.readAll().toStdString();
    const std::string wizard = window.substr(0, window.find('\n'));
    EXPECT_TRUE(FindWindowClass("TUI_IMConfigMain"));
    x.Shot("kavrel-1-choice");

    x.Click(wizard, kInstallDefaultDatabase.x, kInstallDefaultDatabase.y);
    ASSERT_TRUE(wait_for([] { return ReadIniValue(ClientConfigFile, "DBSet", "install") == "0"; }, 180))
        << kavrel.readAll().toStdString();
    x.Shot("kavrel-2-database-installed");
    x.Click(wizard, kDatabaseNext.x, kDatabaseNext.y);
    QStringList addresses;
    ASSERT_GT(GetLocalIPs(addresses), 0);
    if (addresses.size() > 1) {
        x.Click(wizard, kAddressEdit.x, kAddressEdit.y);
        x.Do("type '" + addresses.first().toStdString() + "'");
    }
    x.Shot("kavrel-3-server-address");
    x.Click(wizard, kAddressSave.x, kAddressSave.y);
    ASSERT_TRUE(wait_for([&] { return ReadIniValue(ClientConfigFile, "jabber", "jabber_ip") == addresses.first(); }, 120))
        << kavrel.readAll().toStdString();
    x.Shot("kavrel-4-server-address-saved");
    x.Click(wizard, kAddressNext.x, kAddressNext.y);
    x.Click(wizard, kFinish.x, kFinish.y);
    // The question about the disk's space, answered with its default button (Yes).
    ASSERT_FALSE(x.Do("search --sync --onlyvisible --name '警告'").empty());
    x.Shot("kavrel-5-storage-question");
    x.Do("key Return");

    ASSERT_TRUE(wait_for([] { return FindWindowClass("TFrmQuillonCfgMain"); }, 180))
        << kavrel.readAll().toStdString();
    x.Shot("kavrel-6-main-window");
    EXPECT_FALSE(FindWindowClass("TUI_IMConfigMain"));
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "onetime", "firsttime"), "false");
    for (const auto &[name, state] : states())
        EXPECT_EQ(state, "RUNNING") << name;
    std::string vcard;
    EXPECT_TRUE(wait_for([&] { return (vcard = StorageRequest()).find("<LOGINNAME>admin</LOGINNAME>") != std::string::npos; }, 60))
        << vcard;
    kavrel.kill();
    kavrel.waitForFinished();

    // Later, with the organisation set up: the console starts again, the
    // administrator logs in through its login dialog and makes a backup from the
    // backup page, judged by the set it leaves.
    const int dbPort = ReadIniValue(DBConfigFile, "DBConfig", "Port").toInt();
    const std::string dbAddress = ReadIniValue(DBConfigFile, "DBConfig", "IP").toStdString();
    ASSERT_EQ(sql("delete from orb5.t_guidemodule where GuideModuleName = 'OrgMgr'; "
                  "insert into orb5.t_guidemodule set GuideModuleName = 'OrgMgr', GuideIndex = 2",
                  dbPort, dbAddress.c_str()),
              "");
    kavrel.start(QString::fromStdString(app("kavrel")), {});
    ASSERT_TRUE(kavrel.waitForStarted());
    ASSERT_TRUE(wait_for([] { return FindWindowClass("TFrmQuillonCfgMain"); }, 60)) << kavrel.readAll().toStdString();
    const std::string found = x.Do("search --sync --onlyvisible --name 'Quillon服务器管理中心'");
    ASSERT_FALSE(found.empty());
    const std::string main = found.substr(0, found.find('\n'));
    x.Click(main, kLoginLink.x, kLoginLink.y);
    const std::string login = x.Do("search --sync --onlyvisible --name '^用户登录$'");
    ASSERT_FALSE(login.empty());
    x.Do("windowfocus --sync " + login.substr(0, login.find('\n')));
    x.Do("type --delay 30 admin");
    x.Do("key Return");
    x.Do("type --delay 30 tulip904");
    x.Shot("kavrel-7-login");
    x.Do("key Return");
    ASSERT_TRUE(wait_for([&] { return x.Do("search --onlyvisible --name '^用户登录$'").empty(); }, 30));
    // The status page's first refresh holds input back a moment: the clicks are
    // repeated until the dialog is up.
    std::string opened;
    ASSERT_TRUE(wait_for([&] {
        x.Click(main, kBackupItem.x, kBackupItem.y);
        x.Click(main, kBackupPageButton.x, kBackupPageButton.y);
        return !(opened = x.Do("search --onlyvisible --name '^数据备份$'")).empty();
    }, 60));
    const std::string dialog = opened.substr(0, opened.find('\n'));
    x.Shot("kavrel-8-backup-dialog");
    const std::string backups = root_ + "/backups";
    fs::create_directories(backups);
    WriteIniValue(ClientConfigFile, "appservice", "DBBackupPath", QString::fromStdString(backups));
    x.Click(dialog, kBrowse.x, kBrowse.y);
    const std::string chooser = x.Do("search --sync --onlyvisible --name '^" + backups + "$'");
    ASSERT_FALSE(chooser.empty());
    x.Do("windowfocus --sync " + chooser.substr(0, chooser.find('\n')));
    x.Do("key Return");  // the folder it opened in
    ASSERT_TRUE(wait_for([&] { return x.Do("search --onlyvisible --name '^" + backups + "$'").empty(); }, 20));
    x.Click(dialog, kCalculate.x, kCalculate.y);
    // The run starts once the calculation has ended; until then the dialog says so in a box.
    const auto sets = [&] {
        std::vector<fs::path> made;
        for (const auto &entry : fs::directory_iterator(backups))
            if (entry.path().filename().string().rfind("IMBAK_", 0) == 0)
                made.push_back(entry.path());
        return made;
    };
    ASSERT_TRUE(wait_for([&] {
        const std::string box = x.Do("search --onlyvisible --name '^(错误提示|警告)$'");
        if (!box.empty()) {
            x.Do("windowfocus --sync " + box.substr(0, box.find('\n')));
            x.Do("key Return");
        }
        x.Click(dialog, kRunBackup.x, kRunBackup.y);
        return !sets().empty();
    }, 60));
    const std::string set = sets().front().string() + "/";
    ASSERT_TRUE(wait_for([&] { return slurp(set + "BakConf.ini").find("BakDone=1") != std::string::npos; }, 120))
        << slurp(set + "BakConf.ini");
    x.Shot("kavrel-9-backup-done");
    QFile packed(QString::fromStdString(set + "Database_bak.db"));
    ASSERT_TRUE(packed.open(QIODevice::ReadOnly));
    QByteArray dump;
    ASSERT_TRUE(ApplyToBytes(InflateStream, packed.readAll(), &dump));
    EXPECT_TRUE(dump.contains("CREATE DATABASE") && dump.contains("INSERT INTO `t_user`"));
    EXPECT_TRUE(fs::exists(set + "QuillonAppServer/ClientConfig.db"));
    // The history is written just after the set is marked done.
    EXPECT_TRUE(wait_for([&] { return slurp(app("Log/backlog.txt")).find("count=1") != std::string::npos; }, 10))
        << slurp(app("Log/backlog.txt"));
    kavrel.kill();
    kavrel.waitForFinished();
}

} // namespace
