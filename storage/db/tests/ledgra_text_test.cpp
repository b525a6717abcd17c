// Text helpers for statements and request nodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ledgra_text.h"

namespace {

// ReplaceSlashMarks has to run first, because ReplaceQuotationMarks adds backslashes of its own
// that must not be doubled. Backslash-apostrophe becomes two backslashes and an apostrophe, then
// three backslashes and an apostrophe.
TEST(LedgraText, EscapingDoublesBackslashesThenQuotesQuotes) {
    struct Case {
        std::string in;
        std::string slashes;  // ReplaceSlashMarks
        std::string both;     // then ReplaceQuotationMarks
    };
    // The NUL case passes explicit lengths, since a plain literal would stop at the NUL. Both
    // helpers must work by length: 3 bytes stay 3, then grow to 4 with the added backslash.
    const std::vector<Case> cases = {
        {"plain", "plain", "plain"},
        {"a\"b\"c'd", "a\"b\"c'd", "a\\\"b\\\"c\\'d"},
        {"x\\y", "x\\\\y", "x\\\\y"},
        {"\\'", "\\\\'", "\\\\\\'"},  // three backslashes and the apostrophe
        {"", "", ""},
        {"中文'", "中文'", "中文\\'"},
        {std::string("a\0'", 3), std::string("a\0'", 3), std::string("a\0\\'", 4)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplaceSlashMarks(c.in), c.slashes) << c.in;
        EXPECT_EQ(ReplaceQuotationMarks(ReplaceSlashMarks(c.in)), c.both) << c.in;
    }
    // In the other order a backslash before an apostrophe would become four.
    EXPECT_EQ(ReplaceSlashMarks(ReplaceQuotationMarks("\\'")), "\\\\\\\\'");
    // Both kinds of quote gain one backslash each, so 3 characters become 6.
    EXPECT_EQ(ReplaceQuotationMarks("\"\"'").size(), 6u);
}

TEST(LedgraText, StrToLowerChangesOnlyAsciiCapitals) {
    EXPECT_EQ(strtolower("AbC@Example.COM"), "abc@example.com");
    EXPECT_EQ(strtolower("ÄÖ张三Z"), "ÄÖ张三z");
    // Unlike the escaping helpers, strtolower stops at an embedded NUL: five bytes go in and two
    // come out.
    EXPECT_EQ(strtolower(std::string("AB\0CD", 5)), "ab");
    // These characters border the letter ranges ('[' follows 'Z', '`' precedes 'a', '{' follows
    // 'z'), so a range check that is off by one shows here.
    EXPECT_EQ(strtolower("[\\]^_`{"), "[\\]^_`{");
}

TEST(LedgraText, TimestampIsLocalTimeWithFixedWidths) {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    EXPECT_EQ(timestamp(static_cast<time_t>(0)), "1970-01-01 08:00:00");
    // This is 16:00 UTC on 29 February, so the eight hours of the zone carry it over the leap day
    // into March.
    EXPECT_EQ(timestamp(static_cast<time_t>(1709222400)), "2024-03-01 00:00:00");
    // The value -1 is what time() returns on failure. It gives an empty string here and nullptr in
    // the buffer form.
    EXPECT_EQ(timestamp(static_cast<time_t>(-1)), "");
    char buf[32];
    EXPECT_EQ(timestamp(static_cast<time_t>(-1), buf, sizeof buf), nullptr);
    EXPECT_EQ(timestamp(static_cast<time_t>(86399), buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "1970-01-02 07:59:59");
    EXPECT_EQ(timestamp(static_cast<time_t>(0), buf, 19), nullptr);  // needs 20 bytes
    EXPECT_NE(timestamp(static_cast<time_t>(0), buf, 20), nullptr);

    // Each caller gets its own text: two threads never see each other's.
    std::vector<std::thread> threads;
    // A thread counts only in its own element, so no lock is needed; the counts are read after the
    // joins.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            // Whole days keep the clock part at 08:00:00. For t = 0 the time is 86400, which is 2
            // January, and t = 3 gives 5 January, so the day stays one digit.
            const time_t when = 86400 * (t + 1);
            const std::string want = "1970-01-0" + std::to_string(t + 2) + " 08:00:00";
            for (int k = 0; k < 2000; ++k)
                if (timestamp(when) != want) ++wrong[t];
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    // TZ belongs to the whole process, so it is unset and reread to keep this zone from later
    // tests.
    unsetenv("TZ");
    tzset();
}

TEST(LedgraText, ItoaAndJString) {
    // The lowest int takes 11 characters and a NUL, exactly 12 bytes.
    char buf[12];
    EXPECT_STREQ(itoa(-2147483647 - 1, buf, sizeof buf), "-2147483648");
    char small[3];
    // Three digits leave no room for the NUL, and the answer is nullptr rather than a shortened
    // number.
    EXPECT_EQ(itoa(123, small, sizeof small), nullptr);
    EXPECT_EQ(itoa(42), "42");
    EXPECT_EQ(j_string(nullptr), "");
    EXPECT_EQ(j_string("x"), "x");
}

TEST(LedgraText, TagDataReadsChildPathOrTheNodeItself) {
    const char* xml = "<query><a>text</a><empty/><n>12</n><p><q>deep</q></p>own</query>";
    xmlnode x = xmlnode_str(xml, -1);
    ASSERT_NE(x, nullptr);
    struct Case {
        const char* name;
        const char* str;
        const char* num;
    };
    // The two readers differ only on empty or missing nodes, "" against "0". The integer reader
    // still returns a string and does not check for digits, so "text" passes through.
    for (const Case& c : std::vector<Case>{{"a", "text", "text"},
                                           {"empty", "", "0"},
                                           {"missing", "", "0"},
                                           {"n", "12", "12"},
                                           {"p/q", "deep", "deep"}}) {
        EXPECT_EQ(get_tag_stringdata(x, c.name), c.str) << c.name;
        EXPECT_EQ(get_tag_intdata(x, c.name), c.num) << c.name;
    }
    // A null name means the given node itself is read.
    EXPECT_EQ(get_tag_stringdata(xmlnode_get_tag(x, "a"), nullptr), "text");
    EXPECT_EQ(get_tag_intdata(xmlnode_get_tag(x, "empty"), nullptr), "0");
    EXPECT_EQ(get_tag_stringdata(nullptr, "a"), "");
    xmlnode_free(x);
}

TEST(LedgraText, TableNames) {
    EXPECT_EQ(strusertable, "t_user");
    EXPECT_EQ(strofflinemsgtable, "t_syn_offline_msg");
    EXPECT_EQ(strVoteSendTable, "t_xms_voter_send");
    // The constant's name and the table it holds differ here.
    EXPECT_EQ(t_auto_domain, "t_auto_module");
    EXPECT_EQ(strdatabase, "quillondb");
}

}  // namespace
