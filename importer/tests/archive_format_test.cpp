// Reading archive records and making values and names safe for statements.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "archive_gen.h"
#include "archive_reader.h"
#include "msg_sql.h"

using namespace tarnwick;

namespace {

// Checks two stages of the import: reading length-prefixed records from a stream, and turning
// their fields into text that can stand in an SQL statement. The reader tests keep the archive
// bytes in memory through MemFile, so a damaged file is just a string cut or extended at a chosen
// byte. They compare the status, the records read and the offsets; the statement tests mostly
// compare exact strings.
struct MemFile {
    explicit MemFile(const std::string& bytes) : data(bytes) {
        f = fmemopen(data.empty() ? nullptr : data.data(), data.size(), "rb");
        if (!f) f = std::tmpfile();  // fmemopen refuses an empty buffer on some systems
    }
    // The stream reads straight from `data`, so it is closed while that member still exists.
    ~MemFile() { std::fclose(f); }
    std::string data;
    std::FILE* f;
};

// Low byte first: 16385 (0x4001) becomes the bytes 01 40 00 00.
std::string le(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

}  // namespace

TEST(ArchiveReader, ReadsRecordsAndStopsAtTheRecordThatCannotBeRead) {
    const std::string one = "<message from='a@x' to='b@x'><body>hi</body></message>";
    std::string two;
    gen::append_record(two, one, 7);
    gen::append_record(two, "<message/>", -1);
    // A record is a 4-byte length, the stanza and a 4-byte time, so the first one ends at 8 + 54 =
    // 62. A stop inside the second must report 62, the start of the record that failed, so that
    // reading can resume there.
    const long first_end = 8 + static_cast<long>(one.size());

    // The over-long record is complete, time included, so only its length can cause the refusal. A
    // length with all bits set would be -1 as a signed number and must still count as too long.
    struct Case {
        const char* name;
        std::string bytes;
        int records;           // whole records before the stop
        ReadStatus stop;
        long stop_offset;
    } cases[] = {
        {"empty file", "", 0, ReadStatus::End, 0},
        {"two records", two, 2, ReadStatus::End, static_cast<long>(two.size())},
        {"cut inside the length", two + "\x05\x00", 2, ReadStatus::Truncated, static_cast<long>(two.size())},
        {"cut inside the stanza", two.substr(0, first_end + 4 + 3), 1, ReadStatus::Truncated, first_end},
        {"cut inside the time", two.substr(0, two.size() - 1), 1, ReadStatus::Truncated, first_end},
        {"length one over the buffer", le(MAX_BUFF_SIZE + 1) + std::string(MAX_BUFF_SIZE + 5, 'x'), 0,
         ReadStatus::TooLong, 0},
        {"length of all bits", two + le(0xffffffffu) + "abcd", 2, ReadStatus::TooLong, static_cast<long>(two.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemFile m(c.bytes);
        ArchiveReader r(m.f, 0);
        ArchiveRecord rec;
        int n = 0;
        ReadStatus s;
        while ((s = r.next(rec)) == ReadStatus::Record) ++n;
        EXPECT_EQ(n, c.records);
        EXPECT_EQ(s, c.stop);
        EXPECT_EQ(r.offset(), c.stop_offset);
    }
}

TEST(ArchiveReader, StanzaOfExactlyTheBufferSizeIsReadWithItsTimeAndOffsets) {
    std::string stanza = "<message>" + std::string(MAX_BUFF_SIZE - 19, 'y') + "</message>";
    ASSERT_EQ(stanza.size(), MAX_BUFF_SIZE);
    std::string bytes;
    gen::append_record(bytes, "<m/>", 5);
    gen::append_record(bytes, stanza, static_cast<int32_t>(0xffffffffu));
    MemFile m(bytes);
    std::fseek(m.f, 12, SEEK_SET);  // resume behind the first record
    ArchiveReader r(m.f, 12);
    ArchiveRecord rec;
    ASSERT_EQ(r.next(rec), ReadStatus::Record);
    EXPECT_EQ(rec.stanza, stanza);
    EXPECT_EQ(rec.time, -1);
    EXPECT_EQ(rec.begin, 12);
    EXPECT_EQ(rec.end, static_cast<long>(bytes.size()));
    EXPECT_EQ(r.next(rec), ReadStatus::End);
}

TEST(ArchiveReader, RecordEndingBeyondA32BitPositionIsRefused) {
    std::string bytes;
    gen::append_record(bytes, "<m/>", 1);
    MemFile m(bytes);
    // The record takes 12 bytes, and 0x7ffffff8 + 12 = 0x80000004 lies past 0x7fffffff, the
    // highest offset a signed 32-bit position can hold.
    ArchiveReader r(m.f, 0x7ffffff8L);  // as if resumed near the 2 GiB limit
    ArchiveRecord rec;
    EXPECT_EQ(r.next(rec), ReadStatus::TooFar);
}

TEST(StatementValues, EscapingKeepsEveryCharacterAndEndsNoLiteral) {
    // Backslashes are escaped as well as quotes: the two characters `\'` grow to four, so the
    // quote stays inside the literal. The NUL case gives its length, or the string would end after
    // the first letter.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"it's", "it\\'s"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\dir\\", "C:\\\\dir\\\\"},
        {"\\'", "\\\\\\'"},
        {std::string("a\0b", 3), "a\\0b"},
        {"中文 😀", "中文 😀"},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_sql(c.in), c.out) << c.in;
}

TEST(StatementValues, BareJidIsTheTextUpToTheFirstSlash) {
    EXPECT_EQ(bare_jid("a@x/res/more"), "a@x");
    EXPECT_EQ(bare_jid("a@x"), "a@x");
    EXPECT_EQ(bare_jid("/res"), "");
    EXPECT_EQ(bare_jid(nullptr), "");
}

// Escaping protects values, not identifiers, so a suffix is accepted or refused as a whole. MySQL
// allows 64 characters in a table name and `msg_` takes four, which the long digit string would
// exceed.
TEST(StatementValues, OnlyPlainNamesAreTakenAsTableSuffixes) {
    for (const char* ok : {"1605", "2024_05", "abcXYZ_09", "a"}) EXPECT_TRUE(safe_table_suffix(ok)) << ok;
    for (const char* bad : {"", "a-b", "a b", "x'y", "x`y", "a;drop table t", "x.txt", "中文",
                            "1234567890123456789012345678901234567890123456789012345678901"})
        EXPECT_FALSE(safe_table_suffix(bad)) << bad;
}

TEST(StatementValues, BatchRowsAreJoinedWithoutCollapsingDuplicates) {
    std::string rows;
    // The caller puts kRowJoin between rows and not after the last one. Both rows are identical on
    // purpose: two equal messages must stay two rows.
    append_batch_row(rows, "b@x", "Bob", "a@x", "Al", -1, "it's");
    rows += kRowJoin;
    append_batch_row(rows, "b@x", "Bob", "a@x", "Al", -1, "it's");
    EXPECT_EQ(batch_insert_sql("msg_1", rows),
              "insert into msg_1(owner_jid,owner_name,from_id,from_name,msg_time,msg_body) values "
              "('b@x','Bob','a@x','Al','-1','it\\'s'),('b@x','Bob','a@x','Al','-1','it\\'s')");
}
