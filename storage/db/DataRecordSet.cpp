/*
 * Keeps a result's rows as text and reads cells by row and column. A column name becomes an index
 * through FindName, -1 when unknown; Cell turns that -1, like any row or column out of range, into
 * one shared empty text, which the buffer reads pass on to CopyOut. GetFieldName and GetFieldType
 * throw instead. m_recordcount and m_field_num are merely reported: the bounds come from the
 * vectors themselves.
 */
#include "DataRecordSet.h"

#include <cstring>
#include <stdexcept>

namespace {

// Cell returns references, so its empty answer must be an object that outlives the call.
const std::string kEmpty;

int FindName(const std::vector<std::string>& names, const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

// Copies text with its zero byte into buf; false (and a cut text) when it does not fit.
bool CopyOut(const std::string& text, char* buf, std::size_t size) {
    if (!buf || size == 0) return false;
    // One byte is kept for the zero: with size 4, "abc" goes in whole (n = 3), while "abcd" is cut
    // to "abc" and the result is false.
    std::size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return n == text.size();
}

}  // namespace

// ---------------------------------------------------------------------- Field

Field::Field() = default;

int Field::GetField_NO(const std::string& name) const { return FindName(m_name, name); }

bool Field::TypeIs(int i, std::initializer_list<E_DB_DATA_TYPE> types) const {
    // Refusing -1 here is what lets the name forms pass on GetField_NO's result unchecked.
    if (i < 0 || static_cast<std::size_t>(i) >= m_type.size()) return false;
    for (E_DB_DATA_TYPE t : types)
        if (m_type[i] == t) return true;
    return false;
}

bool Field::IsNum(int i) const { return TypeIs(i, {DBDATA_TYPE_TINY, DBDATA_TYPE_SHORT}); }
bool Field::IsNum(const std::string& name) const { return IsNum(GetField_NO(name)); }
bool Field::IsFloat(int i) const { return TypeIs(i, {DBDATA_TYPE_FLOAT}); }
bool Field::IsFloat(const std::string& name) const { return IsFloat(GetField_NO(name)); }
bool Field::IsDouble(int i) const { return TypeIs(i, {DBDATA_TYPE_DOUBLE}); }
bool Field::IsDouble(const std::string& name) const { return IsDouble(GetField_NO(name)); }
bool Field::IsDate(int i) const { return TypeIs(i, {DBDATA_TYPE_DATE, DBDATA_TYPE_DATETIME}); }
bool Field::IsDate(const std::string& name) const { return IsDate(GetField_NO(name)); }
// TINY passes both here and in IsNum, so the tests do not exclude each other; the order in which a
// caller asks them matters.
bool Field::IsChar(int i) const {
    return TypeIs(i, {DBDATA_TYPE_TINY, DBDATA_TYPE_VAR_STRING, DBDATA_TYPE_STRING});
}
bool Field::IsChar(const std::string& name) const { return IsChar(GetField_NO(name)); }
bool Field::IsBlob(int i) const {
    return TypeIs(i, {DBDATA_TYPE_TINY_BLOB, DBDATA_TYPE_MEDIUM_BLOB, DBDATA_TYPE_LONG_BLOB,
                      DBDATA_TYPE_BLOB});
}
bool Field::IsBlob(const std::string& name) const { return IsBlob(GetField_NO(name)); }

// --------------------------------------------------------------------- Record

Record::Record(Field* field) : m_field(field) {}

// Appends, so a row must be filled in column order, with an empty text for a NULL cell; leaving
// one out would shift the later cells to the wrong columns.
void Record::SetData(const std::string& value) { m_rs.push_back(value); }

std::string Record::operator[](int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= m_rs.size()) return std::string();
    return m_rs[i];
}

// Looks the name up through the set's own column list, so even a copied row must not be read by
// name once its set is gone.
std::string Record::operator[](const std::string& name) const {
    if (!m_field) return std::string();
    return (*this)[m_field->GetField_NO(name)];
}

bool Record::IsNull(int i) const { return (*this)[i].empty(); }

bool Record::IsNull(const std::string& name) const { return (*this)[name].empty(); }

std::string Record::GetTabText() const {
    std::string out;
    for (std::size_t i = 0; i < m_rs.size(); ++i) {
        // An empty cell keeps its tab, so the columns stay in place: "a", "" and "b" give a, two
        // tabs, b.
        if (i) out += '\t';
        out += m_rs[i];
    }
    return out;
}

// ------------------------------------------------------------------ RecordSet

RecordSet::RecordSet() : pos(0), m_recordcount(0), m_field_num(0) {}

// True on an empty set as well; IsEof tells whether there is a row to read.
bool RecordSet::MoveFirst() {
    pos = 0;
    return true;
}

// Test IsEof before each step: it compares for equality, so a cursor moved on from the end no
// longer counts as at the end.
long RecordSet::MoveNext() {
    ++pos;
    return static_cast<long>(pos);
}

// p := cursor + n; below 0 -> 0; above the row count -> the last row; equal to
// the row count -> behind the last row.  An empty set keeps the cursor at 0.
long RecordSet::Move(long n) {
    const long rows = static_cast<long>(m_s.size());
    long p = static_cast<long>(pos) + n;
    // With 5 rows and the cursor at 3, Move(2) gives 5, behind the last row; Move(3) gives 6 and
    // is set back to 4; Move(-4) gives -1 and becomes 0.
    if (p < 0) p = 0;
    else if (p > rows) p = rows > 0 ? rows - 1 : 0;
    pos = static_cast<unsigned long>(p);
    return p;
}

// The last row; on an empty set the cursor stays at 0 (which is then the end).
bool RecordSet::MoveLast() {
    // Without the empty test, 0 - 1 would wrap to the largest unsigned value.
    pos = m_s.empty() ? 0 : m_s.size() - 1;
    return true;
}

unsigned long RecordSet::GetCurrentPos() const { return pos; }

bool RecordSet::IsEof() const { return pos == m_s.size(); }

int RecordSet::GetRecordCount() const { return m_recordcount; }

int RecordSet::GetFieldNum() const { return m_field_num; }

// The same list the rows use for their names: a change made through this pointer alters their
// lookups too.
Field* RecordSet::GetField() { return &m_field; }

// The pointer is into the set's column list; it holds until that name changes or the set is
// destroyed.
const char* RecordSet::GetFieldName(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= m_field.m_name.size())
        throw std::out_of_range("RecordSet::GetFieldName: no such column");
    return m_field.m_name[i].c_str();
}

E_DB_DATA_TYPE RecordSet::GetFieldType(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= m_field.m_type.size())
        throw std::out_of_range("RecordSet::GetFieldType: no such column");
    return m_field.m_type[i];
}

E_DB_DATA_TYPE RecordSet::GetFieldType(const std::string& name) const {
    int i = m_field.GetField_NO(name);
    if (i < 0) throw std::out_of_range("RecordSet::GetFieldType: no column " + name);
    return GetFieldType(i);
}

const std::string& RecordSet::Cell(unsigned long row, int index) const {
    if (row >= m_s.size() || index < 0) return kEmpty;
    const std::vector<std::string>& cells = m_s[row].m_rs;
    // Checked against the row's own length, since a row may hold fewer cells than there are
    // columns.
    if (static_cast<std::size_t>(index) >= cells.size()) return kEmpty;
    return cells[index];
}

const std::string& RecordSet::Cell(unsigned long row, const std::string& name) const {
    return Cell(row, m_field.GetField_NO(name));
}

// The result is true even for an unknown column, and value is then overwritten with the empty
// text.
bool RecordSet::GetCurrentFieldValue(const std::string& name, std::string& value) const {
    value = Cell(pos, name);
    return true;
}

std::string RecordSet::GetCurrentFieldValue(const std::string& name) const { return Cell(pos, name); }

bool RecordSet::GetCurrentFieldValue(const std::string& name, char* buf, std::size_t size) const {
    return CopyOut(Cell(pos, name), buf, size);
}

bool RecordSet::GetCurrentFieldValue(int index, char* buf, std::size_t size) const {
    return CopyOut(Cell(pos, index), buf, size);
}

bool RecordSet::GetFieldValue(long row, const std::string& name, char* buf, std::size_t size) const {
    // A negative row is caught before the cast to unsigned and copied as the empty text: given a
    // buffer, the call leaves a lone zero byte and returns true.
    return CopyOut(row < 0 ? kEmpty : Cell(static_cast<unsigned long>(row), name), buf, size);
}

bool RecordSet::GetFieldValue(long row, int index, char* buf, std::size_t size) const {
    return CopyOut(row < 0 ? kEmpty : Cell(static_cast<unsigned long>(row), index), buf, size);
}

std::string RecordSet::GetFieldValue(long row, const std::string& name) const {
    return row < 0 ? std::string() : Cell(static_cast<unsigned long>(row), name);
}

// Changes to the returned copy do not reach the set. The empty row is bound to the column list as
// well, so reading it by name gives empty texts.
Record RecordSet::operator[](int i) {
    if (i < 0 || static_cast<std::size_t>(i) >= m_s.size()) return Record(&m_field);
    return m_s[i];
}
