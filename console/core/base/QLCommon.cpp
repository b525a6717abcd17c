#include "QLCommon.h"

#include "uAnsi.h"
#include "uZLibStream.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QtEndian>

#include <cstring>
#include <zlib.h>

namespace {

constexpr char kMagic[8] = {'Q', 'L', 'O', 'E', 'M', 'P', 'K', '1'};
constexpr int kHeaderSize = 16;

quint32 Crc32(const QByteArray& data)
{
    return static_cast<quint32>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.constData()),
              static_cast<uInt>(data.size())));
}

}  // namespace

void MD5(const char* text, char* out)
{
    QByteArray hex = QCryptographicHash::hash(QByteArray(text), QCryptographicHash::Md5).toHex();
    std::memcpy(out, hex.constData(), 32);
    out[32] = '\0';
}

QString MD5Hex(const QString& text)
{
    char buf[64];
    MD5(ToAnsi(text).constData(), buf);
    return QString::fromLatin1(buf);
}

bool CompressStream(QIODevice* source, QIODevice* target)
{
    if (!source || !target || !source->seek(0))
        return false;
    const QByteArray plain = source->readAll();
    QByteArray packed;
    if (!ApplyToBytes(DeflateStream, plain, &packed))
        return false;

    char header[kHeaderSize];
    std::memcpy(header, kMagic, sizeof kMagic);
    qToLittleEndian<quint32>(static_cast<quint32>(plain.size()), header + 8);
    qToLittleEndian<quint32>(Crc32(plain), header + 12);
    return target->write(header, kHeaderSize) == kHeaderSize &&
           target->write(packed) == packed.size();
}

bool DecompressStream(QIODevice* source, QIODevice* target)
{
    if (!source || !target)
        return false;
    QByteArray header = source->read(kHeaderSize);
    if (header.size() != kHeaderSize || std::memcmp(header.constData(), kMagic, sizeof kMagic) != 0)
        return false;
    const quint32 size = qFromLittleEndian<quint32>(header.constData() + 8);
    const quint32 crc = qFromLittleEndian<quint32>(header.constData() + 12);

    QByteArray plain;
    QBuffer plainBuf(&plain);
    plainBuf.open(QIODevice::WriteOnly);
    if (!InflateStream(source, &plainBuf))
        return false;
    if (static_cast<quint32>(plain.size()) != size || Crc32(plain) != crc)
        return false;
    return target->write(plain) == plain.size();
}
