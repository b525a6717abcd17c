// Restore engine: checks a backup set and the free disk space, stops the suite's
// services (never the database server), loads the set's dump and brings the
// schema up to date, copies the set's files back (keeping or overwriting what
// exists), starts the services again, resumes an interrupted restore and keeps
// the restore history. Works with its dialog as the backup engine does.
#pragma once

#include "uBackupSet.h"
#include "uDataTask.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

enum : int {
    WM_RESTORE_SETMAX = 0x599,
    WM_RESTORE_SETPOS = 0x59A,
    WM_RESTORE_ENABLE = 0x59B,
    WM_RESTORE_DISABLE = 0x59C,
    WM_RESTORE_STATUS = 0x59D,
    WM_RESTORE_SIZE = 0x59E,
    WM_RESTORE_BUSY = 0x59F,
    WM_RESTORE_IDLE = 0x5A0,
};

// ClientConfig.db [appservice]: the set folder of the restore started last, as
// the administrator chose it; an interrupted restore resumes from it.
inline constexpr const char* RestoreSetKey = "DBRestorePath";

class TDataRestoreMgr : public TDataTask {
    Q_OBJECT
public:
    TDataRestoreMgr();
    ~TDataRestoreMgr() override;

    void AddHistoryEntry();

    // Needs TargetFolder and CopyType.
    bool StartCalculate();
    // Needs TargetFolder, CopyType and StartTime, after a calculation of that folder.
    bool StartRestore();
    // Needs TargetFolder: the set folder of the interrupted restore.
    bool ResumeRestore();

    // The steps.
    void CalcStart();
    void CheckBackupSet();
    void CollectFiles(QStringList& list);
    // Free bytes for the console's user on the volume of an existing folder, else 0.
    static std::int64_t GetFreeSpace(const QString& folder);
    bool PrepareRestore();
    void RestoreStart();
    void RunRestore();
    bool RestoreDatabase();
    bool RestoreFiles(bool resume);
    bool RestoreDatabaseAndFiles(bool resume);
    void FinishRestore();
    bool PrepareResume();
    void RunResumedRestore();

    QString FileArkFolder;
    int BakDone = -1, ResDone = -1, ResDBFinish = -1, ResFileFinish = -1;
    int BackupType = -1;
    QString TargetFolder;
    int CopyType = 0;
    std::int64_t DBSize = 0, FileSize = 0, FileArkSize = 0, OtherFileSize = 0, TotalSize = 0;
    std::int64_t AppFreeSpace = 0, FileArkFreeSpace = 0;
    QString StartTime;
    QString TotalSizeText;
};
