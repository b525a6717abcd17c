// The record set alone: cursor, name lookup, cell reads and their edges.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "DataRecordSet.h"

namespace {

// A set as a query would leave it: columns, then rows bound to its list.
void Fill(RecordSet& rs, const std::vector<std::pair<std::string, E_DB_DATA_TYPE>>& cols,
          const std::vector<std::vector<std::string>>& rows) {
    // Names and types are pushed in step, so index i in both lists describes the same column.
    for (const auto& [name, type] : cols) {
        rs.m_field.m_name.push_back(name);
        rs.m_field.m_type.push_back(type);
    }
    // Pushing straight into the lists leaves these counts alone, so they are set by hand; the
    // cursor cases below rely on the row count.
    rs.m_field_num = static_cast<int>(cols.size());
    rs.m_recordcount = static_cast<int>(rows.size());
    for (const auto& cells : rows) {
        // The row holds a pointer to the set's own column list and finds cells by name through it,
        // so the set must outlive its rows.
        Record r(&rs.m_field);
        for (const auto& c : cells) r.SetData(c);
        rs.m_s.push_back(r);
    }
}

TEST(RecordSet, MoveClampsAsDocumented) {
    struct Case {
        long start;
        long by;
        long expected;
        bool eof;
    };
    // With three rows the valid positions are 0 to 2, and 3 is the end. Landing exactly on 3 is
    // allowed (0 by 3), but overshooting falls back to the last row: 0 by 4 gives 2, not the end.
    // A step before the front stops at 0.
    const std::vector<Case> cases = {
        {2, -5, 0, false}, {0, 10, 2, false}, {0, 3, 3, true}, {1, 1, 2, false},
        {3, 0, 3, true},   {3, -1, 2, false}, {0, 4, 2, false},
    };
    RecordSet rs;
    Fill(rs, {{"a", DBDATA_TYPE_LONG}}, {{"1"}, {"2"}, {"3"}});
    for (const Case& c : cases) {
        // Setting the cursor directly keeps each case independent of where the one before it
        // stopped.
        rs.pos = static_cast<unsigned long>(c.start);
        EXPECT_EQ(rs.Move(c.by), c.expected) << c.start << " by " << c.by;
        EXPECT_EQ(rs.GetCurrentPos(), static_cast<unsigned long>(c.expected));
        EXPECT_EQ(rs.IsEof(), c.eof);
    }
    rs.MoveFirst();
    // MoveNext does not clamp as Move does, so a loop has to test IsEof after each step: one step
    // too many and the end is no longer reported.
    EXPECT_EQ(rs.MoveNext(), 1);
    EXPECT_EQ(rs.MoveNext(), 2);
    EXPECT_EQ(rs.MoveNext(), 3);
    EXPECT_TRUE(rs.IsEof());
    EXPECT_EQ(rs.MoveNext(), 4);  // keeps counting, no longer at the end
    EXPECT_FALSE(rs.IsEof());
    EXPECT_TRUE(rs.MoveLast());
    EXPECT_EQ(rs.GetCurrentPos(), 2u);

    // Without rows, position 0 is already the end. MoveLast still returns true, so its result does
    // not prove that there is a row to read.
    RecordSet empty;
    EXPECT_TRUE(empty.IsEof());
    EXPECT_EQ(empty.Move(5), 0);
    EXPECT_TRUE(empty.MoveLast());
    EXPECT_TRUE(empty.IsEof());
}

TEST(RecordSet, ReadsByNameAreExactAndFindTheFirstColumn) {
    RecordSet rs;
    Fill(rs, {{"ID", DBDATA_TYPE_LONG}, {"JID", DBDATA_TYPE_VAR_STRING}, {"ID", DBDATA_TYPE_LONG}},
         {{"1", "a@b", "9"}, {"2", "", "8"}});
    std::string v = "stale";
    EXPECT_TRUE(rs.GetCurrentFieldValue("JID", v));
    EXPECT_EQ(v, "a@b");
    // An unknown column still returns true and overwrites the old value with an empty string, so
    // the result cannot tell a missing column from an empty cell.
    EXPECT_TRUE(rs.GetCurrentFieldValue("jid", v));  // another case is another name
    EXPECT_EQ(v, "");
    EXPECT_EQ(rs.GetCurrentFieldValue("ID"), "1");  // the first of two "ID"
    EXPECT_EQ(rs[0][2], "9");                       // the second only by index
    EXPECT_EQ(rs.m_field.GetField_NO("ID"), 0);
    // "IDX" and "I" are one letter longer and shorter than "ID": a prefix match in either
    // direction would find a column here.
    EXPECT_EQ(rs.m_field.GetField_NO("IDX"), -1);
    EXPECT_EQ(rs.m_field.GetField_NO("I"), -1);

    // The second row has an empty JID. IsNull reports an empty cell and an unknown column alike.
    Record second = rs[1];
    EXPECT_TRUE(second.IsNull("JID"));
    EXPECT_TRUE(second.IsNull(1));
    EXPECT_TRUE(second.IsNull("missing"));
    EXPECT_FALSE(second.IsNull("ID"));
    EXPECT_EQ(second["missing"], "");
    // Cells are joined by tabs with none at the end; the empty middle cell shows as two tabs in a
    // row.
    EXPECT_EQ(second.GetTabText(), "2\t\t8");
    EXPECT_EQ(Record(&rs.m_field).GetTabText(), "");

    EXPECT_EQ(rs.GetFieldValue(1, "ID"), "2");
    EXPECT_EQ(rs[7].m_rs.size(), 0u);  // no such row: an empty row, not a crash
    rs.pos = 5;                         // cursor behind the rows
    EXPECT_EQ(rs.GetCurrentFieldValue("ID"), "");
}

TEST(RecordSet, IndexChecksThrowOutOfRange) {
    RecordSet rs;
    // One column and no rows: names and types come from the column list alone, and 0 is the only
    // valid index.
    Fill(rs, {{"a", DBDATA_TYPE_LONG}}, {});
    EXPECT_STREQ(rs.GetFieldName(0), "a");
    EXPECT_EQ(rs.GetFieldType("a"), DBDATA_TYPE_LONG);
    EXPECT_THROW(rs.GetFieldName(1), std::out_of_range);
    EXPECT_THROW(rs.GetFieldType(1), std::out_of_range);
    EXPECT_THROW(rs.GetFieldType(-1), std::out_of_range);
    EXPECT_THROW(rs.GetFieldType("b"), std::out_of_range);
    std::string v = "x";
    EXPECT_TRUE(rs.GetCurrentFieldValue("b", v));  // a cell read by the same name does not fail
    EXPECT_EQ(v, "");
}

TEST(RecordSet, BufferReadsNeverWritePastTheirSize) {
    RecordSet rs;
    Fill(rs, {{"t", DBDATA_TYPE_VAR_STRING}}, {{"hello"}});
    struct Case {
        std::size_t size;
        bool fits;
        const char* text;
    };
    // The size includes the terminating zero: "hello" needs 6 bytes, so 5 keeps "hell" and returns
    // false, and 1 leaves room for the terminator only.
    for (const Case& c : std::vector<Case>{{16, true, "hello"}, {6, true, "hello"}, {5, false, "hell"},
                                           {1, false, ""}}) {
        char buf[20];
        // The filler makes a write past the limit visible at buf[c.size]; 20 bytes keep that index
        // inside the array even for size 16.
        std::fill(std::begin(buf), std::end(buf), '#');
        EXPECT_EQ(rs.GetCurrentFieldValue("t", buf, c.size), c.fits) << c.size;
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[c.size], '#') << "wrote past " << c.size;
        EXPECT_EQ(rs.GetFieldValue(0, 0, buf, c.size), c.fits);
        EXPECT_EQ(rs.GetCurrentFieldValue(0, buf, c.size), c.fits);
        EXPECT_EQ(rs.GetFieldValue(0, "t", buf, c.size), c.fits);
    }
    char buf[4] = "zz";
    // Size 0 has no room even for a terminator, so the call fails and leaves the buffer as it was.
    EXPECT_FALSE(rs.GetCurrentFieldValue("t", buf, 0));
    EXPECT_STREQ(buf, "zz");
    EXPECT_TRUE(rs.GetFieldValue(3, "t", buf, sizeof buf));  // no such row reads as ""
    EXPECT_STREQ(buf, "");
}

TEST(Field, TypeTests) {
    Field f;
    // Column t gets type code t, so the indexes collected below are the type codes themselves.
    for (int t = 0; t <= 26; ++t) {
        f.m_name.push_back("c" + std::to_string(t));
        f.m_type.push_back(static_cast<E_DB_DATA_TYPE>(t));
    }
    // The parameter type picks the index overload of each test; the overloads taking a name are
    // called directly further down.
    auto all = [&](bool (Field::*test)(int) const) {
        std::vector<int> yes;
        for (int t = 0; t <= 26; ++t)
            if ((f.*test)(t)) yes.push_back(t);
        return yes;
    };
    // The groups overlap: code 1 counts as a number here and as a character below.
    EXPECT_EQ(all(&Field::IsNum), (std::vector<int>{1, 2}));
    EXPECT_EQ(all(&Field::IsFloat), (std::vector<int>{4}));
    EXPECT_EQ(all(&Field::IsDouble), (std::vector<int>{5}));
    EXPECT_EQ(all(&Field::IsDate), (std::vector<int>{10, 12}));
    EXPECT_EQ(all(&Field::IsChar), (std::vector<int>{1, 24, 25}));
    EXPECT_EQ(all(&Field::IsBlob), (std::vector<int>{20, 21, 22, 23}));
    EXPECT_TRUE(f.IsDate(std::string("c12")));
    EXPECT_FALSE(f.IsDate(std::string("c7")));
    // An unknown name or an index past the columns answers false, where GetFieldType throws.
    EXPECT_FALSE(f.IsNum(std::string("nope")));
    EXPECT_FALSE(f.IsNum(99));
}

}  // namespace
