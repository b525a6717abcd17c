// In-memory result of one query: the column list (names and types), the rows
// as texts and a cursor.  Every cell is text; a NULL cell is held as the empty
// text.  No dependency on the database client.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

// Column type as the record set stores it: 0-16 are the client's field type
// codes 0-16, 17-26 stand for the client's codes 246-255.
enum E_DB_DATA_TYPE {
    DBDATA_TYPE_DECIMAL = 0,
    DBDATA_TYPE_TINY = 1,
    DBDATA_TYPE_SHORT = 2,
    DBDATA_TYPE_LONG = 3,
    DBDATA_TYPE_FLOAT = 4,
    DBDATA_TYPE_DOUBLE = 5,
    DBDATA_TYPE_NULL = 6,
    DBDATA_TYPE_TIMESTAMP = 7,
    DBDATA_TYPE_LONGLONG = 8,
    DBDATA_TYPE_INT24 = 9,
    DBDATA_TYPE_DATE = 10,
    DBDATA_TYPE_TIME = 11,
    DBDATA_TYPE_DATETIME = 12,
    DBDATA_TYPE_YEAR = 13,
    DBDATA_TYPE_NEWDATE = 14,
    DBDATA_TYPE_VARCHAR = 15,
    DBDATA_TYPE_BIT = 16,
    DBDATA_TYPE_NEWDECIMAL = 17,
    DBDATA_TYPE_ENUM = 18,
    DBDATA_TYPE_SET = 19,
    DBDATA_TYPE_TINY_BLOB = 20,
    DBDATA_TYPE_MEDIUM_BLOB = 21,
    DBDATA_TYPE_LONG_BLOB = 22,
    DBDATA_TYPE_BLOB = 23,
    DBDATA_TYPE_VAR_STRING = 24,
    DBDATA_TYPE_STRING = 25,
    DBDATA_TYPE_GEOMETRY = 26
};
typedef E_DB_DATA_TYPE CDBDataType;

// The column list of one result.  Names are matched byte for byte (case
// counts); of several columns with one name the first is found.
class Field {
public:
    Field();

    // Index of the first column of that name, -1 when there is none.
    int GetField_NO(const std::string& name) const;

    // Type tests by column index or by column name.  A name that is not a
    // column, or an index out of range, tests false.
    bool IsNum(int i) const;       // TINY, SHORT
    bool IsNum(const std::string& name) const;
    bool IsFloat(int i) const;     // FLOAT
    bool IsFloat(const std::string& name) const;
    bool IsDouble(int i) const;    // DOUBLE
    bool IsDouble(const std::string& name) const;
    bool IsDate(int i) const;      // DATE, DATETIME
    bool IsDate(const std::string& name) const;
    bool IsChar(int i) const;      // TINY, VAR_STRING, STRING
    bool IsChar(const std::string& name) const;
    bool IsBlob(int i) const;      // TINY_BLOB .. BLOB
    bool IsBlob(const std::string& name) const;

    std::vector<std::string> m_name;
    std::vector<E_DB_DATA_TYPE> m_type;

private:
    bool TypeIs(int i, std::initializer_list<E_DB_DATA_TYPE> types) const;
};

// One row: the cells in column order and the column list of its set (not
// owned; used only to turn a column name into an index).
class Record {
public:
    explicit Record(Field* field);

    void SetData(const std::string& value);

    // A copy of cell i; the empty text when i is not a cell of the row.
    std::string operator[](int i) const;
    // A copy of the cell of that column; the empty text when there is no such column.
    std::string operator[](const std::string& name) const;

    // True when the cell is the empty text (NULL and empty are stored alike);
    // the name form is also true for a name that is not a column.
    bool IsNull(int i) const;
    bool IsNull(const std::string& name) const;

    // The cells joined by one tab character.
    std::string GetTabText() const;

    std::vector<std::string> m_rs;
    Field* m_field;
};

// The result of one statement.  Rows point at the set's own column list, so a
// set is never copied or moved; use a fresh set for every statement.
class RecordSet {
public:
    RecordSet();
    RecordSet(const RecordSet&) = delete;
    RecordSet& operator=(const RecordSet&) = delete;

    // Cursor.
    bool MoveFirst();
    long MoveNext();               // no bound
    long Move(long n);             // relative, clamped to [0, rows] as documented in the .cpp
    bool MoveLast();
    unsigned long GetCurrentPos() const;
    bool IsEof() const;            // cursor == number of rows held

    int GetRecordCount() const;    // rows the server reported
    int GetFieldNum() const;       // columns the server reported
    Field* GetField();
    // These three throw std::out_of_range for an index or a name that is not a column.
    const char* GetFieldName(int i) const;
    E_DB_DATA_TYPE GetFieldType(int i) const;
    E_DB_DATA_TYPE GetFieldType(const std::string& name) const;

    // Cell reads.  A column that is not in the list, or a cursor/row outside
    // the set, reads as the empty text.  The buffer forms copy the text with
    // its terminating zero byte into buf of `size` bytes; they return false
    // (and leave a cut, zero-terminated text) when the text does not fit.
    bool GetCurrentFieldValue(const std::string& name, std::string& value) const;
    bool GetCurrentFieldValue(const std::string& name, char* buf, std::size_t size) const;
    bool GetCurrentFieldValue(int index, char* buf, std::size_t size) const;
    bool GetFieldValue(long row, const std::string& name, char* buf, std::size_t size) const;
    bool GetFieldValue(long row, int index, char* buf, std::size_t size) const;
    // Text forms of the same reads.
    std::string GetCurrentFieldValue(const std::string& name) const;
    std::string GetFieldValue(long row, const std::string& name) const;

    // A copy of row i (bound to this set's column list); an empty row when i
    // is not a row of the set.
    Record operator[](int i);

    std::vector<Record> m_s;
    unsigned long pos;
    int m_recordcount;
    int m_field_num;
    Field m_field;

private:
    const std::string& Cell(unsigned long row, int index) const;
    const std::string& Cell(unsigned long row, const std::string& name) const;
};
