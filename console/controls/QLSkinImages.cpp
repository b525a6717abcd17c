/*
 * Paints small pictures with QPainter on transparent surfaces and hands them out as PNG bytes, an
 * image or icons. For a button face the state picks a row of the colour table, the row is painted
 * and encoded, and the bytes go into the button's picture slot together with the stretch column.
 * Arrows and wait frames skip the encoding. Nothing is cached, so each call paints afresh.
 */
#include "QLSkinImages.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QtMath>

namespace {

// One row per state: the face shades from top down to bottom, and edge colours its outline.
struct TFaceColours {
    TQLButtonState state;
    QColor top, bottom, edge;
};

// Light blue faces that go with the $D3AB76 borders of the console.
const TFaceColours kFaces[] = {
    {dbsNormal, QColor(0xFF, 0xFF, 0xFF), QColor(0xE3, 0xEE, 0xF8), QColor(0x76, 0xAB, 0xD3)},
    {dbsHover, QColor(0xF4, 0xFA, 0xFF), QColor(0xC9, 0xE2, 0xF7), QColor(0x4F, 0x94, 0xCB)},
    {dbsDown, QColor(0xC0, 0xDA, 0xF0), QColor(0xE6, 0xF1, 0xFA), QColor(0x3A, 0x7C, 0xB5)},
    {dbsDisabled, QColor(0xF2, 0xF2, 0xF2), QColor(0xE4, 0xE4, 0xE4), QColor(0xB8, 0xB8, 0xB8)},
};

QByteArray Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

QByteArray DrawnButtonFace(TQLButtonState state)
{
    const TFaceColours* colours = &kFaces[0];
    for (const TFaceColours& f : kFaces) {
        if (f.state == state)
            colours = &f;
    }
    QImage image(kFaceWidth, kFaceHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, kFaceHeight);
    gradient.setColorAt(0, colours->top);
    gradient.setColorAt(1, colours->bottom);
    painter.setBrush(gradient);
    painter.setPen(colours->edge);
    // Rounded corners lie inside the first and last columns, away from the stretch column.
    painter.drawRoundedRect(QRectF(0.5, 0.5, kFaceWidth - 1, kFaceHeight - 1), 3, 3);
    // Painting has to be finished before the image is read for encoding.
    painter.end();
    return Png(image);
}

void UseDrawnFaces(TQLSkinButton* button)
{
    // A reference into the button itself, so the slots are filled in place; the button must not be
    // null.
    TQLButtonPictures& pictures = button->Pictures();
    pictures.Normal.SetData(DrawnButtonFace(dbsNormal));
    pictures.Hover.SetData(DrawnButtonFace(dbsHover));
    pictures.Down.SetData(DrawnButtonFace(dbsDown));
    pictures.Disabled.SetData(DrawnButtonFace(dbsDisabled));
    pictures.NormalStretch = pictures.HoverStretch = pictures.DownStretch =
        pictures.DisabledStretch = kFaceStretch;
    button->update();
}

QImage DrawnArrow(int direction, int size, TColor colour)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    DrawArrow(painter, image.rect(), colour, direction);
    return image;
}

// A count of 0 or less gives an empty list, so the division by count below never meets zero.
QList<QIcon> WaitAnimationFrames(int count, int size)
{
    QList<QIcon> frames;
    const int dots = 8;
    for (int frame = 0; frame < count; ++frame) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // For size 16 the dots sit 5.76 from the centre and have a radius of 1.94, which reaches
        // 7.70 and stays inside the half width of 8.
        const qreal centre = size / 2.0, radius = size * 0.36, dot = size * 0.09 + 0.5;
        for (int i = 0; i < dots; ++i) {
            // The brightest dot turns one place per frame.
            const int age = (i - frame * dots / count + dots * count) % dots;
            QColor colour(0x33, 0x66, 0x99);
            // With 8 frames, frame 3 gives dot 3 age 0 and alpha 255, dot 4 age 1 and alpha 228,
            // dot 2 age 7 and alpha 63. Adding dots * count before the remainder keeps the age
            // from going negative.
            colour.setAlpha(255 - age * 220 / dots);
            painter.setBrush(colour);
            const qreal angle = 2 * M_PI * i / dots;
            painter.drawEllipse(QPointF(centre + radius * qCos(angle), centre + radius * qSin(angle)),
                                dot, dot);
        }
        painter.end();
        frames.append(QIcon(pixmap));
    }
    return frames;
}
