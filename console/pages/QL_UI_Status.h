// The service status page ("管理服务器"): one row per server function of the
// suite with its coloured state, a button that starts, stops or repairs the row's
// services and a button for its address; the file-path and public-address rows.
// It refreshes every row 500 ms after it is shown, on demand and at 06:00, checks
// every minute whether the server's address has changed, and offers to resume an
// interrupted backup or restore. The probes and the service control are in
// uServiceStatus (console/core); the probes of a refresh run off the
// user-interface thread, one row after the other, so the window keeps painting.
// It is the one page that works while the database is down.
#pragma once

#include <QTime>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;

class TUI_Status : public QWidget {
    Q_OBJECT
public:
    explicit TUI_Status(QWidget* parent = nullptr);
    ~TUI_Status() override;

    // The local time the 06:00 refresh compares with (tests put their own).
    using TClock = std::function<QTime()>;
    void SetClock(TClock clock) { clock_ = std::move(clock); }

    // Probes the mask's groups; the database group also sets the console's
    // database state. Runs on the calling thread.
    bool ProbeServices(int mask);
    int CountRunningServices(int mask) const;
    // The state kept with an action button (0 before the first refresh).
    int ButtonState(const QString& button) const;
    // Applies the button's state: shown and enabled; for a stopped, running or
    // abnormal row also its caption and its [CheckButonState] mark.
    void SetServiceButtonState(QAbstractButton* button);
    // A refresh of every row is running.
    bool Refreshing() const;
    Q_INVOKABLE void ResetFocus();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class TOperationScope;

    void FormShow();
    void SetRowState(QAbstractButton* button, int state);
    void RefreshRow(QAbstractButton* button);
    void Btn_IMClick(QAbstractButton* button);
    void Btn_refStatusClick();
    void SwitchRow(QAbstractButton* button, bool start);
    void tmrRefreshTimer();
    void tmrLoadTimer();
    void TimerUpdateSQLScriptTimer();
    void AskResume(const char* key, const char* question, QWidget* (*show)());
    QWidget* MakeServiceRow(QWidget* parent, int index);
    QWidget* MakeConfigRow(QWidget* parent, const char* title, const char* description,
                           const char* buttonName);

    QList<QAbstractButton*> actionButtons_;  // in screen order
    QList<QLabel*> stateLabels_;
    QPushButton* Btn_refStatus = nullptr;
    QLineEdit* edtNoFocus = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    QTimer* tmrRefresh = nullptr;
    QTimer* tmrLoad = nullptr;
    QTimer* TimerUpdateSQLScript = nullptr;
    bool refreshPending_ = false;
    bool refreshing_ = false;
    bool addressChanged_ = false;
    TClock clock_ = [] { return QTime::currentTime(); };
};
