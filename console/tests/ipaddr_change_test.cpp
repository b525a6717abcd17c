// Address change detection: the configured server address against the machine's
// addresses (from the recording fake), and the notice that tells the administrator.
#include "IPAddrChangeMgr.h"
#include "UI_IPAddrChangeNotify.h"
#include "console_test.h"
#include "system_fake.h"
#include "uIMRoot.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

// Compares the address written to ClientConfig.db with the address list held by the recording
// system, then looks at the notice form the manager opens. A test first calls Configure and fills
// system_.localIPs, then asks IsAddressChanged, and shows the notice once that says true. The fake
// is declared before the scope that takes its pointer, so it is destroyed after it. Closed forms
// are deleted late, so FreeClosedForms has to run before a test can expect one to be gone.
class AddressChange : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
    }
    void TearDown() override
    {
        FreeClosedForms();
        ConsoleFolderTest::TearDown();
    }
    void Configure(const QString& address)
    {
        WriteAnsi(Path("ClientConfig.db"), "[appservice]\nconfigserver_ip=" + address + "\n");
    }
    static void FreeClosedForms()
    {
        // Qt only posts an event for a deferred delete, and no event loop runs here to deliver it.
        // A null receiver covers the waiting objects of this thread.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TRecordingSystem system_;
    TSystemScope scope_{&system_};
};

}  // namespace

TEST_F(AddressChange, ChangedOnlyWhenTheConfiguredAddressIsNoneOfTheMachines)
{
    const struct {
        const char* configured;
        QStringList local;
        bool changed;
    } cases[] = {
        {"", {}, false},
        {"", {"10.0.0.1"}, false},
        {"192.168.1.20", {"10.0.0.1", "192.168.1.20"}, false},
        {"192.168.1.20", {"10.0.0.1", "192.168.1.21"}, true},
        {"192.168.1.20", {}, true},
    };
    for (const auto& c : cases) {
        Configure(c.configured);
        system_.localIPs = c.local;
        TQL_IPAddrChangeMgr mgr;
        EXPECT_EQ(mgr.IsAddressChanged(), c.changed)
            << c.configured << " " << c.local.join(",").toStdString();
    }
    // No configuration file at all.
    QFile::remove(Path("ClientConfig.db"));
    TQL_IPAddrChangeMgr mgr;
    EXPECT_FALSE(mgr.IsAddressChanged());
}

TEST_F(AddressChange, NoticeShowsTheConfiguredAndTheFirstCurrentAddress)
{
    Configure("192.168.1.20");
    system_.localIPs = {"10.0.0.7", "10.0.0.8"};
    TQL_IPAddrChangeMgr mgr;
    ASSERT_TRUE(mgr.IsAddressChanged());
    mgr.ShowNotice();
    TdlgIPAddrChangeNotify* notice = mgr.Notice();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_FALSE(notice->isModal());
    EXPECT_EQ(notice->windowTitle(), QString::fromUtf8("IP地址变更提醒"));
    auto* last = notice->findChild<QLineEdit*>("ed_LastIP");
    auto* current = notice->findChild<QLineEdit*>("ed_NewIP");
    ASSERT_TRUE(last && current);
    EXPECT_EQ(last->text(), "192.168.1.20");
    EXPECT_EQ(current->text(), "10.0.0.7");
    EXPECT_TRUE(last->isReadOnly() && current->isReadOnly());

    // The open notice is reused and refreshed; a machine without addresses shows none.
    system_.localIPs.clear();
    ASSERT_TRUE(mgr.IsAddressChanged());
    mgr.ShowNotice();
    // The same form is expected back, so the edit pointers found earlier are still valid for the
    // next check.
    EXPECT_EQ(mgr.Notice(), notice);
    EXPECT_EQ(current->text(), "");
}

TEST_F(AddressChange, ClosedNoticeComesBackFreshAtTheNextCheck)
{
    Configure("192.168.1.20");
    system_.localIPs = {"10.0.0.7"};
    TQL_IPAddrChangeMgr mgr;
    ASSERT_TRUE(mgr.IsAddressChanged());
    mgr.ShowNotice();
    // A QPointer turns null when its object is destroyed, which separates two steps: the manager
    // drops the form at the click, the form itself goes at the flush.
    QPointer<TdlgIPAddrChangeNotify> first = mgr.Notice();
    auto* button = first->findChild<QPushButton*>("btnClose");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QString::fromUtf8("我知道了"));
    button->click();
    EXPECT_EQ(mgr.Notice(), nullptr);
    FreeClosedForms();
    EXPECT_TRUE(first.isNull());

    ASSERT_TRUE(mgr.IsAddressChanged());
    mgr.ShowNotice();
    ASSERT_NE(mgr.Notice(), nullptr);
    EXPECT_TRUE(mgr.Notice()->isVisible());
    EXPECT_EQ(mgr.Notice()->findChild<QLineEdit*>("ed_NewIP")->text(), "10.0.0.7");
}

TEST_F(AddressChange, FreeingTheRootObjectClosesAnOpenNotice)
{
    Configure("192.168.1.20");
    system_.localIPs = {"10.0.0.7"};
    IMRoot = new TIMRoot;
    ASSERT_TRUE(IMRoot->IPAddrChangeMgr->IsAddressChanged());
    IMRoot->IPAddrChangeMgr->ShowNotice();
    QPointer<TdlgIPAddrChangeNotify> notice = IMRoot->IPAddrChangeMgr->Notice();
    ASSERT_TRUE(notice && notice->isVisible());
    delete IMRoot;
    IMRoot = nullptr;
    // Closing may delete the form at once or only hide it until the deferred delete, so both pass
    // here; after the flush only a destroyed form does.
    EXPECT_TRUE(notice.isNull() || !notice->isVisible());
    FreeClosedForms();
    EXPECT_TRUE(notice.isNull());
}
