// The backup overview page and the backup and restore dialogs without a
// database: histories newest first with their counts, the full-backup question,
// the calculation and free-space rules before a backup, the restore set's
// calculation kept or dropped with the chosen folder, the question before a
// partial restore, resuming an interrupted run when a dialog opens, and the
// refused close while a worker runs.
#include "QL_DataBackupMgr.h"
#include "QL_DataRestoreMgr.h"
#include "QL_UI_DataBackup.h"
#include "QLSkinProgressBar.h"
#include "backup_pages.h"
#include "console_test.h"
#include "dialogs_fake.h"
#include "shell_fake.h"
#include "system_fake.h"
#include "uBackupSet.h"
#include "uIMRoot.h"
#include "uUtils.h"
#include "uWindowClass.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <atomic>
#include <thread>

using namespace backup_pages;

namespace {

constexpr const char* kCalculateFirst = "请先执行计算，这过程将花费一定的时间，需耐心等待。";
constexpr const char* kWrongFolder = "错误提示|请选择正确的路径！";
constexpr const char* kBackupNeedsCalculation = "警告|请先计算备份文件占用空间大小，然后再执行备份！";
constexpr const char* kRestoreNeedsCalculation = "警告|请先计算还原文件占用空间大小，然后再执行还原！";
constexpr const char* kNoRoom =
    "错误提示|您选择的磁盘分区剩余空间小于备份文件占用空间的1.1倍，\r\n为确保有足够空间备份，请另选其它磁盘分区！";
constexpr const char* kBusyClose = "警告|您正在执行任务，不允许退出！";

class BackupPagesTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
        CreateIMRoot();
        main_ = std::make_unique<QWidget>();
        auto* dock = new QWidget(main_.get());
        dock->setObjectName("pnlDock");
        new QGridLayout(dock);
        (new QVBoxLayout(main_.get()))->addWidget(dock);
        main_->resize(700, 500);
        IMRoot->MainWindowHandle = main_.get();
        main_->show();
        QDir().mkpath(dir_.path() + "/QuillonDIDazura");
        QDir().mkpath(Parent());
    }
    void TearDown() override
    {
        for (TDataTask* task : {static_cast<TDataTask*>(Backup()), static_cast<TDataTask*>(Restore())})
            task->Wait();
        delete IMRoot;
        IMRoot = nullptr;
        main_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ConsoleFolderTest::TearDown();
    }

    QString Parent() const { return dir_.path() + "/backups"; }
    static TDataBackupMgr* Backup() { return IMRoot->DataBackupMgr.get(); }
    static TDataRestoreMgr* Restore() { return IMRoot->DataRestoreMgr.get(); }

    // Checks an item of the dialog's radio group as a program does: no question.
    static void SetItem(QWidget* form, int item)
    {
        const QList<QAbstractButton*> items = form->findChildren<QAbstractButton*>(
            QRegularExpression("^rdgrp_\\w+_\\d$"));
        for (QAbstractButton* button : items) {
            if (button->objectName().endsWith(QString("_%1").arg(item)))
                button->setChecked(true);
        }
    }
    void ChooseFolder(QWidget* form, const QString& folder)
    {
        dialogs_.chosenFile = folder;
        Click(form, "btn_ViewPath");
    }
    // A backup set folder holding BakConf.ini with these lines and one file.
    QString MakeSet(const QString& name, const QByteArray& conf)
    {
        const QString set = Parent() + "/" + name;
        WriteBytes(set + "/BakConf.ini", "[BakConf]\r\n" + conf);
        WriteBytes(set + "/QuillonAppServer/xampp/htdocs/uc/www/upload/a.txt", "file in the set");
        return set;
    }

    std::unique_ptr<QWidget> main_;
    TRecordingDialogs dialogs_;
    TDialogsScope dialogsScope_{&dialogs_};
    TRecordingSystem system_;
    TSystemScope systemScope_{&system_};
    TRecordingShell shell_;
    TShellScope shellScope_{&shell_};
};

QStringList Row(QTreeWidget* list, int row)
{
    QTreeWidgetItem* item = list->topLevelItem(row);
    return item ? QStringList{item->text(0), item->text(1), item->text(2)} : QStringList();
}

}  // namespace

TEST_F(BackupPagesTest, OverviewListsTheNewestEntryFirstCountsBothHistoriesAndReloadsWhenAsked)
{
    Backup()->History = {{"2026-12-01 10:00", "A类: 只备份数据库", "1MB", "/b/1/"},
                         {"2026-12-02 10:00", "B类: 只备份文件", "2MB", "/b/2/"},
                         {"2026-12-03 10:00", "C类: 备份数据库+文件", "3MB", "/b/3/"}};
    Restore()->History = {{"2026-12-04 11:00", "B类: 全部覆盖已有文件", "3MB", "/b/3/"}};
    QWidget* page = IMRoot->ShowDataBackMgrPage();
    ASSERT_TRUE(page);
    auto* backups = Child<QTreeWidget>(page, "lvBackLog");
    auto* restores = Child<QTreeWidget>(page, "lvRestoreLog");
    ASSERT_TRUE(backups && restores);
    ASSERT_EQ(backups->topLevelItemCount(), 3);
    EXPECT_EQ(Row(backups, 0), (QStringList{"2026-12-03 10:00", "C类: 备份数据库+文件", "3MB"}));
    EXPECT_EQ(Row(backups, 2), (QStringList{"2026-12-01 10:00", "A类: 只备份数据库", "1MB"}));
    EXPECT_EQ(Row(restores, 0), (QStringList{"2026-12-04 11:00", "B类: 全部覆盖已有文件", "3MB"}));
    EXPECT_EQ(Text(page, "lbCount"), "当前备份日志: 3个, 还原日志1个");
    EXPECT_EQ(backups->visualItemRect(backups->topLevelItem(0)).height(), 32);
    EXPECT_EQ(backups->header()->height(), restores->header()->sizeHint().height() + 7)
        << "only the backup list's header is made higher";

    // A finished run asks the page for a reload.
    Backup()->History.append({"2026-12-05 10:00", "A类: 只备份数据库", "4MB", "/b/5/"});
    IMRoot->RefreshBackupPage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return backups->topLevelItemCount() == 4; }, 5000));
    EXPECT_EQ(Row(backups, 0).first(), "2026-12-05 10:00");
    EXPECT_EQ(Text(page, "lbCount"), "当前备份日志: 4个, 还原日志1个");
}

TEST_F(BackupPagesTest, OverviewButtonsOpenEachDialogOnceOverTheDisabledMainWindow)
{
    QWidget* page = IMRoot->ShowDataBackMgrPage();
    Click(page, "Btn_DataBackup");
    ASSERT_TRUE(UI_DataBackup);
    EXPECT_EQ(UI_DataBackup->windowTitle(), "数据备份");
    EXPECT_TRUE(UI_DataBackup->isVisible());
    EXPECT_TRUE(UI_DataBackup->isEnabled());
    EXPECT_EQ(UI_DataBackup->size(), QSize(603, 359));
    EXPECT_FALSE(main_->isEnabled());
    EXPECT_TRUE(Text(UI_DataBackup, "lbl_bakstatus").isEmpty());
    QPointer<QWidget> first = UI_DataBackup.data();
    EXPECT_EQ(IMRoot->ShowDataBackupDialog(), first.data());

    EXPECT_TRUE(UI_DataBackup->close());
    EXPECT_TRUE(main_->isEnabled());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_FALSE(UI_DataBackup);

    WriteIniValue(ClientConfigFile, "appservice", "DBBackupPath", Parent());
    Click(page, "Btn_DataRestore");
    ASSERT_TRUE(UI_DataRestore);
    EXPECT_EQ(UI_DataRestore->size(), QSize(603, 395));
    EXPECT_EQ(Text(UI_DataRestore, "edt_FilePath"), Parent());
    EXPECT_FALSE(main_->isEnabled());
    EXPECT_TRUE(dialogs_.calls.isEmpty()) << dialogs_.calls.join("\n").toStdString();
}

TEST_F(BackupPagesTest, APartialBackupChoiceAsksForTheFullOne)
{
    const struct {
        int item;
        int answer;
        int chosen;
    } cases[] = {{0, MB_YES, 2}, {0, MB_NO, 0}, {1, MB_YES, 2}, {1, MB_NO, 1}, {2, MB_NO, 2}};
    QWidget* dialog = IMRoot->ShowDataBackupDialog();
    for (const auto& c : cases) {
        dialogs_.calls.clear();
        dialogs_.answer = c.answer;
        Click(dialog, QString("rdgrp_bak_%1").arg(c.item).toUtf8().constData());
        const QString name = QString("rdgrp_bak_%1").arg(c.chosen);
        EXPECT_TRUE(Child<QAbstractButton>(dialog, name.toUtf8().constData())->isChecked()) << c.item;
        if (c.item == 2) {
            EXPECT_TRUE(dialogs_.calls.isEmpty());
            continue;
        }
        ASSERT_EQ(dialogs_.calls.size(), 1) << c.item;
        EXPECT_TRUE(dialogs_.calls[0].startsWith("警告|警告：\r\n      由于数据库和文件密切关联"));
        EXPECT_TRUE(dialogs_.calls[0].endsWith("您是否选择完整备份？"));
        EXPECT_EQ(dialogs_.icons.last(), TMsgIcon::Question);
        SetItem(dialog, 2);
    }
}

TEST_F(BackupPagesTest, BackupNeedsAFolderACalculationAndOnePointOneTimesTheChosenSizeFree)
{
    QWidget* dialog = IMRoot->ShowDataBackupDialog();
    Click(dialog, "Btn_backup");
    EXPECT_EQ(dialogs_.calls, QStringList{kWrongFolder});

    const QString folder = Parent();
    system_.freeBytes[folder] = 5000;
    ChooseFolder(dialog, folder);
    EXPECT_EQ(Text(dialog, "edt_FilePath"), folder);
    EXPECT_EQ(Text(dialog, "lbl_FreeSize"), "当前磁盘分区可用空间为 " + FormatByteSize(5000) + "    ");
    dialogs_.calls.clear();
    Click(dialog, "Btn_backup");
    EXPECT_EQ(dialogs_.calls, QStringList{kBackupNeedsCalculation});

    // Sizes of the kinds: database 1000, files 3000, both 4000.
    const struct {
        int item;
        std::int64_t free;
        bool starts;
    } cases[] = {
        {0, 1099, false}, {1, 3299, false}, {2, 4399, false},
        {1, 3300, true},  // exactly 1.1 times the files' size
        {1, 1LL << 40, true},
    };
    for (const auto& c : cases) {
        dialogs_.calls.clear();
        dialogs_.answer = MB_NO;  // keeps a partial choice
        SetItem(dialog, c.item);
        Backup()->DBSize = 1000;
        Backup()->FileSize = 3000;
        Backup()->TotalSize = 4000;
        Backup()->FileList.clear();
        system_.freeBytes[folder] = c.free;
        const QStringList setsBefore = QDir(folder).entryList({"IMBAK_*"}, QDir::Dirs);
        WriteIniValue(ClientConfigFile, "appservice", "DBBackupPath", "");
        Click(dialog, "Btn_backup");
        EXPECT_EQ(Text(dialog, "lbl_FreeSize"), "当前磁盘分区可用空间为 " + FormatByteSize(c.free) + "    ");
        if (!c.starts) {
            EXPECT_EQ(dialogs_.calls, QStringList{kNoRoom}) << c.item << " " << c.free;
            EXPECT_FALSE(Backup()->Running());
            EXPECT_EQ(QDir(folder).entryList({"IMBAK_*"}, QDir::Dirs), setsBefore);
            continue;
        }
        EXPECT_TRUE(dialogs_.calls.isEmpty()) << c.free << dialogs_.calls.join("\n").toStdString();
        ASSERT_TRUE(Idle(Backup(), dialog, "Btn_backup"));
        EXPECT_TRUE(ReadIniValue(ClientConfigFile, "appservice", "DBBackupPath").startsWith(folder + "/IMBAK_"));
        EXPECT_EQ(Backup()->BackupType, 1);
        EXPECT_EQ(Text(dialog, "lbl_bakstatus"), "文件备份完毕......");
        // The finished backup needs a new calculation.
        dialogs_.calls.clear();
        Click(dialog, "Btn_backup");
        EXPECT_EQ(dialogs_.calls, QStringList{kBackupNeedsCalculation});
    }
}

TEST_F(BackupPagesTest, RestoreKeepsTheCalculationForTheSameSetInAnyLetterCaseOnly)
{
    const QString set = MakeSet("IMBAK_20261212100000", "BackupType=2\r\nDBSize=100\r\n");
    const QString other = MakeSet("IMBAK_20261212110000", "BackupType=2\r\nDBSize=100\r\n");
    QDir().mkpath(Parent() + "/empty");
    WriteIniValue(ClientConfigFile, "appservice", "DBBackupPath", set);
    QWidget* dialog = IMRoot->ShowDataRestoreDialog();
    ASSERT_EQ(Text(dialog, "edt_FilePath"), set);
    EXPECT_EQ(Text(dialog, "lbl_InfoSize1"), kCalculateFirst);

    Click(dialog, "Btn_CalculateSize");
    ASSERT_TRUE(Idle(Restore(), dialog, "Btn_Restore"));
    EXPECT_EQ(Restore()->TotalSize, 100 + 15);
    const QString sizeText = Text(dialog, "lbl_InfoSize1");
    EXPECT_TRUE(sizeText.startsWith("数据库：100B   文件：15B")) << sizeText.toStdString();

    ChooseFolder(dialog, set.toUpper());
    EXPECT_EQ(Text(dialog, "edt_FilePath"), set.toUpper());
    EXPECT_EQ(Restore()->TotalSize, 115);
    EXPECT_EQ(Text(dialog, "lbl_InfoSize1"), sizeText);

    ChooseFolder(dialog, other);
    EXPECT_EQ(Restore()->TotalSize, 0);
    EXPECT_EQ(Text(dialog, "lbl_InfoSize1"), kCalculateFirst);
    EXPECT_EQ(Child<TQLSkinProgressBar>(dialog, "ProcessBar")->Position(), 0);
    dialogs_.calls.clear();
    Click(dialog, "Btn_Restore");
    EXPECT_EQ(dialogs_.calls, QStringList{kRestoreNeedsCalculation});

    // A folder without the set's description cannot be measured.
    ChooseFolder(dialog, Parent() + "/empty");
    dialogs_.calls.clear();
    Click(dialog, "Btn_CalculateSize");
    EXPECT_EQ(dialogs_.calls, QStringList{"错误提示|你所选的目录下找不到的备份描述文件！"});
    EXPECT_FALSE(Restore()->Running());
    EXPECT_TRUE(system_.calls.isEmpty()) << system_.calls.join("\n").toStdString();
}

TEST_F(BackupPagesTest, APartialSetIsRestoredOnlyAfterAYes)
{
    const struct {
        int type;
        const char* question;
    } cases[] = {{0, "警告|警告：\r\n       您备份时只备份了数据库，执行还原后"},
                 {1, "警告|警告：\r\n       您备份时只备份了文件，执行还原后"}};
    for (const auto& c : cases) {
        const QString set = MakeSet(QString("IMBAK_2026121210000%1").arg(c.type),
                                    QString("BackupType=%1\r\nDBSize=100\r\n").arg(c.type).toUtf8());
        WriteIniValue(ClientConfigFile, "appservice", "DBBackupPath", set);
        QWidget* dialog = IMRoot->ShowDataRestoreDialog();
        Click(dialog, "Btn_CalculateSize");
        ASSERT_TRUE(Idle(Restore(), dialog, "Btn_Restore"));
        dialogs_.calls.clear();
        dialogs_.answer = MB_NO;
        Click(dialog, "Btn_Restore");
        ASSERT_EQ(dialogs_.calls.size(), 1) << c.type;
        EXPECT_TRUE(dialogs_.calls[0].startsWith(c.question)) << dialogs_.calls[0].toStdString();
        EXPECT_TRUE(dialogs_.calls[0].endsWith("您是否继续执行还原？"));
        EXPECT_FALSE(Restore()->Running());
        EXPECT_TRUE(system_.calls.isEmpty()) << "no service was stopped";
        EXPECT_FALSE(QFileInfo::exists(set + "/ResLog"));
        EXPECT_TRUE(ReadIniValue(ClientConfigFile, "appservice", "ResDone").isEmpty());
        EXPECT_TRUE(Restore()->History.isEmpty());
        EXPECT_TRUE(UI_DataRestore->close());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(BackupPagesTest, InterruptedBackupIsResumedWhenItsDialogOpensAndFinished)
{
    WriteBytes(Path("xampp/htdocs/uc/www/upload/one.txt"), "one");
    WriteBytes(Path("xampp/htdocs/xms/www/headpicture/two.png"), QByteArray(500, 't'));
    WriteBytes(Path("FileArk/dept/three.doc"), "three");
    // A backup of the files that ended after its first entries.
    TDataBackupMgr& mgr = *Backup();
    mgr.TargetFolder = Parent();
    mgr.BackupType = 1;
    mgr.StartTime = "2026-12-12 10:00";
    mgr.CollectFiles(mgr.FileList);
    ASSERT_TRUE(mgr.PrepareBackup());
    mgr.BackupStart();
    mgr.RunBackup();
    ASSERT_TRUE(mgr.Succeeded);
    const QString set = mgr.SetFolder;
    QFile::remove(set + "FileArk/dept/three.doc");
    QFile::remove(set + "QuillonAppServer/xampp/htdocs/uc/www/upload/one.txt");
    SaveList(set + "BakLog/BakHadDoneList.txt", mgr.FileList.mid(0, 2));
    WriteBakConf(set, "BakDone", 0);
    WriteIniValue(ClientConfigFile, "appservice", "BakDone", "0");
    mgr.History.clear();
    dialogs_.calls.clear();

    QWidget* page = IMRoot->ShowDataBackMgrPage();
    Click(page, "Btn_DataBackup");
    ASSERT_TRUE(UI_DataBackup);
    ASSERT_TRUE(Idle(Backup(), UI_DataBackup, "Btn_backup"));
    EXPECT_TRUE(dialogs_.calls.isEmpty()) << dialogs_.calls.join("\n").toStdString();
    EXPECT_EQ(ReadBytes(set + "FileArk/dept/three.doc"), "three");
    EXPECT_EQ(ReadBytes(set + "QuillonAppServer/xampp/htdocs/uc/www/upload/one.txt"), "one");
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "BakDone"), "1");
    EXPECT_EQ(ReadBakConfInt(set, "BakDone", -1), 1);
    EXPECT_EQ(Text(UI_DataBackup, "lbl_bakstatus"), "文件备份完毕......");
    auto* bar = Child<TQLSkinProgressBar>(UI_DataBackup, "BackupBar");
    EXPECT_EQ(bar->Position(), bar->Max());
    EXPECT_EQ(mgr.History.size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(page, "lbCount") == "当前备份日志: 1个, 还原日志0个"; }, 5000));
}

TEST_F(BackupPagesTest, ResumeWithoutItsFolderWarnsAndGivesUp)
{
    using TShow = QWidget* (TIMRoot::*)();
    const struct {
        TShow show;
        const char* key;
        const char* warning;
    } cases[] = {
        {&TIMRoot::ShowDataBackupDialog, "BakDone", "错误提示|找不到备份目录，无法继续备份"},
        {&TIMRoot::ShowDataRestoreDialog, "ResDone", "错误提示|找不到还原目录，无法继续还原"},
    };
    for (const auto& c : cases) {
        dialogs_.calls.clear();
        WriteIniValue(ClientConfigFile, "appservice", "DBBackupPath", Parent() + "/IMBAK_gone");
        WriteIniValue(ClientConfigFile, "appservice", c.key, "0");
        QWidget* dialog = (IMRoot->*c.show)();
        ASSERT_TRUE(dialog) << c.key;
        EXPECT_EQ(dialogs_.calls, QStringList{c.warning});
        EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", c.key), "1");
        EXPECT_FALSE(Backup()->Running() || Restore()->Running());
        EXPECT_TRUE(dialog->close());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(BackupPagesTest, DialogStaysWhileItsWorkerRunsAndClosingForgetsTheCalculation)
{
    WriteBytes(Path("xampp/htdocs/uc/www/upload/one.txt"), "one");
    QWidget* dialog = IMRoot->ShowDataBackupDialog();
    QPointer<QWidget> guard = dialog;
    // The worker is held inside its first step until the test lets it go.
    std::atomic<bool> release{false};
    QObject::connect(Backup(), &TDataTask::Posted, Backup(), [&](int message) {
        if (message == WM_BACKUP_DISABLE)
            while (!release)
                std::this_thread::yield();
    }, Qt::DirectConnection);
    Click(dialog, "Btn_CalculateSize");
    ASSERT_TRUE(Backup()->Running());
    dialogs_.calls.clear();
    EXPECT_FALSE(dialog->close());
    EXPECT_EQ(dialogs_.calls, QStringList{kBusyClose});
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(main_->isEnabled());

    release = true;
    ASSERT_TRUE(Idle(Backup(), dialog, "Btn_backup"));
    EXPECT_GE(Backup()->FileSize, 3);
    EXPECT_TRUE(Text(dialog, "lbl_InfoSize1").startsWith("数据库：")) << Text(dialog, "lbl_InfoSize1").toStdString();
    EXPECT_EQ(Child<QLabel>(dialog, "lbl_InfoSize1")->palette().color(QPalette::WindowText), ToQColor(0xB5B500));
    dialogs_.calls.clear();
    EXPECT_TRUE(dialog->close());
    EXPECT_TRUE(dialogs_.calls.isEmpty());
    EXPECT_TRUE(main_->isEnabled());
    EXPECT_EQ(Backup()->TotalSize, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);
}

TEST(BackupRoom, IsOnePointOneTimesTheSizeCountedExactly)
{
    const struct {
        std::int64_t free, size;
        bool fits;
    } cases[] = {
        {3300, 3000, true},  // 1.1 * 3000 in floating point lies above 3300
        {3299, 3000, false}, {0, 0, true}, {1, 0, true}, {10, 10, false},
        {3300000000LL, 3000000000LL, true}, {3299999999LL, 3000000000LL, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BackupFits(c.free, c.size), c.fits) << c.free << " " << c.size;
}
