/*
 * Builds a small fixed-size notice with two read-only address fields, a red warning and two hints.
 * The constructor leaves both fields empty, so the code that opens the notice has to fill
 * ed_LastIP and ed_NewIP afterwards. The button goes through close() and so reaches closeEvent,
 * which calls OnClosed before Qt deletes the object.
 */
#include "UI_IPAddrChangeNotify.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kCaption = "IP地址变更提醒";
constexpr const char* kLastIPLabel = "您配置的服务器IP地址为";
constexpr const char* kNewIPLabel = "当前的IP地址为";
constexpr const char* kWarning = "注意:IP地址变更,将会导致客户端无法登录!";
constexpr const char* kYouCan = "您可以：";
constexpr const char* kHintConfig = "修改配置界面中的IP地址为当前IP地址。";
constexpr const char* kHintNetwork = "或者在系统的网络配置项中，将IP地址还原为之前的IP。";
constexpr const char* kClose = "我知道了";
constexpr const char* kFontFamily = "宋体";
constexpr int kFontPixels = 12;
constexpr int kWarningFontPixels = 16;
constexpr int kClientWidth = 487;
constexpr int kClientHeight = 223;

QLabel* Label(const char* text, QWidget* buddy = nullptr)
{
    // Made without a parent: the window becomes its owner once the layout holding it is attached
    // to the window.
    auto* label = new QLabel(QString::fromUtf8(text));
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

QLineEdit* ReadOnlyEdit(const char* name)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setReadOnly(true);
    return edit;
}

}  // namespace

TdlgIPAddrChangeNotify::TdlgIPAddrChangeNotify(QWidget* owner)
    : QDialog(owner), ed_LastIP(ReadOnlyEdit("ed_LastIP")), ed_NewIP(ReadOnlyEdit("ed_NewIP")),
      btnClose(new QPushButton(QString::fromUtf8(kClose)))
{
    setObjectName("dlgIPAddrChangeNotify");
    // The dialog must be created with new, and a pointer to it dangles after closing. OnClosed is
    // the moment to drop such a pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QString::fromUtf8(kCaption));
    setFixedSize(kClientWidth, kClientHeight);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    QFont font(QString::fromUtf8(kFontFamily));
    font.setPixelSize(kFontPixels);
    setFont(font);

    auto* addresses = new QHBoxLayout;
    addresses->addWidget(Label(kLastIPLabel, ed_LastIP));
    addresses->addWidget(ed_LastIP);
    addresses->addWidget(Label(kNewIPLabel, ed_NewIP));
    addresses->addWidget(ed_NewIP);

    QLabel* warning = Label(kWarning);
    // A copy of the base font, so the larger bold size applies to the warning alone.
    QFont bold = font;
    bold.setBold(true);
    bold.setPixelSize(kWarningFontPixels);
    warning->setFont(bold);
    warning->setStyleSheet("color: red;");

    btnClose->setObjectName("btnClose");
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, &TdlgIPAddrChangeNotify::btnCloseClick);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(addresses);
    layout->addWidget(warning);
    layout->addWidget(Label(kYouCan));
    layout->addWidget(Label(kHintConfig));
    layout->addWidget(Label(kHintNetwork));
    layout->addLayout(buttons);
    btnClose->setFocus();
}

void TdlgIPAddrChangeNotify::btnCloseClick()
{
    close();
}

void TdlgIPAddrChangeNotify::closeEvent(QCloseEvent* event)
{
    // Called while the dialog and its fields still exist. Clearing the callback afterwards keeps a
    // further close event from reporting twice.
    if (OnClosed)
        OnClosed();
    OnClosed = nullptr;
    QDialog::closeEvent(event);
}
