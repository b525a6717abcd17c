// The service status page and the repair dialog over the recording system: the
// probes of each group with their addresses and default ports, the state a row
// takes, the order in which a row's services start and stop, what a start or
// stop blocks while it waits, the window staying responsive while probes wait,
// the daily refresh by the page's clock, the offers to resume a backup or
// restore, and the repair of each kind of row.
#include "console_test.h"
#include "dialogs_fake.h"
#include "QL_DataRestoreMgr.h"
#include "QL_OEMMgr.h"
#include "QL_UI_Repair.h"
#include "QL_DataRestoreMgr.h"
#include "QL_UI_Status.h"
#include "system_fake.h"
#include "IPAddrChangeMgr.h"
#include "uCommon.h"
#include "uDBFactory.h"
#include "uIMRoot.h"
#include "uPageParts.h"
#include "uPageHost.h"
#include "uServiceStatus.h"
#include "uSuiteServices.h"
#include "uSystem.h"
#include "win_service.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// SetUp puts this address both into the recorded system's localIPs and into the database
// configuration, so by default the database counts as local and is judged by its service. kRemote
// is not in that list, so a database configured there counts as living on another machine.
constexpr const char* kLocal = "192.0.2.10";
constexpr const char* kRemote = "198.51.100.7";

// The names stand in the order of the mask bits used below: QuillonMysql is 1, QuillonDIDazura is
// 4, and the last two together are 0xC0. AllRunningAndAnswering sets each of them to running, so a
// service missing here would keep the state an earlier step left it in.
const QStringList kRowServices = {"QuillonMysql",         "QuillonApache",
                                  "QuillonDIDazura",      "QuillonConfigServer",
                                  "QuillonFileArkServer", "QuillonOfflineServer",
                                  "QuillonP2PServer",     "QuillonTransferServer"};

// The recording system that also logs the probes it answers, in order, and can
// hold a port test for a while (off the user-interface thread only).
class ProbeLogSystem : public TRecordingSystem {
public:
    // The question is logged before it is answered, so the log also shows probes that fail. That
    // is how the tests tell at which probe a group gave up.
    bool IsServiceRunning(const QString& name) override
    {
        Log("running " + name);
        return TRecordingSystem::IsServiceRunning(name);
    }
    // The probe is logged on entry, which makes the log the order in which port tests began. The
    // delay runs outside the lock, so another thread can still call Probes() or Calls() while a
    // port test is held.
    bool IsRemotePortOpen(const QString& host, int port) override
    {
        Log(QString("port %1:%2").arg(host).arg(port));
        if (portDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(portDelayMs));
        return TRecordingSystem::IsRemotePortOpen(host, port);
    }
    // The hook runs before the lock is taken and before the call is recorded. A hook may therefore
    // block for long without shutting other threads out of Calls(), and what it observes is the
    // moment before the service changes state.
    TSwitchResult SwitchService(const QString& name, bool start, int tries) override
    {
        if (onSwitch)
            onSwitch();
        std::lock_guard guard(lock);
        return TRecordingSystem::SwitchService(name, start, tries);
    }
    // A repair works on its own thread, so the recorded calls are written under the same lock that
    // Calls() takes to read them.
    TRunResult RunAndWait(const QString& file, const QString& folder, const QString& p) override
    {
        std::lock_guard guard(lock);
        return TRecordingSystem::RunAndWait(file, folder, p);
    }
    bool KillProcessByName(const QString& executable) override
    {
        std::lock_guard guard(lock);
        return TRecordingSystem::KillProcessByName(executable);
    }
    // Returns a copy made under the lock, which allows a comparison even if a worker thread is
    // still adding entries. Tests that call the probe functions directly on their own thread read
    // the member itself instead.
    QStringList Probes()
    {
        std::lock_guard guard(lock);
        return probes;
    }
    QStringList Calls()
    {
        std::lock_guard guard(lock);
        return calls;
    }

    // Guards probes and the inherited calls list. It is recursive because the base methods run
    // while it is held: if one of them came back into an override that logs, a plain mutex would
    // lock up on its own thread.
    std::recursive_mutex lock;
    QStringList probes;
    // Read without the lock by the thread that makes the port test, so set it before starting the
    // refresh that should be slowed. Zero skips the sleep altogether.
    int portDelayMs = 0;
    // Empty means no hook. It runs on whichever thread switches the service, and hooks here
    // capture locals of the test by reference, so no switch may happen after those locals are
    // gone.
    std::function<void()> onSwitch;

private:
    void Log(const QString& probe)
    {
        std::lock_guard guard(lock);
        probes << probe;
    }
};

class StatusPageTest : public ConsoleFolderTest {
protected:
    // The base fixture comes first because the files below are written into its folder.
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
        IMRoot = new TIMRoot;
        system_.localIPs = {kLocal};
        // Holding a local address here makes the database probe ask for the service. With an
        // address outside localIPs it would open a test connection instead.
        WriteAnsi(Path(DBConfigFile), QString("[DBConfig]\nIP=%1\nPort=3310\n").arg(kLocal));
        // The addresses differ from group to group so that a logged probe identifies its group.
        // The ports cover each way of reading one: empty for jabber, absent for FileArk, Offline
        // and the configuration server, not a number for apache22, and a valid 7900 for transfer.
        // The configuration server's address equals the local one, so the address counts as
        // unchanged unless a test rewrites it.
        WriteAnsi(Path(ClientConfigFile), "[jabber]\njabber_ip=10.0.0.1\njabber_port1=\n"
                                          "[appservice]\nFileArk_ip=10.0.0.2\nOffline_ip=10.0.0.3\n"
                                          "transfer_ip=10.0.0.4\ntransfer_port=7900\n"
                                          "apache22_ip=10.0.0.5\napache22_port2=x\n"
                                          "configserver_ip=192.0.2.10\n");
        // A global that outlives the test. Without the reset, a value left by an earlier test
        // could satisfy the checks on it.
        DBState = 0;
    }
    // Pages and dialogs are locals of the test bodies, so they are already destroyed when the root
    // object goes. The root in turn goes before the base fixture tears down.
    void TearDown() override
    {
        delete IMRoot;
        IMRoot = nullptr;
        ConsoleFolderTest::TearDown();
    }

    // Besides setting the start state, this serves as the reset between the cases of a loop: it
    // brings back removed services and replaces the whole set of open ports. It leaves stuck,
    // processes, calls and probes alone, so callers clear those themselves where they matter.
    void AllRunningAndAnswering()
    {
        for (const QString& s : kRowServices)
            system_.SetState(s, SERVICE_RUNNING);
        // These are the addresses from SetUp joined with the port a probe should end up with. Only
        // 7900 comes from the file; the other five are defaults, so a wrong default shows up as a
        // silent port.
        system_.openPorts = {"10.0.0.1:5223", "10.0.0.3:6028", "10.0.0.2:6026",
                             "10.0.0.4:7900", "10.0.0.5:14132", "192.0.2.10:5526"};
    }
    // An empty string stands for no mark. The tests below use two others: "1" after the console
    // itself stopped the row, and "-1" for a row found abnormal or whose start failed.
    QString Mark(const char* button) const
    {
        return ReadIniValue(ClientConfigFile, CheckButtonStateSection, button);
    }
    void SetMark(const char* button, const char* value)
    {
        WriteIniValue(ClientConfigFile, CheckButtonStateSection, button, value);
    }

    // A shown page whose first refresh has ended.
    std::unique_ptr<TUI_Status> RefreshedPage()
    {
        auto page = std::make_unique<TUI_Status>();
        page->show();
        auto* label = page->findChild<QLabel*>("LblG_db");
        // Refreshing() is also false before the first refresh has begun, so the label is checked
        // too. The database row serves for this because its service is the last thing a full
        // refresh probes: once its text is neither the waiting nor the probing one, the earlier
        // rows are done.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return !page->Refreshing() && label->text() != U(StatusStateOf(RowWaiting)->text) &&
                   label->text() != U(StatusStateOf(RowProbing)->text);
        }, 5000));
        return page;
    }
    // Gives a null pointer for an unknown name, and callers use the result at once, so the names
    // must match the object names on the page.
    QAbstractButton* Button(QWidget* page, const char* name)
    {
        return page->findChild<QAbstractButton*>(name);
    }

    // The order of these members matters. Each scope holds a pointer to the object declared before
    // it, and since members are destroyed in reverse order, the scope ends while that object still
    // exists.
    ProbeLogSystem system_;
    TSystemScope systemScope_{&system_};
    TRecordingDialogs dialogs_;
    TDialogsScope dialogsScope_{&dialogs_};
};

}  // namespace

// Calls the probe function directly, without a page. Either of the bits 0x10 and 0x20 leads to the
// same pair of port tests, offline first and then file cabinet, which is why 0x30 logs the pair
// twice and the full mask logs eleven probes.
TEST_F(StatusPageTest, EachGroupProbesItsServiceAndAddressWithDefaultPorts)
{
    struct Case {
        int mask;
        QStringList probes;  // when every probe answers
    } cases[] = {
        {4, {"running QuillonDIDazura", "port 10.0.0.1:5223"}},  // empty port: 5223
        {0x10, {"port 10.0.0.3:6028", "port 10.0.0.2:6026"}},   // absent ports: defaults
        {0x30, {"port 10.0.0.3:6028", "port 10.0.0.2:6026", "port 10.0.0.3:6028",
                "port 10.0.0.2:6026"}},
        {0xC0, {"running QuillonP2PServer", "port 10.0.0.4:7900"}},
        {2, {"port 10.0.0.5:14132"}},  // a port that is no number: 14132
        {8, {"port 192.0.2.10:5526"}},
        {1, {"running QuillonMysql"}},
        // Order of the groups, whatever the order of the bits.
        {0xFF, {"running QuillonDIDazura", "port 10.0.0.1:5223", "port 10.0.0.3:6028",
                "port 10.0.0.2:6026", "port 10.0.0.3:6028", "port 10.0.0.2:6026",
                "running QuillonP2PServer", "port 10.0.0.4:7900", "port 10.0.0.5:14132",
                "port 192.0.2.10:5526", "running QuillonMysql"}},
    };
    AllRunningAndAnswering();
    for (const Case& c : cases) {
        system_.probes.clear();
        const TProbeResult r = ProbeServiceGroups(c.mask);
        EXPECT_TRUE(r.ok) << c.mask;
        // The database state has three values: 1 for running, 0 for probed and not running, and -1
        // when the probe did not get to the database, here because bit 1 is not in the mask.
        EXPECT_EQ(r.dbState, (c.mask & 1) ? 1 : -1) << c.mask;
        EXPECT_EQ(system_.probes, c.probes) << c.mask;
    }
}

// The number of probes made shows where the probe gave up, counted along the order of the full
// mask. For example, with port 14132 silent the count is 9: two for IM, four for the two file
// groups, two for transfer, then the web port. The stopped database needs 12, one more than a full
// success, because a second service name is tried after the first. Its state is 0 only in that
// last case; in the others the database is not reached and it stays -1.
TEST_F(StatusPageTest, ProbeStopsAtTheFirstFailure)
{
    struct Case {
        const char* what;
        std::function<void(ProbeLogSystem&)> breakIt;
        int probesMade;  // of the full probe of 0xFF
        int dbState;
    } cases[] = {
        {"IM service stopped", [](auto& s) { s.SetState("QuillonDIDazura", SERVICE_STOPPED); }, 1, -1},
        {"IM port silent", [](auto& s) { s.openPorts.remove("10.0.0.1:5223"); }, 2, -1},
        {"offline port silent", [](auto& s) { s.openPorts.remove("10.0.0.3:6028"); }, 3, -1},
        {"file cabinet port silent", [](auto& s) { s.openPorts.remove("10.0.0.2:6026"); }, 4, -1},
        {"P2P stopped, transfer port open", [](auto& s) { s.SetState("QuillonP2PServer", SERVICE_STOPPED); }, 7, -1},
        {"web silent", [](auto& s) { s.openPorts.remove("10.0.0.5:14132"); }, 9, -1},
        {"configuration silent", [](auto& s) { s.openPorts.remove("192.0.2.10:5526"); }, 10, -1},
        {"database stopped", [](auto& s) { s.SetState("QuillonMysql", SERVICE_STOPPED); }, 12, 0},
    };
    for (const Case& c : cases) {
        // Puts back whatever the previous case broke, so that each case has exactly one fault and
        // the count points to it alone.
        AllRunningAndAnswering();
        c.breakIt(system_);
        system_.probes.clear();
        const TProbeResult r = ProbeServiceGroups(0xFF);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(system_.probes.size(), c.probesMade) << c.what << ": "
                                                       << system_.probes.join(", ").toStdString();
        EXPECT_EQ(r.dbState, c.dbState) << c.what;
    }
    // The local database also counts when the service is named Mysql.
    system_.states.remove("QuillonMysql");
    system_.SetState("Mysql", SERVICE_RUNNING);
    EXPECT_TRUE(ProbeServiceGroups(1).ok);
}

// Whether a database is local depends on the list in localIPs, which holds only kLocal here, so
// even the loopback address counts as remote. The empty probe log proves that the running local
// service was not asked, and the state is 0 rather than -1 because the database was in fact tried.
TEST_F(StatusPageTest, RemoteDatabaseIsProbedByATestConnection)
{
    WriteAnsi(Path(DBConfigFile),
              "[DBConfig]\nIP=127.0.0.1\nPort=1\nDBUserName=root\nDBPsw=x\n");
    system_.SetState("QuillonMysql", SERVICE_RUNNING);
    const TProbeResult r = ProbeServiceGroups(1);
    EXPECT_FALSE(r.ok) << "nothing listens on port 1; the local service does not count";
    EXPECT_EQ(r.dbState, 0);
    EXPECT_TRUE(system_.probes.isEmpty());
}

// Three rules rank in this order: a changed address gives abnormal without probing; a successful
// probe gives running whatever the mark says; after a failed probe, only mark "1" with none of the
// row's services running gives stopped. One service still running turns that into abnormal,
// because the row is then only half stopped.
TEST_F(StatusPageTest, RowStateFollowsProbeMarkAndRunningServices)
{
    struct Case {
        bool addressChanged;
        bool answering;
        const char* mark;
        bool oneRunning;
        int state;
    } cases[] = {
        {true, true, "", false, RowAbnormal},    // address changed: probes skipped
        {false, true, "1", false, RowRunning},
        {false, false, "", false, RowAbnormal},  // was running, now fails
        {false, false, "-1", false, RowAbnormal},
        {false, false, "1", false, RowStopped},  // the console stopped it
        {false, false, "1", true, RowAbnormal},  // half stopped
    };
    for (const Case& c : cases) {
        // The transfer port stays open in each case, so the P2P service alone decides whether the
        // probe of 0xC0 succeeds. The second service is not probed by name, which leaves it free
        // to play the part of the one still running.
        system_.SetState("QuillonP2PServer", c.answering ? SERVICE_RUNNING : SERVICE_STOPPED);
        system_.SetState("QuillonTransferServer", c.oneRunning ? SERVICE_RUNNING : SERVICE_STOPPED);
        system_.openPorts = {"10.0.0.4:7900"};
        system_.probes.clear();
        const TRowDecision d = DecideRowState(0xC0, c.addressChanged, c.mark);
        EXPECT_EQ(d.state, c.state) << c.addressChanged << c.answering << c.mark << c.oneRunning;
        if (c.addressChanged) {
            EXPECT_TRUE(system_.probes.isEmpty());
        }
    }
}

// Sets up one refresh with three outcomes. The web row is silent, its service is stopped and its
// mark is "1", so it shows as stopped and keeps the mark. The configuration row is silent while
// its service runs, so it becomes abnormal and the refresh writes "-1". Stopped and abnormal share
// one colour, so only the text and the caption tell them apart.
TEST_F(StatusPageTest, RefreshShowsEachRowsStateTextColourAndCaption)
{
    AllRunningAndAnswering();
    system_.SetState("QuillonApache", SERVICE_STOPPED);
    system_.openPorts.remove("10.0.0.5:14132");
    SetMark("Btn_web", "1");
    system_.openPorts.remove("192.0.2.10:5526");  // configuration: running but silent
    auto page = RefreshedPage();

    struct Row {
        const char* button;
        const char* label;
        int state;
        const char* caption;
        const char* colour;
        const char* mark;
    } rows[] = {
        {"Btn_IM", "LblG_IM", RowRunning, "停止服务", "#399f67", ""},
        {"Btn_web", "LblG_web", RowStopped, "启动服务", "#f7b300", "1"},
        {"Btn_sys", "LblG_sys", RowAbnormal, "修复", "#f7b300", "-1"},
        {"Btn_db", "LblG_db", RowRunning, "停止服务", "#399f67", ""},
    };
    for (const Row& r : rows) {
        auto* label = page->findChild<QLabel*>(r.label);
        EXPECT_EQ(page->ButtonState(r.button), r.state) << r.button;
        EXPECT_EQ(label->text(), U(StatusStateOf(r.state)->text)) << r.button;
        EXPECT_TRUE(label->styleSheet().contains(r.colour)) << label->styleSheet().toStdString();
        EXPECT_EQ(Button(page.get(), r.button)->text(), U(r.caption));
        EXPECT_TRUE(Button(page.get(), r.button)->isEnabled());
        EXPECT_EQ(Mark(r.button), r.mark) << r.button;
    }
    // The refresh also publishes the probe's database state to the rest of the console through
    // this global.
    EXPECT_EQ(DBState, 1);
    EXPECT_FALSE(IMRoot->Busy);
    // Backup and restore are reached through their own page.
    EXPECT_FALSE(Button(page.get(), "Btn_DataBackup")->isVisible());
    EXPECT_FALSE(Button(page.get(), "Btn_DataRestore")->isVisible());

    // The database stopped: the next refresh leaves the console's database state 0.
    system_.SetState("QuillonMysql", SERVICE_STOPPED);
    // The click returns only when the refresh has ended, so the results can be checked on the next
    // line. The database row becomes abnormal rather than stopped because it has no mark "1": the
    // console did not stop it.
    Button(page.get(), "Btn_refStatus")->click();
    EXPECT_EQ(DBState, 0);
    EXPECT_EQ(page->ButtonState("Btn_db"), RowAbnormal);
}

// No events are processed between show() and the clicks, so the timer of the first refresh cannot
// fire and the rows stay in their unknown state. In that state a click must neither switch a
// service nor open a dialog, although the caption already offers a start.
TEST_F(StatusPageTest, BeforeTheFirstRefreshEveryButtonOffersAStartThatDoesNothing)
{
    TUI_Status page;
    page.show();
    for (const TNametag& row : StatusRows) {
        QAbstractButton* button = Button(&page, row.button);
        EXPECT_EQ(button->text(), U("启动服务"));
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(page.findChild<QLabel*>(row.label)->text(), U("等待状态检测"));
        button->click();
    }
    EXPECT_TRUE(system_.Calls().isEmpty());
    EXPECT_TRUE(dialogs_.calls.isEmpty());
}

// The order follows the mask bits: 0x40 is stopped before 0x80. The click returns after both
// switches, and the mark "1" it leaves is what lets a later refresh tell a deliberate stop from a
// failure.
TEST_F(StatusPageTest, RowsStartAndStopTheirServicesInBitOrder)
{
    AllRunningAndAnswering();
    auto page = RefreshedPage();
    system_.calls.clear();

    Button(page.get(), "Btn_trans")->click();
    EXPECT_EQ(system_.Calls(), QStringList({"stop QuillonP2PServer", "stop QuillonTransferServer"}));
    EXPECT_EQ(page->ButtonState("Btn_trans"), RowStopped);
    EXPECT_EQ(Mark("Btn_trans"), "1");
    EXPECT_EQ(system_.lastTries, 30);

    // A row's state changes only through a refresh or a click, so the stopped state is built from
    // its parts: both services down, one silent port to make the probe fail, and the mark "1".
    // Without the mark the row would come out abnormal and the click would not be a start.
    system_.SetState("QuillonFileArkServer", SERVICE_STOPPED);
    system_.SetState("QuillonOfflineServer", SERVICE_STOPPED);
    system_.openPorts.remove("10.0.0.2:6026");
    SetMark("Btn_wjg", "1");
    Button(page.get(), "Btn_refStatus")->click();
    ASSERT_EQ(page->ButtonState("Btn_wjg"), RowStopped);
    system_.calls.clear();
    Button(page.get(), "Btn_wjg")->click();
    EXPECT_EQ(system_.Calls(),
              QStringList({"start QuillonFileArkServer", "start QuillonOfflineServer"}));
    // The test has not opened port 6026 again, so this state comes from the services having
    // started and not from a port set up here.
    EXPECT_EQ(page->ButtonState("Btn_wjg"), RowRunning);
    EXPECT_EQ(Mark("Btn_wjg"), "");
    EXPECT_TRUE(dialogs_.calls.isEmpty());
}

// The two failures leave different traces. A failed stop only reports and leaves the row running.
// A failed start turns the row abnormal, writes "-1" and changes the caption to the repair, so the
// next click on the same button leads there.
TEST_F(StatusPageTest, FailedStartOffersTheRepairAndFailedStopKeepsTheState)
{
    AllRunningAndAnswering();
    auto page = RefreshedPage();

    // A service that does not stop within its tries.
    system_.stuck << "QuillonApache";
    Button(page.get(), "Btn_web")->click();
    EXPECT_EQ(dialogs_.calls, QStringList{"错误提示|服务无法停止!"});
    EXPECT_EQ(page->ButtonState("Btn_web"), RowRunning);

    // The first of two fails to start: the second is not tried.
    system_.stuck.clear();
    system_.SetState("QuillonP2PServer", SERVICE_STOPPED);
    system_.SetState("QuillonTransferServer", SERVICE_STOPPED);
    system_.stuck << "QuillonP2PServer";
    // With both services down, this mark makes the refresh show the row as stopped. Otherwise it
    // would already be abnormal and the click would not attempt the start under test.
    SetMark("Btn_trans", "1");
    Button(page.get(), "Btn_refStatus")->click();
    ASSERT_EQ(page->ButtonState("Btn_trans"), RowStopped);
    dialogs_.calls.clear();
    system_.calls.clear();
    Button(page.get(), "Btn_trans")->click();
    EXPECT_EQ(system_.Calls(), QStringList{"start QuillonP2PServer"});
    EXPECT_EQ(dialogs_.calls, QStringList{"错误提示|启动服务失败，请点击修复按钮修复！"});
    EXPECT_EQ(page->ButtonState("Btn_trans"), RowAbnormal);
    EXPECT_EQ(Button(page.get(), "Btn_trans")->text(), U("修复"));
    EXPECT_EQ(Mark("Btn_trans"), "-1");
}

// The address is changed after the refresh, while the row still shows running, so the click would
// normally be a stop. That it is refused shows the address is read again at the click and not
// remembered from the refresh.
TEST_F(StatusPageTest, DatabaseOnAnotherMachineIsNeitherStartedNorStopped)
{
    AllRunningAndAnswering();
    auto page = RefreshedPage();
    WriteAnsi(Path(DBConfigFile), QString("[DBConfig]\nIP=%1\n").arg(kRemote));
    system_.calls.clear();
    Button(page.get(), "Btn_db")->click();
    EXPECT_EQ(dialogs_.calls, QStringList{"错误提示|您的数据库不是装在本机，无法启停或修复服务"});
    EXPECT_TRUE(system_.Calls().isEmpty());
}

// While the services switch, nothing else of the console may start: every other
// button, the navigation and the page's timers wait, and the console does not close.
TEST_F(StatusPageTest, StartOrStopWaitBlocksButtonsNavigationTimersAndClosing)
{
    AllRunningAndAnswering();
    QWidget main;
    // The page finds the navigation by this object name below the main window handle. That handle
    // only points to a local of the test, so it is set back to null before the window goes.
    auto* navigation = new QWidget(&main);
    navigation->setObjectName("RzGroupBar1");
    IMRoot->MainWindowHandle = &main;
    auto page = RefreshedPage();
    auto* timer = page->findChild<QTimer*>("tmrRefresh");
    ASSERT_TRUE(timer->isActive());

    struct Seen {
        bool busy, navigation, timer;
        QStringList enabledButtons;
    };
    QList<Seen> seen;
    // Takes its picture from inside the switch, the only moment when the block can be seen, since
    // it is lifted again before click() returns. Two clicks on a row of two services give the four
    // pictures expected below.
    system_.onSwitch = [&] {
        Seen s{IMRoot->Busy, navigation->isEnabled(), timer->isActive(), {}};
        for (QAbstractButton* b : page->findChildren<QAbstractButton*>()) {
            if (b->isEnabled())
                s.enabledButtons << b->objectName();
        }
        seen << s;
    };
    Button(page.get(), "Btn_trans")->click();   // stop
    Button(page.get(), "Btn_trans")->click();   // start again
    ASSERT_EQ(seen.size(), 4);
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.busy);
        EXPECT_FALSE(s.navigation);
        EXPECT_FALSE(s.timer);
        EXPECT_TRUE(s.enabledButtons.isEmpty()) << s.enabledButtons.join(",").toStdString();
    }
    // Afterwards everything is as before.
    EXPECT_FALSE(IMRoot->Busy);
    EXPECT_TRUE(navigation->isEnabled());
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(Button(page.get(), "Btn_refStatus")->isEnabled());
    EXPECT_TRUE(Button(page.get(), "Btn_IMcfg")->isEnabled());
    EXPECT_TRUE(Button(page.get(), "Btn_trans")->isEnabled());
    IMRoot->MainWindowHandle = nullptr;
}

// Port tests that wait keep the window painting and its timers running, and the
// probes still run one after the other in the page's order.
TEST_F(StatusPageTest, RefreshKeepsTheWindowResponsiveAndTheProbeOrder)
{
    AllRunningAndAnswering();
    TUI_Status page;
    page.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.Refreshing(); }, 5000));
    system_.probes.clear();
    // Set only after the page has been seen not refreshing, and the log is cleared just before, so
    // the log checked below starts with the slowed refresh.
    system_.portDelayMs = 150;

    int ticks = 0;
    bool sawRefreshing = false;
    bool busyAllAlong = true;
    QTimer heartbeat;
    // A timer fires only while the user-interface thread runs its event loop, so each counted tick
    // proves that the window was alive during a refresh. The busy check tests an implication,
    // refreshing means busy, and would hold trivially if no refresh were seen; sawRefreshing rules
    // that out.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        ticks += page.Refreshing() ? 1 : 0;
        sawRefreshing = sawRefreshing || page.Refreshing();
        busyAllAlong = busyAllAlong && (IMRoot->Busy || !page.Refreshing());
    });
    // The expected list contains eight port tests. At 150 ms each they take about 1200 ms, enough
    // for some 60 ticks of 20 ms, so requiring 30 leaves room for a slow machine while a blocked
    // thread would stay far below it.
    heartbeat.start(20);
    bool refreshed = false;
    // The click does not return until the refresh has ended, so it is started from within the
    // event loop of the wait below. The flag is set after the click returns and therefore marks
    // the end of the refresh, not its beginning.
    QTimer::singleShot(0, [&] {
        page.findChild<QAbstractButton*>("Btn_refStatus")->click();
        refreshed = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed; }, 10000));
    heartbeat.stop();
    // Nine port tests of 150 ms: the user-interface thread ran all the while.
    EXPECT_GE(ticks, 30);
    EXPECT_TRUE(sawRefreshing);
    EXPECT_TRUE(busyAllAlong);
    EXPECT_EQ(system_.Probes(),
              QStringList({"running QuillonDIDazura", "port 10.0.0.1:5223", "port 10.0.0.3:6028",
                           "port 10.0.0.2:6026", "port 10.0.0.3:6028", "port 10.0.0.2:6026",
                           "running QuillonP2PServer", "port 10.0.0.4:7900",
                           "port 10.0.0.5:14132", "port 192.0.2.10:5526", "running QuillonMysql"}));
    EXPECT_FALSE(IMRoot->Busy);
}

// The spy counts clicks of the refresh button, because the page's own refreshes go through that
// button as well. The clock starts shortly before six, so the first refresh can only be the one
// that follows showing the page.
TEST_F(StatusPageTest, RefreshesAfterShowingAndOnceADayAtSixByItsClock)
{
    AllRunningAndAnswering();
    TUI_Status page;
    QTime now(5, 59, 30);
    page.SetClock([&] { return now; });
    QSignalSpy refreshes(page.findChild<QAbstractButton*>("Btn_refStatus"), &QAbstractButton::clicked);
    page.show();
    auto* timer = page.findChild<QTimer*>("tmrRefresh");
    // The same timer serves two purposes: it fires once soon after showing, then changes to one
    // tick a minute for the daily check.
    EXPECT_EQ(timer->interval(), 500);
    ASSERT_TRUE(refreshes.wait(3000));
    EXPECT_EQ(timer->interval(), 60000);

    // A tick counts if it falls within the minute 6:00, so 6:00:00 and 6:00:59 both refresh, while
    // 5:59:59, 6:01:00 and six in the evening do not. Nothing remembers that a refresh has already
    // been done: the one-minute interval is what keeps it to about one a day.
    struct Tick {
        QTime time;
        int refreshes;
    } ticks[] = {{QTime(5, 59, 59), 0}, {QTime(6, 0, 0), 1}, {QTime(6, 0, 59), 1},
                 {QTime(6, 1, 0), 0}, {QTime(18, 0, 0), 0}};
    for (const Tick& t : ticks) {
        refreshes.clear();
        now = t.time;
        // Starting with 0 overwrites the interval, and the handler sets it back to a minute. An
        // interval of 60000 together with a long remaining time therefore shows that the tick has
        // been handled and the timer is running again.
        QMetaObject::invokeMethod(timer, [timer] { timer->start(0); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return timer->interval() == 60000 && !page.Refreshing() &&
                                                 timer->remainingTime() > 1000; }, 3000));
        EXPECT_EQ(refreshes.count(), t.refreshes) << t.time.toString().toStdString();
    }
}

TEST_F(StatusPageTest, ChangedAddressMarksEveryRowForRepairAndShowsTheNotice)
{
    AllRunningAndAnswering();
    // This address is not among localIPs, and that is the whole change: the services run and the
    // ports in openPorts still answer. The abnormal rows below thus come from the address alone.
    WriteIniValue(ClientConfigFile, "appservice", "configserver_ip", "10.9.9.9");
    // A new manager reads the changed address; the root's first one goes.
    FreeIPAddrChangeMgr(IMRoot->IPAddrChangeMgr);
    IMRoot->IPAddrChangeMgr = new TQL_IPAddrChangeMgr;
    TUI_Status page;
    page.show();
    // Waits for the first refresh to begin, which the row's state shows by leaving unknown, and
    // then for it to end. Checking only the second would succeed before anything had happened.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.ButtonState("Btn_IM") != RowUnknown &&
                                             !page.Refreshing(); }, 5000));
    for (const TNametag& row : StatusRows)
        EXPECT_EQ(page.ButtonState(row.button), RowAbnormal) << row.button;
    EXPECT_TRUE(IMRoot->IPAddrChangeMgr->Notice());
}

// Only the exact value "0" means unfinished; "x", "-1" and a missing key ask nothing and stay as
// they are. The backup is asked about before the restore. Answering no writes "1", which is why
// the question does not return, while answering yes leaves the flag at "0" here.
TEST_F(StatusPageTest, InterruptedBackupOrRestoreIsOfferedOnce)
{
    struct Case {
        const char* bak;  // nullptr: absent
        const char* res;
        int answer;
        QStringList asked;
        const char* bakAfter;
        const char* resAfter;
    } cases[] = {
        {"0", "1", MB_NO, {"警告|系统检测到上次备份未完成，是否要继续执行上次的备份？"}, "1", "1"},
        {"1", "0", MB_NO, {"警告|系统检测到上次还原未完成，是否要继续执行上次的还原？"}, "1", "1"},
        {"0", "0", MB_YES,
         {"警告|系统检测到上次备份未完成，是否要继续执行上次的备份？",
          "警告|系统检测到上次还原未完成，是否要继续执行上次的还原？"}, "0", "0"},
        {nullptr, nullptr, MB_NO, {}, "", ""},
        {"x", "-1", MB_NO, {}, "x", "-1"},
    };
    AllRunningAndAnswering();
    for (const Case& c : cases) {
        // An absent key is made by replacing the whole file, which also drops the other key and
        // the addresses. A case with only the second value null would thus lose the first one, so
        // both are null together here.
        for (const auto& [key, value] : {std::pair{"BakDone", c.bak}, std::pair{"ResDone", c.res}}) {
            if (value)
                WriteIniValue(ClientConfigFile, "appservice", key, value);
            else
                WriteAnsi(Path(ClientConfigFile), "[appservice]\n");
        }
        dialogs_.calls.clear();
        dialogs_.answer = c.answer;
        TUI_Status page;
        page.show();
        auto* timer = page.findChild<QTimer*>("TimerUpdateSQLScript");
        EXPECT_EQ(timer->interval(), 2000);
        // Shortens the two seconds to the next pass of the event loop. The handler stops the
        // timer, so its becoming inactive tells that the questions have been dealt with.
        timer->start(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !timer->isActive(); }, 5000));
        EXPECT_EQ(dialogs_.calls, c.asked);
        EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "BakDone"), c.bakAfter);
        EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "ResDone"), c.resAfter);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.Refreshing(); }, 5000));
    }
}

// A run of this console holds its flag at 0 while it works, such as a restore
// started before the page's first refresh has ended.
TEST_F(StatusPageTest, NoResumeIsOfferedWhileABackupOrRestoreOfThisConsoleRuns)
{
    AllRunningAndAnswering();
    WriteIniValue(ClientConfigFile, "appservice", "BakDone", "0");
    WriteIniValue(ClientConfigFile, "appservice", "ResDone", "0");
    TDataRestoreMgr* restore = IMRoot->DataRestoreMgr.get();
    std::atomic<bool> release{false};
    // The direct connection runs this on the thread that emits the message, so it holds the
    // restore in the middle of its work. Through a queued connection the loop would spin on the
    // test's own thread, which could then never set release.
    QObject::connect(restore, &TDataTask::Posted, restore, [&](int message) {
        if (message == restore->Messages.disable)
            while (!release)
                std::this_thread::yield();
    }, Qt::DirectConnection);
    ASSERT_TRUE(restore->StartCalculate());
    // With this answer a question would be accepted as well as recorded, so an offer made by
    // mistake could not pass unnoticed. Only the restore is running, yet the backup must not be
    // offered either.
    dialogs_.answer = MB_YES;
    TUI_Status page;
    page.show();
    auto* timer = page.findChild<QTimer*>("TimerUpdateSQLScript");
    timer->start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !timer->isActive(); }, 5000));
    EXPECT_EQ(dialogs_.calls, QStringList());
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "BakDone"), "0");
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "ResDone"), "0");
    // Has to come before Wait(), which would otherwise wait for a thread that is itself waiting
    // for this flag. The wait then makes sure the restore has finished before the local flag it
    // reads goes out of scope.
    release = true;
    restore->Wait();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.Refreshing(); }, 5000));
}

// The address, database and file-path dialogs belong to other units: with their
// classes absent the buttons do nothing; present, each opens with the clicked
// button's name.
TEST_F(StatusPageTest, ConfigButtonsOpenTheirDialogsAndNothingWithoutThem)
{
    AllRunningAndAnswering();
    auto page = RefreshedPage();
    const char* buttons[] = {"Btn_IMcfg", "Btn_wjgcfg", "Btn_transcfg", "Btn_webcfg",
                             "Btn_syscfg", "Btn_WLanIPcfg", "Btn_dbcfg", "Btn_FilePathcfg"};
    {
        // A factory that returns null stands for a class that is not there. The scopes live only
        // in this block, so the recording factories below take over afterwards.
        const auto none = [](QWidget*) -> QWidget* { return nullptr; };
        TFormFactoryScope ip("TUI_Config", none), db("TUI_SaveDBConfig", none),
            path("TUI_SetFilePath", none);
        for (const char* name : buttons)
            Button(page.get(), name)->click();
        EXPECT_TRUE(dialogs_.calls.isEmpty());
    }

    QStringList opened;
    // Builds a factory whose dialog closes itself. The timer fires once the opened dialog's event
    // loop runs, by which time the page has set the property, and reject() then lets the click
    // return. The last two entries end in a space because those dialogs are given no button name.
    const auto recording = [&](const QString& className) {
        return [&opened, className](QWidget* owner) -> QWidget* {
            auto* dialog = new QDialog(owner);
            QTimer::singleShot(0, dialog, [&opened, className, dialog] {
                opened << className + " " + dialog->property("ButtonName").toString();
                dialog->reject();
            });
            return dialog;
        };
    };
    TFormFactoryScope ip("TUI_Config", recording("TUI_Config"));
    TFormFactoryScope db("TUI_SaveDBConfig", recording("TUI_SaveDBConfig"));
    TFormFactoryScope path("TUI_SetFilePath", recording("TUI_SetFilePath"));
    for (const char* name : buttons)
        Button(page.get(), name)->click();
    EXPECT_EQ(opened, QStringList({"TUI_Config Btn_IMcfg", "TUI_Config Btn_wjgcfg",
                                   "TUI_Config Btn_transcfg", "TUI_Config Btn_webcfg",
                                   "TUI_Config Btn_syscfg", "TUI_Config Btn_WLanIPcfg",
                                   "TUI_SaveDBConfig ", "TUI_SetFilePath "}));
}

// The login flag is a global, and the counter runs on over both passes: it stays 0 without a login
// and reaches 1 with one. Waiting for tmrLoad to stop gives the page its chance to open the
// window, so the 0 of the first pass means something.
TEST_F(StatusPageTest, AdministratorLoggedInByTheWizardSeesTheInitialAccounts)
{
    QWidget main;
    IMRoot->MainWindowHandle = &main;
    int made = 0;
    TFormFactoryScope view("TUI_AccountView", [&](QWidget* owner) -> QWidget* {
        ++made;
        return new QWidget(owner, Qt::Window);
    });
    for (const bool loggedIn : {false, true}) {
        LoggedIn = loggedIn;
        TUI_Status page;
        page.show();
        auto* timer = page.findChild<QTimer*>("tmrLoad");
        EXPECT_EQ(timer->interval(), 200);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !timer->isActive(); }, 3000));
        EXPECT_EQ(made, loggedIn ? 1 : 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.Refreshing(); }, 5000));
    }
    LoggedIn = false;
    // The account window stays open after its page, so it is deleted here, and the main window
    // handle is cleared while the local window it points to still exists.
    delete UI_AccountView.data();
    IMRoot->MainWindowHandle = nullptr;
}

// The page is made low so that the rows overflow, and the range must exceed two steps, or the
// second turn could stop at the end of the bar and prove nothing. Qt reports one notch as 120,
// negative towards the user, which moves the content down by one single step.
TEST_F(StatusPageTest, WheelScrollsTheRowsOneLinePerNotch)
{
    TUI_Status page;
    page.resize(600, 200);
    page.show();
    auto* box = page.findChild<QScrollArea*>("ScrollBox1");
    QScrollBar* bar = box->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 2 * bar->singleStep());
    const auto turn = [&](int delta) {
        const QPointF at(10, 10);
        QWheelEvent wheel(at, box->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(box->viewport(), &wheel);
    };
    turn(-120);
    EXPECT_EQ(bar->value(), bar->singleStep());
    turn(-120);
    EXPECT_EQ(bar->value(), 2 * bar->singleStep());
    turn(120);
    EXPECT_EQ(bar->value(), bar->singleStep());
}

// The inner block destroys the page, and that is what replaces the uninstall script by the one
// from ConfigModel. The two files differ in content so that the replacement can be seen.
TEST_F(StatusPageTest, ClosingThePagePreparesTheUninstallerWithTheDatabase)
{
    WriteAnsi(Path("ConfigModel/Uninstall_allwithmysql.sh"), "with the database\n");
    WriteAnsi(Path("Uninstall_all.sh"), "without the database\n");
    {
        TUI_Status page;
        page.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.ButtonState("Btn_IM") != RowUnknown; }, 5000));
    }
    EXPECT_EQ(ReadBytes(Path("Uninstall_all.sh")), "with the database\n");
}

// The start happens within show() itself, since no events are processed before the check. The
// first pass has the service but no program file, which shows that a stopped service alone is not
// enough.
TEST_F(StatusPageTest, ShowingThePageStartsAStoppedPushServiceWhenItsProgramIsInstalled)
{
    system_.SetState(PushMsgServiceName, SERVICE_STOPPED);
    {
        TUI_Status page;
        page.show();
    }
    EXPECT_TRUE(system_.Calls().isEmpty()) << "no push program, no push service";
    WriteBytes(IMRoot->ProgramPath + PushMsgProgram, "program");
    TUI_Status page;
    page.show();
    EXPECT_EQ(system_.Calls(), QStringList{QString("start ") + PushMsgServiceName});
    EXPECT_EQ(system_.lastTries, 30);
    EXPECT_FALSE(IMRoot->Busy);
}

// ---- the repair dialog ----------------------------------------------------

class RepairDialogTest : public StatusPageTest {
protected:
    // Shows the dialog for the row as the root object does and waits until the
    // repair has reported (or the dialog has closed).
    int Repair(const char* button, TUI_Repair& dialog)
    {
        // The properties carry the row to the dialog and must be set before show(). The wait ends
        // in one of two ways: success closes the dialog, failure makes Label2 visible. A dialog
        // still open returns -1, a value distinct from both Accepted and Rejected.
        dialog.setProperty("ButtonName", button);
        dialog.setProperty("RepairText", RepairText(button));
        dialog.show();
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return !dialog.isVisible() || dialog.findChild<QLabel*>("Label2")->isVisible();
        }, 5000));
        return dialog.isVisible() ? -1 : dialog.result();
    }
    // Builds the path from the same installer table as the program, including the choice between
    // the two base folders, so that the test's script lies where the repair looks for it. A
    // service without an entry gives an empty path.
    QString ScriptPath(const QString& service) const
    {
        for (const TServiceInstaller& i : ServiceInstallers) {
            if (service == i.service)
                return (i.inIMServerFolder ? IMRoot->IMServerPath : IMRoot->ProgramPath) +
                       i.folder + i.script;
        }
        return {};
    }
    QString Result(TUI_Repair& dialog) { return dialog.findChild<QLabel*>("Label2")->text(); }
};

// The exact list of calls shows that no install script runs when the services exist, and that both
// are stopped before the first is started again. The success text can be read even though the
// dialog has closed.
TEST_F(RepairDialogTest, InstalledRowIsOnlyRestartedAndTheDialogClosesOnSuccess)
{
    AllRunningAndAnswering();
    TUI_Repair dialog;
    EXPECT_EQ(Repair("Btn_trans", dialog), QDialog::Accepted);
    EXPECT_EQ(system_.Calls(), QStringList({"stop QuillonP2PServer", "stop QuillonTransferServer",
                                            "start QuillonP2PServer", "start QuillonTransferServer"}));
    EXPECT_EQ(Result(dialog), U("服务修复成功了！您现在可以正常使用了"));
}

TEST_F(RepairDialogTest, LocalDatabaseIsRestarted)
{
    AllRunningAndAnswering();
    TUI_Repair dialog;
    EXPECT_EQ(Repair("Btn_db", dialog), QDialog::Accepted);
    EXPECT_EQ(system_.Calls(), QStringList({"stop QuillonMysql", "start QuillonMysql"}));
}

// Removing the state means the service is not installed, which differs from a stopped one. The
// installs entry tells the recording system which service the script brings, so the new service
// can take part in the restart that follows for the whole row.
TEST_F(RepairDialogTest, MissingServicesAreInstalledFromTheirScriptsFirst)
{
    AllRunningAndAnswering();
    system_.states.remove("QuillonOfflineServer");
    const QString script = ScriptPath("QuillonOfflineServer");
    WriteBytes(script, "exit 0\n");
    system_.installs[script] = "QuillonOfflineServer";
    TUI_Repair dialog;
    EXPECT_EQ(Repair("Btn_wjg", dialog), QDialog::Accepted);
    EXPECT_EQ(system_.Calls(), QStringList({"run " + script, "stop QuillonFileArkServer",
                                            "stop QuillonOfflineServer", "start QuillonFileArkServer",
                                            "start QuillonOfflineServer"}));
}

// The closing line depends on the branding: unbranded shows the product's own line, branded with a
// telephone number shows that number, and branded without one only asks to try again later. The
// database case empties the match differently, by changing localIPs instead of the configuration,
// and so counts as remote.
TEST_F(RepairDialogTest, EachKindOfFailureShowsItsResultLine)
{
    struct Case {
        const char* button;
        std::function<void(ProbeLogSystem&)> setUp;
        bool branded;
        const char* telephone;
        QString result;
        QStringList calls;  // empty: not checked
    } cases[] = {
        // A service that does not come up, unbranded: the product's line.
        {"Btn_web", [](auto& s) { s.SetState("QuillonApache", SERVICE_STOPPED); s.stuck << "QuillonApache"; },
         false, "", U("修复失败！请重试或致电官方客服:400-600-8866。"), {}},
        {"Btn_wjg", [](auto& s) { s.stuck << "QuillonOfflineServer"; s.SetState("QuillonOfflineServer", SERVICE_STOPPED); },
         true, "", U("修复失败！请您稍后重试。"), {}},
        {"Btn_wjg", [](auto& s) { s.stuck << "QuillonOfflineServer"; s.SetState("QuillonOfflineServer", SERVICE_STOPPED); },
         true, "800-1234", U("修复失败！请重试或致电官方客服:800-1234。"), {}},
        // The IM server runs, its port is silent.
        {"Btn_IM", [](auto& s) { s.openPorts.clear(); s.processes << "didazura"; }, false, "",
         U("修复失败！请重试或致电官方客服:400-600-8866。"),
         {"start QuillonDIDazura", "kill didazura"}},
        // The configuration server never answers: the line as it stands.
        {"Btn_sys", [](auto& s) { s.openPorts.clear(); }, false, "",
         U("修复失败！请重试或致电官方客服:400-600-8866。"),
         {"stop QuillonConfigServer", "start QuillonConfigServer"}},
        // The database on another machine: nothing is touched.
        {"Btn_db", [](auto& s) { s.localIPs = {"192.0.2.99"}; }, false, "",
         U("系统检测此IP的数据库不在本机，数据库无法修复。建议您检查此功能的服务器或致电官方客服"),
         {}},
    };
    for (const Case& c : cases) {
        AllRunningAndAnswering();
        // AllRunningAndAnswering does not touch these three, so a stuck service, a process or a
        // foreign address would otherwise leak from one case into the next.
        system_.stuck.clear();
        system_.processes.clear();
        system_.localIPs = {kLocal};
        c.setUp(system_);
        system_.calls.clear();
        // A fresh object for each case keeps the branding of the one before from carrying over.
        // The root object owns it.
        IMRoot->OEMMgr = std::make_unique<TQL_OEMMgr>();
        IMRoot->OEMMgr->IsOEM = c.branded;
        IMRoot->OEMMgr->TelPhone = c.telephone;
        TUI_Repair dialog;
        EXPECT_EQ(Repair(c.button, dialog), -1) << c.button;
        EXPECT_EQ(Result(dialog), c.result) << c.button;
        EXPECT_FALSE(dialog.findChild<QLabel*>("Label1")->isVisible());
        if (!c.calls.isEmpty()) {
            EXPECT_EQ(system_.Calls(), c.calls) << c.button;
        }
        // An empty list means unchecked in the table, so the one case that must make no call at
        // all needs its own check.
        if (QString(c.button) == "Btn_db") {
            EXPECT_TRUE(system_.Calls().isEmpty());
        }
        dialog.findChild<QAbstractButton*>("Button1")->click();
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST_F(RepairDialogTest, CancelClosesAtOnceAndTheRepairEndsWithoutTheDialog)
{
    AllRunningAndAnswering();
    std::atomic<bool> release{false};
    std::atomic<bool> entered{false};
    // Holds the repair inside its first switch, before the call is recorded. Both flags are atomic
    // because the worker and the test thread share them.
    system_.onSwitch = [&] {
        entered = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // Created on the heap so that it can be deleted while the repair is still held, the situation
    // this test is about.
    auto* dialog = new TUI_Repair;
    dialog->setProperty("ButtonName", "Btn_web");
    dialog->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return entered.load(); }, 5000));
    EXPECT_TRUE(dialog->Repairing());
    dialog->findChild<QAbstractButton*>("Button1")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    delete dialog;  // does not wait for the repair
    release = true;
    // The repair goes on to its end on its worker.
    EXPECT_TRUE(QTest::qWaitFor([&] { return system_.Calls().size() == 2; }, 5000));
    EXPECT_EQ(system_.Calls(), QStringList({"stop QuillonApache", "start QuillonApache"}));
    // The hook runs before a call is recorded, so with both calls in the list the repair has left
    // it for good. Only then may it be removed, and it must be, as it refers to locals of this
    // test.
    system_.onSwitch = nullptr;
    QCoreApplication::processEvents();  // the late report finds no dialog
}

TEST_F(RepairDialogTest, TimeOutPreparesTheTextThatAFailureWithoutItsOwnShows)
{
    AllRunningAndAnswering();
    for (const char* button : {"Btn_wjg", "Btn_IM"}) {
        TUI_Repair dialog;
        dialog.setProperty("ButtonName", button);
        QTimer* timeout = dialog.findChild<QTimer*>("Tmr_Timeout");
        dialog.show();
        // Keeps the repair from starting, so that Label2 can only be changed by the time-out. The
        // check of the calls at the end confirms it: the list is never cleared in this test, yet
        // it holds only the two switches of the last dialog.
        dialog.findChild<QTimer*>("Timer1")->stop();
        EXPECT_EQ(timeout->interval(), 30000);
        EXPECT_TRUE(timeout->isActive());
        QMetaObject::invokeMethod(timeout, [timeout] { timeout->start(0); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !timeout->isActive(); }, 2000));
        EXPECT_EQ(Result(dialog), RepairTimeoutText(button));
        EXPECT_FALSE(dialog.findChild<QLabel*>("Label2")->isVisible()) << "the line stays hidden";
    }
    EXPECT_EQ(RepairTimeoutText("Btn_wjg"),
              U("连接超时，服务修复失败！请检测此服务的配置是否正常，数据库是否已经启动？"));
    EXPECT_EQ(RepairTimeoutText("Btn_sys"), U("连接超时，服务修复失败！"));

    // The configuration server stays silent after the time-out: its line is shown.
    system_.openPorts.clear();
    TUI_Repair dialog;
    dialog.setProperty("ButtonName", "Btn_sys");
    QTimer* timeout = dialog.findChild<QTimer*>("Tmr_Timeout");
    dialog.show();
    // Lets the time-out come before the repair reports. The failure of the configuration server
    // brings no text of its own, so the line prepared by the time-out is what appears; without the
    // time-out the same failure shows the general line, as the table of failures above expects.
    QMetaObject::invokeMethod(timeout, [timeout] { timeout->start(0); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.findChild<QLabel*>("Label2")->isVisible(); }, 5000));
    EXPECT_EQ(Result(dialog), U("连接超时，服务修复失败！"));
    EXPECT_EQ(system_.Calls(), QStringList({"stop QuillonConfigServer", "start QuillonConfigServer"}));
}
