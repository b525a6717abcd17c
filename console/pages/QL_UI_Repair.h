// The repair dialog ("立即修复") behind a status row's "修复" button: 500 ms after
// it is shown, RepairRow (uServiceStatus) runs for the row on the dialog's
// worker, installing the row's missing services, restarting and testing them;
// the dialog closes on success and shows the result line otherwise. Closing it
// during a repair does not wait: the repair completes on its worker, which then
// no longer touches the dialog.
#pragma once

#include "uServiceStatus.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;
class QTimer;
class TExcuteProcThread;

class TUI_Repair : public QDialog {
    Q_OBJECT
public:
    explicit TUI_Repair(QWidget* parent = nullptr);
    ~TUI_Repair() override;

    // The row's action button ("Btn_IM" ...) and the progress text; the root
    // object sets both (as the properties ButtonName and RepairText) before showing.
    QString ButtonName() const;
    // A repair was handed to the worker and has not reported back.
    bool Repairing() const { return repairing_; }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void Timer1Timer();
    void Tmr_TimeoutTimer();
    void Button1Click();
    void ShowOutcome(TRepairOutcome outcome);
    void ReleaseWorker();

    QLabel* Image4 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* Button1 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Tmr_Timeout = nullptr;
    std::unique_ptr<TExcuteProcThread> worker_;
    bool repairing_ = false;
};
