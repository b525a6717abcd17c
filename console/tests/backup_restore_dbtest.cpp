// Backup and restore against the private MariaDB server and a real file tree:
// the dump made and loaded by the real mariadb clients, the files copied both
// ways, the services stopped and started around a restore, a load that fails,
// and one backup on the manager's own worker with its messages in order.
// The dump scripts name the suite's own databases, so this program works on
// orb5, quillondb, smsdb and quillonmsg of the private server and loads them anew
// from db/ at the end.
#include "backup_fixture.h"

namespace {

class BackupRestoreTest : public BackupTreeTest {};

}  // namespace

TEST_F(BackupRestoreTest, RestoreBringsBackTheDatabaseAndEveryFileOfTheBackup)
{
    TRecordingFakes fakes;
    auto& dialogs = fakes.dialogs;
    auto& system = fakes.system;

    quillon::testing::exec("smsdb", "INSERT INTO t_smsparam (paramkey, paramvalue) VALUES ('kept', '中文')");
    // The message archive: a period table of the importer and a user name.
    quillon::testing::exec("quillonmsg", "CREATE TABLE msg_202612 (id int PRIMARY KEY, body text) ENGINE=InnoDB");
    quillon::testing::exec("quillonmsg", "INSERT INTO msg_202612 VALUES (1, '存档消息')");
    quillon::testing::exec("quillonmsg", "INSERT INTO t_user_vcard (JID, Name) VALUES ('zoe@quillon.local', '佐伊')");
    WriteBytes(Path("xampp/htdocs/xms/www/headpicture/u1.png"), QByteArray(3000, 'p'));
    WriteBytes(Path("xampp/htdocs/uc/www/upload/deep/doc.txt"), "document");
    WriteBytes(Path("FileArk/dept/plan.xls"), "cabinet file");
    const QByteArray dumpBefore = CanonicalDump();
    const QMap<QString, QByteArray> filesBefore = CoveredFiles();

    std::int64_t filesSize = 3000 + 8 + 12;
    for (const char* file : {SysVerFile, ClientConfigFile, DBConfigFile})
        filesSize += QFileInfo(Path(file)).size();

    TDataBackupMgr backup;
    Backup(backup, 2);
    ASSERT_TRUE(backup.Succeeded) << backup.StatusText().toStdString() << dialogs.calls.join("|").toStdString();
    // The installation's statements measure every database of the suite.
    EXPECT_EQ(std::to_string(backup.DBSize),
              quillon::testing::scalar("", "SELECT SUM(data_length + index_length) FROM information_schema.tables "
                                           "WHERE table_schema IN ('orb5', 'quillondb', 'smsdb', 'quillonmsg')"));
    EXPECT_EQ(backup.FileSize, filesSize);
    const QString set = backup.SetFolder;
    EXPECT_TRUE(QFileInfo(set).fileName().isEmpty() && set.contains("/IMBAK_"));
    const QByteArray packed = ReadBytes(set + "Database_bak.db");
    ASSERT_FALSE(packed.isEmpty());
    const auto zlibCrc = crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(packed.constData()), packed.size());
    EXPECT_EQ(ReadBakConf(set, "dbcrc", ""), QString::number(static_cast<qint32>(zlibCrc)));
    EXPECT_EQ(ReadBytes(set + "FileArk/dept/plan.xls"), "cabinet file");
    EXPECT_EQ(QDir(set).entryList({"*_bak.sql"}, QDir::Files), QStringList()) << "the plain dump is left";
    EXPECT_EQ(backup.DoneList.first(), "数据库备份成功！");
    EXPECT_EQ(backup.DoneList.last(), "文件备份成功！");
    EXPECT_EQ(backup.History.size(), 1);
    EXPECT_EQ(backup.History[0].backdir, set);
    EXPECT_TRUE(ReadBytes(Path("Log/log.txt")).contains(ToAnsi("  C.数据库+文件备份 完毕")));

    // Database and files change after the backup.
    quillon::testing::exec("smsdb", "DELETE FROM t_smsparam WHERE paramkey = 'kept'");
    quillon::testing::exec("smsdb", "INSERT INTO t_smsparam (paramkey, paramvalue) VALUES ('later', '1')");
    quillon::testing::exec("quillonmsg", "INSERT INTO msg_202612 VALUES (2, '备份之后')");
    quillon::testing::exec("quillonmsg", "DELETE FROM t_user_vcard");
    WriteBytes(Path("xampp/htdocs/uc/www/upload/deep/doc.txt"), "changed");
    QFile::remove(Path("FileArk/dept/plan.xls"));
    ASSERT_NE(CanonicalDump(), dumpBefore);

    TDataRestoreMgr restore;
    Restore(restore, set, 1);
    ASSERT_TRUE(restore.Succeeded) << restore.StatusText().toStdString() << dialogs.calls.join("|").toStdString();
    EXPECT_EQ(CanonicalDump(), dumpBefore);
    EXPECT_EQ(quillon::testing::scalar("quillonmsg", "SELECT GROUP_CONCAT(body) FROM msg_202612"), "存档消息");
    EXPECT_EQ(quillon::testing::scalar("quillonmsg", "SELECT Name FROM t_user_vcard"), "佐伊");
    const QMap<QString, QByteArray> filesAfter = CoveredFiles();
    for (auto it = filesBefore.begin(); it != filesBefore.end(); ++it)
        EXPECT_EQ(filesAfter.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(ReadIniValue(SysVerFile, "Version", "OldsysVer"), "2.0") << "the schema update did not run";
    EXPECT_EQ(ReadBakConf(set, "ResDone", ""), "1");
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "ResDone"), "1");
    ASSERT_EQ(restore.History.size(), 1);
    EXPECT_EQ(restore.History[0].backtype, "B类: 全部覆盖已有文件");
    EXPECT_FALSE(QFileInfo::exists(set + "tmp_Database_bak.db"));

    // Every service but the database server is stopped before the load and
    // started after the files are back.
    QStringList stops, starts;
    int load = -1, lastStop = -1, firstStart = -1;
    for (int i = 0; i < system.calls.size(); ++i) {
        const QString& call = system.calls[i];
        if (call.startsWith("stop ")) {
            stops << call.mid(5);
            lastStop = i;
        } else if (call.startsWith("start ")) {
            starts << call.mid(6);
            if (firstStart < 0)
                firstStart = i;
        } else if (call == "run mysql_restore.sh") {
            load = i;
        }
    }
    EXPECT_FALSE(stops.contains(MySqlServiceName));
    EXPECT_FALSE(stops.isEmpty());
    EXPECT_TRUE(lastStop < load && load < firstStart) << system.calls.join("\n").toStdString();
    EXPECT_EQ(QSet<QString>(stops.begin(), stops.end()).subtract({starts.begin(), starts.end()}), QSet<QString>());
    EXPECT_TRUE(dialogs.calls.isEmpty()) << dialogs.calls.join("\n").toStdString();
}

// A set made while the dump held orb5, quillondb and smsdb alone restores those
// and leaves the message archive as it is.
TEST_F(BackupRestoreTest, ASetOfTheThreeDatabaseShapeRestoresThemAndKeepsTheArchive)
{
    TRecordingFakes fakes;
    quillon::testing::exec("smsdb", "INSERT INTO t_smsparam (paramkey, paramvalue) VALUES ('kept', '1')");
    const QByteArray threeDatabases = DumpOf({"--single-transaction", "--routines", "--events", "--databases",
                                              "orb5", "quillondb", "smsdb"});
    ASSERT_TRUE(threeDatabases.contains("CREATE DATABASE") && !threeDatabases.contains("quillonmsg"));
    const QString set = Parent() + "/IMBAK_20261201100000/";
    WriteBytes(set + "BakConf.ini", "[BakConf]\r\nBackupType=0\r\nBakDone=1\r\nDBSize=10\r\n");
    QByteArray packed;
    ASSERT_TRUE(ApplyToBytes(DeflateStream, threeDatabases, &packed));
    WriteBytes(set + "Database_bak.db", packed);

    quillon::testing::exec("smsdb", "DELETE FROM t_smsparam WHERE paramkey = 'kept'");
    quillon::testing::exec("quillonmsg", "INSERT INTO t_user_vcard (JID, Name) VALUES ('zoe@quillon.local', '佐伊')");
    TDataRestoreMgr restore;
    Restore(restore, set, 0);
    ASSERT_TRUE(restore.Succeeded) << restore.StatusText().toStdString()
                                   << fakes.dialogs.calls.join("|").toStdString();
    EXPECT_EQ(quillon::testing::scalar("smsdb", "SELECT paramvalue FROM t_smsparam WHERE paramkey = 'kept'"), "1");
    EXPECT_EQ(quillon::testing::scalar("quillonmsg", "SELECT Name FROM t_user_vcard"), "佐伊");
}

TEST_F(BackupRestoreTest, RestoreWhoseLoadFailsIsReportedFailedAndKeepsTheVersion)
{
    TRecordingFakes fakes;
    auto& system = fakes.system;
    const QString set = Parent() + "/IMBAK_20261212100000/";
    WriteBytes(set + "BakConf.ini", "[BakConf]\r\nBackupType=0\r\nBakDone=1\r\nDBSize=10\r\n");
    QByteArray packed;
    ASSERT_TRUE(ApplyToBytes(DeflateStream, "THIS IS NOT SQL;\n", &packed));
    WriteBytes(set + "Database_bak.db", packed);

    TDataRestoreMgr restore;
    Restore(restore, set, 0);
    EXPECT_FALSE(restore.Succeeded);
    EXPECT_EQ(restore.StatusText(), "数据库还原失败！请检查数据库服务器配置是否正确。");
    EXPECT_EQ(ReadIniValue(SysVerFile, "Version", "OldsysVer"), "1.0");
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "ResDone"), "0");
    EXPECT_EQ(ReadBakConf(set, "ResDone", ""), "0");
    EXPECT_TRUE(restore.History.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path("Log/restorelog.txt")));
    // The services come back all the same.
    EXPECT_TRUE(system.calls.last().startsWith("start ")) << system.calls.join("\n").toStdString();
}

// The dump flows from the script into the set while it runs: a backup counts
// only when the script ended well after dumping something.
TEST_F(BackupRestoreTest, BackupCountsOnlyWhenTheScriptDumpedAndEndedWell)
{
    TRecordingFakes fakes;
    const struct {
        const char* name;
        const char* body;  // after dump='...' is set
        bool backedUp;
    } cases[] = {
        {"dumps and ends well", "printf 'SELECT 1;\\n' >\"$dump.part\"\nmv \"$dump.part\" \"$dump\"", true},
        {"dumps a part and fails", "printf 'SELECT' >\"$dump.part\"\nexit 2", false},
        {"never dumps, ends well", "exit 0", false},
        {"dumps nothing, ends well", ": >\"$dump.part\"\nmv \"$dump.part\" \"$dump\"", false},
    };
    for (const auto& c : cases) {
        WriteBytes(Path("ConfigModel/mysql_backup.sh"),
                   QByteArray("#!/bin/sh\nset -eu\ndump='mypath\\backupfile.sql'\n") + c.body + "\n");
        QDir(Parent()).removeRecursively();
        QDir().mkpath(Parent());
        TDataBackupMgr backup;
        Backup(backup, 0);
        EXPECT_EQ(backup.Succeeded, c.backedUp) << c.name;
        EXPECT_EQ(QFileInfo::exists(backup.SetFolder + DumpFile), c.backedUp) << c.name;
        const QString dump = ReadIniValue(ClientConfigFile, "appservice", "DBRestorePathName");
        EXPECT_FALSE(QFileInfo::exists(dump) || QFileInfo::exists(dump + ".part")) << c.name;
    }
}

// The dump flows into the client through a pipe: a load counts only when the
// script read all of it, and a script that never opens it does not hang the restore.
TEST_F(BackupRestoreTest, RestoreCountsOnlyWhenTheScriptReadTheWholeDump)
{
    TRecordingFakes fakes;
    const QString set = Parent() + "/IMBAK_20261212100000/";
    WriteBytes(set + "BakConf.ini", "[BakConf]\r\nBackupType=0\r\nBakDone=1\r\nDBSize=10\r\n");
    QByteArray packed;
    ASSERT_TRUE(ApplyToBytes(DeflateStream, QByteArray("-- a comment line of the dump\n").repeated(200000), &packed));
    WriteBytes(set + "Database_bak.db", packed);

    const struct {
        const char* name;
        const char* body;  // after dump='...' is set
        bool restored;
    } cases[] = {
        {"reads it all", "wc -c <\"$dump\" >/dev/null", true},
        {"never opens it, ends well", "exit 0", false},
        {"never opens it, fails", "exit 3", false},
        {"reads a part, ends well", "head -c 100 <\"$dump\" >/dev/null", false},
    };
    for (const auto& c : cases) {
        WriteBytes(Path("ConfigModel/mysql_restore.sh"),
                   QByteArray("#!/bin/sh\ndump='mypath\\backupfile.sql'\n") + c.body + "\n");
        TDataRestoreMgr restore;
        Restore(restore, set, 0);
        EXPECT_EQ(restore.Succeeded, c.restored) << c.name;
        EXPECT_EQ(ReadIniValue(SysVerFile, "Version", "OldsysVer"), c.restored ? "2.0" : "1.0") << c.name;
        WriteIniValue(SysVerFile, "Version", "OldsysVer", "1.0");
    }
}

TEST_F(BackupRestoreTest, BackupOnItsWorkerPostsItsMessagesInOrder)
{
    TRecordingDialogs dialogs;
    TDialogsScope dialogsScope(&dialogs);
    TRecordingShell shell;
    TShellScope shellScope(&shell);
    TDataBackupMgr mgr;
    QSignalSpy spy(&mgr, &TDataTask::Posted);
    QStringList statuses;
    QObject::connect(&mgr, &TDataTask::Posted, &mgr, [&](int message) {
        if (message == WM_BACKUP_STATUS)
            statuses << mgr.StatusText();
    }, Qt::DirectConnection);
    mgr.TargetFolder = Parent();
    mgr.BackupType = 0;
    mgr.StartTime = "2026-12-12 10:00";
    ASSERT_TRUE(mgr.StartBackup());
    EXPECT_FALSE(mgr.StartBackup()) << "a second run started while the first runs";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mgr.Running(); }, 60000));
    mgr.Wait();
    QList<int> messages;
    for (const QList<QVariant>& args : spy)
        messages << args.at(0).toInt();
    EXPECT_EQ(messages, (QList<int>{WM_BACKUP_SETMAX, WM_BACKUP_SETPOS, WM_BACKUP_DISABLE, WM_BACKUP_BUSY,
                                    WM_BACKUP_STATUS, WM_BACKUP_STATUS, WM_BACKUP_SETPOS, WM_BACKUP_ENABLE,
                                    WM_BACKUP_IDLE}));
    EXPECT_EQ(statuses, (QStringList{"正在备份数据库，请稍候......", "数据库备份完毕！"}));
    EXPECT_EQ(mgr.Position(), 100);
    EXPECT_TRUE(mgr.Succeeded);
    // What the worker asked of the user-interface thread arrives there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shell.opened.isEmpty(); }, 5000));
    EXPECT_EQ(shell.opened, QStringList{mgr.SetFolder});
}
