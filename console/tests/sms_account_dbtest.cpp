// The SMS-centre account kept in smsdb.t_smsparam: saved with its salted hash,
// cleared, and the two rows always changed together; the account dialog binds and
// unbinds it against a loopback SMS centre and restarts the SMS service.
#include "console_dbtest.h"
#include "held_port.h"
#include "recording_fakes.h"
#include "soap_answer.h"
#include "uEntity.h"
#include "uMain.h"
#include "uSMSMgr.h"
#include "uSMSSetup.h"
#include "uSqlExecute.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

// Tests TSMSMgr on a real database with a known starting state: a fixed Param1 and an empty
// account. Row reads the table directly, so what the manager reports can be checked against what
// is stored.
class SmsAccountTest : public ConsoleDatabaseTest<SmsAccountTest> {
public:
    static constexpr const char* kStem = "_kvsms";
    static std::string Prepare(const std::string&) { return ""; }

protected:
    void SetUp() override
    {
        ConsoleDatabaseTest::SetUp();
        sms_ = Factory("smsdb");
        mgr_ = std::make_unique<TSMSMgr>(sms_.get());
        // A test that blocks the password row leaves its trigger behind. It has to go before the
        // reset below, which updates that very row.
        ASSERT_TRUE(Exec("drop trigger if exists t_smsparam_lock"));
        // One statement sets each row: Param1 gets a fixed value, so the expected hashes can be
        // computed, and the others become empty.
        ASSERT_TRUE(Exec("update t_smsparam set paramvalue = case paramkey when 'Param1' then "
                         "'20240101000000' else '' end"));
    }

    // The statement is sent only when the connection stands, so an unreachable database gives
    // false here.
    bool Exec(const QString& sql) { return sms_->Connect() && sms_->Execute->ExecSQL(sql); }
    QString Row(const char* key)
    {
        // The marker keeps a failed read apart from a row that is there but empty, which several
        // tests expect.
        QString value = "<failed>";
        if (sms_->Connect() &&
            sms_->Execute->Query(QString("select paramvalue from t_smsparam where paramkey = '%1'")
                                     .arg(key)))
            TEntity().GetField(0, value);
        return value;
    }

    // mgr_ works through a plain pointer to this factory. Declared first, the factory is destroyed
    // last.
    std::unique_ptr<TMySqlDBFac> sms_;
    std::unique_ptr<TSMSMgr> mgr_;
};

// The account dialog over the root object's SMS manager, owned by a stand-in main
// window; the SMS centre answers what `answer_` says.
class SmsSetupDialogTest : public SmsAccountTest {
protected:
    void SetUp() override
    {
        SmsAccountTest::SetUp();
        CreateRootOnTestDatabases();
        // The dialog uses the root object's own factory and manager, not sms_ and mgr_. Both are
        // pointed at the test's database and at the loopback centre.
        IMRoot->SMSFac->SetDatabaseName(Db("smsdb"));
        IMRoot->SMSFac->ConfigDB = &config_;
        IMRoot->SMSMgr->ServiceUrl = centre_.Url("/Service_ORB3rd.asmx");
        IMRoot->SMSMgr->TimeoutMs = 5000;
        system_.SetState(SMSServiceName, SERVICE_RUNNING);
        main_.show();
    }

    // The dialog as the root object shows it: created, then shown on its owner.
    TUI_SMSSetup* Open()
    {
        // The dialog frees itself when closed, so the tests hold it through a QPointer and never
        // delete it.
        dialog_ = new TUI_SMSSetup(&main_);
        dialog_->show();
        return dialog_;
    }
    // Returns when the attempt is over: the dialog waits for the centre inside the click, so the
    // message can be checked straight afterwards.
    void Bind(const QString& user, const QString& password)
    {
        dialog_->edtUser->setText(user);
        dialog_->edtPwd->setText(password);
        QTest::mouseClick(dialog_->btnOK, Qt::LeftButton);
    }
    // Waits until the dialog is freed, which is more than hidden. False after five seconds means
    // it stayed open.
    bool Closed() { return QTest::qWaitFor([&] { return dialog_.isNull(); }, 5000); }
    // The text of the message line and whether it is shown as an error: true for red, false for
    // green.
    std::pair<std::string, bool> Message() const { return MessageLine(dialog_->lbMsg); }

    QApplication& app_ = TestApp();
    // Accepted by default, with PID 77, which the portal test expects to find in the link. Tests
    // of a refusal replace it.
    QString answer_ = "<UserData><ReturnCode>11</ReturnCode><PID>77</PID></UserData>";
    std::function<void()> onCall_;  // runs while the dialog waits for the centre
    // Runs when a request arrives, which is in the middle of the dialog's wait. That gives onCall_
    // its chance to look at the half-finished binding.
    THttpLoopback centre_{[this](const THttpRequest& request) {
        if (onCall_)
            onCall_();
        return SoapResult(SoapOperation(request), answer_);
    }};
    TRecordingFakes fakes_;
    // These references point into fakes_, which must therefore be declared before them.
    TRecordingSystem& system_ = fakes_.system;
    TRecordingDialogs& dialogs_ = fakes_.dialogs;
    TRecordingShell& shell_ = fakes_.shell;
    QWidget main_;
    QPointer<TUI_SMSSetup> dialog_;
};

// Gives lower-case hex digits, the form in which the hash is stored.
std::string Md5(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

}  // namespace

TEST_F(SmsAccountTest, SavedAccountKeepsTheLoginNameAndTheSaltedHash)
{
    const struct {
        QString loginName;
        QString password;
    } cases[] = {
        {"corp01", "pa55"},
        {"o'brien", "it's"},   // quotes stay values
        {"短信帐号", "密码"},  // hashed in the console's code page
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(mgr_->SaveAccount(c.loginName, c.password)) << S(c.loginName);
        EXPECT_EQ(S(Row("username")), S(c.loginName));
        // Login name, password and Param1 are joined without a separator and then hashed. The
        // first two are converted to the console's code page, so hashing their UTF-8 bytes would
        // give another result for the Chinese case.
        EXPECT_EQ(S(Row("password")),
                  Md5(ToAnsi(c.loginName) + ToAnsi(c.password) + "20240101000000"));
        EXPECT_EQ(S(mgr_->GetUserName()), S(c.loginName));
        // The manager returns the stored hash. The password as typed is not kept in the table.
        EXPECT_EQ(S(mgr_->GetPassword()), S(Row("password")));
        EXPECT_EQ(S(mgr_->GetParam1()), "20240101000000");
    }

    ASSERT_TRUE(mgr_->ClearAccount());
    EXPECT_EQ(S(Row("username")), "") << "the row stays, emptied";
    EXPECT_EQ(S(Row("password")), "");
}

// Param1 goes into the hash, so without it no hash can be made. The save is refused as a whole and
// the login name isn't written either.
TEST_F(SmsAccountTest, AccountIsNotSavedWithoutParam1)
{
    ASSERT_TRUE(Exec("update t_smsparam set paramvalue = '' where paramkey = 'Param1'"));
    EXPECT_FALSE(mgr_->SaveAccount("corp01", "pa55"));
    EXPECT_EQ(S(Row("username")), "");
    EXPECT_EQ(S(Row("password")), "");
}

TEST_F(SmsAccountTest, FailedPasswordRowLeavesTheLoginNameAsItWas)
{
    ASSERT_TRUE(mgr_->SaveAccount("corp01", "pa55"));
    const QString hash = Row("password");
    // The trigger lets the login name through and fails only the password row. If the two updates
    // didn't succeed or fail together, "corp02" would be left beside the old hash.
    ASSERT_TRUE(Exec("create trigger t_smsparam_lock before update on t_smsparam for each row "
                     "if new.paramkey = 'password' then "
                     "signal sqlstate '45000' set message_text = 'password row locked'; end if"));
    EXPECT_FALSE(mgr_->SaveAccount("corp02", "other"));
    EXPECT_EQ(S(Row("username")), "corp01");
    // Clearing changes the same two rows and has to be undone in the same way.
    EXPECT_FALSE(mgr_->ClearAccount());
    EXPECT_EQ(S(Row("username")), "corp01");
    EXPECT_EQ(S(Row("password")), S(hash));
}

TEST_F(SmsAccountTest, UnreachableDatabaseGivesEmptyValuesAndFalse)
{
    // The open connection is dropped first. Otherwise it would go on serving, and the port set
    // next would never be tried.
    sms_->Disconnect();
    config_.Port = "1";
    EXPECT_FALSE(mgr_->SaveAccount("corp01", "pa55"));
    EXPECT_FALSE(mgr_->ClearAccount());
    EXPECT_EQ(S(mgr_->GetParam1()), "");
    EXPECT_EQ(S(mgr_->GetUserName()), "");
}

TEST_F(SmsSetupDialogTest, OpensWithTheStoredAccountAndBlocksTheMainWindow)
{
    ASSERT_TRUE(mgr_->SaveAccount("corp01", "pa55"));
    Open();
    EXPECT_EQ(S(dialog_->edtUser->text()), "corp01");
    // The password field is filled with the digest, which is how the dialog can recognise an
    // account submitted unchanged.
    EXPECT_EQ(S(dialog_->edtPwd->text()), S(Row("password"))) << "the stored digest";
    EXPECT_EQ(dialog_->edtPwd->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog_->windowModality(), Qt::WindowModal);
    EXPECT_EQ(S(dialog_->lbMsg->text()), "");
    SaveShot(dialog_, "sms_setup_bound");
    dialog_->close();
    EXPECT_TRUE(Closed()) << "freed when closed";
}

TEST_F(SmsSetupDialogTest, AcceptedAccountIsSavedAndTheSmsServiceRestarted)
{
    Open();
    std::pair<std::string, bool> during;
    bool bindEnabled = true;
    bool closedDuring = true;
    // Runs during the wait. The findings go into locals because the dialog is gone by the time
    // they are checked.
    onCall_ = [&] {
        during = Message();
        bindEnabled = dialog_->btnOK->isEnabled();
        SaveShot(dialog_, "sms_setup_checking");
        // close() returns false when the form ignores the close event, so the dialog has to
        // survive this attempt.
        closedDuring = dialog_->close();
    };
    Bind("corp01", "pa55");
    ASSERT_TRUE(Closed()) << Message().first;
    EXPECT_EQ(during, std::make_pair(std::string("正在检测用户名和密码..."), false)) << "green";
    EXPECT_FALSE(bindEnabled);
    EXPECT_FALSE(closedDuring) << "no close while the centre is awaited";
    ASSERT_EQ(centre_.Requests().size(), 1);
    EXPECT_EQ(S(SoapOperation(centre_.Requests()[0])), "ModuleAuth");
    EXPECT_EQ(S(Row("username")), "corp01");
    EXPECT_EQ(S(Row("password")), S(SmsPasswordHash("corp01", "pa55", "20240101000000")));
    // The service is restarted once, after the centre has accepted the account, so that it picks
    // up the new rows.
    EXPECT_EQ(system_.calls, QStringList({"stop quillonsmsserver", "start quillonsmsserver"}));
    EXPECT_EQ(system_.lastTries, 30);
}

// The first three cases are decided in the dialog and never reach the centre. The last two make
// one call each and fail afterwards, on the answer or on the save. In every case the stored
// account, the service and the open dialog stay as they were.
TEST_F(SmsSetupDialogTest, FailedBindingIsShownInRedAndChangesNothing)
{
    const struct {
        const char* name;
        QString user;
        // An empty password stands for the stored digest in upper case. Together with "CORP01" for
        // "corp01" it shows that the comparison with the stored account ignores case.
        QString password;
        QString centreAnswer;
        // The centre accepts the account but the save can't build its hash, which leads to the
        // message for a failed save.
        bool withoutParam1;
        const char* message;
        int centreCalls;
    } cases[] = {
        {"no user", "  ", "pa55", "", false, "请您输入用户名", 0},
        {"no password", "corp02", " ", "", false, "请您输入密码", 0},
        {"unchanged", "CORP01", "", "", false, "当前用户名和密码已经保存,无须重新保存", 0},
        {"refused", "corp02", "wrong", "<ReturnCode>12</ReturnCode>", false, "用户名或密码不正确",
         1},
        {"not saved", "corp02", "pa55", "<ReturnCode>11</ReturnCode>", true, "短信配置保存失败!", 1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Exec("update t_smsparam set paramvalue = case paramkey when 'Param1' then "
                         "'20240101000000' else '' end"));
        ASSERT_TRUE(mgr_->SaveAccount("corp01", "pa55"));
        const QString stored = Row("password");
        // Param1 may be emptied only now, because the SaveAccount above needs it to store the
        // starting account.
        if (c.withoutParam1) {
            ASSERT_TRUE(Exec("update t_smsparam set paramvalue = '' where paramkey = 'Param1'"));
        }
        answer_ = c.centreAnswer;
        // The loopback server keeps the requests of all rounds, so each round counts only those
        // added since this point.
        const qsizetype before = centre_.Requests().size();
        Open();
        Bind(c.user, c.password.isEmpty() ? stored.toUpper() : c.password);
        EXPECT_EQ(Message(), std::make_pair(std::string(c.message), true)) << c.name;
        // c refers to an element of the array, so the difference of the addresses is its index: 0
        // for "no user" up to 4 for "not saved".
        SaveShot(dialog_, QString("sms_setup_failed_%1").arg(&c - cases));
        EXPECT_TRUE(dialog_ && dialog_->isVisible()) << c.name;
        EXPECT_TRUE(dialog_->btnOK->isEnabled()) << c.name;
        EXPECT_EQ(centre_.Requests().size() - before, c.centreCalls) << c.name;
        EXPECT_EQ(S(Row("username")), "corp01") << c.name;
        EXPECT_EQ(S(Row("password")), S(stored)) << c.name;
        EXPECT_TRUE(system_.calls.isEmpty()) << c.name;
        dialog_->close();
        // Open stores the next dialog in dialog_, so this one must be gone before the loop goes
        // on.
        ASSERT_TRUE(Closed());
    }
}

TEST_F(SmsSetupDialogTest, UnreachableCentreRefusesTheAccount)
{
    const THeldPort closed(THeldPort::ForTest);  // refuses connections while the test runs
    ASSERT_GT(closed.Port(), 0);
    IMRoot->SMSMgr->ServiceUrl = QString("http://127.0.0.1:%1/x.asmx").arg(closed.Port());
    Open();
    Bind("corp01", "pa55");
    // The dialog shows the same message as for a refusal. A centre that can't be reached is not
    // told apart here.
    EXPECT_EQ(Message(), std::make_pair(std::string("用户名或密码不正确"), true));
    EXPECT_EQ(S(Row("username")), "");
    EXPECT_TRUE(system_.calls.isEmpty());
}

TEST_F(SmsSetupDialogTest, UnbindingAsksFirstThenEmptiesTheAccountAndRestartsTheService)
{
    Open();
    QTest::mouseClick(dialog_->btnCancel, Qt::LeftButton);
    EXPECT_EQ(Message(), std::make_pair(std::string("当前无需进行取消绑定"), true));
    EXPECT_TRUE(dialogs_.calls.isEmpty()) << "nothing bound: nothing asked";
    dialog_->close();
    ASSERT_TRUE(Closed());

    ASSERT_TRUE(mgr_->SaveAccount("corp01", "pa55"));
    Open();
    // The fake answers the question with Cancel, so the first click on a bound account must leave
    // it alone.
    dialogs_.answer = MB_CANCEL;
    QTest::mouseClick(dialog_->btnCancel, Qt::LeftButton);
    ASSERT_EQ(dialogs_.calls, QStringList{"提示|您确认取消当前的短信绑定?"});
    EXPECT_EQ(dialogs_.icons.last(), TMsgIcon::Question);
    // MB_DEFBUTTON2 makes Cancel the default, so pressing Enter without reading keeps the binding.
    EXPECT_EQ(dialogs_.buttonSets.last(), MB_OK | MB_CANCEL | MB_DEFBUTTON2);
    EXPECT_EQ(S(Row("username")), "corp01") << "cancelled";

    dialogs_.answer = MB_OK;
    QTest::mouseClick(dialog_->btnCancel, Qt::LeftButton);
    ASSERT_TRUE(Closed()) << Message().first;
    EXPECT_EQ(S(Row("username")), "");
    EXPECT_EQ(S(Row("password")), "");
    // A single stop and start for the whole test: neither the click with nothing bound nor the
    // cancelled one touched the service.
    EXPECT_EQ(system_.calls, QStringList({"stop quillonsmsserver", "start quillonsmsserver"}));
}

TEST_F(SmsSetupDialogTest, FailedUnbindingIsShownInRedAndKeepsTheAccount)
{
    ASSERT_TRUE(mgr_->SaveAccount("corp01", "pa55"));
    // Blocks the password row alone, so emptying the login name would go through if the two rows
    // were not changed together.
    ASSERT_TRUE(Exec("create trigger t_smsparam_lock before update on t_smsparam for each row "
                     "if new.paramkey = 'password' then "
                     "signal sqlstate '45000' set message_text = 'password row locked'; end if"));
    Open();
    QTest::mouseClick(dialog_->btnCancel, Qt::LeftButton);
    EXPECT_EQ(Message(), std::make_pair(std::string("取消绑定失败"), true));
    EXPECT_TRUE(dialog_->btnOK->isEnabled());
    EXPECT_EQ(S(Row("username")), "corp01");
    EXPECT_TRUE(system_.calls.isEmpty());
}

TEST_F(SmsSetupDialogTest, EnterMovesThroughTheFieldsWithoutBinding)
{
    Open();
    dialog_->activateWindow();
    dialog_->edtUser->setFocus();
    QTest::keyClick(dialog_->edtUser, Qt::Key_Return);
    // focusWidget names the child that holds the focus within the dialog, even when the window
    // system hasn't made the window active.
    EXPECT_EQ(dialog_->focusWidget(), dialog_->edtPwd);
    QTest::keyClick(dialog_->edtPwd, Qt::Key_Return);
    EXPECT_EQ(dialog_->focusWidget(), dialog_->btnOK);
    EXPECT_TRUE(centre_.Requests().isEmpty()) << "Enter does not click";
    EXPECT_TRUE(dialog_->isVisible());
}

TEST_F(SmsSetupDialogTest, QueryAccountOpensThePortalForTheCentresPID)
{
    ASSERT_TRUE(mgr_->SaveAccount("corp01", "pa55"));
    Open();
    // The link carries the time in seconds, taken somewhere between these two readings.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QTest::mouseClick(dialog_->lblQueryAccount, Qt::LeftButton);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    ASSERT_EQ(shell_.opened.size(), 1);
    QStringList pidLinks;
    // Builds a link for each second the click may have fallen in. With readings of 100 and 101
    // there are two candidates, so a second ticking over doesn't fail the test.
    for (qint64 t = before; t <= after; ++t)
        pidLinks << mgr_->BuildPortalLoginUrl(77, t);
    EXPECT_TRUE(pidLinks.contains(shell_.opened[0])) << S(shell_.opened[0]);

    // Now the centre refuses, so no PID is available and the list must keep its single entry from
    // the first click.
    answer_ = "<ReturnCode>12</ReturnCode>";
    QTest::mouseClick(dialog_->lblQueryAccount, Qt::LeftButton);
    EXPECT_EQ(shell_.opened.size(), 1) << "nothing opens for a refused account";
}
