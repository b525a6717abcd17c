// Connection factories: one per database ("orb5", "quillondb", "smsdb"), each
// putting the data module's one work connection onto its database before a
// statement, with the statement texts (TMySqlText) and the executor that runs
// them. TTransaction frames a change of several statements.
#pragma once

#include <QString>

#include <atomic>
#include <memory>

class TConfigDB;
class TDataModule1;
class TMySqlExecute;
class TMySqlText;

inline constexpr int DefaultMySqlPort = 3310;

// State of the work connection as the last Connect left it, for the pages; workers
// connect too. 0 untried, 1 connected, 2 connect failed, 3 ODBC path failed.
extern std::atomic<unsigned char> DBState;

class TBaseDBFac {
public:
    TBaseDBFac();
    virtual ~TBaseDBFac();
    TBaseDBFac(const TBaseDBFac&) = delete;
    TBaseDBFac& operator=(const TBaseDBFac&) = delete;

    virtual bool Connect() = 0;
    virtual bool InstallOdbcFromMsi() = 0;
    virtual bool InstallOdbcFromScript() = 0;
    virtual bool Disconnect() = 0;
    void SetConnStr(const QString& connStr) { ConnStr = connStr; }
    void SetDatabaseName(const QString& name) { DatabaseName = name; }

    QString DatabaseName;
    QString ConnStr;  // the ODBC connection text of DBConfig.db
    bool OdbcConnected = false;
    std::unique_ptr<TMySqlText> SqlText;
    std::unique_ptr<TMySqlExecute> Execute;
    // The settings Connect uses; given by the root object.
    const TConfigDB* ConfigDB = nullptr;
};

class TMySqlDBFac : public TBaseDBFac {
public:
    // The data module defaults to the console's one; a worker thread passes its own.
    explicit TMySqlDBFac(TDataModule1* dataModule = nullptr);

    // Takes the session hold and puts the work connection on this factory's
    // database: connects with the settings when it is closed; pings an open one
    // and connects again when the server dropped it. Sets the database state.
    bool Connect() override;
    // Installs nothing: this system has no ODBC driver; the state tells the pages.
    bool InstallOdbcFromMsi() override;
    bool InstallOdbcFromScript() override;
    // Closes the work connection of every factory.
    bool Disconnect() override;

    TDataModule1& DataModule() const;

private:
    bool ConnectFresh();
    bool OpenOdbc();
};

// Port text of the settings as a number; 3310 when it is not one.
int PortOrDefault(const QString& text);

// One change of several statements on a factory's database: connects, starts a
// transaction and holds the session until it ends. Commit commits only when every
// statement ran; any other end rolls back.
//     TTransaction t(*RootDatabases()->IMFactory());
//     if (t.Failed()) return false;
//     t.ExecSQL(first); t.ExecSQL(second);
//     return t.Commit();
class TTransaction {
public:
    explicit TTransaction(TMySqlDBFac& factory);
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    bool Failed() const { return Failure; }
    // Runs one statement unless an earlier one failed; false when it did not run.
    bool ExecSQL(const QString& sql) { return Run(false, sql); }
    // The same for a statement that returns rows: its result stays open for one reader.
    bool Query(const QString& sql) { return Run(true, sql); }
    // Commits when nothing failed, else rolls back; true only when committed.
    bool Commit();

private:
    bool Run(bool rows, const QString& sql);
    void Rollback();
    TMySqlDBFac& Factory;
    bool Started = false;
    bool Failure = false;
    bool Ended = false;
};
