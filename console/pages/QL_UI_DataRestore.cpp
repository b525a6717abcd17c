#include "QL_UI_DataRestore.h"

#include "QLSkinEdit.h"
#include "QLSkinPanel.h"
#include "QLSkinProgressBar.h"
#include "QL_DataRestoreMgr.h"
#include "uBackupSet.h"
#include "uConfig.h"
#include "uDialogs.h"
#include "uIMRoot.h"
#include "uPageParts.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPushButton>

namespace {

constexpr int kClientHeight = 395;
constexpr TColor kSizeColor = 0xB5B500;

constexpr const char* kNoticeText =
    "注意：还原时系统将停止服务器，建议在下班后进行还原，以免影响正常工作。";
constexpr const char* kDetailLines[] = {
    "说明：",
    "    文件可能随时有更新。如果选择A方式（不覆盖已有文件），则还原时不会覆盖目录中相同名字的",
    "    文件；如果选择B方式（全部覆盖已有文件），则还原时会覆盖目录中相同名字的文件。",
};
constexpr const char* kChooseText = "1、请选择文件拷贝方式：";
constexpr const char* kPathText =
    "2、请选择要还原的数据存放的路径(例如 E:\\Backup\\QuillonBAK_20120213094944)： ";
constexpr const char* kInfoSizeText = "3、计算还原文件占用空间大小：";
constexpr const char* kCalculateFirstText = "请先执行计算，这过程将花费一定的时间，需耐心等待。";
constexpr const char* kNoDescriptionText = "你所选的目录下找不到的备份描述文件！";
constexpr const char* kNoCalculationText = "请先计算还原文件占用空间大小，然后再执行还原！";
constexpr const char* kNoSetFolderText = "找不到还原目录，无法继续还原";
// Asked before restoring a set of type 0 (database only) and 1 (files only).
constexpr const char* kPartialSetQuestions[] = {
    "警告：\r\n       您备份时只备份了数据库，执行还原后，客户端将有可能出现以下问题：\r\n数据库还原到"
    "备份时的状态，而个人文件柜，企业文件柜，会议室文件柜，头\r\n像，小秘书，通知公告等没有还原到备份"
    "时的状态；导致出现了数据不一致、\r\n某些文件无法下载、点击无响应等后果。(请参考备份说明)\r\n\r\n"
    "我们强烈要求您选择完整的备份来还原。如果您执意继续执行还原，后果自负。\r\n您是否继续执行还原？",
    "警告：\r\n       您备份时只备份了文件，执行还原后，客户端将有可能出现以下问题：\r\n数据库没有还原到"
    "备份时的状态，而个人文件柜，企业文件柜，会议室文件\r\n柜，头像，小秘书，通知公告等还原到备份时的"
    "状态；导致出现了数据不一\r\n致、某些文件无法下载、点击无响应等后果。(请参考备份说明)\r\n\r\n"
    "我们强烈要求您选择完整的备份来还原。如果您执意继续执行还原，后果自负。\r\n您是否继续执行还原？",
};

}  // namespace

TUI_DataRestore::TUI_DataRestore(QWidget* owner)
    : TManagerDialog(owner, "UI_DataRestore", kClientHeight)
{
    setWindowTitle(U("数据还原"));
    QLabel* notice = AddLabel("lbl_Notice", kNoticeText, {17, 16});
    notice->setFont(SongFont());
    notice->adjustSize();
    SetWindowTextColor(notice, clRed);
    auto* detail = new TQLSkinRichEdit(pnl_Center);
    detail->setObjectName("edt_Detail");
    detail->setGeometry(15, 31, 576, 58);
    detail->SetTransparent(true);
    detail->SetBorderVisible(false);
    QStringList lines;
    for (const char* line : kDetailLines)
        lines << U(line);
    detail->setPlainText(lines.join('\n'));
    detail->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Disabled, but its text reads as the dialog's other texts.
    QPalette palette = detail->palette();
    palette.setColor(QPalette::Disabled, QPalette::Text, palette.color(QPalette::Active, QPalette::WindowText));
    detail->setPalette(palette);
    detail->setEnabled(false);
    AddLabel("lbl_Choose", kChooseText, {17, 98});
    AddRadioGroup("rdgrp_CopyType", {25, 119, 166, 70}, {"  A、不覆盖已有文件", "  B、全部覆盖已有文件"}, 1);
    AddLabel("lbl_path", kPathText, {17, 205});
    AddPathEdit({17, 225, 513, 22}, {538, 223, 48, 25});
    AddLabel("lbl_InfoSize", kInfoSizeText, {17, 260});
    Btn_CalculateSize = AddButton("Btn_CalculateSize", "开始计算", {196, 252, 65, 28});
    lbl_InfoSize1 = AddLabel("lbl_InfoSize1", kCalculateFirstText, {54, 287});
    SetWindowTextColor(lbl_InfoSize1, kSizeColor);
    AddProgress({16, 311, 32, 32}, {54, 320, 532, 16}, {22, 354}, "ProcessBar", {58, 351, 396, 15},
                "Btn_Restore", "执行还原", {486, 339, 100, 32});
    SetWindowTextColor(lbl_bakstatus, kSizeColor);

    ConnectTask();
}

void TUI_DataRestore::showEvent(QShowEvent* event)
{
    TDataTaskDialog::showEvent(event);
    edt_FilePath->setText(ReadIniValue(ClientConfigFile, "appservice", "DBBackupPath"));
    if (ReadClientInt("ResDone") == 0)
        ResumeRestore();
}

void TUI_DataRestore::btn_ViewPathClick()
{
    const QString before = edt_FilePath->text();
    const QString folder = ChooseFolder();
    if (folder.isEmpty())
        return;
    edt_FilePath->setText(folder);
    if (folder.compare(before, Qt::CaseInsensitive) == 0)
        return;
    SetLabelText(lbl_InfoSize1, U(kCalculateFirstText));
    bar->SetPosition(0);
    ForgetCalculation();
}

void TUI_DataRestore::Btn_CalculateSizeClick()
{
    const QString folder = CheckedFolder();
    if (folder.isEmpty())
        return;
    if (!QFileInfo::exists(WithSlash(folder) + BakConfFile)) {
        ShowWarning(U(kNoDescriptionText));
        return;
    }
    TDataRestoreMgr* mgr = Manager();
    if (!mgr)
        return;
    mgr->TargetFolder = folder;
    mgr->CopyType = ItemIndex();
    StartQuietly([mgr] { mgr->StartCalculate(); });
}

void TUI_DataRestore::Btn_RestoreClick()
{
    QString folder;
    TDataRestoreMgr* mgr = PrepareRun(folder, kNoCalculationText);
    if (!mgr)
        return;
    if (mgr->BackupType == 0 || mgr->BackupType == 1) {
        const int answer = Dialogs().MessageBox(this, U(kPartialSetQuestions[mgr->BackupType]),
                                                CaptionWarning, TMsgIcon::Question, MB_YES | MB_NO);
        if (answer != MB_YES)
            return;
    }
    mgr->TargetFolder = folder;
    mgr->CopyType = ItemIndex();
    mgr->StartTime = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm");
    StartQuietly([mgr] { mgr->StartRestore(); });
}

void TUI_DataRestore::ResumeRestore()
{
    TDataRestoreMgr* mgr = Manager();
    if (!mgr)
        return;
    // The set of the interrupted restore; the settings of an earlier version name
    // none, and the proposed folder stands.
    const QString interrupted = ReadIniValue(ClientConfigFile, "appservice", RestoreSetKey);
    if (!interrupted.isEmpty())
        edt_FilePath->setText(interrupted);
    const QString folder = edt_FilePath->text().trimmed();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        ShowWarning(U(kNoSetFolderText));
        WriteIniValue(ClientConfigFile, "appservice", "ResDone", "1");
        return;
    }
    mgr->TargetFolder = folder;
    StartQuietly([mgr] { mgr->ResumeRestore(); });
}
