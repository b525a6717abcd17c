// The administrator login dialog: login name and password, checked against the
// organisation database by CheckAdminLogin (uCommon). The message line tells why a
// login failed, in red, and keeps the dialog open; a login closes it with OK and
// sets the console-wide LoggedIn.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TFrmLogin : public QDialog {
    Q_OBJECT
public:
    explicit TFrmLogin(QWidget* owner = nullptr);

    // Both fields trimmed; in the MD5 password mode the password's digest is what
    // is compared. True when the administrator is logged in.
    bool CheckLogin();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowMessage(const QString& text, bool error);
    void btnLoginClick();

    QLineEdit* edtUser = nullptr;
    QLineEdit* edtPwd = nullptr;
    QLabel* lbMsg = nullptr;
    QPushButton* btnLogin = nullptr;
    QPushButton* btnCancel = nullptr;
};
