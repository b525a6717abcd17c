// The skinned panel, edit and rich edit: borders, background, caption, the edit's
// height rule, its rounded outline and its Return key.
#include "QLSkinEdit.h"
#include "QLSkinPanel.h"
#include "skin_test.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using SkinPanelTest = SkinTest;
using SkinEditTest = SkinTest;

TEST_F(SkinPanelTest, InnerAreaStartsInsideTheDrawnSidesOnly)
{
    const QRect client(0, 0, 50, 30);
    const struct {
        int width;
        TQLBorderFrames sides;
        bool transparent;
        QRect inner;
    } cases[] = {
        {0, bfAll, false, client},
        {1, bfAll, false, MakeRect(1, 1, 49, 29)},
        {2, bfLeft | bfBottom, false, MakeRect(2, 0, 50, 28)},
        {1, bfAll, true, client},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TQLSkinPanel::InnerRect(client, c.width, c.sides, c.transparent), c.inner);
}

TEST_F(SkinPanelTest, SidesShowOnlyWithABorderWidth)
{
    TQLSkinPanel panel;
    panel.resize(40, 20);
    panel.SetColor(0xFFFFFF);
    const QColor border = ToQColor(kSkinBorder), white(Qt::white);
    QImage image = Render(panel);
    EXPECT_EQ(At(image, 0, 0), white);
    EXPECT_EQ(At(image, 39, 19), white);

    panel.SetBorderWidth(1);
    image = Render(panel);
    EXPECT_EQ(At(image, 0, 10), border);
    EXPECT_EQ(At(image, 20, 0), border);
    EXPECT_EQ(At(image, 39, 10), border);
    EXPECT_EQ(At(image, 20, 19), border);
    EXPECT_EQ(At(image, 1, 1), white);
    EXPECT_EQ(At(image, 38, 18), white);
}

TEST_F(SkinPanelTest, BackgroundPictureIsStretchedInsideTheBorder)
{
    TQLSkinPanel panel;
    panel.resize(40, 20);
    panel.SetBorderWidth(1);
    TQLGDIPPicture picture;
    picture.SetData(Encode(Solid(4, 4, Qt::green), "png"));
    panel.SetBackgroundPicture(picture);
    const QImage image = Render(panel);
    EXPECT_EQ(At(image, 1, 1), QColor(Qt::green));
    EXPECT_EQ(At(image, 38, 18), QColor(Qt::green));
    EXPECT_EQ(At(image, 0, 0), ToQColor(kSkinBorder));
}

TEST_F(SkinPanelTest, BlankCaptionDrawsNothingAndTransparentPanelShowsItsParent)
{
    QWidget parent;
    parent.resize(60, 30);
    parent.setAutoFillBackground(true);
    QPalette p = parent.palette();
    p.setColor(QPalette::Window, Qt::red);
    parent.setPalette(p);
    auto* panel = new TQLSkinPanel(&parent);
    panel->setGeometry(0, 0, 60, 30);
    panel->SetColor(0xFFFFFF);
    panel->SetBorderWidth(1);
    const QImage plain = Render(parent);
    panel->SetCaption("   ");
    EXPECT_EQ(Render(parent), plain);
    panel->SetCaption(QString::fromUtf8("服务"));
    EXPECT_NE(Render(parent), plain);

    panel->SetCaption(QString());
    panel->SetTransparent(true);
    const QImage see = Render(parent);
    EXPECT_EQ(At(see, 0, 0), QColor(Qt::red));
    EXPECT_EQ(At(see, 30, 15), QColor(Qt::red));
}

TEST_F(SkinEditTest, HeightFollowsTheFont)
{
    const struct {
        int text, screenDefault, height;
    } cases[] = {
        {12, 12, 21}, {12, 16, 21}, {16, 12, 25}, {8, 12, 16}, {20, 20, 31},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TQLSkinEdit::AutoHeight(c.text, c.screenDefault), c.height) << c.text;

    QFont font = QApplication::font();
    font.setPixelSize(12);
    QApplication::setFont(font);
    TQLSkinEdit edit;
    edit.setFont(font);
    edit.resize(120, 40);
    EXPECT_EQ(edit.height(), 21);
    edit.setGeometry(5, 5, 80, 10);
    EXPECT_EQ(edit.height(), 21);
}

TEST_F(SkinEditTest, ReturnIsSeenByKeyPressAndGoesIntoNoText)
{
    TQLSkinEdit edit;
    edit.show();
    QSignalSpy keys(&edit, &TQLSkinEdit::KeyPress);
    QTest::keyClicks(&edit, "ab");
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(edit.text(), "ab");
    ASSERT_EQ(keys.count(), 3);
    EXPECT_EQ(keys.at(2).at(0).value<QChar>(), QChar('\r'));
}

TEST_F(SkinEditTest, BorderIsDrawnAndRoundCornersClipTheEdit)
{
    TQLSkinEdit edit;
    edit.resize(80, 21);
    QImage image = Render(edit);
    EXPECT_EQ(At(image, 0, 10), ToQColor(kSkinBorder));
    EXPECT_EQ(At(image, 40, 20), ToQColor(kSkinBorder));
    EXPECT_TRUE(edit.mask().isEmpty());

    edit.SetRound(2, 5);
    EXPECT_FALSE(edit.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(edit.mask().contains(QPoint(40, 0)));
    EXPECT_TRUE(edit.mask().contains(QPoint(0, 10)));

    edit.SetBorderVisible(false);
    image = Render(edit);
    EXPECT_NE(At(image, 0, 10), ToQColor(kSkinBorder));
}

TEST_F(SkinEditTest, RichEditFrameTakesItsColourWhenTheBorderIsHidden)
{
    TQLSkinRichEdit edit;
    edit.resize(80, 40);
    edit.SetColor(0x00FFFF);   // yellow
    QImage image = Render(edit);
    EXPECT_EQ(At(image, 0, 20), ToQColor(kSkinBorder));
    EXPECT_EQ(At(image, 40, 39), ToQColor(kSkinBorder));
    edit.SetBorderVisible(false);
    image = Render(edit);
    EXPECT_EQ(At(image, 0, 20), QColor(Qt::yellow));
    EXPECT_EQ(At(image, 1, 20), QColor(Qt::yellow));
}

} // namespace
