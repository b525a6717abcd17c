#include "QL_UI_DataBackup.h"

#include "QLSkinEdit.h"
#include "QLSkinProgressBar.h"
#include "QL_DataBackupMgr.h"
#include "uConfig.h"
#include "uDialogs.h"
#include "uIMRoot.h"
#include "uPageParts.h"
#include "uSystem.h"
#include "uUtils.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDateTime>
#include <QFileInfo>
#include <QGroupBox>
#include <QPushButton>

namespace {

constexpr int kClientHeight = 359;
constexpr TColor kPathColor = 0xD3AB76;
constexpr TColor kEditColor = 0xF0F0F0;
constexpr TColor kFreeSizeColor = 0xB5B500;
constexpr int kFullBackup = 2;

constexpr const char* kNoticeText = "注意：建议在下班后进行备份，以免影响正常工作。";
constexpr const char* kInfoSizeText = "1、计算备份文件占用空间大小：";
constexpr const char* kCalculateFirstText = "请先执行计算，这过程将花费一定的时间，需耐心等待。";
constexpr const char* kChooseText = "2、请选择备份方式：";
constexpr const char* kPathText = "3、请选择备份文件存放的路径：";
constexpr const char* kFreeSizeFormat = "当前磁盘分区可用空间为 %1    ";
constexpr const char* kNoCalculationText = "请先计算备份文件占用空间大小，然后再执行备份！";
constexpr const char* kNoRoomText =
    "您选择的磁盘分区剩余空间小于备份文件占用空间的1.1倍，\r\n为确保有足够空间备份，请另选其它磁盘分区！";
constexpr const char* kFullBackupQuestion =
    "警告：\r\n      由于数据库和文件密切关联，且随时有更新，为了避免还原后可能\r\n会造成数据库、文件柜等数据"
    "不一致，我们强烈建议您选择完整备份\r\n\r\n您是否选择完整备份？";
constexpr const char* kNoSetFolderText = "找不到备份目录，无法继续备份";

}  // namespace

bool BackupFits(std::int64_t freeBytes, std::int64_t size)
{
    // In whole numbers: 1.1 times a size in floating point can lie a little above
    // the exact value and refuse a volume with exactly that much room.
    return static_cast<__int128>(freeBytes) * 10 >= static_cast<__int128>(size) * 11;
}

TUI_DataBackup::TUI_DataBackup(QWidget* owner)
    : TManagerDialog(owner, "UI_DataBackup", kClientHeight)
{
    setWindowTitle(U("数据备份"));
    QLabel* notice = AddLabel("lbl_Notice", kNoticeText, {17, 14});
    notice->setFont(SongFont());
    notice->adjustSize();
    SetWindowTextColor(notice, clRed);
    AddLabel("lbl_InfoSize", kInfoSizeText, {17, 45});
    Btn_CalculateSize = AddButton("Btn_CalculateSize", "开始计算", {197, 37, 65, 28});
    lbl_InfoSize1 = AddLabel("lbl_InfoSize1", kCalculateFirstText, {54, 72});
    SetWindowTextColor(lbl_InfoSize1, clGreen);
    AddLabel("lbl_Choose", kChooseText, {17, 100});
    AddRadioGroup("rdgrp_bak", {30, 120, 304, 105},
                  {"  A. 只备份数据库（占用空间小，用时短）", "  B. 只备份文件（占用空间大，用时长）",
                   "  C. 备份数据库+文件（占用空间很大，用时很长）"},
                  kFullBackup);
    AddLabel("lbl_path", kPathText, {17, 235});
    lbl_FreeSize = AddLabel("lbl_FreeSize", "", {195, 234});
    QFont arial("Arial");
    arial.setPixelSize(12);
    lbl_FreeSize->setFont(arial);
    SetWindowTextColor(lbl_FreeSize, kFreeSizeColor);
    AddPathEdit({32, 254, 505, 22}, {543, 251, 48, 25});
    edt_FilePath->SetBorderColor(kPathColor);
    QPalette palette = edt_FilePath->palette();
    palette.setColor(QPalette::Base, ToQColor(kEditColor));
    edt_FilePath->setPalette(palette);
    AddProgress({31, 284, 32, 32}, {69, 293, 516, 16}, {32, 325}, "BackupBar", {69, 324, 352, 15},
                "Btn_backup", "执行备份", {489, 313, 100, 32});
    SetWindowTextColor(lbl_bakstatus, clGreen);
    bar->SetBorderColor(kPathColor);
    bar->SetElementColor(kPathColor);

    connect(radioItems, &QButtonGroup::idClicked, this, &TUI_DataBackup::rdgrp_bakClick);
    ConnectTask();
}

void TUI_DataBackup::showEvent(QShowEvent* event)
{
    TDataTaskDialog::showEvent(event);
    if (ReadClientInt("BakDone") == 0)
        ResumeBackup();
}

void TUI_DataBackup::rdgrp_bakClick()
{
    if (ItemIndex() == kFullBackup)
        return;
    const int answer = Dialogs().MessageBox(this, U(kFullBackupQuestion), CaptionWarning,
                                            TMsgIcon::Question, MB_YES | MB_NO);
    if (answer == MB_YES)
        SetItemIndex(kFullBackup);
}

void TUI_DataBackup::btn_ViewPathClick()
{
    const QString folder = ChooseFolder();
    if (folder.isEmpty())
        return;
    edt_FilePath->setText(folder);
    ShowFreeSpace(FreeDiskBytes(folder));
}

void TUI_DataBackup::ShowFreeSpace(std::int64_t freeBytes)
{
    SetLabelText(lbl_FreeSize, U(kFreeSizeFormat).arg(FormatByteSize(freeBytes)));
}

void TUI_DataBackup::Btn_CalculateSizeClick()
{
    TDataBackupMgr* mgr = Manager();
    if (!mgr)
        return;
    StartQuietly([mgr] { mgr->StartCalculate(); });
}

void TUI_DataBackup::Btn_backupClick()
{
    QString folder;
    TDataBackupMgr* mgr = PrepareRun(folder, kNoCalculationText);
    if (!mgr)
        return;
    const std::int64_t freeBytes = FreeDiskBytes(folder);
    ShowFreeSpace(freeBytes);
    const std::int64_t sizes[] = {mgr->DBSize, mgr->FileSize, mgr->TotalSize};
    const int type = ItemIndex();
    if (!BackupFits(freeBytes, sizes[type])) {
        ShowWarning(U(kNoRoomText));
        return;
    }
    mgr->TargetFolder = folder;
    mgr->BackupType = type;
    mgr->StartTime = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm");
    StartQuietly([mgr] { mgr->StartBackup(); });
}

void TUI_DataBackup::ResumeBackup()
{
    TDataBackupMgr* mgr = Manager();
    if (!mgr)
        return;
    const QString folder = ReadIniValue(ClientConfigFile, "appservice", "DBBackupPath");
    if (!QFileInfo(folder).isDir()) {
        ShowWarning(U(kNoSetFolderText));
        WriteIniValue(ClientConfigFile, "appservice", "BakDone", "1");
        return;
    }
    mgr->TargetFolder = folder;
    StartQuietly([mgr] { mgr->ResumeBackup(); });
}
