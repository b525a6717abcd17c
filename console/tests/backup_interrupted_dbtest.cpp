// Backups and restores that do not end as planned: the console killed in the
// middle of a backup's dump, of its file copy and of a restore's load (of the
// last backup's set and of an older one), and a backup or a restore whose disk
// fills up (a small file system mounted for the test, which needs root).
//
// The killed console is data_task_console: the real dialogs and managers in a
// process of their own, run as a person runs them and killed with SIGKILL at a
// chosen moment. A dump or a load is caught half-way by a stand-in for the
// database client placed first on that process's PATH: it lets the first half
// of the dump through and holds the rest. A copy is caught by the program's own
// hold at a progress position half-way down the file list. The next start is the
// console's main window in this process: its status page offers to resume, the
// answer Yes opens the dialog, which resumes the run.
// The dump scripts name the suite's own databases, so this program works on
// orb5, quillondb, smsdb and quillonmsg of the private server and loads them anew
// from db/ at the end.
#include "backup_fixture.h"
#include "backup_pages.h"

#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/mount.h>

using namespace backup_pages;

namespace {

constexpr const char* kResumeBackup = "警告|系统检测到上次备份未完成，是否要继续执行上次的备份？";
constexpr const char* kResumeRestore = "警告|系统检测到上次还原未完成，是否要继续执行上次的还原？";

// What a set holds, to compare two sets made of the same data: every entry by
// its path inside the set, a file by its content. The dump counts by its plain
// text without the moment it was made; the descriptor by its values but the
// dump's CRC-32 (which follows that moment) and the sizes of the files (which
// count ClientConfig.db, which every run changes); the copy of ClientConfig.db,
// which names the set and the moment of its dump, and the done list, which a
// resumed run extends, only by their presence.
QString SetContents(const QString& set)
{
    QStringList out;
    QDirIterator it(set, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = QDir(set).relativeFilePath(info.filePath());
        QByteArray content;
        if (info.isDir()) {
            content = "folder";
        } else if (!info.isFile()) {
            content = "not a file";
        } else if (name == DumpFile) {
            if (!ApplyToBytes(InflateStream, ReadBytes(info.filePath()), &content))
                content = "damaged";
            content = QString::fromUtf8(content).remove(QRegularExpression("-- Dump completed on [^\n]*")).toUtf8();
        } else if (name == BakConfFile) {
            for (const QString& key : IniReadSectionKeys(info.filePath(), BakConfSection))
                if (key != "dbcrc" && key != "FileSize" && key != "TotalSize")
                    content += (key + "=" + ReadBakConf(set, key, "") + " ").toUtf8();
        } else if (name == "QuillonAppServer/ClientConfig.db" || name == "BakLog/BakHadDoneList.txt") {
            content = "file";
        } else {
            content = ReadBytes(info.filePath());
        }
        if (content.size() > 40 && name != BakConfFile)
            content = QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        out << name + ": " + QString::fromUtf8(content);
    }
    out.sort();
    return out.join("\n");
}

// data_task_console on this test's console folder.
class TKilledConsole {
public:
    TKilledConsole(const QString& mode, const QString& folder, const QProcessEnvironment& env)
    {
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(qEnvironmentVariable("DATA_TASK_CONSOLE"), {ConsoleFolder, mode, folder});
    }
    ~TKilledConsole()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    // Waits for a line that starts with `prefix`; false when the program ends
    // or the time is up first.
    bool WaitForLine(const QString& prefix, int timeoutMs = 120000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            while (process_.canReadLine()) {
                lines_ << QString::fromUtf8(process_.readLine()).trimmed();
                if (lines_.last().startsWith(prefix))
                    return true;
            }
            if (process_.state() == QProcess::NotRunning && !process_.canReadLine())
                return false;
            process_.waitForReadyRead(100);
        }
        return false;
    }
    // SIGKILL, as a machine that goes down ends the console.
    bool Kill()
    {
        ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
        return process_.waitForFinished(10000) && process_.exitStatus() == QProcess::CrashExit;
    }
    QString Lines() const { return lines_.join("\n"); }

private:
    QProcess process_;
    QStringList lines_;
};

// A file system of its own, of `bytes`, mounted at `folder` while this lives
// (which needs root).
class TSmallDisk {
public:
    TSmallDisk(const QString& folder, qint64 bytes) : folder_(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        const QByteArray size = "size=" + QByteArray::number(bytes);
        mounted_ = mount("tmpfs", folder_.constData(), "tmpfs", MS_NOSUID | MS_NODEV, size.constData()) == 0;
        if (!mounted_)
            error_ = std::strerror(errno);
    }
    ~TSmallDisk()
    {
        if (mounted_)
            umount2(folder_.constData(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }

private:
    QByteArray folder_;
    bool mounted_ = false;
    std::string error_;
};

class BackupInterruptedTest : public BackupTreeTest {
protected:
    void SetUp() override
    {
        BackupTreeTest::SetUp();
        if (HasFatalFailure())
            return;
        for (const char* folder : UploadFolders)
            QDir().mkpath(Path(folder));
        quillon::testing::exec("smsdb", "INSERT INTO t_smsparam (paramkey, paramvalue) VALUES ('kept', '中文')");
        WriteBytes(Path("xampp/htdocs/xms/www/headpicture/u1.png"), QByteArray(3000, 'p'));
        WriteBytes(Path("xampp/htdocs/uc/www/upload/deep/doc.txt"), "document");
        for (int i = 0; i < 60; ++i)
            WriteBytes(Path(QString("FileArk/dept%1/file%2.txt").arg(i % 3).arg(i)), QByteArray(100 + i, 'f'));
        QDir().mkpath(dir_.path() + "/scm");
        QDir().mkpath(dir_.path() + "/tmp");
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("QUILLON_SCM_DIR", dir_.path() + "/scm");
        env_.insert("TMPDIR", dir_.path() + "/tmp");
    }
    // The killed console's database client `program` held after `bytes` of the
    // dump that flows through it: its output (the backup's dump) or, when it
    // reads a pipe, its input (the restore's load). The stand-in makes the file
    // "held" in Hold() when it holds and "ended" when it has ended; once the file
    // "release" is there, a dump goes on into the pipe that the killed console
    // no longer reads, and a load breaks off.
    QProcessEnvironment HoldingClient(const char* program, qint64 bytes, bool input)
    {
        const QString real = QStandardPaths::findExecutable(program);
        EXPECT_FALSE(real.isEmpty()) << program;
        QString script = input ? R"(#!/bin/sh
[ -p /dev/stdin ] || exec 'REAL' "$@"
{ head -c BYTES; : >'HOLD/held'; until [ -e 'HOLD/release' ]; do sleep 0.02; done; } | 'REAL' "$@"
)"
                               : R"(#!/bin/sh
'REAL' "$@" | { head -c BYTES; : >'HOLD/held'; until [ -e 'HOLD/release' ]; do sleep 0.02; done; cat; }
)";
        script += "status=$?\n: >'HOLD/ended'\nexit $status\n";
        script.replace("REAL", real).replace("BYTES", QString::number(bytes)).replace("HOLD", Hold());
        const QString stub = Hold() + "/bin/" + program;
        WriteBytes(stub, script.toUtf8());
        QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = env_;
        env.insert("PATH", Hold() + "/bin:" + env.value("PATH"));
        return env;
    }
    QString Hold() const { return dir_.path() + "/hold"; }
    // Lets the held client go and waits until it has ended.
    static bool Release(const QString& hold)
    {
        WriteBytes(hold + "/release", {});
        return QTest::qWaitFor([&] { return QFileInfo::exists(hold + "/ended"); }, 30000);
    }

    // The console starts again: the root object reads its files, the main window
    // shows the status page, whose offer to resume is answered Yes.
    void StartConsoleAgain()
    {
        CloseMainWindow();
        delete IMRoot;
        IMRoot = nullptr;
        CreateIMRoot();
        IMRoot->LoadDBConfig();
        ShowMainWindow();
    }
    // The resumed run of the dialog that the offer opened has ended.
    static bool ResumedRunEnded(QPointer<QWidget>& dialog, TDataTask* task, const char* runButton)
    {
        return QTest::qWaitFor([&] { return !dialog.isNull(); }, 60000) && Idle(task, dialog, runButton);
    }

    qint64 PlainDumpSize(const QString& set) const
    {
        QByteArray plain;
        EXPECT_TRUE(ApplyToBytes(InflateStream, ReadBytes(set + DumpFile), &plain));
        return plain.size();
    }

    QProcessEnvironment env_;
};

}  // namespace

TEST_F(BackupInterruptedTest, BackupKilledDuringItsDumpOrCopyIsResumedAtTheNextStartIntoAWholeSet)
{
    TRecordingFakes fakes;
    auto& dialogs = fakes.dialogs;
    dialogs.answer = MB_YES;

    // The set that an uninterrupted backup of this data makes.
    QDir().mkpath(Parent() + "/whole");
    {
        TKilledConsole console("backup", Parent() + "/whole", env_);
        ASSERT_TRUE(console.WaitForLine("ended")) << console.Lines().toStdString();
        ASSERT_EQ(console.Lines(), "ended 1");
    }
    const QString whole = ReadIniValue(ClientConfigFile, "appservice", "DBBackupPath");
    const QString wholeContents = SetContents(whole);
    ASSERT_TRUE(wholeContents.contains(DumpFile) && wholeContents.contains("FileArk/dept1/file1.txt"));
    const qsizetype entries = LoadList(whole + "BakLog/BakFileList.txt").size();
    ASSERT_GT(entries, 60);
    const qint64 dumpSize = PlainDumpSize(whole);

    const struct {
        const char* name;
        bool inDump;  // else in the copy, half-way down the file list
    } cases[] = {{"killed during the dump", true}, {"killed during the copy", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<TDataLog> history = LoadHistory(Path("Log/backlog.txt"));
        const QString parent = Parent() + (c.inDump ? "/dump" : "/copy");
        QDir().mkpath(parent);
        QDir(Hold()).removeRecursively();
        QProcessEnvironment env = c.inDump ? HoldingClient("mariadb-dump", dumpSize / 2, false) : env_;
        if (!c.inDump)
            env.insert("HOLD_AT_POSITION", QString::number(100 + entries / 2));
        {
            TKilledConsole console("backup", parent, env);
            if (c.inDump) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(Hold() + "/held"); }, 60000));
            } else {
                ASSERT_TRUE(console.WaitForLine("held")) << console.Lines().toStdString();
            }
            ASSERT_TRUE(console.Kill());
            EXPECT_EQ(console.Lines(), c.inDump ? "" : QString("held %1").arg(100 + entries / 2));
        }
        if (c.inDump) {
            ASSERT_TRUE(Release(Hold()));
        }

        // The set is half made and not listed as done.
        const QString set = ReadIniValue(ClientConfigFile, "appservice", "DBBackupPath");
        ASSERT_TRUE(set.startsWith(parent + "/IMBAK_")) << set.toStdString();
        EXPECT_NE(SetContents(set).toStdString(), wholeContents.toStdString());
        EXPECT_EQ(ReadBakConf(set, "BakDone", ""), "0");
        EXPECT_EQ(ReadBakConf(set, "BakDBFinish", ""), c.inDump ? "0" : "1");
        EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "BakDone"), "0");
        EXPECT_EQ(LoadHistory(Path("Log/backlog.txt")).size(), history.size());
        if (c.inDump) {
            // The killed dump's pipe is left, as the next start finds it: named by
            // an earlier minute than the dump of the resumed run.
            const QStringList pieces = QDir(set).entryList({"*_bak.sql.part"}, QDir::Files | QDir::System);
            ASSERT_EQ(pieces.size(), 1);
            ASSERT_TRUE(QFile::rename(set + pieces[0], set + "202601010000_bak.sql.part"));
        }

        dialogs.calls.clear();
        StartConsoleAgain();
        ASSERT_TRUE(ResumedRunEnded(UI_DataBackup, IMRoot->DataBackupMgr.get(), "Btn_backup"));
        TDataBackupMgr& resumed = *IMRoot->DataBackupMgr;
        EXPECT_EQ(dialogs.calls.join("\n").toStdString(), kResumeBackup);
        ASSERT_TRUE(resumed.Succeeded) << resumed.StatusText().toStdString();
        EXPECT_EQ(resumed.SetFolder, set);
        EXPECT_EQ(SetContents(set).toStdString(), wholeContents.toStdString());
        EXPECT_EQ(ReadBakConf(set, "dbcrc", ""), QString::number(static_cast<qint32>(FileCRC32(set + DumpFile))));
        const QStringList done = LoadList(set + "BakLog/BakHadDoneList.txt");
        EXPECT_EQ(done.first(), "数据库备份成功！");
        EXPECT_EQ(done.last(), "文件备份成功！");
        EXPECT_EQ(ReadBakConf(set, "BakDone", ""), "1");
        EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "BakDone"), "1");
        const QList<TDataLog> after = LoadHistory(Path("Log/backlog.txt"));
        ASSERT_EQ(after.size(), history.size() + 1);
        EXPECT_EQ(after.last().backtype, "C类: 备份数据库+文件");
        EXPECT_TRUE(UI_DataBackup->close());
    }
}

TEST_F(BackupInterruptedTest, RestoreKilledDuringItsLoadIsResumedAtTheNextStartIntoTheBackedUpState)
{
    TRecordingFakes fakes;
    auto& dialogs = fakes.dialogs;
    dialogs.answer = MB_YES;
    // Database and files change after a backup.
    const auto change = [&](const QString& mark) {
        quillon::testing::exec("smsdb", "INSERT INTO t_smsparam (paramkey, paramvalue) VALUES ('" + S(mark) + "', '1')");
        WriteBytes(Path("xampp/htdocs/uc/www/upload/deep/doc.txt"), mark.toUtf8());
        QFile::remove(Path("FileArk/dept0/file3.txt"));
    };
    const struct {
        const char* name;
        bool laterBackup;  // another backup was made after the restored set's
    } cases[] = {{"the set of the last backup", false}, {"a set older than the last backup", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray dumpBefore = CanonicalDump();
        const QMap<QString, QByteArray> filesBefore = CoveredFiles();
        const qsizetype restores = LoadHistory(Path("Log/restorelog.txt")).size();
        TDataBackupMgr backup;
        Backup(backup, 2, Parent() + "/" + c.name);
        ASSERT_TRUE(backup.Succeeded) << backup.StatusText().toStdString();
        const QString set = backup.SetFolder;
        if (c.laterBackup) {
            change("between the backups");
            TDataBackupMgr later;
            Backup(later, 2, Parent() + "/later");
            ASSERT_TRUE(later.Succeeded) << later.StatusText().toStdString();
        }
        change(QString("after ") + c.name);
        const QByteArray dumpChanged = CanonicalDump();
        ASSERT_NE(dumpChanged, dumpBefore);

        QDir(Hold()).removeRecursively();
        {
            TKilledConsole console("restore", set, HoldingClient("mariadb", PlainDumpSize(set) / 2, true));
            ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(Hold() + "/held"); }, 60000))
                << console.Lines().toStdString();
            ASSERT_TRUE(console.Kill());
            EXPECT_EQ(console.Lines(), "");
        }
        ASSERT_TRUE(Release(Hold()));
        // The databases are half loaded.
        const QByteArray halfLoaded = CanonicalDump();
        EXPECT_NE(halfLoaded, dumpBefore);
        EXPECT_NE(halfLoaded, dumpChanged);
        EXPECT_EQ(ReadBakConf(set, "ResDone", ""), "0");
        EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "ResDone"), "0");
        EXPECT_EQ(LoadHistory(Path("Log/restorelog.txt")).size(), restores);

        dialogs.calls.clear();
        StartConsoleAgain();
        ASSERT_TRUE(ResumedRunEnded(UI_DataRestore, IMRoot->DataRestoreMgr.get(), "Btn_Restore"));
        TDataRestoreMgr& resumed = *IMRoot->DataRestoreMgr;
        EXPECT_EQ(dialogs.calls.join("\n").toStdString(), kResumeRestore);
        ASSERT_TRUE(resumed.Succeeded) << resumed.StatusText().toStdString();
        EXPECT_EQ(resumed.SetFolder, set);
        EXPECT_EQ(CanonicalDump(), dumpBefore);
        const QMap<QString, QByteArray> filesAfter = CoveredFiles();
        for (auto it = filesBefore.begin(); it != filesBefore.end(); ++it)
            EXPECT_EQ(filesAfter.value(it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(ReadIniValue(SysVerFile, "Version", "OldsysVer"), "2.0");
        EXPECT_EQ(ReadBakConf(set, "ResDone", ""), "1");
        EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "ResDone"), "1");
        EXPECT_EQ(LoadHistory(Path("Log/restorelog.txt")).size(), restores + 1);
        EXPECT_TRUE(UI_DataRestore->close());
    }
}

TEST_F(BackupInterruptedTest, BackupIntoADiskThatFillsUpFailsSayingSoAndNoSetIsDone)
{
    constexpr const char* kNoRoom = "备份目录所在磁盘分区没有足够的空间，备份失败！";
    TRecordingFakes fakes;
    auto& dialogs = fakes.dialogs;
    QWidget main;
    IMRoot->MainWindowHandle = &main;
    main.show();
    WriteBytes(Path("FileArk/dept0/growing.bin"), "small while it is measured");
    const struct {
        const char* name;
        int type;
        const char* item;   // its button in the dialog
        bool growDatabase;  // else a file grows
    } cases[] = {
        {"the dump fills it", 0, "  A. 只备份数据库（占用空间小，用时短）", true},
        {"the file copy fills it", 2, "  C. 备份数据库+文件（占用空间很大，用时很长）", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* dialog = IMRoot->ShowDataBackupDialog();
        TDataBackupMgr& mgr = *IMRoot->DataBackupMgr;
        Click(dialog, "Btn_CalculateSize");
        ASSERT_TRUE(Idle(&mgr, dialog, "Btn_backup"));
        // Room for the measured backup, and then some: the dialog lets it start.
        const std::int64_t measured[] = {mgr.DBSize, mgr.FileSize, mgr.TotalSize};
        const QString folder = Parent() + "/small" + QString::number(c.type);
        TSmallDisk disk(folder, measured[c.type] * 11 / 10 + 256 * 1024);
        if (!disk.Mounted())
            GTEST_SKIP() << "a small file system for the backup cannot be mounted: " << disk.Error();
        dialogs.chosenFile = folder;
        Click(dialog, "btn_ViewPath");
        for (QAbstractButton* item : dialog->findChildren<QAbstractButton*>())
            if (item->text() == QString::fromUtf8(c.item))
                item->setChecked(true);
        // The suite goes on working after the measure: far more comes in than
        // the room that is left (random rows, which the dump cannot compress).
        if (c.growDatabase) {
            quillon::testing::exec("quillonmsg", "CREATE TABLE filler (b longblob) ENGINE=InnoDB");
            quillon::testing::exec("quillonmsg", "INSERT INTO filler SELECT RANDOM_BYTES(1024) FROM seq_1_to_4096");
        } else {
            WriteBytes(Path("FileArk/dept0/growing.bin"), QByteArray(4 * 1024 * 1024, 'g'));
        }
        const QList<TDataLog> history = LoadHistory(Path("Log/backlog.txt"));
        dialogs.calls.clear();
        Click(dialog, "Btn_backup");
        ASSERT_TRUE(Idle(&mgr, dialog, "Btn_backup"));
        quillon::testing::exec("quillonmsg", "DROP TABLE IF EXISTS filler");

        EXPECT_EQ(mgr.BackupType, c.type);
        EXPECT_EQ(dialogs.calls, QStringList{QString("错误提示|") + kNoRoom});
        EXPECT_EQ(Text(dialog, "lbl_bakstatus"), kNoRoom);
        EXPECT_FALSE(mgr.Succeeded);
        EXPECT_NE(ReadBakConf(mgr.SetFolder, "BakDone", ""), "1");
        EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "BakDone"), "0");
        EXPECT_EQ(LoadHistory(Path("Log/backlog.txt")).size(), history.size());
        EXPECT_FALSE(LoadList(mgr.LogFolder + "BakHadDoneList.txt").contains("文件备份成功！"));
        EXPECT_TRUE(dialog->close());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(BackupInterruptedTest, RestoreIntoAFileCabinetThatFillsUpFailsSayingSoAndIsNotDone)
{
    TRecordingFakes fakes;
    auto& dialogs = fakes.dialogs;
    WriteBytes(Path("FileArk/dept0/big.bin"), QByteArray(2 * 1024 * 1024, 'b'));
    TDataBackupMgr backup;
    Backup(backup, 1);
    ASSERT_TRUE(backup.Succeeded) << backup.StatusText().toStdString();

    const QString cabinet = dir_.path() + "/cabinet";
    TSmallDisk disk(cabinet, 1024 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "a small file system for the file cabinet cannot be mounted: " << disk.Error();
    WriteIniValue(ClientConfigFile, "appservice", "wjgfilepath", cabinet);
    TDataRestoreMgr restore;
    Restore(restore, backup.SetFolder, 1);
    constexpr const char* kNoRoom = "还原目标所在磁盘分区没有足够的空间，还原失败！";
    EXPECT_EQ(dialogs.calls, (QStringList{"警告|文件柜所在磁盘分区没有足够的还原空间！执行还原可能会失败！",
                                          QString("错误提示|") + kNoRoom}));
    EXPECT_FALSE(restore.Succeeded);
    EXPECT_EQ(restore.StatusText(), kNoRoom);
    EXPECT_EQ(ReadBakConf(backup.SetFolder, "ResDone", ""), "0");
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "ResDone"), "0");
    EXPECT_FALSE(QFileInfo::exists(Path("Log/restorelog.txt")));
}
