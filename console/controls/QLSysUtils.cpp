/*
 * Turns console colours, rectangles and directions into Qt colours and one-pixel runs, and reads
 * screens and the cursor. Geometry is kept apart from painting: DrawFrameSides fills the lines
 * FrameSideLines lists and DrawArrow the runs ArrowRuns lists, so the pixels can be worked out
 * without a painter. Both get their QColor from ToQColor. The functions keep no state between
 * calls; system colours, screens and the cursor come from the running QGuiApplication.
 */
#include "QLSysUtils.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QWidget>

QColor ToQColor(TColor c)
{
    // Red sits in the lowest byte: 0xD3AB76 gives red 0x76, green 0xAB, blue 0xD3. clNone has the
    // high byte 0x1F, so it would come out white here; DrawFrameSides tests for it before
    // converting.
    if ((c & 0xFF000000) != 0xFF000000)
        return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    const QPalette palette = QGuiApplication::palette();
    switch (c) {
    case clWindow:
        return palette.color(QPalette::Base);
    case clWindowText:
        return palette.color(QPalette::Text);
    case clHighlight:
        return palette.color(QPalette::Highlight);
    case clGrayText:
        return palette.color(QPalette::Disabled, QPalette::Text);
    case clHotLight:
        return palette.color(QPalette::Link);
    default:
        return palette.color(QPalette::Button);
    }
}

bool PointInRect(const QRect& r, const QPoint& p)
{
    return p.x() >= r.x() && p.x() <= RectRight(r) && p.y() >= r.y() && p.y() <= RectBottom(r);
}

QRect CenterRect(const QRect& r, int w, int h)
{
    // With r from 0 to 10 and w = 3, x is (0 + 10 - 3) / 2 = 3. A w of 13 gives -3 / 2 = -1, so a
    // larger rectangle sticks out on both sides.
    return QRect((r.x() + RectRight(r) - w) / 2, (r.y() + RectBottom(r) - h) / 2, w, h);
}

QVector<TFrameSide> FrameSideLines(const QRect& r, TQLBorderFrames sides)
{
    const int l = r.x(), t = r.y(), w = r.width(), h = r.height();
    QVector<TFrameSide> lines;
    // Neighbouring lines share their corner pixel. Right and bottom are appended last and so
    // painted last, which gives the top-right and bottom-left corners the second colour.
    if (sides & bfLeft)
        lines.append({QRect(l, t, 1, h), true});
    if (sides & bfTop)
        lines.append({QRect(l, t, w, 1), true});
    if (sides & bfRight)
        lines.append({QRect(l + w - 1, t, 1, h), false});
    if (sides & bfBottom)
        lines.append({QRect(l, t + h - 1, w, 1), false});
    return lines;
}

QRect DrawFrameSides(QPainter& painter, const QRect& r, TColor first, TQLBorderFrames sides,
                     TColor second)
{
    for (const TFrameSide& side : FrameSideLines(r, sides)) {
        const TColor colour = side.first ? first : second;
        if (colour != clNone)
            painter.fillRect(side.line, ToQColor(colour));
    }
    return r.adjusted((sides & bfLeft) ? 1 : 0, (sides & bfTop) ? 1 : 0,
                      (sides & bfRight) ? -1 : 0, (sides & bfBottom) ? -1 : 0);
}

QVector<QRect> ArrowRuns(const QRect& r, int direction)
{
    return ArrowRuns(QPoint(r.x() + r.width() / 2, r.y() + r.height() / 2), direction);
}

QVector<QRect> ArrowRuns(const QPoint& centre, int direction)
{
    const int cx = centre.x();
    const int cy = centre.y();
    QVector<QRect> runs;
    for (int i = 0; i < 4; ++i) {
        // Run i is 2i + 1 pixels long; the apex run (i = 0) is nearest the point.
        switch (direction) {
        // For centre (10, 10), run 0 is the single pixel at x = 8 and run 3 covers y = 7 to 13 at
        // x = 11.
        case kArrowLeft:
            runs.append(QRect(cx - 2 + i, cy - i, 1, 2 * i + 1));
            break;
        case kArrowRight:
            runs.append(QRect(cx + 2 - i, cy - i, 1, 2 * i + 1));
            break;
        case kArrowUp:
            runs.append(QRect(cx - i, cy - 2 + i, 2 * i + 1, 1));
            break;
        case kArrowDown:
            runs.append(QRect(cx - i, cy + 2 - i, 2 * i + 1, 1));
            break;
        // An unknown direction yields no runs, so DrawArrow paints nothing.
        default:
            return {};
        }
    }
    return runs;
}

void DrawArrow(QPainter& painter, const QRect& r, TColor colour, int direction)
{
    const QColor c = ToQColor(colour);
    for (const QRect& run : ArrowRuns(r, direction))
        painter.fillRect(run, c);
}

QScreen* FindMonitorAt(const QPoint& p)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(p))
            return screen;
    }
    return nullptr;
}

int GetWindowWorkAreaWidth(const QWidget* widget)
{
    QScreen* screen = widget ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().width() : 0;
}

bool SafeGetCursorPos(QPoint& p)
{
    // On failure p keeps the caller's value.
    if (!QGuiApplication::primaryScreen())
        return false;
    p = QCursor::pos();
    return true;
}
