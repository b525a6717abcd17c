// The console's picture-faced push button: a face per state, stretched in three
// slices to any width, an optional glyph, a caption, border sides, an optional
// drop-down zone with its menu, and radio-like groups among siblings. Also the face
// set shared with the page control's tabs.
#pragma once

#include "QLGDIPPicture.h"
#include "QLSysUtils.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>


class TQLSkinData;
class TQLSkinItem;
class TQLSkinItemList;

enum TQLButtonState { dbsNormal, dbsDefault, dbsHover, dbsDown, dbsDisabled, dbsSelect, dbsClick };
enum TQLButtonStyle { dbsButton, dbsDropDown };
enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

// Faces by state, each with the column that is stretched.
class TQLButtonPictures {
public:
    TQLButtonPictures();
    TQLButtonPictures(const TQLButtonPictures&) = delete;
    TQLButtonPictures& operator=(const TQLButtonPictures&) = delete;

    TQLGDIPPicture Disabled, Down, Select, Hover, Normal, Default;
    int DisabledStretch = 10, DownStretch = 10, SelectStretch = 10, HoverStretch = 10,
        NormalStretch = 10, DefaultStretch = 10;
    // Drawn centred over the Select face.
    TQLGDIPPicture SelectedWaterMark;

    TColor TransparentColor() const { return transparentColor_; }
    void SetTransparentColor(TColor value);
    // Handed to the six faces (not the watermark).
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value);

    // The face a state shows and its stretch column: the state's own when it has one,
    // else Normal.
    struct TFace {
        const TQLGDIPPicture* picture;
        int stretch;
    };
    TFace FaceFor(TQLButtonState state) const;

    // Fired when any picture changes and by the two setters above.
    std::function<void()> OnChange;

private:
    void Changed() const;

    TColor transparentColor_ = TQLGDIPPicture::kKeyColour;
    bool transparent_ = true;
};

// One piece of a face: the source columns drawn over a destination.
struct TFaceSlice {
    QRect dest;
    QRect source;
};

// Where glyph and caption go.
struct TButtonContent {
    QRect glyph;
    QRect text;
};

class TQLSkinButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDropDownWidth = 14;
    static constexpr int kDefaultSize = 25;

    explicit TQLSkinButton(QWidget* parent = nullptr);

    TQLButtonState State() const { return state_; }
    QString Caption() const { return caption_; }
    void SetCaption(const QString& value);
    bool ShowCaption() const { return showCaption_; }
    void SetShowCaption(bool value);
    void SetAlignment(Qt::Alignment value);
    void SetLayout(TButtonLayout value);
    void SetWordWrap(bool value);
    // False: "&" is drawn as it stands.
    void SetShowAccelChar(bool value);
    void SetTransparent(bool value);
    void SetColor(TColor value);
    void SetBorderColor(TColor value);
    void SetArrowColor(TColor value);
    void SetBorderFrames(TQLBorderFrames value);
    void SetBorderSelectFrames(TQLBorderFrames value);
    void SetAlwaysShowBorder(bool value);
    bool Default() const { return default_; }
    void SetDefault(bool value);
    TQLButtonStyle ButtonStyle() const { return style_; }
    // Drop-down widens the button by the arrow zone, back narrows it.
    void SetButtonStyle(TQLButtonStyle value);
    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int value);
    bool Select() const { return select_; }
    // Only a group member is selected; only another member's selection clears it.
    void SetSelect(bool value);
    QMenu* DropDownMenu() const { return menu_; }
    void SetDropDownMenu(QMenu* menu);
    TQLButtonPictures& Pictures() { return pictures_; }
    TQLGDIPPicture& Glyph() { return glyph_; }

    TQLSkinData* SkinData() const { return skinData_; }
    void SetSkinData(TQLSkinData* data);
    QString SkinIDName() const { return skinIDName_; }
    void SetSkinIDName(const QString& value);
    // Faces, glyph and border from the button's skin item.
    void ApplySkin(const TQLSkinItemList& items);

    // Opens the drop-down menu below the button; returns when it closes.
    void DropDown();
    // The click of the button (OnClick), then the state-change report of a click.
    void Click();
    // A press of its accelerator or by assistive technology: the click, or the menu of a
    // drop-down button that has no click handler; nothing while disabled or hidden.
    void Press();

    QSize sizeHint() const override;

    // The slices of a face of `picture` size over r, stretch column `stretch`.
    static QVector<TFaceSlice> FaceSlices(const QRect& r, const QSize& picture, int stretch);
    // Glyph and caption rectangles; `measure` sizes the caption within a rectangle.
    static TButtonContent CalcLayout(const QRect& client, bool dropDown, const QSize& glyph,
                                     bool caption, TButtonLayout layout, Qt::Alignment alignment,
                                     const std::function<QSize(const QRect&)>& measure);
    // The runs of the drop-down arrow of a w x h button.
    static QVector<QRect> DropDownArrowRuns(int w, int h, bool down);
    // Where a menu `menuWidth` wide opens below a button whose bottom-left corner is
    // at `p`: moved left to end at the button's right edge when it would pass `limit`.
    static QPoint DropDownPoint(const QPoint& p, int buttonWidth, int menuWidth, int limit);

signals:
    void Clicked();
    void SkinStateChange(const QString& skinID, TQLButtonState state);
    // Before the menu opens.
    void DropDownOpening(QMenu* menu);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void UpdateState();
    // The mouse is (not) over the button: the state is recomputed unless it is
    // `unchanged`, selected, or a press is held.
    void MouseAt(bool under, TQLButtonState unchanged);
    void Release(const QPoint& pos);
    void NotifyGroup();
    void GroupSelected(int groupIndex, TQLSkinButton* sender);
    bool HasClickHandler() const;
    bool InArrowZone(int x) const;
    void Changed();
    TButtonContent Layout() const;
    int CaptionFlags() const;
    void DrawFace(QPainter& painter, const QRect& r) const;
    void DrawDropDownArrow(QPainter& painter) const;
    void DrawCaption(QPainter& painter, QRect t) const;
    void GrabAccelerator();

    TQLButtonState state_ = dbsNormal;
    TQLButtonState previousState_ = dbsNormal;
    bool mouseDown_ = false;
    bool clickArmed_ = true;
    bool under_ = false;
    qint64 lastMenuClosed_ = 0;
    bool painting_ = false;

    QString caption_;
    bool showCaption_ = true;
    Qt::Alignment alignment_ = Qt::AlignHCenter;
    TButtonLayout layout_ = blGlyphLeft;
    bool wordWrap_ = false;
    bool showAccelChar_ = true;
    bool transparent_ = true;
    TColor color_ = clBtnFace;
    TColor borderColor_ = kSkinBorder;
    TColor arrowColor_ = kSkinBorder;
    TQLBorderFrames borderFrames_ = 0;
    TQLBorderFrames borderSelectFrames_ = bfAll;
    bool alwaysShowBorder_ = true;
    bool default_ = false;
    TQLButtonStyle style_ = dbsButton;
    int groupIndex_ = 0;
    bool select_ = false;
    QPointer<QMenu> menu_;
    TQLButtonPictures pictures_;
    TQLGDIPPicture glyph_;
    TQLSkinData* skinData_ = nullptr;
    QString skinIDName_;
    const TQLSkinItemList* skinSource_ = nullptr;
    int accelerator_ = 0;
};
