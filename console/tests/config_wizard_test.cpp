// The first-run wizard without a database: its input checks, the install of the
// suite's own MariaDB on the first free port with the root password made for this
// installation, the moves between its pages, the summary file and the log cleaning.
// The operating system and the dialogs are recording fakes.
#include "QLSkinButton.h"
#include "QLSkinPanel.h"
#include "QL_UI_IMConfigMain.h"
#include "console_test.h"
#include "dialogs_fake.h"
#include "system_fake.h"
#include "uConfigWizard.h"
#include "uIMRoot.h"
#include "uPageHost.h"
#include "uSuiteServices.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

namespace {

int FileMode(const QString& path)
{
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QString U8(const char* s)
{
    return QString::fromUtf8(s);
}

class ConfigWizardTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        TestApp();
        ConsoleFolderTest::SetUp();
        system_.localIPs = {"192.0.2.10"};
        for (int port = 3310; port < 3320; ++port)
            system_.openPorts.insert(QString("127.0.0.1:%1").arg(port));
        WriteAnsi(Path(ClientConfigFile), "[onetime]\r\nfirsttime=true\r\n[appservice]\r\n"
                                          "LastDeleteLogDate=2999-01-01 00:00:00\r\n");
        // The install script registers the database server, as the real one does.
        WriteBytes(Path("xampp/mysql/mysql_installservice.sh"), "#!/bin/sh\n");
        system_.installs.insert(Path("xampp/mysql/mysql_installservice.sh"), MySqlServiceName);
        WriteBytes(Path("xampp/mysql/bin/my.ini"), "[mysqld]\r\nport=3310\r\n");
        WriteBytes(Path(MySqlRootOptionFile), "[client]\nuser=root\npassword=Zx81installOnly\n");
        IMRoot = new TIMRoot;
    }
    void TearDown() override
    {
        delete IMRoot;
        IMRoot = nullptr;
        ConsoleFolderTest::TearDown();
    }

    // The wizard, shown, in configuration mode on its first page.
    std::unique_ptr<TUI_IMConfigMain> ShowWizard()
    {
        auto wizard = std::make_unique<TUI_IMConfigMain>();
        wizard->show();
        return wizard;
    }
    static QWidget* Current(TUI_IMConfigMain& w)
    {
        return w.findChild<QStackedWidget*>("PgcSetConfig")->currentWidget();
    }
    static QString CurrentName(TUI_IMConfigMain& w) { return Current(w)->objectName(); }
    // The colour a label's text is drawn in.
    static QColor TextColour(QLabel* label)
    {
        label->ensurePolished();
        return label->palette().color(QPalette::WindowText);
    }
    template <class T = QLineEdit>
    static T* Child(TUI_IMConfigMain& w, const char* name)
    {
        T* child = w.findChild<T*>(name);
        EXPECT_TRUE(child) << name;
        return child;
    }
    static void Click(TUI_IMConfigMain& w, const char* name)
    {
        if (auto* b = w.findChild<QPushButton*>(name)) {
            QTest::mouseClick(b, Qt::LeftButton);
            return;
        }
        auto* skinned = w.findChild<TQLSkinButton*>(name);
        ASSERT_TRUE(skinned) << name;
        skinned->Click();
    }

    TRecordingSystem system_;
    TSystemScope systemScope_{&system_};
    TRecordingDialogs dialogs_;
    TDialogsScope dialogsScope_{&dialogs_};
};

TEST_F(ConfigWizardTest, DatabaseInputsAreCheckedInOrderWithTheirWarnings)
{
    const struct {
        const char* address;
        const char* port;
        const char* account;
        const char* password;
        TDBField field;
        const char* text;
        bool clear;
    } cases[] = {
        {"192.0.2", "3310", "root", "pw", TDBField::Address, "输入的IP地址无效！请输入正确IP！", false},
        {"host.example", "", "", "", TDBField::Address, "输入的IP地址无效！请输入正确IP！", false},
        {"127.0.0.1", "3310", "root", "pw", TDBField::Address,
         "系统不接受此IP：127.0.0.1,请重新输入！", true},
        {"192.0.2.7", "", "", "", TDBField::Port, "请输入端口！", false},
        {"192.0.2.7", "3310", "", "", TDBField::Account, "请输入数据库账号！", false},
        {"192.0.2.7", "3310", "root", "", TDBField::Password, "数据库密码不能为空！", false},
        {"192.0.2.7", "3310", "root", "pw", TDBField::None, "", false},
    };
    for (const auto& c : cases) {
        const TInputCheck check = CheckDBInput(c.address, c.port, c.account, c.password);
        EXPECT_EQ(check.field, c.field) << c.address << "/" << c.port;
        EXPECT_EQ(check.text, U8(c.text)) << c.address;
        EXPECT_EQ(check.clearField, c.clear) << c.address;
    }
}

TEST_F(ConfigWizardTest, TheServerAddressMustBeOneOfThisMachine)
{
    const struct {
        const char* address;
        bool mustBeLocal;
        const char* text;
    } cases[] = {
        {"192.0.2.10", true, ""},
        {"192.0.2.11", true, "请输入本机IP！"},
        {"192.0.2.11", false, ""},
        {"127.0.0.1", true, "系统不接受此IP：127.0.0.1,请重新输入！"},
        {"300.1.1.1", true, "输入的IP地址无效！请重新输入！"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckServerAddress(c.address, c.mustBeLocal).text, U8(c.text)) << c.address;
}

TEST_F(ConfigWizardTest, TheSuitesDatabaseTakesTheFirstFreePortAndThePasswordOfItsInstallation)
{
    const struct {
        QSet<int> taken;
        int port;
        const char* iniPort;
    } cases[] = {
        {{}, 3310, "3310"},
        {{3310}, 3311, "3311"},
        {{3310, 3311, 3312}, 3313, "3313"},
    };
    for (const auto& c : cases) {
        system_.states.clear();
        system_.portsInUse = c.taken;
        WriteBytes(Path("xampp/mysql/bin/my.ini"), "[mysqld]\r\nport=3306\r\n");
        const TMySqlInstall install = InstallDefaultMySql();
        ASSERT_TRUE(install.result.ok) << install.result.text.toStdString();
        EXPECT_EQ(install.port, c.port);
        EXPECT_EQ(IniReadString(Path("xampp/mysql/bin/my.ini"), "mysqld", "port"), c.iniPort);
        EXPECT_EQ(install.password, "Zx81installOnly");
        EXPECT_TRUE(system_.IsServiceRunning(MySqlServiceName));
        EXPECT_EQ(ReadIniValue(ClientConfigFile, "DBSet", "install"), "0");
    }
}

TEST_F(ConfigWizardTest, ADatabaseThatDoesNotStartOrRunsAlreadyIsReportedAndNothingIsMarked)
{
    system_.stuck.insert(MySqlServiceName);
    TMySqlInstall install = InstallDefaultMySql();
    EXPECT_FALSE(install.result.ok);
    EXPECT_TRUE(install.result.text.startsWith(U8("数据库安装失败！\r\n\r\n可能原因：")));
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "DBSet", "install"), "");

    // A server that runs but never listens has not been installed either.
    system_.stuck.clear();
    system_.openPorts.clear();
    install = InstallDefaultMySql();
    EXPECT_FALSE(install.result.ok);
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "DBSet", "install"), "");

    system_.SetState(MySqlServiceName, SERVICE_RUNNING);
    system_.calls.clear();
    install = InstallDefaultMySql();
    EXPECT_EQ(install.result.text, U8("你已安装MYSQL数据库！"));
    EXPECT_TRUE(system_.calls.isEmpty()) << system_.calls.join(", ").toStdString();
}

TEST_F(ConfigWizardTest, DefaultDatabaseShowsItsPortAndTheInstallationsPasswordOnTheSuccessPage)
{
    system_.portsInUse = {3310};
    auto w = ShowWizard();
    EXPECT_EQ(CurrentName(*w), "TabDBSelect");
    SaveShot(w.get(), "wizard-1-choice");
    Click(*w, "qlskinbtnInstallDB");
    ASSERT_EQ(CurrentName(*w), "TabDBSuccess") << dialogs_.calls.join("\n").toStdString();
    SaveShot(w.get(), "wizard-2-default-database-installed");
    EXPECT_EQ(TextColour(Child<QLabel>(*w, "lblHasDB")), QColor(0x00, 0x99, 0x66));
    EXPECT_EQ(Child<QLabel>(*w, "lblDBSucessTip")->text(),
              U8("数据库地址  ：192.0.2.10\r\n端口        ：3311\r\n数据库帐号  ：root\r\n"
                 "数据库密码  ：Zx81installOnly"));
    EXPECT_EQ(Child(*w, "DBpsw")->text(), "Zx81installOnly");
    EXPECT_EQ(Child(*w, "SknedtPort")->text(), "3311");
    EXPECT_FALSE(w->DBSaved());

    // "下一步" leads to the server step.
    Click(*w, "btnDBSucessNext");
    EXPECT_EQ(CurrentName(*w), "TabSetAppsCfg");
    EXPECT_EQ(Child(*w, "AppsIPEdit")->text(), "192.0.2.10");
}

TEST_F(ConfigWizardTest, ADefaultDatabaseThatFailsLeadsBackToTheChoice)
{
    system_.stuck.insert(MySqlServiceName);
    auto w = ShowWizard();
    Click(*w, "qlskinbtnInstallDB");
    EXPECT_EQ(CurrentName(*w), "TabDBSelect");
    ASSERT_EQ(dialogs_.calls.size(), 1);
    EXPECT_TRUE(dialogs_.calls[0].startsWith(U8("错误提示|数据库安装失败！")));
}

TEST_F(ConfigWizardTest, ExistingServerPrefillsTheAddressOnlyWhenTheMachineHasOne)
{
    WriteAnsi(Path(DBConfigFile), "[DBConfig]\r\nIP=192.0.2.99\r\n");
    const struct {
        QStringList addresses;
        const char* dbAddress;
        const char* appsAddress;
    } cases[] = {
        {{"192.0.2.10"}, "192.0.2.10", "192.0.2.10"},
        {{"192.0.2.10", "198.51.100.4"}, "192.0.2.99", ""},
    };
    for (const auto& c : cases) {
        system_.localIPs = c.addresses;
        auto w = ShowWizard();
        Click(*w, "qlskinbtnHavaDB");
        EXPECT_EQ(CurrentName(*w), "TabSetDBCfg");
        SaveShot(w.get(), "wizard-3-existing-database-" + QString::number(c.addresses.size()));
        EXPECT_EQ(Child(*w, "DBipedit")->text(), c.dbAddress);
        EXPECT_EQ(Child(*w, "AppsIPEdit")->text(), c.appsAddress);
        EXPECT_EQ(Child(*w, "SknedtPort")->text(), "3310");
        EXPECT_EQ(Child(*w, "DBuseredit")->text(), "root");
        EXPECT_EQ(Child<QLabel>(*w, "lblHasDB")->text(), U8("配置我已有的MYSQL数据库"));
        EXPECT_EQ(TextColour(Child<QLabel>(*w, "lblHasDB")), QColor(0x3C, 0x59, 0x91));
        // "返回" goes back to the choice.
        Click(*w, "btnback");
        EXPECT_EQ(CurrentName(*w), "TabDBSelect");
    }
}

TEST_F(ConfigWizardTest, TheLoopbackAddressIsRefusedAndClearedBeforeAnythingIsWritten)
{
    auto w = ShowWizard();
    Click(*w, "qlskinbtnHavaDB");
    QLineEdit* address = Child(*w, "DBipedit");
    address->clear();
    QTest::keyClicks(address, " 127.0.0.1 ");
    QTest::keyClicks(Child(*w, "DBpsw"), "secret");
    Click(*w, "BtnDBSave");
    EXPECT_EQ(dialogs_.calls, QStringList{U8("错误提示|系统不接受此IP：127.0.0.1,请重新输入！")});
    EXPECT_EQ(address->text(), "");
    EXPECT_EQ(CurrentName(*w), "TabSetDBCfg");
    EXPECT_FALSE(QFileInfo::exists(Path(DBConfigFile)));
}

TEST_F(ConfigWizardTest, StepsSkipThePagesWithoutTag)
{
    auto w = ShowWizard();
    auto* pages = w->findChild<QStackedWidget*>("PgcSetConfig");
    QStringList visited;
    for (int i = 0; i < 5; ++i) {
        w->NextStep();
        visited << CurrentName(*w) + ":" + QString::number(w->StepIndex());
    }
    // Past the end the index is the page count and the last page stays.
    EXPECT_EQ(visited, (QStringList{"TabSetDBCfg:1", "TabSetAppsCfg:3", "TabSetFilePathCfg:4",
                                    "TabDBSuccess:8", "TabDBSuccess:9"}));
    EXPECT_EQ(w->StepIndex(), pages->count());
    w->PrevStep();
    EXPECT_EQ(CurrentName(*w), "TabDBSuccess");
    w->PrevStep();
    EXPECT_EQ(CurrentName(*w), "TabSetFilePathCfg");
    // The current step is orange, the others silver, as a person sees them.
    EXPECT_EQ(ToQColor(w->findChild<TQLSkinPanel*>("FilepathPanel")->Color()), QColor(0xFF, 0x80, 0x40));
    EXPECT_EQ(ToQColor(w->findChild<TQLSkinPanel*>("DBPanel")->Color()), QColor(0xC0, 0xC0, 0xC0));
}

TEST_F(ConfigWizardTest, TheFailurePageLeadsBackToTheInputPageItCameFrom)
{
    auto w = ShowWizard();
    Click(*w, "qlskinbtnHavaDB");
    w->GoToPage(w->findChild<QWidget*>("TabConnecting"));
    SaveShot(w.get(), "wizard-4-connecting");
    w->ShowFail();
    SaveShot(w.get(), "wizard-5-failure");
    EXPECT_EQ(CurrentName(*w), "TabConnectFail");
    EXPECT_EQ(Child<QLabel>(*w, "lblFailTiitle")->text(), U8("配置失败！"));
    Click(*w, "Btn_Turnback");
    EXPECT_EQ(CurrentName(*w), "TabSetDBCfg");
}

TEST_F(ConfigWizardTest, AnyOtherFirstRunTextOpensTheStatusView)
{
    for (const char* value : {"true", "TRUE"}) {
        WriteIniValue(ClientConfigFile, "onetime", "firsttime", value);
        auto w = ShowWizard();
        const bool config = QString(value) == "true";
        EXPECT_EQ(w->findChild<QStackedWidget*>("PgcMain")->currentWidget()->objectName(),
                  config ? "TabSetConfig" : "TabViewStatus");
        if (!config)
            SaveShot(w.get(), "wizard-9-status-view");
        EXPECT_EQ(Child<QLabel>(*w, "SetConfigLabel")->isVisible(), config);
        EXPECT_EQ(Child<QLabel>(*w, "Lbl_client")->isVisible(), !config);
    }
}

TEST_F(ConfigWizardTest, TheSavedSummaryIsTheOwnersOnlyAndNamedTxt)
{
    const QString text = DBSuccessText("192.0.2.10", "3311", "root", "Zx81installOnly");
    const QString file = dir_.path() + "/summary";
    ASSERT_TRUE(SaveSummaryFile(file, text, true));
    const QString saved = file + ".txt";
    EXPECT_EQ(ReadBytes(saved), text.toUtf8() + "\r\n");
    EXPECT_EQ(FileMode(saved), 0600);
    ASSERT_TRUE(SaveSummaryFile(dir_.path() + "/again.TXT", text, true));
    EXPECT_TRUE(QFileInfo::exists(dir_.path() + "/again.TXT"));
}

TEST_F(ConfigWizardTest, LogsAreCleanedAfterAHundredDays)
{
    const QDateTime now = QDateTime::fromString("2026-06-01 12:00:00", "yyyy-MM-dd hh:mm:ss");
    const struct {
        const char* last;
        bool cleaned;
    } cases[] = {
        {"", true},
        {"2026-02-20 12:00:00", true},
        {"2026-03-01 12:00:00", false},
        {"not a date", true},
    };
    for (const auto& c : cases) {
        WriteIniValue(ClientConfigFile, "appservice", LastDeleteLogKey, c.last);
        WriteBytes(Path("Log/a.log"), "x");
        WriteBytes(Path("xampp/apache/logs/error_log"), "x");
        WriteBytes(dir_.path() + "/QuillonDIDazura/Debuglog/d.txt", "x");
        CleanLogs(now);
        EXPECT_EQ(QFileInfo::exists(Path("Log/a.log")), !c.cleaned) << c.last;
        EXPECT_EQ(QFileInfo::exists(Path("xampp/apache/logs/error_log")), !c.cleaned) << c.last;
        EXPECT_EQ(QFileInfo::exists(dir_.path() + "/QuillonDIDazura/Debuglog/d.txt"), !c.cleaned);
        EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", LastDeleteLogKey),
                  c.cleaned ? "2026-06-01 12:00:00" : c.last);
    }
}

TEST_F(ConfigWizardTest, EnterMovesThroughTheDatabaseFieldsAndSavesTheServerAddress)
{
    auto w = ShowWizard();
    w->activateWindow();
    Click(*w, "qlskinbtnHavaDB");
    QLineEdit* address = Child(*w, "DBipedit");
    address->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return address->hasFocus(); }, 2000));
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Child(*w, "SknedtPort")->hasFocus(); }, 2000));
    EXPECT_TRUE(dialogs_.calls.isEmpty());

    // Enter in the server address is its "保存并链接".
    w->GoToPage(w->findChild<QWidget*>("TabSetAppsCfg"));
    QLineEdit* apps = Child(*w, "AppsIPEdit");
    apps->setText("127.0.0.1");
    QTest::keyClick(apps, Qt::Key_Return);
    EXPECT_EQ(dialogs_.calls, QStringList{U8("错误提示|系统不接受此IP：127.0.0.1,请重新输入！")});
    EXPECT_EQ(apps->text(), "");
}

TEST_F(ConfigWizardTest, TheClientDownloadLinkOpensItsDialogByClassName)
{
    WriteIniValue(ClientConfigFile, "onetime", "firsttime", "false");
    int shown = 0;
    TFormFactoryScope scope("TUI_ClientURL", [&](QWidget* owner) {
        auto* dialog = new QDialog(owner);
        ++shown;
        QTimer::singleShot(0, dialog, &QDialog::accept);
        return dialog;
    });
    auto w = ShowWizard();
    auto* link = Child<QLabel>(*w, "Lbl_client");
    ASSERT_TRUE(link->isVisible());
    emit link->linkActivated("#");
    EXPECT_EQ(shown, 1);
}

}  // namespace
