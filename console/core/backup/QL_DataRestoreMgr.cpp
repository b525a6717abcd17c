#include "QL_DataRestoreMgr.h"

#include "uConfig.h"
#include "uConfigTemplates.h"
#include "uDialogs.h"
#include "uPageRefresh.h"
#include "uScriptPipe.h"
#include "uSuiteServices.h"
#include "uSystem.h"
#include "uUtils.h"
#include "uWebLinks.h"
#include "uZLibStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <cstdint>

TDataRestoreMgr::TDataRestoreMgr()
    : TDataTask({WM_RESTORE_SETMAX, WM_RESTORE_SETPOS, WM_RESTORE_STATUS, WM_RESTORE_SIZE, WM_RESTORE_BUSY,
                 WM_RESTORE_IDLE, WM_RESTORE_ENABLE, WM_RESTORE_DISABLE},
                "Log/restorelog.txt")
{
}

TDataRestoreMgr::~TDataRestoreMgr()
{
    Wait();
}

void TDataRestoreMgr::AddHistoryEntry()
{
    const QString type = CopyType == 0 ? "A类: 不覆盖已有文件" : CopyType == 1 ? "B类: 全部覆盖已有文件" : "";
    History.append({StartTime, type, TotalSizeText, TargetFolder});
}

bool TDataRestoreMgr::StartCalculate()
{
    return StartWorker([this] { CalcStart(); }, [this] { CheckBackupSet(); }, [this] { Post(Messages.enable); });
}

bool TDataRestoreMgr::StartRestore()
{
    if (Running() || !PrepareRestore())
        return false;
    return StartWorker([this] { RestoreStart(); }, [this] { RunRestore(); }, [this] { FinishRestore(); });
}

bool TDataRestoreMgr::ResumeRestore()
{
    if (Running() || !PrepareResume())
        return false;
    return StartWorker([this] { RestoreStart(); }, [this] { RunResumedRestore(); }, [this] { FinishRestore(); });
}

void TDataRestoreMgr::CalcStart()
{
    Post(Messages.disable);
    FileList.clear();
    SetFolder = WithSlash(TargetFolder);
}

void TDataRestoreMgr::CheckBackupSet()
{
    if (SetFolder.isEmpty() || !QFileInfo(SetFolder).isDir() || !QFileInfo::exists(SetFolder + BakConfFile))
        return;
    BackupType = ReadBakConfInt(SetFolder, "BackupType", -1);
    if (BackupType < 0 || BackupType > 2) {
        Warn("备份文件已被破坏，无法识别！");
        return;
    }
    // A set whose backup never ended (killed, failed, or waiting to be
    // resumed) may hold half a dump or half the files: it is no set to
    // restore.  (A set without the flag is calculated as before.)
    if (ReadBakConfInt(SetFolder, "BakDone", -1) == 0) {
        BackupType = -1;
        TotalSize = 0;
        Warn("此备份没有完成，不能用于还原！");
        return;
    }
    SetSizeText("正在计算，请耐心等待。。。");
    bool ok = false;
    DBSize = ReadBakConf(SetFolder, "DBSize", "0").trimmed().toLongLong(&ok);
    if (!ok)
        return;
    FileSize = FileArkSize = OtherFileSize = 0;
    CollectFiles(FileList);
    for (const QString& entry : FileList) {
        const std::int64_t size = GetFileSize(entry);
        FileSize += size;
        (MapBelow(entry, SetFolder + "FileArk", "") ? FileArkSize : OtherFileSize) += size;
    }
    TotalSize = DBSize + FileSize;
    TotalSizeText = FormatByteSize(TotalSize);
    const QString cabinet = FileCabinetFolder();
    AppFreeSpace = GetFreeSpace(ConsoleFolder);
    FileArkFreeSpace = GetFreeSpace(cabinet);
    // One volume when the cabinet folder lies on the console's file system.
    const QStorageInfo appVolume(ConsoleFolder), cabinetVolume(cabinet);
    const bool sameVolume = !QFileInfo(cabinet).isDir() || appVolume.rootPath() == cabinetVolume.rootPath();
    if (sameVolume) {
        SetSizeText(QString("数据库：%1   文件：%2 (可用还原空间：%3)   合计：%4")
                        .arg(FormatByteSize(DBSize), FormatByteSize(FileSize), FormatByteSize(AppFreeSpace),
                             TotalSizeText));
        if (AppFreeSpace < TotalSize)
            Warn2("文件所在磁盘分区没有足够的还原空间！执行还原可能会失败！");
    } else {
        SetSizeText(QString("数据库：%1   其它文件：%2 (可用还原空间：%3)\r\n文件柜文件：%4 (可用还原空间：%5)")
                        .arg(FormatByteSize(DBSize), FormatByteSize(OtherFileSize), FormatByteSize(AppFreeSpace),
                             FormatByteSize(FileArkSize), FormatByteSize(FileArkFreeSpace)));
        if (FileArkFreeSpace < FileArkSize)
            Warn2("文件柜所在磁盘分区没有足够的还原空间！执行还原可能会失败！");
        if (AppFreeSpace < OtherFileSize)
            Warn2("其它文件所在磁盘分区没有足够的还原空间！执行还原可能会失败！");
    }
}

void TDataRestoreMgr::CollectFiles(QStringList& list)
{
    list.clear();
    list << SetFolder + "QuillonDIDazura/";
    for (const char* folder : UploadFolders) {
        const QString inSet = SetFolder + "QuillonAppServer/" + folder;
        list << inSet;
        ListFolderFiles(inSet, list);
    }
    list << SetFolder + "FileArk";
    ListFolderFiles(SetFolder + "FileArk", list);
}

std::int64_t TDataRestoreMgr::GetFreeSpace(const QString& folder)
{
    return FreeDiskBytes(folder);
}

bool TDataRestoreMgr::PrepareRestore()
{
    if (TargetFolder.isEmpty() || !QFileInfo(TargetFolder).isDir())
        return false;
    Succeeded = false;
    FileArkFolder = WithSlash(FileCabinetFolder());
    QDir().mkpath(FileArkFolder);
    if (SetFolder.isEmpty())
        SetFolder = WithSlash(TargetFolder);
    LogFolder = SetFolder + "ResLog/";
    QDir().mkpath(LogFolder);
    if (const auto max = MaxPositionOf(BackupType, FileList.size()))
        SetMaxPosition(*max);
    return true;
}

void TDataRestoreMgr::RestoreStart()
{
    SetFolder = WithSlash(TargetFolder);
    FailedList.clear();
    DoneList.clear();
    NoRoom = false;
    Post(Messages.disable);
    SetPosition(0);
    Post(Messages.busy);
    SetStatusText("正在停止服务......");
    if (RootServices())
        RootServices()->StopAllServices();
}

void TDataRestoreMgr::RunRestore()
{
    if (!FileList.isEmpty())
        SaveList(LogFolder + "ResFileList.txt", FileList);
    SetClientValue(RestoreSetKey, TargetFolder);
    SetClientValue("ResDone", "0");
    WriteBakConf(SetFolder, "CopyType", CopyType);
    for (const char* key : {"ResDone", "ResDBFinish", "ResFileFinish"})
        WriteBakConf(SetFolder, key, 0);
    bool ok = false;
    if (BackupType == 0) {
        ok = RestoreDatabase();
        if (ok)
            SetPosition(100);
    } else if (BackupType == 1) {
        ok = RestoreFiles(false);
    } else if (BackupType == 2) {
        ok = RestoreDatabaseAndFiles(false);
    }
    if (ok) {
        TotalSize = 0;
        Succeeded = true;
    }
}

bool TDataRestoreMgr::RestoreDatabase()
{
    SetStatusText("正在检测数据库文件......");
    const QString packed = SetFolder + DumpFile;
    if (!QFileInfo::exists(packed)) {
        Warn("找不到脚本文件！");
        return false;
    }
    if (!DumpIsWhole(SetFolder, packed)) {
        Warn("脚本文件解压失败！");
        return false;
    }
    // The inflated dump reaches the script's client through a pipe in a private
    // folder: inflating and loading run side by side, and no plain copy of the
    // dump is written to disk.
    QTemporaryDir pipeFolder;
    TScriptPipe pipe(pipeFolder.filePath("Database_bak.sql"));
    if (!pipeFolder.isValid() || !pipe.Ready()) {
        Warn("脚本文件解压失败！");
        return false;
    }
    try {
        SetClientValue("DBRestorePathName", pipe.Path());
    } catch (const std::exception&) {
        Warn("保存配置失败！");
        return false;
    }
    if (!GenerateFromTemplate("mysql_restore.sh")) {
        Warn("修改还原脚本失败！");
        return false;
    }
    SetStatusText("正在还原数据库，需1分钟左右，请稍候......");
    // The load counts only when the script ended with success and read the whole
    // dump: a failed load must neither be reported as restored nor record the new
    // schema version.
    pipe.Start(TScriptPipe::TSide::Writing, [&packed](QIODevice* client) {
        QFile source(packed);
        return source.open(QIODevice::ReadOnly) && InflateStream(&source, client);
    });
    const bool ran = RunDBScript("mysql_restore.sh");
    const bool fed = pipe.Finish();
    if (!ran || !fed) {
        SetStatusText("数据库还原失败！请检查数据库服务器配置是否正确。");
        return false;
    }
    const QString newVersion = ReadIniValue(SysVerFile, "Version", "NewsysVer");
    if (GenerateFromTemplate("UpdateSQLScript.sh") && RunDBScript("UpdateSQLScript.sh"))
        WriteIniValue(SysVerFile, "Version", "OldsysVer", newVersion);
    SetStatusText("数据库还原完毕！");
    return true;
}

bool TDataRestoreMgr::RestoreFiles(bool resume)
{
    if (!QFileInfo(SetFolder).isDir())
        return false;
    const QString cabinet = FileCabinetFolder();
    const QString root = InstallRoot();
    if (root.isEmpty()) {
        SetStatusText("文件还原失败！找不到安装目录。");
        FailedList << "文件还原失败！找不到安装目录。";
        return false;
    }
    SetStatusText("正在还原文件，请稍候......");
    const QString set = SetFolder;
    const auto live = [&](const QString& entry) -> std::optional<QString> {
        if (auto mapped = MapBelow(entry, set + "FileArk", cabinet))
            return mapped;
        return MapBelow(entry, set, root);
    };
    if (!CopyFileList("ResHadDoneList.txt", "ResFailedList.txt", resume, live, CopyType == 1)) {
        ReportNoRoom("还原目标所在磁盘分区没有足够的空间，还原失败！");
        return false;
    }
    DoneList << "文件还原成功！";
    SaveList(LogFolder + "ResHadDoneList.txt", DoneList);
    SetStatusText("文件还原完毕......");
    return true;
}

bool TDataRestoreMgr::RestoreDatabaseAndFiles(bool resume)
{
    if (!(resume && ResDBFinish == 1) && !RestoreDatabase()) {
        Warn("数据库还原失败，系统已放弃还原！请检查数据库配置是否正确。");
        return false;
    }
    SetPosition(100);
    WriteBakConf(SetFolder, "ResDone", 0);
    WriteBakConf(SetFolder, "ResDBFinish", 1);
    WriteBakConf(SetFolder, "ResFileFinish", 0);
    if (resume && ResFileFinish == 1)
        return false;
    if (!RestoreFiles(resume))
        return false;
    SetStatusText("数据库+文件还原完毕......");
    return true;
}

void TDataRestoreMgr::FinishRestore()
{
    try {
        if (!DoneList.isEmpty())
            SaveList(LogFolder + "ResHadDoneList.txt", DoneList);
        if (!FailedList.isEmpty()) {
            FailedList << "以上还原失败的文件，可以尝试手动拷贝到相应的还原目录。";
            SaveList(LogFolder + "ResFailedList.txt", FailedList);
        }
        if (Succeeded) {
            static const char* const Lines[] = {"  A.数据库还原 完毕", "  B.文件还原 完毕", "  C.数据库+文件还原 完毕"};
            if (BackupType >= 0 && BackupType <= 2)
                AppendRunLog(Lines[BackupType]);
            WriteBakConf(SetFolder, "ResDone", 1);
            SetClientValue("ResDone", "1");
            WriteBakConf(SetFolder, "ResDBFinish", BackupType == 1 ? 0 : 1);
            WriteBakConf(SetFolder, "ResFileFinish", BackupType == 0 ? 0 : 1);
        }
    } catch (const std::exception&) {
    }
    const QString status = StatusText();
    SetStatusText("正在重启服务......");
    if (RootServices())
        RootServices()->StartAllServices();
    RunOnUiThread([] {
        if (RootPages())
            RootPages()->RefreshStatusPage();
    });
    SetStatusText(status);
    try {
        if (Succeeded) {
            AddHistoryEntry();
            SaveHistory();
        }
    } catch (const std::exception&) {
    }
    const QString logFolder = LogFolder, failedList = LogFolder + "ResFailedList.txt";
    if (!FailedList.isEmpty())
        RunOnUiThread([=] {
            if (QFileInfo(logFolder).isDir())
                ShellOpen(logFolder);
            if (QFileInfo::exists(failedList))
                ShellOpen(failedList);
        });
    Post(Messages.idle);
    Post(Messages.enable);
    RunOnUiThread([] {
        TPageRefresh* pages = RootPages();
        if (!pages)
            return;
        pages->RefreshBackupPage();
        pages->CloseWebOrgPage();
        pages->ReloadWebRoomLabelPage();
        RequestOrgRefresh();
    });
}

bool TDataRestoreMgr::PrepareResume()
{
    const auto giveUp = [](const QString& text) {
        Warn(text);
        SetClientValue("ResDone", "1");
        return false;
    };
    if (TargetFolder.isEmpty() || !QFileInfo(TargetFolder).isDir())
        return false;
    Succeeded = false;
    FileArkFolder = WithSlash(FileCabinetFolder());
    QDir().mkpath(FileArkFolder);
    SetFolder = WithSlash(TargetFolder);
    LogFolder = SetFolder + "ResLog/";
    QDir().mkpath(LogFolder);
    if (!QFileInfo::exists(SetFolder + BakConfFile))
        return giveUp("找不到描述文件，还原失败！");
    BackupType = ReadBakConfInt(SetFolder, "BackupType", -1);
    BakDone = ReadBakConfInt(SetFolder, "BakDone", -1);
    ResDone = ReadBakConfInt(SetFolder, "ResDone", -1);
    ResDBFinish = ReadBakConfInt(SetFolder, "ResDBFinish", -1);
    ResFileFinish = ReadBakConfInt(SetFolder, "ResFileFinish", -1);
    CopyType = ReadBakConfInt(SetFolder, "CopyType", 0);
    if (BakDone != 1 || ResDone == 1)
        return giveUp("此还原目录不是上次的目录，还原失败！");
    if (!QFileInfo::exists(LogFolder + "ResFileList.txt"))
        return giveUp("找不到旧的还原列表文件，还原失败！");
    FileList = LoadList(LogFolder + "ResFileList.txt");
    if (const auto max = MaxPositionOf(BackupType, FileList.size()))
        SetMaxPosition(*max);
    StartTime.clear();
    TotalSizeText.clear();
    return true;
}

void TDataRestoreMgr::RunResumedRestore()
{
    if (BackupType == 0) {
        Succeeded = RestoreDatabase();
        if (Succeeded)
            SetPosition(100);
    } else if (BackupType == 1) {
        Succeeded = RestoreFiles(true);
    } else if (BackupType == 2) {
        Succeeded = RestoreDatabaseAndFiles(true);
    }
}
