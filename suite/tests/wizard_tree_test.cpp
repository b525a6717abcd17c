// The first-run wizard over a fresh install tree whose MariaDB is not installed
// yet, with the real operating-system layer and the tree's own service registry:
// with port 3310 taken, "安装默认的MySQL数据库" installs the suite's MariaDB on the
// next free port, the wizard is clicked through to OK, and the result is judged
// from outside: the registry's services run, the IM server answers a storage
// request through xdbsend, the settings files are the owner's only, and the next
// start of the installed console opens its main window instead of the wizard.
// The installed console is walked through the same way on an X server, finding its
// windows by title and its controls by role and name, as a screen reader does.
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
    void SetUp() override {
        Tree::SetUp();
        if (!HasFatalFailure())
            need_console_fixed_ports();
    }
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

    // Moves each private port that the logs, from `marks` on, say another program took,
    // once every program of the tree but MariaDB has stopped; answers whether one moved.
    bool MoveTakenPorts(const LogMarks &marks) {
        const std::map<int, int> moves = move_taken_ports(marks);
        if (moves.empty())
            return false;
        suite("stop-programs");
        rewrite_ports(moves);
        return true;
    }

    TRecordingDialogs dialogs_;
    // The session's runtime folder: one of the tree, private as the console wants it.
    void UsePrivateRuntimeFolder() {
        const std::string runtime = root_ + "/runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }

    std::unique_ptr<TIMRoot> owner_;
    std::unique_ptr<TUI_IMConfigMain> wizard_;
};

TEST_F(WizardTree, TheSuitesOwnDatabaseIsInstalledOnTheNextFreePortAndTheFirstRunEndsWithEveryServiceUp) {
    use_private_ports();
    setenv("QUILLON_SCM_DIR", (root_ + "/scm").c_str(), 1);
    UsePrivateRuntimeFolder();  // window classes of this tree only
    UseTreeDesktop();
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
    // Another program may take one of the tree's ports before the service that has it
    // listens: the service says so in its log and ends, the wizard names it, only that
    // port moves, and the last step runs again.
    for (int tries = 0; tries < 5; ++tries) {
        const LogMarks marks = log_marks();
        Click("BtnFpathSave");
        if (wizard_->result() == QDialog::Accepted || !MoveTakenPorts(marks))
            break;
        Click("Btn_Turnback");
        ASSERT_EQ(Page(), "TabSetFilePathCfg");
    }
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

// An X server of the test's own for the installed console: its windows are found by
// title and answered with keys through xdotool, and photographed with the screen grabber.
class XServer {
public:
    bool Start() {
        xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        if (!xvfb_.waitForStarted() || !xvfb_.waitForReadyRead(20000))
            return false;
        display_ = ":" + xvfb_.readLine().trimmed().toStdString();
        return display_.size() > 1;
    }
    // Ended with SIGTERM, so that it removes its socket and lock file from /tmp.
    ~XServer() {
        xvfb_.terminate();
        if (!xvfb_.waitForFinished(10000)) {
            xvfb_.kill();
            xvfb_.waitForFinished();
        }
    }
    std::string Display() const { return display_; }
    // An xdotool command on this display; its output.
    std::string Do(const std::string &arguments) const {
        return sh("DISPLAY=" + display_ + " timeout 60 xdotool " + arguments).out;
    }
    // The first window that shows with a title matching `title`; empty when none does.
    std::string Shown(const std::string &title) const {
        return First(Do("search --onlyvisible --name " + shell_quoted(title)));
    }
    // The same, waited for; empty when none came.
    std::string Window(const std::string &title) const {
        return First(Do("search --sync --onlyvisible --name " + shell_quoted(title)));
    }
    // Return in the window with a title matching `title` (its default button), again while
    // it stays open; false when it did not close.
    bool Answer(const std::string &title) const {
        return wait_for([&] {
            const std::string window = Shown(title);
            if (!window.empty())
                Do("windowfocus --sync " + window + " key Return");
            return wait_for([&] { return Shown(title).empty(); }, 2);
        }, 30);
    }
    // For a person: with SHOTS naming a folder, the screen as NAME.png.
    void Shot(const std::string &name) const {
        const char *folder = std::getenv("SHOTS");
        const char *grab = std::getenv("SCREEN_GRAB");
        if (folder && grab)
            sh("DISPLAY=" + display_ + " " + grab + " " + std::string(folder) + "/" + name + ".png");
    }

private:
    static std::string First(const std::string &lines) { return lines.substr(0, lines.find('\n')); }

    QProcess xvfb_;
    std::string display_;
};

constexpr const char *kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
// The system's Python: it has the bindings of the accessibility library.
constexpr const char *kPython = "/usr/bin/python3";

// A session bus of the test's own with the accessibility bus beside it: the console
// publishes its windows and controls there, as on a desktop with a screen reader.
class SessionBus {
public:
    bool Start() {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!daemon_.waitForStarted() || !daemon_.waitForReadyRead(20000))
            return false;
        address_ = daemon_.readLine().trimmed().toStdString();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(address_));
        env.remove("DISPLAY"); // no other display learns of this bus
        launcher_.setProcessEnvironment(env);
        launcher_.start(kBusLauncher, {"--launch-immediately"});
        return launcher_.waitForStarted() && !address_.empty();
    }
    // The launcher ends, and its accessibility bus with it, when the session bus goes away.
    ~SessionBus() {
        daemon_.terminate();
        daemon_.waitForFinished();
        if (!launcher_.waitForFinished(10000)) {
            launcher_.kill();
            launcher_.waitForFinished();
        }
    }
    std::string Address() const { return address_; }

private:
    QProcess daemon_, launcher_;
    std::string address_;
};

// Roles as the accessibility bus names them.
constexpr const char *kButton = "push button";
constexpr const char *kLink = "link";
constexpr const char *kField = "text";
constexpr const char *kPasswordField = "password text";
// Window titles.
constexpr const char *kConsoleTitle = "Quillon服务器管理中心";
constexpr const char *kLoginTitle = "用户登录";
constexpr const char *kBackupTitle = "数据备份";

// The console's controls as assistive technology finds them: by the title of their
// window, their role and their accessible name (console_driver.py). Each call waits
// up to `seconds` for its control to show.
class Console {
public:
    explicit Console(const SessionBus &bus) : bus_(bus) {}

    ::testing::AssertionResult Press(const char *window, const char *role, const std::string &name,
                                     int seconds = 60) const {
        return Done(Run(seconds, {"press", window, role, name}));
    }
    ::testing::AssertionResult Fill(const char *window, const char *role, const std::string &name,
                                    const std::string &text) const {
        return Done(Run(60, {"fill", window, role, name, text}));
    }
    // The text of a field once it shows; empty when it does not.
    std::string Read(const char *window, const char *role, const std::string &name) const {
        const Result r = Run(60, {"read", window, role, name});
        return r.code == 0 ? r.out.substr(0, r.out.find('\n')) : "";
    }
    bool Shows(const char *window, const char *role, const std::string &name, int seconds) const {
        return Run(seconds, {"find", window, role, name}).code == 0;
    }

private:
    Result Run(int seconds, const std::vector<std::string> &arguments) const {
        // Without a display or a bus address of its own, the library asks the session bus
        // where the accessibility bus is.
        std::string line = "env -u DISPLAY -u AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS=" +
                           shell_quoted(bus_.Address()) + " " + kPython + " " + CONSOLE_DRIVER + " --wait " +
                           std::to_string(seconds);
        for (const std::string &a : arguments)
            line += " " + shell_quoted(a);
        return sh(line);
    }
    static ::testing::AssertionResult Done(const Result &r) {
        if (r.code == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << r.out;
    }

    const SessionBus &bus_;
};

// What driving the console from outside needs and this machine lacks; empty when nothing.
std::string MissingTools() {
    std::string missing;
    for (const char *tool : {"Xvfb", "xdotool", "dbus-daemon"})
        if (sh(std::string("command -v ") + tool).code != 0)
            missing += std::string(" ") + tool;
    if (access(kBusLauncher, X_OK) != 0)
        missing += " at-spi-bus-launcher";
    if (sh(std::string(kPython) + " -c 'import pyatspi'").code != 0)
        missing += " pyatspi (python3-pyatspi)";
    return missing;
}

// The console runs on an X server of its own, with its accessibility on; QT_FONT_DPI of
// the test's environment reaches it, so the walk can be made with a larger text as well.
TEST_F(WizardTree, TheInstalledConsoleIsClickedThroughTheWizardFromOutside) {
    if (const std::string missing = MissingTools(); !missing.empty())
        GTEST_SKIP() << "the console is driven through an X server and its accessibility bus; missing:" << missing;
    use_private_ports();
    setenv("QUILLON_SCM_DIR", (root_ + "/scm").c_str(), 1);
    UsePrivateRuntimeFolder();
    const std::string desktop = UseTreeDesktop();
    TestApp();
    SetProcessAnsiCodePage(CP_GBK);
    ConsoleFolder = QString::fromStdString(app());
    QTcpServer holder;
    holder.listen(QHostAddress::Any, 3310);
    XServer x;
    ASSERT_TRUE(x.Start());
    SessionBus bus;
    ASSERT_TRUE(bus.Start());
    const Console console(bus);

    QProcess kavrel;
    kavrel.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(x.Display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.Address()));
    env.remove("AT_SPI_BUS_ADDRESS");
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    env.insert("QT_ACCESSIBILITY", "1");
    kavrel.setProcessEnvironment(env);
    kavrel.start(QString::fromStdString(app("kavrel")), {});
    ASSERT_TRUE(kavrel.waitForStarted());
    ASSERT_FALSE(x.Window(kConsoleTitle).empty()) << kavrel.readAll().toStdString();
    EXPECT_TRUE(FindWindowClass("TUI_IMConfigMain"));
    x.Shot("kavrel-1-choice");

    ASSERT_TRUE(console.Press(kConsoleTitle, kButton, "安装默认的MySQL数据库"));
    ASSERT_TRUE(wait_for([] { return ReadIniValue(ClientConfigFile, "DBSet", "install") == "0"; }, 180))
        << kavrel.readAll().toStdString();
    x.Shot("kavrel-2-database-installed");
    ASSERT_TRUE(console.Press(kConsoleTitle, kButton, "下一步"));
    // The address is filled in when the machine has one; with several, the person types the first.
    QStringList addresses;
    ASSERT_GT(GetLocalIPs(addresses), 0);
    if (console.Read(kConsoleTitle, kField, "本机IP地址：").empty()) {
        ASSERT_TRUE(console.Fill(kConsoleTitle, kField, "本机IP地址：", addresses.first().toStdString()));
    }
    x.Shot("kavrel-3-server-address");
    ASSERT_TRUE(console.Press(kConsoleTitle, kButton, "保存并链接"));
    ASSERT_TRUE(wait_for([&] { return ReadIniValue(ClientConfigFile, "jabber", "jabber_ip") == addresses.first(); }, 120))
        << kavrel.readAll().toStdString();
    x.Shot("kavrel-4-server-address-saved");
    ASSERT_TRUE(console.Press(kConsoleTitle, kButton, "下一步"));
    // Another program may take one of the tree's ports before the service that has it
    // listens: the service says so in its log and ends, the console names it, only that
    // port moves, and the last step runs again.
    for (int tries = 0; tries < 5; ++tries) {
        const LogMarks marks = log_marks();
        ASSERT_TRUE(console.Press(kConsoleTitle, kButton, "完成初始配置"));
        // The question about the disk's space, answered with its default button (Yes).
        ASSERT_FALSE(x.Window("^警告$").empty());
        if (tries == 0)
            x.Shot("kavrel-5-storage-question");
        ASSERT_TRUE(x.Answer("^警告$"));
        bool taken = false;
        ASSERT_TRUE(wait_for([&] {
            return FindWindowClass("TFrmQuillonCfgMain") || (taken = !ports_in_use(marks).empty() &&
                                                                     !x.Shown("^错误提示$").empty());
        }, 180)) << kavrel.readAll().toStdString();
        if (!taken || !MoveTakenPorts(marks))
            break;
        ASSERT_TRUE(x.Answer("^错误提示$"));
        ASSERT_TRUE(console.Press(kConsoleTitle, kButton, "返回配置"));
    }
    ASSERT_TRUE(wait_for([] { return FindWindowClass("TFrmQuillonCfgMain"); }, 180))
        << kavrel.readAll().toStdString();
    x.Shot("kavrel-6-main-window");
    EXPECT_FALSE(FindWindowClass("TUI_IMConfigMain"));
    // The welcome box after the first run left the account note in the desktop folder, made for it.
    EXPECT_TRUE(wait_for([&] { return fs::exists(desktop + "Quillon超级管理员账户及说明.txt"); }, 60));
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
    ASSERT_TRUE(console.Press(kConsoleTitle, kLink, "登录"));
    ASSERT_TRUE(console.Fill(kLoginTitle, kField, "登录名：", "admin"));
    ASSERT_TRUE(console.Fill(kLoginTitle, kPasswordField, "登录密码：", "tulip904"));
    x.Shot("kavrel-7-login");
    ASSERT_TRUE(console.Press(kLoginTitle, kButton, "登录"));
    ASSERT_TRUE(wait_for([&] { return x.Shown("^用户登录$").empty(); }, 30));
    // Until the first page has loaded, the navigation leads to the status page only:
    // the item is pressed again until the backup page shows.
    ::testing::AssertionResult pressed = ::testing::AssertionFailure();
    ASSERT_TRUE(wait_for([&] {
        pressed = console.Press(kConsoleTitle, kButton, "数据备份/还原");
        return pressed && console.Shows(kConsoleTitle, kButton, "一键备份数据", 5);
    }, 60)) << pressed.message();
    ASSERT_TRUE(console.Press(kConsoleTitle, kButton, "一键备份数据"));
    ASSERT_FALSE(x.Window("^数据备份$").empty());
    x.Shot("kavrel-8-backup-dialog");
    const std::string backups = root_ + "/backups";
    fs::create_directories(backups);
    WriteIniValue(ClientConfigFile, "appservice", "DBBackupPath", QString::fromStdString(backups));
    ASSERT_TRUE(console.Press(kBackupTitle, kButton, "浏览"));
    // The chooser is titled with the folder it opened in, which it takes with Return.
    ASSERT_FALSE(x.Window("^" + backups + "$").empty());
    ASSERT_TRUE(x.Answer("^" + backups + "$"));
    ASSERT_TRUE(console.Press(kBackupTitle, kButton, "开始计算"));
    // The run starts once the calculation has ended; until then the dialog says so in a box.
    const auto sets = [&] {
        std::vector<fs::path> made;
        for (const auto &entry : fs::directory_iterator(backups))
            if (entry.path().filename().string().rfind("IMBAK_", 0) == 0)
                made.push_back(entry.path());
        return made;
    };
    ASSERT_TRUE(wait_for([&] {
        x.Answer("^(错误提示|警告)$");
        console.Press(kBackupTitle, kButton, "执行备份", 5);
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
