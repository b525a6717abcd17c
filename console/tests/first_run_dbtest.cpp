// The first-run wizard driven like an administrator over an existing database
// server (the private MariaDB, reached at 127.0.0.2 through a forwarder, as the
// wizard refuses 127.0.0.1): every step through to OK, a wrong password and an
// unreachable server, a failed server-address step and services that do not start.
// The services and scripts are the recording fake; the databases are the suite's
// own of the private server, loaded anew from db/ when the program ends.
#include "QLSkinButton.h"
#include "QL_UI_IMConfigMain.h"
#include "config_files.h"
#include "console_dbtest.h"
#include "dialogs_fake.h"
#include "held_port.h"
#include "system_fake.h"
#include "tcp_forward.h"
#include "uConfigWizard.h"
#include "uSuiteServices.h"
#include "uXMLCtrl.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <sys/stat.h>

namespace {

constexpr const char* kAddress = "127.0.0.2";

int FileMode(const QString& path)
{
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QString U8(const char* s)
{
    return QString::fromUtf8(s);
}

struct FirstRunSuite {
    static constexpr const char* kStem = "firstrun";
    static std::string Prepare(const std::string&) { return {}; }
};

class FirstRunTest : public ConsoleDatabaseTest<FirstRunSuite> {
protected:
    static void TearDownTestSuite()
    {
        // The suite's databases as the tests that share the server expect them.
        quillon::testing::fresh_databases("");
        ConsoleDatabaseTest<FirstRunSuite>::TearDownTestSuite();
    }
    void SetUp() override
    {
        TestApp();
        ConsoleDatabaseTest<FirstRunSuite>::SetUp();
        InstallShippedTemplates(ConsoleFolder);
        const QString source = qEnvironmentVariable("QUILLON_SOURCE_DIR");
        QDir().mkpath(ServerCoreFolder());
        QFile::copy(source + "/storage/core/config.xml.in", ServerCoreFolder() + "config.xml");
        for (const char* folder : {"netfilesServer", "offlineServer"}) {
            const QString xml = QString("%1/FileZilla Server.xml").arg(folder);
            QDir().mkpath(Path(folder));
            QFile::copy(source + "/suite/settings/QuillonAppServer/" + xml, Path(xml));
        }
        WriteBytes(Path("netfilesServer/Init_QuillonFileArkServer.sh"), "#!/bin/sh\n");
        QDir().mkpath(Path(UpdateFolder));
        WriteAnsi(Path(ClientConfigFile),
                  "[onetime]\r\nfirsttime=true\r\n[appservice]\r\nmysql_port=3310\r\n");
        WriteAnsi(Path(DBConfigFile), "[DBConfig]\r\nIP=\r\nPort=3310\r\n");
        system_.localIPs = {kAddress};
        for (const TServiceInstaller& installer : ServiceInstallers)
            system_.SetState(installer.service, SERVICE_STOPPED);
        system_.SetState(MySqlServiceName, SERVICE_RUNNING);
        dialogs_.answer = MB_YES;
        forward_ = std::make_unique<TTcpForward>(kAddress, config_.Port.toInt());
        ASSERT_NE(forward_->Port(), 0);
        AdminPID.clear();
        IMRoot = new TIMRoot;
        wizard_ = std::make_unique<TUI_IMConfigMain>();
        wizard_->show();
    }
    void TearDown() override
    {
        wizard_.reset();
        forward_.reset();
        ConsoleDatabaseTest<FirstRunSuite>::TearDown();
    }

    QString Page() const
    {
        return wizard_->findChild<QStackedWidget*>("PgcSetConfig")->currentWidget()->objectName();
    }
    template <class T = QLineEdit>
    T* Child(const char* name) const
    {
        T* child = wizard_->findChild<T*>(name);
        EXPECT_TRUE(child) << name;
        return child;
    }
    void Click(const char* name)
    {
        if (auto* button = wizard_->findChild<QPushButton*>(name))
            QTest::mouseClick(button, Qt::LeftButton);
        else
            ADD_FAILURE() << name;
    }
    void Type(const char* name, const QString& text)
    {
        QLineEdit* edit = Child(name);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    // Step 1 with an existing server: the address is prefilled with the machine's one.
    void ChooseExistingServer()
    {
        wizard_->findChild<TQLSkinButton*>("qlskinbtnHavaDB")->Click();
        ASSERT_EQ(Page(), "TabSetDBCfg");
        EXPECT_EQ(Child("DBipedit")->text(), kAddress);
    }
    void EnterDatabase(const QString& port, const QString& password)
    {
        Type("SknedtPort", port);
        Type("DBuseredit", config_.DBUserName);
        Type("DBpsw", password);
        Click("BtnDBSave");
    }
    void PassDatabaseStep()
    {
        ChooseExistingServer();
        EnterDatabase(QString::number(forward_->Port()), config_.DBPsw);
        ASSERT_EQ(Page(), "TabDBSuccess") << dialogs_.calls.join("\n").toStdString();
        Click("btnDBSucessNext");
        ASSERT_EQ(Page(), "TabSetAppsCfg");
    }
    static std::string Sql(const std::string& sql) { return quillon::testing::scalar("orb5", sql); }

    TRecordingSystem system_;
    TSystemScope systemScope_{&system_};
    TRecordingDialogs dialogs_;
    TDialogsScope dialogsScope_{&dialogs_};
    std::unique_ptr<TTcpForward> forward_;
    std::unique_ptr<TUI_IMConfigMain> wizard_;
};

TEST_F(FirstRunTest, AnExistingServerIsSetUpStepByStepAndTheFirstRunEnds)
{
    PassDatabaseStep();
    if (HasFatalFailure())
        return;
    const QString port = QString::number(forward_->Port());
    EXPECT_EQ(Child<QLabel>("lblDBSucessTip")->text(),
              DBSuccessText(kAddress, port, config_.DBUserName, config_.DBPsw));
    EXPECT_EQ(ReadIniValue(DBConfigFile, "DBConfig", "IP"), kAddress);
    EXPECT_EQ(ReadIniValue(DBConfigFile, "DBConfig", "Port"), port);
    EXPECT_EQ(ReadIniValue(DBConfigFile, "DBConfig", "DBPsw"), config_.DBPsw);
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "mysql_port"), port);
    // The settings carry the password: the owner's only.
    EXPECT_EQ(FileMode(Path(DBConfigFile)), 0600);
    EXPECT_EQ(FileMode(Path(QString(WebConfFolder) + DBConfigFile)), 0600);
    // The three databases exist: no creation script ran.
    EXPECT_FALSE(system_.calls.join(" ").contains("DBInitialize")) << system_.calls.join(", ").toStdString();

    EXPECT_EQ(Child("AppsIPEdit")->text(), kAddress);
    SaveShot(wizard_.get(), "wizard-6-server-address");
    Click("BtnAppsSave");
    ASSERT_EQ(Page(), "TabConnectSuccessful") << dialogs_.calls.join("\n").toStdString();
    SaveShot(wizard_.get(), "wizard-7-server-address-saved");
    EXPECT_EQ(Child<QLabel>("IpLabel")->text(), U8("IP地址为：") + kAddress);
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "jabber", "jabber_ip"), kAddress);
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "FileArk_ip"), kAddress);
    EXPECT_EQ(Sql("select distinct Host from t_enterprise"), kAddress);
    EXPECT_TRUE(system_.calls.contains("kill didazura"));

    Click("Button7");
    ASSERT_EQ(Page(), "TabSetFilePathCfg");
    EXPECT_EQ(Child("FilePathEdit")->text(), Path("FileArk"));
    SaveShot(wizard_.get(), "wizard-8-storage-folder");
    Click("BtnFpathSave");
    ASSERT_EQ(wizard_->result(), QDialog::Accepted) << dialogs_.calls.join("\n").toStdString();
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "onetime", "firsttime"), "false");
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "wjgfilepath"), Path("FileArk"));
    EXPECT_TRUE(StoppedSuiteServices().isEmpty()) << StoppedSuiteServices().join(",").toStdString();
    EXPECT_FALSE(AdminPID.isEmpty());
    // The only question was the one about the disk's space; no warning came.
    EXPECT_EQ(dialogs_.calls,
              QStringList{U8("警告|请先确认该文件夹所在的磁盘是否有\r足够大的空间存放文件，是否继续？")});
}

TEST_F(FirstRunTest, AServerThatRefusesOrCannotBeReachedIsReportedAndNothingIsWritten)
{
    const QByteArray dbConfig = ReadBytes(Path(DBConfigFile));
    const QByteArray clientConfig = ReadBytes(Path(ClientConfigFile));
    const THeldPort closed(THeldPort::ForTest);  // refuses connections while the test runs
    ASSERT_GT(closed.Port(), 0);
    const struct {
        const char* what;
        int port;
        QString password;
    } cases[] = {
        {"wrong password", forward_->Port(), config_.DBPsw + "x"},
        {"nothing listens", closed.Port(), config_.DBPsw},
    };
    ChooseExistingServer();
    for (const auto& c : cases) {
        dialogs_.calls.clear();
        EnterDatabase(QString::number(c.port), c.password);
        EXPECT_EQ(dialogs_.calls, QStringList{U8(CaptionError) + "|" + U8(DBConnectFailedText)})
            << c.what;
        EXPECT_EQ(Page(), "TabConnectFail") << c.what;
        EXPECT_EQ(ReadBytes(Path(DBConfigFile)), dbConfig) << c.what;
        EXPECT_EQ(ReadBytes(Path(ClientConfigFile)), clientConfig) << c.what;
        EXPECT_FALSE(wizard_->DBSaved());
        Click("Btn_Turnback");
        EXPECT_EQ(Page(), "TabSetDBCfg") << c.what;
    }
}

TEST_F(FirstRunTest, AFailedServerAddressStepShowsTheFailurePageNotTheSuccess)
{
    PassDatabaseStep();
    if (HasFatalFailure())
        return;
    QFile::remove(ServerCoreFolder() + "config.xml");
    Click("BtnAppsSave");
    EXPECT_EQ(dialogs_.calls.last(), U8("错误提示|修改即时通讯配置失败！"));
    EXPECT_EQ(Page(), "TabConnectFail");
    Click("Btn_Turnback");
    EXPECT_EQ(Page(), "TabSetAppsCfg");
}

TEST_F(FirstRunTest, ServicesThatDoNotStartAreNamedAndTheFirstRunStays)
{
    system_.stuck = {IMServiceName, SMSServiceName};
    PassDatabaseStep();
    if (HasFatalFailure())
        return;
    Click("BtnAppsSave");
    ASSERT_EQ(Page(), "TabConnectSuccessful") << dialogs_.calls.join("\n").toStdString();
    Click("Button7");
    Click("BtnFpathSave");
    EXPECT_NE(wizard_->result(), QDialog::Accepted);
    EXPECT_EQ(dialogs_.calls.last(), U8(CaptionError) + "|" +
                                         ServicesFailedText({IMServiceName, SMSServiceName}));
    EXPECT_EQ(Page(), "TabConnectFail");
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "onetime", "firsttime"), "true");
}

}  // namespace
