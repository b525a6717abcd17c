// The user search's ranking and the user picker's choice.
#include "console_test.h"
#include "uUserSelect.h"

namespace {

// Runs searches over small hand-made user lists and compares the outcome as one text of
// "name:rank" pairs, so a single comparison checks which rows match, their ranks and their order.
// AddRows gives each row its name plus "@q.local" as key, which lets a search by key be tested on
// the same rows. The process code page is set to GBK before each test, as the expected order of
// Chinese names depends on it.
class UserSearchTest : public ::testing::Test {
protected:
    void SetUp() override { SetProcessAnsiCodePage(CP_GBK); }

    void AddRows(TDataCollection& c, std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            TDataCollectionItem& row = c.Add();
            row.SetText(QString::fromUtf8(name));
            row.Key = QString::fromUtf8(name) + "@q.local";
        }
    }

    static std::string Lines(const QList<TSearchResult>& results)
    {
        QStringList lines;
        for (const TSearchResult& r : results)
            lines << QString("%1:%2").arg(r.Display).arg(r.Rank);
        return lines.join(' ').toStdString();
    }
};

}  // namespace

TEST_F(UserSearchTest, MatchesAreRankedByPositionInNameAndInitials)
{
    TDataCollection c;
    // Lower ranks come first. In the cases below a match at the first Chinese character ranks 32
    // and at the second 64 (李张三), while one at the first Latin letter ranks 64 and at the third
    // 192 (Bozs).
    AddRows(c, {"王五", "Zsa Zsa", "张三", "zhang", "李张三", "Bozs", "赵四", "张山"});
    // Commas in a query are ignored: "z,s" finds what "zs" finds, and ",," finds nothing, just
    // like an empty query.
    struct Case {
        const char* query;
        const char* expected;
    } const cases[] = {
        // Initials ZS first; a name holding zs matches in its initials too.
        {"zs", "张三:32 张山:32 赵四:32 Zsa Zsa:64 李张三:64 Bozs:192"},
        {"ZS", "张三:32 张山:32 赵四:32 Zsa Zsa:64 李张三:64 Bozs:192"},
        {"张", "张三:32 张山:32 李张三:64"},
        {"z,s", "张三:32 张山:32 赵四:32 Zsa Zsa:64 李张三:64 Bozs:192"},
        {"zhang", "zhang:64"},
        {"ws", ""},
        {",,", ""},
        {"", ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(Lines(c.Search("Bopomofo", QString::fromUtf8(k.query), DisplayText)),
                  k.expected)
            << k.query;
    // The initials of each row follow its text.
    EXPECT_EQ(c.Item(2).Initials().toStdString(), "ZS");
    c.Item(2).SetText(QString::fromUtf8("王五"));
    EXPECT_EQ(c.Item(2).Initials().toStdString(), "WW");
}

// Equal ranks go by the names' code-page bytes, ASCII letters without case.
TEST_F(UserSearchTest, EqualRanksAreInNameOrder)
{
    TDataCollection c;
    AddRows(c, {"bob", "Bea", "张三", "阿三", "ben"});
    EXPECT_EQ(Lines(c.Search("Bopomofo", "b", DisplayText)), "Bea:64 ben:64 bob:64");
    // This tells code-page order from Unicode order: in GBK 阿 (B0A2) precedes 张 (D5C5), but by
    // code point 张 (U+5F20) would precede 阿 (U+963F).
    EXPECT_EQ(Lines(c.Search("Bopomofo", "s", DisplayText)), "阿三:64 张三:64");
    EXPECT_EQ(Lines(c.Search("Text", QString::fromUtf8("三"), DisplayKey)),
              "阿三@q.local:64 张三@q.local:64");
}

TEST_F(UserSearchTest, PickerReturnsTheChosenUserEvenWhenTwoShareAName)
{
    TUserSelect picker;
    TTranUserRcd chosen;
    EXPECT_FALSE(picker.Accept(chosen)) << "nothing loaded yet";
    picker.Users.emplace();
    picker.Users->append({"11", QString::fromUtf8("张三"), "zhangsan@q.local"});
    picker.Users->append({"12", "Zoe", "zoe@q.local"});
    picker.Users->append({"13", QString::fromUtf8("张三"), "zhangsan2@q.local"});
    picker.Current = 1;
    // Entering the edit is what fills Search from Users, hence the three rows expected next.
    picker.Search.OnEnterCallback();  // the search edit gets the focus
    ASSERT_EQ(picker.Search.Count(), 3);
    EXPECT_EQ(picker.Current, 1) << "the current user stays";

    const QList<TSearchResult> found = picker.Search.Search("Bopomofo", "zs", DisplayText);
    ASSERT_EQ(found.size(), 2);
    for (const TSearchResult& line : found) {
        picker.Search.Choose(line);
        ASSERT_TRUE(picker.Accept(chosen));
        EXPECT_EQ(chosen.JID, picker.Search.Item(line.Index).Key);
        // Rows keep the order of Users, so index 0 is user 11 and index 2 is user 13; the name
        // alone could not tell them apart.
        EXPECT_EQ(chosen.PID, line.Index == 0 ? "11" : "13");
    }
    TSearchResult heading;
    heading.Index = 0;
    heading.Kind = TSearchResult::Heading;
    picker.Search.Choose(heading);
    EXPECT_EQ(chosen.PID, "13");
}

TEST_F(UserSearchTest, MembersBecomeAQuotedLowerCaseJidList)
{
    // Each line is trimmed and lower-cased, blank lines give no entry, and a quote inside an
    // address is doubled, as an SQL string literal needs.
    EXPECT_EQ(TUserSelect::JidListOf(" A@Q.local\r\nb'c@q.local\r\n\r\n").toStdString(),
              "'a@q.local','b''c@q.local'");
    EXPECT_EQ(TUserSelect::JidListOf("  ").toStdString(), "");
}
