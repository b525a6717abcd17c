/*
 * Runs finished statement texts on the shared query and logs failures instead of raising them.
 * Prepare loads the text, then Query opens a result or ExecSQL runs a change. After a successful
 * Query the session stays held for the reader that follows; the other outcomes give it back.
 */
#include "uSqlExecute.h"

#include "uAnsi.h"
#include "uConfig.h"
#include "uDataM.h"

#include <QDateTime>
#include <QFile>

#include <mutex>

namespace {

std::mutex& LogLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

// ConsoleFolder is read here once, so it must be set before an executor is made.
TBaseSqlExecute::TBaseSqlExecute(TDataModule1* dataModule)
    : LogPath(ConsoleFolder + QLDebugLogFile), Module(dataModule)
{
}

TDataModule1& TBaseSqlExecute::DataModule() const
{
    return Module ? *Module : *DataModule1;
}

void AppendLogLine(const QString& path, const QString& message)
{
    if (path.isEmpty())
        return;
    const QString line =
        QString("%1 | %2\r\n")
            .arg(QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss"), message);
    // The file object is declared after the guard and so closes before the lock is freed.
    std::lock_guard<std::mutex> guard(LogLock());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(ToAnsi(line));
}

void AppendDebugLog(const QString& message)
{
    if (!ConsoleFolder.isEmpty())
        AppendLogLine(ConsoleFolder + QLDebugLogFile, message);
}

void TBaseSqlExecute::WriteLog(const QString& message)
{
    AppendLogLine(LogPath, message);
}

TMySqlQuery* TMySqlExecute::Prepare(const QString& sql)
{
    TDataModule1& dm = DataModule();
    if (!dm.UniConn_MySql.Connected()) {
        dm.Hold.Release();
        return nullptr;
    }
    TMySqlQuery& query = dm.UniQuery_MySql;
    query.Close();
    query.SQL = QStringList{sql};
    return &query;
}

bool TMySqlExecute::Query(const QString& sql)
{
    TMySqlQuery* query = Prepare(sql);
    if (!query)
        return false;
    if (query->Open())
        return true;
    // Logged before the release, since another thread's statement would overwrite LastError.
    WriteLog(QString("Query Exception: %1").arg(query->LastError()));
    query->Close();
    DataModule().Hold.Release();
    return false;
}

bool TMySqlExecute::ExecSQL(const QString& sql)
{
    TMySqlQuery* query = Prepare(sql);
    if (!query)
        return false;
    const bool ran = query->Execute();
    if (!ran)
        WriteLog(QString("ExecSQL Exception: %1").arg(query->LastError()));
    query->Close();
    DataModule().Hold.Release();
    return ran;
}
