/*
 * Keeps a range, a position and a look, and paints them in two steps: the frame over the whole
 * widget, then the element on top. ElementRect turns the position into a rectangle inside the
 * one-pixel border, and DrawElement fits the chosen shape to it. Setters only schedule a repaint,
 * while ApplySkin takes two colours from the linked skin and paints at once.
 */
#include "QLSkinProgressBar.h"

#include "QLSkinData.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

TQLSkinProgressBar::TQLSkinProgressBar(QWidget* parent) : QWidget(parent)
{
    resize(kDefaultWidth, kDefaultHeight);
    elementPicture_.OnChange = [this] { update(); };
}

void TQLSkinProgressBar::SetPosition(int value)
{
    if (value == position_)
        return;
    position_ = value < min_ ? min_ : (value > max_ ? max_ : value);
    update();
}

void TQLSkinProgressBar::SetMax(int value)
{
    // Max may equal Min; ElementRect then returns an empty rectangle, which also avoids a division
    // by zero.
    if (value == max_ || value < min_)
        return;
    max_ = value;
    update();
}

void TQLSkinProgressBar::SetMin(int value)
{
    if (value == min_)
        return;
    min_ = std::max(value, 0);
    // Runs after min_ is stored, because SetPosition limits against it.
    SetPosition(min_);
    // SetPosition returns early when the position already equals the new Min, so the repaint is
    // requested here as well.
    update();
}

void TQLSkinProgressBar::SetOrientation(TQLBarOrientation value)
{
    if (StoreChanged(orientation_, value))
        update();
}

void TQLSkinProgressBar::SetBarShape(TQLShapeType value)
{
    if (StoreChanged(shape_, value))
        update();
}

void TQLSkinProgressBar::SetBorderColor(TColor value)
{
    if (StoreChanged(borderColor_, value))
        update();
}

void TQLSkinProgressBar::SetElementColor(TColor value)
{
    if (StoreChanged(elementColor_, value))
        update();
}

void TQLSkinProgressBar::SetColor(TColor value)
{
    if (StoreChanged(color_, value))
        update();
}

void TQLSkinProgressBar::SetElementPicture(const TQLGDIPPicture& picture)
{
    // ElementPicture() hands out this very object, so a caller can pass it back; assigning it to
    // itself is skipped.
    if (&picture == &elementPicture_)
        return;
    elementPicture_.Assign(&picture);
}

void TQLSkinProgressBar::SetSkinData(TQLSkinData* data)
{
    LinkSkinData(this, skinData_, data);
}

void TQLSkinProgressBar::ApplySkin(const TQLSkinItemList& items)
{
    const TQLSkinItem* item = FindSkinItem(items, "TDataProgressBar", SkinIDName);
    if (!item || !skinData_)
        return;
    SetBorderColor(item->BorderColor);
    SetElementColor(item->ElementColor);
    // Paints immediately instead of waiting for the update that the two setters may have
    // scheduled.
    repaint();
}

bool TQLSkinProgressBar::event(QEvent* event)
{
    if (HandleSkinChanged(event, this, skinData_, false,
                          [this](const TQLSkinItemList& items) { ApplySkin(items); }))
        return true;
    return QWidget::event(event);
}

// Scales the progress to the interior. A bar of 150 x 22 has an interior of 148 x 20; at 50 of 0
// to 100 the horizontal element is 148 * 50 / 100 = 74 wide and starts at (1, 1).
QRect TQLSkinProgressBar::ElementRect(const QRect& bar, TQLBarOrientation orientation, int min,
                                      int max, int position)
{
    if (position <= 0 || max <= min)
        return {};
    const QRect inner = bar.adjusted(1, 1, -1, -1);
    // 64-bit operands keep the product of pixels and progress from overflowing when the range is
    // large.
    const long long range = max - min;
    const long long done = position - min;
    if (orientation == dbHorizontal) {
        const int w = static_cast<int>(inner.width() * done / range);
        return QRect(inner.x(), inner.y(), w, inner.height());
    }
    const int h = static_cast<int>(inner.height() * done / range);
    // A vertical element grows upwards, so its bottom stays fixed and its top moves. An interior
    // 148 high at 33 of 100 gives 48 pixels.
    return MakeRect(inner.x(), RectBottom(inner) - h, RectRight(inner), RectBottom(inner));
}

void TQLSkinProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The frame goes first because its fill would otherwise cover the element.
    DrawFrame(painter, rect());
    DrawElement(painter, rect());
}

void TQLSkinProgressBar::DrawFrame(QPainter& painter, const QRect& r) const
{
    const QColor border = ToQColor(borderColor_);
    const QColor fill = ToQColor(color_);
    const int m = std::min(r.width(), r.height());
    switch (shape_) {
    case dstRectangle:
        // The whole area takes the border colour, and the fill one pixel further in leaves a
        // one-pixel border.
        painter.fillRect(r, border);
        painter.fillRect(r.adjusted(1, 1, -1, -1), fill);
        break;
    case dstRoundRect: {
        painter.setPen(border);
        painter.setBrush(fill);
        // A one-pixel outline reaches one pixel beyond the width and height of its rectangle,
        // hence the -1. The second, smaller outline below lies directly inside this one.
        painter.drawRoundedRect(r.adjusted(0, 0, -1, -1), m / 8.0, m / 8.0);
        const int inner = (m - 2) / 4;
        painter.drawRoundedRect(r.adjusted(1, 1, -2, -2), inner / 2.0, inner / 2.0);
        break;
    }
    case dstTriangle: {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(border, 1.0));
        painter.setBrush(Qt::NoBrush);
        // The wedge is outlined only. Horizontally it rises from the bottom left to the full
        // height at the right; vertically it widens from the bottom to the top. Save and restore
        // keep the smoothing within this case.
        const int l = r.x(), t = r.y(), rr = RectRight(r) - 1, b = RectBottom(r) - 1;
        if (orientation_ == dbHorizontal)
            painter.drawPolygon(QPolygon({QPoint(l, b), QPoint(rr, b), QPoint(rr, t)}));
        else
            painter.drawPolygon(QPolygon({QPoint(rr, b), QPoint(rr, t + 1), QPoint(l + 1, t + 1)}));
        painter.restore();
        break;
    }
    }
}

void TQLSkinProgressBar::DrawElement(QPainter& painter, const QRect& r) const
{
    const QRect e = ElementRect(r, orientation_, min_, max_, position_);
    if (e.isEmpty())
        return;
    const QRect inner = r.adjusted(1, 1, -1, -1);
    const QColor element = ToQColor(elementColor_);
    switch (shape_) {
    case dstRectangle:
        // The picture belongs to the rectangle alone; the other shapes use the element colour.
        if (!elementPicture_.Empty())
            elementPicture_.DrawStretched(painter, e);
        else
            painter.fillRect(e, element);
        break;
    case dstRoundRect: {
        const int m = std::min(inner.width(), inner.height());
        painter.setPen(ToQColor(borderColor_));
        painter.setBrush(element);
        painter.drawRoundedRect(e.adjusted(0, 0, -1, -1), m / 8.0, m / 8.0);
        break;
    }
    case dstTriangle: {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(element);
        // A non-empty element means that the interior length along the bar is not 0, so the
        // divisions below are defined.
        const int w = inner.width(), h = inner.height();
        const int l = e.x(), t = e.y(), rr = RectRight(e) - 1, b = RectBottom(e) - 1;
        if (orientation_ == dbHorizontal) {
            // The height follows the slope of the full wedge. With an interior of 148 x 20 and an
            // element 74 wide, rise is 74 * 20 / 148 + 1 = 11, so the tip lies 10 pixels above the
            // base.
            const int rise = e.width() * h / w + 1;
            painter.drawPolygon(QPolygon({QPoint(l, b), QPoint(rr, b), QPoint(rr, b - rise + 1)}));
        } else {
            const int run = e.height() * w / h + 1;
            painter.drawPolygon(QPolygon({QPoint(rr, b), QPoint(rr, t), QPoint(rr - run + 1, t)}));
        }
        painter.restore();
        break;
    }
    }
}
