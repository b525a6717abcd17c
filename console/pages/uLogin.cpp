/*
 * Asks for an administrator's name and password and closes as accepted only when they check out.
 * The login button, or Enter in the password edit, leads to btnLoginClick and on to CheckLogin,
 * which tests the input, converts the password and asks CheckAdminLogin. Progress and errors share
 * one message line, which is cleared as soon as either edit changes. A failed attempt keeps the
 * dialog open with the focus on the edit to correct.
 */
#include "uLogin.h"

#include "uCommon.h"
#include "uDialogParts.h"
#include "uIMRoot.h"
#include "uPageParts.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kCaption = "用户登录";
constexpr const char* kTitle = "用户登录";
constexpr const char* kUserLabel = "登录名：";
constexpr const char* kPasswordLabel = "登录密码：";
constexpr const char* kLogin = "登录";
constexpr const char* kCancel = "取消";
constexpr const char* kEnterUser = "请您输入用户名";
constexpr const char* kEnterPassword = "请您输入密码";
constexpr const char* kLoggingIn = "正在登录，请稍后...";
// A check that failed without naming a reason could not reach the database.
constexpr const char* kDatabaseDown = "当前数据库服务不正常，请检查！";
constexpr int kPasswordLimit = 16;

}  // namespace

TFrmLogin::TFrmLogin(QWidget* owner) : QDialog(owner)
{
    setObjectName("FrmLogin");
    setWindowTitle(U(kCaption));
    auto* title = new QLabel(U(kTitle), this);
    title->setObjectName("RzLabel3");
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    title->setFont(bold);

    edtUser = new QLineEdit(this);
    edtUser->setObjectName("edtUser");
    edtPwd = new QLineEdit(this);
    edtPwd->setObjectName("edtPwd");
    edtPwd->setMaxLength(kPasswordLimit);
    edtPwd->setEchoMode(QLineEdit::Password);
    edtPwd->setStyleSheet("lineedit-password-character: 42");  // '*'
    lbMsg = new QLabel(this);
    lbMsg->setObjectName("lbMsg");
    // Reserves one line of text, so the buttons do not shift when a message appears or is cleared.
    lbMsg->setMinimumHeight(lbMsg->fontMetrics().height());
    btnLogin = MakeButton(this, "btnLogin", kLogin);
    btnCancel = MakeButton(this, "btnCancel", kCancel);
    // Inside a QDialog, buttons are auto-default and would react to Enter themselves. That is
    // turned off because eventFilter decides what Enter does.
    btnLogin->setAutoDefault(false);
    btnCancel->setAutoDefault(false);

    auto* fields = new QFormLayout;
    fields->addRow(U(kUserLabel), edtUser);
    fields->addRow(U(kPasswordLabel), edtPwd);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnLogin);
    buttons->addWidget(btnCancel);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 16);
    column->addWidget(title);
    column->addSpacing(8);
    column->addLayout(fields);
    column->addWidget(lbMsg);
    column->addLayout(buttons);
    setFixedWidth(340);

    connect(edtUser, &QLineEdit::textChanged, lbMsg, &QLabel::clear);
    connect(edtPwd, &QLineEdit::textChanged, lbMsg, &QLabel::clear);
    connect(btnLogin, &QPushButton::clicked, this, &TFrmLogin::btnLoginClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Without the filters on both edits, eventFilter would not see their key presses.
    edtUser->installEventFilter(this);
    edtPwd->installEventFilter(this);
}

// Enter moves from the name to the password and from there presses the login button.
bool TFrmLogin::eventFilter(QObject* watched, QEvent* event)
{
    if (!IsEnter(event))
        return QDialog::eventFilter(watched, event);
    if (watched == edtUser)
        edtPwd->setFocus();
    else if (watched == edtPwd)
        btnLogin->click();
    // Reports Enter as handled, so neither the edit nor the dialog acts on it a second time.
    return true;
}

void TFrmLogin::ShowMessage(const QString& text, bool error)
{
    ShowMessageLine(lbMsg, text, error);
}

void TFrmLogin::btnLoginClick()
{
    if (CheckLogin())
        accept();
}

bool TFrmLogin::CheckLogin()
{
    const QString user = edtUser->text().trimmed();
    // Trimmed like the name, so a password of blanks alone counts as empty.
    QString password = edtPwd->text().trimmed();
    if (user.isEmpty()) {
        ShowMessage(U(kEnterUser), true);
        edtUser->setFocus();
        return false;
    }
    if (password.isEmpty()) {
        ShowMessage(U(kEnterPassword), true);
        edtPwd->setFocus();
        return false;
    }
    // Converted after the empty test, which therefore judges what was typed. Without a main window
    // the MD5 flag counts as false.
    password = StoredPasswordOf(password, IMRoot && IMRoot->MD5Login);
    ShowMessage(U(kLoggingIn), false);
    // Painted now; no other input runs while the check waits for the database.
    lbMsg->repaint();
    QString error;
    if (!CheckAdminLogin(user, password, error)) {
        // The user's own text stays in both edits; only the focus moves, ready for another try.
        ShowMessage(error.isEmpty() ? U(kDatabaseDown) : error, true);
        edtPwd->setFocus();
        return false;
    }
    // Set only once the check has passed; the three failing paths return before it and leave the
    // flag as it was.
    LoggedIn = true;
    lbMsg->clear();
    return true;
}
