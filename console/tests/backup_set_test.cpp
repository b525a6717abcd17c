// The files of a backup set and the copy step both engines share: the dump's
// CRC-32, the histories, path mapping between the live system and the set, the
// copy rules, and a file backup that the console's end interrupted and a later
// start resumed.
#include "QL_DataBackupMgr.h"
#include "QL_DataRestoreMgr.h"
#include "console_test.h"
#include "dialogs_fake.h"
#include "shell_fake.h"
#include "uBackupSet.h"
#include "uZLibStream.h"

#include <QBuffer>

#include <zlib.h>

#include <csignal>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The fixture gives each test a temporary folder and an application object, and the tests build
// both sides of a backup in it: source files, the set, and the configuration that the managers
// read. The first tests check single helpers such as checksum, compression, history and path
// mapping. The later ones drive the copy step and the backup and restore managers, then compare
// the files, lists and flags left on disk. The fake dialogs and shell record calls instead of
// showing anything.
class BackupSetTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
    }
    // Ends with a slash, so tests append a relative name directly.
    QString Root() const { return dir_.path() + "/"; }
};

}  // namespace

TEST_F(BackupSetTest, Crc32OfAFileIsZlibsOverTheWholeContent)
{
    // Longer than one read block of 65521 bytes, so the blocks must chain.
    QByteArray big(200003, Qt::Uninitialized);
    // The product stays within int: the largest is 200002 * 7919 = 1583815838, below 2147483647.
    // The content fills three whole blocks and a rest of 3440 bytes, so the short last read is
    // covered too.
    for (int i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) >> 3);
    WriteBytes(Root() + "big", big);
    WriteBytes(Root() + "empty", {});
    EXPECT_EQ(FileCRC32(Root() + "big"),
              crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(big.constData()), big.size()));
    // An empty file and a missing one both give 0, so the value alone doesn't tell a caller
    // whether the file was there.
    EXPECT_EQ(FileCRC32(Root() + "empty"), 0u);
    EXPECT_EQ(FileCRC32(Root() + "missing"), 0u);
}

// A sequential source that hands out at most 7,000 bytes per read.
class TTrickle : public QIODevice {
public:
    // Opens itself, so it can be passed on as a source straight after construction.
    explicit TTrickle(const QByteArray& data) : data_(data) { open(QIODevice::ReadOnly); }
    // Being sequential, the device can't be sought or asked for its total size, so a reader must
    // go on until the data ends.
    bool isSequential() const override { return true; }

protected:
    // Gives the smallest of the room offered, 7000 and what is left, so the copy can't run past
    // the data. With 1048577 bytes that is at least 150 calls, the last full-sized one leaving
    // 5577 bytes. Once all is handed out, it returns 0.
    qint64 readData(char* out, qint64 max) override
    {
        const qint64 n = std::min<qint64>({max, 7000, data_.size() - at_});
        memcpy(out, data_.constData() + at_, size_t(n));
        at_ += n;
        return n;
    }
    // The base class requires this method; -1 refuses any write.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 at_ = 0;
};

TEST_F(BackupSetTest, ParallelDeflateMakesOneStreamThatInflatesToTheInput)
{
    // Sizes around the 1 MB pieces; repeats far apart use the window across pieces.
    QByteArray text;
    // Stops at the first whole line that reaches 3 MB and 17 bytes, so the full text needs a
    // fourth, short piece. The multiplier shares no factor with 100003 and there are fewer lines
    // than that, so no two lines carry the same number.
    for (int i = 0; text.size() < 3 * 1024 * 1024 + 17; ++i)
        text += "INSERT INTO t VALUES (" + QByteArray::number(i * 7919 % 100003) + ", 'row');\n";
    // No input, a single byte, exactly one piece, one byte into a second piece, and several
    // pieces.
    for (qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(1024 * 1024), qsizetype(1024 * 1024 + 1),
                           text.size()}) {
        const QByteArray plain = text.left(size);
        QBuffer packed;
        packed.open(QIODevice::ReadWrite);
        ASSERT_TRUE(DeflateParallel(plain, &packed)) << size;
        QByteArray back;
        // Inflating with the ordinary single-stream reader shows that the joined pieces form one
        // valid stream.
        ASSERT_TRUE(ApplyToBytes(InflateStream, packed.data(), &back)) << size;
        EXPECT_EQ(back, plain) << size;
        // The ratio means nothing for tiny inputs: for one byte, size / 3 is 0, and no output can
        // be smaller than that.
        if (size > 1024 * 1024) {
            EXPECT_LT(packed.size(), size / 3) << size;
        }
        // From a source that hands out a few bytes at a time, as a pipe does:
        // the same stream.
        TTrickle trickle(plain);
        QBuffer fromTrickle;
        fromTrickle.open(QIODevice::ReadWrite);
        // Starts at -1 so that the empty input also proves something: the function itself must set
        // the count to 0.
        qint64 read = -1;
        ASSERT_TRUE(DeflateParallel(&trickle, &fromTrickle, &read)) << size;
        EXPECT_EQ(read, size);
        // Equal bytes mean that the output depends on the content alone and not on how the source
        // cut it into reads.
        EXPECT_EQ(fromTrickle.data(), packed.data()) << size;
    }
}

TEST_F(BackupSetTest, HistoryIsWrittenAndReadBackAndADamagedCountReadsEmpty)
{
    const QString file = Path("Log/backlog.txt");
    // The second entry leaves three fields empty, which must come back as empty strings and not
    // drop the entry.
    const QList<TDataLog> entries = {{"2026-01-02 03:04", "A类: 只备份数据库", "1.5 MB", "/b/IMBAK_1/"},
                                     {"", "C类: 备份数据库+文件", "", ""}};
    SaveHistory(file, entries);
    const QList<TDataLog> back = LoadHistory(file);
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0].backtype, "A类: 只备份数据库");
    EXPECT_EQ(back[0].backdir, "/b/IMBAK_1/");
    EXPECT_EQ(back[1].backtime, "");
    // Looks at the raw bytes, because a round trip alone would also pass if both sides used
    // another encoding than the console's code page.
    EXPECT_TRUE(ReadBytes(file).contains(ToAnsi("C类")));

    // Zero, a negative number and a word are no usable counts, so the section [1] that does exist
    // is not read either.
    for (const char* count : {"0", "-3", "many"}) {
        WriteAnsi(file, QString("[config]\r\ncount=%1\r\n[1]\r\nbacktime=x\r\n").arg(count));
        EXPECT_TRUE(LoadHistory(file).isEmpty()) << count;
    }
    WriteAnsi(file, "[config]\r\ncount=1\r\n[1]\r\nbacktime=x\r\n");
    ASSERT_EQ(LoadHistory(file).size(), 1);
    // A key absent from an entry reads as empty text; the entry itself still counts.
    EXPECT_EQ(LoadHistory(file)[0].backdir, "");
    // A count far beyond the entries the file holds reads at once.
    WriteAnsi(file, "[config]\r\ncount=2000000000\r\n[1]\r\nbacktime=x\r\n");
    // Reading has to stop where the entries end instead of trusting the count. One entry past the
    // real one is tolerated, two billion are not.
    const QList<TDataLog> damaged = LoadHistory(file);
    ASSERT_LE(damaged.size(), 2);
    EXPECT_EQ(damaged[0].backtime, "x");
}

TEST_F(BackupSetTest, PathsMapOnlyBelowWholeFolderNames)
{
    // The cases fix the rules: letter case is ignored when matching, while the rest of the path
    // keeps its own, so /DATA/fileark/x becomes /set/FileArk/x. A trailing slash on the source
    // folder makes no difference, the folder itself maps to the target, and an empty source folder
    // maps nothing.
    struct Case {
        const char* path;
        const char* from;
        const char* expected;  // null: not below
    } cases[] = {
        {"/data/FileArk/a/b.txt", "/data/FileArk", "/set/FileArk/a/b.txt"},
        {"/data/FileArk", "/data/FileArk/", "/set/FileArk"},
        {"/DATA/fileark/x", "/data/FileArk", "/set/FileArk/x"},
        {"/data/FileArk2/x", "/data/FileArk", nullptr},
        // The cabinet's path inside another path is no reason to move it there.
        {"/inst/QuillonAppServer/data/FileArk/x", "/data/FileArk", nullptr},
        {"/other/x", "/data/FileArk", nullptr},
        {"/x", "", nullptr},
    };
    for (const Case& c : cases) {
        const auto mapped = MapBelow(c.path, c.from, "/set/FileArk");
        // The placeholder makes an unexpected refusal fail with readable text. In the other branch
        // the mapped value is only read when the expectation fails, which is when it holds one.
        if (c.expected)
            EXPECT_EQ(mapped.value_or("<none>"), c.expected) << c.path;
        else
            EXPECT_FALSE(mapped) << c.path << " -> " << mapped->toStdString();
    }
    // With slashes at the end of both folders, the result still has a single slash at the join.
    EXPECT_EQ(MapBelow("/inst/QuillonAppServer/sysver.db", "/inst/", "/set/").value_or(""),
              "/set/QuillonAppServer/sysver.db");
}

TEST_F(BackupSetTest, CopyKeepsOrOverwritesExistingTargetsAndReportsRealFailures)
{
    WriteBytes(Root() + "src/a.txt", "new");
    WriteBytes(Root() + "dst/a.txt", "old");
    WriteBytes(Root() + "src/b.txt", "b");
    // A plain file takes the place of the folder that b.txt needs, so neither overwrite setting
    // can make that copy succeed.
    WriteBytes(Root() + "dst/blocked", "a file where a folder is needed");
    const QStringList entries = {Root() + "src/a.txt", Root() + "src/b.txt", Root() + "src/gone"};
    // The order matters: the first round must leave "old" in place, and the second then replaces
    // it. The other way round, the target would already hold "new" when the keeping rule is
    // checked.
    for (bool overwrite : {false, true}) {
        QStringList done, failed;
        TCopyJob job;
        job.entries = entries;
        // The return type is spelled out because one branch yields a plain string and the other an
        // optional one.
        job.target = [&](const QString& entry) -> std::optional<QString> {
            if (entry.endsWith("b.txt"))
                return Root() + "dst/blocked/b.txt";
            return MapBelow(entry, Root() + "src", Root() + "dst");
        };
        job.overwrite = overwrite;
        job.done = &done;
        job.failed = &failed;
        job.doneListFile = Root() + "done.txt";
        CopyEntries(job);
        EXPECT_EQ(ReadBytes(Root() + "dst/a.txt"), overwrite ? "new" : "old");
        // The done list holds the entries that were handled, in their order, including the two
        // whose copy failed. Failures are told apart only by the other list.
        EXPECT_EQ(done, entries);
        // The kept target is silent; a copy that could not be made is not.
        EXPECT_EQ(failed, (QStringList{CopyFailedLine(Root() + "src/b.txt", Root() + "dst/blocked/b.txt"),
                                       CopyFailedLine(Root() + "src/gone", Root() + "dst/gone")}))
            << overwrite;
    }
}

TEST_F(BackupSetTest, CopiesCarryTheBytesAndPermissionsAndAFailedOverwriteKeepsTheTarget)
{
    QByteArray big(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    // The pattern repeats every 251 bytes, which doesn't divide a power of two, so blocks of such
    // a size that were swapped or repeated would show.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 131 % 251);
    WriteBytes(Root() + "src/big.bin", big);
    WriteBytes(Root() + "src/run.sh", "#!/bin/sh\n");
    QFile::setPermissions(Root() + "src/run.sh", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    WriteBytes(Root() + "src/empty", {});
    WriteBytes(Root() + "dst/big.bin", "old");
    QStringList done, failed;
    TCopyJob job;
    job.entries = {Root() + "src/big.bin", Root() + "src/run.sh", Root() + "src/empty"};
    job.target = [&](const QString& entry) { return MapBelow(entry, Root() + "src", Root() + "dst"); };
    job.overwrite = true;
    job.done = &done;
    job.failed = &failed;
    job.doneListFile = Root() + "done.txt";
    CopyEntries(job);
    EXPECT_TRUE(failed.isEmpty()) << failed.join("|").toStdString();
    EXPECT_EQ(ReadBytes(Root() + "dst/big.bin"), big);
    EXPECT_EQ(ReadBytes(Root() + "dst/empty"), QByteArray());
    // Qt reports the owner's rights in the bits above 0x0fff and those of the current user, the
    // group and others below. The mask compares the latter three, and the execute right of run.sh
    // shows in the user bits.
    EXPECT_EQ(QFile::permissions(Root() + "dst/run.sh") & 0x0fff, QFile::permissions(Root() + "src/run.sh") & 0x0fff);
    // Hidden files are listed too, so a temporary file left beside the targets would fail the
    // test.
    EXPECT_EQ(QDir(Root() + "dst").entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"big.bin", "empty", "run.sh"}));

    // A source that is gone leaves the older target as it was.
    WriteBytes(Root() + "dst/keep.txt", "kept");
    job.entries = {Root() + "src/missing.txt"};
    // Sends the entry to a target that already exists. Overwriting is still on from above, so
    // keep.txt survives because the copy failed and not because existing targets are kept.
    job.target = [&](const QString&) { return std::optional<QString>(Root() + "dst/keep.txt"); };
    failed.clear();
    CopyEntries(job);
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(ReadBytes(Root() + "dst/keep.txt"), "kept");
    EXPECT_EQ(QDir(Root() + "dst").entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"big.bin", "empty", "keep.txt", "run.sh"}));
}

// A process ended in the middle of a file (here by the limit of its file size,
// which kills it there) leaves nothing of the file under its name: a resumed
// restore that keeps existing files copies it whole instead of keeping a part.
TEST_F(BackupSetTest, CopyEndedInTheMiddleOfAFileLeavesNoPartUnderItsName)
{
    const QByteArray big(3 * 1024 * 1024, 'b');
    WriteBytes(Root() + "src/big.bin", big);
    QDir().mkpath(Root() + "dst");
    QStringList done, failed;
    TCopyJob job;
    job.entries = {Root() + "src/big.bin"};
    job.target = [&](const QString& entry) { return MapBelow(entry, Root() + "src", Root() + "dst"); };
    // With overwriting off, a partial file under the final name would count as an existing target
    // and stay cut short for good.
    job.overwrite = false;
    job.done = &done;
    job.failed = &failed;
    job.doneListFile = Root() + "done.txt";
    // The child works on its own copies of the lists, so what it records doesn't reach the parent;
    // only the files on disk are shared.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writing beyond 1 MB raises SIGXFSZ, whose default action ends the process, so the 3 MB
        // copy is cut off at about a third.
        const rlimit limit{1024 * 1024, 1024 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        CopyEntries(job);
        // Reached only if the copy outlived the limit. It skips the test's teardown, which belongs
        // to the parent, and the normal exit then fails the signal check below.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_FALSE(QFileInfo::exists(Root() + "dst/big.bin"));

    CopyEntries(job);
    // Compared as a plain condition, so a failure doesn't print 3 MB of content.
    EXPECT_TRUE(ReadBytes(Root() + "dst/big.bin") == big);
    EXPECT_TRUE(failed.isEmpty()) << failed.join("|").toStdString();
    // Whatever the killed child left in the folder must be gone after the second run as well.
    EXPECT_EQ(QDir(Root() + "dst").entryList(QDir::Files | QDir::Hidden), QStringList{"big.bin"});
}

TEST_F(BackupSetTest, FileBackupInterruptedAfterFortyFourEntriesResumesFromTheLastSavedOne)
{
    TRecordingDialogs dialogs;
    // Each fake is declared before the scope that holds its address, so it is destroyed after that
    // scope has ended.
    TDialogsScope dialogsScope(&dialogs);
    TRecordingShell shell;
    TShellScope shellScope(&shell);
    const QString upload = Path("xampp/htdocs/uc/www/upload");
    // The folder is an entry of its own at index 0, so file number n sits at index n + 1 and the
    // list has 45 entries, ending with f43.txt at index 44.
    QStringList entries = {upload};
    for (int i = 0; i < 44; ++i) {
        entries << QString("%1/f%2.txt").arg(upload).arg(i, 2, 10, QChar('0'));
        WriteBytes(entries.last(), QByteArray::number(i));
    }
    QDir().mkpath(Root() + "parent");
    const QString lastEntry = entries.last();
    {
        TDataBackupMgr first;
        first.TargetFolder = Root() + "parent";
        first.BackupType = 1;
        first.FileList = entries;
        first.StartTime = "2026-12-12 10:00";
        ASSERT_TRUE(first.PrepareBackup());
        // The console ends while it is about to copy the 45th entry.
        QObject::connect(&first, &TDataTask::Posted, [&](int message) {
            // The handler runs inside the signal's emission, so the exception unwinds through
            // RunBackup and cuts the run off at exactly this entry.
            if (message == WM_BACKUP_STATUS && first.StatusText() == "正在复制：" + lastEntry)
                throw std::runtime_error("console ended");
        });
        first.BackupStart();
        EXPECT_THROW(first.RunBackup(), std::runtime_error);
        // By then 44 entries had been handled, but the list on disk holds only the 40 of the last
        // save, from the folder to f38.txt. The four after it are unknown to a later start.
        EXPECT_EQ(LoadList(first.LogFolder + "BakHadDoneList.txt"), entries.mid(0, 40));
        EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "BakDone"), "0");
    }
    // A file handled before the last save is not copied again.
    WriteBytes(entries[5], "changed after its copy");

    TDataBackupMgr resumed;
    // The resuming manager learns the folder from the configuration the first run left, as a new
    // start would, and shares no object with that run.
    resumed.TargetFolder = ReadIniValue(ClientConfigFile, "appservice", "DBBackupPath");
    ASSERT_TRUE(resumed.PrepareResume());
    // Positions count from 0, so 45 entries end at 44.
    EXPECT_EQ(resumed.MaxPosition(), 44);
    resumed.BackupStart();
    resumed.RunResumedBackup();
    resumed.FinishBackup();
    EXPECT_TRUE(resumed.Succeeded);
    // The resumed run starts again at the last saved entry, since that copy may not have been
    // completed. So f38.txt appears twice: 40 saved lines, 6 from index 39 on, and the closing
    // line make 47.
    EXPECT_EQ(resumed.DoneList, entries.mid(0, 40) + entries.mid(39) + QStringList{"文件备份成功！"});
    EXPECT_EQ(LoadList(resumed.LogFolder + "BakHadDoneList.txt"), resumed.DoneList);
    const QString setUpload = resumed.SetFolder + "QuillonAppServer/xampp/htdocs/uc/www/upload/";
    EXPECT_EQ(ReadBytes(setUpload + "f05.txt"), "5");
    EXPECT_EQ(ReadBytes(setUpload + "f43.txt"), "43");
    EXPECT_EQ(QDir(setUpload).entryList(QDir::Files).size(), 44);
    // Completion is recorded twice, in the set's own descriptor and in the client configuration,
    // and both must agree.
    EXPECT_EQ(ReadBakConf(resumed.SetFolder, "BakDone", ""), "1");
    EXPECT_EQ(ReadBakConf(resumed.SetFolder, "BakFileFinish", ""), "1");
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "BakDone"), "1");
    // A resumed run has no start time of its own.
    ASSERT_EQ(resumed.History.size(), 1);
    EXPECT_EQ(resumed.History[0].backtime, "");
    EXPECT_EQ(resumed.History[0].backtype, "B类: 只备份文件");
    EXPECT_EQ(shell.opened, QStringList{resumed.SetFolder});
    EXPECT_TRUE(dialogs.calls.isEmpty()) << dialogs.calls.join("\n").toStdString();
}

TEST_F(BackupSetTest, ResumedCopyStartsAtTheLastDoneEntryAndAtTheTopWhenNoneWasCopied)
{
    const QStringList entries = {"/s/a", "/s/a/one", "/s/a/two"};
    // The result is the index of the last done line that is also an entry, compared without regard
    // to case. Status lines such as the database's success message match no entry and are passed
    // over: with all three entries done and a closing message, the answer is 2. With no match it
    // is 0.
    const struct {
        const char* name;
        QStringList done;
        int first;
    } cases[] = {
        {"nothing done", {}, 0},
        {"the last saved entry, in other letters", {"/s/a", "/S/A/ONE"}, 1},
        {"after the database, the first entry", {"数据库备份成功！", "/s/a"}, 0},
        {"the copy had ended", {"/s/a", "/s/a/one", "/s/a/two", "文件备份成功！"}, 2},
        {"only the database was backed up", {"数据库备份成功！"}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResumeIndex(entries, c.done), c.first) << c.name;
}

TEST_F(BackupSetTest, FileBackupWithoutAnInstallRootFailsInsteadOfSkippingEveryEntry)
{
    TRecordingShell shell;
    TShellScope shellScope(&shell);
    ConsoleFolder = Root() + "console/";
    WriteBytes(ConsoleFolder + "xampp/htdocs/uc/www/upload/a.txt", "a");
    QDir().mkpath(Root() + "parent");
    TDataBackupMgr mgr;
    mgr.TargetFolder = Root() + "parent";
    mgr.BackupType = 1;
    mgr.FileList = {ConsoleFolder + "xampp/htdocs/uc/www/upload/a.txt"};
    ASSERT_TRUE(mgr.PrepareBackup());
    mgr.BackupStart();
    mgr.RunBackup();
    mgr.FinishBackup();
    // A run that can't place its files in the set must end as failed: no history entry, and both
    // flags stay "0" as for an unfinished backup.
    EXPECT_FALSE(mgr.Succeeded);
    EXPECT_TRUE(mgr.History.isEmpty());
    EXPECT_EQ(ReadBakConf(mgr.SetFolder, "BakDone", ""), "0");
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "BakDone"), "0");
    EXPECT_TRUE(LoadList(mgr.LogFolder + "BakFailedList.txt").first().startsWith("文件备份失败！"));
}

TEST_F(BackupSetTest, ResumeRefusesASetItCannotContinue)
{
    TRecordingDialogs dialogs;
    TDialogsScope dialogsScope(&dialogs);
    const QString set = Root() + "IMBAK_20260101000000/";
    // The cases go through the refusals: no descriptor, a backup already finished, a descriptor
    // without a type, and a set that lacks only its file list.
    struct Case {
        QByteArray bakConf;  // empty: no BakConf.ini
        bool fileList;
        const char* warning;
    } cases[] = {
        {"", true, "找不到描述文件，备份失败！"},
        {"[BakConf]\r\nBackupType=1\r\nBakDone=1\r\n", true, "此备份目录不是上次的目录，备份失败！"},
        {"[BakConf]\r\nBakDone=0\r\n", true, "此备份目录不是上次的目录，备份失败！"},
        {"[BakConf]\r\nBackupType=1\r\nBakDone=0\r\n", false, "找不到旧的备份列表，备份失败！"},
    };
    for (const Case& c : cases) {
        // Starts from an empty set folder, or the descriptor and list of the previous case would
        // still be there.
        QDir(set).removeRecursively();
        QDir().mkpath(set);
        if (!c.bakConf.isEmpty())
            WriteBytes(set + "BakConf.ini", c.bakConf);
        if (c.fileList)
            WriteBytes(set + "BakLog/BakFileList.txt", "/x\r\n");
        // Set to "0" first, so the "1" expected afterwards can only come from the refusal, which
        // ends the pending resume.
        WriteIniValue(ClientConfigFile, "appservice", "BakDone", "0");
        dialogs.calls.clear();
        TDataBackupMgr mgr;
        mgr.TargetFolder = set;
        EXPECT_FALSE(mgr.ResumeBackup());
        EXPECT_EQ(dialogs.calls, QStringList{QString("错误提示|") + c.warning});
        EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "BakDone"), "1");
    }
    dialogs.calls.clear();
    TDataBackupMgr mgr;
    mgr.TargetFolder = Root() + "missing";
    EXPECT_FALSE(mgr.ResumeBackup());
    EXPECT_EQ(dialogs.calls, QStringList{"错误提示|找不到备份目录，备份失败！"});
}

TEST_F(BackupSetTest, RestoreRefusesASetItCannotReadWithItsOwnText)
{
    TRecordingDialogs dialogs;
    TDialogsScope dialogsScope(&dialogs);
    const QString set = Root() + "IMBAK_20260101000000/";
    QByteArray packedText;
    // A valid packed script, used whole where the dump must not be the reason for the refusal, and
    // cut to 5 bytes where it must be.
    ASSERT_TRUE(ApplyToBytes(DeflateStream, "SELECT 1;", &packedText));
    // Each case names all dialogs it expects, in order. A set of type 2 without a dump brings two:
    // the missing script, then the notice that the whole restore was given up.
    struct Case {
        const char* name;
        QByteArray bakConf;   // empty: no BakConf.ini
        QByteArray dump;      // empty: no Database_bak.db
        bool resume;
        bool fileList;
        QStringList warnings;
    } cases[] = {
        {"unknown type", "[BakConf]\r\nBackupType=7\r\n", {}, false, false, {"错误提示|备份文件已被破坏，无法识别！"}},
        {"no type", "[BakConf]\r\nDBSize=1\r\n", {}, false, false, {"错误提示|备份文件已被破坏，无法识别！"}},
        {"unfinished backup", "[BakConf]\r\nBackupType=0\r\nDBSize=9\r\nBakDone=0\r\n", packedText, false, false,
         {"错误提示|此备份没有完成，不能用于还原！"}},
        {"no dump", "[BakConf]\r\nBackupType=0\r\n", {}, false, false, {"错误提示|找不到脚本文件！"}},
        {"damaged dump", "[BakConf]\r\nBackupType=0\r\n", "not zlib", false, false, {"错误提示|脚本文件解压失败！"}},
        {"cut dump", "[BakConf]\r\nBackupType=0\r\n", packedText.left(5), false, false,
         {"错误提示|脚本文件解压失败！"}},
        {"type 2 without dump", "[BakConf]\r\nBackupType=2\r\n", {}, false, false,
         {"错误提示|找不到脚本文件！", "错误提示|数据库还原失败，系统已放弃还原！请检查数据库配置是否正确。"}},
        {"resume without descriptor", {}, {}, true, true, {"错误提示|找不到描述文件，还原失败！"}},
        {"resume of an unfinished backup", "[BakConf]\r\nBackupType=1\r\nBakDone=0\r\n", {}, true, true,
         {"错误提示|此还原目录不是上次的目录，还原失败！"}},
        {"resume of a finished restore", "[BakConf]\r\nBackupType=1\r\nBakDone=1\r\nResDone=1\r\n", {}, true,
         true, {"错误提示|此还原目录不是上次的目录，还原失败！"}},
        {"resume without list", "[BakConf]\r\nBackupType=1\r\nBakDone=1\r\nResDone=0\r\n", {}, true, false,
         {"错误提示|找不到旧的还原列表文件，还原失败！"}},
    };
    for (const Case& c : cases) {
        QDir(set).removeRecursively();
        QDir().mkpath(set);
        if (!c.bakConf.isEmpty())
            WriteBytes(set + "BakConf.ini", c.bakConf);
        if (!c.dump.isEmpty())
            WriteBytes(set + "Database_bak.db", c.dump);
        if (c.fileList)
            WriteBytes(set + "ResLog/ResFileList.txt", "/x\r\n");
        WriteIniValue(ClientConfigFile, "appservice", "ResDone", "0");
        dialogs.calls.clear();
        TDataRestoreMgr mgr;
        mgr.TargetFolder = set;
        // Resumed restores refuse in one call and also clear the pending flag. New ones go through
        // the check first and are then started anyway, to show that the restore itself refuses
        // too.
        if (c.resume) {
            EXPECT_FALSE(mgr.ResumeRestore()) << c.name;
            EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "ResDone"), "1") << c.name;
        } else {
            mgr.CalcStart();
            mgr.CheckBackupSet();
            // A total of 0 is how the check tells that nothing can be restored.
            EXPECT_EQ(mgr.TotalSize, 0) << c.name << ": a restore could start";
            if (mgr.BackupType == 0) {
                EXPECT_FALSE(mgr.RestoreDatabase()) << c.name;
            } else if (mgr.BackupType == 2) {
                EXPECT_FALSE(mgr.RestoreDatabaseAndFiles(false)) << c.name;
            }
            // Unpacking that failed halfway must not leave its temporary script in the set.
            EXPECT_FALSE(QFileInfo::exists(set + "tmp_Database_bak.db")) << c.name;
        }
        // Delivers events still in the queue, so that a warning posted rather than shown directly
        // is recorded before the comparison.
        QCoreApplication::processEvents();
        EXPECT_EQ(dialogs.calls, c.warnings) << c.name;
    }
}
