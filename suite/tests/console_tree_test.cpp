// The console's service batches over the real install tree: its install
// scripts register MariaDB, the IM server and the outside servers' stand-ins,
// the start batch brings every one of them up and the stop batch ends all but
// MariaDB. A backup made from the console's pages holds the tree's database
// and files.
#include "tree_fixture.h"
#include "uCommon.h"
#include "uDBFactory.h"

#include "QL_DataBackupMgr.h"
#include "QL_DataRestoreMgr.h"
#include "console_test.h"
#include "dialogs_fake.h"
#include "shell_fake.h"
#include "uConfig.h"
#include "uIMRoot.h"
#include "uSuiteServices.h"
#include "backup_pages.h"
#include "uMain.h"
#include "uZLibStream.h"

#include <QTimer>
#include <QTreeWidget>

#include <memory>

using namespace suite_test;

namespace {

// Each test calls UseTree first, since it sets the folder and environment that the console's root
// object then works with. A test passes its own TIMRoot to the helpers, which report failure
// through gtest's fatal state rather than a return value.
class ConsoleTree : public Tree {
protected:
    void SetUp() override {
        Tree::SetUp();
        // An ASSERT in Tree::SetUp leaves only that function, so a failed tree has to be noticed
        // here before going on.
        if (!HasFatalFailure())
            need_console_fixed_ports();
    }
    // The console works on this tree, its services on the tree's service manager.
    void UseTree() {
        // From here on ports_ maps a default port to the one this tree uses: ports_[3310] is where
        // its MariaDB listens.
        use_private_ports();
        use_initialised_data();
        // The 1 replaces a value already in the environment. The services' logs are read from
        // below this same folder.
        setenv("QUILLON_SCM_DIR", (root_ + "/scm").c_str(), 1);
        TestApp();
        // ConsoleFolder is a global that outlives the fixture, so each test clears it as its last
        // step.
        ConsoleFolder = QString::fromStdString(app());
    }
    std::string Client() const {
        return "mariadb --defaults-file=" + mysql("root.cnf") + " --skip-ssl -h 127.0.0.1 -P " + std::to_string(ports_.at(3310));
    }
    // The first-run wizard's database step: MariaDB started, the suite's
    // databases created from their scripts.
    void CreateSuiteDatabases(TIMRoot &root) {
        // The service must be registered already, so InstallServices comes before this helper.
        root.StartService("QuillonMysql");
        // A started service may not answer yet, so a trivial statement is repeated until it
        // succeeds. If it never does, the ASSERT returns from this helper only, and callers must
        // check HasFatalFailure.
        ASSERT_TRUE(wait_for([&] { return sh(Client() + " -e 'select 1'").code == 0; }, 60))
            << slurp(mysql("data/mysql_error.log"));
        for (const char *db : {"orb5", "quillondb", "smsdb", "quillonmsg"}) {
            // The script is fed to the second client alone, and only if the database could be
            // created. An existing database makes the step fail, so this runs once per tree.
            Result r = sh(Client() + " -e 'create database " + db + "' && " + Client() + " " + db + " < " + root_ +
                          "/share/db/" + db + ".sql");
            ASSERT_EQ(r.code, 0) << r.out;
        }
    }
    // The services installed, the suite's databases created and the console's
    // settings pointing at them with the suite's account.
    void InstallWithDatabases(TIMRoot &root) {
        root.InstallServices();
        CreateSuiteDatabases(root);
        if (HasFatalFailure())
            return;
        // Saved last, when the databases exist; the port is the tree's own, not 3310.
        ASSERT_TRUE(SaveDBConfig("127.0.0.1", QString::number(ports_[3310]), "root",
                                 QString::fromStdString(password("root"))));
    }
};

TEST_F(ConsoleTree, TheConsoleInstallsStartsAndStopsEveryServiceOfTheTree) {
    UseTree();
    TIMRoot root;
    ASSERT_TRUE(root.HasPushMsgService());

    root.InstallServices();
    auto s = states();
    // The exact count also keeps the loop below from passing on an empty list.
    ASSERT_EQ(s.size(), 10u);
    for (const auto &[name, state] : s)
        EXPECT_EQ(state, "STOPPED") << name << " is installed by its script";

    CreateSuiteDatabases(root);
    if (HasFatalFailure())
        return;

    // MariaDB is running already from the database step, so the batch also has to cope with a
    // service that is up.
    root.StartAllServices();
    for (const auto &[name, state] : states())
        EXPECT_EQ(state, "RUNNING") << name;
    // Each number is the default port, used as the key and in the message; the port probed is the
    // tree's own.
    for (int d : {3310, 5526, 6026, 6028, 7800, 7801, 14130, 14131, 14132, 14147, 14148})
        EXPECT_TRUE(port_open(ports_[d])) << "default port " << d;
    // This port is polled while the others are probed once: its service counts as RUNNING before
    // the server behind it listens.
    EXPECT_TRUE(wait_for([&] { return port_open(ports_[5223]); }))
        << "the IM server listens once its service host has started it:\n"
        << slurp(root_ + "/scm/logs/quillondidazura.log");

    root.StopAllServices();
    for (const auto &[name, state] : states())
        EXPECT_EQ(state, name == "QuillonMysql" ? "RUNNING" : "STOPPED") << name;
    EXPECT_TRUE(port_open(ports_[3310]));
    // This port was open after the start, so finding it closed shows that the process ended and
    // not just that its state changed.
    EXPECT_FALSE(port_open(ports_[14132]));
    ConsoleFolder.clear();
}

// Plays an upgrade in place: working settings go to backup/, defaults replace them, and
// ApplyOverwriteInstall has to merge the two and leave everything running.
TEST_F(ConsoleTree, AReinstallKeepsTheDatabaseOnItsPortAndBringsEveryServiceBackUp) {
    UseTree();
    // The schema update works on the console's root object.
    std::unique_ptr<TIMRoot> owner(IMRoot = new TIMRoot);
    // owner and IMRoot hold the same object: owner frees it, also on an early return, while the
    // console's code reaches it through the global.
    TIMRoot &root = *IMRoot;
    root.InstallServices();
    CreateSuiteDatabases(root);
    if (HasFatalFailure())
        return;
    // The previous installation ran with the suite's account.
    const QString port = QString::number(ports_[3310]);
    ASSERT_TRUE(SaveDBConfig("127.0.0.1", port, "root", QString::fromStdString(password("root"))));
    root.StartAllServices();

    // The installer keeps the previous settings in backup/ and lays the new
    // installation's defaults.
    fs::create_directories(app("backup"));
    // copy_file throws if the target exists, so backup/ must not hold these files yet.
    for (const char *name : {"ClientConfig.db", "DBConfig.db"})
        fs::copy_file(app(name), app(std::string("backup/") + name));
    // With 3310 in both settings files, finding the tree's port there afterwards shows that it
    // came from backup/.
    ASSERT_TRUE(SaveDBConfig("", "3310", "", ""));
    ASSERT_TRUE(WriteIniValue(ClientConfigFile, "appservice", "mysql_port", "3310"));
    spit(app("sysver.db"), "[Version]\nInstallVer=2.9.0.0\nOldInstallVer=2.7.0.0\nNewsysVer=2.9.0.0\n");
    const std::string optionFile = slurp(mysql("bin/my.ini"));

    root.ApplyOverwriteInstall();

    // Fails if either of the two copies is left.
    EXPECT_FALSE(fs::exists(app("backup/ClientConfig.db")) || fs::exists(app("backup/DBConfig.db")));
    EXPECT_EQ(slurp(mysql("bin/my.ini")), optionFile);
    EXPECT_EQ(ReadIniValue(DBConfigFile, "DBConfig", "Port"), port);
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "mysql_port"), port);
    EXPECT_EQ(ReadIniValue(DBConfigFile, "DBConfig", "DBUserName"), "root");
    // The test starts nothing itself after the overwrite, so every service must be up by the time
    // the call returns.
    for (const auto &[name, state] : states())
        EXPECT_EQ(state, "RUNNING") << name;
    EXPECT_TRUE(port_open(ports_[3310]));
    EXPECT_TRUE(port_open(ports_[14132]));
    // The schema update reached the suite's databases with the merged account.
    EXPECT_EQ(ReadIniValue(SysVerFile, "Version", "OldsysVer"), "2.9.0.0");
    // The object goes first and the global is cleared right after, so no later test meets a
    // dangling pointer.
    owner.reset();
    IMRoot = nullptr;
    ConsoleFolder.clear();
}

// Puts a marker row in each of two databases, backs up, deletes the rows and expects the restore
// to bring them back.
TEST_F(ConsoleTree, ARestoreStopsEveryServiceButTheDatabaseAndStartsThemAgain) {
    UseTree();
    TRecordingDialogs dialogs;
    // Declared after the fake it installs, the scope is destroyed before it, so the fake outlives
    // its use even when an ASSERT returns early.
    TDialogsScope dialogsScope(&dialogs);
    TRecordingShell shell;
    TShellScope shellScope(&shell);
    // The root object brings the data module the database test uses.
    std::unique_ptr<TIMRoot> owner(IMRoot = new TIMRoot);
    TIMRoot &root = *IMRoot;
    InstallWithDatabases(root);
    if (HasFatalFailure())
        return;
    root.StartAllServices();
    // -N drops the column heading, so the output is the bare number and a line break.
    const std::string count = Client() + " -N smsdb -e \"select count(*) from t_smsparam where paramkey='kept'\"";
    ASSERT_EQ(sh(Client() + " smsdb -e \"insert into t_smsparam (paramkey, paramvalue) values ('kept', '1')\"").code, 0);
    // The message archive is part of the set too.
    const std::string archived = Client() + " -N quillonmsg -e \"select count(*) from t_user_vcard\"";
    ASSERT_EQ(sh(Client() + " quillonmsg -e \"insert into t_user_vcard (JID, Name) values ('zoe@quillon.local', 'Zoe')\"").code, 0);

    fs::create_directories(root_ + "/backups");
    TDataBackupMgr backup;
    backup.TargetFolder = QString::fromStdString(root_ + "/backups");
    backup.BackupType = 0;
    // The manager is driven by hand in the order prepare, start, run, finish, with the result read
    // as soon as RunBackup returns.
    ASSERT_TRUE(backup.PrepareBackup());
    backup.BackupStart();
    backup.RunBackup();
    ASSERT_TRUE(backup.Succeeded) << backup.StatusText().toStdString() << dialogs.calls.join("|").toStdString();
    backup.FinishBackup();
    // With the rows gone, a count of 1 later can come only from the restore.
    ASSERT_EQ(sh(Client() + " smsdb -e \"delete from t_smsparam where paramkey='kept'\"").code, 0);
    ASSERT_EQ(sh(Client() + " quillonmsg -e \"delete from t_user_vcard\"").code, 0);

    TDataRestoreMgr restore;
    // The backup manager has filled in SetFolder, the folder of this one set below the target
    // folder.
    restore.TargetFolder = backup.SetFolder;
    restore.CalcStart();
    restore.CheckBackupSet();
    ASSERT_TRUE(restore.PrepareRestore());
    restore.RestoreStart();
    // Checked between start and run: RestoreStart has already stopped the services, while MariaDB
    // stays up to take the data back.
    for (const auto &[name, state] : states())
        EXPECT_EQ(state, name == "QuillonMysql" ? "RUNNING" : "STOPPED") << name;
    restore.RunRestore();
    restore.FinishRestore();
    EXPECT_TRUE(restore.Succeeded) << restore.StatusText().toStdString() << dialogs.calls.join("|").toStdString();
    for (const auto &[name, state] : states())
        EXPECT_EQ(state, "RUNNING") << name;
    // A 0 would mean the row was not restored, a 2 that it was restored twice.
    EXPECT_EQ(sh(count).out, "1\n");
    EXPECT_EQ(sh(archived).out, "1\n");
    root.StopAllServices();
    owner.reset();
    IMRoot = nullptr;
    ConsoleFolder.clear();
}

// Goes the administrator's way through real widgets, with only the file dialogs and the shell
// replaced by recording fakes.
TEST_F(ConsoleTree, ABackupMadeFromTheConsolePagesHoldsTheTreesDatabaseAndFiles) {
    using namespace backup_pages;
    UseTree();
    TRecordingDialogs dialogs;
    TDialogsScope dialogsScope(&dialogs);
    TRecordingShell shell;
    TShellScope shellScope(&shell);
    // No smart pointer holds this root object, so the test deletes it by hand at its end.
    CreateIMRoot();
    TIMRoot &root = *IMRoot;
    InstallWithDatabases(root);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(sh(Client() + " smsdb -e \"insert into t_smsparam (paramkey, paramvalue) values ('kept', '1')\"").code, 0);
    // What the web application and the file cabinet hold.
    for (const char *folder : UploadFolders)
        fs::create_directories(app(folder));
    spit(app("xampp/htdocs/uc/www/upload/report.txt"), "uploaded report");
    // The console's own function gives the path, so the file lies where the backup looks for it.
    const std::string cabinet = FileCabinetFolder().toStdString();
    fs::create_directories(cabinet + "/dept");
    spit(cabinet + "/dept/plan.txt", "cabinet plan");
    fs::create_directories(root_ + "/backups");

    // The administrator opens the backup page and its dialog from the main window.
    UseTreeDesktop();
    root.ShowMainForm();
    // A QPointer turns null if the window is destroyed, so the later delete cannot free it twice.
    QPointer<TFrmQuillonCfgMain> main = FrmQuillonCfgMain.data();
    ASSERT_TRUE(main);
    ASSERT_TRUE(QTest::qWaitFor([] { return !UI_Status.isNull(); }, 10000));
    ASSERT_EQ(DBState, 1);
    // He logs in with the seeded administrator's account through the login dialog.
    QTimer::singleShot(0, [] {
        QWidget *login = FrmLogin.data();
        ASSERT_TRUE(login);
        QTest::keyClicks(Child<QLineEdit>(login, "edtUser"), "admin");
        QTest::keyClicks(Child<QLineEdit>(login, "edtPwd"), "tulip904");
        Click(login, "btnLogin");
    });
    // The click returns only after the login dialog has closed, so the timer had to be set
    // beforehand; it fires in the event loop that runs meanwhile.
    QTest::mouseClick(Child<QWidget>(main, "lbLoginLink"), Qt::LeftButton);
    ASSERT_TRUE(LoggedIn);
    main->VisualStyleClick(main->NavItem(33));
    QWidget *page = UI_DataBackMgr.data();
    ASSERT_TRUE(page);
    SaveShot(page, "tree_backup_page_before");
    Click(page, "Btn_DataBackup");
    QWidget *dialog = UI_DataBackup.data();
    ASSERT_TRUE(dialog);
    // The fake answers the folder question of the next click with this path.
    dialogs.chosenFile = QString::fromStdString(root_ + "/backups");
    Click(dialog, "btn_ViewPath");
    // Forgets the folder question, so the later check for no calls covers only the calculation and
    // the backup.
    dialogs.calls.clear();
    Click(dialog, "Btn_CalculateSize");
    // The work may go on after the click returns, so the test waits for the manager to be idle
    // before reading results or clicking again.
    ASSERT_TRUE(Idle(root.DataBackupMgr.get(), dialog, "Btn_backup"));
    SaveShot(dialog, "tree_backup_dialog_calculated");
    // The installation's own statements measure its databases.
    EXPECT_GT(root.DataBackupMgr->DBSize, 0);
    Click(dialog, "Btn_backup");
    ASSERT_TRUE(Idle(root.DataBackupMgr.get(), dialog, "Btn_backup"));
    SaveShot(dialog, "tree_backup_dialog_done");
    const TDataBackupMgr &backup = *root.DataBackupMgr;
    ASSERT_TRUE(backup.Succeeded) << backup.StatusText().toStdString() << dialogs.calls.join("|").toStdString();
    EXPECT_TRUE(dialogs.calls.isEmpty()) << dialogs.calls.join("\n").toStdString();
    EXPECT_EQ(Text(dialog, "lbl_bakstatus"), "数据库+文件备份完毕......");

    // The set holds the dump of the suite's databases and the files.
    const std::string set = backup.SetFolder.toStdString();
    // Comparing the whole list shows that the set's folder was opened exactly once and nothing
    // else was.
    EXPECT_EQ(shell.opened, QStringList{backup.SetFolder}) << backup.FailedList.join("\n").toStdString();
    QFile packed(QString::fromStdString(set + "Database_bak.db"));
    ASSERT_TRUE(packed.open(QIODevice::ReadOnly));
    QByteArray dump;
    // The dump is stored compressed and has to be inflated before it can be searched.
    ASSERT_TRUE(ApplyToBytes(InflateStream, packed.readAll(), &dump));
    EXPECT_TRUE(dump.contains("INSERT INTO `t_smsparam`") && dump.contains("'kept'"));
    // SetFolder ends with a separator, so names are appended directly. The cabinet's files lie
    // under FileArk in the set, whatever the cabinet's own path.
    EXPECT_EQ(slurp(set + "QuillonAppServer/xampp/htdocs/uc/www/upload/report.txt"), "uploaded report");
    EXPECT_EQ(slurp(set + "FileArk/dept/plan.txt"), "cabinet plan");
    EXPECT_TRUE(dialog->close());
    // The log list may be filled after the dialog closes, so it is looked up anew on each poll,
    // for up to 5 seconds, until it shows this one backup.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto *list = page->findChild<QTreeWidget *>("lvBackLog");
        return list && list->topLevelItemCount() == 1;
    }, 5000));
    SaveShot(page, "tree_backup_page_after");

    delete IMRoot;
    IMRoot = nullptr;
    delete main.data();
    // Objects released with deleteLater wait for an event loop that no longer runs here, so their
    // deletion is forced before the globals are reset.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    LoggedIn = false;
    ConsoleFolder.clear();
}

} // namespace
