// Readers of the shared query's result. Each looks at the open result only (open
// or closed, how many rows, the current row), closes it once it has read, and
// gives the session hold back. Several insist on exactly one row: that is how the
// console tells a found record from a missing or an ambiguous one.
//
//   reader               closed     no rows              one row      several rows
//   IsEmpty              false      true                 false        false
//   GetField             empty      empty                the column   empty
//   GetRecordCount       0          0                    1            the count
//   GetFirstInt          0          0, stays open        first cell   first row's first cell
//   ReadPIDAndAccountID  empty      empty, stays open    PID, AccountID  empty
//   ReadEditUser         untouched  untouched, open      the row      the first row
//   ReadEntInfo          cleared    cleared              the row      cleared
//   ReadUserIdList       empty      empty, stays open    its userid   every non-empty userid
//   ReadRows             none       none                 the row      every row
#pragma once

#include "uShareTypes.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

class TDataModule1;

// A column the result lacks, or a value that is not what the column must hold.
class ESqlFieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Date-time as days since 30 December 1899 and back.
TDateTime ToDateTime(const QDateTime& value);
QDateTime FromDateTime(TDateTime value);

class TEntity {
public:
    // The data module defaults to the console's one.
    explicit TEntity(TDataModule1* dataModule = nullptr) : Module(dataModule) {}

    bool IsEmpty();
    void GetField(int column, QString& text);
    int GetRecordCount();
    int GetFirstInt();
    void ReadPIDAndAccountID(QString& pid, QString& accountId);
    // Fills the record from the columns of the same names; the caller passes it
    // cleared. Throws ESqlFieldError for a missing column or a value that is no number.
    void ReadEditUser(TEditUser& user);
    // Clears the record, then fills it from the one row. Throws ESqlFieldError.
    void ReadEntInfo(TEntInfo& info);
    // Non-empty userid values of every row, joined by CR LF.
    void ReadUserIdList(QString& text);
    // The named columns of every row, in result order; a NULL cell reads empty.
    // Throws ESqlFieldError for a column the result lacks.
    QList<QStringList> ReadRows(const QStringList& columns);

private:
    TDataModule1& DataModule() const;
    TDataModule1* Module;
};
