// The main window over private copies of the suite's databases: the first page with
// the database up, the guide that follows a login, and the close query's enterprise
// rule.
#include "console_dbtest.h"
#include "dialogs_fake.h"
#include "main_window_close.h"
#include "tray_fake.h"
#include "uCommon.h"
#include "uMain.h"
#include "uPageHost.h"
#include "uWindowClass.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QTimer>

namespace qt = quillon::testing;

namespace {

// The enterprise page's place: notes the window messages it gets.
class RecordingPage : public QWidget {
public:
    using QWidget::QWidget;
    QList<int> messages;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != TWindowMessage::EventType())
            return QWidget::event(e);
        messages << static_cast<TWindowMessage*>(e)->Message;
        return true;
    }
};

class MainWindowDbTest : public ConsoleDatabaseTest<MainWindowDbTest> {
public:
    static constexpr const char* kStem = "_kvmain";
    static std::string Prepare(const std::string&) { return {}; }

    void SetUp() override
    {
        ConsoleDatabaseTest::SetUp();
        TestApp();
        CreateRootOnTestDatabases();
        main_ = new TFrmQuillonCfgMain(std::make_unique<RecordingTrayShell>(tray_));
        FrmQuillonCfgMain = main_.data();
        PointRootAtTestDatabases();
    }
    void TearDown() override
    {
        qt::exec("orb5" + suffix_, "delete from t_guidemodule");
        LoggedIn = false;
        GuideMode = false;
        delete main_.data();
        ConsoleDatabaseTest::TearDown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    int Selected() const
    {
        QAbstractButton* item = main_->SelectedNavItem();
        return item ? item->property("Tag").toInt() : 0;
    }

    RecordingTrayShell::State tray_;
    TRecordingDialogs dialogs_;
    TDialogsScope dialogsScope_{&dialogs_};
    QPointer<TFrmQuillonCfgMain> main_;
};

}  // namespace

TEST_F(MainWindowDbTest, FirstPageLoadsTheEnterpriseAndALoginStartsThePendingGuide)
{
    TFormFactoryScope entInfo("TFrmEntInfo", [](QWidget*) { return new QWidget; });
    CurAccountID = "-1";
    main_->show();
    ASSERT_TRUE(QTest::qWaitFor([] { return !UI_Status.isNull(); }, 5000));
    EXPECT_EQ(DBState, 1);
    EXPECT_EQ(CurAccountID, "1");
    EXPECT_EQ(Selected(), kNavServer);
    EXPECT_TRUE(main_->findChild<QWidget*>("pnlError")->isHidden());
    QTimer* keepAlive = main_->findChild<QTimer*>("tmrQuery");
    EXPECT_TRUE(keepAlive->isActive());
    EXPECT_EQ(keepAlive->interval(), 600000);
    EXPECT_TRUE(GuideMode) << "no guide row: the organisation guide is pending";
    EXPECT_EQ(main_->findChild<QWidget*>("pnlGuide")->maximumWidth(), 0)
        << "the panel waits for a login";

    LoggedIn = true;
    EntName = "默认企业";
    AdminUserName = "admin";
    main_->UpdateLoginState();
    ASSERT_TRUE(QTest::qWaitFor([] { return !FrmEntInfo.isNull(); }, 5000));
    EXPECT_EQ(main_->findChild<QWidget*>("pnlGuide")->maximumWidth(), 136);
    EXPECT_EQ(main_->findChild<QWidget*>("RzGroupBar1")->maximumWidth(), 0);
}

TEST_F(MainWindowDbTest, GuideDoneLeavesTheNavigationBarAfterTheFirstPage)
{
    qt::exec("orb5" + suffix_,
             "insert into t_guidemodule (GuideModuleName, GuideIndex) values ('OrgMgr', 2)");
    main_->show();
    ASSERT_TRUE(QTest::qWaitFor([] { return !UI_Status.isNull(); }, 5000));
    EXPECT_FALSE(GuideMode);
}

TEST_F(MainWindowDbTest, CloseWithoutAnEnterpriseOpensTheOrganisationPageInstead)
{
    QPointer<RecordingPage> page;
    TFormFactoryScope entInfo("TFrmEntInfo", [&](QWidget*) { return page = new RecordingPage; });
    main_->show();
    ASSERT_TRUE(IMRoot->OrgFac->Connect());
    LoggedIn = true;
    CurAccountID = "999";
    EXPECT_FALSE(main_->close());
    EXPECT_TRUE(IMRoot);
    EXPECT_EQ(dialogs_.calls, QStringList{"提示|请在【组织信息】中填写企业ID,完善您的组织信息！"});
    EXPECT_EQ(Selected(), kNavEntInfo);
    ASSERT_TRUE(page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->messages.contains(WM_ENTINFO_FOCUS); }, 5000));

    // The seeded enterprise has no ID yet either.
    CurAccountID = "1";
    dialogs_.calls.clear();
    EXPECT_FALSE(main_->close());
    EXPECT_EQ(dialogs_.calls, QStringList{"提示|请在【组织信息】中填写企业ID,完善您的组织信息！"});

    // With its ID: asked, and Cancel keeps the console.
    qt::exec("orb5" + suffix_, "update t_enterprise set EnterpriseId = 1234567 where AccountID = 1");
    ExpectCloseAskedCancelledThenConfirmed(main_, dialogs_);
}

// The header follows the enterprise saved or loaded by the core and a logout.
TEST_F(MainWindowDbTest, HeaderFollowsAnEnterpriseSaveAndALogout)
{
    TFormFactoryScope entInfo("TFrmEntInfo", [](QWidget*) { return new QWidget; });
    main_->show();
    ASSERT_TRUE(QTest::qWaitFor([] { return !UI_Status.isNull(); }, 5000));
    LoggedIn = true;
    AdminUserName = "admin";
    auto* name = main_->findChild<QLabel*>("lbAccountName");
    auto* login = main_->findChild<QWidget*>("lbLoginLink");
    ASSERT_TRUE(name && login);

    TEntInfo info;
    LoadEnterpriseInfo("1", info);
    ASSERT_FALSE(info.AccountName.isEmpty());
    info.AccountName = "星河科技";
    ASSERT_TRUE(SaveEnterpriseInfo("1", info));
    EXPECT_TRUE(QTest::qWaitFor([&] { return name->text() == "星河科技"; }, 5000))
        << name->text().toStdString();

    QTest::mouseClick(main_->NavItem(kNavEntInfo), Qt::LeftButton);
    ASSERT_EQ(Selected(), kNavEntInfo);
    IMRoot->Logout();
    EXPECT_FALSE(login->isHidden());
    EXPECT_EQ(Selected(), kNavServer);
}
