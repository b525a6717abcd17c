// The login dialog and the notice that leads to it, against private copies of the
// suite's databases: each message with its colour and the field that gets the
// focus, trimmed fields, the MD5 password mode, the keyboard, and the way through
// the root object.
#include "console_dbtest.h"
#include "QLSysUtils.h"
#include "dialogs_fake.h"
#include "uLogin.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace qt = quillon::testing;

namespace {

const QColor kRed = ToQColor(0x0000FF);

class LoginDialogTest : public ConsoleDatabaseTest<LoginDialogTest> {
public:
    static constexpr const char* kStem = "_kvlogindlg";
    static std::string Prepare(const std::string& suffix)
    {
        return qt::exec("orb5" + suffix,
                        "insert into t_user (PID, AccountID, JID, LoginName, UserName, Password, "
                        "IMPassword, superadmin) values "
                        "(21, 1, 'zoe@quillon.local', 'zoe', 'Zoe', 'zoe1', 'zoe1', '0')");
    }

    void SetUp() override
    {
        ConsoleDatabaseTest::SetUp();
        TestApp();
        CreateRootOnTestDatabases();
        LoggedIn = false;
        AdminPID.clear();
    }
    void TearDown() override
    {
        qt::exec("orb5" + suffix_, "update t_user set Password = 'tulip904' where PID = 1");
        LoggedIn = false;
        ConsoleDatabaseTest::TearDown();
    }

    struct TTyped {
        QString message;
        QColor colour;
        QString focus;
        bool accepted = false;
    };
    // Types both fields into a fresh dialog and presses its button.
    static TTyped Login(const QString& user, const QString& password)
    {
        TFrmLogin dialog;
        dialog.show();
        QTest::keyClicks(dialog.findChild<QLineEdit*>("edtUser"), user);
        QTest::keyClicks(dialog.findChild<QLineEdit*>("edtPwd"), password);
        QTest::mouseClick(dialog.findChild<QPushButton*>("btnLogin"), Qt::LeftButton);
        const QLabel* message = dialog.findChild<QLabel*>("lbMsg");
        QWidget* focus = dialog.focusWidget();
        return {message->text(), message->palette().color(QPalette::WindowText),
                focus ? focus->objectName() : QString(), dialog.result() == QDialog::Accepted};
    }
};

}  // namespace

TEST_F(LoginDialogTest, LoginSucceedsOrSaysWhyInRed)
{
    const struct {
        const char* user;
        const char* password;
        const char* message;  // nullptr: logged in
        const char* focus;
    } cases[] = {
        {"", "tulip904", "请您输入用户名", "edtUser"},
        {"   ", "tulip904", "请您输入用户名", "edtUser"},
        {"admin", "", "请您输入密码", "edtPwd"},
        {"admin", "   ", "请您输入密码", "edtPwd"},
        {"nobody", "tulip904", "用户不存在", "edtPwd"},
        {"admin", "tulip905", "密码不正确", "edtPwd"},
        {"zoe", "zoe1", "您不是超级管理员帐户", "edtPwd"},
        {"admin' or '1'='1", "x", "用户不存在", "edtPwd"},
        {" admin ", " tulip904 ", nullptr, nullptr},  // both trimmed
    };
    for (const auto& c : cases) {
        LoggedIn = false;
        const TTyped result = Login(QString::fromUtf8(c.user), QString::fromUtf8(c.password));
        const std::string name = std::string(c.user) + "/" + c.password;
        EXPECT_EQ(result.accepted, !c.message) << name;
        EXPECT_EQ(LoggedIn, !c.message) << name;
        if (!c.message) {
            EXPECT_EQ(S(result.message), "") << name;
            EXPECT_EQ(S(AdminPID), "1");
            continue;
        }
        EXPECT_EQ(S(result.message), c.message) << name;
        EXPECT_EQ(result.colour, kRed) << name;
        EXPECT_EQ(S(result.focus), c.focus) << name;
    }
}

TEST_F(LoginDialogTest, InMD5ModeTheDigestOfTheTrimmedPasswordIsCompared)
{
    qt::exec("orb5" + suffix_, "update t_user set Password = md5('tulip904') where PID = 1");
    IMRoot->MD5Login = true;
    EXPECT_TRUE(Login("admin", " tulip904 ").accepted);
    EXPECT_EQ(S(Login("admin", "tulip905").message), "密码不正确");
    IMRoot->MD5Login = false;
    EXPECT_EQ(S(Login("admin", "tulip904").message), "密码不正确");
}

TEST_F(LoginDialogTest, ADatabaseThatWentAwaySaysSoInsteadOfAnEmptyLine)
{
    config_.Port = "1";  // nothing listens there
    DataModule1->UniConn_MySql.Disconnect();
    const TTyped result = Login("admin", "tulip904");
    EXPECT_FALSE(result.accepted);
    EXPECT_FALSE(LoggedIn);
    EXPECT_EQ(S(result.message), "当前数据库服务不正常，请检查！");
    EXPECT_EQ(result.colour, kRed);
}

TEST_F(LoginDialogTest, EnterMovesToThePasswordAndThenLogsIn)
{
    TFrmLogin dialog;
    dialog.show();
    auto* user = dialog.findChild<QLineEdit*>("edtUser");
    auto* password = dialog.findChild<QLineEdit*>("edtPwd");
    auto* message = dialog.findChild<QLabel*>("lbMsg");
    EXPECT_EQ(password->maxLength(), 16);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_EQ(S(message->text()), "请您输入用户名");
    SaveShot(&dialog, "login_without_user");
    // Typing clears the message.
    QTest::keyClicks(user, "admin");
    EXPECT_TRUE(message->text().isEmpty());
    QTest::keyClick(user, Qt::Key_Return);
    EXPECT_EQ(dialog.focusWidget(), password);
    EXPECT_FALSE(LoggedIn);
    QTest::keyClicks(password, "tulip904");
    QTest::keyClick(password, Qt::Key_Enter);
    EXPECT_TRUE(LoggedIn);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(LoginDialogTest, NoticeLeadsToTheLoginOnlyThroughItsLink)
{
    IMRoot->ConfigDB->IP = config_.IP;
    IMRoot->ConfigDB->Port = config_.Port;
    IMRoot->ConfigDB->DBUserName = config_.DBUserName;
    IMRoot->ConfigDB->DBPsw = config_.DBPsw;
    TRecordingDialogs dialogs;
    TDialogsScope dialogsScope(&dialogs);
    for (const char* choice : {"btnOK", "lbLogin"}) {
        LoggedIn = false;
        QStringList shown;
        // Answers the notice with the choice, then logs in when a login dialog follows.
        std::function<void()> answer = [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) {
                QTimer::singleShot(10, answer);
                return;
            }
            shown << modal->windowTitle();
            SaveShot(modal, modal->objectName());
            if (modal->objectName() == "FrmNotice") {
                QTest::mouseClick(modal->findChild<QWidget*>(choice), Qt::LeftButton);
                if (QString(choice) == "lbLogin")
                    QTimer::singleShot(0, answer);
                return;
            }
            QTest::keyClicks(modal->findChild<QLineEdit*>("edtUser"), "admin");
            QTest::keyClicks(modal->findChild<QLineEdit*>("edtPwd"), "tulip904");
            QTest::keyClick(modal->findChild<QLineEdit*>("edtPwd"), Qt::Key_Return);
        };
        QTimer::singleShot(0, answer);
        const bool ok = IMRoot->ShowNoticeDialog();
        const bool viaLink = QString(choice) == "lbLogin";
        EXPECT_EQ(ok, viaLink) << choice;
        EXPECT_EQ(LoggedIn, viaLink) << choice;
        EXPECT_EQ(shown, viaLink ? QStringList({"提示", "用户登录"}) : QStringList{"提示"}) << choice;
        EXPECT_TRUE(FrmNotice.isNull() && FrmLogin.isNull()) << choice;
    }
    EXPECT_TRUE(dialogs.calls.isEmpty());
}
