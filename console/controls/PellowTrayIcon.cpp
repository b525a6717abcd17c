/*
 * Shows an icon in the desktop's notification area, turns desktop events into mouse and balloon
 * signals, and drives small callback timers. Setters change stored state, and UpdateIcon pushes
 * the current picture and tip to the shell while the icon is visible. In the other direction, the
 * shell passes message codes through Notify to HandleMessage, which emits the Qt signals. Leaving
 * the icon is detected by polling with one of the simple timers. Those timers share one counted
 * handler object, so each must register before it starts and stop before it unregisters.
 */
#include "PellowTrayIcon.h"

#include "QLSysUtils.h"

#include <QApplication>
#include <QCursor>
#include <QHash>
#include <QMenu>
#include <QMetaMethod>
#include <QSystemTrayIcon>
#include <QTimerEvent>
#include <QWidget>

// ---- The desktop's notification area ----

namespace {

// Qt reports a finished activation rather than separate button events, so this shell replays each
// one as the messages HandleMessage expects.
class TSystemTrayShell : public ITrayShell {
public:
    TSystemTrayShell()
    {
        QObject::connect(&icon_, &QSystemTrayIcon::activated,
                         [this](QSystemTrayIcon::ActivationReason reason) { Activated(reason); });
        // A click on the balloon closes it, so it is reported as hidden and clears the balloon
        // state in HandleMessage.
        QObject::connect(&icon_, &QSystemTrayIcon::messageClicked, [this] { Send(NIN_BALLOONHIDE); });
    }
    bool Available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void Add(const QIcon& icon, const QString& tip) override
    {
        // The picture is set before show(), because QSystemTrayIcon warns when shown without an
        // icon.
        Modify(icon, tip);
        icon_.show();
    }
    void Modify(const QIcon& icon, const QString& tip) override
    {
        icon_.setIcon(icon);
        icon_.setToolTip(tip);
    }
    void Delete() override { icon_.hide(); }
    bool ShowBalloon(const QString& title, const QString& text, TBalloonFlags flags,
                     int timeoutMs) override
    {
        if (!icon_.isVisible() || !QSystemTrayIcon::supportsMessages())
            return false;
        // Indexed by TBalloonFlags, so the order must match that enum: bfWarning is 2 and picks
        // Warning.
        static const QSystemTrayIcon::MessageIcon icons[] = {
            QSystemTrayIcon::NoIcon, QSystemTrayIcon::Information, QSystemTrayIcon::Warning,
            QSystemTrayIcon::Critical};
        icon_.showMessage(title, text, icons[flags], timeoutMs);
        return true;
    }
    void SetMenu(QMenu* menu) override { icon_.setContextMenu(menu); }
    bool CursorPos(QPoint& p) const override { return SafeGetCursorPos(p); }

private:
    void Send(int message)
    {
        // Notify is empty before the tray icon sets it and after its destructor clears it; calling
        // an empty std::function would throw.
        if (Notify)
            Notify(message);
    }
    void Activated(QSystemTrayIcon::ActivationReason reason)
    {
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            Send(WM_LBUTTONDOWN);
            Send(WM_LBUTTONUP);
            break;
        // A double click goes out as one message with no down and up pair, so it leads to DblClick
        // without a Click of its own.
        case QSystemTrayIcon::DoubleClick:
            Send(WM_LBUTTONDBLCLK);
            break;
        case QSystemTrayIcon::MiddleClick:
            Send(WM_MBUTTONDOWN);
            Send(WM_MBUTTONUP);
            break;
        case QSystemTrayIcon::Context:
            Send(WM_RBUTTONDOWN);
            Send(WM_RBUTTONUP);
            break;
        default:
            break;
        }
    }

    QSystemTrayIcon icon_;
};

} // namespace

std::unique_ptr<ITrayShell> MakeSystemTrayShell()
{
    return std::make_unique<TSystemTrayShell>();
}

// ---- Tray icon ----

TPellowTrayIcon::TPellowTrayIcon(std::unique_ptr<ITrayShell> shell, QObject* parent)
    : QObject(parent), shell_(std::move(shell))
{
    animation_.setInterval(1000);
    connect(&animation_, &QTimer::timeout, this, &TPellowTrayIcon::DoAnimate);
    shell_->Notify = [this](int message) { HandleMessage(message); };
    tip_ = QGuiApplication::applicationDisplayName().left(kTipLength);
    UpdateIcon();
}

TPellowTrayIcon::~TPellowTrayIcon()
{
    // The callback captures this, so it is cut first; a message raised while the shell removes the
    // icon then can't reach a half-destroyed object.
    shell_->Notify = nullptr;
    if (visible_)
        shell_->Delete();
}

void TPellowTrayIcon::UpdateIcon()
{
    if (visible_)
        shell_->Modify(current_, tip_);
}

void TPellowTrayIcon::ResetIcon()
{
    current_ = icon_.isNull() ? QApplication::windowIcon() : icon_;
    UpdateIcon();
}

void TPellowTrayIcon::FollowAnimation()
{
    // Ticks run while animation is wanted, the icon is visible and there are frames to show. Every
    // change to one of these three has to come through here, or the timer would keep its old
    // state.
    if (animate_ && visible_ && !icons_.isEmpty())
        animation_.start();
    else
        animation_.stop();
}

void TPellowTrayIcon::SetVisible(bool value)
{
    if (!StoreChanged(visible_, value))
        return;
    // While animating, the current frame is kept so that hiding and showing resumes where it was.
    // Otherwise the picture goes back to the set icon, or to the application's window icon when
    // none is set.
    if (!(animate_ && !current_.isNull()))
        current_ = icon_.isNull() ? QApplication::windowIcon() : icon_;
    if (value)
        shell_->Add(current_, tip_);
    else
        shell_->Delete();
    if (animate_)
        FollowAnimation();
}

void TPellowTrayIcon::SetHint(const QString& value)
{
    if (!StoreChanged(hint_, value))
        return;
    // The full hint stays in hint_ and the desktop gets the cut one: a hint of 200 characters
    // yields a tip of 127.
    tip_ = value.left(kTipLength);
    UpdateIcon();
}

void TPellowTrayIcon::SetIcon(const QIcon& value)
{
    icon_ = value;
    current_ = value;
    UpdateIcon();
}

void TPellowTrayIcon::SetIcons(const QList<QIcon>& value)
{
    if (value.isEmpty() && icons_.isEmpty())
        return;
    icons_ = value;
    // With no frames left, the picture falls back to the plain icon and the animation stops.
    if (icons_.isEmpty()) {
        ResetIcon();
        FollowAnimation();
        return;
    }
    // An index beyond the new list leaves the old picture up. With index 4 and three new icons,
    // the next animation step finds 4 < 2 false and wraps to 0.
    if (iconIndex_ >= 0 && iconIndex_ < icons_.size())
        current_ = icons_[iconIndex_];
    UpdateIcon();
    FollowAnimation();
}

void TPellowTrayIcon::SetIconIndex(int value)
{
    if (!StoreChanged(iconIndex_, value))
        return;
    if (value >= 0 && value < icons_.size())
        current_ = icons_[value];
    UpdateIcon();
}

void TPellowTrayIcon::SetAnimate(bool value)
{
    if (!StoreChanged(animate_, value))
        return;
    FollowAnimation();
    // The frame shown when the animation stops stays as the icon.
    if (!value && !current_.isNull())
        icon_ = current_;
}

void TPellowTrayIcon::DoAnimate()
{
    emit Animated();
    // With three icons the index runs 0, 1, 2, 0. An empty list is handled apart and resets the
    // index to 0.
    if (icons_.isEmpty())
        SetIconIndex(0);
    else
        SetIconIndex(iconIndex_ < icons_.size() - 1 ? iconIndex_ + 1 : 0);
    UpdateIcon();
}

void TPellowTrayIcon::SetBalloonHint(const QString& value)
{
    if (StoreChanged(balloonHint_, value.left(kBalloonLength)))
        UpdateIcon();
}

void TPellowTrayIcon::SetBalloonTitle(const QString& value)
{
    if (StoreChanged(balloonTitle_, value.left(kBalloonTitleLength)))
        UpdateIcon();
}

bool TPellowTrayIcon::ShowBalloonHint()
{
    balloonShowing_ = true;
    return shell_->ShowBalloon(balloonTitle_, balloonHint_, balloonFlags_, balloonTimeout_);
}

void TPellowTrayIcon::SetPopupMenu(QMenu* menu)
{
    menu_ = menu;
    shell_->SetMenu(menu);
}

void TPellowTrayIcon::SetWantEnterLeavelEvents(bool value)
{
    wantEnterLeave_ = value;
    if (!value) {
        leaveTimer_.reset();
        return;
    }
    // An existing timer is reused and restarted; turning the events off destroys it, which also
    // ends its ticks.
    if (!leaveTimer_) {
        leaveTimer_ = std::make_unique<TStillwindSimpleTimer>(
            kLeaveCheckMs, [this](TStillwindSimpleTimer*) { CheckMouseLeave(); });
    }
    leaveTimer_->Start();
}

bool TPellowTrayIcon::HideToTray(QWidget* window)
{
    if (!window || !visible_ || !shell_->Available())
        return false;
    window->hide();
    return true;
}

void TPellowTrayIcon::CheckMouseLeave()
{
    QPoint p;
    if (outside_ || !shell_->CursorPos(p))
        return;
    // A cursor still at the last reported move counts as being over the icon. Any other position
    // counts as having left, until the next move message sets last_ again.
    if (p == last_)
        return;
    outside_ = true;
    emit MouseLeavel();
}

void TPellowTrayIcon::HandleMessage(int message)
{
    // Double clicks and balloon messages come before the cursor lookup, so they work even when the
    // position can't be read; the mouse messages below are dropped in that case.
    if (message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK ||
        message == WM_MBUTTONDBLCLK) {
        emit DblClick();
        return;
    }
    if (message == NIN_BALLOONHIDE || message == NIN_BALLOONTIMEOUT) {
        balloonShowing_ = false;
        return;
    }
    QPoint p;
    if (!shell_->CursorPos(p))
        return;
    switch (message) {
    case WM_MOUSEMOVE:
        // outside_ makes MouseEnter fire once per visit: it is cleared here and set again by
        // CheckMouseLeave.
        if (wantEnterLeave_ && outside_) {
            emit MouseEnter();
            outside_ = false;
        }
        emit MouseMove(p);
        last_ = p;
        break;
    case WM_LBUTTONDOWN:
        emit MouseDown(Qt::LeftButton, p);
        leftPress_ = true;
        break;
    case WM_LBUTTONUP:
        // A click needs an earlier press and a connected receiver, and it is emitted before
        // MouseUp.
        if (leftPress_ && isSignalConnected(QMetaMethod::fromSignal(&TPellowTrayIcon::Click))) {
            emit Click();
            leftPress_ = false;
        }
        emit MouseUp(Qt::LeftButton, p);
        break;
    case WM_RBUTTONDOWN:
        emit MouseDown(Qt::RightButton, p);
        break;
    case WM_RBUTTONUP:
        emit MouseUp(Qt::RightButton, p);
        break;
    case WM_MBUTTONDOWN:
        emit MouseDown(Qt::MiddleButton, p);
        break;
    case WM_MBUTTONUP:
        emit MouseUp(Qt::MiddleButton, p);
        break;
    default:
        break;
    }
}

// ---- Simple timer ----

// The one object all simple timers tick through.
class TStillwindSimpleTimerHandler : public QObject {
public:
    // Returns a reference to the pointer itself, so that Register and Unregister can replace it.
    static TStillwindSimpleTimerHandler*& Instance()
    {
        static TStillwindSimpleTimerHandler* instance = nullptr;
        return instance;
    }
    static void Register()
    {
        if (!Instance())
            Instance() = new TStillwindSimpleTimerHandler;
        ++Instance()->timers_;
    }
    static void Unregister()
    {
        // Counts existing timers, running or not. With two timers the count goes 2, 1, 0, and the
        // handler is deleted at 0.
        if (Instance() && --Instance()->timers_ == 0) {
            delete Instance();
            Instance() = nullptr;
        }
    }
    int Begin(TStillwindSimpleTimer* timer, int ms)
    {
        const int id = startTimer(ms);
        if (id != 0) {
            running_.insert(id, timer);
        }
        return id;
    }
    void End(int id)
    {
        killTimer(id);
        running_.remove(id);
    }
    int RunningCount() const { return int(running_.size()); }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        // An id already removed by End looks up as null and its event is ignored.
        if (TStillwindSimpleTimer* timer = running_.value(event->timerId()))
            timer->Fire();
    }

private:
    int timers_ = 0;
    QHash<int, TStillwindSimpleTimer*> running_;
};

TStillwindSimpleTimer::TStillwindSimpleTimer(int intervalMs, Handler handler)
    : interval_(intervalMs), handler_(std::move(handler))
{
    TStillwindSimpleTimerHandler::Register();
}

TStillwindSimpleTimer::~TStillwindSimpleTimer()
{
    // Stop comes first because it needs the shared handler, which Unregister may delete.
    Stop();
    TStillwindSimpleTimerHandler::Unregister();
}

bool TStillwindSimpleTimer::Start()
{
    if (interval_ == 0)
        return false;
    // Ending the old tick first keeps at most one entry per timer in the handler's table. If Qt
    // can't start a timer the id stays 0, which also means not running.
    Stop();
    timerId_ = TStillwindSimpleTimerHandler::Instance()->Begin(this, interval_);
    return timerId_ != 0;
}

void TStillwindSimpleTimer::Stop()
{
    if (timerId_ == 0)
        return;
    TStillwindSimpleTimerHandler::Instance()->End(timerId_);
    timerId_ = 0;
}

void TStillwindSimpleTimer::SetHandler(Handler handler)
{
    handler_ = std::move(handler);
    if (!handler_)
        Stop();
}

void TStillwindSimpleTimer::Fire()
{
    if (handler_)
        handler_(this);
}

bool TStillwindSimpleTimer::SharedWindowExists()
{
    return TStillwindSimpleTimerHandler::Instance() != nullptr;
}

int TStillwindSimpleTimer::RunningCount()
{
    const auto* handler = TStillwindSimpleTimerHandler::Instance();
    return handler ? handler->RunningCount() : 0;
}
