// Reader of message-archive files: records of a 4-byte little-endian stanza
// length, the stanza's bytes (one XML message element) and a 4-byte
// little-endian signed time, back to back with no header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Largest stanza a record may hold.
constexpr std::size_t MAX_BUFF_SIZE = 16384;

namespace tarnwick {

enum class ReadStatus {
    Record,     // a whole record was read
    End,        // the file ends exactly where a record would begin
    Truncated,  // the file ends inside a record (still being written, or cut short)
    TooLong,    // the length field exceeds MAX_BUFF_SIZE
    TooFar,     // the record would end beyond what a 4-byte position can hold
    IoError,    // the read failed
};

struct ArchiveRecord {
    std::string stanza;
    int32_t time = 0;
    long begin = 0;   // offset of the record's length field
    long end = 0;     // offset just behind the record's time field
    uint32_t length = 0;
};

// Reads records one by one from an open file, starting at its current position.
// After anything but Record the reader stays at the failing record's start
// (`offset()`), so the caller can report it and resume there later.
class ArchiveReader {
public:
    ArchiveReader(std::FILE* file, long offset) : file_(file), offset_(offset) {}
    ReadStatus next(ArchiveRecord& rec);
    long offset() const { return offset_; }

private:
    std::FILE* file_;
    long offset_;
};

const char* describe(ReadStatus s);

// Little-endian 4-byte field helpers shared with the position file.
void put_le32(unsigned char out[4], uint32_t v);
uint32_t get_le32(const unsigned char in[4]);

}  // namespace tarnwick
