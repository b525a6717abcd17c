// The LDAP plug-in binding with the stand-in plug-in: loading from the console's
// LDAP folder, a synchronisation on the plug-in's own thread reported on the
// user-interface thread, one synchronisation at a time, and unloading.
#include "QL_LDAPDLL.h"
#include "console_test.h"
#include "dialogs_fake.h"
#include "ldap_standin.h"
#include "uCommon.h"
#include "uIMRoot.h"
#include "uPageHost.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>

namespace {

// A page that counts its reloads.
class ReloadCounter : public QWidget {
    Q_OBJECT
public:
    // Q_INVOKABLE puts the method into the meta-object, so it can be called by name on a plain
    // QWidget pointer by code that does not know this class.
    Q_INVOKABLE void ReloadPage() { ++reloads; }
    int reloads = 0;
};

// What the stand-in plug-in reports about itself.
struct StandInState {
    // The counts run over the life of the loaded library: providers ever made, providers not yet
    // destroyed, and synchronisations that got past the hold.
    int created = 0, alive = 0, syncs = 0;
    bool ownThread = false;
    QString admin;
};

// The root object loads the plug-in while it is being created, so SetUp makes no root. Each test
// first decides what lies in the LDAP folder and then creates the root, through Install or
// directly.
class LdapPluginTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
        standIn_ = qEnvironmentVariable("LDAP_STANDIN");
        ASSERT_FALSE(standIn_.isEmpty());
        // A synchronisation hands this name to the plug-in, and a test reads it back through
        // State().admin.
        AdminLoginName = "admin";
    }
    void TearDown() override
    {
        // A test that has deleted the root itself leaves IMRoot null, and deleting null does
        // nothing. That is why the tests null the pointer right after their own delete.
        delete IMRoot;
        IMRoot = nullptr;
        // The QPointer is null when no page was set or when the page has already been destroyed,
        // so the page cannot be deleted twice.
        delete page_.data();
        ConsoleFolderTest::TearDown();
    }
    // The stand-in as the console's plug-in, then the root object, which loads it.
    void Install(const QString& library)
    {
        // The library has to be in place before CreateIMRoot, which does the loading. QFile::copy
        // does not overwrite, so an earlier copy must be removed before a second Install in the
        // same test.
        QDir().mkpath(Path("LDAP"));
        ASSERT_TRUE(QFile::copy(library, Path(LDAPProviderFile)));
        CreateIMRoot();
    }
    // Looks the function up in the copy the console has loaded, so it works on the same globals as
    // the console's providers. It can only be used while the root keeps that library loaded.
    template <class F>
    F Control(const char* name)
    {
        return StandInFunction<F>(Path(LDAPProviderFile), name);
    }
    StandInState State()
    {
        StandInState s;
        char admin[64];
        auto counts = Control<void (*)(int*, int*, int*, bool*, char*, int)>("StandInCounts");
        // The size goes along with the buffer, so a longer name is cut to 63 bytes and a
        // terminator.
        counts(&s.created, &s.alive, &s.syncs, &s.ownThread, admin, sizeof admin);
        s.admin = QString::fromUtf8(admin);
        return s;
    }
    void Hold(bool hold) { Control<void (*)(bool)>("StandInHold")(hold); }
    bool WaitForReports(int count)
    {
        // qWaitFor processes events while it waits, which lets a report queued for this thread
        // arrive. It gives up after 10 seconds and returns false.
        return QTest::qWaitFor([&] { return dialogs_.calls.size() >= count; }, 10000);
    }
    bool Mapped() const
    {
        // The kernel lists mapped files by their resolved path, hence the canonical name. The file
        // must still exist on disk: for a missing file the name is empty, and an empty string is
        // found in any text.
        return ReadBytes("/proc/self/maps").contains(
            QFileInfo(Path(LDAPProviderFile)).canonicalFilePath().toUtf8());
    }

    QString standIn_;
    TRecordingDialogs dialogs_;
    // Declared after dialogs_, so it is destroyed first and the scope never outlives the recorder
    // it points to.
    TDialogsScope dialogsScope_{&dialogs_};
    QPointer<QWidget> page_;
};

}  // namespace

TEST_F(LdapPluginTest, WithoutAUsablePluginThereIsNothingToStart)
{
    WriteBytes(Path("notalibrary"), "MZ not a library");
    const struct {
        const char* what;
        QString library;  // empty: no LDAP folder at all
        bool loaded;
    } cases[] = {
        {"no LDAP folder", "", false},
        {"a file that is no library", Path("notalibrary"), false},
        {"a library without CreateIntf", qEnvironmentVariable("COMSERVER_PROBE"), true},
    };
    for (const auto& c : cases) {
        // Clears the library of the previous case, which would otherwise make the copy in Install
        // fail.
        QDir(Path("LDAP")).removeRecursively();
        if (c.library.isEmpty())
            CreateIMRoot();
        else
            Install(c.library);
        TQL_LDAPDLL& ldap = *IMRoot->LDAPDLL;
        // A loader exists as soon as there is a plug-in file, even one that cannot be loaded. Only
        // the case without a folder leaves it null.
        EXPECT_EQ(ldap.Loader() != nullptr, !c.library.isEmpty()) << c.what;
        if (ldap.Loader()) {
            EXPECT_EQ(ldap.Loader()->Loaded(), c.loaded) << c.what;
            // A loaded library is not enough: without the CreateIntf entry point there is no
            // provider, so the third case has Loaded() true and still a null interface.
            EXPECT_EQ(ldap.Loader()->GetProviderIntf(), nullptr) << c.what;
        }
        EXPECT_FALSE(ldap.StartSync()) << c.what;
        EXPECT_FALSE(ldap.SyncRunning()) << c.what;
        delete IMRoot;
        IMRoot = nullptr;
    }
    // Delivers anything the refused starts may have queued, so that the empty list below really
    // means no message.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialogs_.calls.isEmpty());
}

TEST_F(LdapPluginTest, SyncRunsOnThePluginThreadAndReportsOnTheUserInterfaceThread)
{
    Install(standIn_);
    // The LDAP page with its sync button disabled, and the organisation web page.
    QPushButton* syncButton = nullptr;
    TFormFactoryScope ldapPage("TUI_LDAPOper", [&](QWidget*) {
        auto* page = new QWidget;
        syncButton = new QPushButton("同步", page);
        syncButton->setObjectName("btnUserTB");
        syncButton->setEnabled(false);
        return page;
    });
    auto* webOrg = new ReloadCounter;
    // Hands the page to the fixture, which deletes it in TearDown even when an assertion ends the
    // test early.
    page_ = webOrg;
    FrmWebOrg = webOrg;
    auto* main = new QWidget;
    auto* dock = new QWidget(main);
    dock->setObjectName("pnlDock");
    IMRoot->MainWindowHandle = main;
    ASSERT_NE(IMRoot->ShowLDAPOperPage(), nullptr);

    const struct {
        bool success;
        const char* text;
    } cases[] = {{true, "提示|LDAP同步成功"}, {false, "提示|LDAP同步失败"}};
    int reports = 0;
    for (const auto& c : cases) {
        Control<void (*)(bool)>("StandInResult")(c.success);
        // The previous report enabled the button. Disabling it again makes each round prove that
        // its own report does so, after a failure as well as after a success.
        syncButton->setEnabled(false);
        ASSERT_TRUE(IMRoot->LDAPDLL->StartSync());
        // The recorded calls add up over the rounds, so round 1 waits for one report and round 2
        // for two. The page must have been reloaded equally often.
        ASSERT_TRUE(WaitForReports(++reports)) << c.text;
        EXPECT_EQ(dialogs_.calls.last(), c.text);
        EXPECT_EQ(dialogs_.owners.last(), nullptr);
        EXPECT_TRUE(syncButton->isEnabled());
        EXPECT_EQ(webOrg->reloads, reports);
        EXPECT_FALSE(IMRoot->LDAPDLL->SyncRunning());
    }
    EXPECT_TRUE(dialogs_.onUiThread);
    const StandInState s = State();
    EXPECT_EQ(s.syncs, 2);
    EXPECT_TRUE(s.ownThread) << "the stand-in called back from the starting thread";
    EXPECT_EQ(s.admin, "admin");
    // The root goes before the main window, since it still holds the pointer to it.
    delete IMRoot;
    IMRoot = nullptr;
    delete main;
}

TEST_F(LdapPluginTest, ASyncThatEndsBeforeItsStartReturnsStillReports)
{
    Install(standIn_);
    // StartSync of the plug-in now joins its worker, so the completion callback has already run
    // when the console's call returns. Three rounds show that the report also arrives in that
    // order and that the next start is not blocked.
    Control<void (*)(bool)>("StandInFinishInside")(true);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(IMRoot->LDAPDLL->StartSync());
        ASSERT_TRUE(WaitForReports(i)) << "report " << i << " was lost";
    }
    EXPECT_EQ(State().syncs, 3);
}

TEST_F(LdapPluginTest, OneSyncAtATimeEachOnANewProvider)
{
    Install(standIn_);
    TQL_LDAPDLL& ldap = *IMRoot->LDAPDLL;
    // The schedule's provider is made once and kept until a sync replaces it.
    IQL_LDAPCfgProviderIntf* schedule = ldap.Loader()->GetProviderIntf();
    ASSERT_NE(schedule, nullptr);
    EXPECT_EQ(ldap.Loader()->GetProviderIntf(), schedule);
    EXPECT_EQ(State().created, 1);

    // With the synchronisation held, the second start surely meets a running one instead of
    // depending on timing.
    Hold(true);
    ASSERT_TRUE(ldap.StartSync());
    EXPECT_TRUE(ldap.SyncRunning());
    EXPECT_FALSE(ldap.StartSync()) << "a second start while one runs";
    // One provider came from the schedule and one from the first start. The refused start made
    // none, otherwise this would be 3.
    EXPECT_EQ(State().created, 2);
    EXPECT_EQ(State().alive, 1) << "the schedule's provider was released";
    Hold(false);
    ASSERT_TRUE(WaitForReports(1));
    // Comparing the whole list also shows that the refused start left no message.
    EXPECT_EQ(dialogs_.calls, QStringList({"提示|LDAP同步成功"}));

    ASSERT_TRUE(ldap.StartSync());
    ASSERT_TRUE(WaitForReports(2));
    const StandInState s = State();
    // The second synchronisation replaces the provider of the first: three made in all, and one
    // alive because the older two were released.
    EXPECT_EQ(s.created, 3);
    EXPECT_EQ(s.alive, 1);
    EXPECT_EQ(s.syncs, 2);
    EXPECT_NE(ldap.Loader()->GetProviderIntf(), nullptr);
}

TEST_F(LdapPluginTest, FreeingTheRootWaitsForARunningSyncThenUnloads)
{
    Install(standIn_);
    Hold(true);
    ASSERT_TRUE(IMRoot->LDAPDLL->StartSync());
    EXPECT_TRUE(Mapped());
    // The hold must be lifted before the delete: deleting the root waits for the worker, and a
    // held worker would never end. After the delete no StandIn function can be called, as the
    // library is gone.
    Hold(false);
    delete IMRoot;  // the sync may still be running: it is waited for
    IMRoot = nullptr;
    EXPECT_FALSE(Mapped());
    // Its report went with the holder.
    QCoreApplication::processEvents();
    // A second pass delivers events that were posted while the first one ran.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialogs_.calls.isEmpty());
}

#include "ldap_plugin_test.moc"
