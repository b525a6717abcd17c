// Drawing and geometry routines the skinned controls share: border sides, small
// arrows, centring, colours in the console's $00BBGGRR form, the screen a point
// lies on and a cursor read that may fail.
//
// Rectangles follow the console's convention: Right and Bottom lie one past the
// last pixel, so RectRight(r) is r.x() + r.width().
#pragma once

#include "uShareTypes.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QVector>

class QPainter;
class QScreen;
class QWidget;

// Sides of a frame, as a bit mask.
using TQLBorderFrames = int;
inline constexpr TQLBorderFrames bfLeft = 1;
inline constexpr TQLBorderFrames bfTop = 2;
inline constexpr TQLBorderFrames bfRight = 4;
inline constexpr TQLBorderFrames bfBottom = 8;
inline constexpr TQLBorderFrames bfAll = bfLeft | bfTop | bfRight | bfBottom;

// "No colour": a side in this colour is not drawn.
inline constexpr TColor clNone = 0x1FFFFFFF;
// System colours: the high byte set, the low byte the system colour's index.
inline constexpr TColor clWindow = 0xFF000005;
inline constexpr TColor clWindowText = 0xFF000008;
inline constexpr TColor clHighlight = 0xFF00000D;
inline constexpr TColor clBtnFace = 0xFF00000F;
inline constexpr TColor clGrayText = 0xFF000011;
inline constexpr TColor clHotLight = 0xFF00001A;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clGreen = 0x008000;

// Borders and arrows of the skinned controls.
inline constexpr TColor kSkinBorder = 0xD3AB76;

// Stores value in slot; false when the slot held it already (nothing to repaint).
template <class T> bool StoreChanged(T& slot, const T& value)
{
    if (slot == value)
        return false;
    slot = value;
    return true;
}

// A console colour as a QColor; system colours come from the application palette.
QColor ToQColor(TColor c);

inline int RectRight(const QRect& r) { return r.x() + r.width(); }
inline int RectBottom(const QRect& r) { return r.y() + r.height(); }
inline int RectWidth(const QRect& r) { return r.width(); }
inline int RectHeight(const QRect& r) { return r.height(); }
// The rectangle (left, top, right, bottom) with right and bottom exclusive.
inline QRect MakeRect(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left, bottom - top);
}

// All four edges count as inside.
bool PointInRect(const QRect& r, const QPoint& p);
// A w x h rectangle centred in r, halves truncated toward zero.
QRect CenterRect(const QRect& r, int w, int h);

// The one-pixel lines the chosen sides of r take: left and top in the first colour,
// right and bottom in the second.
struct TFrameSide {
    QRect line;
    bool first;
};
QVector<TFrameSide> FrameSideLines(const QRect& r, TQLBorderFrames sides);
// Draws those sides (a colour clNone draws nothing) and answers r moved in by one
// pixel on each side in the set, drawn or not.
QRect DrawFrameSides(QPainter& painter, const QRect& r, TColor first, TQLBorderFrames sides,
                     TColor second);

// Arrow directions.
inline constexpr int kArrowLeft = 1;
inline constexpr int kArrowRight = 2;
inline constexpr int kArrowUp = 3;
inline constexpr int kArrowDown = 4;
// The four one-pixel runs of a solid 7 x 4 arrow: its widest run passes one pixel
// behind the centre, its point lies two pixels ahead of it.
QVector<QRect> ArrowRuns(const QPoint& centre, int direction);
// The same arrow centred in r (halves truncated).
QVector<QRect> ArrowRuns(const QRect& r, int direction);
void DrawArrow(QPainter& painter, const QRect& r, TColor colour, int direction);

// The first screen whose full rectangle holds p (right and bottom edges excluded).
QScreen* FindMonitorAt(const QPoint& p);
// Width of the work area of the screen nearest to the widget's window.
int GetWindowWorkAreaWidth(const QWidget* widget);
// The cursor in screen coordinates; false when it cannot be read (no screen).
bool SafeGetCursorPos(QPoint& p);
