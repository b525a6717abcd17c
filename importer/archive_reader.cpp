#include "archive_reader.h"

#include <limits>

namespace tarnwick {

void put_le32(unsigned char out[4], uint32_t v) {
    out[0] = static_cast<unsigned char>(v);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v >> 16);
    out[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t get_le32(const unsigned char in[4]) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

ReadStatus ArchiveReader::next(ArchiveRecord& rec) {
    unsigned char field[4];
    std::size_t n = std::fread(field, 1, 4, file_);
    if (n < 4) {
        if (std::ferror(file_)) return ReadStatus::IoError;
        return n == 0 ? ReadStatus::End : ReadStatus::Truncated;
    }
    uint32_t len = get_le32(field);
    if (len > MAX_BUFF_SIZE) return ReadStatus::TooLong;
    // The position file holds a signed 32-bit offset: a record ending beyond it
    // could never be marked as stored.
    if (static_cast<int64_t>(offset_) + 8 + len > std::numeric_limits<int32_t>::max())
        return ReadStatus::TooFar;
    rec.stanza.resize(len);
    if (len && std::fread(rec.stanza.data(), 1, len, file_) < len)
        return std::ferror(file_) ? ReadStatus::IoError : ReadStatus::Truncated;
    if (std::fread(field, 1, 4, file_) < 4)
        return std::ferror(file_) ? ReadStatus::IoError : ReadStatus::Truncated;
    rec.time = static_cast<int32_t>(get_le32(field));
    rec.length = len;
    rec.begin = offset_;
    rec.end = offset_ + 8 + static_cast<long>(len);
    offset_ = rec.end;
    return ReadStatus::Record;
}

const char* describe(ReadStatus s) {
    switch (s) {
    case ReadStatus::Record: return "record";
    case ReadStatus::End: return "end of file";
    case ReadStatus::Truncated: return "the file ends inside the record";
    case ReadStatus::TooLong: return "record length exceeds the stanza buffer";
    case ReadStatus::TooFar: return "record ends beyond the 2 GiB position limit";
    case ReadStatus::IoError: return "read error";
    }
    return "?";
}

}  // namespace tarnwick
