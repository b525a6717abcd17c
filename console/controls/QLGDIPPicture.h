// A picture that keeps the complete bytes of an image file (PNG, BMP, JPEG, GIF,
// icon: whatever QImageReader decodes) and draws them. Every picture property of
// the skinned controls (faces, glyphs, backgrounds, the progress element) is one.
//
// Bytes that do not decode still make a non-empty picture; it measures 0 x 0 and
// draws nothing. A BMP with Transparent set draws its $FF00FF pixels transparent.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>

#include <functional>

class QIODevice;
class QPainter;

class TQLGDIPPicture {
public:
    // The colour a transparent BMP leaves out; nothing changes it.
    static constexpr unsigned kKeyColour = 0xFF00FF;

    // Copies the other picture's bytes (none: clears, then OnChange and OnClear).
    void Assign(const TQLGDIPPicture* source);
    // Any other graphic: stored as PNG bytes.
    void Assign(const QImage& image);
    // A missing file changes nothing; an unreadable one leaves the picture empty.
    void LoadFromFile(const QString& fileName);
    // The whole rest of the device; a null device does nothing.
    void LoadFromStream(QIODevice* stream);
    // The stored "Data" of a form: the file's bytes, nothing before or after them.
    void SetData(const QByteArray& bytes);
    const QByteArray& Data() const { return bytes_; }

    bool Empty() const { return empty_; }
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }
    bool IsBmp() const { return bmp_; }
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value);

    // A BMP at its own size at r's top-left corner; anything else over r.
    void Draw(QPainter& painter, const QRect& r) const;
    // The picture over the whole of r.
    void DrawStretched(QPainter& painter, const QRect& r) const;
    // The source rectangle (pixels) of the picture over dest.
    void DrawPart(QPainter& painter, const QRect& dest, const QRect& source) const;

    std::function<void()> OnChange;
    std::function<void()> OnClear;

private:
    // Decodes the bytes; false when there are none.
    bool Decode();
    void Changed() const;
    const QImage& Shown() const;

    QByteArray bytes_;
    bool empty_ = true;
    bool bmp_ = false;
    bool transparent_ = false;
    QImage image_;
    QImage keyed_;   // image_ with the key colour cleared, for a transparent BMP
};
