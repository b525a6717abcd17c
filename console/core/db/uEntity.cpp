/*
 * Turns the open result of the shared query into plain values and records. A statement is run
 * first through an executor, which leaves the query open and the session held; one reader then
 * takes what it needs, normally closes the query, and releases the hold through a guard object. A
 * result therefore serves one reader: a second call finds the query closed and answers as for a
 * closed one. Columns are looked up by name, and in the record readers a missing one raises
 * ESqlFieldError.
 */
#include "uEntity.h"

#include "uDataM.h"

#include <QDateTime>

#include <cmath>

namespace {

const QDateTime& DateTimeZero()
{
    // Day 0 of the TDateTime count, at local midnight; both conversions below measure from it.
    static const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0));
    return zero;
}

// Gives the session hold back when a reader ends, however it ends.
class TReadEnd {
public:
    // Declared at the top of each reader, so the destructor also runs on early returns and when a
    // field error is thrown. While a transaction is open, Release keeps the hold.
    explicit TReadEnd(TDataModule1& dm) : Module(dm) {}
    ~TReadEnd() { Module.Hold.Release(); }
    TReadEnd(const TReadEnd&) = delete;
    TReadEnd& operator=(const TReadEnd&) = delete;

private:
    TDataModule1& Module;
};

std::optional<int> ToInt(const QString& text)
{
    bool ok = false;
    // Surrounding blanks are accepted. Empty text, other characters or a number beyond the range
    // of int give no value.
    const int value = text.trimmed().toInt(&ok);
    if (ok)
        return value;
    return std::nullopt;
}

// Reads the current row's columns by name.
class TRowReader {
public:
    explicit TRowReader(const TMySqlQuery& query) : Query(query) {}

    // NULL reads as empty text, which is what a left join yields for a user without an information
    // row. A column the result lacks throws instead.
    QString Text(const char* name) const { return Query.Value(Index(name)).value_or(QString()); }
    // NULL reads as 0.
    int Int(const char* name) const
    {
        const std::optional<QString> value = Query.Value(Index(name));
        if (!value || value->isEmpty())
            return 0;
        // Empty text was already taken as 0 above, so only text such as "12a" or a number too
        // large for int gets to the throw.
        const std::optional<int> number = ToInt(*value);
        if (!number)
            throw ESqlFieldError(
                QString("'%1' is not a valid integer value").arg(*value).toStdString());
        return *number;
    }
    TDateTime DateTime(const char* name) const
    {
        const std::optional<QString> value = Query.Value(Index(name));
        if (!value || value->isEmpty())
            return 0;
        // Tries the full form first, then a date alone, which counts as midnight. NULL and empty
        // text returned 0 above, the same value as 30 December 1899; text that fits neither form
        // throws.
        QDateTime parsed = QDateTime::fromString(*value, "yyyy-MM-dd HH:mm:ss");
        if (!parsed.isValid())
            parsed = QDateTime(QDate::fromString(*value, "yyyy-MM-dd"), QTime(0, 0));
        if (!parsed.isValid())
            throw ESqlFieldError(
                QString("'%1' is not a valid date and time").arg(*value).toStdString());
        return ToDateTime(parsed);
    }

private:
    int Index(const char* name) const
    {
        const int index = Query.FieldIndex(name);
        if (index < 0)
            throw ESqlFieldError(QString("Field '%1' not found").arg(name).toStdString());
        return index;
    }
    const TMySqlQuery& Query;
};

}  // namespace

TDateTime ToDateTime(const QDateTime& value)
{
    // A day has 86400000 milliseconds, so the fraction is the time of day: 31 December 1899 06:00
    // lies 108000000 ms after day 0 and gives 1.25.
    return double(DateTimeZero().msecsTo(value)) / 86400000.0;
}

QDateTime FromDateTime(TDateTime value)
{
    // Rounds to the nearest millisecond, since a fraction of a day is seldom exact in a double and
    // cutting it off could lose one. 1.25 becomes 108000000 ms, that is 31 December 1899 06:00.
    return DateTimeZero().addMSecs(qint64(std::llround(value * 86400000.0)));
}

TDataModule1& TEntity::DataModule() const
{
    // The global is looked up at each call, so a TEntity may be made before the console's data
    // module exists, but not used before then.
    return Module ? *Module : *DataModule1;
}

bool TEntity::IsEmpty()
{
    TDataModule1& dm = DataModule();
    TReadEnd end(dm);
    TMySqlQuery& query = dm.UniQuery_MySql;
    if (!query.Active())
        return false;
    // Must be taken before Close, because RecordCount answers 0 for a closed query.
    const bool empty = query.RecordCount() == 0;
    query.Close();
    return empty;
}

void TEntity::GetField(int column, QString& text)
{
    TDataModule1& dm = DataModule();
    TReadEnd end(dm);
    TMySqlQuery& query = dm.UniQuery_MySql;
    text.clear();
    if (!query.Active())
        return;
    // Several rows leave the text empty, so an ambiguous match is not mistaken for a found record.
    // The column counts from 0, and one out of range also reads empty.
    if (query.RecordCount() == 1)
        text = query.Value(column).value_or(QString());
    query.Close();
}

int TEntity::GetRecordCount()
{
    TDataModule1& dm = DataModule();
    TReadEnd end(dm);
    TMySqlQuery& query = dm.UniQuery_MySql;
    if (!query.Active())
        return 0;
    const int count = query.RecordCount();
    query.Close();
    return count;
}

int TEntity::GetFirstInt()
{
    TDataModule1& dm = DataModule();
    TReadEnd end(dm);
    TMySqlQuery& query = dm.UniQuery_MySql;
    if (!query.Active() || query.RecordCount() == 0)
        return 0;
    // Only the first cell of the first row counts. A 0 can mean a real zero, no row, or text that
    // is no number; the caller cannot tell them apart.
    const std::optional<int> value = ToInt(query.Value(0).value_or(QString()));
    if (!value)
        return 0;
    query.Close();
    return *value;
}

void TEntity::ReadPIDAndAccountID(QString& pid, QString& accountId)
{
    TDataModule1& dm = DataModule();
    TReadEnd end(dm);
    TMySqlQuery& query = dm.UniQuery_MySql;
    // Cleared before the checks, so no values of an earlier call remain when nothing is found.
    pid.clear();
    accountId.clear();
    if (!query.Active() || query.RecordCount() == 0)
        return;
    if (query.RecordCount() == 1) {
        const TRowReader row(query);
        pid = row.Text("PID");
        accountId = row.Text("AccountID");
    }
    query.Close();
}

void TEntity::ReadEditUser(TEditUser& user)
{
    TDataModule1& dm = DataModule();
    TReadEnd end(dm);
    TMySqlQuery& query = dm.UniQuery_MySql;
    if (!query.Active() || query.RecordCount() == 0)
        return;
    query.First();
    // Each name below must be a column or alias of the statement that was run, as in
    // SelectUserDetail; letter case does not matter. A missing one throws part way, with the
    // earlier fields already filled.
    const TRowReader row(query);
    user.PID = row.Text("PID");
    user.JID = row.Text("JID");
    user.AccountID = row.Text("AccountID");
    user.UserName = row.Text("UserName");
    user.LoginName = row.Text("LoginName");
    user.Password = row.Text("Password");
    user.NickName = row.Text("NickName");
    user.DepartmentPath = row.Text("DepartmentPath");
    user.IsAdmin = row.Int("IsAdmin");
    user.superadmin = row.Int("superadmin");
    user.Tel = row.Text("Tel");
    user.TelAreaCode = row.Text("TelAreaCode");
    user.TelExt = row.Text("TelExt");
    user.Fax = row.Text("Fax");
    user.FaxAreaCode = row.Text("FaxAreaCode");
    user.FaxExt = row.Text("FaxExt");
    user.Mobile = row.Text("Mobile");
    user.Email = row.Text("Email");
    user.Country = row.Text("Country");
    user.City = row.Text("City");
    user.District = row.Text("District");
    user.Addr = row.Text("Addr");
    user.Memo = row.Text("Memo");
    user.Title = row.Text("Title");
    user.BirthDay = row.Text("BirthDay");
    user.DeptID = row.Text("DeptID");
    user.DeptMapping = row.Text("DeptMapping");
    user.Province = row.Text("Province");
    user.DeptName = row.Text("DeptName");
    query.Close();
}

void TEntity::ReadEntInfo(TEntInfo& info)
{
    TDataModule1& dm = DataModule();
    TReadEnd end(dm);
    TMySqlQuery& query = dm.UniQuery_MySql;
    info.Clear();
    if (!query.Active())
        return;
    // Anything but one row leaves the record as Clear made it.
    if (query.RecordCount() != 1) {
        query.Close();
        return;
    }
    const TRowReader row(query);
    info.AccountName = row.Text("AccountName");
    info.AccountNameExt = row.Text("AccountNameExt");
    info.Domain = row.Text("Domain");
    info.HomeUrl = row.Text("HomeUrl");
    info.Industry = row.Text("Industry");
    info.SubIndustry = row.Text("SubIndustry");
    info.Province = row.Text("Province");
    info.City = row.Text("City");
    info.District = row.Text("District");
    info.Addr = row.Text("Addr");
    info.LawOnwer = row.Text("LawOnwer");
    info.Email = row.Text("Email");
    info.QQ = row.Text("QQ");
    info.Tel = row.Text("Tel");
    info.DomainBeChange = row.Int("DomainBeChange");
    info.CreateDate = row.DateTime("CreateDate");
    info.memo = row.Text("memo");
    info.EnterpriseId = row.Text("EnterpriseId");
    query.Close();
}

void TEntity::ReadUserIdList(QString& text)
{
    TDataModule1& dm = DataModule();
    TReadEnd end(dm);
    TMySqlQuery& query = dm.UniQuery_MySql;
    text.clear();
    if (!query.Active() || query.RecordCount() == 0)
        return;
    // An absent userid column does not throw here: the index is -1, each value reads empty, and
    // the text ends up empty.
    const int column = query.FieldIndex("userid");
    QStringList lines;
    for (query.First(); !query.Eof(); query.Next()) {
        const QString value = query.Value(column).value_or(QString());
        if (!value.isEmpty())
            lines << value;
    }
    text = lines.join("\r\n").trimmed();
    query.Close();
}

QList<QStringList> TEntity::ReadRows(const QStringList& columns)
{
    TDataModule1& dm = DataModule();
    TReadEnd end(dm);
    TMySqlQuery& query = dm.UniQuery_MySql;
    QList<QStringList> rows;
    if (!query.Active())
        return rows;
    std::vector<int> indexes;
    for (const QString& name : columns) {
        // Resolves the names once, before any row is read, so a wrong name throws even when the
        // result has no rows.
        const int index = query.FieldIndex(name);
        if (index < 0) {
            query.Close();
            throw ESqlFieldError(QString("Field '%1' not found").arg(name).toStdString());
        }
        indexes.push_back(index);
    }
    rows.reserve(query.RecordCount());
    for (query.First(); !query.Eof(); query.Next()) {
        QStringList row;
        row.reserve(int(indexes.size()));
        // NULL becomes an empty string rather than being skipped, so each row keeps one entry per
        // requested column, in the requested order.
        for (const int index : indexes)
            row << query.Value(index).value_or(QString());
        rows << row;
    }
    query.Close();
    return rows;
}
