// The dialog in which the logged-in administrator changes his own password: the
// old password, the new one twice, letters and digits only, nothing pasted. The
// checks and the change are ChangeAdminPassword (uPasswordMode); a refusal stays
// on the dialog's red message line.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TUI_ModifyAdminPsw : public QDialog {
    Q_OBJECT
public:
    explicit TUI_ModifyAdminPsw(QWidget* parent = nullptr);

    void btnOKClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* MakePasswordEdit(const char* name);
    void ShowMessage(const QString& text);

    QLabel *lbShowInfo = nullptr, *lbMsg = nullptr;
    QLineEdit *Edt_Oldpsw = nullptr, *Edt_Newpsw = nullptr, *Edt_reNewpsw = nullptr;
    QPushButton *btnOK = nullptr, *btnClose = nullptr;
};
