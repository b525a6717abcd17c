#include "uPwdEncode.h"

#include "uConfig.h"
#include "uDialogs.h"
#include "uIMRoot.h"
#include "uPageParts.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kHeaderText = "在此设置密码加密的方式，目前支持MD5加密。";
constexpr const char* kNoteText =
    "说明: 密码采用MD5加密后，取消MD5加密会将所有用户的密码初始化(MD5加密不可逆)";
constexpr const char* kStateOn = "MD5加密状态: 已加密";
constexpr const char* kStateOff = "MD5加密状态: 未加密";
constexpr const char* kStateOnColor = "#800000";   // clMaroon
constexpr const char* kStateOffColor = "#008000";  // clGreen

struct TActionTexts {
    TPasswordAction action;
    const char* question;
    const char* success;
    const char* failure;
};

const TActionTexts kActions[] = {
    {TPasswordAction::Reset,
     "您确认将所有用户的密码进行重置(重置后admin密码为tulip904,其他用户为481937)?",
     "用户密码重置成功(重置后admin密码为tulip904,其他用户为481937)!", "用户密码重置失败!"},
    {TPasswordAction::EnableMD5, "您确认将当前的用户密码进行MD5加密?", "用户密码MD5加密成功!",
     "用户密码MD5加密失败!"},
    {TPasswordAction::DisableMD5,
     "因MD5加密方式不可逆,取消加密后将自动重置所有用户的密码\r\n您确认取消用户密码加密?",
     "取消用户密码成功!", "取消用户密码失败!"},
};

const TActionTexts& TextsOf(TPasswordAction action)
{
    for (const TActionTexts& t : kActions)
        if (t.action == action)
            return t;
    return kActions[0];
}

}  // namespace

TFrmPwdEncode::TFrmPwdEncode(QWidget* parent) : QWidget(parent)
{
    setObjectName("FrmPwdEncode");
    QVBoxLayout* column = MakePageColumn(this, kHeaderText);
    auto* body = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(16, 16, 16, 16);
    column->addWidget(body, 1);

    GpMD5 = new QGroupBox(body);
    GpMD5->setObjectName("GpMD5");
    auto* group = new QVBoxLayout(GpMD5);
    group->setContentsMargins(16, 20, 16, 16);
    group->setSpacing(16);
    auto* note = new QLabel(U(kNoteText), GpMD5);
    note->setObjectName("lblNote");
    note->setWordWrap(true);
    group->addWidget(note);
    auto* buttons = new QHBoxLayout;
    btnInitPwd = MakeButton(GpMD5, "btnInitPwd", "用户密码初始化");
    btnMD5Encode = MakeButton(GpMD5, "btnMD5Encode", "密码MD5加密");
    btnMD5Decode = MakeButton(GpMD5, "btnMD5Decode", "取消MD5加密");
    for (QPushButton* b : {btnInitPwd, btnMD5Encode, btnMD5Decode})
        buttons->addWidget(b);
    buttons->addStretch(1);
    group->addLayout(buttons);
    bodyColumn->addWidget(GpMD5);
    bodyColumn->addStretch(1);

    connect(btnInitPwd, &QPushButton::clicked, this, &TFrmPwdEncode::btnInitPwdClick);
    connect(btnMD5Encode, &QPushButton::clicked, this, &TFrmPwdEncode::btnMD5EncodeClick);
    connect(btnMD5Decode, &QPushButton::clicked, this, &TFrmPwdEncode::btnMD5DecodeClick);
    ShowState(false);
}

void TFrmPwdEncode::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ShowState(IsMD5Enabled());
}

void TFrmPwdEncode::ShowState(bool md5)
{
    GpMD5->setTitle(U(md5 ? kStateOn : kStateOff));
    GpMD5->setStyleSheet(QString("QGroupBox { color: %1; }")
                             .arg(QString::fromLatin1(md5 ? kStateOnColor : kStateOffColor)));
    btnMD5Encode->setEnabled(!md5);
    btnMD5Decode->setEnabled(md5);
    btnInitPwd->setEnabled(true);
}

void TFrmPwdEncode::SetGroupEnabled(bool enabled)
{
    GpMD5->setEnabled(enabled);
}

void TFrmPwdEncode::btnInitPwdClick()
{
    RunAction(TPasswordAction::Reset);
}

void TFrmPwdEncode::btnMD5EncodeClick()
{
    RunAction(TPasswordAction::EnableMD5);
}

void TFrmPwdEncode::btnMD5DecodeClick()
{
    RunAction(TPasswordAction::DisableMD5);
}

void TFrmPwdEncode::RunAction(TPasswordAction action)
{
    const TActionTexts& texts = TextsOf(action);
    const QString caption = U(CaptionHint);
    if (Dialogs().MessageBox(this, U(texts.question), caption, TMsgIcon::Question,
                             MB_OK | MB_CANCEL | MB_DEFBUTTON2)
        != MB_OK)
        return;
    SetGroupEnabled(false);
    const TPasswordModeResult result = ChangePasswordMode(action);
    if (result.Ok) {
        Dialogs().MessageBox(this, U(texts.success), caption, TMsgIcon::Information, MB_OK);
        IMRoot->Logout();
        ShowState(ModeAfter(action));
    } else {
        Dialogs().MessageBox(this, U(texts.failure) + "\r\n" + result.Problem, caption,
                             TMsgIcon::Warning, MB_OK);
    }
    SetGroupEnabled(true);
}
