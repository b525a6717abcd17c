// The dialog "数据备份": measures what a backup takes, checks the free space of
// the chosen folder's volume (1.1 times the size of the chosen kind), and starts
// or resumes a backup of the backup manager (QL_DataBackupMgr), following its
// progress messages.
#pragma once

#include "QL_DataBackupMgr.h"
#include "uDataTaskDialog.h"

#include <cstdint>

class TUI_DataBackup : public TManagerDialog<TDataBackupMgr, &TIMRoot::DataBackupMgr> {
    Q_OBJECT
public:
    explicit TUI_DataBackup(QWidget* owner = nullptr);

    void Btn_CalculateSizeClick();
    void Btn_backupClick();
    void btn_ViewPathClick();
    void rdgrp_bakClick();
    void ResumeBackup();
    void ShowFreeSpace(std::int64_t freeBytes);

protected:
    void CalculateClick() override { Btn_CalculateSizeClick(); }
    void RunClick() override { Btn_backupClick(); }
    void ViewPathClick() override { btn_ViewPathClick(); }
    void showEvent(QShowEvent* event) override;

private:
    QLabel* lbl_FreeSize = nullptr;
};

// Room a backup of `size` bytes needs on its volume: 1.1 times the size.
bool BackupFits(std::int64_t freeBytes, std::int64_t size);
