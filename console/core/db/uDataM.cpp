/*
 * Wraps the MariaDB client library so that statement texts, result rows and error messages cross
 * it as QString. A connection encodes a statement in its own character set, runs it, and copies
 * the first result into rows that outlive the library's result. The query class keeps such a copy
 * and walks it with a row index, so reading needs no further server traffic. The connection does
 * no locking: threads sharing one must take the session hold before a statement and keep it until
 * the result is read.
 */
#include "uDataM.h"

#include "uAnsi.h"

#include <mysql.h>

#include <cstring>

namespace {

// Every console session behaves the same on any server: no strict mode, and
// backslashes escape inside literals.
constexpr const char* kSessionInit = "SET SESSION sql_mode='NO_ENGINE_SUBSTITUTION'";
constexpr unsigned kConnectTimeoutSeconds = 10;

bool IsGbk(const QString& charSet)
{
    return charSet.compare("gbk", Qt::CaseInsensitive) == 0;
}

}  // namespace

TMySqlConnection::~TMySqlConnection()
{
    Disconnect();
}

bool TMySqlConnection::Connect(const TConnectSettings& settings)
{
    Disconnect();
    Settings = settings;
    // Every name other than gbk becomes utf8mb4, so Encode and Decode have just two cases. This
    // must come before the Encode calls below, which read Settings.CharSet.
    if (!IsGbk(Settings.CharSet))
        Settings.CharSet = "utf8mb4";
    Handle = mysql_init(nullptr);
    if (!Handle) {
        LastError = "out of memory";
        return false;
    }
    const QByteArray charSet = Settings.CharSet.toLatin1();
    // Options take effect only when set between mysql_init and mysql_real_connect.
    mysql_options(Handle, MYSQL_SET_CHARSET_NAME, charSet.constData());
    mysql_options(Handle, MYSQL_INIT_COMMAND, kSessionInit);
    mysql_options(Handle, MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutSeconds);
    // The console loads no client file into a table: a server (or a statement
    // text) asking for one would read any file the console's user may read.
    const unsigned localInfile = 0;
    mysql_optionsv(Handle, MYSQL_OPT_LOCAL_INFILE, &localInfile);
    // Host and port as given, also for "localhost" (which would mean the local
    // socket file to the client library).
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(Handle, MYSQL_OPT_PROTOCOL, &protocol);
    const QByteArray server = Settings.Server.toUtf8();
    const QByteArray user = Encode(Settings.User);
    const QByteArray password = Encode(Settings.Password);
    const QByteArray database = Encode(Settings.Database);
    // An empty database name goes as a null pointer, which selects no default database.
    // CLIENT_MULTI_RESULTS lets a stored procedure return several results, which Run reads to the
    // end.
    if (!mysql_real_connect(Handle, server.constData(), user.constData(), password.constData(),
                            Settings.Database.isEmpty() ? nullptr : database.constData(),
                            unsigned(Settings.Port), nullptr, CLIENT_MULTI_RESULTS)) {
        // Fail takes the message from the handle, so it has to run before the handle is closed.
        Fail();
        mysql_close(Handle);
        Handle = nullptr;
        return false;
    }
    LastError.clear();
    return true;
}

void TMySqlConnection::Disconnect()
{
    if (!Handle)
        return;
    mysql_close(Handle);
    Handle = nullptr;
}

bool TMySqlConnection::SelectDatabase(const QString& database)
{
    if (!Handle) {
        LastError = "not connected";
        return false;
    }
    if (database.isEmpty()) {
        LastError = "no database name";
        return false;
    }
    if (mysql_select_db(Handle, Encode(database).constData()) != 0)
        return Fail();
    // Recorded only after the server accepted it, so Reconnect comes back to the database that was
    // really current.
    Settings.Database = database;
    return true;
}

bool TMySqlConnection::Ping()
{
    if (!Handle) {
        LastError = "not connected";
        return false;
    }
    if (mysql_ping(Handle) != 0)
        return Fail();
    return true;
}

bool TMySqlConnection::Reconnect()
{
    // A copy, because Connect overwrites Settings while it still reads its argument.
    const TConnectSettings settings = Settings;
    return Connect(settings);
}

bool TMySqlConnection::Run(const QString& sql, TResultRows* rows)
{
    Affected = 0;
    if (rows)
        *rows = TResultRows{};
    if (!Handle) {
        LastError = "not connected";
        return false;
    }
    const QByteArray text = Encode(sql);
    if (mysql_real_query(Handle, text.constData(), text.size()) != 0)
        return Fail();
    bool first = true;
    for (;;) {
        MYSQL_RES* result = mysql_store_result(Handle);
        // A null result is normal for a statement without rows, such as an update. When the server
        // announced columns all the same, fetching the rows failed.
        if (!result && mysql_field_count(Handle) != 0)
            return Fail();
        if (first)
            Affected = result ? 0 : mysql_affected_rows(Handle);
        if (result && first && rows) {
            const unsigned columns = mysql_num_fields(result);
            const MYSQL_FIELD* fields = mysql_fetch_fields(result);
            for (unsigned c = 0; c < columns; ++c)
                rows->Columns << Decode(fields[c].name, fields[c].name_length);
            while (MYSQL_ROW row = mysql_fetch_row(result)) {
                const unsigned long* lengths = mysql_fetch_lengths(result);
                std::vector<std::optional<QString>> cells(columns);
                for (unsigned c = 0; c < columns; ++c)
                    if (row[c])
                        cells[c] = Decode(row[c], lengths[c]);
                rows->Rows.push_back(std::move(cells));
            }
        }
        if (result)
            mysql_free_result(result);
        first = false;
        // The answer is 0 for a further result, -1 for none left and positive for an error. The
        // loop must go on to -1, because the library refuses the next statement while results are
        // pending.
        const int next = mysql_next_result(Handle);
        if (next < 0)
            break;
        if (next > 0)
            return Fail();
    }
    LastError.clear();
    return true;
}

unsigned TMySqlConnection::WarningCount() const
{
    return Handle ? mysql_warning_count(Handle) : 0;
}

QByteArray TMySqlConnection::Encode(const QString& text) const
{
    return IsGbk(Settings.CharSet) ? ToAnsi(text) : text.toUtf8();
}

QString TMySqlConnection::Decode(const char* bytes, unsigned long length) const
{
    // Wraps the bytes without copying them, so raw must not outlive this call.
    const QByteArray raw = QByteArray::fromRawData(bytes, qsizetype(length));
    return IsGbk(Settings.CharSet) ? FromAnsi(raw) : QString::fromUtf8(raw);
}

bool TMySqlConnection::Fail()
{
    // Needs an open handle, which each caller has checked. The constant false lets callers write
    // "return Fail()".
    const char* error = mysql_error(Handle);
    LastError = Decode(error, static_cast<unsigned long>(strlen(error)));
    return false;
}

bool TMySqlQuery::Open()
{
    Close();
    if (!Connection.Run(SQL.join("\r\n"), &Result))
        return false;
    IsActive = true;
    Row = 0;
    return true;
}

bool TMySqlQuery::Execute()
{
    Close();
    return Connection.Run(SQL.join("\r\n"));
}

void TMySqlQuery::Close()
{
    IsActive = false;
    Result = TResultRows{};
    Row = 0;
}

int TMySqlQuery::FieldIndex(const QString& name) const
{
    for (int i = 0; i < Result.Columns.size(); ++i)
        if (Result.Columns[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

std::optional<QString> TMySqlQuery::Value(int column) const
{
    if (Eof() || column < 0 || column >= FieldCount())
        return std::nullopt;
    return Result.Rows[Row][std::size_t(column)];
}

void TSessionHold::Take()
{
    std::unique_lock<std::mutex> guard(Lock);
    const auto me = std::this_thread::get_id();
    // A default thread id means nobody holds the session. Takes are not counted: after two Takes
    // by one thread, a single Release frees the session.
    Freed.wait(guard, [&] { return Owner == std::thread::id() || Owner == me; });
    Owner = me;
}

void TSessionHold::Release()
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        // Inside a transaction the call does nothing, so readers and executors can release after
        // each statement without letting another thread in between.
        if (Owner != std::this_thread::get_id() || InTransaction)
            return;
        Owner = std::thread::id();
    }
    Freed.notify_all();
}

bool TSessionHold::HeldByMe() const
{
    std::lock_guard<std::mutex> guard(Lock);
    return Owner == std::this_thread::get_id();
}

void TSessionHold::BeginTransaction()
{
    Take();
    std::lock_guard<std::mutex> guard(Lock);
    InTransaction = true;
}

void TSessionHold::EndTransaction()
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Owner != std::this_thread::get_id())
            return;
        // The flag must be cleared first, or Release would ignore the call. The inner block ends
        // the lock, because Release locks the same mutex again.
        InTransaction = false;
    }
    Release();
}
