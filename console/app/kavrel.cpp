// The console program: one instance per user, the root object, the main window.
#include "QL_UI_HideMain.h"
#include "uFontCheck.h"
#include "uIMRoot.h"
#include "uUtils.h"
#include "uWebPages.h"
#include "uWindowClass.h"

#include <QApplication>

namespace {

int ConsoleMain(int argc, char** argv)
{
    InitConsoleUnits();

    QString errorText;
    CheckCommandLine(argc, argv, &errorText);

    // One start at a time passes this check: the lock is held until this
    // console's first window is there to be found.
    AcquireStartLock();
    // Another start applies a reinstall or shows the first-run wizard: end silently.
    if (FindWindowClass("TUI_RestoreAndUpdate") || FindWindowClass("TUI_IMConfigMain"))
        return 0;
    // Another start shows its main window: bring it to the front and end.
    if (FindWindowClass("TFrmQuillonCfgMain")) {
        SendWindowMessage("TFrmQuillonCfgMain", WM_CONSOLE_RESTORE);
        return 0;
    }

    PrepareWebEngine();
    QApplication app(argc, argv);
    SetApplicationTitle("Quillon服务器管理中心");
    CheckChineseFont(ChineseFontFamilies());
    CreateIMRoot();

    // The hidden start-up form: the application's main form, never shown. Its
    // first-run decision opens the main window.
    TFrmHideMainFrame startForm;

    int rc = 0;
    if (StartMainForm) {
        IMRoot->ShowMainForm();
        ReleaseStartLock();  // normally gone already with the main window's class
        rc = app.exec();
        // The main window released itself from its close handler.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } else {
        delete IMRoot;
        IMRoot = nullptr;
        startForm.close();
    }
    // Anything still alive (a root object never freed by a closed main window).
    delete IMRoot;
    IMRoot = nullptr;
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    return ConsoleMain(argc, argv);
}
