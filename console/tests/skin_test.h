// Helpers of the skinned-control tests: renders and picture bytes.
#pragma once

#include "QLSysUtils.h"
#include "console_test.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QWidget>

// What the widget shows, as an image of its own size.
inline QImage Render(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline QColor At(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// The bytes of an image saved in one format.
inline QByteArray Encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

// A w x h image in one colour.
inline QImage Solid(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

class SkinTest : public ::testing::Test {
protected:
    void SetUp() override { TestApp(); }
};
