// The host's packet parser: the bytes of an xdb socket split into packets by
// DocumentReader, and the same bytes parsed as one whole document by
// xmlnode_str. Fed in pieces whose size the first byte chooses, the reader
// finds the packets it finds in one piece; every packet serialises to one line
// that parses again to the same line, and survives a deep copy and the path
// lookups the storage module makes.
#include "fuzz_input.h"
#include "host.h"
#include "jabberd.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using jabberd::host::one_line;
using jabberd::host::parse_text;

void CheckPacket(xmlnode packet)
{
    const std::string line = one_line(packet);
    std::string error;
    xmlnode again = parse_text(line, &error);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(one_line(again) == line);
    xmlnode_free(again);

    xmlnode copy = xmlnode_dup(packet);
    FUZZ_CHECK(one_line(copy) == line);
    xmlnode_free(copy);

    // Lookups as the storage module's handlers make them.
    for (const char* path : {"query", "vCard/N/GIVEN", "query?xmlns=jabber:iq:roster/item", "?id", "x?xmlns"})
        xmlnode_get_tag_data(packet, path);
    for (const char* name : {"to", "from", "type", "ns", "id"})
        if (const char* value = xmlnode_get_attrib(packet, name))
            jid_new(xmlnode_pool(packet), value);
}

struct TReading {
    std::vector<std::string> lines;
    bool ok = true;
};

TReading ReadPackets(const char* text, size_t size, size_t piece)
{
    jabberd::host::DocumentReader reader(64 * 1024);
    std::vector<xmlnode> packets;
    std::string error;
    TReading r;
    for (size_t at = 0; r.ok && at < size; at += piece)
        r.ok = reader.feed(text + at, std::min(piece, size - at), packets, &error);
    if (r.ok)
        r.ok = reader.finish(&error);
    for (xmlnode packet : packets) {
        CheckPacket(packet);
        r.lines.push_back(one_line(packet));
        xmlnode_free(packet);
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    if (size > (1u << 20))
        return 0;

    if (xmlnode whole = xmlnode_str(text, static_cast<int>(size))) {
        CheckPacket(whole);
        xmlnode_free(whole);
    }

    const TReading whole = ReadPackets(text, size, size ? size : 1);
    const TReading pieces = ReadPackets(text, size, size ? 1 + data[0] % 97 : 1);
    FUZZ_CHECK(pieces.lines == whole.lines);
    FUZZ_CHECK(pieces.ok == whole.ok);
    return 0;
}
