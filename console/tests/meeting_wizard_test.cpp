// The video-meeting wizard: its four steps, the interface check against a loopback
// server (answer and no answer), saving v2.ini and the meeting settings with the
// configuration server's restart, reopening on the summary and cancelling.
#include "QLSkinButton.h"
#include "QL_UI_V2Oper.h"
#include "console_test.h"
#include "held_port.h"
#include "http_loopback.h"
#include "recording_fakes.h"
#include "uAddOnConfig.h"
#include "uConfigTemplates.h"
#include "uIMRoot.h"
#include "uMain.h"
#include "uWebLinks.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>

namespace {

std::string S(const QString& s)
{
    return s.toStdString();
}

constexpr const char* kOutconfig = "xampp/htdocs/uc/app/config/outconfig.php";

class MeetingWizardTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        WriteBytes(TemplateFolder() + UcWebTemplates + "outconfig.php",
                   "<?php $s='meeting_soap'; $a='meeting_apisoap'; $u='meeting_user';\n");
        IniWriteString(ConsoleFolder + ClientConfigFile, "appservice", "apache22_ip", "10.0.0.8");
        IniWriteString(ConsoleFolder + ClientConfigFile, "appservice", "apache22_port2", "14132");
        system_.SetState("QuillonConfigServer", SERVICE_RUNNING);
        main_.show();
    }

    TUI_V2Oper* Open()
    {
        wizard_ = new TUI_V2Oper(&main_);
        wizard_->CheckTimeoutMs = 1000;
        wizard_->RestartPauseMs = 0;
        wizard_->show();
        return wizard_;
    }
    void Next() { QTest::mouseClick(wizard_->btnNext, Qt::LeftButton, {}, {30, 12}); }
    void Prev() { QTest::mouseClick(wizard_->btnPrev, Qt::LeftButton, {}, {30, 12}); }
    static void Type(QLineEdit* edit, const QString& text) { edit->setText(text); }
    QString Port() const { return QString::number(meeting_.Port()); }
    QString V2(const char* key) const { return ReadIniValue(V2IniFile, "V2Config", key); }
    bool Closed() { return QTest::qWaitFor([&] { return wizard_.isNull(); }, 5000); }
    std::pair<std::string, bool> Message() const { return MessageLine(wizard_->lbMsg); }
    // Which of the three buttons show, where they stand and what Next says.
    std::string Buttons() const
    {
        QStringList parts;
        for (TQLSkinButton* b : {wizard_->btnPrev, wizard_->btnNext, wizard_->btnClose})
            if (b->isVisible())
                parts << QString("%1@%2").arg(b->Caption()).arg(b->x());
        return S(parts.join(' '));
    }
    bool NavEnabled() const
    {
        return wizard_->btnPrev->isEnabled() && wizard_->btnNext->isEnabled() &&
               wizard_->btnClose->isEnabled() && !wizard_->edtUser->isReadOnly();
    }

    QApplication& app_ = TestApp();
    // The meeting server's interface: answers what `wsdl_` says (nullopt: nothing).
    std::optional<THttpAnswer> wsdl_ = THttpAnswer{200, "text/xml", "<definitions/>"};
    std::function<void()> onRequest_;  // runs while the wizard waits for the answer
    std::function<std::optional<THttpAnswer>(const THttpRequest&)> serve_ =
        [this](const THttpRequest&) { return wsdl_; };
    THttpLoopback meeting_{[this](const THttpRequest& request) {
        if (onRequest_)
            onRequest_();
        return serve_(request);
    }};
    TRecordingFakes fakes_;
    TRecordingSystem& system_ = fakes_.system;
    TRecordingDialogs& dialogs_ = fakes_.dialogs;
    TRecordingShell& shell_ = fakes_.shell;
    QWidget main_;
    QPointer<TUI_V2Oper> wizard_;
};

}  // namespace

TEST_F(MeetingWizardTest, NewConfigurationIsCheckedSavedAndTheConfigServerRestarted)
{
    Open();
    EXPECT_EQ(wizard_->windowModality(), Qt::WindowModal);
    EXPECT_EQ(wizard_->Step(), 0);
    EXPECT_EQ(Buttons(), "下一步@276 关闭@360");
    Type(wizard_->edtServerIP, "127.0.0.1");
    Type(wizard_->edtPort, Port());
    SaveShot(wizard_, "v2oper_step0_server");
    Next();
    ASSERT_EQ(wizard_->Step(), 1) << Message().first;
    EXPECT_EQ(wizard_->PCV2->currentWidget()->objectName(), "pgcAPI");
    EXPECT_EQ(Buttons(), "上一步@192 下一步@276 关闭@360");
    EXPECT_EQ(S(wizard_->edtAPIServer->text()), "127.0.0.1") << "the server's address by default";
    EXPECT_EQ(wizard_->edtAPIPort->text(), Port());
    SaveShot(wizard_, "v2oper_step1_interface");
    std::pair<std::string, bool> during;
    bool navDuring = true;
    bool closedDuring = true;
    onRequest_ = [&] {
        during = Message();
        navDuring = NavEnabled();
        SaveShot(wizard_, "v2oper_step1_checking");
        closedDuring = wizard_->close();
    };
    Next();
    EXPECT_EQ(during, std::make_pair(std::string("正在检测地址是否正常..."), false)) << "green";
    EXPECT_FALSE(navDuring) << "buttons off while the check runs";
    EXPECT_FALSE(closedDuring) << "no close while the check runs";
    ASSERT_EQ(wizard_->Step(), 2) << Message().first;
    ASSERT_EQ(meeting_.Requests().size(), 1);
    EXPECT_EQ(meeting_.Requests()[0].method, "GET");
    EXPECT_EQ(meeting_.Requests()[0].target, "/fmws/services/WsService?wsdl");
    EXPECT_TRUE(NavEnabled());
    EXPECT_TRUE(system_.calls.isEmpty()) << "nothing saved before the last step";
    EXPECT_FALSE(QFileInfo::exists(Path(V2IniFile)));

    Type(wizard_->edtUser, " meet ");
    Type(wizard_->edtPwd, "pw");
    SaveShot(wizard_, "v2oper_step2_account");
    Next();
    ASSERT_EQ(wizard_->Step(), 3) << Message().first;
    SaveShot(wizard_, "v2oper_step3_success");
    EXPECT_EQ(Buttons(), "上一步@276 完成@360");
    EXPECT_EQ(S(wizard_->lbSerInfoExt->text()), S("127.0.0.1:" + Port()));
    EXPECT_EQ(S(wizard_->lbApiInfoExt->text()), S("127.0.0.1:" + Port()));
    EXPECT_EQ(S(wizard_->lbUserInfoExt->text()), "用户名: meet   密码: ***");
    EXPECT_EQ(S(V2("IP")), "127.0.0.1");
    EXPECT_EQ(V2("Port"), Port());
    EXPECT_EQ(S(V2("APIIP")), "127.0.0.1");
    EXPECT_EQ(S(V2("User")), "meet");
    EXPECT_EQ(S(V2("Pwd")), "pw");
    EXPECT_EQ(S(V2("downurl")), S("http://127.0.0.1:" + Port() + "/fm/download/vazarezuvidu.exe"));
    EXPECT_TRUE(V2("browserurl").startsWith("http://10.0.0.8:14132/Meeting/www/list.php?"));
    EXPECT_EQ(S(QString::fromLatin1(ReadBytes(Path(kOutconfig)))),
              S("<?php $s='127.0.0.1:" + Port() + "'; $a='127.0.0.1:" + Port() +
                "'; $u='meet';\r\n"));
    EXPECT_EQ(system_.calls,
              QStringList({"stop QuillonConfigServer", "start QuillonConfigServer"}));
    EXPECT_EQ(system_.lastTries, 30);
    Next();
    EXPECT_TRUE(Closed()) << "完成 closes";
}

TEST_F(MeetingWizardTest, FailedInterfaceCheckKeepsTheWizardOnStepOne)
{
    const THeldPort closed(THeldPort::ForTest);  // refuses connections while the test runs
    ASSERT_GT(closed.Port(), 0);
    const struct {
        const char* name;
        std::optional<THttpAnswer> answer;
        bool closed;
    } cases[] = {
        {"no answer", std::nullopt, false},
        {"not found", THttpAnswer{404, "text/html", "<html>gone</html>"}, false},
        {"empty body", THttpAnswer{200, "text/xml", ""}, false},
        {"nobody listening", THttpAnswer{}, true},
    };
    for (const auto& c : cases) {
        wsdl_ = c.answer;
        Open();
        Type(wizard_->edtServerIP, "127.0.0.1");
        Type(wizard_->edtPort, c.closed ? QString::number(closed.Port()) : Port());
        Next();
        ASSERT_EQ(wizard_->Step(), 1) << c.name;
        Next();
        EXPECT_EQ(wizard_->Step(), 1) << c.name;
        EXPECT_EQ(Message(), std::make_pair(std::string("接口地址访问失败,请重新配置"), true))
            << c.name;
        EXPECT_TRUE(NavEnabled()) << c.name << ": the buttons work again";
        EXPECT_EQ(wizard_->focusWidget(), wizard_->edtAPIServer) << c.name;
        SaveShot(wizard_, "v2oper_step1_check_failed");

        // A working address then passes.
        wsdl_ = THttpAnswer{200, "text/xml", "<definitions/>"};
        wizard_->edtAPIPort->selectAll();
        QTest::keyClicks(wizard_->edtAPIPort, Port());
        EXPECT_EQ(S(wizard_->lbMsg->text()), "") << "an edit empties the message line";
        Next();
        EXPECT_EQ(wizard_->Step(), 2) << c.name << ": " << Message().first;
        wizard_->close();
        ASSERT_TRUE(Closed());
    }
    EXPECT_FALSE(QFileInfo::exists(Path(V2IniFile)));
}

TEST_F(MeetingWizardTest, EmptyFieldsAreNamedInRedAndKeepTheStep)
{
    const struct {
        int step;
        const char* emptied;
        const char* message;
    } cases[] = {
        {0, "edtServerIP", "请输入服务器IP或接口访问IP"},
        {0, "edtPort", "请输入访问端口"},
        {1, "edtAPIServer", "请输入服务器IP或接口访问IP"},
        {1, "edtAPIPort", "请输入访问端口"},
        {2, "edtUser", "请输入用户名"},
        {2, "edtPwd", "请输入密码"},
    };
    for (const auto& c : cases) {
        Open();
        for (auto [name, text] : {std::pair{"edtServerIP", QString("127.0.0.1")},
                                  std::pair{"edtPort", Port()}, std::pair{"edtUser", QString("m")},
                                  std::pair{"edtPwd", QString("p")}})
            Type(wizard_->findChild<QLineEdit*>(name), text);
        for (int i = 0; i < c.step; ++i)
            Next();
        ASSERT_EQ(wizard_->Step(), c.step) << c.emptied;
        Type(wizard_->findChild<QLineEdit*>(c.emptied), "  ");
        Next();
        EXPECT_EQ(wizard_->Step(), c.step) << c.emptied;
        EXPECT_EQ(Message(), std::make_pair(std::string(c.message), true)) << c.emptied;
        wizard_->close();
        ASSERT_TRUE(Closed());
    }
    EXPECT_TRUE(system_.calls.isEmpty());
}

TEST_F(MeetingWizardTest, StoredConfigurationOpensOnTheSummaryAndIsKeptWhenUnchanged)
{
    WriteAnsi(Path(V2IniFile), QString("[V2Config]\nIP=127.0.0.1\nPort=%1\nAPIIP=127.0.0.1\n"
                                       "APIPort=%1\nUser=meet\nPwd=pw\n")
                                   .arg(Port()));
    const QByteArray stored = ReadBytes(Path(V2IniFile));
    Open();
    EXPECT_EQ(wizard_->Step(), 3);
    EXPECT_EQ(S(wizard_->lbSerInfoExt->text()), S("127.0.0.1:" + Port()));
    EXPECT_EQ(S(wizard_->lbUserInfoExt->text()), "meet  ***");

    // Back through the stored values, and on again.
    Prev();
    EXPECT_EQ(S(wizard_->edtUser->text()), "meet");
    Prev();
    EXPECT_EQ(S(wizard_->edtAPIServer->text()), "127.0.0.1");
    Type(wizard_->edtAPIServer, "10.1.1.1");
    Prev();
    EXPECT_EQ(wizard_->Step(), 0);
    EXPECT_EQ(Buttons(), "下一步@276 关闭@360");
    Next();
    EXPECT_EQ(S(wizard_->edtAPIServer->text()), "127.0.0.1") << "step 0 sets the interface address";
    Next();
    Next();
    EXPECT_EQ(wizard_->Step(), 3) << Message().first;
    EXPECT_TRUE(meeting_.Requests().isEmpty()) << "an unchanged interface is not checked";
    EXPECT_TRUE(system_.calls.isEmpty()) << "an unchanged configuration is not saved";
    EXPECT_EQ(ReadBytes(Path(V2IniFile)), stored);
    EXPECT_FALSE(QFileInfo::exists(Path(kOutconfig)));
}

TEST_F(MeetingWizardTest, ConfigurationThatCannotBeWrittenIsReportedInRed)
{
    QFile::remove(TemplateFolder() + UcWebTemplates + "outconfig.php");
    Open();
    Type(wizard_->edtServerIP, "127.0.0.1");
    Type(wizard_->edtPort, Port());
    Type(wizard_->edtUser, "meet");
    Type(wizard_->edtPwd, "pw");
    Next();
    Next();
    Next();
    EXPECT_EQ(wizard_->Step(), 2);
    EXPECT_EQ(Message(), std::make_pair(std::string("配置保存失败"), true));
    SaveShot(wizard_, "v2oper_step2_save_failed");
    EXPECT_TRUE(NavEnabled());
    EXPECT_FALSE(QFileInfo::exists(Path(V2IniFile)));
    EXPECT_TRUE(system_.calls.isEmpty());
}

TEST_F(MeetingWizardTest, CancellingTheConfigurationAsksThenDeletesIt)
{
    WriteAnsi(Path(V2IniFile),
              "[V2Config]\nIP=10.0.0.20\nPort=8080\nAPIIP=10.0.0.21\nAPIPort=9090\n");
    Open();
    ASSERT_EQ(wizard_->Step(), 3);
    dialogs_.answer = MB_CANCEL;
    QTest::mouseClick(wizard_->lbCancelV2, Qt::LeftButton);
    ASSERT_EQ(dialogs_.calls, QStringList{"提示|您确认取消当前的视频会议室配置?"});
    EXPECT_EQ(dialogs_.icons.last(), TMsgIcon::Question);
    EXPECT_EQ(dialogs_.buttonSets.last(), MB_OK | MB_CANCEL | MB_DEFBUTTON2);
    EXPECT_TRUE(QFileInfo::exists(Path(V2IniFile)));

    dialogs_.answer = MB_OK;
    QTest::mouseClick(wizard_->lbCancelV2, Qt::LeftButton);
    EXPECT_TRUE(Closed());
    EXPECT_FALSE(QFileInfo::exists(Path(V2IniFile)));
    EXPECT_TRUE(system_.calls.isEmpty()) << "the configuration server keeps running";
}

TEST_F(MeetingWizardTest, HelpLinkOpensTheMeetingHelpPage)
{
    Open();
    QTest::mouseClick(wizard_->RzLabel9, Qt::LeftButton);
    EXPECT_EQ(shell_.opened, QStringList{GetVideoMeetingHelpUrl()});
}

TEST_F(MeetingWizardTest, InterfaceCheckFollowsRedirects)
{
    const struct {
        const char* name;
        QByteArray target;
        bool answered;
    } cases[] = {
        {"to the description", "/real?wsdl", true},
        {"to nothing", "/gone", false},
    };
    for (const auto& c : cases) {
        serve_ = [&](const THttpRequest& request) -> std::optional<THttpAnswer> {
            if (request.target == MeetingWsdlPath)
                return THttpAnswer{302, "text/html", "", {{"Location", c.target}}};
            if (request.target == "/real?wsdl")
                return THttpAnswer{200, "text/xml", "<definitions/>"};
            return THttpAnswer{404, "text/html", "<html>gone</html>"};
        };
        const qsizetype before = meeting_.Requests().size();
        EXPECT_EQ(CheckMeetingService("127.0.0.1", Port(), 2000), c.answered) << c.name;
        EXPECT_EQ(meeting_.Requests().size() - before, 2) << c.name;
    }
}

TEST_F(MeetingWizardTest, HiddenOKSavesEvenUnchangedValuesAndCloses)
{
    WriteAnsi(Path(V2IniFile), QString("[V2Config]\nIP=127.0.0.1\nPort=%1\nAPIIP=127.0.0.1\n"
                                       "APIPort=%1\nUser=meet\nPwd=pw\n")
                                   .arg(Port()));
    Open();
    EXPECT_FALSE(wizard_->btnOK->isVisible());
    wizard_->btnOK->Click();
    EXPECT_TRUE(Closed()) << Message().first;
    EXPECT_EQ(system_.calls,
              QStringList({"stop QuillonConfigServer", "start QuillonConfigServer"}));
    EXPECT_TRUE(V2("downurl").endsWith("/fm/download/vazarezuvidu.exe"));
}

TEST_F(MeetingWizardTest, RootObjectMakesTheWizardAnewAfterItClosed)
{
    IMRoot = new TIMRoot;
    IMRoot->MainWindowHandle = &main_;
    QPointer<QWidget> first = IMRoot->ShowV2OperDialog();
    ASSERT_TRUE(qobject_cast<TUI_V2Oper*>(first.data()));
    EXPECT_EQ(first->parentWidget(), &main_);
    EXPECT_EQ(first->windowTitle(), QString::fromUtf8("视频会议室配置"));
    EXPECT_EQ(IMRoot->ShowV2OperDialog(), first.data()) << "one while open";
    first->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull() && UI_V2Oper.isNull(); }, 5000));
    QWidget* second = IMRoot->ShowV2OperDialog();
    EXPECT_TRUE(qobject_cast<TUI_V2Oper*>(second));
    delete second;
    delete IMRoot;
    IMRoot = nullptr;
}
