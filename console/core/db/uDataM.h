// The data module: the console's MariaDB session (the work connection and the
// test connection), the one shared query on the work connection, and the session
// hold that keeps one thread's statement and the read of its result together.
//
// A session exchanges Unicode (utf8mb4) unless told another character set; every
// statement text is encoded in the session's own character set, so a value's
// multi-byte character and an escaping backslash after it always reach the server
// as the characters they are.
#pragma once

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct st_mysql;

// Where and how a session connects.
struct TConnectSettings {
    QString Server;
    QString User;
    QString Password;
    QString Database;  // empty: no default database
    int Port = 3310;
    QString CharSet = "utf8mb4";  // "utf8mb4" or "gbk"
};

// The rows of one result; a NULL cell has no value.
struct TResultRows {
    QStringList Columns;
    std::vector<std::vector<std::optional<QString>>> Rows;
};

// One MariaDB connection (MariaDB Connector/C). Not thread-safe by itself: the
// work connection is shared under the data module's session hold.
class TMySqlConnection {
public:
    TMySqlConnection() = default;
    ~TMySqlConnection();
    TMySqlConnection(const TMySqlConnection&) = delete;
    TMySqlConnection& operator=(const TMySqlConnection&) = delete;

    // Closes any open connection, then connects with the settings; LastError on failure.
    bool Connect(const TConnectSettings& settings);
    void Disconnect();
    // True while a connection is open (it may have been dropped by the server).
    bool Connected() const { return Handle != nullptr; }
    // Makes another database the current one; empty names are refused.
    bool SelectDatabase(const QString& database);
    QString Database() const { return Settings.Database; }
    const TConnectSettings& ConnectSettings() const { return Settings; }
    // Asks the server whether the connection still lives.
    bool Ping();
    // Connects again with the last settings and the current database.
    bool Reconnect();

    // Runs one statement; fills rows when it returns a result. Further results of
    // the statement are read and dropped.
    bool Run(const QString& sql, TResultRows* rows = nullptr);
    // Warnings the server counted for the last statement.
    unsigned WarningCount() const;
    // Rows the last change touched.
    unsigned long long AffectedRows() const { return Affected; }
    QString LastError;

private:
    QByteArray Encode(const QString& text) const;
    QString Decode(const char* bytes, unsigned long length) const;
    bool Fail();

    st_mysql* Handle = nullptr;
    TConnectSettings Settings;
    unsigned long long Affected = 0;
};

// The shared query: the statement text, and the stored result while it is open.
class TMySqlQuery {
public:
    explicit TMySqlQuery(TMySqlConnection& connection) : Connection(connection) {}

    QStringList SQL;  // the statement text, one piece per line
    // Runs SQL and keeps its result open at the first row.
    bool Open();
    // Runs SQL without keeping a result; the query stays closed.
    bool Execute();
    void Close();
    bool Active() const { return IsActive; }
    int RecordCount() const { return IsActive ? int(Result.Rows.size()) : 0; }
    bool Eof() const { return !IsActive || Row >= Result.Rows.size(); }
    void First() { Row = 0; }
    void Next() { ++Row; }
    // Index of a column by its name (letter case ignored), -1 when there is none.
    int FieldIndex(const QString& name) const;
    // Value of the current row's column; nullopt for NULL or no such row or column.
    std::optional<QString> Value(int column) const;
    int FieldCount() const { return int(Result.Columns.size()); }
    QString LastError() const { return Connection.LastError; }

private:
    TMySqlConnection& Connection;
    TResultRows Result;
    std::size_t Row = 0;
    bool IsActive = false;
};

// Keeps one thread's use of the work connection together: taken by a factory's
// Connect, given back when the result has been read, the change is executed, or
// the transaction ends. Another thread waits for it; the holding thread may take
// it again.
class TSessionHold {
public:
    void Take();
    // Gives it back when this thread holds it and no transaction is open.
    void Release();
    bool HeldByMe() const;
    void BeginTransaction();
    void EndTransaction();

private:
    mutable std::mutex Lock;
    std::condition_variable Freed;
    std::thread::id Owner;
    bool InTransaction = false;
};

class TDataModule1 {
public:
    TDataModule1() : UniQuery_MySql(UniConn_MySql) {}

    TMySqlConnection UniConn_MySql;      // the work connection of the three factories
    TMySqlQuery UniQuery_MySql;          // the one shared query
    TMySqlConnection UniConn_MySqlTest;  // checks settings the administrator types
    TSessionHold Hold;
};

// The one data module; created and freed by the root object. A worker thread
// makes a data module of its own and factories over it.
inline TDataModule1* DataModule1 = nullptr;
