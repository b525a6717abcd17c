// TPellowTrayIcon: the console's icon in the desktop's notification area, with its
// tip (at most 127 characters), balloon messages, an optional animation through a
// list of icons, mouse events and the icon's menu. The desktop is reached through
// ITrayShell (QSystemTrayIcon in the console, a recording fake in tests).
//
// TStillwindSimpleTimer: a light timer; all of them tick through one shared hidden
// object that the first timer creates and the last one frees.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QMenu;
class QWidget;
class TStillwindSimpleTimer;

// Mouse messages of the icon, as the notification area reports them.
enum TTrayMessage {
    WM_MOUSEMOVE = 512,
    WM_LBUTTONDOWN = 513,
    WM_LBUTTONUP = 514,
    WM_LBUTTONDBLCLK = 515,
    WM_RBUTTONDOWN = 516,
    WM_RBUTTONUP = 517,
    WM_RBUTTONDBLCLK = 518,
    WM_MBUTTONDOWN = 519,
    WM_MBUTTONUP = 520,
    WM_MBUTTONDBLCLK = 521,
    NIN_BALLOONHIDE = 1027,
    NIN_BALLOONTIMEOUT = 1028,
};

enum TBalloonFlags { bfNone, bfInfo, bfWarning, bfError };

// What the tray icon asks of the desktop.
class ITrayShell {
public:
    virtual ~ITrayShell() = default;
    // Whether a notification area exists at all.
    virtual bool Available() const = 0;
    virtual void Add(const QIcon& icon, const QString& tip) = 0;
    virtual void Modify(const QIcon& icon, const QString& tip) = 0;
    virtual void Delete() = 0;
    // False when the desktop refused the balloon.
    virtual bool ShowBalloon(const QString& title, const QString& text, TBalloonFlags flags,
                             int timeoutMs) = 0;
    // The menu the desktop opens on a right click of the icon.
    virtual void SetMenu(QMenu* menu) = 0;
    virtual bool CursorPos(QPoint& p) const = 0;
    // Mouse messages of the icon (TTrayMessage) go here.
    std::function<void(int message)> Notify;
};

// The notification area of the desktop the console runs on (QSystemTrayIcon).
std::unique_ptr<ITrayShell> MakeSystemTrayShell();

class TPellowTrayIcon : public QObject {
    Q_OBJECT
public:
    static constexpr int kTipLength = 127;
    static constexpr int kBalloonLength = 255;
    static constexpr int kBalloonTitleLength = 63;
    static constexpr int kLeaveCheckMs = 20;

    explicit TPellowTrayIcon(std::unique_ptr<ITrayShell> shell, QObject* parent = nullptr);
    ~TPellowTrayIcon() override;

    bool Visible() const { return visible_; }
    void SetVisible(bool value);
    QString Hint() const { return hint_; }
    void SetHint(const QString& value);
    // What reaches the desktop as the tip.
    QString Tip() const { return tip_; }
    QIcon Icon() const { return icon_; }
    void SetIcon(const QIcon& value);
    // The icon shown now.
    QIcon CurrentIcon() const { return current_; }
    QList<QIcon> Icons() const { return icons_; }
    void SetIcons(const QList<QIcon>& value);
    int IconIndex() const { return iconIndex_; }
    void SetIconIndex(int value);
    bool Animate() const { return animate_; }
    void SetAnimate(bool value);
    void SetAnimateInterval(int ms) { animation_.setInterval(ms); }
    void SetBalloonHint(const QString& value);
    void SetBalloonTitle(const QString& value);
    QString BalloonHint() const { return balloonHint_; }
    QString BalloonTitle() const { return balloonTitle_; }
    void SetBalloonTimeout(int ms) { balloonTimeout_ = ms; }
    void SetBalloonFlags(TBalloonFlags value) { balloonFlags_ = value; }
    // Shows the balloon; false when the desktop refused it.
    bool ShowBalloonHint();
    bool BalloonShowing() const { return balloonShowing_; }
    void SetPopupMenu(QMenu* menu);
    void SetWantEnterLeavelEvents(bool value);

    // Hides `window` into the tray when the icon is shown there; where the desktop has
    // no notification area the window is left as it is (it could never come back).
    bool HideToTray(QWidget* window);

    // A message of the icon (TTrayMessage).
    void HandleMessage(int message);

signals:
    void Click();
    void DblClick();
    void MouseDown(Qt::MouseButton button, const QPoint& p);
    void MouseUp(Qt::MouseButton button, const QPoint& p);
    void MouseMove(const QPoint& p);
    void MouseEnter();
    void MouseLeavel();
    void Animated();

private:
    void UpdateIcon();
    void ResetIcon();
    void DoAnimate();
    void CheckMouseLeave();
    void FollowAnimation();

    std::unique_ptr<ITrayShell> shell_;
    bool visible_ = false;
    QString hint_;
    QString tip_;
    QIcon icon_;
    QIcon current_;
    QList<QIcon> icons_;
    int iconIndex_ = 0;
    bool animate_ = false;
    QTimer animation_;
    QString balloonHint_;
    QString balloonTitle_;
    int balloonTimeout_ = 3000;
    TBalloonFlags balloonFlags_ = bfNone;
    bool balloonShowing_ = false;
    QPointer<QMenu> menu_;
    bool wantEnterLeave_ = false;
    std::unique_ptr<TStillwindSimpleTimer> leaveTimer_;
    bool leftPress_ = false;
    bool outside_ = true;
    QPoint last_;
};

class TStillwindSimpleTimer {
public:
    using Handler = std::function<void(TStillwindSimpleTimer*)>;

    TStillwindSimpleTimer(int intervalMs, Handler handler);
    ~TStillwindSimpleTimer();
    TStillwindSimpleTimer(const TStillwindSimpleTimer&) = delete;
    TStillwindSimpleTimer& operator=(const TStillwindSimpleTimer&) = delete;

    // Starting fails for an interval of 0; a running timer starts again.
    bool Start();
    void Stop();
    bool Running() const { return timerId_ != 0; }
    // No handler stops the ticks of a running timer.
    void SetHandler(Handler handler);
    void SetInterval(int ms) { interval_ = ms; }

    // The shared object exists while any timer does; how many timers run on it.
    static bool SharedWindowExists();
    static int RunningCount();

private:
    friend class TStillwindSimpleTimerHandler;
    void Fire();

    int interval_;
    Handler handler_;
    int timerId_ = 0;
};
