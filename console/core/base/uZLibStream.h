// zlib compression of streams and the compressed settings files built on it.
#pragma once

#include <QIODevice>
#include <QString>

#include <functional>

// Size of the pieces in which the streams are fed to and read from zlib.
inline constexpr qint64 ZLibChunkSize = 16534;

// Compresses the whole source (rewound first) into target as one zlib stream at
// level 9. The target is left at its end. False when a stream is missing or fails.
bool DeflateStream(QIODevice* source, QIODevice* target);

// Decompresses the zlib stream that starts at the source's current position and
// appends the plain bytes to target, then rewinds target. False when a stream is
// missing or the data is damaged or cut short; what was appended stays in target.
bool InflateStream(QIODevice* source, QIODevice* target);

// A stream routine such as DeflateStream: source stream to target stream.
using TStreamRoutine = bool (*)(QIODevice* source, QIODevice* target);

// Runs a stream routine on bytes in memory; `out` receives what it wrote.
bool ApplyToBytes(TStreamRoutine routine, const QByteArray& in, QByteArray* out);

// Writes `plain` compressed to `path`, replacing the file atomically; `ownerOnly`:
// readable by the owner only (it carries a password). Throws std::runtime_error
// when the file cannot be written.
void WriteCompressedFile(const QString& path, const QByteArray& plain, bool ownerOnly = false);

// Deletes a file when the scope ends, however it ends.
struct TScopedFileRemoval {
    QString path;
    ~TScopedFileRemoval();
};

// Temporary name "tmp_" + the file's own name in the file's own folder.
QString TempNameBeside(const QString& packedFile);
// Temporary name folder + "$$" + a new GUID of 32 hexadecimal digits + ".db".
QString TempNameGuid(const QString& folder);

// Reads a compressed settings file: unpacks it (with `unpack`, zlib by default) to
// `tempFile` (an older file of that name is deleted first), hands that path to
// `read`, and deletes the temporary file on every path, also when `read` throws.
// When the file is missing or cannot be unpacked, no temporary file is written,
// `read` is not called and the answer is false.
bool ReadCompressedFile(const QString& packedFile, const QString& tempFile,
                        const std::function<void(const QString& plainFile)>& read,
                        TStreamRoutine unpack = InflateStream);
