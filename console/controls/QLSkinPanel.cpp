/*
 * Paints a panel in layers: border bands, then a picture or a plain colour inside them, then the
 * caption. Setters store a value and schedule a repaint. A skin change arrives as an event and
 * ends in ApplySkin, which sets the border colour and the background picture. painting_ is up for
 * the whole of paintEvent; meanwhile SetBorderColor schedules no repaint and ApplySkin does
 * nothing.
 */
#include "QLSkinPanel.h"

#include "QLSkinData.h"

#include <QPainter>

TQLSkinPanel::TQLSkinPanel(QWidget* parent) : QWidget(parent)
{
    // Qt no longer clears the area before paintEvent, so an opaque panel has to cover its whole
    // area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    background_.OnChange = [this] { update(); };
}

void TQLSkinPanel::SetBorderColor(TColor value)
{
    borderColor_ = value;
    // An update requested from inside paintEvent would schedule the next paint again and again.
    if (!painting_)
        update();
}

void TQLSkinPanel::SetBorderFrames(TQLBorderFrames value)
{
    if (StoreChanged(borderFrames_, value))
        update();
}

void TQLSkinPanel::SetBorderWidth(int value)
{
    if (StoreChanged(borderWidth_, value))
        update();
}

void TQLSkinPanel::SetColor(TColor value)
{
    if (StoreChanged(color_, value))
        update();
}

void TQLSkinPanel::SetTransparent(bool value)
{
    if (value == transparent_)
        return;
    transparent_ = value;
    // A transparent panel leaves pixels unpainted, so Qt must draw what lies behind it first.
    setAttribute(Qt::WA_OpaquePaintEvent, !value);
    update();
    // What lies behind the direct children has changed too, so they are asked to repaint.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->update();
}

void TQLSkinPanel::SetCaption(const QString& value)
{
    if (value == caption_)
        return;
    caption_ = value;
    setAccessibleName(value);
    update();
}

void TQLSkinPanel::SetAlignment(Qt::Alignment horizontal, Qt::Alignment vertical)
{
    if (horizontal == horizontal_ && vertical == vertical_)
        return;
    horizontal_ = horizontal;
    vertical_ = vertical;
    update();
}

void TQLSkinPanel::SetSkinData(TQLSkinData* data)
{
    LinkSkinData(this, skinData_, data);
}

void TQLSkinPanel::ApplySkin(const TQLSkinItemList& items)
{
    if (painting_)
        return;
    const TQLSkinItem* item = FindSkinItem(items, "TDataSkinPanel", SkinIDName);
    // Without a matching item, or with no skin linked, the present look stays.
    if (!item || !skinData_)
        return;
    SetBorderColor(item->BorderColor);
    background_.Assign(&item->Background);
}

bool TQLSkinPanel::event(QEvent* event)
{
    if (HandleSkinChanged(event, this, skinData_, true,
                          [this](const TQLSkinItemList& items) { ApplySkin(items); }))
        return true;
    return QWidget::event(event);
}

// Takes the border width off the chosen sides only. A client of 100 x 50 with width 2 on the left
// and top gives an area at (2, 2) of 98 x 48. A transparent panel draws no border, so it keeps the
// full client.
QRect TQLSkinPanel::InnerRect(const QRect& client, int borderWidth, TQLBorderFrames sides,
                              bool transparent)
{
    if (borderWidth <= 0 || transparent)
        return client;
    return client.adjusted((sides & bfLeft) ? borderWidth : 0, (sides & bfTop) ? borderWidth : 0,
                           (sides & bfRight) ? -borderWidth : 0,
                           (sides & bfBottom) ? -borderWidth : 0);
}

void TQLSkinPanel::paintEvent(QPaintEvent*)
{
    painting_ = true;
    QPainter painter(this);
    const QRect r = rect();
    const QRect inner = InnerRect(r, borderWidth_, borderFrames_, transparent_);
    if (borderWidth_ > 0 && !transparent_) {
        // Each side is a band of BorderWidth pixels along its edge.
        const QColor border = ToQColor(borderColor_);
        const int w = borderWidth_;
        // Bands run the full length of their side and overlap at the corners, which does not show
        // because they share one colour.
        if (borderFrames_ & bfLeft)
            painter.fillRect(QRect(r.x(), r.y(), w, r.height()), border);
        if (borderFrames_ & bfTop)
            painter.fillRect(QRect(r.x(), r.y(), r.width(), w), border);
        if (borderFrames_ & bfRight)
            painter.fillRect(QRect(RectRight(r) - w, r.y(), w, r.height()), border);
        if (borderFrames_ & bfBottom)
            painter.fillRect(QRect(r.x(), RectBottom(r) - w, r.width(), w), border);
    }
    if (!transparent_) {
        if (!background_.Empty())
            background_.DrawStretched(painter, inner);
        else
            painter.fillRect(inner, ToQColor(color_));
    }
    // A caption of blanks alone is skipped. The text is placed in the full rectangle, not in the
    // inner one, so border widths do not shift it.
    if (!caption_.trimmed().isEmpty()) {
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(r, int(horizontal_ | vertical_) | Qt::TextSingleLine | Qt::TextExpandTabs,
                         caption_);
    }
    painting_ = false;
}
