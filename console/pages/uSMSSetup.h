// The SMS account dialog: binds the enterprise's account at the SMS centre to the
// suite or removes the binding, then restarts the SMS service. TSMSMgr
// (console/core) talks to the centre and keeps the account in smsdb.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class TLinkLabel;

class TUI_SMSSetup : public QDialog {
    Q_OBJECT
public:
    // Blocks its owner (the main window) while it is open; frees itself when closed.
    explicit TUI_SMSSetup(QWidget* owner);

    // The message line: red when `red`, else green.
    void ShowMsg(const QString& text, bool red);

    QLineEdit* edtUser;
    QLineEdit* edtPwd;
    QLabel* lbMsg;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    TLinkLabel* lblReg;
    TLinkLabel* lblForgetPwd;
    TLinkLabel* lblWhatSMS;
    TLinkLabel* lblQueryAccount;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Refused while the SMS centre or the service is awaited.
    void closeEvent(QCloseEvent* event) override;

private:
    void LoadAccount();
    bool CheckInput();
    // Runs the step busy; closes when it says so.
    void RunThenClose(bool (TUI_SMSSetup::*step)());
    // Each true when the account changed and the SMS service was restarted.
    bool BindAccount();
    bool UnbindAccount();
    void RestartSMSService();
    void lblQueryAccountClick();

    // The user name and password digest loaded at show.
    QString UserName;
    QString Password;
    bool Busy = false;
};
