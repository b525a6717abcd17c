// The skinned page control (tab geometry, outline, scroller) and the up-down.
#include "QLSkinBoxCtrls.h"
#include "QLSkinTabs.h"
#include "skin_test.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <vector>

namespace {

using PageControlTest = SkinTest;
using UpDownTest = SkinTest;

TEST_F(PageControlTest, OutlineRunsAroundTheActiveTabAndThePageBody)
{
    // 200 x 100, tabs 20 deep, 50 and 60 long, the second active.
    const QSize size(200, 100);
    const QRect client(QPoint(0, 0), size);
    const struct {
        TTabPosition position;
        QRect tab;
        QPolygon outline;
    } cases[] = {
        {tpTop, QRect(50, 0, 60, 20),
         QPolygon({{50, 20}, {50, 0}, {110, 0}, {110, 20}, {199, 20}, {199, 99}, {0, 99}, {0, 20}})},
        {tpBottom, QRect(50, 80, 60, 20),
         QPolygon({{50, 99}, {50, 80}, {0, 80}, {0, 0}, {199, 0}, {199, 80}, {110, 80}, {110, 99}})},
        {tpLeft, QRect(0, 50, 20, 60),
         QPolygon({{0, 50}, {20, 50}, {20, 0}, {199, 0}, {199, 99}, {20, 99}, {20, 110}, {0, 110}})},
        {tpRight, QRect(180, 50, 20, 60),
         QPolygon({{180, 50}, {199, 50}, {199, 110}, {180, 110}, {180, 99}, {0, 99}, {0, 0}, {180, 0}})},
    };
    for (const auto& c : cases) {
        const QVector<QRect> tabs = TQLSkinPageControl::TabRects(c.position, size, {50, 60}, 20, 0);
        ASSERT_EQ(tabs.size(), 2);
        EXPECT_EQ(tabs[1], c.tab) << c.position;
        const QRect display = TQLSkinPageControl::DisplayRect(c.position, size, 20);
        EXPECT_EQ(TQLSkinPageControl::OutlinePoints(c.position, tabs[1], display, client),
                  c.outline)
            << c.position;
    }
    // The first tab of a top or bottom strip starts one pixel in; scrolled tabs move left.
    EXPECT_EQ(TQLSkinPageControl::TabRects(tpTop, size, {50, 60}, 20, 0)[0], QRect(1, 0, 49, 20));
    EXPECT_EQ(TQLSkinPageControl::TabRects(tpTop, size, {50, 60}, 20, 1)[1], QRect(0, 0, 60, 20));
}

TEST_F(PageControlTest, PlainTabsShowTheActiveOneOnlyByTheOpenOutline)
{
    TQLSkinPageControl control;
    control.resize(200, 100);
    control.SetColor(0xFFFFFF);
    control.SetTabWidth(50);
    new TQLSkinTabSheet(&control);
    new TQLSkinTabSheet(&control);
    control.SetTabIndex(1);
    const QImage image = Render(control);
    const QColor border = ToQColor(kSkinBorder), white(Qt::white);
    EXPECT_EQ(At(image, 50, 10), border);    // tab's left side
    EXPECT_EQ(At(image, 75, 0), border);     // tab's top
    EXPECT_EQ(At(image, 100, 10), border);   // tab's right side
    EXPECT_EQ(At(image, 75, 20), white);     // open into the body
    EXPECT_EQ(At(image, 25, 20), border);
    EXPECT_EQ(At(image, 150, 20), border);
    EXPECT_EQ(At(image, 199, 50), border);
    EXPECT_EQ(At(image, 0, 50), border);
    EXPECT_EQ(At(image, 100, 99), border);
    EXPECT_EQ(At(image, 25, 10), white);     // the inactive tab: plain colour, no outline
    EXPECT_EQ(At(image, 25, 0), white);
}

TEST_F(PageControlTest, ClickOnATabShowsItsPage)
{
    TQLSkinPageControl control;
    control.resize(200, 100);
    control.SetTabWidth(50);
    auto* first = new TQLSkinTabSheet(&control);
    auto* second = new TQLSkinTabSheet(&control);
    first->SetCaption(QString::fromUtf8("服务"));
    second->SetCaption(QString::fromUtf8("备份"));
    control.show();
    QSignalSpy changed(&control, &TQLSkinPageControl::Changed);
    QTest::mouseClick(&control, Qt::LeftButton, {}, {75, 10});
    EXPECT_EQ(control.ActivePage(), second);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(second->geometry(), QRect(1, 21, 198, 78));
    delete second;
    EXPECT_EQ(control.ActivePage(), first);
}

TEST_F(PageControlTest, ScrollerAppearsWhileTabsDoNotFitAndScrollsThem)
{
    TQLSkinPageControl control;
    control.SetTabWidth(50);
    control.resize(200, 100);
    control.show();
    for (int i = 0; i < 6; ++i)
        new TQLSkinTabSheet(&control);
    // Tab ends 50, 100 ... 300; past 200 - 3: three hidden.
    TQLSkinUpDown* scroller = control.Scroller();
    ASSERT_NE(scroller, nullptr);
    EXPECT_EQ(scroller->geometry(), QRect(160, 0, 40, 20));
    EXPECT_EQ(scroller->Max(), 3);

    scroller->SetPosition(1);
    EXPECT_EQ(control.FirstShown(), 1);
    control.SetTabIndex(3);
    EXPECT_EQ(scroller->Position(), 1);

    // Scrolled back and widened: every tab fits.
    scroller->SetPosition(0);
    EXPECT_EQ(control.FirstShown(), 0);
    control.resize(400, 100);
    EXPECT_EQ(control.Scroller(), nullptr);
}

TEST_F(PageControlTest, SheetTakesThePageControlsPictureAndElseItsColour)
{
    TQLSkinPageControl control;
    control.resize(100, 60);
    auto* sheet = new TQLSkinTabSheet(&control);
    control.TabSheetPicture().SetData(Encode(Solid(4, 4, Qt::green), "png"));
    EXPECT_EQ(At(Render(*sheet), 10, 10), QColor(Qt::green));

    QWidget plain;
    auto* loose = new TQLSkinTabSheet(&plain);
    loose->resize(50, 30);
    loose->SetColor(0x0000FF);
    EXPECT_EQ(At(Render(*loose), 10, 10), QColor(Qt::red));
}

TEST_F(UpDownTest, ButtonsSplitTheControlAndPointTheirWay)
{
    const QSize size(40, 20);
    EXPECT_EQ(TQLSkinUpDown::ButtonRect(size, udHorizontal, TQLSkinUpDown::kDown), QRect(0, 0, 20, 20));
    EXPECT_EQ(TQLSkinUpDown::ButtonRect(size, udHorizontal, TQLSkinUpDown::kUp), QRect(20, 0, 20, 20));
    EXPECT_EQ(TQLSkinUpDown::ButtonRect({21, 41}, udVertical, TQLSkinUpDown::kUp), QRect(0, 0, 21, 20));
    EXPECT_EQ(TQLSkinUpDown::ButtonRect({21, 41}, udVertical, TQLSkinUpDown::kDown), QRect(0, 20, 21, 21));

    TQLSkinUpDown updown;
    updown.resize(size);
    updown.SetColor(0xFFFFFF);
    const QImage image = Render(updown);
    const QColor black(Qt::black), border = ToQColor(kSkinBorder);
    EXPECT_EQ(At(image, 32, 10), black);   // up button, centre (30, 10): points right
    EXPECT_EQ(At(image, 29, 7), black);
    EXPECT_EQ(At(image, 8, 10), black);    // down button, centre (10, 10): points left
    EXPECT_EQ(At(image, 11, 13), black);
    EXPECT_EQ(At(image, 20, 0), border);
    EXPECT_EQ(At(image, 19, 10), border);
}

TEST_F(UpDownTest, PositionBeyondTheLimitsIsIgnoredAndANewLimitMovesItSilently)
{
    TQLSkinUpDown updown;
    QSignalSpy changed(&updown, &TQLSkinUpDown::Changed);
    updown.SetPosition(150);
    EXPECT_EQ(updown.Position(), 0);
    updown.SetPosition(60);
    EXPECT_EQ(changed.count(), 1);
    updown.SetMax(40);
    EXPECT_EQ(updown.Position(), 40);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(UpDownTest, ClickStepsOnceOnReleaseAndHoldingRepeatsAfterADelay)
{
    TQLSkinUpDown updown;
    updown.resize(40, 20);
    updown.show();
    QSignalSpy ups(&updown, &TQLSkinUpDown::UpButtonClick);
    QSignalSpy downs(&updown, &TQLSkinUpDown::DownButtonClick);
    QTest::mouseClick(&updown, Qt::LeftButton, {}, {30, 10});
    EXPECT_EQ(updown.Position(), 1);
    EXPECT_EQ(ups.count(), 1);
    QTest::mouseClick(&updown, Qt::LeftButton, {}, {5, 10});
    EXPECT_EQ(updown.Position(), 0);
    EXPECT_EQ(downs.count(), 1);

    // Each step's time is taken when it happens, not when the test next looks.
    QElapsedTimer held;
    std::vector<qint64> steps;
    QObject::connect(&updown, &TQLSkinUpDown::Changed, [&] { steps.push_back(held.elapsed()); });
    held.start();
    QTest::mousePress(&updown, Qt::LeftButton, {}, {30, 10});
    EXPECT_TRUE(updown.IsPressed(TQLSkinUpDown::kUp));
    ASSERT_TRUE(QTest::qWaitFor([&] { return updown.Position() == 3; }, 5000));
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_GE(steps[0], TQLSkinUpDown::kFirstRepeatMs);
    // Counted from the press: a step the event loop was late for makes the gap
    // to the next one shorter, as the repeats keep their own beat (and a coarse
    // timer may fire a twentieth early, and a millisecond more for its rounding).
    EXPECT_GE(steps[2], TQLSkinUpDown::kFirstRepeatMs + 3 * TQLSkinUpDown::kRepeatMs - 50);
    // The release still counts as a click of the held button (a test held up
    // past the next repeat sees one more step before it releases).
    const int held_to = updown.Position();
    QTest::mouseRelease(&updown, Qt::LeftButton, {}, {30, 10});
    EXPECT_EQ(updown.Position(), held_to + 1);
    const int after = updown.Position();
    QTest::qWait(0);
    EXPECT_FALSE(updown.IsPressed(TQLSkinUpDown::kUp));
    EXPECT_EQ(updown.Position(), after);
}

} // namespace
