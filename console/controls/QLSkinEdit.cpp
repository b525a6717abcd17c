#include "QLSkinEdit.h"

#include "QLSkinData.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// A transparent base and window, so the parent shows through.
void SetSeeThrough(QWidget* widget, bool transparent)
{
    QPalette p = widget->palette();
    const QPalette app = QApplication::palette(widget);
    p.setColor(QPalette::Base, transparent ? QColor(Qt::transparent) : app.color(QPalette::Base));
    widget->setPalette(p);
}

} // namespace

TQLSkinEdit::TQLSkinEdit(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    // The text starts 4 pixels in (the edit's own margin is 2).
    setTextMargins(2, 0, 3, 0);
    UpdateHeight();
}

int TQLSkinEdit::TextHeight(const QFont& font)
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return static_cast<int>(std::lround(font.pointSizeF() * dpi / 72.0));
}

int TQLSkinEdit::AutoHeight(int textHeight, int defaultTextHeight)
{
    const int borderHeight = 1;
    return 4 * borderHeight + textHeight + std::min(textHeight, defaultTextHeight) / 4 + 2;
}

QSize TQLSkinEdit::sizeHint() const
{
    return {QLineEdit::sizeHint().width(), height()};
}

void TQLSkinEdit::UpdateHeight()
{
    const int h = AutoHeight(TextHeight(font()), TextHeight(QApplication::font()));
    if (minimumHeight() != h || maximumHeight() != h)
        setFixedHeight(h);
}

void TQLSkinEdit::UpdateRegion()
{
    if (roundX_ <= 0 && roundY_ <= 0) {
        clearMask();
    } else {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), roundX_ / 2.0, roundY_ / 2.0);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    update();
}

void TQLSkinEdit::SetBorderColor(TColor value)
{
    borderColor_ = value;
    UpdateRegion();
}

void TQLSkinEdit::SetBorderVisible(bool value)
{
    if (StoreChanged(borderVisible_, value))
        update();
}

void TQLSkinEdit::SetRound(int x, int y)
{
    roundX_ = x;
    roundY_ = y;
    UpdateRegion();
}

void TQLSkinEdit::SetAlignText(Qt::Alignment value)
{
    if ((alignment() & Qt::AlignHorizontal_Mask) == value)
        return;
    setAlignment(value | Qt::AlignVCenter);
    update();
}

void TQLSkinEdit::SetTransparent(bool value)
{
    if (value == transparent_)
        return;
    transparent_ = value;
    SetSeeThrough(this, value);
    update();
}

void TQLSkinEdit::SetSkinData(TQLSkinData* data)
{
    LinkSkinData(this, skinData_, data);
}

void TQLSkinEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (!borderVisible_)
        return;
    if (skinData_)
        borderColor_ = skinData_->BorderColor;
    QPainter painter(this);
    painter.setPen(ToQColor(borderColor_));
    painter.setBrush(Qt::NoBrush);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    if (roundX_ <= 0 && roundY_ <= 0) {
        painter.drawRect(r);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), roundX_ / 2.0, roundY_ / 2.0);
}

void TQLSkinEdit::keyPressEvent(QKeyEvent* event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    emit KeyPress(isReturn ? QChar('\r') : (event->text().isEmpty() ? QChar() : event->text()[0]));
    if (isReturn) {
        // Nothing goes into the text; the dialog's default button still sees it.
        emit returnPressed();
        event->ignore();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TQLSkinEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    UpdateRegion();
}

void TQLSkinEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        UpdateHeight();
}

bool TQLSkinEdit::event(QEvent* event)
{
    if (HandleSkinChanged(event, this, skinData_, true))
        return true;
    return QLineEdit::event(event);
}

TQLSkinRichEdit::TQLSkinRichEdit(QWidget* parent) : QTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(1, 1, 1, 1);
}

void TQLSkinRichEdit::SetBorderColor(TColor value)
{
    borderColor_ = value;
    update();
}

void TQLSkinRichEdit::SetBorderVisible(bool value)
{
    borderVisible_ = value;
    update();
}

void TQLSkinRichEdit::SetColor(TColor value)
{
    if (value == color_)
        return;
    color_ = value;
    QPalette p = palette();
    p.setColor(QPalette::Base, ToQColor(value));
    setPalette(p);
    update();
}

void TQLSkinRichEdit::SetTransparent(bool value)
{
    if (value == transparent_)
        return;
    transparent_ = value;
    SetSeeThrough(this, value);
    viewport()->setAutoFillBackground(!value);
    update();
}

void TQLSkinRichEdit::SetSkinData(TQLSkinData* data)
{
    LinkSkinData(this, skinData_, data);
}

TColor TQLSkinRichEdit::FrameColor() const
{
    if (!borderVisible_)
        return color_;
    return skinData_ ? skinData_->BorderColor : borderColor_;
}

bool TQLSkinRichEdit::event(QEvent* event)
{
    if (HandleSkinChanged(event, this, skinData_, true))
        return true;
    const bool result = QTextEdit::event(event);
    if (event->type() == QEvent::Paint && !transparent_) {
        QPainter painter(this);
        painter.setPen(ToQColor(FrameColor()));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    return result;
}
