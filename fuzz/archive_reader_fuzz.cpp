// The importer's archive reader and import: the input is one archive file of
// the message folder, imported by msg_restore into a checking database; when
// the import stops early, a second run resumes at the position it kept. A file
// read to its end is deleted with its position file; any other stays.
#include "archive_reader.h"
#include "importer_fake_db.h"

#include <unistd.h>

#include <cstdio>

using namespace quillon::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UseCheckingDatabase();
    const std::string archive = ScratchFolder() + "/msg-fuzz";
    const std::string position = ScratchFolder() + "/log-fuzz";
    std::remove(position.c_str());
    WriteFile(archive, std::string_view(reinterpret_cast<const char*>(data), size));

    // Everything the reader itself finds, as the import reads it.
    if (std::FILE* f = std::fopen(archive.c_str(), "rb")) {
        tarnwick::ArchiveReader reader(f, 0);
        tarnwick::ArchiveRecord record;
        long last = 0;
        while (reader.next(record) == tarnwick::ReadStatus::Record) {
            FUZZ_CHECK(record.begin == last && record.end == last + 8 + long(record.length));
            last = record.end;
        }
        FUZZ_CHECK(reader.offset() == last);
        std::fclose(f);
    }

    for (int run = 0; run < 2; ++run) {
        const int result = msg_restore(archive.c_str(), "msg_fuzz", position.c_str());
        const bool kept = access(archive.c_str(), F_OK) == 0;
        FUZZ_CHECK(kept == (result != 0));
        if (!kept)
            FUZZ_CHECK(access(position.c_str(), F_OK) != 0);
        if (result == 0)
            break;
    }
    std::remove(archive.c_str());
    std::remove(position.c_str());
    return 0;
}
