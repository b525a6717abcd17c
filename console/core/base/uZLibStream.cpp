/*
 * Packs and unpacks zlib data between Qt devices and builds the reading and writing of compressed
 * files on top. Both stream routines share one signature, so ApplyToBytes can run either of them
 * over memory buffers. The file functions convert the whole content in memory first and write to
 * disk only after that has succeeded. Writing goes through QSaveFile; reading goes through a plain
 * temporary file that lasts just as long as the caller's function needs it.
 */
#include "uZLibStream.h"

#include "uUtils.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>
#include <vector>
#include <zlib.h>

namespace {

constexpr int kOutBufferSize = 64 * 1024;

// A short write counts as failure. Zero bytes succeed without a call to the device, as zlib may
// produce no output in a round.
bool WriteAll(QIODevice* target, const unsigned char* data, qint64 size)
{
    return size == 0 || target->write(reinterpret_cast<const char*>(data), size) == size;
}

}  // namespace

bool DeflateStream(QIODevice* source, QIODevice* target)
{
    if (!source || !target || !source->isReadable() || !target->isWritable())
        return false;
    if (!source->seek(0))
        return false;

    z_stream zs{};
    if (deflateInit(&zs, 9) != Z_OK)
        return false;
    std::vector<unsigned char> in(ZLibChunkSize);
    std::vector<unsigned char> out(kOutBufferSize);
    bool ok = true;

    // Feeds `n` bytes of `in` (n == 0 with finish: the final flush).
    auto pump = [&](qint64 n, int flush) {
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(n);
        // A full output buffer means deflate may hold more, so the round is repeated. With
        // Z_FINISH it goes on until Z_STREAM_END, whatever room was left.
        do {
            zs.next_out = out.data();
            zs.avail_out = kOutBufferSize;
            int rc = deflate(&zs, flush);
            // Z_BUF_ERROR is let through: it only says that nothing was left to do, as in the
            // extra round after the output was filled exactly.
            if (rc == Z_STREAM_ERROR)
                return false;
            if (!WriteAll(target, out.data(), kOutBufferSize - zs.avail_out))
                return false;
            if (flush == Z_FINISH && rc == Z_STREAM_END)
                return true;
        } while (zs.avail_out == 0 || (flush == Z_FINISH));
        return true;
    };

    // For 40000 bytes this gives 2 full chunks (33068 bytes) and a rest of 6932.
    const qint64 size = source->size() - source->pos();
    const qint64 full = size / ZLibChunkSize;
    const qint64 rest = size % ZLibChunkSize;
    for (qint64 i = 0; ok && i < full; ++i)
        ok = source->read(reinterpret_cast<char*>(in.data()), ZLibChunkSize) == ZLibChunkSize &&
             pump(ZLibChunkSize, Z_NO_FLUSH);
    if (ok && rest > 0)
        ok = source->read(reinterpret_cast<char*>(in.data()), rest) == rest && pump(rest, Z_NO_FLUSH);
    // Runs for an empty source too, so that even zero bytes of input give a complete zlib stream.
    if (ok)
        ok = pump(0, Z_FINISH);
    // Reached on failure as well, because errors inside the loop only clear `ok`; an early return
    // would leak zlib's state.
    deflateEnd(&zs);
    if (ok && !target->isSequential())
        target->seek(target->size());
    return ok;
}

bool InflateStream(QIODevice* source, QIODevice* target)
{
    if (!source || !target || !source->isReadable() || !target->isWritable())
        return false;

    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return false;
    std::vector<unsigned char> in(ZLibChunkSize);
    std::vector<unsigned char> out(ZLibChunkSize);
    bool ended = false;
    bool damaged = false;
    if (!target->isSequential())
        target->seek(target->size());

    // Pulls compressed bytes as zlib asks for them, hands out up to one chunk of
    // plain bytes per round until the stream ends.
    while (!ended && !damaged) {
        // Input left over from a round that filled the output is used up first. The source is read
        // in whole chunks, so its position may end beyond the end of the zlib stream.
        if (zs.avail_in == 0) {
            qint64 got = source->read(reinterpret_cast<char*>(in.data()), ZLibChunkSize);
            if (got <= 0)
                break;  // input ended before the end of the zlib stream
            zs.next_in = in.data();
            zs.avail_in = static_cast<uInt>(got);
        }
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(ZLibChunkSize);
        int rc = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR only means no progress without more input or room, which the next round
        // supplies. Other codes, such as a request for a preset dictionary, count as damage.
        if (rc == Z_STREAM_END)
            ended = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR)
            damaged = true;
        if (!WriteAll(target, out.data(), ZLibChunkSize - zs.avail_out))
            damaged = true;
    }
    inflateEnd(&zs);
    if (!target->isSequential())
        target->seek(0);
    return ended && !damaged;
}

bool ApplyToBytes(TStreamRoutine routine, const QByteArray& in, QByteArray* out)
{
    // QBuffer wants a non-const array; the copy shares its data with `in`.
    QByteArray source = in;
    QBuffer src(&source), dst(out);
    return src.open(QIODevice::ReadOnly) && dst.open(QIODevice::WriteOnly) && routine(&src, &dst);
}

void WriteCompressedFile(const QString& path, const QByteArray& plain, bool ownerOnly)
{
    QByteArray packed;
    if (!ApplyToBytes(DeflateStream, plain, &packed))
        throw std::runtime_error("cannot compress " + path.toStdString());
    QSaveFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly);
    // Set before the first byte is written, so the content is at no time on disk with wider
    // permissions.
    if (opened && ownerOnly)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The old file is replaced only by commit(); when an earlier step fails, it stays as it was.
    if (!opened || file.write(packed) != packed.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
}

TScopedFileRemoval::~TScopedFileRemoval()
{
    if (!path.isEmpty())
        QFile::remove(path);
}

QString TempNameBeside(const QString& packedFile)
{
    QFileInfo fi(packedFile);
    return fi.path() + "/tmp_" + fi.fileName();
}

QString TempNameGuid(const QString& folder)
{
    QString f = folder;
    if (!f.endsWith('/'))
        f += '/';
    return f + "$$" + NewGuidName() + ".db";
}

bool ReadCompressedFile(const QString& packedFile, const QString& tempFile,
                        const std::function<void(const QString& plainFile)>& read,
                        TStreamRoutine unpack)
{
    QFile::remove(tempFile);
    QFile packed(packedFile);
    if (!packed.open(QIODevice::ReadOnly))
        return false;
    QByteArray plain;
    if (!ApplyToBytes(unpack, packed.readAll(), &plain))
        return false;

    // Declared before `temp`, so it is destroyed after it: the file is closed before it is
    // deleted, on the failing return too.
    TScopedFileRemoval remover{tempFile};
    QFile temp(tempFile);
    if (!temp.open(QIODevice::WriteOnly) || temp.write(plain) != plain.size())
        return false;
    // Flushes the buffered bytes; without it `read` could see a truncated file.
    temp.close();
    read(tempFile);
    return true;
}
