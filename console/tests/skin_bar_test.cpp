// The skinned progress bar: its element in integer arithmetic, its limits, and a
// bar whose range is empty.
#include "QLSkinProgressBar.h"
#include "skin_test.h"

namespace {

using ProgressBarTest = SkinTest;

// The frame takes one pixel on each side, so a 396 by 15 bar has 394 by 13 inside. The element's
// length is that inner length times (position - min) / (max - min), rounded down: 394 * 1 / 100
// gives 3.
TEST_F(ProgressBarTest, ElementCoversItsShareOfTheInnerBarTruncated)
{
    // A vertical bar fills from the bottom: 25 of 100 inner rows start at 1 + 100 - 25 = 76.
    // Position 0 and an empty range must give the default QRect(), as QRect compares corners and a
    // zero-width one at (1, 1) would differ. A position beyond max is not cut off: 394 * 60 / 40 =
    // 591.
    const struct {
        QRect bar;
        TQLBarOrientation orientation;
        int min, max, position;
        QRect element;
    } cases[] = {
        {QRect(0, 0, 396, 15), dbHorizontal, 0, 100, 50, QRect(1, 1, 197, 13)},
        {QRect(0, 0, 396, 15), dbHorizontal, 0, 100, 100, QRect(1, 1, 394, 13)},
        {QRect(0, 0, 396, 15), dbHorizontal, 0, 100, 1, QRect(1, 1, 3, 13)},       // 3.94
        {QRect(0, 0, 396, 15), dbHorizontal, 0, 100, 0, QRect()},
        {QRect(0, 0, 396, 15), dbHorizontal, 10, 20, 15, QRect(1, 1, 197, 13)},
        {QRect(0, 0, 20, 102), dbVertical, 0, 100, 25, QRect(1, 76, 18, 25)},
        {QRect(0, 0, 396, 15), dbHorizontal, 50, 50, 50, QRect()},                 // empty range
        {QRect(0, 0, 396, 15), dbHorizontal, 0, 40, 60, QRect(1, 1, 591, 13)},     // beyond Max
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TQLSkinProgressBar::ElementRect(c.bar, c.orientation, c.min, c.max, c.position),
                  c.element)
            << c.min << ".." << c.max << " at " << c.position;
    }
}

// The element has the frame's colour, so border colour is expected from x = 0 through 197, and x =
// 198 is the first background pixel. Column 395 is the right frame, and (394, 13) is the last
// pixel inside it.
TEST_F(ProgressBarTest, HalfwayBarOfTheBackupPageShowsA197PixelElement)
{
    TQLSkinProgressBar bar;
    bar.resize(396, 15);
    bar.SetElementColor(kSkinBorder);
    bar.SetColor(0xFFFFFF);
    bar.SetPosition(50);
    const QImage image = Render(bar);
    const QColor border = ToQColor(kSkinBorder);
    EXPECT_EQ(At(image, 0, 7), border);
    EXPECT_EQ(At(image, 395, 7), border);
    EXPECT_EQ(At(image, 100, 0), border);
    EXPECT_EQ(At(image, 1, 7), border);
    EXPECT_EQ(At(image, 197, 7), border);
    EXPECT_EQ(At(image, 198, 7), QColor(Qt::white));
    EXPECT_EQ(At(image, 394, 13), QColor(Qt::white));
}

TEST_F(ProgressBarTest, PositionStaysWithinMinAndMax)
{
    TQLSkinProgressBar bar;
    bar.SetPosition(150);
    EXPECT_EQ(bar.Position(), 100);
    bar.SetPosition(-5);
    EXPECT_EQ(bar.Position(), 0);
    bar.SetPosition(60);
    // Raising the minimum moves the position to the new minimum, although 60 would still lie
    // within 10 to 100.
    bar.SetMin(10);
    EXPECT_EQ(bar.Position(), 10);
    // A negative minimum is stored as 0.
    bar.SetMin(-3);
    EXPECT_EQ(bar.Min(), 0);
}

// SetMax does not touch the position, so 80 stays above the new limit of 60 until the next
// SetPosition limits it. This is how ElementRect can meet a position beyond max.
TEST_F(ProgressBarTest, MaxBelowMinIsIgnoredAndALowerMaxKeepsThePosition)
{
    TQLSkinProgressBar bar;
    bar.SetMin(50);
    bar.SetMax(40);
    EXPECT_EQ(bar.Max(), 100);
    bar.SetPosition(80);
    bar.SetMax(60);
    EXPECT_EQ(bar.Max(), 60);
    EXPECT_EQ(bar.Position(), 80);
    bar.SetPosition(90);
    EXPECT_EQ(bar.Position(), 60);
}

// The ranges become 100..100 and 0..0, where the share would divide by zero. Pixel 2 is checked
// besides the middle, so that even a short element at the left end would be noticed.
TEST_F(ProgressBarTest, EmptyRangeDrawsTheFrameOnly)
{
    // Min raised to Max, and Max lowered to Min under a position.
    TQLSkinProgressBar raised, lowered;
    raised.SetPosition(60);
    raised.SetMin(100);
    lowered.SetPosition(60);
    lowered.SetMax(0);
    for (TQLSkinProgressBar* bar : {&raised, &lowered}) {
        bar->resize(100, 15);
        bar->SetColor(0xFFFFFF);
        const QImage image = Render(*bar);
        EXPECT_EQ(At(image, 0, 7), ToQColor(kSkinBorder));
        EXPECT_EQ(At(image, 50, 7), QColor(Qt::white));
        EXPECT_EQ(At(image, 2, 7), QColor(Qt::white));
    }
}

// Half of the 98 inner columns is 49, so the element spans x = 1 to 49. The picture is only 5 by
// 5, and green at (25, 6) shows that it does not stay at its own size in the corner.
TEST_F(ProgressBarTest, ElementPictureFillsARectangleElement)
{
    TQLSkinProgressBar bar;
    bar.resize(100, 12);
    bar.SetColor(0xFFFFFF);
    TQLGDIPPicture picture;
    picture.SetData(Encode(Solid(5, 5, Qt::green), "png"));
    bar.SetElementPicture(picture);
    bar.SetPosition(50);
    const QImage image = Render(bar);
    EXPECT_EQ(At(image, 25, 6), QColor(Qt::green));
    EXPECT_EQ(At(image, 75, 6), QColor(Qt::white));
}

// At x = 90 the slope lies near y = 1.5, so both 3 and 12 are below it and filled. At x = 10 it
// lies near 16.3, which leaves 17 filled and 5 empty.
TEST_F(ProgressBarTest, WedgeAtMaxReachesTheFullInnerHeightAtTheRight)
{
    TQLSkinProgressBar bar;
    bar.resize(100, 20);
    bar.SetColor(0xFFFFFF);
    bar.SetBarShape(dstTriangle);
    bar.SetPosition(100);
    const QImage image = Render(bar);
    // No element colour is set in this test, so the wedge is drawn in the default one.
    const QColor element = ToQColor(kBarElement);
    // The slope runs from the bottom-left corner (1, 18) to the top of the right end (98, 0).
    EXPECT_EQ(At(image, 90, 12), element);
    EXPECT_EQ(At(image, 90, 3), element);
    EXPECT_EQ(At(image, 10, 17), element);
    EXPECT_NE(At(image, 10, 5), element);
}

} // namespace
