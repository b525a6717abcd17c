// The service status page over real registered services of a private service
// registry: stand-ins of the outside servers that listen where ClientConfig.db
// says, plain programs and loopback listeners of the test for the other rows.
// Every combination of service state, answering port and the console's mark
// gives its row state; a row's services are started, stopped and repaired
// through the page. With SHOTS naming a folder the page and the repair dialog
// are saved as pictures.
#include "console_test.h"
#include "dialogs_fake.h"
#include "held_port.h"
#include "QL_UI_Repair.h"
#include "QL_UI_Status.h"
#include "uDBFactory.h"
#include "uIMRoot.h"
#include "uPageParts.h"
#include "uServiceStatus.h"
#include "uSuiteServices.h"
#include "uSystem.h"
#include "win_service.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

namespace {

const QStringList kStandIns = {"QuillonP2PServer", "QuillonTransferServer", "QuillonConfigServer"};
// These services run a plain sleep and open no port. Where a row also needs an answering port, the
// test listens on it itself, so service state and port can be set apart from each other.
const QStringList kPlain = {"QuillonDIDazura", "QuillonFileArkServer", "QuillonOfflineServer",
                            "QuillonApache", "QuillonMysql"};

// The ports the test listens on itself, and those of the stand-ins with their keys.
const char* const kTestPorts[] = {"im", "offline", "fileark", "web"};
// Ties a service to its key in held_ and ports_ and to its key in the configuration file, so that
// StartStandIn can give it a new port in both places.
const struct {
    const char* service;
    const char* port;
    const char* key;
} kStandInPorts[] = {{"QuillonP2PServer", "p2p", "p2p_port"},
                     {"QuillonTransferServer", "transfer", "transfer_port"},
                     {"QuillonConfigServer", "config", "configserver_port"}};

// Each test gets its own service registry, ports and configuration, and drives them through the
// helpers below.
class StatusPageServicesTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
        // Must be set before the first service is created, so that the registry lies in the folder
        // of this test and not in the machine's own place.
        qputenv("QUILLON_SCM_DIR", (dir_.path() + "/scm").toUtf8());
        QStringList local;
        GetLocalIPs(local);
        // The configuration below needs a local address other than loopback; without one the test
        // is skipped rather than failed.
        if (local.isEmpty())
            GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
        IMRoot = new TIMRoot;
        // A fatal check inside a helper leaves only that helper. ASSERT_NO_FATAL_FAILURE passes
        // the stop on, so SetUp does not go on with a port of 0.
        for (const char* key : kTestPorts)
            ASSERT_NO_FATAL_FAILURE(Hold(key, THeldPort::ForTest));
        for (const auto& s : kStandInPorts)
            ASSERT_NO_FATAL_FAILURE(Hold(s.port, THeldPort::ForProgram));
        // QString::arg fills the lowest numbered marker that is left, not the next one in the
        // text. The calls therefore follow the numbers: the last port goes to %7 and the address
        // to %8, although %8 stands first in the text.
        WriteAnsi(Path(ClientConfigFile),
                  QString("[jabber]\njabber_ip=127.0.0.1\njabber_port1=%1\n"
                          "[appservice]\nOffline_ip=127.0.0.1\nOffline_port=%2\n"
                          "FileArk_ip=127.0.0.1\nFileArk_port=%3\n"
                          "transfer_ip=127.0.0.1\ntransfer_port=%4\np2p_port=%5\n"
                          "apache22_ip=127.0.0.1\napache22_port2=%6\n"
                          "configserver_ip=%8\nconfigserver_port=%7\n")
                      .arg(ports_["im"])
                      .arg(ports_["offline"])
                      .arg(ports_["fileark"])
                      .arg(ports_["transfer"])
                      .arg(ports_["p2p"])
                      .arg(ports_["web"])
                      .arg(ports_["config"])
                      .arg(local.first()));
        WriteAnsi(Path(DBConfigFile), "[DBConfig]\nIP=" + local.first() + "\n");
        // Registers the services only; each test decides with Running which of them start.
        for (const QString& name : kStandIns)
            ASSERT_EQ(Sc({"create", name, StandInCommand(name), "--plain"}), 0);
        for (const QString& name : kPlain)
            ASSERT_EQ(Sc({"create", name, "/bin/sleep 600", "--plain"}), 0);
    }
    void TearDown() override
    {
        // Ends the processes a test left running. This has to happen while QUILLON_SCM_DIR still
        // names the registry of the test. A service without a process has pid 0 and is passed
        // over, as kill with 0 would hit the test's own process group.
        for (const auto& service : quillon::win::scm::list_services()) {
            if (service.pid)
                ::kill(static_cast<pid_t>(service.pid), SIGKILL);
        }
        listeners_.clear();
        delete IMRoot;
        // The pointer is global, so it must not keep the deleted object's address for the next
        // test.
        IMRoot = nullptr;
        qunsetenv("QUILLON_SCM_DIR");
        ConsoleFolderTest::TearDown();
    }

    // Runs the service control tool and gives its exit code, or -1 if it crashed, so callers
    // compare with 0. Its error output goes straight into the test's own.
    static int Sc(const QStringList& arguments)
    {
        QProcess sc;
        sc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sc.start(qEnvironmentVariable("QUILLON_SC"), arguments);
        sc.waitForFinished(10000);
        return sc.exitStatus() == QProcess::NormalExit ? sc.exitCode() : -1;
    }
    void Hold(const std::string& key, THeldPort::TSharing sharing)
    {
        // When a key is held again, the new port is chosen before the old holder is destroyed, so
        // the new number differs from the one still held.
        held_[key] = std::make_unique<THeldPort>(sharing);
        ports_[key] = held_[key]->Port();
        ASSERT_GT(ports_[key], 0) << key;
    }
    QString StandInCommand(const QString& name) const
    {
        // The quotes keep paths with spaces in one piece. All three values go into one arg call,
        // so a percent sign in a path is not taken for a marker.
        return QString("\"%1\" %2 \"%3\"")
            .arg(qEnvironmentVariable("STANDIN"), name, Path(ClientConfigFile));
    }

    // Starts a stand-in and waits until it listens. Another program may have taken its port by
    // its number: the stand-in says so and ends, and starts again on another port.
    void StartStandIn(const QString& name)
    {
        const QString log = dir_.path() + "/scm/logs/" + name.toLower() + ".log";
        for (int tries = 0; tries < 5; ++tries) {
            const qsizetype from = ReadBytes(log).size();
            ::SwitchService(name, true, ServiceSwitchTries);
            QByteArray said;
            ASSERT_TRUE(QTest::qWaitFor([&] {
                said = ReadBytes(log).mid(from);
                return said.contains("stands in") || said.contains("cannot listen on");
            }, 10000)) << name.toStdString() << ": " << said.toStdString();
            // Only the system's text for a port in use leads to another try.
            if (!said.contains(QByteArray(": ") + std::strerror(EADDRINUSE)))
                return;
            // The ended service must have left the running state first, or the next start would
            // meet a service that still counts as running.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !IsServiceRunning(name); }, 10000));
            for (const auto& s : kStandInPorts) {
                if (name == s.service) {
                    ASSERT_NO_FATAL_FAILURE(Hold(s.port, THeldPort::ForProgram));
                    WriteIniValue(ClientConfigFile, "appservice", s.key, QString::number(ports_[s.port]));
                }
            }
        }
        FAIL() << name.toStdString() << ": every port it was given was taken by another program";
    }
    // Exactly these services run (the others are stopped).
    void Running(const QStringList& names)
    {
        for (const QString& name : kStandIns + kPlain) {
            const bool run = names.contains(name);
            if (IsServiceRunning(name) == run)
                continue;
            if (run && kStandIns.contains(name)) {
                ASSERT_NO_FATAL_FAILURE(StartStandIn(name));
                continue;
            }
            ASSERT_TRUE(::SwitchService(name, run, ServiceSwitchTries)) << name.toStdString();
        }
        // A stand-in listens a moment after its start. (The configuration server's
        // address is this machine's: the page's address check compares it.)
        for (const auto& [name, port] : {std::pair{"QuillonTransferServer", "transfer"},
                                         std::pair{"QuillonConfigServer", "config"}}) {
            if (names.contains(name)) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return IsRemotePortOpen("127.0.0.1", ports_[port]); }, 5000));
            }
        }
    }
    // The test listens on exactly these of its ports, which it holds all the while. A port
    // closed a moment ago may take a little while before it can be listened on again.
    void Listening(const QStringList& keys)
    {
        // Closes the listeners that are no longer wanted. erase returns the next element, so the
        // loop moves on by itself only when it keeps one.
        for (auto it = listeners_.begin(); it != listeners_.end();) {
            if (keys.contains(it->first))
                ++it;
            else
                it = listeners_.erase(it);
        }
        for (const QString& key : keys) {
            if (listeners_.count(key))
                continue;
            const THeldPort& port = *held_.at(key.toStdString());
            std::unique_ptr<QTcpServer> server;
            // Tries again until Listen gives a server, for at most 5 seconds. The server is
            // assigned inside the condition, so the successful try is the one that is kept.
            ASSERT_TRUE(QTest::qWaitFor([&] { return (server = port.Listen()) != nullptr; }, 5000))
                << key.toStdString() << ": " << std::strerror(errno);
            listeners_[key] = std::move(server);
        }
    }
    void Marks(const std::map<const char*, const char*>& marks)
    {
        // Clears the marks of all rows first, so that a mark from an earlier case or from the page
        // itself does not carry over.
        for (const TNametag& row : StatusRows)
            WriteIniValue(ClientConfigFile, CheckButtonStateSection, row.button, "");
        for (const auto& [button, mark] : marks)
            WriteIniValue(ClientConfigFile, CheckButtonStateSection, button, mark);
    }
    void Refresh(TUI_Status& page)
    {
        // The click must return only when the refresh is over. The tests read the row states right
        // after it and would otherwise see the old ones.
        page.findChild<QAbstractButton*>("Btn_refStatus")->click();
        ASSERT_FALSE(page.Refreshing());
    }
    std::unique_ptr<TUI_Status> ShownPage()
    {
        auto page = std::make_unique<TUI_Status>();
        page->resize(780, 640);
        page->show();
        // Waits until the database row has left its unknown state and no refresh is running, so
        // that a test's first Refresh does not meet the page's own first round of probes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->ButtonState("Btn_db") != RowUnknown &&
                                                 !page->Refreshing(); }, 20000));
        return page;
    }

    // The scope object below holds the address of this one. Members are destroyed in reverse
    // order, so the scope ends first; the dialogs and their scope follow the same order.
    TLinuxSystem machine_{50};
    TSystemScope systemScope_{&machine_};
    TRecordingDialogs dialogs_;
    TDialogsScope dialogsScope_{&dialogs_};
    // Keeps a port reserved for its whole life, even while nobody listens on it, so a silent port
    // stays silent.
    std::map<std::string, std::unique_ptr<THeldPort>> held_;
    std::map<std::string, int> ports_;
    // Declared after held_, so listeners still open are destroyed before the ports they were made
    // from.
    std::map<QString, std::unique_ptr<QTcpServer>> listeners_;
};

}  // namespace

TEST_F(StatusPageServicesTest, EveryProbeCombinationGivesItsRowState)
{
    const QStringList all = kStandIns + kPlain;
    const QStringList allPorts = {"im", "offline", "fileark", "web"};
    // The patterns use a negative lookahead: "^(?!QuillonDIDazura$)" keeps every name except that
    // one. In the second case the IM service is stopped, its port is silent and its mark is "1",
    // which gives RowStopped; the web service runs but its port is silent, which gives
    // RowAbnormal. A row with two services counts as stopped only when both are: if one of them
    // still runs after a stop, it is abnormal.
    struct Case {
        const char* what;
        QStringList running;
        QStringList listening;
        std::map<const char*, const char*> marks;
        std::map<const char*, int> states;  // rows not named: running
        const char* shot;
    } cases[] = {
        {"everything runs and answers", all, allPorts, {}, {}, "status_all_running"},
        {"IM server stopped by the console, web silent",
         QStringList(all).filter(QRegularExpression("^(?!QuillonDIDazura$)")),
         {"offline", "fileark"}, {{"Btn_IM", "1"}},
         {{"Btn_IM", RowStopped}, {"Btn_web", RowAbnormal}}, "status_one_stopped_one_abnormal"},
        {"IM server runs, its port is silent; file cabinet half answers",
         all, {"offline", "web"}, {},
         {{"Btn_IM", RowAbnormal}, {"Btn_wjg", RowAbnormal}}, nullptr},
        {"IM server stopped though the console did not stop it; its port answers",
         QStringList(all).filter(QRegularExpression("^(?!QuillonDIDazura$)")), allPorts, {},
         {{"Btn_IM", RowAbnormal}}, nullptr},
        {"file cabinet: one service still runs after a stop",
         QStringList(all).filter(QRegularExpression("^(?!QuillonFileArkServer$)")),
         {"im", "web"}, {{"Btn_wjg", "1"}}, {{"Btn_wjg", RowAbnormal}}, nullptr},
        {"transfer: P2P stopped, the transfer stand-in answers",
         QStringList(all).filter(QRegularExpression("^(?!QuillonP2PServer$)")), allPorts,
         {{"Btn_trans", "1"}}, {{"Btn_trans", RowAbnormal}}, nullptr},
        {"transfer and configuration stopped by the console",
         QStringList(all).filter(QRegularExpression("^(?!QuillonP2PServer$|QuillonTransferServer$|QuillonConfigServer$)")),
         allPorts, {{"Btn_trans", "1"}, {"Btn_sys", "1"}},
         {{"Btn_trans", RowStopped}, {"Btn_sys", RowStopped}}, nullptr},
        {"database stopped by the console; web answers without its service",
         QStringList(all).filter(QRegularExpression("^(?!QuillonMysql$|QuillonApache$)")),
         allPorts, {{"Btn_db", "1"}, {"Btn_web", "1"}}, {{"Btn_db", RowStopped}}, nullptr},
    };
    // One page serves all cases, so each refresh also has to replace the states left by the case
    // before.
    auto page = ShownPage();
    for (const Case& c : cases) {
        Running(c.running);
        Listening(c.listening);
        Marks(c.marks);
        Refresh(*page);
        for (const TNametag& row : StatusRows) {
            const auto expected = c.states.count(row.button) ? c.states.at(row.button) : RowRunning;
            EXPECT_EQ(page->ButtonState(row.button), expected) << c.what << ": " << row.button;
            // The label must follow the button, with the text that belongs to the same state.
            EXPECT_EQ(page->findChild<QLabel*>(row.label)->text(), U(StatusStateOf(expected)->text));
        }
        // The refresh also updates the global DBState: 0 is expected in the last case, where the
        // database is stopped, and 1 in the others.
        EXPECT_EQ(DBState, c.states.count("Btn_db") ? 0 : 1) << c.what;
        if (c.shot)
            SaveShot(page.get(), c.shot);
    }
}

TEST_F(StatusPageServicesTest, RowIsStartedStoppedAndRepairedThroughThePage)
{
    Running(kPlain);
    Listening({"im", "offline", "fileark", "web"});
    Marks({{"Btn_trans", "1"}});
    auto page = ShownPage();
    auto* button = page->findChild<QAbstractButton*>("Btn_trans");
    ASSERT_EQ(page->ButtonState("Btn_trans"), RowStopped);

    // The same button starts, stops or repairs, depending on the state of its row. The state is
    // checked right after the click without waiting, so the click must return only when the work
    // is done.
    button->click();  // start
    EXPECT_EQ(page->ButtonState("Btn_trans"), RowRunning);
    EXPECT_TRUE(IsServiceRunning("QuillonP2PServer"));
    EXPECT_TRUE(IsServiceRunning("QuillonTransferServer"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsRemotePortOpen("127.0.0.1", ports_["transfer"]); }, 5000));
    Refresh(*page);
    EXPECT_EQ(page->ButtonState("Btn_trans"), RowRunning);

    button->click();  // stop
    EXPECT_EQ(page->ButtonState("Btn_trans"), RowStopped);
    EXPECT_FALSE(IsServiceRunning("QuillonP2PServer"));
    EXPECT_FALSE(IsServiceRunning("QuillonTransferServer"));
    // The test writes no mark between the stop and this refresh, so the row must stay stopped with
    // what the page itself left in the configuration.
    Refresh(*page);
    EXPECT_EQ(page->ButtonState("Btn_trans"), RowStopped);
    EXPECT_TRUE(dialogs_.calls.isEmpty()) << dialogs_.calls.join("\n").toStdString();

    // The transfer service is lost; its install script registers it again.
    ASSERT_EQ(Sc({"delete", "QuillonTransferServer"}), 0);
    // Holds the same create command as SetUp. The command line contains double quotes, so the
    // script wraps it in single quotes to pass it on as one argument.
    WriteBytes(Path("p2p_trans/Install_QuillonTransferServer.sh"),
               QString("\"%1\" create QuillonTransferServer '%2' --plain\n")
                   .arg(qEnvironmentVariable("QUILLON_SC"), StandInCommand("QuillonTransferServer"))
                   .toUtf8());
    // With the mark gone the stopped row counts as abnormal, which turns the next click into a
    // repair.
    Marks({});
    Refresh(*page);
    ASSERT_EQ(page->ButtonState("Btn_trans"), RowAbnormal);
    bool repairSeen = false;
    // The click below does not return until the repair is over, so the dialog can only be looked
    // at from a timer that fires meanwhile. repairSeen lets the checks and the picture happen
    // once, though the timer fires every 20 ms.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!UI_Repair || !UI_Repair->isVisible() || repairSeen)
            return;
        repairSeen = true;
        EXPECT_EQ(UI_Repair->findChild<QLabel*>("Label1")->text(),
                  U("文件传输服务正在修复中，请稍候......"));
        SaveShot(UI_Repair, "repair_dialog");
    });
    watch.start(20);
    // Closes a dialog that is still open after 30 seconds, so that a hanging repair cannot block
    // the test for good. The function captures nothing and checks the global pointer, so it can
    // also fire after the repair has ended.
    QTimer::singleShot(30000, [] {
        if (UI_Repair)
            UI_Repair->close();
    });
    button->click();  // repair, then a refresh
    // The timer's function refers to local variables and is not needed after the click.
    watch.stop();
    EXPECT_TRUE(repairSeen);
    // The dialog must be gone and its global pointer cleared. The services are registered and
    // running again, and the row shows it without a further Refresh from the test.
    EXPECT_FALSE(UI_Repair);
    EXPECT_TRUE(ServiceExists("QuillonTransferServer"));
    EXPECT_TRUE(IsServiceRunning("QuillonP2PServer"));
    EXPECT_TRUE(IsServiceRunning("QuillonTransferServer"));
    EXPECT_EQ(page->ButtonState("Btn_trans"), RowRunning);
}

TEST_F(StatusPageServicesTest, FailedRepairShowsItsLineUntilCancelled)
{
    // The configuration server's script is missing and the service is gone.
    ASSERT_EQ(Sc({"delete", "QuillonConfigServer"}), 0);
    // The dialog is used without the page here, so the test itself sets the two properties that
    // name the row and its text, and does so before showing it.
    TUI_Repair dialog;
    dialog.setProperty("ButtonName", "Btn_sys");
    dialog.setProperty("RepairText", "系统配置服务正在修复中，请稍候......");
    dialog.show();
    auto* line = dialog.findChild<QLabel*>("Label2");
    // Label2 appears only once the repair has failed, so its visibility is the signal to wait for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return line->isVisible(); }, 30000));
    EXPECT_EQ(line->text(), RepairFailureText(nullptr));
    SaveShot(&dialog, "repair_dialog_failed");
    // The failure line alone does not close the dialog; it stays open until this button is
    // clicked.
    dialog.findChild<QAbstractButton*>("Button1")->click();
    EXPECT_FALSE(dialog.isVisible());
}
