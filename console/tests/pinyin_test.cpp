// Pinyin initials of GBK text.
#include "PYCode.h"
#include "console_test.h"

namespace {

// GBK is set before each test because the table test decodes raw byte pairs with FromAnsi and
// expects one Chinese character from each pair that has a reading.
class PinyinTest : public ::testing::Test {
protected:
    void SetUp() override { SetProcessAnsiCodePage(CP_GBK); }
};

// The literal is decoded as UTF-8 whatever the code page is; the std::string result is one that
// gtest can print.
std::string Initials(const char* utf8, int flags = 0, int maxLen = -1)
{
    return GetPinyinInitials(QString::fromUtf8(utf8), flags, maxLen).toStdString();
}

}  // namespace

// The rows pin down the options: 1 gives whole syllables, 2 puts a ? for a character without a
// reading, 4 keeps characters such as - and the blank, and -1 gives an empty text. A length of 2
// cuts 张三丰 to ZS, while 0 does not cut. ASCII letters come out in upper case, but the full-width ａ
// stays small.
TEST_F(PinyinTest, TextGivesTheInitialsOfItsReadings)
{
    struct Case {
        const char* text;
        int flags;
        int maxLen;
        const char* expected;
    } const cases[] = {
        {"张三", 0, -1, "ZS"},
        {"张三", 1, -1, "ZHANGSAN"},
        {"张三丰", 0, 2, "ZS"},
        {"管理员", 0, -1, "GLY"},
        {"Ab1", 0, -1, "AB1"},
        {"a-b", 0, -1, "AB"},
        {"a-b", 4, -1, "A-B"},
        {"佛", 0, -1, ""},
        {"佛", 2, -1, "?"},
        {"给我", 2, -1, "?W"},
        {"①", 0, -1, "1"},
        {"⒇", 0, -1, "20"},
        {"Ⅻ", 0, -1, "12"},
        {"ⅹ", 0, -1, "10"},
        {"㈩", 0, -1, "10"},
        {"ａ", 0, -1, "a"},
        {"Ａ１", 0, -1, "A1"},
        {"θ", 0, -1, "TH"},
        {"Θ", 0, -1, "TH"},
        {"ω", 1, -1, "O"},
        {"张三", -1, -1, ""},
        {"张 三", 0, 0, "ZS"},
        {"张 三", 4, -1, "Z S"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Initials(c.text, c.flags, c.maxLen), c.expected) << c.text << " " << c.flags;
    EXPECT_EQ(PinyinInitialsOf(QString::fromUtf8("张三")).toStdString(), "ZS");
}

// The readings fixed for these characters, whatever a reading list may say.
TEST_F(PinyinTest, FixedReadingsHold)
{
    struct Case {
        const char* character;
        const char* syllable;  // "" for no reading
    } const cases[] = {
        {"张", "ZHANG"}, {"管", "GUAN"}, {"理", "LI"},  {"员", "YUAN"},  {"重", "ZHONG"},
        {"长", "ZHANG"}, {"行", "HANG"}, {"乐", "LE"},  {"曾", "CENG"},  {"单", "DAN"},
        {"朝", "CHAO"},  {"藏", "CANG"}, {"的", "DE"},  {"地", "DI"},    {"了", "LE"},
        {"女", "NV"},    {"绿", "LV"},   {"略", "LUE"}, {"虐", "NUE"},   {"哦", "O"},
        {"嗯", "EN"},    {"佛", ""},     {"给", ""},    {"髟", ""},      {"囍", ""},
        {"丆", ""},
    };
    // Without option 2 a missing reading gives an empty text, not a ?. The vowel ü is written V in
    // NV and LV, but U in LUE and NUE.
    for (const Case& c : cases)
        EXPECT_EQ(Initials(c.character, PinyinWholeSyllable), c.syllable) << c.character;
}

TEST_F(PinyinTest, TablesHoldOnlyMandarinSyllablesAndChineseCharacters)
{
    ASSERT_EQ(PinyinSyllableCount, 405);
    for (int i = 0; i < PinyinSyllableCount; ++i) {
        const std::string s = PinyinSyllables[i];
        EXPECT_TRUE(!s.empty() && s.size() <= 6) << s;
        EXPECT_EQ(s.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << s;
        EXPECT_NE(s, "fo");
        EXPECT_NE(s, "gei");
    }
    int withReading = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            // One row per lead byte from 0x81, one column per trail byte from 0x40: 张 is D5 C5, so
            // its entry is in row 84, column 133.
            const int entry = PinyinReadings[(lead - 0x81) * PinyinTrailCount + (trail - 0x40)];
            if (entry == 0)
                continue;
            ++withReading;
            ASSERT_LE(entry, PinyinSyllableCount);
            QByteArray bytes(2, '\0');
            bytes[0] = char(lead);
            bytes[1] = char(trail);
            const QString ch = FromAnsi(bytes);
            ASSERT_EQ(ch.size(), 1);
            EXPECT_TRUE(ch[0].unicode() >= 0x4E00 && ch[0].unicode() <= 0x9FA5)
                << std::hex << lead << trail;
        }
    }
    // Nearly every one of the 20902 Chinese characters of GBK has its reading.
    EXPECT_GT(withReading, 20700);
    EXPECT_LE(withReading, 20902);
}

// Bytes that do not form a character: a lead byte before a byte below 0x40 is
// a character of its own (and dropped), as is a lead byte at the end.
TEST_F(PinyinTest, BrokenDoubleBytesAreSingleCharacters)
{
    // The literal is split because \xD51 would be read as one hex escape.
    EXPECT_EQ(GetPinyinInitials(QByteArray("\xD5" "1"), 0, -1).toStdString(), "1");
    EXPECT_EQ(GetPinyinInitials(QByteArray("a\xD5"), 0, -1).toStdString(), "A");
    // One ? stands for 0xFF and 0xA1 together, and x is still read as a letter, not as the trail
    // byte of 0xA1.
    EXPECT_EQ(GetPinyinInitials(QByteArray("\xFF\xA1x"), 2, -1).toStdString(), "?X");
    // 0x41 is taken as the trail byte here, so no A appears.
    EXPECT_EQ(GetPinyinInitials(QByteArray("\xA2\x41"), 2, -1).toStdString(), "?");
    EXPECT_EQ(GetPinyinInitials(QByteArray("\xA2\xAB"), 2, -1).toStdString(), "")
        << "an unnumbered symbol of the numbers' row gives an empty text";
}
