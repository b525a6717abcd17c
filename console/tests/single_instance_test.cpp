// One console per user: real kavrel processes meeting through their window classes.
#include "console_test.h"
#include "dialogs_fake.h"
#include "uIMRoot.h"
#include "uMain.h"
#include "uWindowClass.h"
#include "win_service.h"

#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>

namespace {

class SingleInstance : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
        // The console runs from its own folder, as installed.
        kavrel_ = ConsoleFolder + "kavrel";
        ASSERT_TRUE(QFile::copy(qEnvironmentVariable("KAVREL"), kavrel_));
    }
    void TearDown() override
    {
        for (QProcess* p : procs_) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
        ConsoleFolderTest::TearDown();
    }

    QProcess* Start(const QStringList& args = {})
    {
        auto* p = new QProcess;
        procs_.push_back(p);
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(kavrel_, args);
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    }
    // Waits while serving this process's own window classes.
    static bool WaitFor(const std::function<bool()>& cond, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (!cond()) {
            if (t.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    static bool Ended(QProcess* p)
    {
        return WaitFor([p] { return p->state() == QProcess::NotRunning; }) &&
               p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0;
    }

    QString kavrel_;
    std::vector<QProcess*> procs_;
};

}  // namespace

TEST_F(SingleInstance, SecondStartBringsTheFirstForwardAndEnds)
{
    QProcess* first = Start();
    ASSERT_TRUE(WaitFor([] { return FindWindowClass("TFrmQuillonCfgMain"); }))
        << first->readAllStandardError().toStdString();

    QProcess* second = Start({"--any", "argument"});
    EXPECT_TRUE(Ended(second)) << second->readAllStandardError().toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
    // Messages from other programs: show, then close. The close request meets the
    // close query, which asks the administrator first: the console stays. Each
    // waits for the first console's answer, which a loaded machine may delay.
    constexpr int kAnswerMs = 20000;
    EXPECT_TRUE(SendWindowMessage("TFrmQuillonCfgMain", WM_SHOWFORMRESTORE, kAnswerMs));
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_TRUE(SendWindowMessage("TFrmQuillonCfgMain", WM_CLOSEMAINFORM, kAnswerMs));
    QByteArray said;
    EXPECT_TRUE(WaitFor([&] {
        said += first->readAllStandardError();
        return said.contains("close requested by another program");
    })) << said.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
    // The second start's request reached the first before the second ended, and
    // the show request its handler.
    EXPECT_TRUE(said.contains("restored on request"));
    EXPECT_TRUE(said.contains("shown on request of another program"));
}

TEST_F(SingleInstance, StartsAtTheSameMomentOpenOneConsole)
{
    std::vector<QProcess*> starts;
    for (int i = 0; i < 6; ++i) {
        auto* p = new QProcess;
        procs_.push_back(p);
        starts.push_back(p);
    }
    for (QProcess* p : starts)
        p->start(kavrel_);
    ASSERT_TRUE(WaitFor([] { return FindWindowClass("TFrmQuillonCfgMain"); }));
    // All but one end; the one left has the window that the others found.
    ASSERT_TRUE(WaitFor([&] {
        return std::count_if(starts.begin(), starts.end(),
                             [](QProcess* p) { return p->state() == QProcess::NotRunning; }) == 5;
    })) << "consoles still running: "
        << std::count_if(starts.begin(), starts.end(), [](QProcess* p) { return p->state() != QProcess::NotRunning; });
    QProcess* first = *std::find_if(starts.begin(), starts.end(),
                                    [](QProcess* p) { return p->state() != QProcess::NotRunning; });
    for (QProcess* p : starts) {
        if (p != first) {
            EXPECT_EQ(p->exitCode(), 0);
        }
    }
    EXPECT_EQ(first->readAllStandardError().count("restored on request"), 5);
}

TEST_F(SingleInstance, AnotherConsoleWindowDecidesTheStart)
{
    const struct {
        const char* otherClass;
        int expectedMessage;  // 0: the start ends without sending anything
    } cases[] = {
        {"TUI_RestoreAndUpdate", 0},
        {"TUI_IMConfigMain", 0},
        {"TFrmQuillonCfgMain", WM_CONSOLE_RESTORE},
    };
    for (const auto& c : cases) {
        TWindowClass other(c.otherClass);
        ASSERT_TRUE(other.Register()) << c.otherClass;
        QList<int> received;
        QObject::connect(&other, &TWindowClass::Message, [&](int m) { received << m; });

        QProcess* p = Start();
        EXPECT_TRUE(Ended(p)) << c.otherClass << p->readAllStandardError().toStdString();
        QCoreApplication::processEvents();
        EXPECT_EQ(received, c.expectedMessage ? QList<int>{c.expectedMessage} : QList<int>{})
            << c.otherClass;
        if (QString(c.otherClass) != "TFrmQuillonCfgMain") {
            EXPECT_FALSE(FindWindowClass("TFrmQuillonCfgMain")) << c.otherClass;
        }
    }
}

TEST_F(SingleInstance, LeftoverSocketOfAnEndedConsoleIsTakenOver)
{
    WriteBytes(WindowClassSocket("TFrmQuillonCfgMain"), "left behind");
    EXPECT_FALSE(FindWindowClass("TFrmQuillonCfgMain"));
    QProcess* p = Start();
    ASSERT_TRUE(WaitFor([] { return FindWindowClass("TFrmQuillonCfgMain"); }))
        << p->readAllStandardError().toStdString();
    // A live window is never taken over.
    TWindowClass intruder("TFrmQuillonCfgMain");
    EXPECT_FALSE(intruder.Register());
}

TEST_F(SingleInstance, EndingTheConsoleLeavesTheServicesRunning)
{
    // The suite's database server, registered as a plain program in a registry
    // of this test's own.
    qputenv("QUILLON_SCM_DIR", (dir_.path() + "/scm").toUtf8());
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr) << GetLastError();
    SC_HANDLE service = CreateServiceW(
        manager, L"QuillonMysql", L"QuillonMysql", SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS | QUILLON_SERVICE_PLAIN_PROGRAM, SERVICE_DEMAND_START,
        SERVICE_ERROR_NORMAL, L"/bin/sleep 600", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();

    // The console's end: the administrator confirms the close of its main window,
    // which frees the root object.
    TRecordingDialogs dialogs;
    TDialogsScope dialogsScope(&dialogs);
    CreateIMRoot();
    IMRoot->ShowMainForm();
    ASSERT_TRUE(FrmQuillonCfgMain);
    EXPECT_TRUE(FrmQuillonCfgMain->close());
    EXPECT_EQ(IMRoot, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);

    ControlService(service, SERVICE_CONTROL_STOP, &status);
    WaitFor([&] { return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED; });
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    DeleteService(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    qunsetenv("QUILLON_SCM_DIR");
}
