// MD5 digests and the packed form of the branding file.
#include "QLCommon.h"
#include "console_test.h"
#include "uZLibStream.h"


// Checks that MD5 and MD5Hex give the lower-case hex digest of a text, and that the packed form of
// a file either unpacks to the same bytes or is refused. Pack and Unpack run CompressStream and
// DecompressStream over byte arrays in memory, so a test can alter a single byte of a packed file
// before unpacking it.
TEST(MD5, DigestsOfTheReferenceSuite)
{
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        // The buffer is filled with x so that the comparison holds only if MD5 also writes the
        // zero after its 32 digits.
        char out[64];
        std::memset(out, 'x', sizeof out);
        MD5(c.text, out);
        EXPECT_STREQ(out, c.digest) << '"' << c.text << '"';
        EXPECT_EQ(MD5Hex(QString::fromLatin1(c.text)), QString::fromLatin1(c.digest));
    }
}

TEST(MD5, HashesTheCodePageBytesOfChineseText)
{
    // md5() of the GBK bytes, as the database computes it for the same bytes;
    // the UTF-8 bytes would give b1dae9bc5cabbc13e4bee21af11cdb8d.
    EXPECT_EQ(MD5Hex("管理员"), "8178134ede762c42e41a7b1695082e28");
}

namespace {

QByteArray Pack(const QByteArray& plain)
{
    QByteArray out;
    // An ASSERT would not compile in a function that returns a value, so a failure is noted and
    // the test goes on.
    EXPECT_TRUE(ApplyToBytes(CompressStream, plain, &out));
    return out;
}

bool Unpack(const QByteArray& packed, QByteArray* plain)
{
    return ApplyToBytes(DecompressStream, packed, plain);
}

}  // namespace

TEST(PackedBrandingFile, UnpacksWhatWasPacked)
{
    // The last text is 70002 bytes long; its length of 2 is given explicitly because the zero byte
    // would end a plain literal.
    const QByteArray texts[] = {
        QByteArray(),
        ToAnsi("[OEMConfig]\r\nProductName=蓝鲸通讯\r\nTelPhone=400-000\r\n"),
        QByteArray(70000, '\x01') + QByteArray("\0\xff", 2),
    };
    for (const QByteArray& text : texts) {
        QByteArray back;
        EXPECT_TRUE(Unpack(Pack(text), &back)) << text.size();
        EXPECT_EQ(back, text);
    }
}

TEST(PackedBrandingFile, RefusesAnythingButAnIntactPackedFile)
{
    const QByteArray good = Pack(ToAnsi("[OEMConfig]\r\nProductName=蓝鲸通讯\r\n"));
    // Writing to the copy detaches it from good, so each case starts from the intact bytes.
    auto changed = [&](int at, char value) {
        QByteArray b = good;
        b[at] = value;
        return b;
    };
    // The header takes 16 bytes, with the magic at 0, the size at 8 and the checksum at 12; byte
    // 20 is therefore in the compressed data.
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"plain INI text", QByteArray("[OEMConfig]\r\nProductName=X\r\n")},
        {"header only", good.left(16)},
        {"cut short", good.left(good.size() - 5)},
        {"wrong magic", changed(0, 'X')},
        {"wrong size", changed(8, char(good[8] + 1))},
        {"wrong checksum", changed(12, char(good[12] ^ 0x10))},
        {"damaged data", changed(20, char(good[20] ^ 0x40))},
    };
    for (const auto& c : cases) {
        QByteArray out;
        EXPECT_FALSE(Unpack(c.data, &out)) << c.what;
        EXPECT_TRUE(out.isEmpty()) << c.what;
    }
}
