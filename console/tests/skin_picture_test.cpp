// Border sides, arrows and the geometry helpers; pictures that keep their file bytes.
#include "QLGDIPPicture.h"
#include "skin_test.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>

namespace {

// Checks drawing helpers and picture decoding by painting on small white canvases and reading the
// pixels back, singly or as a count of one exact colour. White is the background, so a canvas that
// is still wholly white means nothing was painted. Painters are ended before their image is read,
// so the drawing is complete by then. The geometry cases also compare returned rectangles with
// hand-computed ones, and the picture cases pass encoded bytes in and expect the same bytes back.
// Both suites are aliases of one fixture, whose SetUp calls TestApp() before the test body runs.
const QColor kRed(255, 0, 0), kBlue(0, 0, 255), kWhite(255, 255, 255), kMagenta(255, 0, 255);

// RGB32 holds no alpha, so pixels read back are opaque and compare equal to the colour constants
// above.
QImage Canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(kWhite);
    return image;
}

// Adds 1 for each exact match, so a blended or slightly shifted pixel is not counted.
int CountColour(const QImage& image, QColor colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == colour;
    return n;
}

using SkinGeometryTest = SkinTest;
using PictureTest = SkinTest;

TEST_F(SkinGeometryTest, FrameSidesShrinkTheRectangleOnEachRequestedSide)
{
    // MakeRect takes left, top, right, bottom, with the last two one past the final pixel. Top and
    // bottom together turn 3..9 into 4..8, while left alone moves 2 to 3 and leaves the other
    // edges as they were.
    const struct {
        TQLBorderFrames sides;
        QRect inner;
    } cases[] = {
        {0, MakeRect(2, 3, 12, 9)},
        {bfLeft, MakeRect(3, 3, 12, 9)},
        {bfTop | bfBottom, MakeRect(2, 4, 12, 8)},
        {bfAll, MakeRect(3, 4, 11, 8)},
    };
    for (const auto& c : cases) {
        QImage image = Canvas(16, 12);
        QPainter painter(&image);
        // No colour on either side: nothing is drawn, the rectangle still shrinks.
        EXPECT_EQ(DrawFrameSides(painter, MakeRect(2, 3, 12, 9), clNone, c.sides, clNone), c.inner);
        painter.end();
        EXPECT_EQ(CountColour(image, kWhite), 16 * 12) << c.sides;
    }
}

TEST_F(SkinGeometryTest, FrameSidesDrawLeftTopInTheFirstColourAndRightBottomInTheSecond)
{
    QImage image = Canvas(16, 12);
    QPainter painter(&image);
    // Colours carry red in the low byte, so 0x0000FF is red and 0xFF0000 is blue.
    DrawFrameSides(painter, MakeRect(2, 3, 12, 9), 0x0000FF, bfAll, 0xFF0000);
    painter.end();
    EXPECT_EQ(At(image, 2, 5), kRed);    // left
    EXPECT_EQ(At(image, 6, 3), kRed);    // top
    EXPECT_EQ(At(image, 11, 5), kBlue);  // right: one pixel inside Right
    EXPECT_EQ(At(image, 6, 8), kBlue);   // bottom: one pixel inside Bottom
    // x = 12 and y = 9 are the exclusive edges, so the frame must not reach them. The (5, 5) check
    // shows that the interior is left unfilled.
    EXPECT_EQ(At(image, 12, 5), kWhite);
    EXPECT_EQ(At(image, 6, 9), kWhite);
    EXPECT_EQ(At(image, 5, 5), kWhite);
}

TEST_F(SkinGeometryTest, PointInRectTakesEveryEdgeAndCenterRectTruncates)
{
    const QRect r = MakeRect(10, 20, 30, 40);
    // The point (30, 40) counts as inside although the last pixel covered is (29, 39): this test
    // includes the right and bottom edges.
    EXPECT_TRUE(PointInRect(r, {30, 40}));
    EXPECT_TRUE(PointInRect(r, {10, 20}));
    EXPECT_FALSE(PointInRect(r, {31, 30}));
    EXPECT_FALSE(PointInRect(r, {20, 19}));
    // The origin comes from the sum of both edges less the size: 10 + 30 - 7 = 33 halves to 16,
    // and 20 + 40 - 5 = 55 halves to 27.
    EXPECT_EQ(CenterRect(r, 7, 5), QRect(16, 27, 7, 5));       // (40 - 7) / 2, (60 - 5) / 2
    // A size larger than the rectangle gives a negative origin: (4 - 9) / 2 is -2, where rounding
    // down would give -3.
    EXPECT_EQ(CenterRect(MakeRect(0, 0, 4, 4), 9, 9), QRect(-2, -2, 9, 9));  // toward zero
}

TEST_F(SkinGeometryTest, ScreenAtAPointLeavesOutTheRightAndBottomEdges)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_NE(FindMonitorAt(screen.topLeft()), nullptr);
    // QRect::bottomRight() is the last pixel inside the screen, so it is found. RectRight and
    // RectBottom lie one further out and are not, which holds as long as no other screen adjoins
    // there.
    EXPECT_NE(FindMonitorAt(screen.bottomRight()), nullptr);
    EXPECT_EQ(FindMonitorAt({RectRight(screen), screen.y()}), nullptr);
    EXPECT_EQ(FindMonitorAt({screen.x(), RectBottom(screen)}), nullptr);
    // The corner that the screen lookup refuses is accepted here, so the two functions cannot
    // replace each other at the edges.
    EXPECT_TRUE(PointInRect(screen, {RectRight(screen), RectBottom(screen)}));
}

TEST_F(SkinGeometryTest, ArrowsAreSolidSevenByFourTrianglesPointingTheirWay)
{
    // A 20 x 20 rectangle: the centre is (10, 10).
    const struct {
        int direction;
        QPoint apex;
        // The longest run of the triangle, one pixel thick and seven long. For the left arrow the
        // columns x = 8, 9, 10, 11 hold 1, 3, 5 and 7 pixels, so the tip is two before the centre
        // and the base one past it.
        QRect base;
    } cases[] = {
        {kArrowLeft, {8, 10}, QRect(11, 7, 1, 7)},
        {kArrowRight, {12, 10}, QRect(9, 7, 1, 7)},
        {kArrowUp, {10, 8}, QRect(7, 11, 7, 1)},
        {kArrowDown, {10, 12}, QRect(7, 9, 7, 1)},
    };
    for (const auto& c : cases) {
        QImage image = Canvas(20, 20);
        QPainter painter(&image);
        DrawArrow(painter, QRect(0, 0, 20, 20), kSkinBorder, c.direction);
        painter.end();
        const QColor arrow = ToQColor(kSkinBorder);
        // The exact count of 16 rules out stray or smoothed pixels; the tip and base checks then
        // fix where the triangle lies and which way it points.
        EXPECT_EQ(CountColour(image, arrow), 1 + 3 + 5 + 7) << c.direction;
        EXPECT_EQ(At(image, c.apex.x(), c.apex.y()), arrow) << c.direction;
        for (int y = c.base.top(); y <= c.base.bottom(); ++y)
            for (int x = c.base.left(); x <= c.base.right(); ++x)
                EXPECT_EQ(At(image, x, y), arrow) << c.direction << " " << x << "," << y;
    }
    // Direction 9 gives an empty list of runs rather than falling back to one of the four arrows.
    EXPECT_TRUE(ArrowRuns(QRect(0, 0, 20, 20), 9).isEmpty());
}

TEST_F(SkinGeometryTest, ConsoleColoursAreBlueGreenRed)
{
    EXPECT_EQ(ToQColor(kSkinBorder), QColor(0x76, 0xAB, 0xD3));
    EXPECT_EQ(ToQColor(0x0000FF), kRed);
}

TEST_F(PictureTest, DecodesEachFormatAndBadBytesMeasureNothing)
{
    // A 1 x 1 GIF (Qt writes no GIF).
    const QByteArray gif = QByteArray::fromHex(
        "47494638396101000100800000ff000000000021f90400000000002c00000000010001000002024401003b");
    const QImage art = Solid(6, 4, kRed);
    // Empty() tells whether there are bytes, not whether they decode: bad bytes are not empty but
    // measure 0 x 0. The cut PNG keeps 20 bytes, which end after the width and before the height.
    const struct {
        const char* name;
        QByteArray bytes;
        bool empty;
        QSize size;
    } cases[] = {
        {"png", Encode(art, "png"), false, {6, 4}},
        {"bmp", Encode(art.convertToFormat(QImage::Format_RGB32), "bmp"), false, {6, 4}},
        {"jpeg", Encode(art.convertToFormat(QImage::Format_RGB32), "jpg"), false, {6, 4}},
        {"gif", gif, false, {1, 1}},
        {"ico", Encode(Solid(16, 16, kBlue), "ico"), false, {16, 16}},
        {"bad bytes", QByteArray("not an image at all"), false, {0, 0}},
        {"cut png", Encode(art, "png").left(20), false, {0, 0}},
        {"no bytes", QByteArray(), true, {0, 0}},
    };
    for (const auto& c : cases) {
        TQLGDIPPicture picture;
        picture.SetData(c.bytes);
        EXPECT_EQ(picture.Empty(), c.empty) << c.name;
        EXPECT_EQ(QSize(picture.Width(), picture.Height()), c.size) << c.name;
        // The bytes come back unchanged even when they cannot be decoded.
        EXPECT_EQ(picture.Data(), c.bytes) << c.name;
        QImage image = Canvas(20, 20);
        QPainter painter(&image);
        picture.DrawStretched(painter, QRect(0, 0, 20, 20));
        painter.end();
        // The canvas has 20 x 20 = 400 pixels. The check asks whether something was painted, not
        // in which colour, because JPEG may shift the red a little.
        EXPECT_EQ(CountColour(image, kWhite) == 400, c.size.isEmpty()) << c.name;
    }
}

TEST_F(PictureTest, TransparentBmpLeavesTheKeyColourOut)
{
    QImage art = Solid(4, 4, kMagenta).convertToFormat(QImage::Format_RGB32);
    // The top-left pixel differs from the rest and must still be drawn, which shows that the key
    // colour is not taken from that corner.
    art.setPixelColor(0, 0, kBlue);
    TQLGDIPPicture picture;
    picture.SetData(Encode(art, "bmp"));
    ASSERT_TRUE(picture.IsBmp());
    for (bool transparent : {true, false}) {
        // The flag changes on a picture that is already loaded, so it has to take effect at the
        // next draw without new data.
        picture.SetTransparent(transparent);
        QImage image = Canvas(4, 4);
        QPainter painter(&image);
        picture.Draw(painter, QRect(0, 0, 4, 4));
        painter.end();
        EXPECT_EQ(At(image, 0, 0), kBlue);
        EXPECT_EQ(At(image, 2, 2), transparent ? kWhite : kMagenta);
    }
}

TEST_F(PictureTest, PngKeepsItsAlphaWhateverTheTransparentFlag)
{
    QImage art = Solid(4, 4, Qt::transparent);
    // Magenta is the colour left out of the BMP above; in a PNG an opaque magenta pixel is drawn,
    // and what is left out follows from the alpha.
    art.setPixelColor(1, 1, kMagenta);
    TQLGDIPPicture picture;
    picture.SetData(Encode(art, "png"));
    QImage image = Canvas(4, 4);
    QPainter painter(&image);
    picture.Draw(painter, QRect(0, 0, 4, 4));
    painter.end();
    EXPECT_EQ(At(image, 0, 0), kWhite);
    EXPECT_EQ(At(image, 1, 1), kMagenta);
}

TEST_F(PictureTest, BmpDrawStaysAtItsOwnSizeWhileDrawStretchedFills)
{
    TQLGDIPPicture picture;
    picture.SetData(Encode(Solid(4, 4, kRed).convertToFormat(QImage::Format_RGB32), "bmp"));
    QImage drawn = Canvas(10, 10), stretched = Canvas(10, 10);
    QPainter p1(&drawn);
    picture.Draw(p1, QRect(2, 2, 8, 8));
    p1.end();
    QPainter p2(&stretched);
    picture.DrawStretched(p2, QRect(2, 2, 8, 8));
    p2.end();
    // Draw puts the 4 x 4 picture at the top left of the 8 x 8 target, giving 16 red pixels;
    // DrawStretched covers all 64.
    EXPECT_EQ(CountColour(drawn, kRed), 16);
    EXPECT_EQ(At(drawn, 2, 2), kRed);
    EXPECT_EQ(CountColour(stretched, kRed), 64);
}

TEST_F(PictureTest, LoadingAndClearingFireTheirEvents)
{
    QTemporaryDir dir;
    TQLGDIPPicture picture;
    QStringList events;
    picture.OnChange = [&] { events << "change"; };
    picture.OnClear = [&] { events << "clear"; };

    // A missing file fires neither event and leaves the picture empty.
    picture.LoadFromFile(dir.filePath("missing.png"));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(picture.Empty());

    const QByteArray png = Encode(Solid(3, 2, kRed), "png");
    WriteBytes(dir.filePath("face.png"), png);
    picture.LoadFromFile(dir.filePath("face.png"));
    // Loading clears first, so "clear" comes before "change" even though the picture held nothing
    // yet.
    EXPECT_EQ(events, QStringList({"clear", "change"}));
    EXPECT_FALSE(picture.Empty());
    EXPECT_EQ(picture.Data(), png);

    TQLGDIPPicture copy;
    copy.Assign(&picture);
    EXPECT_EQ(copy.Data(), png);
    EXPECT_EQ(copy.Width(), 3);

    // The list keeps growing across calls, so it is emptied to leave just the events of the next
    // step.
    events.clear();
    // Assigning null empties the picture and reports in the opposite order to a load: "change",
    // then "clear".
    picture.Assign(nullptr);
    EXPECT_EQ(events, QStringList({"change", "clear"}));
    EXPECT_TRUE(picture.Empty());
    EXPECT_TRUE(picture.Data().isEmpty());
}

} // namespace
