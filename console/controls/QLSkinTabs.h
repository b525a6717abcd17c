// TQLSkinPageControl: pages under a strip of tabs, everything drawn by the control:
// background, tab strip, each tab from a face set or in plain colour, and a
// one-pixel outline around the active tab and the page body. A one-line strip whose
// tabs do not fit gets a TQLSkinUpDown scroller. TQLSkinTabSheet is a page.
#pragma once

#include "QLGDIPPicture.h"
#include "QLSkinButton.h"
#include "QLSysUtils.h"

#include <QPointer>
#include <QPolygon>
#include <QWidget>

class TQLSkinData;
class TQLSkinItemList;
class TQLSkinUpDown;
class TQLSkinPageControl;

enum TTabPosition { tpTop, tpBottom, tpLeft, tpRight };

class TQLSkinTabSheet : public QWidget {
    Q_OBJECT
public:
    // A sheet in a page control joins its pages.
    explicit TQLSkinTabSheet(QWidget* parent = nullptr);
    ~TQLSkinTabSheet() override;

    QString Caption() const { return caption_; }
    void SetCaption(const QString& value);
    bool TabVisible() const { return tabVisible_; }
    void SetTabVisible(bool value);
    void SetColor(TColor value);
    TColor Color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TQLSkinPageControl* PageControl() const;

    QString caption_;
    bool tabVisible_ = true;
    TColor color_ = clBtnFace;
};

class TQLSkinPageControl : public QWidget {
    Q_OBJECT
public:
    // Room the native strip leaves at its end.
    static constexpr int kStripEndGap = 3;
    // Space on either side of a caption in a tab whose width is not fixed.
    static constexpr int kTabPadding = 6;

    explicit TQLSkinPageControl(QWidget* parent = nullptr);
    ~TQLSkinPageControl() override;

    // Pages in tab order.
    QList<TQLSkinTabSheet*> Pages() const { return pages_; }
    TQLSkinTabSheet* ActivePage() const { return active_; }
    void SetActivePage(TQLSkinTabSheet* page);
    // Index of the active page among the visible tabs, -1 for none.
    int TabIndex() const;
    void SetTabIndex(int index);

    TTabPosition TabPosition() const { return position_; }
    void SetTabPosition(TTabPosition value);
    void SetTabWidth(int value);
    void SetTabHeight(int value);
    int DefaultItemHeight() const { return defaultItemHeight_; }
    void SetDefaultItemHeight(int value);
    void SetBorderColor(TColor value);
    void SetBorderVisible(bool value);
    // False: "&" in a caption is drawn as it stands.
    void SetShowShowAccelChar(bool value);
    void SetColor(TColor value);
    TQLButtonPictures& TabPictures() { return tabPictures_; }
    TQLGDIPPicture& BackgroundPicture() { return background_; }
    TQLGDIPPicture& TabSheetPicture() { return tabSheet_; }
    TQLSkinUpDown* Scroller() const { return scroller_; }
    // Tabs scrolled out at the start.
    int FirstShown() const { return first_; }

    TQLSkinData* SkinData() const { return skinData_; }
    void SetSkinData(TQLSkinData* data);
    QString SkinIDName;
    // Tab pictures, background and tab-sheet picture from the "TDataSkinPageControl"
    // item; the border from the skin data.
    void ApplySkin(const TQLSkinItemList& items);

    // The visible tabs' rectangles (page control of `size`, tabs `itemHeight` deep and
    // `widths` long, the first `first` scrolled out), as the strip lays them out.
    static QVector<QRect> TabRects(TTabPosition position, const QSize& size,
                                   const QVector<int>& widths, int itemHeight, int first);
    // The page area.
    static QRect DisplayRect(TTabPosition position, const QSize& size, int itemHeight);
    // The closed outline around tab S and the page body.
    static QPolygon OutlinePoints(TTabPosition position, const QRect& s, const QRect& display,
                                  const QRect& client);
    // Visible tabs ending at or before 0, or after `limit`.
    static int HiddenTabCount(const QVector<QRect>& tabs, int limit);
    static int ScrolledTabCount(const QVector<QRect>& tabs);

signals:
    void Changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class TQLSkinTabSheet;
    void AddPage(TQLSkinTabSheet* page);
    void RemovePage(TQLSkinTabSheet* page);
    QList<TQLSkinTabSheet*> VisiblePages() const;
    int ItemHeight() const;
    QVector<QRect> CurrentTabRects() const;
    void PlacePages();
    void UpdateScroller();
    void ScrollTo();
    void DrawTab(QPainter& painter, const TQLSkinTabSheet* page, const QRect& r, bool hot,
                 bool active) const;
    void DrawOutline(QPainter& painter) const;

    QList<TQLSkinTabSheet*> pages_;
    TQLSkinTabSheet* active_ = nullptr;
    TTabPosition position_ = tpTop;
    int tabWidth_ = 0;
    int tabHeight_ = 0;
    int defaultItemHeight_ = 20;
    TColor borderColor_ = kSkinBorder;
    bool borderVisible_ = true;
    bool showAccelChar_ = false;
    TColor color_ = clWindow;
    TQLButtonPictures tabPictures_;
    TQLGDIPPicture background_;
    TQLGDIPPicture tabSheet_;
    bool applyingSkin_ = false;
    TQLSkinUpDown* scroller_ = nullptr;
    int first_ = 0;
    QPoint hover_{-1, -1};
    TQLSkinData* skinData_ = nullptr;
};
