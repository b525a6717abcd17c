/*
 * Shows one page at a time under a strip of tabs that can lie on any side. Sheets register with
 * their parent control when built and leave it when destroyed. Tab rectangles are worked out
 * afresh from captions, sizes and the scroll offset first_, and painting, mouse clicks and the
 * scroller all use that result. Tab indexes count only pages whose tab is visible, so they differ
 * from positions in pages_ once a tab is hidden. Changes to the layout must reach PlacePages for
 * the sheets and UpdateScroller for the strip.
 */
#include "QLSkinTabs.h"

#include "QLSkinBoxCtrls.h"
#include "QLSkinData.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

// Joins the control only if the parent passed here is one; a parent set later does not register
// the sheet.
TQLSkinTabSheet::TQLSkinTabSheet(QWidget* parent) : QWidget(parent)
{
    if (TQLSkinPageControl* control = PageControl())
        control->AddPage(this);
}

// The parent link still holds here, because the QWidget part is destroyed afterwards.
TQLSkinTabSheet::~TQLSkinTabSheet()
{
    if (TQLSkinPageControl* control = PageControl())
        control->RemovePage(this);
}

TQLSkinPageControl* TQLSkinTabSheet::PageControl() const
{
    return qobject_cast<TQLSkinPageControl*>(parentWidget());
}

void TQLSkinTabSheet::SetCaption(const QString& value)
{
    if (!StoreChanged(caption_, value))
        return;
    // The accelerator mark is left out of the name given to accessibility tools.
    setAccessibleName(QString(value).remove('&'));
    if (TQLSkinPageControl* control = PageControl())
        control->update();
}

// Hiding a tab changes the length of the strip, so the scroller is checked again. The active page
// stays active when its own tab is hidden; TabIndex then gives -1.
void TQLSkinTabSheet::SetTabVisible(bool value)
{
    if (!StoreChanged(tabVisible_, value))
        return;
    if (TQLSkinPageControl* control = PageControl()) {
        control->UpdateScroller();
        control->update();
    }
}

void TQLSkinTabSheet::SetColor(TColor value)
{
    if (StoreChanged(color_, value))
        update();
}

void TQLSkinTabSheet::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    const TQLSkinPageControl* control = PageControl();
    // A sheet picture held by the control is shared by its pages and goes before the sheet's own
    // colour.
    if (control && !control->tabSheet_.Empty())
        control->tabSheet_.DrawStretched(painter, rect());
    else
        painter.fillRect(rect(), ToQColor(color_));
}

TQLSkinPageControl::TQLSkinPageControl(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt reports moves only while a button is held, and tabs would not light up
    // under the pointer.
    setMouseTracking(true);
    // Silent while ApplySkin assigns several tab pictures in a row; it requests one repaint itself
    // at the end.
    tabPictures_.OnChange = [this] {
        if (!applyingSkin_)
            update();
    };
    background_.OnChange = [this] { update(); };
    // This picture is painted by the sheets, so they are the ones to repaint.
    tabSheet_.OnChange = [this] {
        for (TQLSkinTabSheet* page : pages_)
            page->update();
    };
}

TQLSkinPageControl::~TQLSkinPageControl()
{
    // Pages go while the control is whole, so they can leave it.
    const QList<TQLSkinTabSheet*> pages = pages_;
    // Each dying page takes itself out of pages_, so the deletion walks a copy. Changed can still
    // be emitted here, as removing the active page activates the next visible one.
    qDeleteAll(pages);
}

void TQLSkinPageControl::AddPage(TQLSkinTabSheet* page)
{
    // Appending comes first, because SetActivePage refuses a page that is not in the list.
    pages_.append(page);
    page->setVisible(false);
    // The first page becomes active by itself. When this is called from the sheet's constructor,
    // Changed is emitted before that constructor has ended.
    if (!active_)
        SetActivePage(page);
    PlacePages();
    UpdateScroller();
    update();
}

// An unknown page is ignored. If the active page goes, the first page with a visible tab takes
// over; if there is none, no page is active and Changed is not emitted.
void TQLSkinPageControl::RemovePage(TQLSkinTabSheet* page)
{
    if (!pages_.removeOne(page))
        return;
    if (active_ == page) {
        // Cleared before a successor is chosen, so the control does not hold on to a page that may
        // be in destruction.
        active_ = nullptr;
        const QList<TQLSkinTabSheet*> visible = VisiblePages();
        if (!visible.isEmpty())
            SetActivePage(visible.first());
    }
    UpdateScroller();
    update();
}

// Keeps the order of pages_. Tab rectangles, TabIndex and SetTabIndex all count along this list,
// so an index from one fits the others as long as no tab is shown or hidden in between.
QList<TQLSkinTabSheet*> TQLSkinPageControl::VisiblePages() const
{
    QList<TQLSkinTabSheet*> visible;
    for (TQLSkinTabSheet* page : pages_) {
        if (page->TabVisible())
            visible.append(page);
    }
    return visible;
}

void TQLSkinPageControl::SetActivePage(TQLSkinTabSheet* page)
{
    // Null is accepted and leaves every page hidden. A page whose tab is hidden can be activated
    // as well.
    if (page == active_ || (page && !pages_.contains(page)))
        return;
    active_ = page;
    PlacePages();
    // Activating a page does not scroll the strip; the scroller is set to the number of tabs
    // already off the left end.
    if (scroller_)
        scroller_->SetPosition(ScrolledTabCount(CurrentTabRects()));
    emit Changed();
    update();
}

int TQLSkinPageControl::TabIndex() const
{
    // Gives -1 when no page is active or the active page has no visible tab.
    return VisiblePages().indexOf(active_);
}

void TQLSkinPageControl::SetTabIndex(int index)
{
    const QList<TQLSkinTabSheet*> visible = VisiblePages();
    if (index >= 0 && index < visible.size())
        SetActivePage(visible[index]);
}

void TQLSkinPageControl::SetTabPosition(TTabPosition value)
{
    if (!StoreChanged(position_, value))
        return;
    PlacePages();
    UpdateScroller();
    update();
}

void TQLSkinPageControl::SetTabWidth(int value)
{
    if (!StoreChanged(tabWidth_, value))
        return;
    // Tab widths do not affect the page area, so the pages need no new placement.
    UpdateScroller();
    update();
}

void TQLSkinPageControl::SetTabHeight(int value)
{
    if (!StoreChanged(tabHeight_, value))
        return;
    // Height moves the edge between strip and page but not the length of the strip, so only the
    // pages are placed again.
    PlacePages();
    update();
}

void TQLSkinPageControl::SetDefaultItemHeight(int value)
{
    if (!StoreChanged(defaultItemHeight_, value))
        return;
    PlacePages();
    update();
}

void TQLSkinPageControl::SetBorderColor(TColor value)
{
    if (!StoreChanged(borderColor_, value))
        return;
    if (scroller_)
        scroller_->SetBorderColor(value);
    update();
}

void TQLSkinPageControl::SetBorderVisible(bool value)
{
    if (StoreChanged(borderVisible_, value))
        update();
}

void TQLSkinPageControl::SetShowShowAccelChar(bool value)
{
    if (StoreChanged(showAccelChar_, value))
        update();
}

void TQLSkinPageControl::SetColor(TColor value)
{
    if (StoreChanged(color_, value))
        update();
}

void TQLSkinPageControl::SetSkinData(TQLSkinData* data)
{
    LinkSkinData(this, skinData_, data);
}

void TQLSkinPageControl::ApplySkin(const TQLSkinItemList& items)
{
    const TQLSkinItem* item = FindSkinItem(items, "TDataSkinPageControl", SkinIDName);
    if (!item || !skinData_)
        return;
    applyingSkin_ = true;
    tabPictures_.Default.Assign(&item->Default);
    tabPictures_.Normal.Assign(&item->Normal);
    tabPictures_.Hover.Assign(&item->Hover);
    tabPictures_.Down.Assign(&item->Down);
    tabPictures_.Select.Assign(&item->Select);
    background_.Assign(&item->Background);
    tabSheet_.Assign(&item->TabSheet);
    // The border colour comes from the skin itself, unlike the pictures, which come from the item.
    borderColor_ = skinData_->BorderColor;
    applyingSkin_ = false;
    update();
}

bool TQLSkinPageControl::event(QEvent* event)
{
    if (HandleSkinChanged(event, this, skinData_, false,
                          [this](const TQLSkinItemList& items) { ApplySkin(items); }))
        return true;
    return QWidget::event(event);
}

int TQLSkinPageControl::ItemHeight() const
{
    // A tab height of 0 or less means that the default height applies.
    return tabHeight_ > 0 ? tabHeight_ : defaultItemHeight_;
}

QVector<QRect> TQLSkinPageControl::CurrentTabRects() const
{
    QVector<int> widths;
    const QFontMetrics metrics = fontMetrics();
    for (const TQLSkinTabSheet* page : VisiblePages()) {
        // The marks are not drawn as characters when accelerators are shown, so they must not add
        // to the width.
        const QString caption = showAccelChar_ ? QString(page->Caption()).remove('&')
                                               : page->Caption();
        widths.append(tabWidth_ > 0 ? tabWidth_
                                    : metrics.horizontalAdvance(caption) + 2 * kTabPadding);
    }
    return TabRects(position_, size(), widths, ItemHeight(), first_);
}

// Lays the tabs end to end. In a row, the start moves left by the widths of the first tabs
// scrolled away: widths 50, 60 and 70 with first 1 put the second tab at 0 and the third at 60.
// Side strips run downwards, use itemHeight as their thickness and ignore first.
QVector<QRect> TQLSkinPageControl::TabRects(TTabPosition position, const QSize& size,
                                            const QVector<int>& widths, int itemHeight,
                                            int first)
{
    const bool row = position == tpTop || position == tpBottom;
    int along = 0;
    if (row) {
        for (int i = 0; i < first && i < widths.size(); ++i)
            along -= widths[i];
    }
    QVector<QRect> rects;
    for (int i = 0; i < widths.size(); ++i) {
        const int w = widths[i];
        QRect r;
        switch (position) {
        case tpTop: r = QRect(along, 0, w, itemHeight); break;
        case tpBottom: r = QRect(along, size.height() - itemHeight, w, itemHeight); break;
        case tpLeft: r = QRect(0, along, itemHeight, w); break;
        case tpRight: r = QRect(size.width() - itemHeight, along, itemHeight, w); break;
        }
        // The first tab of a one-line strip starts one pixel further right.
        if (row && i == 0)
            r.setLeft(r.left() + 1);
        rects.append(r);
        along += w;
    }
    return rects;
}

// Leaves one pixel for the outline on the free sides. For 200 x 100 and an item height of 20, top
// tabs give a page from (1, 21) to (199, 99), and bottom tabs one from (1, 1) to (199, 80).
QRect TQLSkinPageControl::DisplayRect(TTabPosition position, const QSize& size, int itemHeight)
{
    const int w = size.width(), h = size.height();
    switch (position) {
    case tpTop: return MakeRect(1, itemHeight + 1, w - 1, h - 1);
    case tpBottom: return MakeRect(1, 1, w - 1, h - itemHeight);
    case tpLeft: return MakeRect(itemHeight + 1, 1, w - 1, h - 1);
    case tpRight: return MakeRect(1, 1, w - itemHeight, h - 1);
    }
    return {};
}

// Walks once round the active tab and the page as a single shape, leaving out the edge they share,
// so the tab looks open towards its page. The polygon closes itself from the last point to the
// first. With top tabs, a tab from 50 to 110 and 20 high in a 200 x 100 control gives (50,20),
// (50,0), (110,0), (110,20), (199,20), (199,99), (0,99), (0,20).
QPolygon TQLSkinPageControl::OutlinePoints(TTabPosition position, const QRect& s,
                                           const QRect& display, const QRect& client)
{
    const int sl = s.x(), st = s.y(), sr = RectRight(s), sb = RectBottom(s);
    const int dr = RectRight(display), db = RectBottom(display);
    const int cl = client.x(), ct = client.y();
    switch (position) {
    case tpTop:
        return QPolygon({{sl, sb}, {sl, st}, {sr, st}, {sr, sb}, {dr, sb}, {dr, db}, {cl, db},
                         {cl, sb}});
    case tpBottom:
        // The tab's bottom edge lies one past the last pixel row, so the outline steps back by one
        // to stay visible.
        return QPolygon({{sl, sb - 1}, {sl, st}, {cl, st}, {cl, ct}, {dr, ct}, {dr, st}, {sr, st},
                         {sr, sb - 1}});
    case tpLeft:
        return QPolygon({{sl, st}, {sr, st}, {sr, ct}, {dr, ct}, {dr, db}, {sr, db}, {sr, sb},
                         {sl, sb}});
    case tpRight:
        return QPolygon({{dr, st}, {sr - 1, st}, {sr - 1, sb}, {dr, sb}, {dr, db}, {cl, db},
                         {cl, ct}, {dr, ct}});
    }
    return {};
}

// Counts tabs that are wholly off the left end or reach past the limit, even in part. Right edges
// of 0, 60 and 130 with a limit of 100 give 2.
int TQLSkinPageControl::HiddenTabCount(const QVector<QRect>& tabs, int limit)
{
    return int(std::count_if(tabs.begin(), tabs.end(), [limit](const QRect& r) {
        return RectRight(r) <= 0 || RectRight(r) > limit;
    }));
}

// With tab widths above 0 this equals the number of tabs scrolled away, because the last of them
// ends exactly at 0.
int TQLSkinPageControl::ScrolledTabCount(const QVector<QRect>& tabs)
{
    return int(std::count_if(tabs.begin(), tabs.end(),
                             [](const QRect& r) { return RectRight(r) <= 0; }));
}

void TQLSkinPageControl::PlacePages()
{
    const QRect display = DisplayRect(position_, size(), ItemHeight());
    for (TQLSkinTabSheet* page : pages_) {
        // Hidden pages get the geometry too, so a page is already in place when it becomes active.
        page->setGeometry(display);
        page->setVisible(page == active_);
    }
}

// Creates, adjusts or removes the scroller to suit the strip. Tabs scrolled off the left count as
// hidden, so the scroller stays until the strip is back at its start and every tab fits.
void TQLSkinPageControl::UpdateScroller()
{
    const bool oneLine = position_ == tpTop || position_ == tpBottom;
    const QVector<QRect> tabs = CurrentTabRects();
    // The scroller takes room from the strip only once it exists, so the first check uses the
    // wider limit.
    const int limit = width() - kStripEndGap - (scroller_ ? scroller_->width() : 0);
    const int hidden = oneLine ? HiddenTabCount(tabs, limit) : 0;
    if (hidden == 0) {
        delete scroller_;
        scroller_ = nullptr;
        return;
    }
    if (!scroller_) {
        scroller_ = new TQLSkinUpDown(this);
        scroller_->setObjectName("TabScroller");
        scroller_->resize(defaultItemHeight_ * 2, defaultItemHeight_);
        scroller_->SetMin(0);
        scroller_->SetMax(hidden);
        scroller_->SetPosition(ScrolledTabCount(tabs));
        scroller_->SetIncrement(1);
        scroller_->SetBorderColor(borderColor_);
        scroller_->SkinData = skinData_;
        // Connected after the starting values are set, so setting them does not call ScrollTo.
        connect(scroller_, &TQLSkinUpDown::Changed, this, &TQLSkinPageControl::ScrollTo);
        // A child created after its parent is on screen stays hidden until it is shown explicitly.
        scroller_->show();
    }
    scroller_->SetMax(hidden);
    scroller_->move(width() - scroller_->width(),
                    position_ == tpTop ? 0 : height() - scroller_->height());
    // Keeps the scroller above sibling widgets that overlap it.
    scroller_->raise();
}

// Runs on the scroller's own signal and so must not delete it; it recounts the range and takes
// over the position, but leaves UpdateScroller alone.
void TQLSkinPageControl::ScrollTo()
{
    if (!scroller_)
        return;
    scroller_->SetMax(HiddenTabCount(CurrentTabRects(),
                                     width() - kStripEndGap - scroller_->width()));
    first_ = scroller_->Position();
    update();
}

void TQLSkinPageControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The page area and the number of tabs that fit both depend on the size.
    PlacePages();
    UpdateScroller();
}

void TQLSkinPageControl::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    const QVector<QRect> tabs = CurrentTabRects();
    for (int i = 0; i < tabs.size(); ++i) {
        // Index i counts visible tabs, as SetTabIndex expects. The search ends after a hit, since
        // activating a page can run other code through Changed and make these rectangles stale.
        if (tabs[i].contains(p) && event->button() == Qt::LeftButton) {
            SetTabIndex(i);
            break;
        }
    }
    QWidget::mousePressEvent(event);
}

void TQLSkinPageControl::mouseMoveEvent(QMouseEvent* event)
{
    hover_ = event->position().toPoint();
    update();
    QWidget::mouseMoveEvent(event);
}

void TQLSkinPageControl::leaveEvent(QEvent* event)
{
    // A point off the widget, so no tab in view stays lit after the pointer has left.
    hover_ = QPoint(-1, -1);
    update();
    QWidget::leaveEvent(event);
}

void TQLSkinPageControl::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    // Layers go from back to front: background, strip, tabs and finally the outline, which must
    // lie over the tab faces.
    if (!background_.Empty())
        background_.DrawStretched(painter, rect());
    else
        painter.fillRect(rect(), ToQColor(color_));
    const QList<TQLSkinTabSheet*> visible = VisiblePages();
    if (!visible.isEmpty()) {
        const QRect d = DisplayRect(position_, size(), ItemHeight());
        QRect strip;
        switch (position_) {
        case tpTop: strip = MakeRect(0, 0, width(), d.y()); break;
        case tpBottom: strip = MakeRect(0, RectBottom(d), width(), height()); break;
        case tpLeft: strip = MakeRect(0, 0, d.x(), height()); break;
        case tpRight: strip = MakeRect(RectRight(d), 0, width(), height()); break;
        }
        // The Normal picture also fills the part of the strip that no tab covers.
        if (!tabPictures_.Normal.Empty())
            tabPictures_.Normal.DrawStretched(painter, strip);
        const QVector<QRect> tabs = CurrentTabRects();
        const int active = TabIndex();
        for (int i = 0; i < tabs.size(); ++i) {
            QRect r = tabs[i];
            switch (position_) {
            // A top tab grows by one row to close the gap to the page: with a height of 20 it now
            // covers row 20, and the page begins at 21.
            case tpTop: r.setBottom(r.bottom() + 1); break;
            case tpBottom: r.setTop(r.top() - 1); break;
            case tpLeft: r.setRight(r.right() - 1); break;
            case tpRight: r.setLeft(r.left() - 1); break;
            }
            DrawTab(painter, visible[i], r, r.contains(hover_), i == active);
        }
    }
    if (borderVisible_)
        DrawOutline(painter);
}

void TQLSkinPageControl::DrawTab(QPainter& painter, const TQLSkinTabSheet* page, const QRect& r,
                                 bool hot, bool active) const
{
    // The active tab keeps its Select picture even under the pointer.
    const TQLGDIPPicture& picture = active ? tabPictures_.Select
                                           : (hot ? tabPictures_.Hover : tabPictures_.Normal);
    if (picture.Empty())
        painter.fillRect(r, ToQColor(color_));
    else
        picture.DrawStretched(painter, r);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   QPalette::WindowText));
    const int flags = showAccelChar_ ? Qt::TextShowMnemonic : 0;
    if (position_ == tpTop || position_ == tpBottom) {
        painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine | flags, page->Caption());
        return;
    }
    // Side tabs: the caption runs up (left strip) or down (right strip).
    const QFontMetrics metrics = fontMetrics();
    const int tw = metrics.horizontalAdvance(page->Caption()), th = metrics.height();
    const int w = r.width(), h = r.height();
    painter.save();
    if (position_ == tpLeft) {
        // Moves the origin to where the text begins and turns the axes, so the caption reads
        // upwards. A tab 20 x 80 with text 40 x 14 starts 3 pixels from its left edge and 20 above
        // its bottom. The max keeps the start inside the tab when the text is larger than the tab.
        painter.translate(r.x() + std::max(0, (w - th) / 2), RectBottom(r) - std::max(0, (h - tw) / 2));
        painter.rotate(-90);
    } else {
        painter.translate(RectRight(r) - std::max(0, (w - th) / 2), r.y() + std::max(0, (h - tw) / 2));
        painter.rotate(90);
    }
    painter.drawText(QRect(0, 0, tw, th), Qt::AlignLeft | Qt::AlignTop | flags, page->Caption());
    painter.restore();
}

void TQLSkinPageControl::DrawOutline(QPainter& painter) const
{
    painter.setPen(ToQColor(borderColor_));
    painter.setBrush(Qt::NoBrush);
    const QVector<QRect> tabs = CurrentTabRects();
    const int active = TabIndex();
    // With no active page, or one whose tab is hidden, there is no tab to open towards, so a plain
    // rectangle frames the control.
    if (active < 0 || active >= tabs.size()) {
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        return;
    }
    painter.drawPolygon(OutlinePoints(position_, tabs[active],
                                      DisplayRect(position_, size(), ItemHeight()), rect()));
}
