#include "QL_UI_Config.h"

#include "uDialogs.h"
#include "uPageParts.h"
#include "uServerSettings.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

constexpr const char* kCaption = "配置IP";
constexpr const char* kAddressLabel = "IP地址：";
constexpr const char* kTip = "当前服务器IP地址  ";
constexpr const char* kSaveText = "保存并连接";
constexpr const char* kCancelText = "取消配置";
constexpr int kAddressLimit = 100;
constexpr int kClientWidth = 380;

}  // namespace

TUI_Config::TUI_Config(QWidget* owner)
    : QDialog(owner), Label1(new QLabel(U(kAddressLabel))), IpEdt(new QLineEdit),
      lblTip(new QLabel(U(kTip))), btnSave(MakeButton(this, "btnSave", kSaveText)),
      btnCancel(MakeButton(this, "btnCancel", kCancelText))
{
    setObjectName("UI_Config");
    setWindowTitle(U(kCaption));
    setModal(true);
    setFixedWidth(kClientWidth);
    Label1->setObjectName("Label1");
    IpEdt->setObjectName("IpEdt");
    IpEdt->setMaxLength(kAddressLimit);
    Label1->setBuddy(IpEdt);
    lblTip->setObjectName("lblTip");
    lblTip->setWordWrap(true);

    auto* address = new QHBoxLayout;
    address->addWidget(Label1);
    address->addWidget(IpEdt, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnSave);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTip);
    layout->addLayout(address);
    layout->addLayout(buttons);
    // Enter in the address field saves nothing: no button is the default.
    for (QPushButton* button : {btnSave, btnCancel})
        button->setAutoDefault(false);
    btnCancel->hide();  // the root object shows it for the public address
    connect(btnSave, &QPushButton::clicked, this, &TUI_Config::btnSaveClick);
    connect(btnCancel, &QPushButton::clicked, this, &TUI_Config::btnCancelClick);
}

void TUI_Config::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    const QString title = property("ServiceTitle").toString();
    if (!event->spontaneous() && !title.isEmpty())
        setWindowTitle(title);
}

QString TUI_Config::ButtonName() const
{
    return property("ButtonName").toString();
}

void TUI_Config::ShowTip(const QString& tip)
{
    lblTip->setText(tip);
    lblTip->repaint();
}

void TUI_Config::btnSaveClick()
{
    btnSave->setEnabled(false);
    const auto enable = qScopeGuard([this] { btnSave->setEnabled(true); });
    const TAddressResult result =
        SaveServiceAddress(ButtonName(), IpEdt->text(), [this](const QString& tip) { ShowTip(tip); });
    switch (result.Outcome) {
    case TAddressOutcome::Empty:
        ShowTip(result.Tip);
        return;
    case TAddressOutcome::Saved:
        accept();
        return;
    case TAddressOutcome::Refused:
    case TAddressOutcome::Failed:
        break;
    }
    if (!result.Message.isEmpty())
        ShowWarning(result.Message);
    if (result.ClearField) {
        IpEdt->clear();
        IpEdt->setFocus();
    }
}

void TUI_Config::btnCancelClick()
{
    const TSaveResult result = ClearWanAddress(ButtonName(), [this](const QString& tip) { ShowTip(tip); });
    if (!result.Ok) {
        ShowWarning(result.Message);
        return;
    }
    if (result.Written)
        IpEdt->clear();
    accept();
}
