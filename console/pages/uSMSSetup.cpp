#include "uSMSSetup.h"

#include "uDialogs.h"
#include "uIMRoot.h"
#include "uMain.h"
#include "uDialogParts.h"
#include "uPageParts.h"
#include "uSMSMgr.h"
#include "uShareTypes.h"
#include "uSystem.h"
#include "uWebLinks.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

namespace {

constexpr const char* kCaption = "短信配置";
constexpr const char* kHeader = "在此配置您短信发送的用户名和密码。";
constexpr const char* kUserLabel = "用户名：";
constexpr const char* kPwdLabel = "密码：";
constexpr const char* kRegister = "免费注册";
constexpr const char* kForgetPwd = "忘记密码?";
constexpr const char* kBind = "绑定";
constexpr const char* kUnbind = "取消绑定";
constexpr const char* kWhatSMS = "什么是短信中心？";
constexpr const char* kQueryAccount = "查询帐户";

constexpr const char* kEnterUser = "请您输入用户名";
constexpr const char* kEnterPwd = "请您输入密码";
constexpr const char* kChecking = "正在检测用户名和密码...";
constexpr const char* kAlreadySaved = "当前用户名和密码已经保存,无须重新保存";
constexpr const char* kWrongAccount = "用户名或密码不正确";
constexpr const char* kSaveFailed = "短信配置保存失败!";
constexpr const char* kRestarting = "保存成功,正在重启短信服务";
constexpr const char* kNothingBound = "当前无需进行取消绑定";
constexpr const char* kConfirmUnbind = "您确认取消当前的短信绑定?";
constexpr const char* kUnbinding = "正在取消绑定...";
constexpr const char* kUnbindFailed = "取消绑定失败";

constexpr int kServiceTries = 30;
constexpr int kClientWidth = 380;
constexpr int kClientHeight = 210;

TSMSMgr& Mgr()
{
    return *IMRoot->SMSMgr;
}

}  // namespace

TUI_SMSSetup::TUI_SMSSetup(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      edtUser(MakeEdit(this, "edtUser")), edtPwd(MakeEdit(this, "edtPwd")),
      lbMsg(MakeMessageLine(this, "lbMsg")), btnOK(MakeButton(this, "btnOK", kBind)),
      btnCancel(MakeButton(this, "btnCancel", kUnbind)),
      lblReg(MakeLink(this, "lblReg", U(kRegister))),
      lblForgetPwd(MakeLink(this, "lblForgetPwd", U(kForgetPwd))),
      lblWhatSMS(MakeLink(this, "lblWhatSMS", U(kWhatSMS))),
      lblQueryAccount(MakeLink(this, "lblQueryAccount", U(kQueryAccount)))
{
    setObjectName("UI_SMSSetup");
    setWindowTitle(U(kCaption));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setFixedSize(kClientWidth, kClientHeight);
    edtPwd->setEchoMode(QLineEdit::Password);
    for (QPushButton* b : {btnOK, btnCancel})
        b->setAutoDefault(false);

    auto* header = new QLabel(U(kHeader), this);
    header->setObjectName("lbHeader");
    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(U(kUserLabel), this), 0, 0, Qt::AlignRight);
    fields->addWidget(edtUser, 0, 1);
    fields->addWidget(lblReg, 0, 2);
    fields->addWidget(new QLabel(U(kPwdLabel), this), 1, 0, Qt::AlignRight);
    fields->addWidget(edtPwd, 1, 1);
    fields->addWidget(lblForgetPwd, 1, 2);
    fields->addWidget(lbMsg, 2, 1, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    auto* links = new QHBoxLayout;
    links->addWidget(lblWhatSMS);
    links->addStretch();
    links->addWidget(lblQueryAccount);
    auto* column = new QVBoxLayout(this);
    column->addWidget(header);
    column->addLayout(fields);
    column->addLayout(buttons);
    column->addStretch();
    column->addLayout(links);

    ShowMsg(QString(), false);
    connect(btnOK, &QPushButton::clicked, this,
            [this] { RunThenClose(&TUI_SMSSetup::BindAccount); });
    connect(btnCancel, &QPushButton::clicked, this,
            [this] { RunThenClose(&TUI_SMSSetup::UnbindAccount); });
    for (QLineEdit* edit : {edtUser, edtPwd}) {
        connect(edit, &QLineEdit::textChanged, this, [this] { lbMsg->clear(); });
        edit->installEventFilter(this);
    }
    connect(lblReg, &TLinkLabel::Clicked, this, [] { Mgr().OpenRegisterPage(); });
    connect(lblForgetPwd, &TLinkLabel::Clicked, this, [] { Mgr().OpenForgotPasswordPage(); });
    connect(lblWhatSMS, &TLinkLabel::Clicked, this, [] { ShellOpen(GetSMSHelpUrl()); });
    connect(lblQueryAccount, &TLinkLabel::Clicked, this, &TUI_SMSSetup::lblQueryAccountClick);
}

void TUI_SMSSetup::ShowMsg(const QString& text, bool red)
{
    ShowMessageLine(lbMsg, text, red);
}

void TUI_SMSSetup::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        LoadAccount();
}

bool TUI_SMSSetup::eventFilter(QObject* watched, QEvent* event)
{
    if (!IsEnter(event))
        return QDialog::eventFilter(watched, event);
    if (watched == edtUser)
        edtPwd->setFocus();
    else if (watched == edtPwd)
        btnOK->setFocus();
    return true;
}

void TUI_SMSSetup::LoadAccount()
{
    UserName = Mgr().GetUserName();
    Password = Mgr().GetPassword();
    edtUser->setText(UserName);
    edtPwd->setText(Password);
    lbMsg->clear();
}

bool TUI_SMSSetup::CheckInput()
{
    if (edtUser->text().trimmed().isEmpty()) {
        ShowMsg(U(kEnterUser), true);
        edtUser->setFocus();
        return false;
    }
    if (edtPwd->text().trimmed().isEmpty()) {
        ShowMsg(U(kEnterPwd), true);
        edtPwd->setFocus();
        return false;
    }
    lbMsg->clear();
    return true;
}

void TUI_SMSSetup::closeEvent(QCloseEvent* event)
{
    // Freed now, the dialog would be gone under the call that waits.
    if (Busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TUI_SMSSetup::RunThenClose(bool (TUI_SMSSetup::*step)())
{
    bool done = false;
    {
        const QScopedValueRollback<bool> busy(Busy, true);
        done = (this->*step)();
    }
    if (done)
        close();
}

bool TUI_SMSSetup::BindAccount()
{
    if (!CheckInput())
        return false;
    ShowMsg(U(kChecking), false);
    btnOK->setEnabled(false);
    QCoreApplication::processEvents();
    const QString user = edtUser->text();
    const QString pwd = edtPwd->text();
    const auto fail = [this](const char* text) {
        btnOK->setEnabled(true);
        ShowMsg(U(text), true);
        return false;
    };
    if (user.compare(UserName, Qt::CaseInsensitive) == 0 &&
        pwd.compare(Password, Qt::CaseInsensitive) == 0)
        return fail(kAlreadySaved);
    if (!Mgr().LoginAccount(user, pwd))
        return fail(kWrongAccount);
    if (!Mgr().SaveAccount(user, pwd))
        return fail(kSaveFailed);
    RestartSMSService();
    return true;
}

bool TUI_SMSSetup::UnbindAccount()
{
    if (UserName.isEmpty() && Password.isEmpty()) {
        ShowMsg(U(kNothingBound), true);
        return false;
    }
    if (Dialogs().MessageBox(this, U(kConfirmUnbind), U(CaptionHint), TMsgIcon::Question,
                             MB_OK | MB_CANCEL | MB_DEFBUTTON2) != MB_OK)
        return false;
    ShowMsg(U(kUnbinding), false);
    btnOK->setEnabled(false);
    QCoreApplication::processEvents();
    if (!Mgr().ClearAccount()) {
        btnOK->setEnabled(true);
        ShowMsg(U(kUnbindFailed), true);
        return false;
    }
    RestartSMSService();
    return true;
}

void TUI_SMSSetup::RestartSMSService()
{
    for (bool start : {false, true}) {
        ShowMsg(U(kRestarting), false);
        QCoreApplication::processEvents();
        SwitchService(SMSServiceName, start, kServiceTries);
    }
}

void TUI_SMSSetup::lblQueryAccountClick()
{
    TSMSMgr& mgr = Mgr();
    const int pid = mgr.QueryAccountPID(mgr.GetUserName(), mgr.GetPassword(), mgr.GetParam1());
    if (pid < 0)
        return;
    ShellOpen(mgr.BuildPortalLoginUrl(pid));
}
