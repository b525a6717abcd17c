/*
 * Edits the stored database connection and applies it. Showing the dialog loads the values from
 * the configuration file; the save button runs CheckInput, which copies accepted texts into the
 * members, and then ApplyDBSettings with those members. Progress appears on the tip label,
 * refusals and failures as warnings that leave the dialog open. Once settings are written the
 * login is dropped, and full success closes the dialog and refreshes the status page.
 */
#include "QL_UI_SaveDBConfig.h"

#include "uCommon.h"
#include "uConfig.h"
#include "uConfigWizard.h"
#include "uDialogs.h"
#include "uIMRoot.h"
#include "uPageParts.h"
#include "uServerSettings.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

constexpr const char* kCaption = "数据库服务";
constexpr const char* kIPLabel = "数据库IP：";
constexpr const char* kPortLabel = "端口：";
constexpr const char* kUserLabel = "数据库账号：";
constexpr const char* kPasswordLabel = "数据库密码：";
constexpr const char* kSaveText = "保存并连接";
constexpr const char* kPortDesign = "3306";
constexpr char kPasswordChar = '*';
constexpr int kTextLimit = 20;
constexpr int kPortLimit = 5;
constexpr int kClientWidth = 360;

// Created without a parent; the dialog becomes the owner when the layout holding the edit is
// installed.
QLineEdit* Edit(const char* name, int maxLength)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setMaxLength(maxLength);
    return edit;
}

}  // namespace

TUI_SaveDBConfig::TUI_SaveDBConfig(QWidget* owner)
    : QDialog(owner), edtip(Edit("edtip", kTextLimit)), edtport(Edit("edtport", kPortLimit)),
      edtDbuser(Edit("edtDbuser", kTextLimit)), edtDBPassword(Edit("edtDBPassword", kTextLimit)),
      lblTip(new QLabel), btnSave(MakeButton(this, "btnSave", kSaveText))
{
    setObjectName("UI_SaveDBConfig");
    setWindowTitle(U(kCaption));
    setModal(true);
    setFixedWidth(kClientWidth);
    edtport->setText(U(kPortDesign));
    // The pattern also matches an empty text, so the field can be cleared while typing.
    edtport->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edtport));
    edtDBPassword->setEchoMode(QLineEdit::Password);
    // The style sheet property takes the character's code, so '*' is written as 42.
    edtDBPassword->setStyleSheet(QString("lineedit-password-character: %1;").arg(int(kPasswordChar)));
    lblTip->setObjectName("lblTip");
    lblTip->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(U(kIPLabel), edtip);
    form->addRow(U(kPortLabel), edtport);
    form->addRow(U(kUserLabel), edtDbuser);
    form->addRow(U(kPasswordLabel), edtDBPassword);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnSave);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(lblTip);
    layout->addLayout(buttons);
    btnSave->setDefault(true);
    connect(btnSave, &QPushButton::clicked, this, &TUI_SaveDBConfig::btnSaveClick);
}

void TUI_SaveDBConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimized
    // window. Reloading then would overwrite what has been typed.
    if (!event->spontaneous())
        FormShow();
}

void TUI_SaveDBConfig::FormShow()
{
    edtip->setText(ReadIniValue(DBConfigFile, "DBConfig", "IP"));
    edtport->setText(ReadIniValue(DBConfigFile, "DBConfig", "Port"));
    edtDbuser->setText(ReadIniValue(DBConfigFile, "DBConfig", "DBUserName"));
    edtDBPassword->setText(ReadIniValue(DBConfigFile, "DBConfig", "DBPsw"));
}

void TUI_SaveDBConfig::btnSaveClick()
{
    btnSave->setEnabled(false);
    // Enables the button again on every way out of the function, including a refused input.
    const auto enable = qScopeGuard([this] { btnSave->setEnabled(true); });
    ApplyDBConfig();
}

QLineEdit* TUI_SaveDBConfig::Field(TDBField field) const
{
    switch (field) {
    case TDBField::Address: return edtip;
    case TDBField::Port: return edtport;
    case TDBField::Account: return edtDbuser;
    case TDBField::Password: return edtDBPassword;
    // Null stands for a result that belongs to no edit of this dialog; CheckInput then only shows
    // the warning.
    default: return nullptr;
    }
}

// Works on trimmed copies and writes the members only after the check has passed, so a refused
// input leaves the last accepted values in place. The refused field is focused, and emptied first
// if the check asks for it.
bool TUI_SaveDBConfig::CheckInput()
{
    const TDBSettings values{edtip->text().trimmed(), edtport->text().trimmed(),
                             edtDbuser->text().trimmed(), edtDBPassword->text().trimmed()};
    const TInputCheck check = CheckDBInput(values.IP, values.Port, values.User, values.Password);
    if (!check.Ok()) {
        ShowWarning(check.text);
        QLineEdit* edit = Field(check.field);
        if (edit && check.clearField)
            edit->clear();
        if (edit)
            edit->setFocus();
        return false;
    }
    IP = values.IP;
    Port = values.Port;
    User = values.User;
    Password = values.Password;
    return true;
}

bool TUI_SaveDBConfig::ApplyDBConfig()
{
    if (!CheckInput())
        return false;
    // The callback repaints at once because control does not return to the event loop between the
    // steps, and a plain setText would wait for it.
    const TSaveResult result = ApplyDBSettings({IP, Port, User, Password}, [this](const QString& tip) {
        lblTip->setText(tip);
        lblTip->repaint();
    });
    // Tested apart from Ok, because settings can be written and a later step still fail. The login
    // is dropped in that case too, before the failure is reported.
    if (result.Written) {
        LoggedIn = false;
        if (IMRoot)
            IMRoot->RefreshLoginState();
    }
    if (!result.Ok) {
        lblTip->clear();
        ShowWarning(result.Message);
        return false;
    }
    // The dialog is closed before the status page is refreshed, so the refresh does not run behind
    // an open modal window.
    accept();
    if (IMRoot)
        IMRoot->RefreshStatusPage();
    return true;
}
