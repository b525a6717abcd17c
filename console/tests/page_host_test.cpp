// The root object as host of pages and dialogs, with small forms of the test's own:
// creation on first use, docking into the main window, modeless and modal dialogs
// with the values handed to them, the page operations, and the console's window
// messages between its own forms.
#include "console_test.h"
#include "dialogs_fake.h"
#include "uCommon.h"
#include "uIMRoot.h"
#include "uMain.h"
#include "uPageHost.h"
#include "uWindowClass.h"
#include "uZLibStream.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <thread>

namespace {

// A page or dialog that records the operations and window messages it receives.
class RecordingForm : public QDialog {
    Q_OBJECT
public:
    explicit RecordingForm(QWidget* owner = nullptr) : QDialog(owner) {}
    Q_INVOKABLE void ResetFocus() { calls << "ResetFocus"; }
    Q_INVOKABLE void ReloadPage() { calls << "ReloadPage"; }
    Q_INVOKABLE void UpdateSaveCaption() { calls << "UpdateSaveCaption"; }
    QStringList calls;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != TWindowMessage::EventType())
            return QDialog::event(e);
        const auto* m = static_cast<TWindowMessage*>(e);
        calls << QString("message %1 %2").arg(m->Message).arg(m->WParam);
        return true;
    }
};

class PageHostTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
        CreateIMRoot();
        IMRoot->ShowMainForm();
        main_ = FrmQuillonCfgMain.data();
        ASSERT_TRUE(main_);
        dock_ = main_->findChild<QWidget*>("pnlDock");
        ASSERT_TRUE(dock_);
    }
    void TearDown() override
    {
        scopes_.clear();
        delete IMRoot;
        IMRoot = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ConsoleFolderTest::TearDown();
    }
    // Gives the class a recording form; counts what it makes.
    void Provide(const QString& className, const std::function<void(RecordingForm*)>& build = {})
    {
        scopes_.push_back(std::make_unique<TFormFactoryScope>(
            className, [this, className, build](QWidget* owner) {
                made_ << className;
                owners_ << owner;
                auto* form = new RecordingForm(owner);
                if (build)
                    build(form);
                return form;
            }));
    }
    // Closes the next modal dialog with OK (true) or Cancel, noting what it showed.
    void AnswerModal(bool ok, const std::function<void(QDialog*)>& look = {})
    {
        QTimer::singleShot(0, [=] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog) << "no modal dialog";
            if (look)
                look(dialog);
            ok ? dialog->accept() : dialog->reject();
        });
    }
    // The form on top at the middle of the dock panel.
    QWidget* OnTop() const
    {
        QWidget* w = dock_->childAt(dock_->rect().center());
        while (w && w->parentWidget() != dock_)
            w = w->parentWidget();
        return w;
    }

    QPointer<TFrmQuillonCfgMain> main_;
    QWidget* dock_ = nullptr;
    QStringList made_;
    QList<QWidget*> owners_;
    std::vector<std::unique_ptr<TFormFactoryScope>> scopes_;
    TRecordingDialogs dialogs_;
    TDialogsScope dialogsScope_{&dialogs_};
};

using TShowPage = QWidget* (TIMRoot::*)();

}  // namespace

TEST_F(PageHostTest, DockedPagesAreMadeOnceAndShownOverTheEarlierOnes)
{
    const struct {
        TShowPage show;
        const char* className;
        QPointer<QWidget>* form;
        const char* caption;
    } pages[] = {
        {&TIMRoot::ShowStatusPage, "TUI_Status", &UI_Status, ""},
        {&TIMRoot::ShowEntInfoPage, "TFrmEntInfo", &FrmEntInfo, "企业信息"},
        {&TIMRoot::ShowUserStatusPage, "TFrmUserStatus", &FrmUserStatus, "成员状态"},
        {&TIMRoot::ShowConferencePage, "TFrmConference", &FrmConference, "会议室管理"},
        {&TIMRoot::ShowDataBackMgrPage, "TUI_DataBackMgr", &UI_DataBackMgr, "数据备份/还原"},
        {&TIMRoot::ShowGuideEndPage, "TFrmGuideEnd", &FrmGuideEnd, "配置向导完成"},
        {&TIMRoot::ShowLDAPOperPage, "TUI_LDAPOper", &UI_LDAPOper, "LDAP设置"},
        {&TIMRoot::ShowOthersPage, "TFrmOthers", &FrmOthers, "信息管理"},
        {&TIMRoot::ShowPwdEncodePage, "TFrmPwdEncode", &FrmPwdEncode, "密码加密"},
        {&TIMRoot::ShowUserSkinPage, "TFrmUserSkin", &FrmUserSkin, "皮肤定制"},
        {&TIMRoot::ShowWebOrgPage, "TFrmWebOrg", &FrmWebOrg, "组织架构(Web)"},
        {&TIMRoot::ShowWebOrgAuthorityPage, "TFrmWebOrgAuthority", &FrmWebOrgAuthority,
         "组织架构权限设置"},
        {&TIMRoot::ShowWebFileArkPage, "TFrmWebFileArk", &FrmWebFileArk, "文件柜设置(Web)"},
        {&TIMRoot::ShowWebMgrPage, "TFrmWebMgr", &FrmWebMgr, "应用下载中心"},
        {&TIMRoot::ShowWebRoomLabelPage, "TFrmWebRoomLabel", &FrmWebRoomLabel, "属性群"},
        {&TIMRoot::ShowWebUserLabelPage, "TFrmWebUserLabel", &FrmWebUserLabel, "用户标签"},
        {&TIMRoot::ShowWebUserDeparturePage, "TfrmWebUserDeparture", &frmWebUserDeparture,
         "人员回收站"},
        {&TIMRoot::ShowWebOtherInterfacePage, "TfrmWebotherinterface", &frmWebotherinterface,
         "第三方post接口"},
    };
    main_->resize(400, 300);
    main_->show();
    for (const auto& p : pages) {
        {
            // Without a factory for its class there is no page.
            TFormFactoryScope none(p.className, nullptr);
            EXPECT_EQ((IMRoot->*p.show)(), nullptr) << p.className;
        }
        Provide(p.className);
    }
    EXPECT_TRUE(made_.isEmpty());
    for (const auto& p : pages) {
        QWidget* page = (IMRoot->*p.show)();
        ASSERT_TRUE(page) << p.className;
        EXPECT_EQ(p.form->data(), page) << p.className;
        EXPECT_EQ(page->parentWidget(), dock_) << p.className;
        EXPECT_EQ(page->windowTitle(), p.caption) << p.className;
        EXPECT_TRUE(page->isVisible()) << p.className;
        EXPECT_EQ(page->geometry(), dock_->rect()) << p.className << ": fills the dock panel";
        EXPECT_EQ(OnTop(), page) << p.className;
    }
    // Shown again: the same page comes back on top; none is made twice.
    EXPECT_EQ(IMRoot->ShowStatusPage(), UI_Status.data());
    EXPECT_EQ(OnTop(), UI_Status.data());
    EXPECT_EQ(made_.size(), int(std::size(pages)));
    EXPECT_EQ(owners_, QList<QWidget*>(std::size(pages), nullptr));
}

TEST_F(PageHostTest, DownloadPageStartsItsLoadTimerOnEveryShow)
{
    QTimer* timer = nullptr;
    Provide("TFrmWebMgr", [&](RecordingForm* f) {
        timer = new QTimer(f);
        timer->setObjectName("TimerLoad");
        timer->setInterval(100);
    });
    IMRoot->ShowWebMgrPage();
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isActive());
    timer->stop();
    IMRoot->ShowWebMgrPage();
    EXPECT_TRUE(timer->isActive());
}

TEST_F(PageHostTest, PagesNeedTheMainWindow)
{
    Provide("TUI_Status");
    Provide("TUI_DataBackup");
    IMRoot->MainWindowHandle = nullptr;
    EXPECT_EQ(IMRoot->ShowStatusPage(), nullptr);
    EXPECT_EQ(IMRoot->ShowDataBackupDialog(), nullptr);
    EXPECT_TRUE(made_.isEmpty());
}

TEST_F(PageHostTest, ModelessDialogsAreOwnedByTheMainWindowAndMadeOnce)
{
    using TShowDialog = QWidget* (TIMRoot::*)();
    const struct {
        TShowDialog show;
        const char* className;
        QPointer<QWidget>* form;
        const char* caption;
    } dialogs[] = {
        {&TIMRoot::ShowDataBackupDialog, "TUI_DataBackup", &UI_DataBackup, "数据备份"},
        {&TIMRoot::ShowDataRestoreDialog, "TUI_DataRestore", &UI_DataRestore, "数据还原"},
        {&TIMRoot::ShowAccountView, "TUI_AccountView", &UI_AccountView, "提示"},
        {&TIMRoot::ShowSMSSetupDialog, "TUI_SMSSetup", &UI_SMSSetup, "短信配置"},
        {&TIMRoot::ShowV2OperDialog, "TUI_V2Oper", &UI_V2Oper, "视频会议室配置"},
    };
    for (const auto& d : dialogs) {
        Provide(d.className);
        QWidget* dialog = (IMRoot->*d.show)();
        ASSERT_TRUE(dialog) << d.className;
        EXPECT_EQ(d.form->data(), dialog) << d.className;
        EXPECT_EQ(dialog->parentWidget(), main_.data()) << d.className;
        EXPECT_TRUE(dialog->isWindow()) << d.className;
        EXPECT_TRUE(dialog->isVisible()) << d.className;
        EXPECT_EQ(dialog->windowTitle(), d.caption) << d.className;
        dialog->hide();
        EXPECT_EQ((IMRoot->*d.show)(), dialog) << d.className;
        EXPECT_TRUE(dialog->isVisible()) << d.className;
    }
    EXPECT_FALSE(UI_AccountView->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(made_.size(), int(std::size(dialogs)));
}

TEST_F(PageHostTest, ModalDialogsExistOnlyWhileShown)
{
    using TShowModal = bool (TIMRoot::*)();
    const struct {
        TShowModal show;
        const char* className;
        QPointer<QWidget>* form;
        const char* caption;
        bool owned;
    } dialogs[] = {
        {&TIMRoot::ShowSaveDBConfigDialog, "TUI_SaveDBConfig", &UI_SaveDBConfig, "数据库服务", true},
        {&TIMRoot::ShowSetFilePathDialog, "TUI_SetFilePath", &UI_SetFilePath, "配置文件路径", true},
        {&TIMRoot::ShowConfigWizard, "TUI_IMConfigMain", &UI_IMConfigMain,
         "Quillon服务器管理中心", false},
    };
    for (const auto& d : dialogs) {
        Provide(d.className);
        for (bool ok : {false, true}) {
            StartMainForm = false;
            QPointer<QWidget> shown;
            AnswerModal(ok, [&](QDialog* dialog) {
                shown = dialog;
                EXPECT_EQ(d.form->data(), dialog) << d.className;
                EXPECT_EQ(dialog->windowTitle(), d.caption) << d.className;
            });
            EXPECT_EQ((IMRoot->*d.show)(), ok) << d.className;
            EXPECT_TRUE(d.form->isNull()) << d.className;
            EXPECT_TRUE(shown.isNull()) << d.className << ": freed after it closed";
            EXPECT_EQ(StartMainForm, ok && !d.owned) << d.className;
        }
        EXPECT_EQ(owners_.last(), d.owned ? main_.data() : nullptr) << d.className;
    }
}

TEST_F(PageHostTest, LoginDialogsWarnInsteadWhileTheDatabaseCannotBeReached)
{
    Provide("TFrmLogin");
    Provide("TUI_ModifyAdminPsw");
    Provide("TFrmNotice");
    IMRoot->ConfigDB->IP = "127.0.0.1";
    IMRoot->ConfigDB->Port = "1";  // nothing listens there
    EXPECT_FALSE(IMRoot->ShowLoginDialog());
    EXPECT_FALSE(IMRoot->ShowModifyAdminPswDialog());
    EXPECT_TRUE(made_.isEmpty());
    // The notice's OK leads to the login, which warns as well.
    AnswerModal(true);
    EXPECT_TRUE(IMRoot->ShowNoticeDialog());
    EXPECT_EQ(made_, QStringList({"TFrmNotice"}));
    const QString warning = "服务器管理|当前数据库服务不正常，请检查！";
    EXPECT_EQ(dialogs_.calls, QStringList({warning, warning, warning}));
    EXPECT_EQ(dialogs_.icons.first(), TMsgIcon::Warning);
}

TEST_F(PageHostTest, RepairDialogGetsTheTextOfItsStatusButton)
{
    Provide("TUI_Repair");
    const struct {
        const char* button;
        const char* text;
    } cases[] = {
        {"Btn_IM", "即时通讯服务正在修复中，请稍候......"},
        {"Btn_db", "数据库服务器正在修复中，请稍候......"},
        {"Btn_web", "WEB应用服务正在修复中，请稍候......"},
        {"Btn_IMcfg", ""},  // a configuration button, not a status button
    };
    for (const auto& c : cases) {
        QString name, text;
        AnswerModal(true, [&](QDialog* dialog) {
            name = dialog->property("ButtonName").toString();
            text = dialog->property("RepairText").toString();
        });
        EXPECT_TRUE(IMRoot->ShowRepairDialog(c.button)) << c.button;
        EXPECT_EQ(name, c.button);
        EXPECT_EQ(text, c.text) << c.button;
    }
    EXPECT_FALSE(IMRoot->ShowRepairDialog(""));
    EXPECT_EQ(made_.size(), int(std::size(cases)));
}

TEST_F(PageHostTest, AddressDialogGetsTheConfiguredAddressAndItsTexts)
{
    WriteAnsi(Path("ClientConfig.db"),
              "[jabber]\r\njabber_ip=10.0.0.5\r\n[appservice]\r\nWLan_ip=im.example.com\r\n");
    WriteAnsi(Path("DBConfig.db"), "[DBConfig]\r\nIP=10.0.0.9\r\n");
    Provide("TUI_Config", [](RecordingForm* f) {
        (new QLineEdit(f))->setObjectName("IpEdt");
        auto* tip = new QLabel("tip", f);
        tip->setObjectName("lblTip");
        auto* label = new QLabel("IP：", f);
        label->setObjectName("Label1");
        auto* cancel = new QPushButton("取消", f);
        cancel->setObjectName("btnCancel");
        cancel->setVisible(false);
    });
    const struct {
        const char* button;
        const char* address;
        const char* title;
        const char* tip;
        const char* label;
        bool cancel;
    } cases[] = {
        {"Btn_IMcfg", "10.0.0.5", "即时通讯服务", "tip", "IP：", false},
        {"Btn_dbcfg", "10.0.0.9", "配置数据库服务器IP", "数据库服务器IP地址  ", "IP：", false},
        {"Btn_WLanIPcfg", "im.example.com", "公网配置", "域名 或 公网IP地址  ", "域名或IP：", true},
        {"Btn_transcfg", "", "文件传输服务", "tip", "IP：", false},
        {"Btn_other", "", "", "tip", "IP：", false},
    };
    for (const auto& c : cases) {
        QString address, title, tip, label;
        bool cancel = false;
        AnswerModal(false, [&](QDialog* d) {
            address = d->findChild<QLineEdit*>("IpEdt")->text();
            title = d->property("ServiceTitle").toString();
            tip = d->findChild<QLabel*>("lblTip")->text();
            label = d->findChild<QLabel*>("Label1")->text();
            cancel = d->findChild<QPushButton*>("btnCancel")->isVisible();
        });
        EXPECT_FALSE(IMRoot->ShowConfigIPDialog(c.button));
        EXPECT_EQ(address, c.address) << c.button;
        EXPECT_EQ(title, c.title) << c.button;
        EXPECT_EQ(tip, c.tip) << c.button;
        EXPECT_EQ(label, c.label) << c.button;
        EXPECT_EQ(cancel, c.cancel) << c.button;
    }
    EXPECT_FALSE(IMRoot->ShowConfigIPDialog(""));
    EXPECT_EQ(made_.size(), int(std::size(cases)));
}

TEST_F(PageHostTest, PageOperationsReachTheirPagesAndSkipMissingOnes)
{
    // Nothing exists yet: nothing happens.
    IMRoot->RefreshStatusPage();
    IMRoot->FocusStatusPage();
    IMRoot->ReloadWebOrgPage();
    IMRoot->ReloadWebRoomLabelPage();
    IMRoot->CloseWebOrgPage();
    IMRoot->UpdateEntInfoSaveCaption();

    QPushButton* refresh = nullptr;
    Provide("TUI_Status", [&](RecordingForm* f) {
        refresh = new QPushButton("刷新", f);
        refresh->setObjectName("Btn_refStatus");
    });
    for (const char* c : {"TFrmWebOrg", "TFrmWebRoomLabel", "TFrmEntInfo"})
        Provide(c);
    IMRoot->ShowStatusPage();
    IMRoot->ShowWebOrgPage();
    IMRoot->ShowWebRoomLabelPage();
    IMRoot->ShowEntInfoPage();
    QSignalSpy clicked(refresh, &QPushButton::clicked);
    IMRoot->RefreshStatusPage();
    EXPECT_EQ(clicked.count(), 1);
    IMRoot->FocusStatusPage();
    IMRoot->ReloadWebOrgPage();
    IMRoot->ReloadWebRoomLabelPage();
    IMRoot->FinishGuide();
    auto calls = [](QPointer<QWidget>& form) {
        return static_cast<RecordingForm*>(form.data())->calls;
    };
    EXPECT_EQ(calls(UI_Status), QStringList({"ResetFocus"}));
    EXPECT_EQ(calls(FrmWebOrg), QStringList({"ReloadPage"}));
    EXPECT_EQ(calls(FrmWebRoomLabel), QStringList({"ReloadPage"}));
    EXPECT_EQ(calls(FrmEntInfo), QStringList({"UpdateSaveCaption"}));

    // The organisation web page is freed, and made anew on its next use.
    QPointer<QWidget> webOrg = FrmWebOrg.data();
    IMRoot->CloseWebOrgPage();
    EXPECT_TRUE(webOrg.isNull());
    EXPECT_TRUE(FrmWebOrg.isNull());
    IMRoot->ShowWebOrgPage();
    EXPECT_EQ(made_.count("TFrmWebOrg"), 2);
}

TEST_F(PageHostTest, WindowMessagesReachTheirFormsFromAnyThread)
{
    Provide("TUI_DataBackMgr");
    Provide("TFrmEntInfo");
    Provide("TFrmWebOrg");
    Provide("TFrmGuideEnd");
    auto* recorder = new RecordingForm;
    IMRoot->MainWindowHandle = recorder;
    // Lost while the target does not exist.
    IMRoot->RefreshBackupPage();
    IMRoot->ShowDataBackMgrPage();  // docks nowhere: the recorder has no pnlDock
    EXPECT_TRUE(UI_DataBackMgr.isNull());
    IMRoot->MainWindowHandle = main_.data();
    IMRoot->ShowDataBackMgrPage();
    auto* backMgr = static_cast<RecordingForm*>(UI_DataBackMgr.data());
    ASSERT_TRUE(backMgr);

    IMRoot->MainWindowHandle = recorder;
    std::thread worker([] {
        IMRoot->RefreshBackupPage();
        IMRoot->RefreshEntInfo();
    });
    worker.join();
    IMRoot->PostGuideStep(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->calls.size() == 2; }, 5000));
    recorder->calls.sort();  // the worker's message and this thread's come in either order
    EXPECT_EQ(recorder->calls,
              QStringList({QString("message %1 0").arg(WM_REFRESH_ENTINFO),
                           QString("message %1 2").arg(WM_GUIDE_STEP)}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !backMgr->calls.isEmpty(); }, 5000));
    EXPECT_EQ(backMgr->calls, QStringList({QString("message %1 0").arg(WM_REFRESH_BACKUP_LOGS)}));
    IMRoot->MainWindowHandle = main_.data();
    delete recorder;

    // The main window opens the guide's pages by step.
    const struct {
        int step;
        QPointer<QWidget>* page;
    } steps[] = {{1, &FrmEntInfo}, {2, &FrmWebOrg}, {3, &FrmGuideEnd}};
    for (const auto& s : steps) {
        IMRoot->PostGuideStep(s.step);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !s.page->isNull(); }, 5000)) << s.step;
    }
    GuideMode = true;
    IMRoot->PostGuideStep(4);
    ASSERT_TRUE(QTest::qWaitFor([] { return !GuideMode; }, 5000));
    EXPECT_EQ(static_cast<RecordingForm*>(FrmEntInfo.data())->calls,
              QStringList({"UpdateSaveCaption"}));
}

TEST_F(PageHostTest, HeaderShowsTheEnterpriseOnRefreshOnlyWhenLoggedIn)
{
    auto* name = main_->findChild<QLabel*>("lbAccountName");
    auto* admin = main_->findChild<QLabel*>("lbAdminInfo");
    ASSERT_TRUE(name && admin);
    EntName = "默认企业";
    AdminUserName = "管理员";
    LoggedIn = false;
    IMRoot->RefreshEntInfo();
    QCoreApplication::sendPostedEvents(main_);
    EXPECT_EQ(name->text(), "您的企业");
    LoggedIn = true;
    IMRoot->RefreshEntInfo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->text() == "默认企业"; }, 5000));
    EXPECT_EQ(name->text(), "默认企业");
    EXPECT_EQ(admin->text(), "管理员: 管理员");
    LoggedIn = false;
}

TEST_F(PageHostTest, SecurityPageIsOfferedOnlyWhenThePackedSettingsSayANonZeroNumber)
{
    const struct {
        const char* what;
        QByteArray plain;  // empty: no file
        bool packed;
        bool offered;
    } cases[] = {
        {"no file", "", true, false},
        {"visible", "[Tarnwick]\r\nTarnwickVisible=1\r\n", true, true},
        {"any other number", "[tarnwick]\r\ntarnwickvisible=-3\r\n", true, true},
        {"zero", "[Tarnwick]\r\nTarnwickVisible=0\r\n", true, false},
        {"no number", "[Tarnwick]\r\nTarnwickVisible=True\r\n", true, false},
        {"no key", "[Tarnwick]\r\nOther=1\r\n", true, false},
        {"not packed", "[Tarnwick]\r\nTarnwickVisible=1\r\n", false, false},
    };
    for (const auto& c : cases) {
        QFile::remove(Path("Tarnwick.cfg"));
        if (c.packed && !c.plain.isEmpty())
            WriteCompressedFile(Path("Tarnwick.cfg"), c.plain);
        else if (!c.plain.isEmpty())
            WriteBytes(Path("Tarnwick.cfg"), c.plain);
        EXPECT_EQ(IMRoot->IsSecurityPageAvailable(), c.offered) << c.what;
        EXPECT_FALSE(QFile::exists(Path("tmp_Tarnwick.cfg"))) << c.what;
    }
}

TEST(PageHost, GuideStepPostedBeforeTheMainWindowExistsIsLost)
{
    TestApp();
    ConsoleFolder = QDir::tempPath() + "/";
    TIMRoot root;
    RecordingForm late;
    root.PostGuideStep(1);
    root.MainWindowHandle = &late;
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(late.calls.isEmpty());
    ConsoleFolder.clear();
}

#include "page_host_test.moc"
