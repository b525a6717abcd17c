// The statement executor of a connection factory: runs a finished statement text
// on the shared query of its data module, never lets an error escape, and appends
// each failure to QLDebug.log in the console folder as "time | message".
#pragma once

#include <QString>

class TDataModule1;
class TMySqlQuery;

inline constexpr const char* QLDebugLogFile = "QLDebug.log";

// Appends "yyyy-MM-dd HH:mm:ss | message" and CR LF to the file at `path` (nothing
// when it is empty), under the one lock of every writer of the log; errors are
// swallowed.
void AppendLogLine(const QString& path, const QString& message);
// The same to QLDebug.log in the console folder.
void AppendDebugLog(const QString& message);

class TBaseSqlExecute {
public:
    // The data module defaults to the console's one (DataModule1 when used).
    explicit TBaseSqlExecute(TDataModule1* dataModule = nullptr);
    virtual ~TBaseSqlExecute() = default;

    // Appends "yyyy-MM-dd HH:mm:ss | message" and CR LF; one lock for every
    // executor of the process; errors are swallowed.
    virtual void WriteLog(const QString& message);
    // Statements that return rows: true when the shared query is open on the result.
    virtual bool Query(const QString& sql) = 0;
    // Every other statement: true when it ran; the shared query is closed after it.
    virtual bool ExecSQL(const QString& sql) = 0;

    TDataModule1& DataModule() const;
    QString LogPath;

private:
    TDataModule1* Module;
};

class TMySqlExecute : public TBaseSqlExecute {
public:
    using TBaseSqlExecute::TBaseSqlExecute;
    bool Query(const QString& sql) override;
    bool ExecSQL(const QString& sql) override;

private:
    // The shared query, closed, with the statement as its text; null (and the
    // session given back) when the work connection is closed.
    TMySqlQuery* Prepare(const QString& sql);
};
