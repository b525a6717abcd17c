#include "QL_UI_ClientURL.h"

#include "uMain.h"
#include "uPageParts.h"
#include "uWebLinks.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kCaption = "Quillon客户端下载";
constexpr const char* kAddressLabel = "Quillon客户端安装包下载地址:";
constexpr const char* kCopy = "复制地址";

}  // namespace

TUI_ClientURL::TUI_ClientURL(QWidget* owner) : QDialog(owner)
{
    setObjectName("UI_ClientURL");
    setWindowTitle(U(kCaption));
    TLinkLabel* link = MakeLink(this, "Lbl_URL", QString());
    Lbl_URL = link;
    QPushButton* copy = MakeButton(this, "Btn_CopyURL", kCopy);
    auto* texts = new QVBoxLayout;
    texts->addWidget(MakeLabel(this, "Label1", U(kAddressLabel)));
    texts->addWidget(Lbl_URL);
    LayOutIconDialog(this, nullptr, texts, {copy});
    setMinimumWidth(420);

    connect(link, &TLinkLabel::Clicked, this, &TUI_ClientURL::Lbl_URLClick);
    connect(copy, &QPushButton::clicked, this, &TUI_ClientURL::Btn_CopyURLClick);
}

void TUI_ClientURL::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    address_ = GetClientSetupUrl();
    Lbl_URL->setText(address_);
}

void TUI_ClientURL::Lbl_URLClick()
{
    if (!address_.isEmpty())
        ShellOpen(address_);
}

void TUI_ClientURL::Btn_CopyURLClick()
{
    QApplication::clipboard()->setText(address_);
}
