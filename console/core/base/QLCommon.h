// The maker's utility routines: MD5 digests and the packed form of the OEM
// branding file.
#pragma once

#include <QIODevice>
#include <QString>

// Writes the MD5 digest of the NUL-terminated bytes `text` as 32 lower-case
// hexadecimal characters and a NUL into `out` (at least 33 bytes; callers give 64).
void MD5(const char* text, char* out);

// MD5 of the text's bytes in the console's code page, as 32 lower-case hex digits.
QString MD5Hex(const QString& text);

// Packed form: the 8 bytes "QLOEMPK1", the plain size and the CRC-32 of the plain
// bytes (each 4 bytes, little-endian), then the plain bytes as one zlib stream.

// Packs everything from the source's start into target.
bool CompressStream(QIODevice* source, QIODevice* target);

// Unpacks a packed file read from the source's current position into target.
// False, with target left empty, when the source is not a complete, intact packed
// file.
bool DecompressStream(QIODevice* source, QIODevice* target);
