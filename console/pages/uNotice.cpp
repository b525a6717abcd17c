#include "uNotice.h"

#include "uMain.h"
#include "uPageParts.h"
#include "uUtils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kCaption = "提示";
constexpr const char* kNoRight = "您没有权限使用该功能！";
constexpr const char* kUseAdmin = "请您使用超级管理员帐号";
constexpr const char* kLoginLink = "登录";
constexpr const char* kAfterwards = "后使用。";
constexpr const char* kOK = "确定";
constexpr int kLogoSize = 48;

}  // namespace

TFrmNotice::TFrmNotice(QWidget* owner) : QDialog(owner)
{
    setObjectName("FrmNotice");
    setWindowTitle(U(kCaption));
    auto* logo = new QLabel(this);
    logo->setObjectName("ImgLogo");
    logo->setPixmap(GetStdIcon(2).pixmap(kLogoSize, kLogoSize));
    logo->setFixedSize(kLogoSize, kLogoSize);
    TLinkLabel* login = MakeLink(this, "lbLogin", U(kLoginLink));
    QPushButton* ok = MakeButton(this, "btnOK", kOK);

    auto* line = new QHBoxLayout;
    line->setSpacing(0);
    line->addWidget(MakeLabel(this, "Lbl_Detail1", U(kUseAdmin)));
    line->addWidget(login);
    line->addWidget(MakeLabel(this, "Label1", U(kAfterwards)));
    line->addStretch(1);
    auto* texts = new QVBoxLayout;
    texts->addWidget(MakeLabel(this, "lbShowInfo", U(kNoRight), true));
    texts->addLayout(line);
    LayOutIconDialog(this, logo, texts, {ok});

    connect(login, &TLinkLabel::Clicked, this, &QDialog::accept);
    connect(ok, &QPushButton::clicked, this, &QDialog::reject);
}
