// A backup and then a restore run from the console's pages against the private
// MariaDB server and a real file tree: the main window's navigation opens the
// overview page, its buttons open the dialogs, the progress bars follow the
// workers' messages, the histories grow, and the restored databases and files
// equal the backed-up ones. Neither the dialog nor the main window closes while
// the backup runs.
// The dump scripts name the suite's own databases, so this program works on
// orb5, quillondb and smsdb of the private server and loads them anew from db/ at the end.
#include "QLSkinProgressBar.h"
#include "backup_fixture.h"
#include "backup_pages.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace backup_pages;

namespace {

constexpr int kNavBackup = 33;

// Runs the scripts for real; the dump of a backup waits while `hold` is set.
class THeldDumpSystem : public TServiceRecordingSystem {
public:
    TRunResult RunAndWait(const QString& file, const QString& folder, const QString& parameters) override
    {
        if (file == "mysql_backup.sh") {
            dumpReached = true;
            while (hold)
                std::this_thread::yield();
        }
        return TServiceRecordingSystem::RunAndWait(file, folder, parameters);
    }
    std::atomic<bool> hold{false};
    std::atomic<bool> dumpReached{false};
};

// The positions a progress bar showed, read after each message of its manager
// has reached the dialog.
struct TBarRecord {
    QList<int> positions;
    int max = -1;
};

class BackupRunTest : public BackupTreeTest {
protected:
    void SetUp() override
    {
        BackupTreeTest::SetUp();
        if (HasFatalFailure())
            return;
        ShowMainWindow();
        LoggedIn = true;
    }
    void TearDown() override
    {
        LoggedIn = false;
        BackupTreeTest::TearDown();
    }

    // Reads the dialog's bar after the dialog has handled each message.
    static void Record(TDataTask* task, QWidget* dialog, const char* barName, TBarRecord& record)
    {
        auto* bar = Child<TQLSkinProgressBar>(dialog, barName);
        QObject::connect(task, &TDataTask::Posted, dialog, [task, bar, &record](int message) {
            if (message == task->Messages.setPos)
                record.positions << bar->Position();
            else if (message == task->Messages.setMax)
                record.max = bar->Max();
        }, Qt::QueuedConnection);
    }
    // The bar took its maximum, followed every position message and ended full.
    // It reads the manager's value when a message arrives, so a busy user
    // interface may skip values between two readings, never go back.
    static void ExpectMovedToTheEnd(const TBarRecord& record, int managerMax)
    {
        EXPECT_EQ(record.max, managerMax);
        EXPECT_GE(record.positions.size(), 3);
        EXPECT_TRUE(std::is_sorted(record.positions.begin(), record.positions.end()));
        ASSERT_FALSE(record.positions.isEmpty());
        EXPECT_EQ(record.positions.last(), managerMax);
    }
    QStringList FirstRow(const char* list) const
    {
        QTreeWidgetItem* item = Child<QTreeWidget>(UI_DataBackMgr, list)->topLevelItem(0);
        return item ? QStringList{item->text(0), item->text(1), item->text(2)} : QStringList();
    }
};

}  // namespace

TEST_F(BackupRunTest, BackupAndRestoreFromThePagesBringBackTheBackedUpState)
{
    TRecordingDialogs dialogs;
    TDialogsScope dialogsScope(&dialogs);
    TRecordingShell shell;
    TShellScope shellScope(&shell);
    THeldDumpSystem system;
    TSystemScope systemScope(&system);

    // The busy picture the dialogs play while a run works.
    QDir().mkpath(Path("image"));
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("QUILLON_SOURCE_DIR") +
                                "/suite/tree/QuillonAppServer/image/Connecting.gif",
                            Path("image/Connecting.gif")));
    // The upload folders of an installation, a few with files.
    for (const char* folder : UploadFolders)
        QDir().mkpath(Path(folder));
    quillon::testing::exec("smsdb", "INSERT INTO t_smsparam (paramkey, paramvalue) VALUES ('kept', '中文')");
    WriteBytes(Path("xampp/htdocs/xms/www/headpicture/u1.png"), QByteArray(3000, 'p'));
    WriteBytes(Path("xampp/htdocs/uc/www/upload/deep/doc.txt"), "document");
    for (int i = 0; i < 30; ++i)
        WriteBytes(Path(QString("FileArk/dept/file%1.txt").arg(i)), QByteArray(100 + i, 'f'));
    const QByteArray dumpBefore = CanonicalDump();
    const QMap<QString, QByteArray> filesBefore = CoveredFiles();

    // The main window has chosen its first page.
    ASSERT_TRUE(QTest::qWaitFor([] { return !UI_Status.isNull(); }, 5000));
    main_->VisualStyleClick(main_->NavItem(kNavBackup));
    QWidget* page = UI_DataBackMgr.data();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(Text(page, "lbCount"), "当前备份日志: 0个, 还原日志0个");

    // Backup of the database and the files.
    Click(page, "Btn_DataBackup");
    QPointer<QWidget> backupDialog = UI_DataBackup.data();
    ASSERT_TRUE(backupDialog);
    EXPECT_FALSE(main_->isEnabled());
    dialogs.chosenFile = Parent();
    Click(backupDialog, "btn_ViewPath");
    Click(backupDialog, "Btn_CalculateSize");
    TDataBackupMgr& backup = *IMRoot->DataBackupMgr;
    ASSERT_TRUE(Idle(&backup, backupDialog, "Btn_backup"));
    EXPECT_GT(backup.DBSize, 0);
    EXPECT_TRUE(Text(backupDialog, "lbl_InfoSize1").startsWith("数据库：")) << Text(backupDialog, "lbl_InfoSize1").toStdString();

    TBarRecord backupBar;
    Record(&backup, backupDialog, "BackupBar", backupBar);
    system.hold = true;
    Click(backupDialog, "Btn_backup");
    ASSERT_TRUE(backup.Running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return system.dumpReached.load(); }, 10000));
    dialogs.calls.clear();
    EXPECT_FALSE(backupDialog->close());
    EXPECT_EQ(dialogs.calls, QStringList{"警告|您正在执行任务，不允许退出！"});
    EXPECT_FALSE(main_->close());
    EXPECT_TRUE(IMRoot && backupDialog && backupDialog->isVisible());
    auto* busy = Child<QLabel>(backupDialog, "Image1");
    // The task's busy message reaches the dialog through its event queue.
    EXPECT_TRUE(QTest::qWaitFor([&] { return busy->movie() && busy->movie()->state() == QMovie::Running; }, 5000));
    SaveShot(backupDialog, "backup_dialog_running");
    system.hold = false;
    ASSERT_TRUE(Idle(&backup, backupDialog, "Btn_backup"));
    ASSERT_TRUE(backup.Succeeded) << backup.StatusText().toStdString() << dialogs.calls.join("|").toStdString();
    EXPECT_EQ(Text(backupDialog, "lbl_bakstatus"), "数据库+文件备份完毕......");
    ExpectMovedToTheEnd(backupBar, backup.MaxPosition());
    EXPECT_FALSE(busy->movie());
    SaveShot(backupDialog, "backup_dialog_done");
    const QString set = backup.SetFolder;
    EXPECT_EQ(shell.opened, QStringList{set}) << shell.opened.join("\n").toStdString() << "\n"
                                              << backup.FailedList.join("\n").toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(page, "lbCount") == "当前备份日志: 1个, 还原日志0个"; }, 5000));
    const QStringList backupRow = FirstRow("lvBackLog");
    ASSERT_EQ(backupRow.size(), 3);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$").match(backupRow[0]).hasMatch());
    EXPECT_EQ(backupRow[1], "C类: 备份数据库+文件");
    EXPECT_EQ(backupRow[2], backup.History.last().backsize);
    EXPECT_TRUE(backupDialog->close());
    EXPECT_TRUE(main_->isEnabled());

    // Database and files change after the backup.
    quillon::testing::exec("smsdb", "DELETE FROM t_smsparam WHERE paramkey = 'kept'");
    WriteBytes(Path("xampp/htdocs/uc/www/upload/deep/doc.txt"), "changed");
    QFile::remove(Path("FileArk/dept/file7.txt"));
    ASSERT_NE(CanonicalDump(), dumpBefore);

    // Restore of that set, which the dialog offers.
    Click(page, "Btn_DataRestore");
    QPointer<QWidget> restoreDialog = UI_DataRestore.data();
    ASSERT_TRUE(restoreDialog);
    EXPECT_EQ(Text(restoreDialog, "edt_FilePath"), set);
    Click(restoreDialog, "Btn_CalculateSize");
    TDataRestoreMgr& restore = *IMRoot->DataRestoreMgr;
    ASSERT_TRUE(Idle(&restore, restoreDialog, "Btn_Restore"));
    EXPECT_GT(restore.TotalSize, 0);
    SaveShot(restoreDialog, "restore_dialog_calculated");
    TBarRecord restoreBar;
    Record(&restore, restoreDialog, "ProcessBar", restoreBar);
    dialogs.calls.clear();
    Click(restoreDialog, "Btn_Restore");
    ASSERT_TRUE(Idle(&restore, restoreDialog, "Btn_Restore"));
    ASSERT_TRUE(restore.Succeeded) << restore.StatusText().toStdString() << dialogs.calls.join("|").toStdString();
    EXPECT_TRUE(dialogs.calls.isEmpty()) << "a full set is restored without a question: "
                                         << dialogs.calls.join("\n").toStdString();
    ExpectMovedToTheEnd(restoreBar, restore.MaxPosition());
    SaveShot(restoreDialog, "restore_dialog_done");
    EXPECT_EQ(CanonicalDump(), dumpBefore);
    const QMap<QString, QByteArray> filesAfter = CoveredFiles();
    for (auto it = filesBefore.begin(); it != filesBefore.end(); ++it)
        EXPECT_EQ(filesAfter.value(it.key()), it.value()) << it.key().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(page, "lbCount") == "当前备份日志: 1个, 还原日志1个"; }, 5000));
    EXPECT_EQ(FirstRow("lvRestoreLog").value(1), "B类: 全部覆盖已有文件");
    EXPECT_TRUE(restoreDialog->close());
    EXPECT_TRUE(main_->isEnabled());
    SaveShot(main_, "main_window_backup_page");
}
