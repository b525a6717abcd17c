// Backup engine: measures a backup beforehand, backs the suite's databases and
// uploaded files up into a new backup set, resumes an interrupted backup and
// keeps the backup history.
//
// The dialog sets the input fields, connects to Posted (queued) and calls
// StartCalculate, StartBackup or ResumeBackup; the worker announces each change
// by a message number and the dialog reads the value back. The steps are public
// so that they can run without a worker.
#pragma once

#include "uBackupSet.h"
#include "uDataTask.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

enum : int {
    WM_BACKUP_SETMAX = 0x591,
    WM_BACKUP_SETPOS = 0x592,
    WM_BACKUP_STATUS = 0x593,
    WM_BACKUP_SIZE = 0x594,
    WM_BACKUP_BUSY = 0x595,
    WM_BACKUP_IDLE = 0x596,
    WM_BACKUP_ENABLE = 0x597,
    WM_BACKUP_DISABLE = 0x598,
};

class TDataBackupMgr : public TDataTask {
    Q_OBJECT
public:
    TDataBackupMgr();
    ~TDataBackupMgr() override;

    // The history of Log/backlog.txt; SaveHistory writes it back.
    void AddHistoryEntry();

    // Workers; each answers false while another worker of this manager runs.
    bool StartCalculate();
    // Needs TargetFolder (the parent), BackupType and StartTime, after a calculation.
    bool StartBackup();
    // Needs TargetFolder: the set folder of ClientConfig.db DBBackupPath.
    bool ResumeBackup();

    // The steps.
    void CalcStart();
    void Calculate();
    std::int64_t GetDatabaseSize();
    std::int64_t GetFilesSize();
    void CollectFiles(QStringList& list);
    // Creates the set and its descriptor; false when no worker is to start.
    bool PrepareBackup();
    void BackupStart();
    void RunBackup();
    bool BackupDatabase();
    bool BackupFiles(bool resume);
    bool BackupDatabaseAndFiles(bool resume);
    void FinishBackup();
    // Reads the interrupted set; false (with its warning) when it cannot resume.
    bool PrepareResume();
    void RunResumedBackup();

    int BakDone = -1, BakDBFinish = -1, BakFileFinish = -1;
    QString DBSizeText, FileSizeText, TotalSizeText;
    QString TargetFolder;
    int BackupType = -1;
    std::int64_t DBSize = 0, FileSize = 0, TotalSize = 0;
    QString StartTime;
    QString BackupDir;
};
