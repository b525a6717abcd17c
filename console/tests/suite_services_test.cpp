// The suite's services as the root object installs, starts and stops them: the
// orders through the recording fake, and one run over real registered services.
#include "console_test.h"
#include "system_fake.h"
#include "uIMRoot.h"
#include "uShareTypes.h"
#include "uSuiteServices.h"
#include "uSystem.h"
#include "win_service.h"

#include <QProcess>

#include <csignal>

namespace {

// Every service the tests register or check for. The order here carries no weight, as the fake
// keeps its states in a map. Tests of order spell out their own lists, because starting and
// stopping follow different orders.
const QStringList kAll = {"QuillonMysql",         "QuillonDIDazura",     "QuillonFileArkServer",
                          "QuillonOfflineServer", "QuillonP2PServer",    "QuillonTransferServer",
                          "QuillonApache",        "QuillonConfigServer", "RI_DidaVurOredoza",
                          "quillonsmsserver"};

QStringList Prefixed(const QString& prefix, const QStringList& names)
{
    QStringList out;
    for (const QString& n : names)
        out << prefix + n;
    return out;
}

// Takes the list by value, so removing a name leaves the caller's list, such as kAll, whole.
QStringList Without(QStringList names, const QString& name)
{
    names.removeAll(name);
    return names;
}

class SuiteServices : public ConsoleFolderTest {
protected:
    // The root object must exist before the scripts are written, because ScriptPath() reads its
    // folders. The fake is already in place by then, since scope_ is built with the fixture,
    // before SetUp() runs.
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
        root_ = new TIMRoot;
        // Every service's install script lies in its folder.
        for (const TServiceInstaller& i : ServiceInstallers)
            WriteBytes(ScriptPath(i.service), "exit 0\n");
    }
    // The root goes while scope_ is still alive, so anything its destructor asks of the system
    // still reaches the fake.
    void TearDown() override
    {
        delete root_;
        ConsoleFolderTest::TearDown();
    }

    // Joins base folder, folder and script by plain concatenation, so the separators must already
    // be in the parts. The base depends on the entry's inIMServerFolder. A name that is not in the
    // table gives an empty string.
    QString ScriptPath(const QString& service) const
    {
        for (const TServiceInstaller& i : ServiceInstallers) {
            if (service == i.service)
                return (i.inIMServerFolder ? root_->IMServerPath : root_->ProgramPath) + i.folder +
                       i.script;
        }
        return {};
    }
    void WithPushProgram() { WriteBytes(root_->ProgramPath + PushMsgProgram, "program"); }
    // Overwrites every state set before and brings removed services back, so a single exception
    // has to be made after this call.
    void RegisterAll(DWORD state)
    {
        for (const QString& name : kAll)
            system_.SetState(name, state);
    }

    // scope_ holds the address of system_, so system_ is declared first: it is built before the
    // scope and destroyed after it.
    TRecordingSystem system_;
    TSystemScope scope_{&system_};
    TIMRoot* root_ = nullptr;
};

}  // namespace

TEST_F(SuiteServices, StartAllStartsStoppedServicesInTheSuitesOrder)
{
    WithPushProgram();
    RegisterAll(SERVICE_STOPPED);
    system_.SetState("QuillonApache", SERVICE_RUNNING);
    root_->StartAllServices();
    // Ten services less QuillonApache, which already runs, leave nine starts. Whole lists are
    // compared, so a changed order fails as well as a missing or extra start.
    EXPECT_EQ(system_.calls,
              Prefixed("start ", {"QuillonMysql", "QuillonDIDazura", "QuillonFileArkServer",
                                  "QuillonOfflineServer", "QuillonP2PServer",
                                  "QuillonTransferServer", "QuillonConfigServer",
                                  "RI_DidaVurOredoza", "quillonsmsserver"}));
    EXPECT_EQ(system_.lastTries, 30);
    // Pause() adds up its milliseconds, so this is the total for the whole batch of nine starts,
    // not a pause for each service.
    EXPECT_EQ(system_.pausedMs, 100);

    RegisterAll(SERVICE_STOPPED);
    system_.calls.clear();
    root_->StartServicesExceptSMS();
    // QuillonApache is stopped this time as well, so ten services less the SMS service make nine.
    EXPECT_EQ(system_.calls.size(), 9);
    EXPECT_FALSE(system_.calls.contains("start quillonsmsserver"));
    // Four starts come before Apache. The first batch could not show its place, because it was
    // running then. In the stop order it has index 5.
    EXPECT_EQ(system_.calls.indexOf("start QuillonApache"), 4);

    system_.calls.clear();
    root_->StartSMSService();
    EXPECT_EQ(system_.calls, QStringList{"start quillonsmsserver"});

    // Everything running: nothing is touched.
    system_.calls.clear();
    // The fake sets a service to running when it is started, so the two calls above have left all
    // ten running.
    root_->StartAllServices();
    root_->StartSMSService();
    EXPECT_TRUE(system_.calls.isEmpty());
}

TEST_F(SuiteServices, StopAllStopsEveryServiceButTheDatabaseServer)
{
    WithPushProgram();
    RegisterAll(SERVICE_RUNNING);
    root_->StopAllServices();
    // Nine of the ten are stopped, and the database server gets no command at all.
    EXPECT_EQ(system_.calls,
              Prefixed("stop ", {"QuillonDIDazura", "QuillonFileArkServer", "QuillonOfflineServer",
                                 "QuillonP2PServer", "QuillonTransferServer", "QuillonApache",
                                 "QuillonConfigServer", "RI_DidaVurOredoza", "quillonsmsserver"}));
    EXPECT_EQ(system_.State("QuillonMysql"), SERVICE_RUNNING);
}

TEST_F(SuiteServices, PushServiceTakesPartOnlyWhileItsProgramExists)
{
    RegisterAll(SERVICE_STOPPED);
    // Unregistered but with its install script in place, the push service would be installed here
    // if the missing program did not hold it back.
    system_.states.remove("RI_DidaVurOredoza");
    root_->InstallServices();
    root_->StartAllServices();
    root_->StopAllServices();
    for (const QString& call : system_.calls)
        EXPECT_FALSE(call.contains("RI_DidaVurOredoza")) << call.toStdString();
    EXPECT_FALSE(root_->HasPushMsgService());
    // The answer follows the file on disk at the time of the call: the same root object changes it
    // as soon as the program appears.
    WithPushProgram();
    EXPECT_TRUE(root_->HasPushMsgService());
}

TEST_F(SuiteServices, InstallRunsTheScriptsOfMissingServicesOnly)
{
    WithPushProgram();
    // One service is stopped and one runs: being registered is what counts as installed, whatever
    // the state. That leaves eight scripts to run.
    system_.SetState("QuillonDIDazura", SERVICE_STOPPED);
    system_.SetState("QuillonApache", SERVICE_RUNNING);
    root_->InstallServices();
    QStringList expected;
    for (const char* name : {"QuillonMysql", "QuillonFileArkServer", "QuillonOfflineServer",
                             "QuillonP2PServer", "QuillonTransferServer", "QuillonConfigServer",
                             "RI_DidaVurOredoza", "quillonsmsserver"})
        expected << "run " + ScriptPath(name);
    EXPECT_EQ(system_.calls, expected);
    // The expected paths come from ScriptPath(), which reads the same table as the code under
    // test, so one path is also pinned as literal text.
    EXPECT_TRUE(expected.first().endsWith("/QuillonAppServer/xampp/mysql/mysql_installservice.sh"));

    // Every service installed: no script runs.
    RegisterAll(SERVICE_STOPPED);
    system_.calls.clear();
    root_->InstallServices();
    EXPECT_TRUE(system_.calls.isEmpty());

    // A missing script is passed over; a failing one does not stop the others.
    system_.states.clear();
    system_.calls.clear();
    QFile::remove(ScriptPath("QuillonDIDazura"));
    system_.exitCodes[ScriptPath("QuillonMysql")] = 1;
    root_->InstallServices();
    // Ten services are missing and one has no script, which leaves nine runs. The failing database
    // script is among them, since the fake records a run whatever its exit code.
    EXPECT_EQ(system_.calls.size(), 9);
    EXPECT_FALSE(system_.calls.contains("run " + ScriptPath("QuillonDIDazura")));
}

TEST_F(SuiteServices, DatabaseInstallAnswersWhetherItsScriptSucceeded)
{
    // The fake's installs map is empty, so the script registers nothing. The answer is still true:
    // it rests on the exit code, not on the service being there afterwards.
    EXPECT_TRUE(root_->InstallMySqlService());
    EXPECT_EQ(system_.calls, QStringList{"run " + ScriptPath("QuillonMysql")});
    system_.exitCodes[ScriptPath("QuillonMysql")] = 2;
    EXPECT_FALSE(root_->InstallMySqlService());
    QFile::remove(ScriptPath("QuillonMysql"));
    EXPECT_FALSE(root_->InstallMySqlService());
}

TEST_F(SuiteServices, StartServiceTriesOnceMoreWhenTheServiceStaysDown)
{
    system_.SetState("QuillonMysql", SERVICE_STOPPED);
    // For a stuck service the fake records the command, leaves the state as it was and answers
    // TimedOut, which brings the second start.
    system_.stuck << "QuillonMysql";
    root_->StartService("QuillonMysql");
    EXPECT_EQ(system_.calls, QStringList({"start QuillonMysql", "start QuillonMysql"}));

    system_.stuck.clear();
    system_.calls.clear();
    // The service is still stopped from the first part. Now it comes up at once, so one start is
    // enough.
    root_->StartService("QuillonMysql");
    EXPECT_EQ(system_.calls, QStringList{"start QuillonMysql"});
}

TEST_F(SuiteServices, BatchesDoNothingWhileAnotherWaitRuns)
{
    WithPushProgram();
    RegisterAll(SERVICE_STOPPED);
    // With one service missing and the others stopped, installing and starting would both have
    // work to do. Otherwise an empty call list would prove nothing.
    system_.states.remove("QuillonMysql");
    {
        TWaitScope wait;
        root_->InstallServices();
        root_->StartAllServices();
        root_->StartService("QuillonApache");
        root_->StartSMSService();
        EXPECT_FALSE(root_->InstallMySqlService());
        // Stopping needs running services for the same reason.
        RegisterAll(SERVICE_RUNNING);
        root_->StopAllServices();
    }
    EXPECT_TRUE(system_.calls.isEmpty()) << system_.calls.join(", ").toStdString();
}

// Install scripts that register real service programs, then the whole suite
// started and stopped through the service manager.
TEST_F(SuiteServices, RealServicesAreInstalledStartedAndStopped)
{
    const QString scm = dir_.path() + "/scm";
    qputenv("QUILLON_SCM_DIR", scm.toUtf8());
    TLinuxSystem machine(50);
    // Takes the place of the fixture's fake until the test ends. It is declared after machine, so
    // it is gone before the object it points to.
    TSystemScope real(&machine);
    WithPushProgram();
    const QString sc = qEnvironmentVariable("QUILLON_SC");
    const QString child = qEnvironmentVariable("SERVICE_CHILD");
    for (const TServiceInstaller& i : ServiceInstallers) {
        // The database server is a plain program, the others service programs.
        const bool plain = QString(i.service) == MySqlServiceName;
        // The scripts only register. The database server becomes a sleep long enough to outlast
        // the test, and the others become the test's service program with a start delay of 0 ms.
        const QString command =
            plain ? QString("\"%1\" create %2 \"/bin/sleep 600\" --plain\n").arg(sc, i.service)
                  : QString("\"%1\" create %2 \"%3 0\"\n").arg(sc, i.service, child);
        WriteBytes(ScriptPath(i.service), command.toUtf8());
    }
    // One script that fails leaves its service out and the others going.
    WriteBytes(ScriptPath("QuillonConfigServer"), "exit 4\n");

    root_->InstallServices();
    for (const QString& name : Without(kAll, "QuillonConfigServer"))
        EXPECT_TRUE(ServiceExists(name)) << name.toStdString();
    EXPECT_FALSE(ServiceExists("QuillonConfigServer"));

    root_->StartAllServices();
    for (const QString& name : Without(kAll, "QuillonConfigServer"))
        EXPECT_TRUE(IsServiceRunning(name)) << name.toStdString();

    root_->StopAllServices();
    // Running is expected to be true for the database server and false for the rest, so one
    // comparison covers both cases.
    for (const QString& name : Without(kAll, "QuillonConfigServer"))
        EXPECT_EQ(IsServiceRunning(name), name == MySqlServiceName) << name.toStdString();

    // The database server is still running at this point and would outlive the test. The registry
    // variable is unset only afterwards, because the list has to come from the test's own
    // registry.
    for (const auto& service : quillon::win::scm::list_services()) {
        // A pid of 0 must be skipped: kill() with 0 signals the whole process group of the caller,
        // the test itself included.
        if (service.pid)
            ::kill(static_cast<pid_t>(service.pid), SIGKILL);
    }
    qunsetenv("QUILLON_SCM_DIR");
}
