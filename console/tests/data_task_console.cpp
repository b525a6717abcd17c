// The console's backup and restore dialogs in a process of their own, for the
// tests that kill the console in the middle of a run. It starts as the console
// does on the given console folder, opens the dialog, chooses the folder,
// calculates and starts the run as a person does, and tells on its standard
// output what happens:
//   box CAPTION|TEXT   a message box (answered Yes)
//   held POSITION      the worker stopped for good at that progress position
//                      (HOLD_AT_POSITION), so that the test can kill it there
//   ended 0|1          the run ended (1: it succeeded); the program then exits
//
//   data_task_console CONSOLE_FOLDER backup PARENT_FOLDER
//   data_task_console CONSOLE_FOLDER restore SET_FOLDER
#include "QL_DataBackupMgr.h"
#include "QL_DataRestoreMgr.h"
#include "dialogs_fake.h"
#include "uBackupSet.h"
#include "uConfig.h"
#include "uIMRoot.h"
#include "uUtils.h"
#include "uWebPages.h"
#include "win_types.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QThread>

#include <cstdio>

#include <unistd.h>

namespace {

void Report(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void Click(QWidget* dialog, const char* name)
{
    if (auto* button = dialog->findChild<QAbstractButton*>(name))
        button->click();
}

// The worker has ended and its last message, enabling the run button, has arrived.
bool WaitIdle(const TDataTask* task, QWidget* dialog, const char* runButton)
{
    auto* button = dialog->findChild<QAbstractButton*>(runButton);
    return button && QTest::qWaitFor([&] { return !task->Running() && button->isEnabled(); }, 600000);
}

// Stops the worker for good once it reports that position.
void HoldAt(TDataTask* task, int position)
{
    if (position <= 0)
        return;
    QObject::connect(task, &TDataTask::Posted, task, [task, position](int message) {
        if (message != task->Messages.setPos || task->Position() != position ||
            QThread::currentThread() == qApp->thread())
            return;
        Report(QString("held %1").arg(position));
        for (;;)
            pause();
    }, Qt::DirectConnection);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (qstrcmp(argv[2], "backup") != 0 && qstrcmp(argv[2], "restore") != 0)) {
        std::fprintf(stderr, "usage: %s CONSOLE_FOLDER backup|restore FOLDER\n", argv[0]);
        return 2;
    }
    PrepareWebEngine();
    QApplication app(argc, argv);
    SetProcessAnsiCodePage(CP_GBK);
    ShortDateFormat = "yyyy-MM-dd";
    ConsoleFolder = WithSlash(QString::fromLocal8Bit(argv[1]));
    const bool backup = qstrcmp(argv[2], "backup") == 0;

    TRecordingDialogs dialogs;
    TDialogsScope dialogsScope(&dialogs);
    dialogs.answer = MB_YES;
    dialogs.chosenFile = QString::fromLocal8Bit(argv[3]);
    dialogs.onMessageBox = [&dialogs] { Report("box " + dialogs.calls.last()); };

    CreateIMRoot();
    IMRoot->LoadDBConfig();
    QWidget main;
    IMRoot->MainWindowHandle = &main;
    main.show();

    TDataTask* task = backup ? static_cast<TDataTask*>(IMRoot->DataBackupMgr.get())
                             : static_cast<TDataTask*>(IMRoot->DataRestoreMgr.get());
    HoldAt(task, qEnvironmentVariableIntValue("HOLD_AT_POSITION"));
    QWidget* dialog = backup ? IMRoot->ShowDataBackupDialog() : IMRoot->ShowDataRestoreDialog();
    const char* run = backup ? "Btn_backup" : "Btn_Restore";
    if (!dialog)
        return 1;
    Click(dialog, "btn_ViewPath");
    Click(dialog, "Btn_CalculateSize");
    if (!WaitIdle(task, dialog, run))
        return 1;
    Click(dialog, run);
    if (!WaitIdle(task, dialog, run))
        return 1;
    Report(QString("ended %1").arg(task->Succeeded ? 1 : 0));
    delete dialog;
    delete IMRoot;
    IMRoot = nullptr;
    return 0;
}
