// The database-settings dialog ("数据库服务"): the address, port, account and
// password of the MySQL server the suite uses. Saving tests the connection, and
// ApplyDBSettings (console/core/uServerSettings) rewrites every file that carries
// the settings and restarts the servers that read them; the administrator is then
// logged out, as his identity lives in the database.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
enum class TDBField;

class TUI_SaveDBConfig : public QDialog {
    Q_OBJECT
public:
    explicit TUI_SaveDBConfig(QWidget* owner);

    QLineEdit* edtip;
    QLineEdit* edtport;
    QLineEdit* edtDbuser;
    QLineEdit* edtDBPassword;
    QLabel* lblTip;
    QPushButton* btnSave;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void btnSaveClick();
    // False (after the warning, with the focus on the refused field) for values
    // the dialog does not accept; the accepted values are kept in the four fields below.
    bool CheckInput();
    bool ApplyDBConfig();
    QLineEdit* Field(TDBField field) const;

    QString IP, Port, User, Password;
};
