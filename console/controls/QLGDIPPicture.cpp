/*
 * Keeps an encoded image as bytes beside its decoded pixels and paints those pixels in place,
 * stretched or in part. Loading stores the bytes and runs Decode, which rebuilds the image and,
 * for a BMP, a second copy with the key colour cut out. The drawing methods choose between the two
 * through Shown and paint nothing while the decoded image is null.
 */
#include "QLGDIPPicture.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

namespace {

// An image over r: directly at its own size, else through a scaled copy of r's size.
void PlaceImage(QPainter& painter, const QRect& r, const QImage& image)
{
    if (image.size() == r.size()) {
        painter.drawImage(r.topLeft(), image);
        return;
    }
    painter.drawImage(r.topLeft(),
                      image.scaled(r.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

} // namespace

void TQLGDIPPicture::Assign(const TQLGDIPPicture* source)
{
    empty_ = true;
    if (!source) {
        bytes_.clear();
        image_ = keyed_ = QImage();
        Changed();
        if (OnClear)
            OnClear();
        return;
    }
    bytes_ = source->bytes_;
    if (Decode())
        empty_ = false;
    Changed();
}

void TQLGDIPPicture::Assign(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // PNG is lossless and not a BMP, so the round trip through Decode never cuts the key colour
    // out of such a picture.
    image.save(&buffer, "PNG");
    empty_ = true;
    bytes_ = png;
    if (Decode())
        empty_ = false;
    Changed();
}

void TQLGDIPPicture::LoadFromFile(const QString& fileName)
{
    if (!QFileInfo::exists(fileName))
        return;
    QFile file(fileName);
    bytes_.clear();
    empty_ = true;
    image_ = keyed_ = QImage();
    if (file.open(QIODevice::ReadOnly)) {
        bytes_ = file.readAll();
        // A read error discards the partial data, so Decode returns false and the picture stays
        // empty.
        if (file.error() != QFileDevice::NoError)
            bytes_.clear();
    }
    if (Decode())
        empty_ = false;
    if (OnClear)
        OnClear();
    Changed();
}

void TQLGDIPPicture::LoadFromStream(QIODevice* stream)
{
    if (!stream)
        return;
    bytes_ = stream->readAll();
    if (Decode())
        empty_ = false;
    Changed();
}

// Runs no callback, so the caller has to refresh whatever shows the picture.
void TQLGDIPPicture::SetData(const QByteArray& bytes)
{
    bytes_ = bytes;
    if (Decode())
        empty_ = false;
}

void TQLGDIPPicture::SetTransparent(bool value)
{
    if (value == transparent_)
        return;
    transparent_ = value;
    Changed();
}

bool TQLGDIPPicture::Decode()
{
    if (bytes_.isEmpty())
        return false;
    QBuffer buffer(&bytes_);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    bmp_ = reader.format() == "bmp";
    image_ = reader.read();
    keyed_ = QImage();
    if (bmp_ && !image_.isNull()) {
        // ARGB32 gives one QRgb per pixel, which the cast below relies on. The comparison masks
        // out alpha, and writing 0 makes the pixel fully transparent.
        keyed_ = image_.convertToFormat(QImage::Format_ARGB32);
        const QRgb key = qRgb(kKeyColour >> 16, (kKeyColour >> 8) & 0xFF, kKeyColour & 0xFF);
        for (int y = 0; y < keyed_.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(keyed_.scanLine(y));
            for (int x = 0; x < keyed_.width(); ++x) {
                if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF))
                    line[x] = 0;
            }
        }
    }
    // True means only that there were bytes; a failed read leaves image_ null.
    return true;
}

void TQLGDIPPicture::Changed() const
{
    if (OnChange)
        OnChange();
}

const QImage& TQLGDIPPicture::Shown() const
{
    return bmp_ && transparent_ ? keyed_ : image_;
}

void TQLGDIPPicture::Draw(QPainter& painter, const QRect& r) const
{
    if (image_.isNull())
        return;
    if (bmp_) {
        // Neither scaled nor clipped to r: a 32 x 32 BMP in a 16 x 16 r paints beyond it.
        painter.drawImage(r.topLeft(), Shown());
        return;
    }
    DrawStretched(painter, r);
}

void TQLGDIPPicture::DrawStretched(QPainter& painter, const QRect& r) const
{
    if (image_.isNull() || r.isEmpty())
        return;
    PlaceImage(painter, r, Shown());
}

void TQLGDIPPicture::DrawPart(QPainter& painter, const QRect& dest, const QRect& source) const
{
    if (image_.isNull() || dest.isEmpty() || source.isEmpty())
        return;
    PlaceImage(painter, dest, Shown().copy(source));
}
