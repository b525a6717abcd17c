// The suite's databases and a console tree with uploaded files for the backup
// and restore tests: orb5, quillondb, smsdb and quillonmsg of the private server
// created from their scripts (the dump scripts name the suite's own databases, so the
// programs that use this load them anew from db/ at their end), the console's
// settings pointing at that server, the recording fakes, and ways to compare
// the databases and the files before and after.
#pragma once

#include "QL_DataBackupMgr.h"
#include "QL_DataRestoreMgr.h"
#include "config_files.h"
#include "console_dbtest.h"
#include "dialogs_fake.h"
#include "shell_fake.h"
#include "system_fake.h"
#include "uConfigTemplates.h"
#include "uMain.h"
#include "uSuiteServices.h"
#include "uZLibStream.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <zlib.h>

inline const char* const Databases[] = {"orb5", "quillondb", "smsdb", "quillonmsg"};

inline void DropSuiteDatabases()
{
    for (const char* db : Databases)
        quillon::testing::exec("", std::string("DROP DATABASE IF EXISTS `") + db + "`");
}

struct BackupSuite {
    static constexpr const char* kStem = "backup";
    static std::string Prepare(const std::string&) { return {}; }
};

// Records the service commands, runs the scripts and measures the disks for real.
class TServiceRecordingSystem : public TRecordingSystem {
public:
    TRunResult RunAndWait(const QString& file, const QString& folder, const QString& parameters) override
    {
        calls << "run " + file;
        return real.RunAndWait(file, folder, parameters);
    }
    std::int64_t FreeDiskBytes(const QString& folder) override { return real.FreeDiskBytes(folder); }
    TLinuxSystem real{50};
};

// The recording dialogs, shell and service system, in use while it lives.
struct TRecordingFakes {
    TRecordingDialogs dialogs;
    TDialogsScope dialogsScope{&dialogs};
    TRecordingShell shell;
    TShellScope shellScope{&shell};
    TServiceRecordingSystem system;
    TSystemScope systemScope{&system};
};

// Relative path -> SHA-1 of the content, for every file below the folder.
inline QMap<QString, QByteArray> Hashes(const QString& folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out[QDir(folder).relativeFilePath(path)] = QCryptographicHash::hash(ReadBytes(path), QCryptographicHash::Sha1);
    }
    return out;
}

class BackupTreeTest : public ConsoleDatabaseTest<BackupSuite> {
protected:
    static void TearDownTestSuite()
    {
        // The suite's databases as the tests that share the server expect them.
        quillon::testing::fresh_databases("");
        ConsoleDatabaseTest<BackupSuite>::TearDownTestSuite();
    }
    void SetUp() override
    {
        ConsoleDatabaseTest<BackupSuite>::SetUp();
        TestApp();
        InstallShippedTemplates(ConsoleFolder);
        QDir().mkpath(ConsoleFolder + WebConfFolder);
        SaveDBConfig(config_.IP, config_.Port, config_.DBUserName, config_.DBPsw);
        // The installation's statements that measure the databases.
        const QString shipped =
            qEnvironmentVariable("QUILLON_SOURCE_DIR") + "/suite/settings/QuillonAppServer/DBConfig.db";
        for (const char* key : {"SqlStr3", "SqlStr4"}) {
            const QString statement = IniReadString(shipped, "MySqlConn", key);
            ASSERT_FALSE(statement.isEmpty()) << key;
            WriteIniValue(DBConfigFile, "MySqlConn", key, statement);
        }
        DropSuiteDatabases();
        for (const char* script : {"ORB5_DBInitialize.sh", "Quillondb_DBInitialize.sh", "SMSDB_DBInitialize.sh"})
            ASSERT_TRUE(GenerateFromTemplate(script) && RunDBScript(script)) << script;
        IMRoot = new TIMRoot;
        IMRoot->LoadDBConfig();
        WriteIniValue(SysVerFile, "Version", "OldsysVer", "1.0");
        WriteIniValue(SysVerFile, "Version", "NewsysVer", "2.0");
        QDir().mkpath(dir_.path() + "/QuillonDIDazura");
        QDir().mkpath(Parent());
    }
    void TearDown() override
    {
        CloseMainWindow();
        ConsoleDatabaseTest<BackupSuite>::TearDown();
    }
    QString Parent() const { return dir_.path() + "/backups"; }

    // The steps of a backup into `parent` (Parent() when empty) and of a
    // restore, run one after the other without a worker.
    void Backup(TDataBackupMgr& mgr, int type, const QString& parent = {})
    {
        mgr.TargetFolder = parent.isEmpty() ? Parent() : parent;
        QDir().mkpath(mgr.TargetFolder);
        mgr.BackupType = type;
        mgr.StartTime = "2026-12-12 10:00";
        mgr.CalcStart();
        mgr.Calculate();
        ASSERT_TRUE(mgr.PrepareBackup());
        mgr.BackupStart();
        mgr.RunBackup();
        mgr.FinishBackup();
    }
    void Restore(TDataRestoreMgr& mgr, const QString& set, int copyType)
    {
        mgr.TargetFolder = set;
        mgr.CopyType = copyType;
        mgr.StartTime = "2026-12-12 11:00";
        mgr.CalcStart();
        mgr.CheckBackupSet();
        ASSERT_TRUE(mgr.PrepareRestore());
        mgr.RestoreStart();
        mgr.RunRestore();
        mgr.FinishRestore();
    }

    // The console's main window on the root object, its status page first.
    void ShowMainWindow()
    {
        IMRoot->ShowMainForm();
        main_ = FrmQuillonCfgMain.data();
        ASSERT_TRUE(main_);
        DBState = 1;
    }
    void CloseMainWindow()
    {
        DBState = 0;
        delete main_.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The databases as a dump without dates or comments, and without the tables'
    // next AUTO_INCREMENT values: the schema update that follows every restore
    // inserts its seed rows again, ignored as duplicates, which moves the
    // counters but no row.
    static QByteArray CanonicalDump()
    {
        return QString::fromUtf8(DumpOf({"--skip-dump-date", "--skip-comments", "--databases", "orb5", "quillondb",
                                         "smsdb", "quillonmsg"}))
            .remove(QRegularExpression(" AUTO_INCREMENT=\\d+"))
            .toUtf8();
    }
    // What mariadb-dump writes of the private server with these arguments.
    static QByteArray DumpOf(const QStringList& arguments)
    {
        const quillon::testing::TestDb& db = quillon::testing::testdb();
        QProcess dump;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MYSQL_PWD", Q(db.password));
        dump.setProcessEnvironment(env);
        dump.start("mariadb-dump", QStringList{"--protocol=tcp", "--host=" + Q(db.host),
                                               "--port=" + QString::number(db.port), "--user=" + Q(db.user)}
                                       + arguments);
        if (!dump.waitForFinished(60000) || dump.exitCode() != 0)
            ADD_FAILURE() << dump.readAllStandardError().toStdString();
        return dump.readAllStandardOutput();
    }

    // Files of the upload folders and the file cabinet.
    QMap<QString, QByteArray> CoveredFiles() const
    {
        QMap<QString, QByteArray> out;
        QStringList folders(std::begin(UploadFolders), std::end(UploadFolders));
        folders << "FileArk";
        for (const QString& folder : folders) {
            const QMap<QString, QByteArray> files = Hashes(ConsoleFolder + folder);
            for (auto it = files.begin(); it != files.end(); ++it)
                out[folder + "/" + it.key()] = it.value();
        }
        return out;
    }

    QPointer<TFrmQuillonCfgMain> main_;
};
