// The notice that this machine's address is no longer the configured one: the
// configured and the current address, and what the administrator can do.
// TQL_IPAddrChangeMgr (console/core) decides when it shows and fills the fields.
#pragma once

#include <QDialog>

#include <functional>

class QLineEdit;
class QPushButton;

class TdlgIPAddrChangeNotify : public QDialog {
    Q_OBJECT
public:
    // Non-modal, centred on its owner; frees itself when closed.
    explicit TdlgIPAddrChangeNotify(QWidget* owner);

    QLineEdit* ed_LastIP;
    QLineEdit* ed_NewIP;
    QPushButton* btnClose;
    // Told when the notice closes (the manager forgets it).
    std::function<void()> OnClosed;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void btnCloseClick();
};
