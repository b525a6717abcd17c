// The console's zlib stream reader and the compressed settings files read
// through it: the input is taken as the packed DBConfig.db of the web copy,
// Tarnwick.cfg and the OEM branding file, each read by its own reader. The
// stream reader inflates every complete zlib stream to what zlib itself
// inflates, and whatever the writers pack reads back unchanged.
#include "QLCommon.h"
#include "QL_OEMMgr.h"
#include "console_fuzz.h"
#include "uCommon.h"
#include "uTarnwickConfig.h"
#include "uZLibStream.h"

#include <QBuffer>

#include <zlib.h>

using namespace quillon::fuzz;

namespace {

// zlib's own reading: the plain bytes of a whole stream at the input's start.
std::optional<QByteArray> InflateWhole(const QByteArray& packed)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    zs.avail_in = uInt(packed.size());
    QByteArray plain;
    char out[4096];
    int rc = Z_OK;
    while (rc == Z_OK && plain.size() < (64 << 20)) {
        zs.next_out = reinterpret_cast<Bytef*>(out);
        zs.avail_out = sizeof out;
        rc = inflate(&zs, Z_NO_FLUSH);
        plain.append(out, qsizetype(sizeof out - zs.avail_out));
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return plain;
}

void CheckRoundTrip(TStreamRoutine pack, TStreamRoutine unpack, const QByteArray& plain)
{
    QByteArray packed, again;
    FUZZ_CHECK(ApplyToBytes(pack, plain, &packed));
    FUZZ_CHECK(ApplyToBytes(unpack, packed, &again));
    FUZZ_CHECK(again == plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UseConsoleFolder();
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    QByteArray plain;
    const bool inflated = ApplyToBytes(InflateStream, input, &plain);
    if (const std::optional<QByteArray> expected = InflateWhole(input)) {
        FUZZ_CHECK(inflated);
        FUZZ_CHECK(plain == *expected);
    }
    QByteArray unpacked;
    ApplyToBytes(DecompressStream, input, &unpacked);

    CheckRoundTrip(DeflateStream, InflateStream, input);
    CheckRoundTrip(CompressStream, DecompressStream, input);

    const std::string bytes(input.constData(), size_t(input.size()));
    WriteConsoleFile("xampp/htdocs/xms/www/conf/DBConfig.db", bytes);
    TConfigDB db;
    db.SetPackedFileName(ConsolePath("xampp/htdocs/xms/www/conf/DBConfig.db"));
    db.Load();
    WriteConsoleFile("Tarnwick.cfg", bytes);
    TTarnwickConfig().IsVisible();
    WriteConsoleFile("OEM/QL_OEM.Cfg", bytes);
    TQL_OEMMgr().Load();
    return 0;
}
