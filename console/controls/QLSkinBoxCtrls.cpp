/*
 * Draws two arrow buttons and turns presses on them into steps of a bounded position. A press
 * records the button and starts a timer whose ticks step repeatedly, pointer moves pause or resume
 * that timer through SetHot, and the release makes one more step if the pointer is still on the
 * button. Both kinds of step end in SetPosition, which checks the limits and emits Changed. hot_
 * and pressed_ hold a button number or -1 and steer painting, hit testing and the timer alike.
 */
#include "QLSkinBoxCtrls.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr TColor kPressedFill = 0xB59385;
constexpr TColor kHotFill = 0xD2BDB6;

} // namespace

TQLSkinUpDown::TQLSkinUpDown(QWidget* parent) : QWidget(parent)
{
    resize(50, 25);
    // Without tracking, moves would arrive only while a mouse button is held and the hot fill
    // could not follow the pointer.
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("UpDown"));
    connect(&repeat_, &QTimer::timeout, this, &TQLSkinUpDown::Tick);
}

// A step past a limit is dropped whole: at 95 with an increment of 10 and a maximum of 100 the
// position stays 95. The position is not drawn, so no repaint is needed.
void TQLSkinUpDown::SetPosition(int value)
{
    if (value > max_ || value < min_ || value == position_)
        return;
    position_ = value;
    emit Changed();
}

void TQLSkinUpDown::SetMin(int value)
{
    min_ = value;
    if (position_ < value)
        position_ = value;
}

void TQLSkinUpDown::SetMax(int value)
{
    max_ = value;
    if (position_ > value)
        position_ = value;
}

void TQLSkinUpDown::SetOrientation(TUDOrientation value)
{
    orientation_ = value;
    update();
}

void TQLSkinUpDown::SetBorderColor(TColor value)
{
    if (StoreChanged(borderColor_, value))
        update();
}

void TQLSkinUpDown::SetColor(TColor value)
{
    if (StoreChanged(color_, value))
        update();
}

QRect TQLSkinUpDown::ButtonRect(const QSize& size, TUDOrientation orientation, int button)
{
    const int w = size.width(), h = size.height();
    if (orientation == udHorizontal)
        return button == kDown ? MakeRect(0, 0, w / 2, h) : MakeRect(w / 2, 0, w, h);
    return button == kUp ? MakeRect(0, 0, w, h / 2) : MakeRect(0, h / 2, w, h);
}

void TQLSkinUpDown::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    for (int button : {kUp, kDown}) {
        const QRect r = ButtonRect(size(), orientation_, button);
        const QRect inner = DrawFrameSides(painter, r, borderColor_, bfAll, borderColor_);
        const bool hot = hot_ == button;
        const TColor fill = hot && pressed_ == button ? kPressedFill : (hot ? kHotFill : color_);
        painter.fillRect(inner, ToQColor(fill));
        const bool horizontal = orientation_ == udHorizontal;
        const int direction = button == kUp ? (horizontal ? kArrowRight : kArrowUp)
                                            : (horizontal ? kArrowLeft : kArrowDown);
        DrawArrow(painter, r, clBlack, direction);
    }
}

int TQLSkinUpDown::HitTest(const QPoint& p) const
{
    for (int button : {kUp, kDown}) {
        if (!PointInRect(ButtonRect(size(), orientation_, button), p))
            continue;
        // While a press is held, only the pressed button counts.
        return pressed_ == -1 || pressed_ == button ? button : -1;
    }
    return -1;
}

// Sliding off the held button stops the repeat and sliding back restarts it at the shorter
// interval. The stop is decided while hot_ still names the old button.
void TQLSkinUpDown::SetHot(int button)
{
    if (button == hot_)
        return;
    if (hot_ != -1 && increment_ != 0 && pressed_ == hot_)
        repeat_.stop();
    hot_ = button;
    if (button != -1 && increment_ != 0 && pressed_ == button)
        repeat_.start(kReenterRepeatMs);
    update();
}

void TQLSkinUpDown::mousePressEvent(QMouseEvent* event)
{
    const int button = HitTest(event->position().toPoint());
    if (button != -1 && event->button() == Qt::LeftButton) {
        pressed_ = button;
        hot_ = button;
        update();
        if (increment_ != 0) {
            direction_ = button == kUp ? 1 : -1;
            firstTick_ = true;
            repeat_.start(kFirstRepeatMs);
        }
    }
    QWidget::mousePressEvent(event);
}

void TQLSkinUpDown::Tick()
{
    // The first timeout only switches the interval, so with the pointer at rest the first step
    // comes about 600 ms after the press: 500 + 100.
    if (firstTick_) {
        firstTick_ = false;
        repeat_.start(kRepeatMs);
        return;
    }
    Step(direction_);
}

void TQLSkinUpDown::Step(int sign)
{
    SetPosition(position_ + sign * increment_);
}

void TQLSkinUpDown::mouseMoveEvent(QMouseEvent* event)
{
    SetHot(HitTest(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void TQLSkinUpDown::mouseReleaseEvent(QMouseEvent* event)
{
    if (pressed_ != -1) {
        const int button = pressed_;
        if (increment_ != 0) {
            repeat_.stop();
            direction_ = 0;
        }
        // HitTest reads pressed_, so it runs before that is cleared; a release over the other
        // button gives -1 and makes no step.
        if (HitTest(event->position().toPoint()) != button)
            hot_ = -1;
        pressed_ = -1;
        update();
        // The click signal goes out even when SetPosition ignores the step at a limit.
        if (hot_ == button) {
            if (button == kUp) {
                Step(1);
                emit UpButtonClick();
            } else {
                Step(-1);
                emit DownButtonClick();
            }
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void TQLSkinUpDown::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // An enter that arrives while a button is held keeps that button hot.
    if (pressed_ == -1)
        hot_ = -1;
}

void TQLSkinUpDown::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (hot_ != -1)
        update();
    hot_ = -1;
}
