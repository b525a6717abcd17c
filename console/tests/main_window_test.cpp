// The start-up decision and the main window without a database: header, guide
// panel, navigation rules, first page, tray and the close query.
#include "QL_OEMMgr.h"
#include "QL_UI_HideMain.h"
#include "console_test.h"
#include "dialogs_fake.h"
#include "system_fake.h"
#include "main_window_close.h"
#include "tray_fake.h"
#include "uCommon.h"
#include "uDBFactory.h"
#include "uIMRoot.h"
#include "uMain.h"
#include "uPageHost.h"
#include "uPagePlaceholder.h"
#include "uUtils.h"
#include "uWindowClass.h"
#include "uZLibStream.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

namespace {

// The first-run wizard's place: notes that it was shown and closes with OK or Cancel.
class WizardAnswer {
public:
    explicit WizardAnswer(bool ok)
        : scope_("TUI_IMConfigMain", [this, ok](QWidget* owner) {
              auto* dialog = new QDialog(owner);
              ++shown;
              QTimer::singleShot(0, dialog, [dialog, ok] { ok ? dialog->accept() : dialog->reject(); });
              return dialog;
          })
    {
    }
    int shown = 0;

private:
    TFormFactoryScope scope_;
};

class StartUpTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
        CreateIMRoot();
    }
    void TearDown() override
    {
        delete IMRoot;
        IMRoot = nullptr;
        ConsoleFolderTest::TearDown();
    }
};

}  // namespace

TEST_F(StartUpTest, FirstRunIsTrueInAnyLetterCaseAndTheWizardDecidesTheStart)
{
    const struct {
        const char* firsttime;  // null: no key
        bool wizardOk;
        bool firstRun;
        bool startMain;
    } cases[] = {
        {"true", true, true, true},    {"TRUE", true, true, true},    {"True", false, true, false},
        {" tRuE ", false, true, false}, {nullptr, false, false, true}, {"", false, false, true},
        {"false", false, false, true}, {"yes", false, false, true},   {"1", false, false, true},
    };
    for (const auto& c : cases) {
        QFile::remove(Path(ClientConfigFile));
        WriteAnsi(Path(ClientConfigFile), c.firsttime
                                              ? QString("[onetime]\r\nfirsttime=%1\r\n").arg(c.firsttime)
                                              : QString("[jabber]\r\njabber_ip=\r\n"));
        EXPECT_EQ(IsFirstRun(), c.firstRun) << c.firsttime;
        WizardAnswer wizard(c.wizardOk);
        TFrmHideMainFrame start;
        EXPECT_EQ(FrmHideMainFrame.data(), &start);
        EXPECT_EQ(wizard.shown, c.firstRun ? 1 : 0) << c.firsttime;
        EXPECT_EQ(StartMainForm, c.startMain) << c.firsttime;
        // The decision itself never changes the flag.
        if (c.firsttime) {
            EXPECT_EQ(ReadIniValue(ClientConfigFile, "onetime", "firsttime"),
                      QString(c.firsttime).trimmed());
        }
    }
}

TEST_F(StartUpTest, FirstRunShowsTheWizardAndOnlyItsOkOpensTheMainWindow)
{
    WriteAnsi(Path(ClientConfigFile), "[onetime]\r\nfirsttime=true\r\n");
    for (bool ok : {true, false}) {
        QString page;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            EXPECT_EQ(dialog->objectName(), "UI_IMConfigMain");
            if (auto* pages = dialog->findChild<QStackedWidget*>("PgcSetConfig"))
                page = pages->currentWidget()->objectName();
            ok ? dialog->accept() : dialog->reject();
        });
        TFrmHideMainFrame start;
        EXPECT_EQ(page, "TabDBSelect");
        EXPECT_EQ(StartMainForm, ok);
        // Only the wizard's last step ends the first run.
        EXPECT_EQ(ReadIniValue(ClientConfigFile, "onetime", "firsttime"), "true");
    }
}

TEST_F(StartUpTest, ReinstallThatFailsIsShownAndEndsTheStart)
{
    TRecordingSystem system;
    TSystemScope systemScope(&system);
    TRecordingDialogs dialogs;
    TDialogsScope dialogsScope(&dialogs);
    WriteAnsi(Path(ClientConfigFile), "[onetime]\r\nfirsttime=true\r\n");
    // What the installer kept of a previous installation; this tree has no firewall
    // scripts, so the reinstall fails after switching the services.
    WriteAnsi(Path("backup/DBConfig.db"), "[DBConfig]\r\nIP=127.0.0.1\r\nPort=3310\r\n");
    WriteAnsi(Path("backup/ClientConfig.db"), "[onetime]\r\nfirsttime=true\r\n");
    WizardAnswer wizard(true);
    TFrmHideMainFrame start;
    EXPECT_EQ(wizard.shown, 0);
    EXPECT_FALSE(StartMainForm);
    ASSERT_EQ(dialogs.calls.size(), 1);
    EXPECT_EQ(dialogs.calls[0].section('|', 0, 0), ApplicationTitle());
    EXPECT_TRUE(dialogs.calls[0].contains("FireWall/AddFireWall_")) << dialogs.calls[0].toStdString();
    EXPECT_EQ(dialogs.icons[0], TMsgIcon::Error);
}

TEST(PagePlaceholder, NamesItsNavigationItem)
{
    TestApp();
    std::unique_ptr<QWidget> page(PlaceholderPage("文件柜")(nullptr));
    EXPECT_EQ(page->findChild<QLabel*>("lbPlaceholder")->text(), "“文件柜”页面尚未提供。");
}

namespace {

class MainWindowTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
        CreateIMRoot();
        LoggedIn = false;
        // Plain pages stand for every page the window may open.
        for (const char* name : kPageClasses) {
            stubs_.push_back(std::make_unique<TFormFactoryScope>(name, [name](QWidget*) {
                auto* page = new QWidget;
                page->setObjectName(name);
                return page;
            }));
        }
        main_ = new TFrmQuillonCfgMain(std::make_unique<RecordingTrayShell>(tray_));
        FrmQuillonCfgMain = main_.data();
        // No database answers at the address of an empty console folder.
        ASSERT_NE(DBState, 1);
    }
    void TearDown() override
    {
        LoggedIn = false;
        GuideMode = false;
        DBState = 0;
        delete IMRoot;
        IMRoot = nullptr;
        delete main_.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ConsoleFolderTest::TearDown();
    }
    template <class T = QWidget>
    T* Child(const char* name) const
    {
        T* w = main_->findChild<T*>(name);
        EXPECT_TRUE(w) << name;
        return w;
    }
    QString Label(const char* name) const { return Child<QLabel>(name)->text(); }
    QTimer* Timer(const char* name) const { return Child<QTimer>(name); }
    void Click(int tag)
    {
        QAbstractButton* item = main_->NavItem(tag);
        ASSERT_TRUE(item) << tag;
        main_->VisualStyleClick(item);
    }
    int Selected() const
    {
        QAbstractButton* item = main_->SelectedNavItem();
        return item ? item->property("Tag").toInt() : 0;
    }
    // Where a label starts, measured from the end of the login line.
    int GapAfterAdminInfo(const char* link) const
    {
        const QWidget* admin = Child<QLabel>("lbAdminInfo");
        return Child<QLabel>(link)->x() - (admin->x() + admin->width());
    }

    static constexpr const char* kPageClasses[] = {
        "TUI_Status",       "TFrmEntInfo",          "TFrmUserStatus",
        "TFrmWebOrg",       "TfrmWebUserDeparture", "TFrmWebOrgAuthority",
        "TFrmWebUserLabel", "TFrmWebRoomLabel",     "TFrmConference",
        "TFrmWebFileArk",   "TFrmWebMgr",           "TfrmWebotherinterface",
        "TFrmOthers",       "TUI_DataBackMgr",      "TFrmPwdEncode",
        "TFrmUserSkin",     "TUI_LDAPOper",         "TFrmGuideEnd"};
    std::vector<std::unique_ptr<TFormFactoryScope>> stubs_;
    RecordingTrayShell::State tray_;
    TRecordingDialogs dialogs_;
    TDialogsScope dialogsScope_{&dialogs_};
    QPointer<TFrmQuillonCfgMain> main_;
};

}  // namespace

TEST_F(MainWindowTest, CreationShowsTheLoadingTextVersionAndLoggedOutHeader)
{
    EXPECT_EQ(main_->windowTitle(), "Quillon服务器管理中心");
    EXPECT_EQ(IMRoot->MainWindowHandle.data(), main_.data());
    EXPECT_EQ(Label("lbLoadInfo"), "正在进行数据初始化,请稍后...");
    EXPECT_FALSE(Child("pnlError")->isHidden());
    EXPECT_EQ(Label("stsSection"), "程序版本: ");
    EXPECT_EQ(Label("lbAccountName"), "您的企业");
    EXPECT_EQ(Label("lbAdminInfo"), "您还未登录，请使用\"超级管理员\"帐号 ");
    EXPECT_FALSE(Child("lbLoginLink")->isHidden());
    EXPECT_TRUE(Child("lbChgPwd")->isHidden());
    EXPECT_EQ(GapAfterAdminInfo("lbLoginLink"), 2);
    EXPECT_EQ(main_->findChild<TPellowTrayIcon*>("PellowTrayIcon1")->Hint(),
              "未登录\r\nQuillon服务器管理中心");
    EXPECT_TRUE(tray_.calls.last().startsWith("add ")) << "the tray icon is shown";
    // Items hidden at creation: the whole customisation group, the password page
    // without pwd.db, the recycle bin; the timers wait.
    EXPECT_TRUE(Child("RzGrpUserOEM")->isHidden());
    EXPECT_TRUE(main_->NavItem(35)->isHidden());
    EXPECT_TRUE(main_->NavItem(15)->isHidden());
    EXPECT_FALSE(main_->NavItem(32)->isHidden());
    EXPECT_FALSE(Timer("tmrLoad")->isActive());
    EXPECT_FALSE(Timer("tmrQuery")->isActive());
    // The LDAP settings file gets its column keys.
    EXPECT_FALSE(IniReadSectionKeys(Path("LDAP/ldap.ini"), "columns").isEmpty());
}

TEST_F(MainWindowTest, VersionAndPasswordItemFollowTheirFiles)
{
    delete main_.data();
    WriteAnsi(Path(SysVerFile), "[Version]\r\nInstallVer=5.2.1\r\n");
    WriteBytes(Path("pwd.db"), "x");
    main_ = new TFrmQuillonCfgMain(std::make_unique<RecordingTrayShell>(tray_));
    EXPECT_EQ(Label("stsSection"), "程序版本: 5.2.1");
    EXPECT_FALSE(main_->NavItem(35)->isHidden());
}

TEST_F(MainWindowTest, BrandingNamesTheResellersProductHotLineAndTrayIcon)
{
    TQL_OEMMgr& oem = *IMRoot->OEMMgr;
    oem.IsOEM = true;
    oem.ProductName = "讯通管理中心";
    oem.OEMPath = Path("OEM/");
    oem.PIC_MainIcon = "main.png";
    QDir().mkpath(oem.OEMPath);
    QPixmap green(16, 16);
    green.fill(Qt::green);
    ASSERT_TRUE(green.save(oem.GetMainIconPath()));
    for (const char* phone : {"010-6688", ""}) {
        oem.TelPhone = phone;
        delete main_.data();
        main_ = new TFrmQuillonCfgMain(std::make_unique<RecordingTrayShell>(tray_));
        EXPECT_EQ(main_->windowTitle(), "讯通管理中心");
        EXPECT_EQ(Label("lbHelp"), *phone ? QString("热线：") + phone : QString()) << phone;
        EXPECT_EQ(main_->findChild<TPellowTrayIcon*>("PellowTrayIcon1")->Hint(),
                  "未登录\r\n讯通管理中心");
        EXPECT_EQ(tray_.shown.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::green));
    }
    dialogs_.answer = MB_CANCEL;
    main_->close();
    EXPECT_EQ(dialogs_.calls, QStringList{"提示|您确认退出讯通管理中心?"});
}

TEST_F(MainWindowTest, HeaderFollowsTheLoginState)
{
    main_->show();
    LoggedIn = true;
    EntName = "默认企业";
    AdminUserName = "张三";
    main_->UpdateLoginState();
    EXPECT_EQ(Label("lbAccountName"), "默认企业");
    EXPECT_EQ(Label("lbAdminInfo"), "管理员: 张三");
    EXPECT_TRUE(Child("lbLoginLink")->isHidden());
    EXPECT_FALSE(Child("lbChgPwd")->isHidden());
    EXPECT_EQ(GapAfterAdminInfo("lbChgPwd"), 8);
    EXPECT_EQ(main_->findChild<TPellowTrayIcon*>("PellowTrayIcon1")->Hint(),
              "张三[已登录]\r\nQuillon服务器管理中心");

    // The guide panel keeps the administrator from changing the password.
    main_->SetGuidePnlStatus(true);
    QTest::mouseClick(Child("lbChgPwd"), Qt::LeftButton);
    EXPECT_EQ(dialogs_.calls, QStringList{"服务器管理|请您在完成初始配置后再进行密码修改！"});

    LoggedIn = false;
    main_->UpdateLoginState();
    EXPECT_EQ(Label("lbAccountName"), "您的企业");
    EXPECT_TRUE(Child("lbChgPwd")->isHidden());
    EXPECT_EQ(GapAfterAdminInfo("lbLoginLink"), 2);
}

// Screen readers and outside tests find a header link and a navigation item by their
// texts; a press does what a click does, queued, and a navigation item shows whether
// its page is the one shown.
TEST_F(MainWindowTest, HeaderLinksAndNavigationItemsArePressedByAssistiveTechnology)
{
    main_->show();
    LoggedIn = true;
    AdminUserName = "张三";
    main_->UpdateLoginState();
    main_->SetGuidePnlStatus(true);
    const auto press = [](QWidget* control) {
        QAccessible::queryAccessibleInterface(control)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
    };
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(Child("lbChgPwd"));
    ASSERT_TRUE(link && link->actionInterface());
    EXPECT_EQ(link->role(), QAccessible::Link);
    EXPECT_EQ(link->text(QAccessible::Name), "修改密码");
    press(Child("lbChgPwd"));
    EXPECT_TRUE(dialogs_.calls.isEmpty()) << "the press is queued";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialogs_.calls.isEmpty(); }, 1000));
    EXPECT_EQ(dialogs_.calls, QStringList{"服务器管理|请您在完成初始配置后再进行密码修改！"});

    // Without a database the backup item says so and is marked as the chosen one.
    main_->SetGuidePnlStatus(false);
    QAbstractButton* backup = main_->NavItem(33);
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(backup);
    ASSERT_TRUE(item && item->actionInterface());
    EXPECT_EQ(item->role(), QAccessible::Button);
    EXPECT_EQ(item->text(QAccessible::Name), "数据备份/还原");
    EXPECT_TRUE(item->state().checkable);
    EXPECT_FALSE(item->state().checked);
    press(backup);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Selected() == 33; }, 1000));
    EXPECT_TRUE(item->state().checked);
    EXPECT_EQ(Label("lbLoadInfo"), "数据库连接失败，请检查您的数据库配置是否正确！");
}

TEST_F(MainWindowTest, GuidePanelTakesTheNavigationBarsPlaceAndMarksItsStep)
{
    const auto width = [&](const char* name) { return Child(name)->maximumWidth(); };
    const auto colour = [&](const char* name) {
        return Child<QLabel>(name)->palette().color(QPalette::WindowText).name();
    };
    EXPECT_EQ(width("pnlGuide"), 0);
    EXPECT_EQ(width("RzGroupBar1"), 160);
    EXPECT_EQ(width("pnlOrg"), 160);
    EXPECT_TRUE(Child("lbGuide")->isHidden());
    EXPECT_FALSE(Child("lblWebMgr")->isHidden());

    GuideMode = true;
    main_->show();
    TWindowMessage first(WM_GUIDE_STEP, 1);
    QCoreApplication::sendEvent(main_, &first);
    EXPECT_EQ(width("pnlGuide"), 136);
    EXPECT_EQ(width("RzGroupBar1"), 0);
    EXPECT_EQ(width("pnlOrg"), 138);
    EXPECT_FALSE(Child("lbGuide")->isHidden());
    EXPECT_TRUE(Child("lblWebMgr")->isHidden());
    EXPECT_TRUE(FrmEntInfo) << "step 1 opens the enterprise page";

    const char* orange = "#ff8000";
    const char* grey = "#808080";
    for (int step : {2, 3}) {
        TWindowMessage message(WM_GUIDE_STEP, step);
        QCoreApplication::sendEvent(main_, &message);
        for (int i = 1; i <= 3; ++i) {
            const QByteArray name = "lbStep" + QByteArray::number(i);
            EXPECT_EQ(colour(name), i == step ? orange : grey) << step << " " << i;
            EXPECT_EQ(colour(name + "Ext"), i == step ? orange : grey) << step << " " << i;
        }
    }
    EXPECT_TRUE(FrmWebOrg && FrmGuideEnd);
    // Steps outside 1-4 change nothing.
    for (int step : {0, 5}) {
        TWindowMessage message(WM_GUIDE_STEP, step);
        QCoreApplication::sendEvent(main_, &message);
        EXPECT_EQ(colour("lbStep3"), orange) << step;
        EXPECT_EQ(width("pnlGuide"), 136) << step;
    }
    TWindowMessage end(WM_GUIDE_STEP, 4);
    QCoreApplication::sendEvent(main_, &end);
    EXPECT_FALSE(GuideMode);
    EXPECT_EQ(width("pnlGuide"), 0);
    EXPECT_EQ(width("RzGroupBar1"), 160);
    EXPECT_EQ(Selected(), 32) << "the first page is chosen again";
}

TEST_F(MainWindowTest, NavigationFollowsTheDatabaseAndLoginRules)
{
    int notices = 0;
    TFormFactoryScope notice("TFrmNotice", [&](QWidget* owner) {
        ++notices;
        auto* dialog = new QDialog(owner);
        QTimer::singleShot(0, dialog, &QDialog::reject);
        return dialog;
    });
    const struct {
        int dbState;
        bool loggedIn;
        int tag;
        int selected;
        bool errorPanel;
        bool notice;
        QPointer<QWidget>* page;  // the page that opens, or null
    } cases[] = {
        // Database down: only the status page, whoever is logged in.
        {2, false, 32, 32, false, false, &UI_Status},
        {2, false, 10, 10, true, false, nullptr},
        {0, true, 21, 21, true, false, nullptr},
        // Database up, nobody logged in: the notice instead, the status item selected.
        {1, false, 10, 32, false, true, nullptr},
        {1, false, 32, 32, false, false, &UI_Status},
        // Logged in: the item's own page.
        {1, true, 10, 10, false, false, &FrmEntInfo},
        {1, true, 36, 36, false, false, &frmWebotherinterface},
        {1, true, 50, 50, false, false, &UI_LDAPOper},
    };
    main_->show();
    for (const auto& c : cases) {
        DBState = c.dbState;
        LoggedIn = c.loggedIn;
        notices = 0;
        main_->ShowLoadError(false, QString());
        for (QPointer<QWidget>* page : {&UI_Status, &FrmEntInfo, &frmWebotherinterface, &UI_LDAPOper})
            delete page->data();
        Click(c.tag);
        const QString what = QString("state %1 login %2 tag %3").arg(c.dbState).arg(c.loggedIn).arg(c.tag);
        EXPECT_EQ(Selected(), c.selected) << what.toStdString();
        EXPECT_EQ(!Child("pnlError")->isHidden(), c.errorPanel) << what.toStdString();
        if (c.errorPanel) {
            EXPECT_EQ(Label("lbLoadInfo"), "数据库连接失败，请检查您的数据库配置是否正确！");
        }
        EXPECT_EQ(notices, c.notice ? 1 : 0) << what.toStdString();
        for (QPointer<QWidget>* page : {&UI_Status, &FrmEntInfo, &frmWebotherinterface, &UI_LDAPOper})
            EXPECT_EQ(!page->isNull(), page == c.page) << what.toStdString();
    }
}

TEST_F(MainWindowTest, SecurityItemFollowsTheImporterSwitchAtEachFirstPageChoice)
{
    EXPECT_TRUE(main_->NavItem(31)->isHidden());
    WriteCompressedFile(Path("Tarnwick.cfg"), "[Tarnwick]\r\nTarnwickVisible=1\r\n");
    main_->ChooseFirstPage();
    EXPECT_FALSE(main_->NavItem(31)->isHidden());
    WriteCompressedFile(Path("Tarnwick.cfg"), "[Tarnwick]\r\nTarnwickVisible=0\r\n");
    main_->ChooseFirstPage();
    EXPECT_TRUE(main_->NavItem(31)->isHidden());
}

TEST_F(MainWindowTest, FirstShowChoosesTheStatusPageOnceAndTheTrayHidesAndRestores)
{
    QTimer* load = Timer("tmrLoad");
    main_->show();
    EXPECT_TRUE(load->isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !UI_Status.isNull(); }, 5000));
    EXPECT_FALSE(load->isActive());
    EXPECT_EQ(Selected(), 32);
    EXPECT_FALSE(Timer("tmrQuery")->isActive()) << "no keep-alive without a database";
    EXPECT_EQ(DBState, 2);

    // Minimising hides the window into the tray.
    main_->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main_->isVisible(); }, 5000));
    EXPECT_FALSE(main_->isMinimized());
    // Shown by another program before any restore: the first page is chosen again.
    ASSERT_TRUE(PostWindowMessage("TFrmQuillonCfgMain", WM_SHOWFORMRESTORE));
    ASSERT_TRUE(QTest::qWaitFor([&] { return main_->isVisible(); }, 5000));
    EXPECT_TRUE(load->isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !load->isActive(); }, 5000));

    // Restored from the tray: no new first-page choice.
    main_->hide();
    QTest::qWait(0);
    tray_.calls.clear();
    main_->findChild<TPellowTrayIcon*>("PellowTrayIcon1")->HandleMessage(WM_LBUTTONDBLCLK);
    EXPECT_TRUE(main_->isVisible());
    EXPECT_FALSE(load->isActive());
    main_->hide();
    main_->findChild<QAction*>("N2")->trigger();
    EXPECT_TRUE(main_->isVisible());
    EXPECT_FALSE(load->isActive());
}

TEST_F(MainWindowTest, CloseIsRefusedWhileBusyAndOtherwiseAsked)
{
    main_->show();
    IMRoot->SetBusy(true);
    main_->findChild<QAction*>("N1")->trigger();
    EXPECT_TRUE(main_->isVisible());
    EXPECT_TRUE(dialogs_.calls.isEmpty()) << "refused without a question";
    IMRoot->SetBusy(false);

    // Without a database the enterprise cannot be looked up: the close is asked for.
    ExpectCloseAskedCancelledThenConfirmed(main_, dialogs_);
}
