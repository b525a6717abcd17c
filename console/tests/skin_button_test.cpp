// The skinned button: three-slice faces, content layout, its states under the mouse,
// groups, and the drop-down zone with its menu.
#include "QLSkinButton.h"
#include "QLSkinButtonGroup.h"
#include "QLSkinData.h"
#include "QLSkinImages.h"
#include "skin_test.h"

#include <QAccessible>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kYellow(255, 255, 0);

// A 60 x 24 face: columns 0-9 red, column 10 green, columns 11-59 blue.
QByteArray SlicedFace()
{
    QImage face = Solid(60, 24, kBlue);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 10; ++x)
            face.setPixelColor(x, y, kRed);
        face.setPixelColor(10, y, kGreen);
    }
    return Encode(face, "png");
}

// A shown button in a window of its own, so the mouse reaches it.
class ButtonTest : public SkinTest {
protected:
    void SetUp() override
    {
        SkinTest::SetUp();
        holder_ = std::make_unique<QWidget>();
        holder_->resize(300, 100);
        button_ = new TQLSkinButton(holder_.get());
        button_->setGeometry(10, 10, 75, 25);
        button_->SetCaption("OK");
        holder_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(holder_.get()));
    }
    // A face of one colour for a state's picture.
    static void SetFace(TQLGDIPPicture& picture, QColor colour)
    {
        picture.SetData(Encode(Solid(20, 20, colour), "png"));
    }

    QWidget& Window() { return *holder_; }

    std::unique_ptr<QWidget> holder_;
    TQLSkinButton* button_ = nullptr;
};

TEST_F(ButtonTest, FaceIsSlicedAtItsStretchColumn)
{
    const QRect r(0, 0, 75, 25);
    const QVector<TFaceSlice> slices = TQLSkinButton::FaceSlices(r, {60, 24}, 10);
    ASSERT_EQ(slices.size(), 3);
    EXPECT_EQ(slices[0].dest, QRect(0, 0, 10, 25));
    EXPECT_EQ(slices[0].source, QRect(0, 0, 10, 24));
    EXPECT_EQ(slices[1].dest, QRect(10, 0, 15, 25));
    EXPECT_EQ(slices[1].source, QRect(10, 0, 1, 24));
    EXPECT_EQ(slices[2].dest, QRect(25, 0, 50, 25));
    EXPECT_EQ(slices[2].source, QRect(11, 0, 49, 24));
    // A face as wide as the button is stretched whole; a face that did not decode is not drawn.
    const QVector<TFaceSlice> whole = TQLSkinButton::FaceSlices(r, {75, 20}, 10);
    ASSERT_EQ(whole.size(), 1);
    EXPECT_EQ(whole[0].dest, r);
    EXPECT_EQ(whole[0].source, QRect(0, 0, 75, 20));
    EXPECT_TRUE(TQLSkinButton::FaceSlices(r, {0, 0}, 10).isEmpty());

    button_->SetShowCaption(false);
    button_->Pictures().Normal.SetData(SlicedFace());
    const QImage image = Render(*button_);
    EXPECT_EQ(At(image, 9, 12), kRed);
    EXPECT_EQ(At(image, 10, 12), kGreen);
    EXPECT_EQ(At(image, 24, 12), kGreen);
    EXPECT_EQ(At(image, 26, 12), kBlue);
    EXPECT_EQ(At(image, 74, 24), kBlue);
}

TEST_F(ButtonTest, GlyphAndCaptionAreLaidOutAroundTheCentre)
{
    const auto measure = [](const QRect&) { return QSize(30, 12); };
    const QRect client(0, 0, 100, 30);   // inner area (2, 2)-(98, 28): 96 x 26
    const struct {
        bool dropDown;
        QSize glyph;
        bool caption;
        TButtonLayout layout;
        Qt::Alignment alignment;
        QRect glyphRect, textRect;
    } cases[] = {
        {false, {16, 16}, true, blGlyphLeft, Qt::AlignHCenter, {25, 7, 16, 16}, {45, 9, 30, 12}},
        {false, {16, 16}, true, blGlyphLeft, Qt::AlignLeft, {4, 7, 16, 16}, {24, 9, 30, 12}},
        {false, {16, 16}, true, blGlyphRight, Qt::AlignHCenter, {59, 7, 16, 16}, {25, 9, 30, 12}},
        {false, {16, 16}, true, blGlyphTop, Qt::AlignHCenter, {42, -1, 16, 16}, {35, 19, 30, 12}},
        {false, {16, 16}, true, blGlyphBottom, Qt::AlignHCenter, {42, 15, 16, 16}, {35, -1, 30, 12}},
        {false, {0, 0}, true, blGlyphLeft, Qt::AlignLeft, {0, 15, 0, 0}, {4, 9, 30, 12}},
        {true, {0, 0}, true, blGlyphLeft, Qt::AlignHCenter, {26, 15, 0, 0}, {30, 9, 30, 12}},
        {false, {16, 16}, false, blGlyphLeft, Qt::AlignHCenter, {42, 7, 16, 16}, {}},
        {false, {16, 16}, false, blGlyphLeft, Qt::AlignRight, {80, 7, 16, 16}, {38, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const TButtonContent content = TQLSkinButton::CalcLayout(
            client, c.dropDown, c.glyph, c.caption, c.layout, c.alignment, measure);
        EXPECT_EQ(content.glyph, c.glyphRect) << c.layout << " " << int(c.alignment);
        EXPECT_EQ(content.text, c.textRect) << c.layout << " " << int(c.alignment);
    }
}

TEST_F(ButtonTest, MouseMovesTheButtonThroughItsStatesAndClicksOnReleaseInside)
{
    SetFace(button_->Pictures().Normal, kRed);
    SetFace(button_->Pictures().Down, kBlue);
    QSignalSpy clicks(button_, &TQLSkinButton::Clicked);

    QTest::mouseMove(button_, {30, 12});
    ASSERT_TRUE(QTest::qWaitFor([&] { return button_->State() == dbsHover; }, 2000));
    // No Hover face: the hovered button keeps the Normal face.
    EXPECT_EQ(At(Render(*button_), 60, 12), kRed);

    QTest::mousePress(button_, Qt::LeftButton, {}, {30, 12});
    EXPECT_EQ(button_->State(), dbsDown);
    EXPECT_EQ(At(Render(*button_), 60, 12), kBlue);
    QTest::mouseRelease(button_, Qt::LeftButton, {}, {30, 12});
    EXPECT_EQ(button_->State(), dbsHover);
    EXPECT_EQ(clicks.count(), 1);

    // Pressed, then released outside: no click.
    QTest::mousePress(button_, Qt::LeftButton, {}, {30, 12});
    QTest::mouseMove(button_, {200, 60});
    EXPECT_EQ(button_->State(), dbsDown);
    QTest::mouseRelease(button_, Qt::LeftButton, {}, {200, 60});
    EXPECT_EQ(button_->State(), dbsNormal);
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(ButtonTest, DisabledAndDefaultButtonsShowTheirFacesOrNormal)
{
    SetFace(button_->Pictures().Normal, kRed);
    SetFace(button_->Pictures().Disabled, kYellow);
    button_->SetDefault(true);
    EXPECT_EQ(button_->State(), dbsDefault);
    EXPECT_EQ(At(Render(*button_), 60, 12), kRed);   // no Default face

    button_->setEnabled(false);
    EXPECT_EQ(button_->State(), dbsDisabled);
    EXPECT_EQ(At(Render(*button_), 60, 12), kYellow);
}

TEST_F(ButtonTest, BorderSidesAndTheDropDownArrowAreDrawnInTheirColours)
{
    button_->SetShowCaption(false);
    button_->SetBorderFrames(bfAll);
    QImage image = Render(*button_);
    const QColor border = ToQColor(kSkinBorder);
    EXPECT_EQ(At(image, 0, 12), border);
    EXPECT_EQ(At(image, 74, 12), border);
    EXPECT_EQ(At(image, 30, 24), border);

    button_->SetButtonStyle(dbsDropDown);
    EXPECT_EQ(button_->width(), 89);
    button_->SetArrowColor(0x0000FF);
    QSignalSpy clicks(button_, &TQLSkinButton::Clicked);   // a click handler: separator drawn
    image = Render(*button_);
    // Apex at (89 - 10, 25 / 2 + 2) = (79, 14); the widest run three rows above it.
    EXPECT_EQ(At(image, 79, 14), kRed);
    EXPECT_EQ(At(image, 76, 11), kRed);
    EXPECT_EQ(At(image, 82, 11), kRed);
    EXPECT_NE(At(image, 79, 15), kRed);
    EXPECT_EQ(At(image, 89 - 14 - 1, 5), border);   // separator
    button_->SetButtonStyle(dbsButton);
    EXPECT_EQ(button_->width(), 75);
}

TEST_F(ButtonTest, GroupMembersSelectOneAnother)
{
    auto* second = new TQLSkinButton(&Window());
    second->setGeometry(100, 10, 75, 25);
    second->show();
    button_->SetGroupIndex(1);
    second->SetGroupIndex(1);
    QSignalSpy firstClicks(button_, &TQLSkinButton::Clicked);

    QTest::mouseClick(button_, Qt::LeftButton, {}, {30, 12});
    EXPECT_TRUE(button_->Select());
    EXPECT_EQ(button_->State(), dbsSelect);
    EXPECT_EQ(firstClicks.count(), 1);
    // An already selected member: no click.
    QTest::mouseClick(button_, Qt::LeftButton, {}, {30, 12});
    EXPECT_TRUE(button_->Select());
    EXPECT_EQ(firstClicks.count(), 1);

    QTest::mouseClick(second, Qt::LeftButton, {}, {30, 12});
    EXPECT_TRUE(second->Select());
    EXPECT_FALSE(button_->Select());
    EXPECT_NE(button_->State(), dbsSelect);

    TQLSkinButton loner(&Window());
    loner.SetSelect(true);
    EXPECT_FALSE(loner.Select());
}

TEST_F(ButtonTest, DropDownZoneOpensTheMenuAndThePressThatClosesItDoesNotReopenIt)
{
    QMenu menu;
    menu.addAction(QString::fromUtf8("打开主面板"));
    button_->SetButtonStyle(dbsDropDown);   // 89 wide, arrow zone from x 75
    button_->SetDropDownMenu(&menu);
    QSignalSpy clicks(button_, &TQLSkinButton::Clicked);
    QSignalSpy opened(button_, &TQLSkinButton::DropDownOpening);
    const auto closeMenu = [] {
        QTimer::singleShot(0, [] {
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
        });
    };

    QTest::mouseClick(button_, Qt::LeftButton, {}, {30, 12});
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(opened.count(), 0);

    closeMenu();
    QTest::mousePress(button_, Qt::LeftButton, {}, {80, 12});
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(clicks.count(), 1);
    // At once again in the zone: this is the press that closed the menu.
    QTest::mousePress(button_, Qt::LeftButton, {}, {80, 12});
    EXPECT_EQ(opened.count(), 1);
    QTest::mouseRelease(button_, Qt::LeftButton, {}, {80, 12});
}

TEST_F(ButtonTest, AcceleratorClicksAnEnabledButtonOnly)
{
    button_->SetCaption(QString::fromUtf8("确定(&O)"));
    QSignalSpy clicks(button_, &TQLSkinButton::Clicked);
    Window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
    QTest::keyClick(&Window(), Qt::Key_O, Qt::AltModifier);
    EXPECT_EQ(clicks.count(), 1);
    button_->setEnabled(false);
    QTest::keyClick(&Window(), Qt::Key_O, Qt::AltModifier);
    EXPECT_EQ(clicks.count(), 1);
    // Without accelerators the ampersand is text, and Alt+O does nothing.
    button_->setEnabled(true);
    button_->SetShowAccelChar(false);
    QTest::keyClick(&Window(), Qt::Key_O, Qt::AltModifier);
    EXPECT_EQ(clicks.count(), 1);

    TQLSkinButton literal(&Window()), escaped(&Window());
    literal.SetCaption("&OK");
    literal.SetShowAccelChar(false);
    escaped.SetCaption("&&OK");
    const QImage shown = Render(literal);
    EXPECT_EQ(shown, Render(escaped));
    literal.SetShowAccelChar(true);
    EXPECT_NE(Render(literal), shown);
}

// Screen readers and outside tests see a push button named by the caption; its press
// is queued, so a click that opens a modal dialog does not hold back the caller.
TEST_F(ButtonTest, AssistiveTechnologyPressesAPushButtonNamedByItsCaption)
{
    button_->SetCaption(QString::fromUtf8("   安装默认的MySQL数据库(&I)"));
    QSignalSpy clicks(button_, &TQLSkinButton::Clicked);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button_);
    ASSERT_TRUE(face && face->actionInterface());
    EXPECT_EQ(face->role(), QAccessible::Button);
    EXPECT_EQ(face->text(QAccessible::Name), QString::fromUtf8("   安装默认的MySQL数据库(I)"));
    QAccessibleActionInterface* actions = face->actionInterface();
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));

    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_TRUE(clicks.wait(1000));
    EXPECT_EQ(clicks.count(), 1);

    button_->setEnabled(false);
    EXPECT_FALSE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(clicks.wait(100));

    // A group member is checkable and checked while selected.
    button_->setEnabled(true);
    button_->SetGroupIndex(1);
    EXPECT_TRUE(face->state().checkable);
    EXPECT_FALSE(face->state().checked);
    QTest::mouseClick(button_, Qt::LeftButton, {}, {30, 12});
    EXPECT_TRUE(face->state().checked);
}

TEST_F(ButtonTest, AssistiveTechnologyOpensTheMenuOfADropDownButtonWithoutClickHandler)
{
    QMenu menu;
    menu.addAction(QString::fromUtf8("打开主面板"));
    button_->SetButtonStyle(dbsDropDown);
    button_->SetDropDownMenu(&menu);
    QSignalSpy opened(button_, &TQLSkinButton::DropDownOpening);
    QTimer::singleShot(50, [] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    QAccessible::queryAccessibleInterface(button_)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(opened.wait(1000));
}

TEST_F(ButtonTest, MenuThatWouldPassTheWorkAreaEndsAtTheButtonsRightEdge)
{
    EXPECT_EQ(TQLSkinButton::DropDownPoint({100, 40}, 75, 120, 800), QPoint(100, 40));
    EXPECT_EQ(TQLSkinButton::DropDownPoint({700, 40}, 75, 120, 800), QPoint(655, 40));
    EXPECT_EQ(TQLSkinButton::DropDownPoint({680, 40}, 75, 120, 800), QPoint(680, 40));
}

TEST_F(ButtonTest, SkinItemOfTheParentPanelWinsOverTheButtonsOwn)
{
    TQLSkinData skin;
    TQLSkinItem& own = skin.Items.Add("TDataButtonSkinObject", "ok");
    own.BorderColor = 0x0000FF;
    TQLSkinItem& panelItem = skin.Items.Add("tdataskinpanel", "Bar");
    panelItem.SubItems.push_back(std::make_unique<TQLSkinItem>());
    panelItem.SubItems.back()->Name = "OK";
    panelItem.SubItems.back()->BorderColor = 0x00FF00;

    TQLSkinPanel panel;
    panel.SkinIDName = "Bar";
    auto* inPanel = new TQLSkinButton(&panel);
    inPanel->SetSkinIDName("ok");
    inPanel->SetBorderFrames(bfAll);
    TQLSkinButton alone;
    alone.SetSkinIDName("ok");
    alone.SetBorderFrames(bfAll);
    for (TQLSkinButton* b : {inPanel, &alone}) {
        b->SetSkinData(&skin);
        SendSkinChanged(b, &skin, &skin.Items);
    }
    EXPECT_EQ(At(Render(*inPanel), 0, 12), kGreen);
    EXPECT_EQ(At(Render(alone), 0, 12), kRed);
    // Without its skin data the button keeps its own colours.
    TQLSkinButton unlinked;
    unlinked.SetSkinIDName("ok");
    unlinked.SetBorderFrames(bfAll);
    SendSkinChanged(&unlinked, &skin, &skin.Items);
    EXPECT_EQ(At(Render(unlinked), 0, 12), ToQColor(kSkinBorder));
}

TEST_F(ButtonTest, ButtonGroupShowsScrollButtonsWhenItsButtonsDoNotFit)
{
    bool overflow = false;
    // A 120-pixel row keeps 90 for buttons: 1 + 4 x (20 + 1) = 85 fits four.
    const QVector<QRect> row = TQLSkinButtonGroup::ButtonSlots(
        bpHorizontal, bpCenter, {120, 36}, {20, 20}, 6, 0, overflow);
    EXPECT_TRUE(overflow);
    EXPECT_EQ(row[0], QRect(1, 8, 20, 20));
    EXPECT_EQ(row[3], QRect(64, 8, 20, 20));
    EXPECT_TRUE(row[4].isNull());
    const QVector<QRect> scrolled = TQLSkinButtonGroup::ButtonSlots(
        bpHorizontal, bpTop, {120, 36}, {20, 20}, 6, 2, overflow);
    EXPECT_FALSE(overflow);
    EXPECT_TRUE(scrolled[1].isNull());
    EXPECT_EQ(scrolled[2], QRect(1, 0, 20, 20));
    const QVector<QRect> column = TQLSkinButtonGroup::ButtonSlots(
        bpVertical, bpRight, {40, 200}, {20, 30}, 3, 0, overflow);
    EXPECT_FALSE(overflow);
    EXPECT_EQ(column[2], QRect(20, 63, 20, 30));

    TQLSkinData skin;
    TQLSkinButtonGroup group(&Window());
    group.setGeometry(0, 40, 120, 36);
    group.SetKind(bpHorizontal);
    group.SetButtonWidth(20);
    group.SetButtonHeight(20);
    for (int i = 0; i < 6; ++i)
        new TQLSkinButton(&group);
    group.SetSkinData(&skin);
    SendSkinChanged(&group, &skin, &skin.Items);
    EXPECT_TRUE(group.DownBtn()->isVisibleTo(&group));
    EXPECT_EQ(group.DownBtn()->toolTip(), QString::fromUtf8("向下一个"));
    group.ScrollForward();
    EXPECT_EQ(group.FirstShown(), 1);
    group.ScrollBack();
    group.ScrollBack();
    EXPECT_EQ(group.FirstShown(), 0);
}

TEST_F(ButtonTest, DrawnFacesDifferByStateAndStretchToTheButton)
{
    QList<QByteArray> faces;
    for (TQLButtonState state : {dbsNormal, dbsHover, dbsDown, dbsDisabled}) {
        TQLGDIPPicture face;
        face.SetData(DrawnButtonFace(state));
        EXPECT_EQ(QSize(face.Width(), face.Height()), QSize(kFaceWidth, kFaceHeight)) << state;
        EXPECT_FALSE(faces.contains(face.Data())) << state;
        faces << face.Data();
    }
    button_->resize(200, 25);
    UseDrawnFaces(button_);
    const QImage image = Render(*button_);
    // The edge runs along the whole width, the inside is the face's, not the window's.
    EXPECT_EQ(At(image, 100, 0), At(image, 30, 0));
    EXPECT_EQ(At(image, 199, 12), At(image, 0, 12));
    EXPECT_NE(At(image, 100, 3), At(image, 100, 0));

    const QList<QIcon> frames = WaitAnimationFrames(8, 16);
    ASSERT_EQ(frames.size(), 8);
    EXPECT_NE(frames[0].pixmap(16).toImage(), frames[1].pixmap(16).toImage());
    EXPECT_EQ(frames[0].pixmap(16).toImage(), WaitAnimationFrames(8, 16)[0].pixmap(16).toImage());
}

} // namespace
