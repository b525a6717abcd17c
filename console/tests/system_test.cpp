// The console's operating-system layer on the machine itself: services through the
// service manager with real service programs, processes, scripts, ports, echo and
// the machine's addresses.
#include "console_test.h"
#include "held_port.h"
#include "system_fake.h"
#include "uMain.h"
#include "uSystem.h"
#include "win_service.h"

#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTimer>
#include <QtCore/qtestsupport_core.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <csignal>

namespace {

// A service registry of the test's own, and the machine as the console sees it,
// polling every 50 ms instead of every second.
class SystemTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
        // Must be set before a test makes its first service call, so that services are registered
        // under the test's own folder.
        qputenv("QUILLON_SCM_DIR", (dir_.path() + "/scm").toUtf8());
    }
    void TearDown() override
    {
        // Some tests end with a service still up, QlSlow for one, which is then still starting.
        // SIGKILL needs no cooperation from the program. This has to come before the variable is
        // unset, while the list still comes from the test's registry.
        for (const auto& service : quillon::win::scm::list_services()) {
            if (service.pid)
                ::kill(static_cast<pid_t>(service.pid), SIGKILL);
        }
        qunsetenv("QUILLON_SCM_DIR");
        ConsoleFolderTest::TearDown();
    }

    // Registers a service program of the tests: RUNNING after startDelayMs.
    void RegisterServiceChild(const QString& name, int startDelayMs)
    {
        // Program and delay form one command line, "<child> 300" for example. It reaches the tool
        // below as a single argument, with no shell to split it at the space.
        const QString image =
            qEnvironmentVariable("SERVICE_CHILD") + " " + QString::number(startDelayMs);
        QProcess sc;
        sc.start(qEnvironmentVariable("QUILLON_SC"), {"create", name, image});
        // A failed ASSERT leaves only this helper, not the test that called it. The test goes on
        // and fails at its own checks.
        ASSERT_TRUE(sc.waitForFinished(10000));
        ASSERT_EQ(sc.exitCode(), 0) << sc.readAllStandardError().toStdString();
    }

    QString WriteScript(const QString& relative, const QString& text)
    {
        WriteBytes(Path(relative), text.toUtf8());
        return Path(relative);
    }

    // With a poll every 50 ms, 30 tries come to about 1.5 s and 4 tries to about 0.2 s. The start
    // delays in the tests are chosen against these figures. scope_ points to machine_, so machine_
    // is declared first.
    TLinuxSystem machine_{50};
    TSystemScope scope_{&machine_};
};

}  // namespace

TEST_F(SystemTest, ServiceStartsAndStopsThroughItsPendingStates)
{
    // A delay of 300 ms spans several polls, so Done can only come from waiting through the
    // pending state, not from a single look after the start command.
    RegisterServiceChild("QlAlpha", 300);
    EXPECT_TRUE(ServiceExists("QlAlpha"));
    EXPECT_FALSE(IsServiceRunning("QlAlpha"));

    EXPECT_EQ(SwitchServiceResult("QlAlpha", true, 30), TSwitchResult::Done);
    EXPECT_TRUE(IsServiceRunning("QlAlpha"));
    // Already running: nothing to do.
    EXPECT_EQ(SwitchServiceResult("QlAlpha", true, 30), TSwitchResult::Done);

    EXPECT_EQ(SwitchServiceResult("QlAlpha", false, 30), TSwitchResult::Done);
    EXPECT_FALSE(IsServiceRunning("QlAlpha"));
    EXPECT_EQ(SwitchServiceResult("QlAlpha", false, 30), TSwitchResult::Done);
}

TEST_F(SystemTest, ServiceThatNeverRunsIsReportedAsTimedOut)
{
    RegisterServiceChild("QlSlow", 60000);
    // Four polls are over after about 0.2 s, while the service needs 60 s, so the wait gives up
    // with the start still pending. A pending start does not count as running.
    EXPECT_EQ(SwitchServiceResult("QlSlow", true, 4), TSwitchResult::TimedOut);
    EXPECT_FALSE(IsServiceRunning("QlSlow"));
    // Callers that only go on with the next service keep the plain answer.
    EXPECT_TRUE(SwitchService("QlSlow", true, 2));
}

TEST_F(SystemTest, UnregisteredOrEmptyServiceNames)
{
    EXPECT_EQ(SwitchServiceResult("QlNobody", true, 3), TSwitchResult::Failed);
    EXPECT_EQ(SwitchServiceResult("QlNobody", false, 3), TSwitchResult::Failed);
    EXPECT_FALSE(SwitchService("QlNobody", true, 3));
    EXPECT_FALSE(IsServiceRunning("QlNobody"));
    EXPECT_FALSE(ServiceExists("QlNobody"));

    // An empty name means there is nothing to switch, which counts as success, while both queries
    // answer false. An unregistered name, by contrast, fails.
    EXPECT_TRUE(SwitchService("", true, 3));
    EXPECT_FALSE(IsServiceRunning(""));
    EXPECT_FALSE(ServiceExists(""));
}

TEST_F(SystemTest, KillByNameEndsOnlyTheFirstProcessOfThatName)
{
    const QString program = Path("QlKillTarget");
    // A copy of sleep under a name of its own keeps other processes on the machine out of the
    // test, and it lies in the test's folder, where the console may end it.
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    QProcess a, b;
    a.start(program, {"600"});
    b.start(program, {"600"});
    ASSERT_TRUE(a.waitForStarted() && b.waitForStarted());
    // The first process of a name is the one with the lower pid. Which of the two that is gets
    // decided here, at run time.
    QProcess& first = a.processId() < b.processId() ? a : b;
    QProcess& second = &first == &a ? b : a;

    // Names match without regard to case, both in the query and in the kill below.
    EXPECT_TRUE(IsProcessRunning("qlkilltarget"));
    EXPECT_TRUE(KillProcessByName("QLKILLTARGET"));
    EXPECT_TRUE(first.waitForFinished(5000));
    EXPECT_EQ(second.state(), QProcess::Running);
    EXPECT_TRUE(IsProcessRunning("QlKillTarget"));

    EXPECT_FALSE(KillProcessByName("QlNoSuchProgram"));
    EXPECT_FALSE(IsProcessRunning("QlNoSuchProgram"));
    // The second process has to be gone before the next part. It lies in the test's folder, so the
    // kill there could end it and answer true.
    second.kill();
    second.waitForFinished(5000);

    // A process of that name from another installation is not this console's to end.
    QTemporaryDir other;
    const QString foreign = other.path() + "/QuillonDIDazura/QlKillTarget";
    ASSERT_TRUE(QDir().mkpath(other.path() + "/QuillonDIDazura") && QFile::copy("/bin/sleep", foreign));
    QProcess stranger;
    stranger.start(foreign, {"600"});
    ASSERT_TRUE(stranger.waitForStarted());
    // The two functions look at different sets of processes: the query counts one of that name
    // from any folder, while the kill leaves one outside the console's own folder alone.
    EXPECT_TRUE(IsProcessRunning("QlKillTarget"));
    EXPECT_FALSE(KillProcessByName("QlKillTarget"));
    EXPECT_EQ(stranger.state(), QProcess::Running);
    stranger.kill();
    stranger.waitForFinished(5000);
}

TEST_F(SystemTest, ScriptRunsInItsFolderAndItsExitCodeDecides)
{
    const struct {
        int exitCode;
        bool answer;
    } cases[] = {{0, true}, {3, false}, {1, false}};
    for (const auto& c : cases) {
        // where.txt is a relative name, so it lands in the script's working folder. The file's
        // place and its content both show where the script ran.
        WriteScript("scripts/job.sh", QString("pwd > where.txt\nexit %1\n").arg(c.exitCode));
        EXPECT_EQ(RunFileInFolder("job.sh", Path("scripts/")), c.answer) << c.exitCode;
        // pwd can print the path with symbolic links resolved, so the expected path is made
        // canonical too. trimmed() drops the line break.
        EXPECT_EQ(ReadBytes(Path("scripts/where.txt")).trimmed(),
                  QDir(Path("scripts")).canonicalPath().toUtf8())
            << c.exitCode;
    }

    // The script writes its argument count and the first two arguments. The quoted part has to
    // arrive as one argument, with its quotes removed: 2, "first" and "second word".
    WriteScript("scripts/args.sh", "echo \"$#:$1:$2\" > args.txt\n");
    EXPECT_TRUE(RunAndWait("args.sh", Path("scripts/"), "first \"second word\""));
    EXPECT_EQ(ReadBytes(Path("scripts/args.txt")), "2:first:second word\n");

    // A program that is no script runs as itself.
    EXPECT_TRUE(RunAndWait("/bin/true", Path("scripts/")));
    EXPECT_FALSE(RunAndWait("/bin/false", Path("scripts/")));
}

TEST_F(SystemTest, ScriptThatCannotRunAnswersFalse)
{
    WriteScript("scripts/job.sh", "exit 0\n");
    EXPECT_FALSE(RunFileInFolder("missing.sh", Path("scripts/")));
    EXPECT_FALSE(RunFileInFolder("", Path("scripts/")));
    EXPECT_FALSE(RunFileInFolder("job.sh", ""));
    // The working folder does not exist.
    EXPECT_FALSE(RunAndWait(Path("scripts/job.sh"), Path("nowhere/")));
    // The full result tells a script that never started from one that ran and returned a failing
    // exit code. The plain answer is false for both.
    EXPECT_EQ(System().RunAndWait("job.sh", Path("nowhere/"), {}).started, false);
}

TEST_F(SystemTest, WaitKeepsTimersRunningButRefusesCloseAndSecondCommands)
{
    // With a delay of 0 the service would be running almost at once if its start were not refused,
    // so the later check that it is down means something.
    RegisterServiceChild("QlAlpha", 0);
    WriteScript("scripts/second.sh", "touch second-ran\n");
    // Waits until the timer below lets it end.
    WriteScript("scripts/wait.sh", "while [ ! -f go ]; do sleep 0.05; done\n");
    TFrmQuillonCfgMain window;
    window.show();

    // Each value starts as the opposite of what is expected below, so a timer that never fires
    // fails the checks instead of passing them.
    bool timerRan = false, closed = true, waitSeen = false;
    TSwitchResult nested = TSwitchResult::Done;
    bool secondScript = true;
    // Fires while RunFileInFolder() below is waiting, which works only because that wait keeps
    // handling events. The locals captured by reference are still alive then, since the wait ends
    // inside this test.
    QTimer::singleShot(50, [&] {
        timerRan = true;
        waitSeen = IsWaitRunning();
        nested = SwitchServiceResult("QlAlpha", true, 3);
        secondScript = RunFileInFolder("second.sh", Path("scripts/"));
        closed = window.close();
        // Comes last because it lets wait.sh end, and everything above must happen during the
        // wait. Without this file the script would loop on.
        WriteBytes(Path("scripts/go"), "");
    });
    EXPECT_TRUE(RunFileInFolder("wait.sh", Path("scripts/")));
    EXPECT_TRUE(timerRan);
    EXPECT_TRUE(waitSeen);
    EXPECT_EQ(nested, TSwitchResult::Busy);
    EXPECT_FALSE(IsServiceRunning("QlAlpha"));
    EXPECT_FALSE(secondScript);
    // The false answer alone could also mean a script that ran and failed. The missing file shows
    // that it never ran.
    EXPECT_FALSE(QFile::exists(Path("scripts/second-ran")));
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window.isVisible());

    // Once the wait is over, both are taken again.
    EXPECT_FALSE(IsWaitRunning());
    EXPECT_TRUE(RunFileInFolder("second.sh", Path("scripts/")));
    EXPECT_TRUE(window.close());
}

// The ports are held while the tests run, so that no other program listens there once the
// test's server has closed; the held socket itself counts as free (see held_port.h).
TEST_F(SystemTest, PortOfALoopbackListenerIsInUseAndOpen)
{
    // Declared before the server, so the port stays held until after the server is destroyed.
    const THeldPort held(THeldPort::ForProgram);
    const int port = held.Port();
    ASSERT_GT(port, 0);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, static_cast<quint16>(port)))
        << server.errorString().toStdString();
    EXPECT_TRUE(IsLocalPortInUse(port));
    EXPECT_TRUE(IsRemotePortOpen("127.0.0.1", port));
    EXPECT_TRUE(IsRemotePortOpen("localhost", port));

    server.close();
    // The same port changes its answer once the listener is gone, so the results above came from
    // the listener and not from the held socket.
    EXPECT_FALSE(IsLocalPortInUse(port));
    EXPECT_FALSE(IsRemotePortOpen("127.0.0.1", port));

    EXPECT_FALSE(IsRemotePortOpen("", port));
    EXPECT_FALSE(IsRemotePortOpen("127.0.0.1", -1));
    // Names under .invalid are reserved and never resolve, so this covers a failed lookup.
    EXPECT_FALSE(IsRemotePortOpen("no-such-host.invalid", port));
    EXPECT_FALSE(IsLocalPortInUse(-1));
    // Ports end at 65535, so 70000 is out of range. It has to answer false rather than be cut down
    // to 16 bits, which would ask about port 4464.
    EXPECT_FALSE(IsLocalPortInUse(70000));
}

TEST_F(SystemTest, PortOfAnEndedServerIsFreeWhileItsConnectionsLinger)
{
    const THeldPort held(THeldPort::ForProgram);
    const int port = held.Port();
    ASSERT_GT(port, 0);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, static_cast<quint16>(port)))
        << server.errorString().toStdString();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    ASSERT_TRUE(server.waitForNewConnection(5000));
    // The socket belongs to the server object, which deletes it, so the test does not.
    QTcpSocket* accepted = server.nextPendingConnection();
    ASSERT_TRUE(client.waitForConnected(5000));
    // The server closes first, so its side of the connection lingers in TIME_WAIT.
    accepted->close();
    // waitForDisconnected() also returns false when the socket is already unconnected, so the
    // state is checked as well.
    ASSERT_TRUE(client.waitForDisconnected(5000) || client.state() == QTcpSocket::UnconnectedState);
    server.close();
    // A check that took a lingering connection for a listener would answer true here, and a server
    // that had just ended would seem to block its own port.
    EXPECT_FALSE(IsLocalPortInUse(port));
}

TEST_F(SystemTest, EchoOfLoopbackAnswersAddressSizeAndTime)
{
    if (!Tping().CanSend())
        GTEST_SKIP() << "this machine lets the test open no ICMP socket";
    // The spaces around the address must be dropped: the pattern below starts with the address
    // itself.
    const QString answer = PingHost(" 127.0.0.1 ");
    // Address, size and milliseconds, apart by ideographic spaces.
    const QRegularExpression shape(
        QString::fromUtf8("^127\\.0\\.0\\.1\u300020\u3000\u3000\u3000\\d+$"));
    EXPECT_TRUE(shape.match(answer).hasMatch()) << answer.toStdString();
    EXPECT_TRUE(CanPingHost("127.0.0.1"));

    // An empty host, a blank one and one that does not resolve all give the same text, and
    // CanPingHost() answers false for them.
    for (const char* host : {"", "   ", "no-such-host.invalid"}) {
        EXPECT_EQ(PingHost(host), PingNoHostText) << host;
        EXPECT_FALSE(CanPingHost(host)) << host;
    }
}

TEST(IPv4Text, DottedAddressesOfFourNumbersUpTo255)
{
    // The signed parts, "-1" and "+1", are there because a plain number conversion would accept
    // "+1" as 1. The leading space is refused too, although PingHost() accepts one.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"192.168.1.10", true}, {"0.0.0.0", true},       {"255.255.255.255", true},
        {"10.0.0", false},      {"10.0.0.256", false},   {"10..0.1", false},
        {"10.0.0.1a", false},   {"a.b.c.d", false},      {"10.0.0.-1", false},
        {"10.0.0.1.", false},   {"", false},             {"1.2.3.4.5", false},
        {" 10.0.0.1", false},   {"10.0.0.+1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidIPv4(c.text), c.valid) << c.text;
}

TEST(LocalAddresses, ComeFromInterfacesThatAreUpAndNotLoopback)
{
    auto v4 = [](const char* text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, text, &a.sin_addr);
        return a;
    };
    // The list built below holds pointers to these addresses, so they must stay in scope until the
    // last check.
    sockaddr_in eth0 = v4("192.168.1.10"), lo = v4("127.0.0.1"), down = v4("10.0.0.9"),
                wlan = v4("10.1.2.3");
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    // eth0 stands here twice because the system lists an interface once for each address, here one
    // IPv4 and one IPv6.
    char names[][8] = {"eth0", "lo", "eth1", "eth0", "tun0", "wlan0"};
    ifaddrs n[6] = {};
    const struct {
        sockaddr* address;
        unsigned flags;
    } rows[] = {
        {reinterpret_cast<sockaddr*>(&eth0), IFF_UP},
        {reinterpret_cast<sockaddr*>(&lo), IFF_UP | IFF_LOOPBACK},
        {reinterpret_cast<sockaddr*>(&down), 0},
        {reinterpret_cast<sockaddr*>(&six), IFF_UP},
        {nullptr, IFF_UP},
        {reinterpret_cast<sockaddr*>(&wlan), IFF_UP},
    };
    // Links the entries as getifaddrs() does, with a null pointer after the last one. The address
    // may be null as well, as for tun0, and must not be read then.
    for (int i = 0; i < 6; ++i) {
        n[i].ifa_name = names[i];
        n[i].ifa_addr = rows[i].address;
        n[i].ifa_flags = rows[i].flags;
        n[i].ifa_next = i < 5 ? &n[i + 1] : nullptr;
    }
    // Only the first and last rows remain, in list order: lo is loopback, eth1 is not up, the
    // second eth0 is IPv6 and tun0 has no address.
    EXPECT_EQ(InterfaceIPv4Addresses(n), (QStringList{"192.168.1.10", "10.1.2.3"}));
    EXPECT_TRUE(InterfaceIPv4Addresses(nullptr).isEmpty());
}

TEST(LocalAddresses, MachineAddressesAreItsInterfacesAddresses)
{
    // Qt's own view of the interfaces gives the expected addresses, filtered by the same rules:
    // up, not loopback, IPv4.
    QSet<QString> expected;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        if (!(i.flags() & QNetworkInterface::IsUp) || (i.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& e : i.addressEntries()) {
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                expected << e.ip().toString();
        }
    }
    // The old entry must be gone afterwards: the list is replaced, not added to.
    QStringList local{"left over"};
    // The count is compared with the size of a set, so an address listed twice would fail here
    // even though the set comparison below would not notice it.
    EXPECT_EQ(GetLocalIPs(local), expected.size());
    EXPECT_EQ(QSet<QString>(local.begin(), local.end()), expected);
    for (const QString& address : local)
        EXPECT_FALSE(address.startsWith("127.")) << address.toStdString();
    EXPECT_EQ(IndexOfLocalIP("127.0.0.1"), -1);
    // A machine without a network has an empty list, and first() must not be called on one.
    if (!local.isEmpty()) {
        EXPECT_EQ(IndexOfLocalIP(local.first()), 0);
    }
}

TEST(ProgramAsService, ExeNameRunsOrEndsTheProgramInstead)
{
    TRecordingSystem fake;
    TSystemScope scope(&fake);
    // A global that the program's path is built from. It is cleared at the end so that later tests
    // do not see it.
    ConsoleFolder = "/opt/quillon/QuillonAppServer/";
    // The fake's RunProgram() only records the command, so the process is entered by hand for the
    // queries to find. KillProcessByName() then takes it out of the list.
    fake.processes << "helper";
    EXPECT_TRUE(SwitchService("EXE:helper", true, 30));
    EXPECT_TRUE(IsServiceRunning("EXE:HELPER"));
    EXPECT_TRUE(SwitchService("EXE:helper", false, 30));
    EXPECT_FALSE(IsServiceRunning("EXE:helper"));
    // Only the exact marker counts.
    EXPECT_FALSE(SwitchService("exe:helper", true, 30));
    EXPECT_EQ(fake.calls, QStringList({"program /opt/quillon/QuillonAppServer/helper", "kill helper",
                                       "start exe:helper"}));
    ConsoleFolder.clear();
}

TEST(LocalAddresses, UnreadableAddressesLeaveTheListAlone)
{
    TRecordingSystem fake;
    TSystemScope scope(&fake);
    fake.localIPsReadable = false;
    QStringList list{"10.0.0.1"};
    // The fake answers -1 for unreadable addresses. The caller gets 0 and its list stays
    // untouched, so a count of 0 does not mean that the list is empty.
    EXPECT_EQ(GetLocalIPs(list), 0);
    EXPECT_EQ(list, QStringList{"10.0.0.1"});

    fake.localIPsReadable = true;
    fake.localIPs = {"10.0.0.2", "192.168.7.7"};
    EXPECT_EQ(GetLocalIPs(list), 2);
    EXPECT_EQ(list, fake.localIPs);
    // The position counts from 0 in the order the system gave, so the second address has index 1.
    EXPECT_EQ(IndexOfLocalIP("192.168.7.7"), 1);
}
