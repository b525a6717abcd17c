// Backup and restore of a seeded database and a folder of uploaded files by the
// console's engines, against the plain tools in the same run: mariadb-dump piped
// into gzip -9 plus cp -a of the same folders, and gunzip piped into mariadb plus
// cp -a back. Prints seconds and the ratio baseline / ours (above 1: ours is faster).
//
//   backup_bench [database MB] [file MB]      defaults 500 500
//
// Uses the private server named by QUILLON_TESTDB_DIR. It works on the suite's own
// database names (orb5, quillondb, smsdb) and loads them anew from db/ at the end.
#include "QL_DataBackupMgr.h"
#include "QL_DataRestoreMgr.h"
#include "uBackupSet.h"
#include "uConfig.h"
#include "uDataM.h"
#include "uIMRoot.h"
#include "uSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

QString LineOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readLine()).trimmed() : QString();
}

QString Quote(const QString& s)
{
    return "'" + QString(s).replace("'", "'\\''") + "'";
}

int Shell(const QString& command)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start("/bin/bash", {"-c", command});
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

double Seconds(const std::function<bool()>& run)
{
    QElapsedTimer t;
    t.start();
    if (!run()) {
        std::fprintf(stderr, "a measured step failed\n");
        std::exit(1);
    }
    return t.nsecsElapsed() / 1e9;
}

// The services are the stand-ins' business, not this measurement's.
class TNoServices : public TLinuxSystem {
public:
    TSwitchResult SwitchService(const QString&, bool, int) override { return TSwitchResult::Done; }
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int dbMB = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    const int fileMB = argc > 2 ? std::max(1, atoi(argv[2])) : 500;
    const QString dbDir = qEnvironmentVariable("QUILLON_TESTDB_DIR");
    if (dbDir.isEmpty() || !QFile::exists(dbDir + "/port")) {
        std::fprintf(stderr, "QUILLON_TESTDB_DIR must name a running private server (db/testdb.sh start DIR)\n");
        return 1;
    }
    const QString port = LineOf(dbDir + "/port"), user = LineOf(dbDir + "/user"),
                  password = LineOf(dbDir + "/password");
    qputenv("MYSQL_PWD", password.toUtf8());
    const QString client = QString("--protocol=tcp --host=127.0.0.1 --port=%1 --user=%2").arg(port, Quote(user));

    QTemporaryDir work;
    ConsoleFolder = work.path() + "/QuillonAppServer/";
    const QString model = QString(QUILLON_SOURCE) + "/suite/tree/QuillonAppServer/ConfigModel/";
    QDir().mkpath(ConsoleFolder + "ConfigModel");
    for (const char* file : {"mysql_backup.sh", "mysql_restore.sh", "dbscript_lib.sh"})
        QFile::copy(model + file, ConsoleFolder + "ConfigModel/" + file);
    QDir().mkpath(ConsoleFolder + WebConfFolder);
    QDir().mkpath(work.path() + "/QuillonDIDazura");
    SaveDBConfig("127.0.0.1", port, user, password);

    // The database: rows of 960 hexadecimal characters in quillondb.
    const qint64 seedRows = qint64(dbMB) * 1024 * 1024 / 960;
    const QString seed = QString(
        "DROP DATABASE IF EXISTS orb5; DROP DATABASE IF EXISTS quillondb; DROP DATABASE IF EXISTS smsdb;"
        "CREATE DATABASE orb5; CREATE DATABASE smsdb; CREATE DATABASE quillondb;"
        "CREATE TABLE quillondb.bench_rows (id INT PRIMARY KEY, body VARCHAR(1000)) ENGINE=InnoDB;"
        "USE quillondb; INSERT INTO bench_rows SELECT seq, REPEAT(MD5(seq), 30) FROM seq_1_to_%1;").arg(seedRows);
    if (Shell("mariadb " + client + " -e " + Quote(seed)) != 0)
        return 1;
    // The files: 1 MB each, half random bytes and half text, in the upload folder.
    const QString upload = ConsoleFolder + "xampp/htdocs/uc/www/upload/";
    QDir().mkpath(upload);
    for (int i = 0; i < fileMB; ++i) {
        QByteArray bytes(1024 * 1024, 'a');
        QRandomGenerator rng(i);
        rng.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 8);
        QFile f(upload + QString("file%1.bin").arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 1;
    }
    QDir().mkpath(ConsoleFolder + "FileArk");

    TNoServices system;
    TSystemScope systemScope(&system);
    DataModule1 = new TDataModule1;
    IMRoot = new TIMRoot;

    // The console's backup of one type into its own folder; the set's folder.
    const auto oursBackup = [&](int type, const QString& folder, double* seconds) {
        QDir().mkpath(folder);
        TDataBackupMgr backup;
        backup.TargetFolder = folder;
        backup.BackupType = type;
        backup.CollectFiles(backup.FileList);
        *seconds = Seconds([&] {
            if (!backup.PrepareBackup()) {
                std::fprintf(stderr, "backup: the set cannot be made\n");
                return false;
            }
            backup.BackupStart();
            backup.RunBackup();
            if (!backup.Succeeded)
                std::fprintf(stderr, "backup: %s\n", qPrintable(backup.StatusText()));
            // The end of a console's run marks the set done (and opens its
            // folder for the administrator, which a benchmark leaves out).
            else
                WriteBakConf(backup.SetFolder, "BakDone", 1);
            return backup.Succeeded;
        });
        return backup.SetFolder;
    };
    const auto oursRestore = [&](const QString& set) {
        TDataRestoreMgr restore;
        restore.TargetFolder = set;
        restore.CopyType = 1;
        restore.CalcStart();
        restore.CheckBackupSet();
        return Seconds([&] {
            if (!restore.PrepareRestore()) {
                std::fprintf(stderr, "restore: the set cannot be read\n");
                return false;
            }
            restore.RestoreStart();
            restore.RunRestore();
            if (!restore.Succeeded)
                std::fprintf(stderr, "restore: %s\n", qPrintable(restore.StatusText()));
            return restore.Succeeded;
        });
    };
    const QString base = work.path() + "/base/";
    const QString dumpGz = "set -o pipefail; mariadb-dump " + client +
                           " --single-transaction --routines --events --databases orb5 quillondb smsdb | gzip -9 >" +
                           Quote(base + "db.sql.gz");
    const QString copyOut = "cp -a " + Quote(ConsoleFolder + "xampp") + " " + Quote(ConsoleFolder + "FileArk") + " " +
                            Quote(base);
    const QString loadGz = "set -o pipefail; gunzip -c " + Quote(base + "db.sql.gz") + " | mariadb " + client;
    const QString copyBack = "cp -a " + Quote(base + "xampp") + " " + Quote(base + "FileArk") + " " + Quote(ConsoleFolder);
    const auto baseline = [&](const QString& command) { return Seconds([&] { return Shell(command) == 0; }); };

    // The whole: database and files (backup type 2), then each part on its own.
    struct TRow {
        const char* name;
        int type;
        QString backupBase, restoreBase;
        double backup = 0, baseBackup = 0, restore = 0, baseRestore = 0;
    } rows[] = {
        {"database + files", 2, dumpGz + " && " + copyOut, loadGz + " && " + copyBack},
        {"database only", 0, dumpGz, loadGz},
        {"files only", 1, copyOut, copyBack},
    };
    qint64 packedSize = 0, gzSize = 0;
    for (TRow& row : rows) {
        const QString set = oursBackup(row.type, work.path() + "/ours" + QString::number(row.type), &row.backup);
        if (row.type == 2)
            packedSize = QFileInfo(set + DumpFile).size();
        QDir(base).removeRecursively();
        QDir().mkpath(base);
        row.baseBackup = baseline(row.backupBase);
        if (row.type == 2)
            gzSize = QFileInfo(base + "db.sql.gz").size();
        row.restore = oursRestore(set);
        row.baseRestore = baseline(row.restoreBase);
    }

    std::printf("backup_bench: database %d MB (%lld rows), files %d MB; ratio = plain tools' time / ours\n", dbMB,
                seedRows, fileMB);
    for (const TRow& row : rows)
        std::printf("  %-16s backup : ours %6.2f s, mariadb-dump | gzip -9, cp -a %6.2f s, ratio %.2f\n"
                    "  %-16s restore: ours %6.2f s, gunzip | mariadb, cp -a     %6.2f s, ratio %.2f\n",
                    row.name, row.backup, row.baseBackup, row.baseBackup / row.backup, "", row.restore,
                    row.baseRestore, row.baseRestore / row.restore);
    std::printf("  sizes: Database_bak.db %lld bytes, db.sql.gz %lld bytes\n", packedSize, gzSize);
    // The server's suite databases as the other programs on it expect them.
    Shell("mariadb " + client + " -e 'DROP DATABASE orb5; DROP DATABASE quillondb; DROP DATABASE smsdb'");
    Shell(Quote(QString(QUILLON_SOURCE) + "/db/load.sh") + " " + client + " >/dev/null");
    delete IMRoot;
    IMRoot = nullptr;
    return 0;
}
