// The address the client installer is downloaded from (GetClientSetupUrl), shown
// as a link that opens it and with a button that copies it to the clipboard.
// Opened by the first-run wizard.
#pragma once

#include <QDialog>

class QLabel;

class TUI_ClientURL : public QDialog {
    Q_OBJECT
public:
    explicit TUI_ClientURL(QWidget* owner = nullptr);

    QString Address() const { return address_; }
    void Lbl_URLClick();
    void Btn_CopyURLClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* Lbl_URL = nullptr;
    QString address_;
};
