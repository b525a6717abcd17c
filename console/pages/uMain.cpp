#include "uMain.h"

#include "uIMRoot.h"
#include "uSystem.h"
#include "uWindowClass.h"

#include <QCloseEvent>
#include <QDebug>
#include <QTimer>

QPointer<TFrmQuillonCfgMain> FrmQuillonCfgMain;

TFrmQuillonCfgMain::TFrmQuillonCfgMain(QWidget* parent)
    : QMainWindow(parent), windowClass_(new TWindowClass("TFrmQuillonCfgMain", this))
{
    setWindowTitle(ApplicationTitle());
    resize(960, 640);
    if (IMRoot)
        IMRoot->MainWindowHandle = this;
    connect(windowClass_, &TWindowClass::Message, this, &TFrmQuillonCfgMain::OnWindowMessage);
    if (!windowClass_->Register())
        qWarning() << "main window: cannot register its window class";
}

TFrmQuillonCfgMain::~TFrmQuillonCfgMain()
{
    if (FrmQuillonCfgMain == this)
        FrmQuillonCfgMain = nullptr;
}

void TFrmQuillonCfgMain::OnWindowMessage(int message)
{
    switch (message) {
    case WM_SHOWFORMRESTORE:
        ShowFormRestoreMsg();
        break;
    case WM_CLOSEMAINFORM:
        CloseMainFormMsg();
        break;
    case WM_CONSOLE_RESTORE:
        RestoreWindowMsg();
        break;
    default:
        break;
    }
}

void TFrmQuillonCfgMain::ShowFormRestoreMsg()
{
    ShowFormOnTop(this);
}

void TFrmQuillonCfgMain::CloseMainFormMsg()
{
    // Closed once the sender has its answer.
    QTimer::singleShot(0, this, [this] { close(); });
}

void TFrmQuillonCfgMain::RestoreWindowMsg()
{
    qInfo("main window: restored on request of another start");
    showNormal();
    ShowFormOnTop(this);
}

void TFrmQuillonCfgMain::closeEvent(QCloseEvent* event)
{
    // A service or script wait runs an event loop of its own below this handler.
    if ((IMRoot && IMRoot->Busy) || IsWaitRunning()) {
        event->ignore();
        return;
    }
    event->accept();
    if (IMRoot) {
        delete IMRoot;
        IMRoot = nullptr;
    }
    if (FrmHideMainFrame)
        FrmHideMainFrame->close();
}
