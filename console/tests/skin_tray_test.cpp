// The tray icon over a recording desktop, and the shared simple timer.
#include "PellowTrayIcon.h"
#include "skin_test.h"
#include "tray_fake.h"

#include <QMenu>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

namespace {

// Drives the tray icon against a fake desktop that logs its calls as text and lets a test set the
// cursor, the balloon answer and whether a tray exists. Tests feed window messages to
// HandleMessage and read the resulting signals, or change a property and read the log. The state
// in desk_ is shared by test and shell, so a change to it takes effect on the live icon. Icons are
// compared by cache key, which copies share, not by pixels. The last two tests cover the simple
// timer, whose shared object is process-wide.
QIcon Coloured(Qt::GlobalColor colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

class TrayIconTest : public SkinTest {
protected:
    void SetUp() override
    {
        // The base calls TestApp() first, before the icon under test is built.
        SkinTest::SetUp();
        tray_ = std::make_unique<TPellowTrayIcon>(std::make_unique<RecordingTrayShell>(desk_));
    }
    // Declared before tray_ and so destroyed after it, because the icon's shell keeps recording
    // into this state.
    RecordingTrayShell::State desk_;
    std::unique_ptr<TPellowTrayIcon> tray_;
};

TEST_F(TrayIconTest, TipKeepsItsFirst127CharactersAndTheSameTipSendsNothing)
{
    tray_->SetVisible(true);
    // Showing the icon logs calls of its own; they are dropped so that the count below covers just
    // the tip.
    desk_.calls.clear();
    // The prefix has 19 characters, line break included, so the text is 219 long and the cut keeps
    // 108 of the 200 x's.
    const QString tip = QString::fromUtf8("未登录\r\nQuillon服务器管理中心") + QString(200, 'x');
    tray_->SetHint(tip);
    EXPECT_EQ(tray_->Tip(), tip.left(127));
    ASSERT_EQ(desk_.calls.size(), 1);
    EXPECT_EQ(desk_.calls[0], "modify " + tip.left(127));
    // The full text is passed again, not the cut one that Tip() returns, and it still counts as
    // unchanged.
    tray_->SetHint(tip);
    EXPECT_EQ(desk_.calls.size(), 1);
}

TEST_F(TrayIconTest, ShownWithoutAnIconItTakesTheApplicationsIcon)
{
    const QIcon app = Coloured(Qt::red);
    // This setting belongs to the whole application and stays in force after the test.
    QApplication::setWindowIcon(app);
    tray_->SetVisible(true);
    EXPECT_EQ(desk_.shown.cacheKey(), QApplication::windowIcon().cacheKey());
    tray_->SetVisible(false);
    EXPECT_EQ(desk_.calls.last(), "delete");

    // No icon list before or after: nothing happens; a loaded icon is then shown.
    desk_.calls.clear();
    tray_->SetIcons({});
    EXPECT_TRUE(desk_.calls.isEmpty());
    const QIcon branded = Coloured(Qt::blue);
    tray_->SetIcon(branded);
    tray_->SetVisible(true);
    EXPECT_EQ(desk_.shown.cacheKey(), branded.cacheKey());
}

TEST_F(TrayIconTest, MouseMessagesBecomeEventsInOrder)
{
    QStringList events;
    QObject::connect(tray_.get(), &TPellowTrayIcon::MouseDown, [&](Qt::MouseButton b, const QPoint&) {
        events << QString("down %1").arg(int(b));
    });
    QObject::connect(tray_.get(), &TPellowTrayIcon::MouseUp, [&](Qt::MouseButton b, const QPoint&) {
        events << QString("up %1").arg(int(b));
    });
    QObject::connect(tray_.get(), &TPellowTrayIcon::Click, [&] { events << "click"; });
    QObject::connect(tray_.get(), &TPellowTrayIcon::DblClick, [&] { events << "double"; });

    tray_->HandleMessage(WM_LBUTTONDOWN);
    tray_->HandleMessage(WM_LBUTTONUP);
    // The click is reported between press and release, ahead of "up". The 1 is the value of
    // Qt::LeftButton.
    EXPECT_EQ(events, QStringList({"down 1", "click", "up 1"}));

    events.clear();
    // A double-click message of the left, right or middle button gives the same single event, with
    // no "down" beside it.
    for (int message : {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK})
        tray_->HandleMessage(message);
    EXPECT_EQ(events, QStringList({"double", "double", "double"}));

    // An unreadable cursor drops the button messages but not the double-clicks.
    events.clear();
    // Press events carry a cursor position and are lost without one; the double-click has no
    // position to report.
    desk_.cursorReadable = false;
    tray_->HandleMessage(WM_RBUTTONDOWN);
    tray_->HandleMessage(WM_LBUTTONDBLCLK);
    EXPECT_EQ(events, QStringList({"double"}));
}

TEST_F(TrayIconTest, BalloonTextsAreCutAndTheDesktopsAnswerIsReturned)
{
    tray_->SetBalloonTitle(QString(80, 't'));
    tray_->SetBalloonHint(QString(300, 'h'));
    tray_->SetBalloonFlags(bfWarning);
    tray_->SetBalloonTimeout(5000);
    EXPECT_TRUE(tray_->ShowBalloonHint());
    // The 80-character title is cut to 63 and the 300-character hint to 255. The 2 is the warning
    // flag and 5000 the timeout.
    EXPECT_EQ(desk_.calls.last(),
              QString("balloon %1|%2|2|5000").arg(QString(63, 't'), QString(255, 'h')));
    EXPECT_TRUE(tray_->BalloonShowing());
    tray_->HandleMessage(NIN_BALLOONTIMEOUT);
    EXPECT_FALSE(tray_->BalloonShowing());
    desk_.acceptBalloons = false;
    EXPECT_FALSE(tray_->ShowBalloonHint());
}

TEST_F(TrayIconTest, AnimationStepsThroughItsIconsAndKeepsTheLastFrame)
{
    const QList<QIcon> frames = {Coloured(Qt::red), Coloured(Qt::green), Coloured(Qt::blue)};
    tray_->SetIcons(frames);
    tray_->SetAnimateInterval(10);
    tray_->SetAnimate(true);
    tray_->SetVisible(true);
    QList<int> seen;
    QObject::connect(tray_.get(), &TPellowTrayIcon::Animated, [&] { seen << tray_->IconIndex(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 4; }, 5000));
    // The first step reports index 0, and the index wraps after the third icon. Just four entries
    // are compared, since more may arrive before the wait ends.
    EXPECT_EQ(seen.mid(0, 4), QList<int>({0, 1, 2, 0}));
    tray_->SetAnimate(false);
    // Stopping keeps the frame on show by making it the icon itself, so the two keys agree.
    EXPECT_EQ(tray_->Icon().cacheKey(), tray_->CurrentIcon().cacheKey());
}

TEST_F(TrayIconTest, EnterFiresOnceAndLeaveFollowsWhenTheCursorMovesAway)
{
    tray_->SetWantEnterLeavelEvents(true);
    QSignalSpy enter(tray_.get(), &TPellowTrayIcon::MouseEnter);
    QSignalSpy leave(tray_.get(), &TPellowTrayIcon::MouseLeavel);
    tray_->HandleMessage(WM_MOUSEMOVE);
    desk_.cursor = {6, 5};
    tray_->HandleMessage(WM_MOUSEMOVE);
    EXPECT_EQ(enter.count(), 1);
    EXPECT_EQ(leave.count(), 0);
    // Just the cursor moves here and no message is sent, so the icon has to notice the departure
    // by itself while the wait runs the event loop.
    desk_.cursor = {300, 300};
    ASSERT_TRUE(leave.wait(2000));
    EXPECT_EQ(leave.count(), 1);
}

TEST_F(TrayIconTest, MinimiseHidesTheWindowOnlyWhereATrayShowsTheIcon)
{
    QWidget window;
    window.show();
    tray_->SetVisible(true);
    // Without a tray the window must stay visible, or the user would have no way to bring it back.
    desk_.available = false;
    EXPECT_FALSE(tray_->HideToTray(&window));
    EXPECT_TRUE(window.isVisible());
    desk_.available = true;
    EXPECT_TRUE(tray_->HideToTray(&window));
    EXPECT_FALSE(window.isVisible());

    // The headless desktop has no notification area.
    TPellowTrayIcon real(MakeSystemTrayShell());
    real.SetVisible(true);
    window.show();
    EXPECT_FALSE(real.HideToTray(&window));
    EXPECT_TRUE(window.isVisible());
}

TEST_F(TrayIconTest, SimpleTimersShareOneObjectThatTheLastTimerFrees)
{
    EXPECT_FALSE(TStillwindSimpleTimer::SharedWindowExists());
    int ticks = 0;
    auto first = std::make_unique<TStillwindSimpleTimer>(5, [&](TStillwindSimpleTimer*) { ++ticks; });
    // An interval of 0 makes Start() refuse, yet the timer still exists and counts towards the
    // shared object's lifetime.
    TStillwindSimpleTimer zero(0, [](TStillwindSimpleTimer*) {});
    EXPECT_FALSE(zero.Start());
    ASSERT_TRUE(first->Start());
    EXPECT_EQ(TStillwindSimpleTimer::RunningCount(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 2000));
    // Taking away the handler stops a running timer, so the running count falls to 0.
    first->SetHandler(nullptr);
    EXPECT_FALSE(first->Running());
    EXPECT_EQ(TStillwindSimpleTimer::RunningCount(), 0);
    first.reset();
    // The first timer is gone, but the idle one with interval 0 still holds the shared object.
    EXPECT_TRUE(TStillwindSimpleTimer::SharedWindowExists());
}

TEST_F(TrayIconTest, LastSimpleTimerGoneLeavesNoSharedObject)
{
    {
        // Neither timer is started: existing is enough to create the shared object, and the end of
        // the scope releases it.
        TStillwindSimpleTimer a(10, {}), b(10, {});
        EXPECT_TRUE(TStillwindSimpleTimer::SharedWindowExists());
    }
    EXPECT_FALSE(TStillwindSimpleTimer::SharedWindowExists());
}

} // namespace
