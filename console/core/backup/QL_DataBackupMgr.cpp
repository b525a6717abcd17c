#include "QL_DataBackupMgr.h"

#include "uConfig.h"
#include "uConfigTemplates.h"
#include "uDBFactory.h"
#include "uDataM.h"
#include "uDatabases.h"
#include "uDialogs.h"
#include "uEntity.h"
#include "uPageRefresh.h"
#include "uScriptPipe.h"
#include "uSqlExecute.h"
#include "uSystem.h"
#include "uUtils.h"
#include "uWebLinks.h"
#include "uZLibStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

bool DatabaseReachable()
{
    if (!RootDatabases())
        return false;
    const QString ip = ReadIniValue(DBConfigFile, "DBConfig", "IP");
    const QString port = ReadIniValue(DBConfigFile, "DBConfig", "Port");
    const QString user = ReadIniValue(DBConfigFile, "DBConfig", "DBUserName");
    const QString password = ReadIniValue(DBConfigFile, "DBConfig", "DBPsw");
    return RootDatabases()->TestDBConnection(ip, user, QString(), port, password);
}

// Field 0 of the one row of `sql` in `database`, on a connection of the caller's own.
std::int64_t QuerySize(const QString& sql, const char* database)
{
    if (sql.isEmpty())
        return 0;
    TConfigDB config;
    if (!config.LoadFromIni(ConsolePath(DBConfigFile)))
        return 0;
    TDataModule1 module;
    TMySqlDBFac factory(&module);
    factory.SetDatabaseName(database);
    factory.ConfigDB = &config;
    if (!factory.Connect() || !factory.Execute->Query(sql))
        return 0;
    QString text;
    TEntity(&module).GetField(0, text);
    return text.trimmed().toLongLong();
}

// The whole dump, read into memory, compressed as one zlib stream into `packed`.
// Compresses the dump file into the set; false for an empty dump.
bool CompressDump(const QString& dump, const QString& packed)
{
    QFile source(dump);
    QSaveFile target(packed);
    qint64 size = 0;
    return source.open(QIODevice::ReadOnly) && target.open(QIODevice::WriteOnly) &&
           DeflateParallel(&source, &target, &size) && size > 0 && target.commit();
}

constexpr const char* kNoRoomText = "备份目录所在磁盘分区没有足够的空间，备份失败！";
// Less room than one compressed piece of the dump: a dump that failed there
// failed for want of room.
constexpr std::int64_t kDumpPieceBytes = 1024 * 1024;

// Removes the dumps of the set's script ("<yyyymmddhhmm>_bak.sql", ".part" while
// it is written) that a run ended in the middle of its dump left behind, under
// the minute that run began.
void RemoveEarlierDumps(const QString& set)
{
    static const QRegularExpression dumpName("^\\d{12}_bak\\.sql(\\.part)?$");
    for (const QString& name : QDir(set).entryList(QDir::Files | QDir::System | QDir::Hidden))
        if (dumpName.match(name).hasMatch())
            QFile::remove(set + name);
}

}  // namespace

TDataBackupMgr::TDataBackupMgr()
    : TDataTask({WM_BACKUP_SETMAX, WM_BACKUP_SETPOS, WM_BACKUP_STATUS, WM_BACKUP_SIZE, WM_BACKUP_BUSY,
                 WM_BACKUP_IDLE, WM_BACKUP_ENABLE, WM_BACKUP_DISABLE},
                "Log/backlog.txt")
{
}

TDataBackupMgr::~TDataBackupMgr()
{
    Wait();
}

void TDataBackupMgr::AddHistoryEntry()
{
    static const char* const Types[] = {"A类: 只备份数据库", "B类: 只备份文件", "C类: 备份数据库+文件"};
    const QString* sizes[] = {&DBSizeText, &FileSizeText, &TotalSizeText};
    const bool known = BackupType >= 0 && BackupType <= 2;
    History.append({StartTime, known ? Types[BackupType] : "", known ? *sizes[BackupType] : "", BackupDir});
}

bool TDataBackupMgr::StartCalculate()
{
    return StartWorker([this] { CalcStart(); }, [this] { Calculate(); }, [this] { Post(Messages.enable); });
}

bool TDataBackupMgr::StartBackup()
{
    if (Running() || !PrepareBackup())
        return false;
    return StartWorker([this] { BackupStart(); }, [this] { RunBackup(); }, [this] { FinishBackup(); });
}

bool TDataBackupMgr::ResumeBackup()
{
    if (Running() || !PrepareResume())
        return false;
    return StartWorker([this] { BackupStart(); }, [this] { RunResumedBackup(); }, [this] { FinishBackup(); });
}

void TDataBackupMgr::CalcStart()
{
    Post(Messages.disable);
    FileList.clear();
    if (!DatabaseReachable())
        Warn2("连接数据库错误，无法计算数据库占用空间大小");
    SetSizeText("正在计算，请耐心等待。。。");
}

void TDataBackupMgr::Calculate()
{
    DBSize = GetDatabaseSize();
    FileSize = GetFilesSize();
    TotalSize = DBSize + FileSize;
    DBSizeText = FormatByteSize(DBSize);
    FileSizeText = FormatByteSize(FileSize);
    TotalSizeText = FormatByteSize(TotalSize);
    SetSizeText(QString("数据库：%1      文件：%2      合计：%3").arg(DBSizeText, FileSizeText, TotalSizeText));
}

std::int64_t TDataBackupMgr::GetDatabaseSize()
{
    return QuerySize(ReadIniValue(DBConfigFile, "MySqlConn", "SqlStr3"), "orb5") +
           QuerySize(ReadIniValue(DBConfigFile, "MySqlConn", "SqlStr4"), "quillondb");
}

std::int64_t TDataBackupMgr::GetFilesSize()
{
    CollectFiles(FileList);
    std::int64_t sum = 0;
    for (const QString& entry : FileList)
        sum += GetFileSize(entry);
    return sum;
}

void TDataBackupMgr::CollectFiles(QStringList& list)
{
    list.clear();
    list << InstallRoot() + "QuillonDIDazura/" << ConsoleFolder;
    for (const char* file : {SysVerFile, ClientConfigFile, DBConfigFile})
        list << ConsoleFolder + file;
    for (const char* folder : UploadFolders) {
        list << ConsoleFolder + folder;
        ListFolderFiles(ConsoleFolder + folder, list);
    }
    const QString cabinet = FileCabinetFolder();
    list << cabinet;
    ListFolderFiles(cabinet, list);
}

bool TDataBackupMgr::PrepareBackup()
{
    if (TargetFolder.isEmpty() || !QFileInfo(TargetFolder).isDir())
        return false;
    Succeeded = false;
    SetFolder = WithSlash(WithSlash(TargetFolder) + BackupSetName(QDateTime::currentDateTime()));
    BackupDir = SetFolder;
    QDir().mkpath(SetFolder);
    LogFolder = SetFolder + "BakLog/";
    QDir().mkpath(LogFolder);
    try {
        SetClientValue("DBBackupPath", SetFolder);
    } catch (const std::exception&) {
        Warn("保存配置失败！");
        return false;
    }
    if (const auto max = MaxPositionOf(BackupType, FileList.size()))
        SetMaxPosition(*max);
    WriteBakConf(SetFolder, "BackupType", BackupType);
    return true;
}

void TDataBackupMgr::BackupStart()
{
    SetPosition(0);
    Post(Messages.disable);
    FailedList.clear();
    DoneList.clear();
    NoRoom = false;
    Post(Messages.busy);
}

void TDataBackupMgr::RunBackup()
{
    if (!FileList.isEmpty())
        SaveList(LogFolder + "BakFileList.txt", FileList);
    SetClientValue("BakDone", "0");
    WriteBakConf(SetFolder, "BackupType", BackupType);
    WriteBakConf(SetFolder, "DBSize", BackupType == 1 ? 0 : DBSize);
    WriteBakConf(SetFolder, "FileSize", BackupType == 0 ? 0 : FileSize);
    WriteBakConf(SetFolder, "TotalSize", BackupType == 0 ? DBSize : BackupType == 1 ? FileSize : DBSize + FileSize);
    for (const char* key : {"BakDone", "BakDBFinish", "BakFileFinish"})
        WriteBakConf(SetFolder, key, 0);
    if (BackupType == 0) {
        if (BackupDatabase()) {
            SetPosition(MaxPosition());
            Succeeded = true;
        }
    } else if (BackupType == 1) {
        Succeeded = BackupFiles(false);
    } else if (BackupType == 2) {
        Succeeded = BackupDatabaseAndFiles(false);
    }
}

bool TDataBackupMgr::BackupDatabase()
{
    try {
        if (!QFileInfo(TargetFolder).isDir())
            return false;
        if (!GenerateFromTemplate("mysql_backup.sh")) {
            Warn("修改备份脚本失败！");
            return false;
        }
        if (!DatabaseReachable()) {
            Warn2("连接数据库错误，无法备份！");
            return false;
        }
        SetStatusText("正在备份数据库，请稍候......");
        RemoveEarlierDumps(SetFolder);
        // The script dumps into "<dump>.part" and renames it when the dump is
        // complete. That name is a pipe whose bytes are compressed into the set
        // while the dump runs; where no pipe can be made, the dump file is
        // compressed after the script.
        // A bare name (no backup folder set) is the script's, in its working folder.
        const QString dump = QDir(ConsolePath(DBScriptFolder))
                                 .absoluteFilePath(ReadIniValue(ClientConfigFile, "appservice", "DBRestorePathName"));
        const QString packed = SetFolder + DumpFile;
        QSaveFile target(packed);
        qint64 size = 0;
        TScriptPipe pipe(dump + ".part");
        bool ran = false, packedOk = false;
        if (!pipe.Ready()) {
            ran = RunDBScript("mysql_backup.sh");
            packedOk = ran && CompressDump(dump, packed);
        } else if (target.open(QIODevice::WriteOnly)) {
            pipe.Start(TScriptPipe::TSide::Reading, [&](QIODevice* dumped) {
                return DeflateParallel(dumped, &target, &size) && size > 0;
            });
            ran = RunDBScript("mysql_backup.sh");
            packedOk = pipe.Finish() && ran && target.commit();
        }
        // Measured while what was written (and the script's plain dump) still
        // takes its room.
        const bool full = (!ran || !packedOk) && FreeDiskBytes(SetFolder) < kDumpPieceBytes;
        QFile::remove(dump);
        if (full) {
            ReportNoRoom(kNoRoomText);
            return false;
        }
        if (!ran || !packedOk) {
            SetStatusText("数据库备份失败！请检查数据库服务器配置是否正确。");
            FailedList << "数据库备份失败！";
            return false;
        }
        WriteBakConf(SetFolder, "dbcrc", static_cast<std::int32_t>(FileCRC32(packed)));
        DoneList << "数据库备份成功！";
        SetStatusText("数据库备份完毕！");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TDataBackupMgr::BackupFiles(bool resume)
{
    if (!QFileInfo(resume ? SetFolder : TargetFolder).isDir())
        return false;
    const QString cabinet = FileCabinetFolder();
    const QString root = InstallRoot();
    if (root.isEmpty()) {
        // Without the install root no file could be placed in the set.
        SetStatusText("文件备份失败！找不到安装目录。");
        FailedList << "文件备份失败！找不到安装目录。";
        return false;
    }
    SetStatusText("正在备份文件，请稍候......");
    const QString set = SetFolder;
    const auto inSet = [&](const QString& entry) -> std::optional<QString> {
        if (auto mapped = MapBelow(entry, cabinet, set + "FileArk"))
            return mapped;
        return MapBelow(entry, root, set);
    };
    if (!CopyFileList("BakHadDoneList.txt", "BakFailedList.txt", resume, inSet, true)) {
        ReportNoRoom(kNoRoomText);
        return false;
    }
    DoneList << "文件备份成功！";
    SaveList(LogFolder + "BakHadDoneList.txt", DoneList);
    SetStatusText("文件备份完毕......");
    return true;
}

bool TDataBackupMgr::BackupDatabaseAndFiles(bool resume)
{
    if (!BackupDatabase()) {
        if (!NoRoom)
            Warn("数据库备份失败，系统已放弃备份！请检查数据库配置是否正确。");
        return false;
    }
    SetPosition(100);
    WriteBakConf(SetFolder, "BakDone", 0);
    WriteBakConf(SetFolder, "BakDBFinish", 1);
    WriteBakConf(SetFolder, "BakFileFinish", 0);
    if (!BackupFiles(resume))
        return false;
    SetStatusText("数据库+文件备份完毕......");
    return true;
}

void TDataBackupMgr::FinishBackup()
{
    try {
        if (!DoneList.isEmpty())
            SaveList(LogFolder + "BakHadDoneList.txt", DoneList);
        if (!FailedList.isEmpty()) {
            FailedList << "以上备份失败的文件，可以尝试手动拷贝到相应的备份目录。";
            SaveList(LogFolder + "BakFailedList.txt", FailedList);
        }
        if (Succeeded) {
            SetClientValue("LastBackupTime", QDate::currentDate().toString("yyyy-MM-dd"));
            static const char* const Lines[] = {"  A.数据库备份 完毕", "  B.文件备份 完毕", "  C.数据库+文件备份 完毕"};
            if (BackupType >= 0 && BackupType <= 2)
                AppendRunLog(Lines[BackupType]);
            SetClientValue("BakDone", "1");
            WriteBakConf(SetFolder, "BakDone", 1);
            WriteBakConf(SetFolder, "BakDBFinish", BackupType == 1 ? 0 : 1);
            WriteBakConf(SetFolder, "BakFileFinish", BackupType == 0 ? 0 : 1);
            AddHistoryEntry();
            SaveHistory();
        } else {
            WriteBakConf(SetFolder, "BakDone", 0);
            SetClientValue("BakDone", "0");
        }
        const QString logFolder = LogFolder, failedList = LogFolder + "BakFailedList.txt", set = SetFolder;
        const bool failures = !FailedList.isEmpty();
        RunOnUiThread([=] {
            if (failures) {
                if (QFileInfo(logFolder).isDir())
                    ShellOpen(logFolder);
                if (QFileInfo::exists(failedList))
                    ShellOpen(failedList);
            } else if (QFileInfo(set).isDir()) {
                ShellOpen(set);
            }
        });
    } catch (const std::exception&) {
    }
    TotalSize = 0;
    Post(Messages.enable);
    Post(Messages.idle);
    if (RootPages())
        RootPages()->RefreshBackupPage();
}

bool TDataBackupMgr::PrepareResume()
{
    const auto giveUp = [](const QString& text) {
        Warn(text);
        SetClientValue("BakDone", "1");
        return false;
    };
    if (TargetFolder.isEmpty() || !QFileInfo(TargetFolder).isDir())
        return giveUp("找不到备份目录，备份失败！");
    Succeeded = false;
    SetFolder = WithSlash(TargetFolder);
    LogFolder = SetFolder + "BakLog/";
    QDir().mkpath(LogFolder);
    if (!QFileInfo::exists(SetFolder + BakConfFile))
        return giveUp("找不到描述文件，备份失败！");
    BackupType = ReadBakConfInt(SetFolder, "BackupType", -1);
    BakDone = ReadBakConfInt(SetFolder, "BakDone", -1);
    BakDBFinish = ReadBakConfInt(SetFolder, "BakDBFinish", -1);
    BakFileFinish = ReadBakConfInt(SetFolder, "BakFileFinish", -1);
    if (BakDone == 1 || BackupType == -1)
        return giveUp("此备份目录不是上次的目录，备份失败！");
    if (!QFileInfo::exists(LogFolder + "BakFileList.txt"))
        return giveUp("找不到旧的备份列表，备份失败！");
    FileList = LoadList(LogFolder + "BakFileList.txt");
    if (const auto max = MaxPositionOf(BackupType, FileList.size()))
        SetMaxPosition(*max);
    StartTime.clear();
    BackupDir.clear();
    DBSizeText.clear();
    FileSizeText.clear();
    TotalSizeText.clear();
    return true;
}

void TDataBackupMgr::RunResumedBackup()
{
    if (BackupType == 0) {
        Succeeded = BackupDatabase();
        SetPosition(MaxPosition());
    } else if (BackupType == 1) {
        Succeeded = BackupFiles(true);
    } else if (BackupType == 2) {
        Succeeded = BackupDatabaseAndFiles(true);
    }
}
