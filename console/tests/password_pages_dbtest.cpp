// The password storage page and the administrator's password dialog against a
// private copy of the suite's databases: the MD5 switch and the reset, with the
// administrator's login and the IM server's password request in both modes; a
// step that fails leaves the old mode working; the dialog's checks and its change.
#include "console_dbtest.h"
#include "dialogs_fake.h"
#include "ledgra_test_util.h"
#include "QL_UI_ModifyAdminPsw.h"
#include "uConfigTemplates.h"
#include "uDataM.h"
#include "uPwdEncode.h"

#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

namespace qt = quillon::testing;

namespace {

constexpr const char* kWebTemplate = "ConfigModel/htdocs_uc_app_config/config.php";
constexpr const char* kWebConfig = "xampp/htdocs/uc/app/config/config.php";
constexpr const char* kServerList = "[MD5Login]\r\nMD5Enable=0\r\n[Other]\r\nKey=kept\r\n";

class PasswordPagesTest : public ConsoleDatabaseTest<PasswordPagesTest> {
public:
    static constexpr const char* kStem = "_kvpwd";
    static std::string Prepare(const std::string& suffix)
    {
        return qt::exec("orb5" + suffix,
                        "insert into t_user (PID, AccountID, JID, LoginName, UserName, Password, "
                        "IMPassword, superadmin) values "
                        "(20, 1, 'boss@quillon.local', 'boss', '老板', 'boss1', 'boss1', '1')");
    }

protected:
    void SetUp() override
    {
        TestApp();
        ConsoleDatabaseTest::SetUp();
        CreateRootOnTestDatabases();
        AdminPID = "1";
        AdminLoginName = "admin";
        FreshState();
    }
    // The next test finds the seed again: plain mode and the seeded passwords.
    void TearDown() override
    {
        Exec("update t_user set Password = case PID when 1 then 'tulip904' else 'boss1' end, "
             "IMPassword = Password");
        Exec("delete from t_guidemodule");
        ConsoleDatabaseTest::TearDown();
    }
    // The seeded passwords, plain mode in the database and the files (then switched
    // to MD5 when asked), logged in.
    void FreshState(bool md5 = false)
    {
        Exec("update t_user set Password = case PID when 1 then 'tulip904' else 'boss1' end, "
             "IMPassword = Password");
        Exec("delete from t_guidemodule");
        QDir(Path(kWebConfig)).removeRecursively();
        for (const QString& f : ServerLists())
            WriteAnsi(Path(f), kServerList);
        WriteAnsi(Path(kWebTemplate), "<?php $md5 = MD5Enable;\r\n");
        WriteAnsi(Path(kWebConfig), "<?php $md5 = false;\r\n");
        dialogs_.answer = MB_OK;
        dialogs_.calls.clear();
        dialogs_.icons.clear();
        IMRoot->MD5Login = false;
        if (md5) {
            ASSERT_TRUE(ChangePasswordMode(TPasswordAction::EnableMD5).Ok);
        }
        LoggedIn = true;
    }

    static std::string Exec(const std::string& sql) { return qt::exec("orb5" + suffix_, sql); }
    static std::string Scalar(const std::string& sql) { return qt::scalar("orb5" + suffix_, sql); }
    static std::string Passwords()
    {
        return Scalar("select group_concat(concat(Password, '/', IMPassword) order by PID) "
                      "from t_user");
    }

    static QStringList ServerLists()
    {
        return {ServerCfgTemplate, QString(UpdateFolder) + ServerCfgFile,
                QString(UpdateFolder) + ServerCfgWlanFile};
    }
    // Every file that tells the mode, byte for byte.
    std::vector<std::string> ModeFiles() const
    {
        std::vector<std::string> bytes;
        for (const QString& f : ServerLists() + QStringList{kWebConfig})
            bytes.push_back(ReadBytes(Path(f)).toStdString());
        return bytes;
    }
    void ExpectModeInFiles(bool md5) const
    {
        for (const QString& f : ServerLists()) {
            EXPECT_EQ(S(ReadIniValue(f, "MD5Login", "MD5Enable")), md5 ? "1" : "0") << S(f);
            EXPECT_EQ(S(ReadIniValue(f, "Other", "Key")), "kept") << S(f);
        }
        EXPECT_EQ(ReadBytes(Path(kWebConfig)),
                  md5 ? "<?php $md5 = true;\r\n" : "<?php $md5 = false;\r\n");
    }

    // The login dialog's check: the password digested in MD5 mode.
    static bool Login(const char* name, const char* typed)
    {
        QString error;
        return CheckAdminLogin(QString::fromUtf8(name),
                               StoredPasswordOf(QString::fromUtf8(typed), IMRoot->MD5Login), error);
    }

    // The page's button, clicked, and what the page then shows.
    struct TPageState {
        QString title;
        bool encode, decode, init, groupEnabled;
    };
    static TPageState State(TFrmPwdEncode& page)
    {
        auto* group = page.findChild<QGroupBox*>("GpMD5");
        return {group->title(), page.findChild<QPushButton*>("btnMD5Encode")->isEnabled(),
                page.findChild<QPushButton*>("btnMD5Decode")->isEnabled(),
                page.findChild<QPushButton*>("btnInitPwd")->isEnabled(), group->isEnabled()};
    }
    void Click(TFrmPwdEncode& page, const char* button)
    {
        dialogs_.calls.clear();
        QTest::mouseClick(page.findChild<QPushButton*>(button), Qt::LeftButton);
    }

    TRecordingDialogs dialogs_;
    TDialogsScope dialogsScope_{&dialogs_};
};

QString Hint(const char* text)
{
    return QString("提示|") + QString::fromUtf8(text);
}

const char* const kEncodeQuestion = "您确认将当前的用户密码进行MD5加密?";
const char* const kDecodeQuestion =
    "因MD5加密方式不可逆,取消加密后将自动重置所有用户的密码\r\n您确认取消用户密码加密?";
const char* const kResetQuestion =
    "您确认将所有用户的密码进行重置(重置后admin密码为tulip904,其他用户为481937)?";

}  // namespace

// End to end: the page switches to MD5 and back; the administrator logs in in both
// modes, and the IM server's storage module answers a password request with what
// the user rows hold, the digest in MD5 mode.
TEST_F(PasswordPagesTest, SwitchToMD5AndBackKeepsTheLoginAndTheIMServerWorking)
{
    ledgra_test::Server server(
        "console-pwd",
        ledgra_test::didazura_config(ledgra_test::ledgra_block(
            ledgra_test::PoolBlock(S(Db("orb5"))), ledgra_test::PoolBlock(S(Db("quillondb"))))));
    ASSERT_TRUE(server.ready()) << server.out() << server.err();
    const auto imPassword = [&](const char* jid) {
        const std::string line = ledgra_test::xdbsend(
            server.socket(), std::string("<xdb type='get' to='") + jid
                                 + "' from='sm' ns='jabber:iq:auth' id='1'/>");
        return ledgra_test::answer_text(line, "password");
    };
    EXPECT_EQ(imPassword("admin@quillon.local"), "tulip904");

    TFrmPwdEncode page;
    page.resize(640, 360);
    page.show();
    SaveShot(&page, "pwd_encode_plain");
    TPageState state = State(page);
    EXPECT_EQ(state.title, "MD5加密状态: 未加密");
    EXPECT_TRUE(state.encode && !state.decode && state.init);

    Click(page, "btnMD5Encode");
    EXPECT_EQ(dialogs_.calls,
              QStringList({Hint(kEncodeQuestion), Hint("用户密码MD5加密成功!")}));
    EXPECT_EQ(dialogs_.icons, QList<TMsgIcon>({TMsgIcon::Question, TMsgIcon::Information}));
    EXPECT_EQ(dialogs_.buttonSets, QList<int>({MB_OK | MB_CANCEL | MB_DEFBUTTON2, MB_OK}))
        << "Cancel is the question's default";
    SaveShot(&page, "pwd_encode_md5");
    state = State(page);
    EXPECT_EQ(state.title, "MD5加密状态: 已加密");
    EXPECT_TRUE(!state.encode && state.decode && state.init && state.groupEnabled);
    EXPECT_TRUE(IMRoot->MD5Login);
    EXPECT_FALSE(LoggedIn) << "the administrator logs in again";
    EXPECT_TRUE(IsMD5Enabled());
    ExpectModeInFiles(true);
    EXPECT_TRUE(Login("admin", "tulip904"));
    EXPECT_TRUE(Login("boss", "boss1"));
    EXPECT_FALSE(Login("admin", S(PasswordDigest("tulip904")).c_str()))
        << "the stored digest itself is no password";
    EXPECT_EQ(imPassword("admin@quillon.local"), S(PasswordDigest("tulip904")));
    EXPECT_EQ(imPassword("boss@quillon.local"), S(PasswordDigest("boss1")));

    // Shown again later, the page reads the mode from the files.
    page.hide();
    page.show();
    EXPECT_EQ(State(page).title, "MD5加密状态: 已加密");

    LoggedIn = true;
    Click(page, "btnMD5Decode");
    EXPECT_EQ(dialogs_.calls, QStringList({Hint(kDecodeQuestion), Hint("取消用户密码成功!")}));
    state = State(page);
    EXPECT_EQ(state.title, "MD5加密状态: 未加密");
    EXPECT_TRUE(state.encode && !state.decode);
    EXPECT_FALSE(IMRoot->MD5Login);
    EXPECT_FALSE(LoggedIn);
    ExpectModeInFiles(false);
    EXPECT_TRUE(Login("admin", "tulip904"));
    EXPECT_TRUE(Login("boss", "481937"));
    EXPECT_EQ(imPassword("admin@quillon.local"), "tulip904");
    EXPECT_EQ(imPassword("boss@quillon.local"), "481937");
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(PasswordPagesTest, ResetLeavesTheDefaultsAndThePlainModeFromEitherMode)
{
    for (bool fromMD5 : {false, true}) {
        SCOPED_TRACE(fromMD5 ? "from MD5" : "from plain");
        FreshState(fromMD5);
        TFrmPwdEncode page;
        page.show();
        EXPECT_EQ(State(page).title, fromMD5 ? "MD5加密状态: 已加密" : "MD5加密状态: 未加密");
        LoggedIn = true;
        Click(page, "btnInitPwd");
        EXPECT_EQ(dialogs_.calls,
                  QStringList({Hint(kResetQuestion),
                               Hint("用户密码重置成功(重置后admin密码为tulip904,其他用户为481937)!")}));
        EXPECT_EQ(Passwords(), "tulip904/tulip904,481937/481937");
        EXPECT_EQ(Scalar("select count(*) from t_guidemodule where GuideModuleName = 'PwdType'"),
                  "0");
        EXPECT_FALSE(IMRoot->MD5Login);
        EXPECT_FALSE(LoggedIn);
        EXPECT_EQ(State(page).title, "MD5加密状态: 未加密");
        ExpectModeInFiles(false);
        EXPECT_TRUE(Login("admin", "tulip904"));
    }
}

TEST_F(PasswordPagesTest, CancelledQuestionChangesNothing)
{
    dialogs_.answer = MB_CANCEL;
    const std::vector<std::string> files = ModeFiles();
    TFrmPwdEncode page;
    page.show();
    for (const char* button : {"btnMD5Encode", "btnInitPwd"}) {
        Click(page, button);
        EXPECT_EQ(dialogs_.calls.size(), 1) << button << ": only the question";
    }
    EXPECT_EQ(Passwords(), "tulip904/tulip904,boss1/boss1");
    EXPECT_EQ(ModeFiles(), files);
    EXPECT_TRUE(LoggedIn);
}

// Each step is checked: a file that cannot be written or is missing, or a database
// that cannot be reached, is named in the failure box, and the database, the files,
// the page and the login stay in the old mode, which keeps working.
TEST_F(PasswordPagesTest, FailedStepLeavesTheOldModeWorking)
{
    enum Fault { WebConfigBlocked, ServerListMissing, DatabaseDown };
    const struct {
        Fault fault;
        bool fromMD5;
        const char* button;
        const char* failure;
    } cases[] = {
        {WebConfigBlocked, false, "btnMD5Encode", "用户密码MD5加密失败!"},
        {ServerListMissing, false, "btnMD5Encode", "用户密码MD5加密失败!"},
        {DatabaseDown, false, "btnMD5Encode", "用户密码MD5加密失败!"},
        {WebConfigBlocked, true, "btnMD5Decode", "取消用户密码失败!"},
        {WebConfigBlocked, true, "btnInitPwd", "用户密码重置失败!"},
        {DatabaseDown, true, "btnInitPwd", "用户密码重置失败!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " fault " + std::to_string(c.fault)
                     + (c.fromMD5 ? " from MD5" : " from plain"));
        FreshState(c.fromMD5);
        const std::string passwords = Passwords();
        QString problem;
        switch (c.fault) {
        case WebConfigBlocked:  // a folder where config.php belongs
            QFile::remove(Path(kWebConfig));
            QDir().mkpath(Path(kWebConfig));
            problem = "无法写入文件: " + Path(kWebConfig);
            break;
        case ServerListMissing:
            QFile::remove(Path(ServerCfgTemplate));
            problem = "找不到文件: " + Path(ServerCfgTemplate);
            break;
        case DatabaseDown:
            config_.Port = "1";  // nothing listens there
            DataModule1->UniConn_MySql.Disconnect();
            problem = "数据库中的用户密码未能修改";
            break;
        }
        const std::vector<std::string> files = ModeFiles();
        TFrmPwdEncode page;
        page.show();
        const TPageState before = State(page);
        Click(page, c.button);
        ASSERT_EQ(dialogs_.calls.size(), 2);
        EXPECT_EQ(dialogs_.calls.last(), "提示|" + QString::fromUtf8(c.failure) + "\r\n" + problem);
        EXPECT_EQ(dialogs_.icons.last(), TMsgIcon::Warning);
        EXPECT_EQ(ModeFiles(), files) << "the files are as they were";
        EXPECT_EQ(IMRoot->MD5Login, c.fromMD5);
        EXPECT_TRUE(LoggedIn);
        const TPageState after = State(page);
        EXPECT_EQ(after.title, before.title);
        EXPECT_EQ(after.encode, before.encode);
        EXPECT_TRUE(after.groupEnabled);
        if (c.fault == DatabaseDown) {
            config_.Port = QString::number(qt::testdb().port);
            DataModule1->UniConn_MySql.Disconnect();
        }
        EXPECT_EQ(Passwords(), passwords) << "the database is as it was";
        EXPECT_TRUE(Login("admin", "tulip904")) << "the old mode still logs in";
    }
}

namespace {

// The dialog, shown and active, so that focus and keys reach its edits.
class AdminPswDialog {
public:
    AdminPswDialog()
    {
        dialog.show();
        dialog.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
    QLineEdit* Edit(const char* name) { return dialog.findChild<QLineEdit*>(name); }
    QString Message() { return dialog.findChild<QLabel*>("lbMsg")->text(); }
    void Type(const char* oldText, const char* newText, const char* repeatText)
    {
        const std::pair<const char*, const char*> fields[] = {
            {"Edt_Oldpsw", oldText}, {"Edt_Newpsw", newText}, {"Edt_reNewpsw", repeatText}};
        for (auto [name, text] : fields) {
            Edit(name)->clear();
            QTest::keyClicks(Edit(name), QString::fromUtf8(text));
        }
    }
    void ClickOK() { QTest::mouseClick(dialog.findChild<QPushButton*>("btnOK"), Qt::LeftButton); }

    TUI_ModifyAdminPsw dialog;
};

}  // namespace

TEST_F(PasswordPagesTest, AdministratorChangesHisPasswordInBothModes)
{
    for (bool md5 : {false, true}) {
        SCOPED_TRACE(md5 ? "MD5" : "plain");
        FreshState(md5);
        AdminPswDialog d;
        EXPECT_EQ(d.dialog.findChild<QLabel*>("lbShowInfo")->text(), "当前帐号: admin");
        EXPECT_EQ(d.Message(), "");
        d.Type("tulip904", " New2pass", "New2pass ");  // the texts are trimmed
        d.ClickOK();
        EXPECT_EQ(dialogs_.calls, QStringList{"服务器管理|恭喜您，修改密码成功！"});
        EXPECT_EQ(d.dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(d.dialog.isVisible());
        const std::string stored = md5 ? S(PasswordDigest("New2pass")) : "New2pass";
        EXPECT_EQ(Scalar("select concat(Password, '/', IMPassword) from t_user where PID = 1"),
                  stored + "/" + stored);
        EXPECT_EQ(Scalar("select Password from t_user where PID = 20"),
                  md5 ? S(PasswordDigest("boss1")) : "boss1")
            << "only the administrator's row";
        EXPECT_TRUE(Login("admin", "New2pass"));
        EXPECT_FALSE(Login("admin", "tulip904"));
    }
}

TEST_F(PasswordPagesTest, RefusedChangeStaysOnTheMessageLine)
{
    const struct {
        bool md5;
        const char* oldText;
        const char* newText;
        const char* repeatText;
        const char* message;
        const char* focus;
        bool oldSelected;
    } cases[] = {
        {false, "", "abc", "abc", "请您输入旧密码", "Edt_Oldpsw", false},
        {false, "tulip905", "abc", "abc", "您输入的旧密码不正确", "Edt_Oldpsw", true},
        {false, "TULIP904", "abc", "abc", "您输入的旧密码不正确", "Edt_Oldpsw", true},
        {false, "tulip904", "", "abc", "请您输入新密码", "Edt_Newpsw", false},
        {false, "tulip904", "abc", "", "请再次输入您的新密码", "Edt_reNewpsw", false},
        {false, "tulip904", "abc", "ABC", "两次输入的新密码不一致", "Edt_reNewpsw", false},
        // In MD5 mode the digest of the typed text is compared, not the text.
        {true, "tulip904", "abc", "abd", "两次输入的新密码不一致", "Edt_reNewpsw", false},
        {true, "", "abc", "abc", "请您输入旧密码", "Edt_Oldpsw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.md5 ? "MD5 " : "plain ") + c.oldText + "|" + c.newText + "|"
                     + c.repeatText);
        FreshState(c.md5);
        dialogs_.calls.clear();
        const std::string passwords = Passwords();
        AdminPswDialog d;
        d.Type(c.oldText, c.newText, c.repeatText);
        d.ClickOK();
        EXPECT_EQ(d.Message(), QString::fromUtf8(c.message));
        EXPECT_EQ(QApplication::focusWidget(), d.Edit(c.focus));
        EXPECT_EQ(d.Edit("Edt_Oldpsw")->hasSelectedText(), c.oldSelected);
        EXPECT_TRUE(d.dialog.isVisible());
        EXPECT_TRUE(dialogs_.calls.isEmpty());
        EXPECT_EQ(Passwords(), passwords);
        // Typing anything empties the message line.
        QTest::keyClick(d.Edit("Edt_Newpsw"), Qt::Key_X);
        EXPECT_EQ(d.Message(), "");
    }
    // The stored digest typed as the old password is refused in MD5 mode.
    AdminPswDialog d;
    const std::string digest = S(PasswordDigest("tulip904"));
    d.Type("", "abc", "abc");
    d.Edit("Edt_Oldpsw")->setText(Q(digest));
    d.ClickOK();
    EXPECT_EQ(d.Message(), "您输入的旧密码不正确");
}

TEST_F(PasswordPagesTest, ChangeThatCannotBeStoredSaysSo)
{
    AdminPswDialog d;
    d.Type("tulip904", "abc", "abc");
    config_.Port = "1";  // nothing listens there
    DataModule1->UniConn_MySql.Disconnect();
    d.ClickOK();
    SaveShot(&d.dialog, "modify_admin_psw");
    EXPECT_EQ(d.Message(), "修改密码失败！请检查数据库连接是否正确。");
    EXPECT_TRUE(d.dialog.isVisible());
    EXPECT_TRUE(dialogs_.calls.isEmpty());
}

// Only letters, digits and backspace can be typed; nothing can be pasted or
// copied; Enter walks from the old to the new to the repeat edit and then checks.
TEST_F(PasswordPagesTest, PasswordEditsTakeOnlyLettersAndDigits)
{
    AdminPswDialog d;
    QLineEdit* oldEdit = d.Edit("Edt_Oldpsw");
    for (const char* name : {"Edt_Oldpsw", "Edt_Newpsw", "Edt_reNewpsw"}) {
        QLineEdit* edit = d.Edit(name);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << name;
        EXPECT_EQ(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit),
                  '*')
            << name;
        EXPECT_EQ(edit->contextMenuPolicy(), Qt::NoContextMenu) << name;
        QTest::keyClicks(edit, "aZ9 -_.!");
        for (const char* text : {"中", "é"})  // typed through an input method or a dead key
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString::fromUtf8(text),
                                Qt::NoModifier);
        EXPECT_EQ(edit->text(), "aZ9") << name;
        QTest::keyClicks(edit, "abcdefghijklmnopq");
        EXPECT_EQ(edit->text().size(), 16) << name << ": at most 16 characters";
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_EQ(edit->text().size(), 15) << name;
    }
    QApplication::clipboard()->setText("pasted");
    oldEdit->clear();
    oldEdit->setFocus();
    QTest::keyClick(oldEdit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(oldEdit, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(oldEdit->text(), "");
    QTest::keyClicks(oldEdit, "abc");
    oldEdit->selectAll();
    QTest::keyClick(oldEdit, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(oldEdit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "pasted");
    EXPECT_EQ(oldEdit->text(), "abc");

    d.Type("", "", "");
    oldEdit->setFocus();
    QTest::keyClick(oldEdit, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), d.Edit("Edt_Newpsw"));
    QTest::keyClick(d.Edit("Edt_Newpsw"), Qt::Key_Enter);
    EXPECT_EQ(QApplication::focusWidget(), d.Edit("Edt_reNewpsw"));
    QTest::keyClick(d.Edit("Edt_reNewpsw"), Qt::Key_Return);
    EXPECT_EQ(d.Message(), "请您输入旧密码") << "Enter in the repeat edit checks";
    EXPECT_EQ(QApplication::focusWidget(), oldEdit);
    EXPECT_TRUE(d.dialog.isVisible());
}

// The header link's way in: the root object tests the database, shows the dialog
// modally and frees it; a change made in it answers true.
TEST_F(PasswordPagesTest, RootObjectShowsTheDialogUntilThePasswordIsChanged)
{
    *IMRoot->ConfigDB = config_;
    bool shownOurs = false;
    QTimer::singleShot(0, [&] {
        (void)QTest::qWaitFor([] { return UI_ModifyAdminPsw && UI_ModifyAdminPsw->isVisible(); });
        QWidget* shown = UI_ModifyAdminPsw;
        shownOurs = qobject_cast<TUI_ModifyAdminPsw*>(shown);
        if (!shownOurs)
            return;
        const std::pair<const char*, const char*> fields[] = {
            {"Edt_Oldpsw", "tulip904"}, {"Edt_Newpsw", "abc"}, {"Edt_reNewpsw", "abc"}};
        for (auto [name, text] : fields)
            shown->findChild<QLineEdit*>(name)->setText(text);
        QTest::mouseClick(shown->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    EXPECT_TRUE(IMRoot->ShowModifyAdminPswDialog());
    EXPECT_TRUE(shownOurs);
    EXPECT_TRUE(UI_ModifyAdminPsw.isNull()) << "freed after it closed";
    EXPECT_EQ(Scalar("select Password from t_user where PID = 1"), "abc");
}
