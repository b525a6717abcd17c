// The database-settings and address dialogs over a console tree with the shipped
// templates and the IM server's config.xml: what they refuse, the TCP pre-checks
// against listeners on a loopback address, what a save writes and restarts, that
// a failed step leaves every file as it was, and a changed database password that
// a real didazura with the storage module then runs with.
#include "QL_UI_Config.h"
#include "QL_UI_SaveDBConfig.h"
#include "config_files.h"
#include "console_dbtest.h"
#include "dialogs_fake.h"
#include "held_port.h"
#include "ledgra_test_util.h"
#include "server_config.h"
#include "system_fake.h"
#include "tcp_relay.h"
#include "uConfig.h"
#include "uServerSettings.h"
#include "uSqlExecute.h"
#include "uSuiteServices.h"
#include "uXMLCtrl.h"

#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <memory>

#include <unistd.h>

namespace {

// Set up before any test runs. The stem has to equal kStem below: the console works on Db("orb5")
// while config.xml takes its names from ledgra_test, and both must reach the same databases.
const auto* const ledgraDatabases = ledgra_test::private_databases("_srvset");

// Names the databases of this suite. Prepare has nothing to add to them, and its empty string
// means no error.
struct ServerSettingsSuite {
    static constexpr const char* kStem = "_srvset";
    static std::string Prepare(const std::string&) { return {}; }
};

// The address the tests configure: loopback, but not the one the dialogs refuse.
const QString kAddress = "127.0.0.2";

// The recording system, with real TCP connects for the pre-checks.
class TListeningSystem : public TRecordingSystem {
public:
    // Answers port checks with a real connect, so the listeners and held ports below decide the
    // outcome. Everything else stays with the recording class, and no real service is stopped or
    // killed.
    bool IsRemotePortOpen(const QString& host, int port) override
    {
        return TLinuxSystem().IsRemotePortOpen(host, port);
    }
};

// Every file of the test's install tree with its bytes and permissions.
using TTree = QMap<QString, QPair<QByteArray, int>>;

// Fixture that builds a console install tree, test databases, and recorders for system calls and
// message boxes. A test usually opens ports with Listen or Closed, saves through a dialog or
// ApplyDBSettings, then compares system_.calls, dialogs_.calls, the stored values and the file
// tree taken with Tree before the save.
class ServerSettingsTest : public ConsoleDatabaseTest<ServerSettingsSuite> {
protected:
    void SetUp() override
    {
        ConsoleDatabaseTest::SetUp();
        TestApp();
        CreateRootOnTestDatabases();
        // Set so that a logout after a database save can be seen.
        LoggedIn = true;
        InstallShippedTemplates(ConsoleFolder);
        // The web application's folders, as installed.
        for (const char* folder : {WebConfFolder, UpdateFolder})
            QDir().mkpath(Path(folder));
        WriteAnsi(Path(ClientConfigFile),
                  "[jabber]\r\njabber_ip=10.1.1.1\r\njabber_port1=5223\r\n"
                  "[appservice]\r\nFileArk_ip=10.1.1.1\r\nOffline_ip=10.1.1.1\r\ntransfer_ip=10.1.1.1\r\n"
                  "apache22_ip=10.1.1.1\r\nconfigserver_ip=10.1.1.1\r\nWLan_ip=\r\n"
                  "apache22_port1=14131\r\napache22_port2=14132\r\n");
        // Stores settings that work, so the dialogs start from a console that can reach its
        // database.
        ASSERT_TRUE(SaveDBConfig(config_.IP, config_.Port, config_.DBUserName, config_.DBPsw));
        WriteServerConfig();
        // Marked as running, so that a restart is recorded as a stop followed by a start.
        for (const char* service : {"QuillonFileArkServer", "QuillonOfflineServer", "QuillonConfigServer",
                                    SMSServiceName})
            system_.SetState(service, SERVICE_RUNNING);
        // With an answer to the echo, kAddress is saved without the warning about an unreachable
        // address. The test for that warning removes this entry.
        system_.pingAnswers[kAddress] = kAddress + "　32　　　0ms";
        ASSERT_TRUE(quillon::testing::exec(Db("orb5").toStdString(),
                                           "update t_enterprise set Host = '10.1.1.1'")
                        .empty());
    }

    // The shipped IM server configuration, on this test's databases.
    void WriteServerConfig()
    {
        // TestServerConfig gives an empty text when the shipped file cannot be read; stopping here
        // keeps an empty config.xml out of the tree.
        const std::string config = TestServerConfig();
        ASSERT_FALSE(config.empty());
        WriteBytes(ServerCoreFolder() + "config.xml", QByteArray::fromStdString(config));
    }

    // Two of these maps are equal only if the same files exist with the same bytes and
    // permissions, so comparing them shows leftovers and lost files as well as edits. Directories
    // themselves are not recorded.
    TTree Tree() const
    {
        TTree tree;
        QDirIterator it(dir_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The debug log may grow when a step fails, and that does not count as a change to the
            // settings.
            if (path.endsWith(QLatin1String(QLDebugLogFile)))
                continue;
            tree.insert(path, {ReadBytes(path), int(QFile::permissions(path))});
        }
        return tree;
    }

    QString Client(const char* section, const char* key) const
    {
        return ReadIniValue(ClientConfigFile, section, key);
    }

    std::string EnterpriseHost() const
    {
        return quillon::testing::scalar(S(Db("orb5")), "select Host from t_enterprise limit 1");
    }

    // A listener on the test address; its port configured under `key`.
    QTcpServer* Listen(const char* section, const char* key)
    {
        auto server = std::make_unique<QTcpServer>();
        // Without a port argument the system picks a free one, so the tests need no fixed port
        // numbers. The chosen number goes into the client file, where the save looks for it.
        EXPECT_TRUE(server->listen(QHostAddress(kAddress))) << server->errorString().toStdString();
        WriteIniValue(ClientConfigFile, section, key, QString::number(server->serverPort()));
        // The vector keeps the listener open until the fixture is destroyed; the returned pointer
        // does not own it.
        listeners_.push_back(std::move(server));
        return listeners_.back().get();
    }
    // A port of the test address where nothing listens, held for the whole test, configured
    // under `key`.
    void Closed(const char* section, const char* key)
    {
        WriteIniValue(ClientConfigFile, section, key, QString::number(Refusing()));
    }
    // A port that refuses connections while the test runs; 0 (and a failure) when none.
    int Refusing()
    {
        // Keeping the holder in the vector reserves the port, so no other program can start
        // listening on it halfway through the test.
        held_.push_back(std::make_unique<THeldPort>(THeldPort::ForTest));
        EXPECT_GT(held_.back()->Port(), 0);
        return held_.back()->Port();
    }

    // The address dialog as the root object hands it over, not shown modally.
    std::unique_ptr<TUI_Config> AddressDialog(const char* button, const QString& address)
    {
        auto dialog = std::make_unique<TUI_Config>(nullptr);
        // The button name tells the dialog which server it configures, so it is set before the
        // dialog is shown.
        dialog->setProperty("ButtonName", QString(button));
        dialog->setProperty("ServiceTitle", QString("title"));
        if (QString(button) == WanConfigButton)
            dialog->btnCancel->setVisible(true);
        dialog->show();
        dialog->IpEdt->setText(address);
        // Clears what was recorded so far, so a later comparison sees the calls of this dialog
        // alone.
        system_.calls.clear();
        return dialog;
    }

    TListeningSystem system_;
    // Declared after the system it points to, and so destroyed before it. The dialog scope below
    // follows the same rule.
    TSystemScope systemScope_{&system_};
    TRecordingDialogs dialogs_;
    TDialogsScope dialogsScope_{&dialogs_};
    std::vector<std::unique_ptr<QTcpServer>> listeners_;
    std::vector<std::unique_ptr<THeldPort>> held_;
};

// The configuration service's restart as it is recorded. It is part of every successful address
// save tested here, and comes after the restarts of the file servers or the kill of the IM server.
const QString kRestartConfig[] = {"stop QuillonConfigServer", "start QuillonConfigServer"};

TEST_F(ServerSettingsTest, DatabaseDialogWarnsAndWritesNothingWhenTheServerRefuses)
{
    // The snapshot precedes both attempts, so the comparison at the end covers the dialog and the
    // direct call together.
    const TTree before = Tree();
    const QString refused =
        "错误提示|数据库连接错误，保存失败！请检查您输入的\r\nIP，端口号，用户名，密码是否正确，以及\r\n"
        "数据库是否已启动,数据库是否已开通远程登\r\n录权限？";
    const QString closedPort = QString::number(Refusing());  // a port where nothing listens
    {
        // An address where nothing answers, through the dialog.
        TUI_SaveDBConfig dialog(nullptr);
        dialog.show();
        dialog.edtip->setText(kAddress);
        dialog.edtport->setText(closedPort);
        dialogs_.calls.clear();
        QTest::mouseClick(dialog.btnSave, Qt::LeftButton);
        EXPECT_EQ(dialogs_.calls, QStringList{refused});
        EXPECT_TRUE(dialog.isVisible());
        // The progress text has to be gone again once the attempt has failed.
        EXPECT_TRUE(dialog.lblTip->text().isEmpty());
    }
    // A wrong password on the real server (the dialog's checks passed).
    const TSaveResult wrong = ApplyDBSettings({config_.IP, config_.Port, config_.DBUserName, "wrong"},
                                              [](const QString&) {});
    // Ok tells whether the whole save succeeded, Written whether the new settings are in the
    // files. After a failed connection both are false; a restart that fails later is a different
    // case.
    EXPECT_FALSE(wrong.Ok);
    EXPECT_FALSE(wrong.Written);
    EXPECT_EQ("错误提示|" + wrong.Message, refused);
    EXPECT_TRUE(system_.calls.isEmpty());
    EXPECT_TRUE(LoggedIn);
    EXPECT_EQ(Tree(), before);
}

TEST_F(ServerSettingsTest, FailedFileStepPutsEveryFileBackAndRestartsNothing)
{
    // Taking away one template makes a later file step fail. It happens before the snapshot, so
    // the missing file does not count as a change.
    QFile::remove(Path("ConfigModel/htdocs_notice_app_config/database.php"));
    const TTree before = Tree();
    QStringList tips;
    const TSaveResult r = ApplyDBSettings({config_.IP, config_.Port, config_.DBUserName, config_.DBPsw},
                                          [&](const QString& tip) { tips << tip; });
    EXPECT_FALSE(r.Ok);
    EXPECT_FALSE(r.Written);
    EXPECT_EQ(r.Message, "修改通知公告数据库配置失败！");
    // The first stage is announced and none of the restart stages, so the save ended while it was
    // writing files.
    EXPECT_EQ(tips, QStringList{"正在保存配置，请稍候......"});
    EXPECT_TRUE(system_.calls.isEmpty());
    EXPECT_EQ(Tree(), before) << "files written before the failed step are put back";
}

TEST_F(ServerSettingsTest, ChangedDatabasePasswordReachesTheStorageModule)
{
    const quillon::testing::TestDb& db = quillon::testing::testdb();
    // The dialog refuses 127.0.0.1, where the test server listens: a relay on the
    // test address stands in for a server on another machine.
    TTcpRelay relay(S(kAddress), db.host, uint16_t(db.port));
    ASSERT_NE(relay.Port(), 0);
    const QString port = QString::number(relay.Port());
    // The process number keeps two runs on one database server from using the same account.
    const std::string account = "srvset_" + std::to_string(::getpid());
    const std::string at = "'" + account + "'@'127.0.0.1'";
    quillon::testing::exec("", "drop user if exists " + at);
    ASSERT_EQ(quillon::testing::exec("", "create user " + at + " identified by 'first'"), "");
    // Placed right after the account exists, so it is dropped even when a later ASSERT leaves the
    // test early.
    const auto dropAccount = qScopeGuard([&] { quillon::testing::exec("", "drop user if exists " + at); });
    for (const std::string& database : {ledgra_test::orb5(), ledgra_test::quillondb()})
        ASSERT_EQ(quillon::testing::exec("", "grant all on `" + database + "`.* to " + at), "");
    // Both the console's own settings and config.xml must carry the first password before the
    // first server is started.
    ASSERT_TRUE(SaveDBConfig(kAddress, port, Q(account), "first"));
    ASSERT_TRUE(UpdateDIDazuraConfigXml("config.xml"));

    const std::string probe = "<xdb type='get' to='a@quillon.local' from='sm' ns='jabber:iq:getsysinfo' "
                              "id='1'><type>servername</type></xdb>";
    // Starts a server with config.xml as it is at the moment of the call, sends the probe and
    // returns the name from the reply. The second call therefore runs with whatever the save has
    // written. Each server is stopped before the result is returned, so two do not run at once.
    auto answers = [&](const char* name) {
        ledgra_test::Server server(name, ReadBytes(ServerCoreFolder() + "config.xml").toStdString());
        EXPECT_TRUE(server.ready()) << server.out() << server.err();
        const std::string line = ledgra_test::xdbsend(server.socket(), probe);
        server.stop();
        return ledgra_test::answer_text(line, "type/data");
    };
    // Shows that the account, the relay and the configuration work with the old password; without
    // this, a failure after the change could have another cause.
    ASSERT_EQ(answers("srvset-first"), "Quillon IM Server");

    // The administrator gives the account a new password, then tells the console.
    ASSERT_EQ(quillon::testing::exec("", "alter user " + at + " identified by 'second'"), "");
    system_.calls.clear();
    QStringList shownValues;
    // Queued before the dialog opens, because the call below blocks until the dialog closes. The
    // dialog's own event loop runs this code.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TUI_SaveDBConfig*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        shownValues << dialog->edtip->text() << dialog->edtport->text() << dialog->edtDbuser->text()
                    << dialog->edtDBPassword->text();
        // The spaces are there to be cut off: the stored password is expected to be "second".
        dialog->edtDBPassword->setText(" second ");
        QTest::mouseClick(dialog->btnSave, Qt::LeftButton);
        // A dialog left open after a refused save would block the test for good. Rejecting it
        // makes the ASSERT below fail instead, with the recorded messages.
        if (dialog->isVisible())
            dialog->reject();
    });
    ASSERT_TRUE(IMRoot->ShowSaveDBConfigDialog()) << S(dialogs_.calls.join("\n"));
    // The fields were read before the password was edited, so these are the stored settings the
    // dialog loaded.
    EXPECT_EQ(shownValues, QStringList({kAddress, port, Q(account), "first"}));
    EXPECT_FALSE(LoggedIn) << "the administrator lives in the database: logged out";
    EXPECT_TRUE(dialogs_.calls.isEmpty());
    // The order is part of the check. Both file servers are down before either starts again, then
    // come the configuration service, the IM server and the SMS service. The IM server is killed
    // without a start of its own.
    EXPECT_EQ(system_.calls,
              QStringList({"stop QuillonFileArkServer", "stop QuillonOfflineServer", "start QuillonFileArkServer",
                           "start QuillonOfflineServer", kRestartConfig[0], kRestartConfig[1],
                           QString("kill ") + IMServerProgram, QString("stop ") + SMSServiceName,
                           QString("start ") + SMSServiceName}));
    EXPECT_EQ(ReadIniValue(DBConfigFile, "DBConfig", "DBPsw"), "second");
    EXPECT_EQ(Client("appservice", "mysql_ip"), kAddress);
    EXPECT_EQ(Client("appservice", "mysql_port"), port);
    EXPECT_EQ(PhpString(Path("xampp/htdocs/uc/app/config/database.php"), "password"), "second");
    // Files that carry the password are the owner's only.
    for (const QString& file : {Path(DBConfigFile), Path("xampp/htdocs/xms/www/conf/DBConfig.db"),
                                ServerCoreFolder() + "config.xml", Path("xampp/htdocs/uc/app/config/database.php")})
        EXPECT_EQ(int(QFile::permissions(file)) & 0x0077, 0) << S(file);

    // The killed server comes back (its service host starts it) with the new settings.
    EXPECT_EQ(answers("srvset-second"), "Quillon IM Server");
}

TEST_F(ServerSettingsTest, FailedRestartAfterADatabaseSaveLogsOutAndKeepsTheDialogOpen)
{
    const quillon::testing::TestDb& db = quillon::testing::testdb();
    TTcpRelay relay(S(kAddress), db.host, uint16_t(db.port));
    ASSERT_NE(relay.Port(), 0);
    // Makes one of the two file servers fail to restart, after the new settings have been written.
    system_.stuck.insert("QuillonOfflineServer");
    TUI_SaveDBConfig dialog(nullptr);
    dialog.show();
    dialog.edtip->setText(kAddress);
    // Only address and port are typed in; user name and password stay as the dialog loaded them.
    dialog.edtport->setText(QString::number(relay.Port()));
    QTest::mouseClick(dialog.btnSave, Qt::LeftButton);
    ASSERT_EQ(dialogs_.calls.size(), 1);
    EXPECT_TRUE(dialogs_.calls[0].contains("QuillonOfflineServer")) << S(dialogs_.calls[0]);
    EXPECT_TRUE(dialog.isVisible()) << "a second save tries again";
    // A service that cannot be restarted must not leave its partner stopped.
    EXPECT_TRUE(system_.calls.contains("start QuillonFileArkServer")) << "the other file server runs again";
    EXPECT_FALSE(LoggedIn) << "the files already name the new server";
    EXPECT_EQ(ReadIniValue(DBConfigFile, "DBConfig", "IP"), kAddress);
}

TEST_F(ServerSettingsTest, DatabaseSaveShowsEachStageItWaitsFor)
{
    QStringList tips;
    const TSaveResult r = ApplyDBSettings({config_.IP, config_.Port, config_.DBUserName, config_.DBPsw},
                                          [&](const QString& tip) { tips << tip; });
    ASSERT_TRUE(r.Ok) << S(r.Message);
    // The text for writing comes first, then one for each group of services, in the order in which
    // they are restarted.
    EXPECT_EQ(tips, QStringList({"正在保存配置，请稍候......", "正在重启文件柜服务器，请稍候......",
                                 "正在重启系统配置服务，请稍候......", "正在重启即时通讯服务器，请稍候......",
                                 "正在重启短信服务，请稍候......"}));
}

TEST_F(ServerSettingsTest, AddressOfEachServerIsCheckedOnItsPortsSavedAndRestarted)
{
    const struct {
        const char* button;
        // Each port is configured under its section and key, and all of them must answer before
        // the address is accepted.
        std::vector<std::pair<const char*, const char*>> ports;  // section, key
        std::vector<const char*> keys;                           // [appservice] keys that take it
        QStringList restarts;
    } cases[] = {
        {FileArkConfigButton,
         {{"appservice", "FileArk_port"}, {"appservice", "Offline_port"}},
         {"FileArk_ip", "Offline_ip"},
         {"stop QuillonFileArkServer", "stop QuillonOfflineServer", "start QuillonFileArkServer",
          "start QuillonOfflineServer", kRestartConfig[0], kRestartConfig[1]}},
        {TransferConfigButton,
         {{"appservice", "transfer_port"}},
         {"transfer_ip", "p2p_ip"},
         {kRestartConfig[0], kRestartConfig[1]}},
        {WebConfigButton, {{"appservice", "apache22_port1"}}, {"apache22_ip"}, {kRestartConfig[0], kRestartConfig[1]}},
        {SysConfigButton,
         {{"appservice", "configserver_port"}},
         {"configserver_ip"},
         {kRestartConfig[0], kRestartConfig[1]}},
    };
    // Each server goes through two saves in one dialog: first with its last port closed, then with
    // every port answering.
    for (const auto& c : cases) {
        // Every port but the last answers: refused, nothing written.
        for (size_t i = 0; i < c.ports.size(); ++i) {
            // For the file server this opens FileArk_port and closes Offline_port, so a check that
            // stopped after the first port would let the address through. Servers with one port
            // get just the closed one.
            if (i + 1 < c.ports.size())
                Listen(c.ports[i].first, c.ports[i].second);
            else
                Closed(c.ports[i].first, c.ports[i].second);
        }
        // The spaces around the address must not reach the files; the keys are compared with the
        // bare address below.
        auto dialog = AddressDialog(c.button, " " + kAddress + " ");
        // Taken after the ports were written to the client file, since those writes would
        // otherwise look like changes made by the save.
        const TTree before = Tree();
        dialogs_.calls.clear();
        dialog->btnSave->click();
        EXPECT_EQ(dialogs_.calls, QStringList{"错误提示|配置失败！"}) << c.button;
        EXPECT_TRUE(dialog->isVisible()) << c.button;
        EXPECT_EQ(Tree(), before) << c.button;
        EXPECT_TRUE(system_.calls.isEmpty()) << c.button;

        // Writes a listening port under the key that named the closed one. The dialog is still
        // open, so the second save must read the port again.
        Listen(c.ports.back().first, c.ports.back().second);
        dialogs_.calls.clear();
        dialog->btnSave->click();
        EXPECT_TRUE(dialogs_.calls.isEmpty()) << c.button;
        EXPECT_FALSE(dialog->isVisible()) << c.button << S(dialogs_.calls.join("\n"));
        EXPECT_EQ(dialog->result(), QDialog::Accepted) << c.button;
        for (const char* key : c.keys)
            EXPECT_EQ(Client("appservice", key), kAddress) << c.button << " " << key;
        // The refused attempt recorded no calls, so this list belongs to the second save alone.
        EXPECT_EQ(system_.calls, c.restarts) << c.button;
    }
    // What the web address regenerates carries it.
    EXPECT_TRUE(ReadText(Path("xampp/htdocs/uc/www/soap/faces.wsdl")).contains(kAddress));
    EXPECT_TRUE(ReadText(Path(ServerCfgFile)).contains(kAddress));
}

TEST_F(ServerSettingsTest, IMAddressAsksWhenItsPortIsClosedAndThenReachesTheEnterprise)
{
    Closed("jabber", "jabber_port1");
    auto dialog = AddressDialog(IMConfigButton, kAddress);
    const TTree before = Tree();
    // Answering no must leave files and database as they were, although the address itself was
    // accepted.
    dialogs_.answer = MB_NO;
    dialog->btnSave->click();
    EXPECT_EQ(dialogs_.calls, QStringList{"警告|无法连接即时通讯服务，是否继续？"});
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(EnterpriseHost(), "10.1.1.1");

    // The same dialog is used again: a closed IM port is a question to the administrator, where
    // the other servers refuse outright.
    dialogs_.answer = MB_YES;
    dialog->btnSave->click();
    EXPECT_FALSE(dialog->isVisible()) << S(dialogs_.calls.join("\n"));
    EXPECT_EQ(Client("jabber", "jabber_ip"), kAddress);
    // The IM address is also stored in the database, beyond what the file tree can show.
    EXPECT_EQ(EnterpriseHost(), S(kAddress));
    EXPECT_EQ(system_.calls,
              QStringList({QString("kill ") + IMServerProgram, kRestartConfig[0], kRestartConfig[1]}));
}

TEST_F(ServerSettingsTest, IMAddressWhoseServerConfigCannotBeWrittenChangesNothing)
{
    // With the port open the question about the connection does not come up, so the one message
    // expected is that of the failed file step.
    Listen("jabber", "jabber_port1");
    QFile::remove(ServerCoreFolder() + "config.xml");
    auto dialog = AddressDialog(IMConfigButton, kAddress);
    const TTree before = Tree();
    dialog->btnSave->click();
    EXPECT_EQ(dialogs_.calls, QStringList{"错误提示|修改即时通讯配置失败！"});
    EXPECT_TRUE(dialog->isVisible()) << "no success after a failed step";
    EXPECT_EQ(Tree(), before) << "the address and the server list are put back";
    // The database row is not covered by putting files back, so it is checked separately.
    EXPECT_EQ(EnterpriseHost(), "10.1.1.1");
    EXPECT_TRUE(system_.calls.isEmpty());
}

TEST_F(ServerSettingsTest, FailedRestartIsReportedAndKeepsTheDialogOpen)
{
    Listen("appservice", "transfer_port");
    // The configuration service is restarted after the address is stored, so the failure comes too
    // late to be a plain refusal.
    system_.stuck.insert("QuillonConfigServer");
    auto dialog = AddressDialog(TransferConfigButton, kAddress);
    dialog->btnSave->click();
    ASSERT_EQ(dialogs_.calls.size(), 1);
    EXPECT_TRUE(dialogs_.calls[0].contains("QuillonConfigServer")) << S(dialogs_.calls[0]);
    EXPECT_TRUE(dialog->isVisible());
    // A failed restart differs from a failed file step: the new address stays in the files, and
    // the open dialog allows another try.
    EXPECT_EQ(Client("appservice", "transfer_ip"), kAddress) << "the files keep the new address";
}

TEST_F(ServerSettingsTest, RefusalsAndWarningsOfTheAddress)
{
    Listen("appservice", "transfer_port");
    {
        // Blanks count as no address. The hint appears in the dialog's label, without a message
        // box.
        auto dialog = AddressDialog(TransferConfigButton, "  ");
        dialog->btnSave->click();
        EXPECT_EQ(dialog->lblTip->text(), "当前服务器IP地址");
        EXPECT_TRUE(dialogs_.calls.isEmpty());
    }
    {
        // The public address has a hint of its own, since a host name is accepted there too.
        auto dialog = AddressDialog(WanConfigButton, "");
        dialog->btnSave->click();
        EXPECT_EQ(dialog->lblTip->text(), "请输入公网能访问到的域名或IP地址");
    }
    const TTree before = Tree();
    {
        // Gives this address an answer to the echo, so the refusal is due to the address and not
        // to a missing reply.
        system_.pingAnswers["127.0.0.1"] = "127.0.0.1　32　　　0ms";
        auto dialog = AddressDialog(TransferConfigButton, "127.0.0.1");
        dialog->btnSave->click();
        EXPECT_EQ(dialogs_.calls, QStringList{"错误提示|系统不接受此IP：127.0.0.1,请重新输入！"});
        EXPECT_TRUE(dialog->IpEdt->text().isEmpty());
        EXPECT_TRUE(dialog->isVisible());
    }
    EXPECT_EQ(Tree(), before);
    EXPECT_TRUE(system_.calls.isEmpty());
    // An address that does not answer an echo is saved after the warning.
    system_.pingAnswers.remove(kAddress);
    // Drops the message of the refused loopback address, so the warning is expected on its own.
    dialogs_.calls.clear();
    auto dialog = AddressDialog(TransferConfigButton, kAddress);
    dialog->btnSave->click();
    EXPECT_EQ(dialogs_.calls,
              QStringList{"警告|输入的地址无效或无法ping通，有可能导致无法连接，请注意风险！"});
    // The warning does not stop the save. The transfer port opened at the start of the test still
    // answers, so the port check passes.
    EXPECT_FALSE(dialog->isVisible()) << S(dialogs_.calls.join("\n"));
    EXPECT_EQ(Client("appservice", "transfer_ip"), kAddress);
}

TEST_F(ServerSettingsTest, PublicAddressIsSavedWithoutPortCheckAndClearedAgain)
{
    const QString published = Path(QString(UpdateFolder) + ServerCfgWlanFile);
    {
        // Without a stored public address, 取消配置 only closes the dialog.
        auto dialog = AddressDialog(WanConfigButton, "");
        const TTree before = Tree();
        dialog->btnCancel->click();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(Tree(), before);
        EXPECT_TRUE(system_.calls.isEmpty());
    }
    // An echo answer avoids the warning. No listener is set up, so the save would fail if it tried
    // the ports of this address.
    system_.pingAnswers["im.example.com"] = "ok";
    auto dialog = AddressDialog(WanConfigButton, "im.example.com");
    dialog->btnSave->click();
    EXPECT_TRUE(dialogs_.calls.isEmpty());
    EXPECT_FALSE(dialog->isVisible()) << S(dialogs_.calls.join("\n"));
    EXPECT_EQ(Client("appservice", "WLan_ip"), "im.example.com");
    EXPECT_TRUE(ReadText(published).contains("im.example.com"));
    // The public address takes the place of the internal one in the enterprise row.
    EXPECT_EQ(EnterpriseHost(), "im.example.com");
    EXPECT_TRUE(IMRoot->WLanFlag);
    EXPECT_EQ(system_.calls, QStringList({kRestartConfig[0], kRestartConfig[1]}));

    // A second dialog now finds a stored public address, so its cancel button clears the
    // configuration, where the first one just closed.
    auto clearing = AddressDialog(WanConfigButton, "im.example.com");
    clearing->btnCancel->click();
    EXPECT_FALSE(clearing->isVisible());
    EXPECT_TRUE(clearing->IpEdt->text().isEmpty());
    EXPECT_TRUE(Client("appservice", "WLan_ip").isEmpty());
    EXPECT_FALSE(QFile::exists(published));
    EXPECT_EQ(EnterpriseHost(), "10.1.1.1");
    EXPECT_FALSE(IMRoot->WLanFlag);
    // Clearing restarts the configuration service as saving does. AddressDialog emptied the
    // record, so the calls of the earlier save are not counted again.
    EXPECT_EQ(system_.calls, QStringList({kRestartConfig[0], kRestartConfig[1]}));
}

}  // namespace
