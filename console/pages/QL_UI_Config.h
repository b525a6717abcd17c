// The address dialog ("配置IP", captioned with the service's title): the address of
// one server function of the suite, or the public (WAN) address under which
// clients reach it from outside. TIMRoot::ShowConfigIPDialog hands it the button
// that opened it ("ButtonName"), the title ("ServiceTitle") and the address
// configured now; SaveServiceAddress and ClearWanAddress (console/core/
// uServerSettings) check the address, write what depends on it and restart the
// servers that read it.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TUI_Config : public QDialog {
    Q_OBJECT
public:
    explicit TUI_Config(QWidget* owner);

    QLabel* Label1;
    QLineEdit* IpEdt;
    QLabel* lblTip;
    QPushButton* btnSave;
    QPushButton* btnCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void btnSaveClick();
    void btnCancelClick();
    QString ButtonName() const;
    void ShowTip(const QString& tip);
};
