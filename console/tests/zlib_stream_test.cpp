// Compression of streams in chunks and the compressed settings files.
#include "console_test.h"
#include "uZLibStream.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <stdexcept>
#include <vector>
#include <zlib.h>

namespace {

// A buffer that records the size of every read and write asked of it.
class RecordingBuffer : public QBuffer {
public:
    using QBuffer::QBuffer;
    std::vector<qint64> reads, writes;

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        qint64 n = QBuffer::readData(data, maxSize);
        if (n > 0)
            reads.push_back(n);
        return n;
    }
    qint64 writeData(const char* data, qint64 size) override
    {
        writes.push_back(size);
        return QBuffer::writeData(data, size);
    }
};

// Half text, half noise, so that large inputs stay large after compression.
QByteArray Sample(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator rng(size);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = (i / 64) % 2 ? char(rng.bounded(256)) : char('a' + i % 26);
    return data;
}

QByteArray Deflate(const QByteArray& plain)
{
    QByteArray out;
    EXPECT_TRUE(ApplyToBytes(DeflateStream, plain, &out));
    return out;
}

QByteArray ZlibUncompress(const QByteArray& packed, qsizetype expectedSize)
{
    QByteArray out(expectedSize + 1, '\0');
    uLongf len = static_cast<uLongf>(out.size());
    int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &len,
                        reinterpret_cast<const Bytef*>(packed.constData()),
                        static_cast<uLong>(packed.size()));
    EXPECT_EQ(rc, Z_OK);
    out.truncate(static_cast<qsizetype>(len));
    return out;
}

}  // namespace

struct ChunkCase {
    qsizetype size;
    std::vector<qint64> reads;  // how the source is fed to the compressor
};

class DeflateChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(DeflateChunks, FeedsWholeChunksThenTheRestAndRoundTrips)
{
    const ChunkCase& c = GetParam();
    QByteArray plain = Sample(c.size);
    RecordingBuffer src(&plain);
    src.open(QIODevice::ReadOnly);
    src.seek(plain.size() / 2);  // the source is rewound first
    QByteArray packed;
    QBuffer dst(&packed);
    dst.open(QIODevice::WriteOnly);
    ASSERT_TRUE(DeflateStream(&src, &dst));
    EXPECT_EQ(src.reads, c.reads);
    EXPECT_EQ(dst.pos(), packed.size()) << "target left at its end";

    // One zlib stream at the best compression level, nothing around it.
    ASSERT_GE(packed.size(), 2);
    EXPECT_EQ(quint8(packed[0]), 0x78);
    EXPECT_EQ(quint8(packed[1]), 0xDA);
    EXPECT_EQ(ZlibUncompress(packed, plain.size()), plain);

    QBuffer packedSrc(&packed);
    packedSrc.open(QIODevice::ReadOnly);
    QByteArray back;
    RecordingBuffer target(&back);
    target.open(QIODevice::WriteOnly);
    ASSERT_TRUE(InflateStream(&packedSrc, &target));
    EXPECT_EQ(back, plain);
    EXPECT_EQ(target.pos(), 0) << "target rewound";
    for (qint64 w : target.writes)
        EXPECT_LE(w, ZLibChunkSize);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DeflateChunks,
    ::testing::Values(ChunkCase{0, {}}, ChunkCase{1, {1}}, ChunkCase{16533, {16533}},
                      ChunkCase{16534, {16534}}, ChunkCase{16535, {16534, 1}},
                      ChunkCase{3 * 16534 + 7, {16534, 16534, 16534, 7}},
                      // larger than the 64 KiB output buffer after compression
                      ChunkCase{12 * 16534, std::vector<qint64>(12, 16534)}));

TEST(InflateStream, StartsAtTheSourcePositionAndAppendsToTheTarget)
{
    QByteArray plain = Sample(20000);
    QByteArray framed = "HEADER" + Deflate(plain);
    QBuffer src(&framed);
    src.open(QIODevice::ReadOnly);
    src.seek(6);
    QByteArray out = "kept:";
    QBuffer dst(&out);
    dst.open(QIODevice::ReadWrite);
    ASSERT_TRUE(InflateStream(&src, &dst));
    EXPECT_EQ(out, "kept:" + plain);
}

TEST(InflateStream, RefusesDamagedOrIncompleteData)
{
    const QByteArray good = Deflate(Sample(50000));
    QByteArray flipped = good;
    flipped[good.size() / 2] = char(flipped[good.size() / 2] ^ 0x55);
    QByteArray badCheck = good;
    badCheck[good.size() - 1] = char(badCheck[good.size() - 1] ^ 1);
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"not zlib", QByteArray("[DBConfig]\r\nIP=1.2.3.4\r\n")},
        {"flipped byte", flipped},
        {"wrong check value", badCheck},
        {"cut short", good.left(good.size() - 10)},
        {"header only", good.left(2)},
    };
    for (const auto& c : cases) {
        QByteArray out;
        EXPECT_FALSE(ApplyToBytes(InflateStream, c.data, &out)) << c.what;
    }
}

TEST(ZLibStreams, MissingStreamsAnswerFalse)
{
    QByteArray data = "x";
    QBuffer buf(&data);
    buf.open(QIODevice::ReadWrite);
    EXPECT_FALSE(DeflateStream(nullptr, &buf));
    EXPECT_FALSE(DeflateStream(&buf, nullptr));
    EXPECT_FALSE(InflateStream(nullptr, &buf));
    EXPECT_FALSE(InflateStream(&buf, nullptr));
}

class CompressedSettingsFile : public ConsoleFolderTest {};

TEST_F(CompressedSettingsFile, RoundTripOfASettingsFile)
{
    const QString text = "[Tarnwick]\r\nTarnwickVisible=1\r\n[DBConfig]\r\nDBUserName=管理员\r\n";
    const QString packed = Path("Tarnwick.cfg");
    WriteCompressedFile(packed, ToAnsi(text));
    EXPECT_NE(ReadBytes(packed), ToAnsi(text));

    QString user, visible, seenTemp;
    ASSERT_TRUE(ReadCompressedFile(packed, TempNameBeside(packed), [&](const QString& plain) {
        seenTemp = plain;
        EXPECT_EQ(ReadBytes(plain), ToAnsi(text));
        user = IniReadString(plain, "dbconfig", "dbusername");
        visible = IniReadString(plain, "Tarnwick", "TarnwickVisible");
    }));
    EXPECT_EQ(seenTemp, Path("tmp_Tarnwick.cfg"));
    EXPECT_EQ(user, "管理员");
    EXPECT_EQ(visible, "1");
    EXPECT_EQ(FilesIn(""), QStringList{"Tarnwick.cfg"});
}

TEST_F(CompressedSettingsFile, TemporaryFileNeverRemains)
{
    const QString packed = Path("DBConfig.db");
    const QString temp = TempNameGuid(ConsoleFolder);
    EXPECT_TRUE(QFileInfo(temp).fileName().contains(QRegularExpression("^\\$\\$[0-9a-f]{32}\\.db$")));

    // The reader fails half-way.
    WriteCompressedFile(packed, "[DBConfig]\r\nIP=10.0.0.1\r\n");
    EXPECT_THROW(ReadCompressedFile(packed, temp,
                                    [](const QString&) { throw std::runtime_error("reader"); }),
                 std::runtime_error);
    EXPECT_FALSE(QFile::exists(temp));

    // Damaged data: nothing is written, nothing is read.
    WriteBytes(packed, "not compressed at all");
    bool called = false;
    EXPECT_FALSE(ReadCompressedFile(packed, temp, [&](const QString&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_FALSE(QFile::exists(temp));

    // Missing file, with an older temporary file lying around: it goes too.
    WriteBytes(temp, "old");
    EXPECT_FALSE(ReadCompressedFile(Path("missing.cfg"), temp, [&](const QString&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_FALSE(QFile::exists(temp));
    EXPECT_EQ(FilesIn(""), QStringList{"DBConfig.db"});
}

TEST_F(CompressedSettingsFile, WritingIntoAMissingFolderThrows)
{
    EXPECT_THROW(WriteCompressedFile(Path("no/such/folder/x.db"), "x"), std::runtime_error);
}
