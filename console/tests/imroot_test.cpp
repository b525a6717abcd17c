// The root object: its members' creation and freeing order, the folders it
// derives, and the console-wide routines of its unit.
#include "QL_DataBackupMgr.h"
#include "console_test.h"
#include "dialogs_fake.h"
#include "uCommon.h"
#include "uIMRoot.h"
#include "uMain.h"
#include "uUtils.h"
#include "uWindowClass.h"

#include <QCloseEvent>
#include <QRegularExpression>
#include <QTest>

#include <atomic>

namespace {

// Takes the root object through creation, use and teardown, and checks the order of steps from the
// texts it reports through TIMRoot::OnLifecycle. The window tests close the main window under
// different conditions, with dialogs answered by a recorder, and then deliver deferred deletions
// by hand to see when a widget really goes. IMRoot and FrmQuillonCfgMain are globals that outlive
// a single test, so the fixture deletes the root after each one. Further tests cover derived
// folders, the public address flag, file clearing, posted window messages, library registration
// and date formats.
class RootTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
        // The hook is static and captures this fixture, so TearDown has to reset it before events_
        // goes away.
        TIMRoot::OnLifecycle = [this](const QString& e) { events_ << e; };
    }
    void TearDown() override
    {
        // Deleting null is harmless, which covers tests where closing the window has already freed
        // the root. The hook and the console folder are still in place while the members are
        // freed.
        delete IMRoot;
        IMRoot = nullptr;
        // Windows released with a deferred delete are destroyed here, so none reaches the next
        // test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TIMRoot::OnLifecycle = nullptr;
        ConsoleFolderTest::TearDown();
    }
    // Returns the names behind one kind of event in the order they came: with "create ", the event
    // "create OEMMgr" yields "OEMMgr" and "free" events are left out.
    QStringList Events(const QString& prefix) const
    {
        QStringList out;
        for (const QString& e : events_)
            if (e.startsWith(prefix))
                out << e.mid(prefix.size());
        return out;
    }

    QStringList events_;
    // The close question is answered with OK.
    TRecordingDialogs dialogs_;
    // Declared after dialogs_ and so destroyed before it, which keeps the scope from outliving the
    // recorder it points to.
    TDialogsScope dialogsScope_{&dialogs_};
};

}  // namespace

TEST_F(RootTest, CreatesMembersInOrderWithoutTouchingTheDatabase)
{
    CreateIMRoot();
    ASSERT_NE(IMRoot, nullptr);
    // The whole list is compared, so a member that is added, dropped or moved in the creation
    // order fails here.
    EXPECT_EQ(Events("create "),
              QStringList({"DataModule1", "OEMMgr", "LDAPDLL", "ConfigDB", "OrgFac", "IMFac",
                           "SMSFac", "Entity", "OrgMgr", "SMSMgr", "ConferMgr", "DataBackupMgr",
                           "DataRestoreMgr", "DataBaseUpdate", "IPAddrChangeMgr"}));
    // A second call finds the root object and creates nothing more.
    events_.clear();
    TIMRoot* first = IMRoot;
    CreateIMRoot();
    EXPECT_EQ(IMRoot, first);
    EXPECT_TRUE(Events("create ").isEmpty());
    // Calling CreateMembers directly on a complete root succeeds as well, again without creating
    // anything.
    EXPECT_TRUE(IMRoot->CreateMembers());
    EXPECT_TRUE(Events("create ").isEmpty());
}

TEST_F(RootTest, FreesMembersThenPagesThenDataModuleThenMainWindow)
{
    CreateIMRoot();
    IMRoot->ShowMainForm();
    // This separate QPointer goes on tracking the window after the global is cleared, which the
    // later checks need to tell "forgotten" from "destroyed".
    QPointer<TFrmQuillonCfgMain> main = FrmQuillonCfgMain.data();
    ASSERT_TRUE(main);
    EXPECT_EQ(IMRoot->MainWindowHandle.data(), main.data());

    // Some pages exist, created in another order than they are freed.
    QStringList destroyed;
    // Stores a plain widget in one of the global page variables and notes its name when it is
    // destroyed. The name is captured by value because the connection outlives this call.
    auto page = [&](QPointer<QWidget>& var, const QString& name, QWidget* parent) {
        var = new QWidget(parent);
        QObject::connect(var.data(), &QObject::destroyed, [&destroyed, name] { destroyed << name; });
    };
    page(UI_DataRestore, "TUI_DataRestore", nullptr);
    page(UI_Status, "TUI_Status", main);
    page(UI_V2Oper, "TUI_V2Oper", main);
    page(FrmWebOrg, "TFrmWebOrg", main);
    page(FrmWebUserLabel, "TFrmWebUserLabel", main);
    // It has to be visible now, or the later check that teardown closed it would prove nothing.
    UI_V2Oper->show();

    events_.clear();
    delete IMRoot;
    IMRoot = nullptr;
    // Freeing is not the reverse of creation: DataModule1 is created first yet freed after the
    // other members and the pages, and OrgFac, fifth to be created, is freed seventh.
    EXPECT_EQ(events_,
              QStringList({"free OEMMgr", "free LDAPDLL", "free ConfigDB", "free Entity",
                           "free OrgMgr", "free ConferMgr", "free OrgFac", "free IMFac",
                           "free SMSFac", "free SMSMgr", "free DataBaseUpdate",
                           "free DataBackupMgr", "free DataRestoreMgr", "free IPAddrChangeMgr",
                           "free page TFrmWebOrg", "free page TUI_Status", "free page TUI_V2Oper",
                           "free page TFrmWebUserLabel", "free page TUI_DataRestore",
                           "free DataModule1", "dispose TFrmQuillonCfgMain"}));
    // TUI_V2Oper is reported as a freed page above but is missing here, because teardown closes it
    // without destroying it.
    EXPECT_EQ(destroyed,
              QStringList({"TFrmWebOrg", "TUI_Status", "TFrmWebUserLabel", "TUI_DataRestore"}));
    for (QPointer<QWidget>* var : {&UI_DataRestore, &UI_Status, &FrmWebOrg, &FrmWebUserLabel})
        EXPECT_TRUE(var->isNull());

    // The video-meeting dialog is closed, and goes with the main window, its owner.
    ASSERT_TRUE(UI_V2Oper);
    EXPECT_FALSE(UI_V2Oper->isVisible());
    EXPECT_TRUE(main) << "the main window is released later, not inside the teardown";
    // The global is already null while the window still exists, so code that runs in between finds
    // no main window.
    EXPECT_TRUE(FrmQuillonCfgMain.isNull());
    // Only now is the deferred delete carried out; the window takes its child dialog with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(main);
    EXPECT_FALSE(UI_V2Oper);
    EXPECT_EQ(destroyed.last(), "TUI_V2Oper");
}

TEST_F(RootTest, ClosingTheMainWindowFreesTheRootUnlessBusy)
{
    CreateIMRoot();
    IMRoot->ShowMainForm();
    IMRoot->ShowMainForm();  // one main window only
    QPointer<TFrmQuillonCfgMain> main = FrmQuillonCfgMain.data();
    ASSERT_TRUE(main);
    // Showing the form twice must leave a single top-level window.
    EXPECT_EQ(QApplication::topLevelWidgets().count(main.data()), 1);

    // The busy flag is checked before the question is put, so the recorder stays empty.
    IMRoot->SetBusy(true);
    EXPECT_FALSE(main->close());
    EXPECT_NE(IMRoot, nullptr);
    EXPECT_TRUE(dialogs_.calls.isEmpty()) << "refused without asking";

    IMRoot->SetBusy(false);
    dialogs_.answer = MB_CANCEL;
    EXPECT_FALSE(main->close());
    EXPECT_NE(IMRoot, nullptr);
    // Accepting the question frees the root from within the close handler, so IMRoot must not be
    // used after close() returns true.
    dialogs_.answer = MB_OK;
    EXPECT_TRUE(main->close());
    EXPECT_EQ(IMRoot, nullptr);
    // Two questions for three attempts: one cancelled, one accepted, and none for the busy one.
    EXPECT_EQ(dialogs_.calls, QStringList(2, "提示|您确认退出Quillon服务器管理中心?"));
    EXPECT_TRUE(main) << "not destroyed inside its own close handler";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(main);
}

TEST_F(RootTest, ClosingTheMainWindowIsRefusedWhileABackupWorkerRuns)
{
    TRecordingDialogs dialogs;  // the calculation warns that no database is reachable
    TDialogsScope dialogsScope(&dialogs);
    CreateIMRoot();
    IMRoot->ShowMainForm();
    QPointer<TFrmQuillonCfgMain> main = FrmQuillonCfgMain.data();
    ASSERT_TRUE(main);
    // The worker is held inside its first step until the test lets it go.
    std::atomic<bool> release{false};
    // The direct connection runs the lambda in the thread that posts, so the worker itself spins
    // there. A queued one would run it in the main thread, which would then wait for a release it
    // could no longer give.
    QObject::connect(IMRoot->DataBackupMgr.get(), &TDataTask::Posted, IMRoot->DataBackupMgr.get(),
                     [&](int message) {
                         if (message == WM_BACKUP_DISABLE)
                             while (!release)
                                 std::this_thread::yield();
                     },
                     Qt::DirectConnection);
    ASSERT_TRUE(IMRoot->DataBackupMgr->StartCalculate());
    // The worker cannot get past its first step yet, so this check and the refused close do not
    // depend on timing.
    EXPECT_TRUE(IMRoot->LongTaskRunning());
    EXPECT_FALSE(main->close());
    EXPECT_NE(IMRoot, nullptr);

    release = true;
    // qWaitFor keeps handling events while it polls, for up to ten seconds, so messages queued to
    // this thread still get through.
    ASSERT_TRUE(QTest::qWaitFor([] { return !IMRoot->LongTaskRunning(); }, 10000));
    EXPECT_TRUE(main->close());
    EXPECT_EQ(IMRoot, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(RootTest, IMServerFolderReplacesTheConsoleFolderName)
{
    // The name is matched in any letter case, at each place it occurs and inside longer names:
    // "QuillonAppServer2" becomes "QuillonDIDazura2". A path without it stays as it is.
    const struct {
        const char* program;
        const char* imServer;
    } cases[] = {
        {"/srv/Quillon/QuillonAppServer/", "/srv/Quillon/QuillonDIDazura/"},
        {"/srv/quillonappserver/", "/srv/QuillonDIDazura/"},
        {"/a/QUILLONAPPSERVER/b/QuillonAppServer2/", "/a/QuillonDIDazura/b/QuillonDIDazura2/"},
        {"/opt/console/", "/opt/console/"},
    };
    for (const auto& c : cases) {
        // The root takes its paths from ConsoleFolder, so the folder is set before the object is
        // built.
        ConsoleFolder = c.program;
        TIMRoot root;
        EXPECT_EQ(root.ProgramPath, c.program);
        EXPECT_EQ(root.IMServerPath, c.imServer) << c.program;
        EXPECT_FALSE(root.Busy);
        EXPECT_FALSE(root.MD5Login);
        EXPECT_FALSE(root.WLanFlag);
    }
}

TEST_F(RootTest, PublicAddressFlagFollowsClientConfig)
{
    // An empty value does not set the flag, the key's letter case is ignored, and the key counts
    // only in [appservice].
    const struct {
        const char* content;  // null: no file
        bool flag;
    } cases[] = {
        {nullptr, false},
        {"[appservice]\r\nWLan_ip=\r\n", false},
        {"[appservice]\r\nwlan_IP=im.example.com\r\n", true},
        {"[jabber]\r\nWLan_ip=8.8.8.8\r\n", false},
    };
    // One root serves all cases, so the last one also shows that a flag set by the case before it
    // is taken back.
    TIMRoot root;
    for (const auto& c : cases) {
        // Clears what the previous case wrote, without which the "no file" case could find a file.
        QFile::remove(Path("ClientConfig.db"));
        if (c.content)
            WriteAnsi(Path("ClientConfig.db"), c.content);
        root.LoadWLanFlag();
        EXPECT_EQ(root.WLanFlag, c.flag) << (c.content ? c.content : "no file");
    }
}

TEST_F(RootTest, CommandLineIsIgnoredAndLoginStateReset)
{
    // The login state and the error text start out with values that differ from the expected ones,
    // so leaving them untouched would fail.
    CurAccountID = "7";
    LoggedIn = true;
    char prog[] = "kavrel", a1[] = "/u:admin/p:x/1/2/3/4/5/6", a2[] = "-debug";
    char* argv[] = {prog, a1, a2};
    QString error = "stale";
    CheckCommandLine(3, argv, &error);
    EXPECT_EQ(CurAccountID, "-1");
    EXPECT_FALSE(LoggedIn);
    EXPECT_TRUE(error.isEmpty());
}

TEST_F(RootTest, DeleteFolderFilesKeepsTheFolders)
{
    WriteBytes(Path("cache/a.wsdl"), "a");
    // A hidden file two folders down checks that the deletion recurses and does not skip dot
    // files.
    WriteBytes(Path("cache/sub/deeper/.hidden"), "b");
    WriteBytes(Path("cache/sub/c.xml"), "c");
    WriteBytes(Path("outside.txt"), "keep");
    EXPECT_TRUE(DeleteFolderFiles(Path("cache")));
    EXPECT_TRUE(QDir(Path("cache/sub/deeper")).exists());
    EXPECT_TRUE(FilesIn("cache").isEmpty());
    EXPECT_TRUE(FilesIn("cache/sub").isEmpty());
    EXPECT_TRUE(FilesIn("cache/sub/deeper").isEmpty());
    EXPECT_TRUE(QFile::exists(Path("outside.txt")));
    // An empty path is refused with false rather than taken for some folder.
    EXPECT_FALSE(DeleteFolderFiles(""));
}

TEST_F(RootTest, NewGuidNamesAreDistinctLowerCaseHex)
{
    const QString a = NewGuidName(), b = NewGuidName();
    // The name is 32 digits without braces or hyphens.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
}

TEST_F(RootTest, MainWindowObeysMessagesFromOtherPrograms)
{
    const struct {
        const char* state;
        int message;
        bool visibleAfter;
        bool rootAfter;
    } cases[] = {
        {"hidden", WM_CONSOLE_RESTORE, true, true},
        {"minimised", WM_CONSOLE_RESTORE, true, true},
        {"hidden", WM_SHOWFORMRESTORE, true, true},
        {"hidden", 1234, false, true},  // unknown messages are ignored
        {"shown", WM_CLOSEMAINFORM, false, false},
    };
    // Each row builds a new root and window, so no state carries over from the message before.
    for (const auto& c : cases) {
        CreateIMRoot();
        IMRoot->ShowMainForm();
        QPointer<TFrmQuillonCfgMain> main = FrmQuillonCfgMain.data();
        ASSERT_TRUE(main);
        if (QString(c.state) == "hidden")
            main->hide();
        else if (QString(c.state) == "minimised")
            main->showMinimized();

        // The window is addressed by its class name, and the message is handled only when events
        // are processed.
        ASSERT_TRUE(PostWindowMessage("TFrmQuillonCfgMain", c.message));
        // Several short passes let the message arrive and the changes it causes settle; one pass
        // might handle only the first of them.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(IMRoot != nullptr, c.rootAfter) << c.state << " " << c.message;
        // WM_CLOSEMAINFORM can leave the window destroyed or merely hidden, so its state is
        // checked only while it exists.
        if (main) {
            EXPECT_EQ(main->isVisible(), c.visibleAfter) << c.state << " " << c.message;
            EXPECT_FALSE(main->isMinimized()) << c.state << " " << c.message;
        }
        delete IMRoot;
        IMRoot = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

namespace {

// The library is mapped into this process right now.
bool Mapped(const QString& library)
{
    // The kernel lists resolved paths, so links in the name are resolved first. The file must
    // exist: for a missing one the canonical path is empty, and an empty text is found in any
    // content.
    return ReadBytes("/proc/self/maps").contains(QFileInfo(library).canonicalFilePath().toUtf8());
}

}  // namespace

TEST_F(RootTest, RegisterComServerCallsTheEntryPointAndUnloadsTheLibrary)
{
    // The probe library's path comes from the environment; without it the test fails rather than
    // passing unchecked.
    const QString probe = qEnvironmentVariable("COMSERVER_PROBE");
    ASSERT_FALSE(probe.isEmpty());
    WriteBytes(Path("notalibrary.dll"), "MZ not a library");
    // Only an answer of 0 counts as success, so 1 fails just as the error code does. A missing
    // entry point, a missing file and a file that cannot be loaded all give false.
    const struct {
        const char* what;
        QString library;
        bool doRegister;
        const char* answer;  // what the entry point returns; null: unset (0)
        bool result;
    } cases[] = {
        {"entry point answers 0", probe, true, nullptr, true},
        {"entry point answers an error", probe, true, "0x80004005", false},
        {"entry point answers 1", probe, true, "1", false},
        {"no unregistration entry point", probe, false, nullptr, false},
        {"missing library", Path("midas.dll"), true, nullptr, false},
        {"file that is no library", Path("notalibrary.dll"), true, nullptr, false},
    };
    for (const auto& c : cases) {
        // The variable is set or removed for each case, since an answer left from the previous one
        // would change the result.
        if (c.answer)
            qputenv("COMSERVER_PROBE_RESULT", c.answer);
        else
            qunsetenv("COMSERVER_PROBE_RESULT");
        EXPECT_EQ(RegisterComServer(c.library, c.doRegister), c.result) << c.what;
        // This is checked after failures too, so the early ways out must also release the library.
        EXPECT_FALSE(Mapped(probe)) << c.what << ": the library stays loaded";
    }
    qunsetenv("COMSERVER_PROBE_RESULT");
}

TEST_F(RootTest, DatesWithoutAFormatUseTheShortDateFormat)
{
    // A foreign format is set first to show that InitConsoleUnits overwrites it.
    ShortDateFormat = "dd.MM.yy";
    InitConsoleUnits();
    EXPECT_EQ(ShortDateFormat, "yyyy-MM-dd");
    EXPECT_EQ(DateToStr(QDate(2024, 3, 5)), "2024-03-05");
    EXPECT_EQ(StrToDate("2024-03-05"), QDate(2024, 3, 5));
    EXPECT_FALSE(StrToDate("05/03/2024").isValid());
    // The text fits the format, but the date does not exist, so parsing also has to check the
    // calendar.
    EXPECT_FALSE(StrToDate("2024-02-30").isValid());
}
