/*
 * Builds a static closing page of the setup guide from fixed texts and gives it one action. The
 * constructor stacks a header, the notes and a bottom button row. The button and the link in the
 * text both run btnSaveClick, which ends guide mode, opens the download page and tells the main
 * window to finish.
 */
#include "uGuideEnd.h"

#include "uCommon.h"
#include "uIMRoot.h"
#include "uMain.h"
#include "uPageParts.h"
#include "uWebLinks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kHeaderText =
    "初始配置已完成，您需要将成员账号和相关信息通知给您的企业成员。";
constexpr const char* kCongratulations = "恭喜您:";
constexpr const char* kDone = "您的企业初始配置已完成！";
constexpr const char* kReminder = "特别提醒：";
constexpr const char* kAdminAccount = "1、系统已为您创建了一个超级管理员，帐号admin，密码tulip904。";
constexpr const char* kAdminRights = "此用户角色拥有整个用户平台系统最高管理权限，请慎重保管其帐号和密码。";
constexpr const char* kOpen = "2、打开";
constexpr const char* kDownloadCentre = "服务器管理中心-应用下载中心";
constexpr const char* kDownloadClients = "，您或您的同事可以快速下载客户端程序，";
constexpr const char* kOtherFiles = "及其他相关资料和程序。";
constexpr const char* kSavedNote = "温馨提示：系统已将以上的相关说明，保存在您的本地电脑桌面。";
constexpr const char* kFinish = "完成";
constexpr int kIndent = 24;

// Shortens MakeLabel for the page's fixed texts: U() converts the literal, and a default QColor,
// which is invalid, stands for no particular colour.
QLabel* Text(QWidget* parent, const char* text, bool bold = false, QColor colour = QColor())
{
    return MakeLabel(parent, nullptr, U(text), bold, colour);
}

}  // namespace

TFrmGuideEnd::TFrmGuideEnd(QWidget* parent) : QWidget(parent)
{
    setObjectName("FrmGuideEnd");
    setWindowTitle(U("配置向导完成"));
    setAutoFillBackground(true);
    // The white Window colour shows only because setAutoFillBackground is on; a plain child widget
    // otherwise leaves its background to its parent.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    QVBoxLayout* column = MakePageColumn(this, kHeaderText, "pnlTop");
    auto* client = new QWidget(this);
    client->setObjectName("pnlClient");
    auto* body = new QVBoxLayout(client);
    body->setContentsMargins(40, 24, 40, 24);
    body->setSpacing(10);
    QLabel* congratulations = Text(client, kCongratulations, true);
    QFont large = congratulations->font();
    // Scales the label's own font, so the heading follows the user's font size: 10 points become
    // 14. The line below it reuses the same font.
    large.setPointSizeF(large.pointSizeF() * 1.4);
    congratulations->setFont(large);
    body->addWidget(congratulations);
    QLabel* done = Text(client, kDone, true, QColor(0x00, 0x80, 0x00));
    done->setFont(large);
    body->addWidget(done);
    body->addSpacing(12);
    body->addWidget(Text(client, kReminder, true, Qt::red));
    body->addWidget(Text(client, kAdminAccount));
    auto* rights = Text(client, kAdminRights);
    rights->setIndent(kIndent);
    body->addWidget(rights);

    auto* linkRow = new QHBoxLayout;
    // One sentence is split over three labels so that only its middle part is a link. Zero spacing
    // and the stretch at the end make them read as continuous text.
    linkRow->setSpacing(0);
    linkRow->addWidget(Text(client, kOpen));
    TLinkLabel* lbExt = MakeLink(client, "lbExt", U(kDownloadCentre));
    linkRow->addWidget(lbExt);
    linkRow->addWidget(Text(client, kDownloadClients));
    linkRow->addStretch(1);
    body->addLayout(linkRow);
    auto* other = Text(client, kOtherFiles);
    other->setIndent(kIndent);
    body->addWidget(other);
    body->addSpacing(12);
    body->addWidget(Text(client, kSavedNote, false, QColor(0x80, 0x80, 0x80)));
    body->addStretch(1);
    column->addWidget(client, 1);

    QHBoxLayout* row = AddRow(column, this, "pnlBottom");
    row->addStretch(1);
    QPushButton* btnSave = MakeButton(row->parentWidget(), "btnSave", kFinish);
    row->addWidget(btnSave);

    connect(btnSave, &QPushButton::clicked, this, &TFrmGuideEnd::btnSaveClick);
    connect(lbExt, &TLinkLabel::Clicked, this, &TFrmGuideEnd::btnSaveClick);
}

void TFrmGuideEnd::btnSaveClick()
{
    // Cleared first, so code run by the two calls below already finds the guide ended.
    GuideMode = false;
    ShellOpen(GetDownloadCenterUrl());
    // Without a main window the browser is still opened and only the return to it is left out.
    if (IMRoot)
        IMRoot->FinishGuide();
}
