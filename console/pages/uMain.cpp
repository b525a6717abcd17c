#include "uMain.h"

#include "uIMRoot.h"
#include "uSystem.h"
#include "uWindowClass.h"

#include <QCloseEvent>
#include <QDebug>
#include <QLabel>
#include <QTimer>

QPointer<TFrmQuillonCfgMain> FrmQuillonCfgMain;

TFrmQuillonCfgMain::TFrmQuillonCfgMain(QWidget* parent)
    : QMainWindow(parent), pnlDock(new QWidget(this)),
      windowClass_(new TWindowClass("TFrmQuillonCfgMain", this))
{
    setWindowTitle(ApplicationTitle());
    pnlDock->setObjectName("pnlDock");
    setCentralWidget(pnlDock);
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

bool TFrmQuillonCfgMain::event(QEvent* event)
{
    if (event->type() != TWindowMessage::EventType())
        return QMainWindow::event(event);
    const auto* message = static_cast<TWindowMessage*>(event);
    if (message->Message == WM_REFRESH_ENTINFO)
        RefEntInfoMessage();
    else if (message->Message == WM_GUIDE_STEP)
        RefGuidePageMsg(message->WParam);
    return true;
}

void TFrmQuillonCfgMain::RefEntInfoMessage()
{
    if (!LoggedIn)
        return;
    if (auto* name = findChild<QLabel*>("lbAccountName"))
        name->setText(EntName);
    if (auto* admin = findChild<QLabel*>("lbAdminInfo"))
        admin->setText(QString("管理员: %1").arg(AdminUserName));
    if (auto* link = findChild<QLabel*>("lbLoginLink"))
        link->hide();
}

void TFrmQuillonCfgMain::RefGuidePageMsg(int step)
{
    if (!IMRoot)
        return;
    // The guide panel itself comes with the navigation.
    switch (step) {
    case 1:
        IMRoot->ShowEntInfoPage();
        break;
    case 2:
        IMRoot->ShowWebOrgPage();
        break;
    case 3:
        IMRoot->ShowGuideEndPage();
        break;
    case 4:
        GuideMode = false;
        IMRoot->UpdateEntInfoSaveCaption();
        break;
    default:
        break;
    }
}

void TFrmQuillonCfgMain::ShowFormRestoreMsg()
{
    qInfo("main window: shown on request of another program");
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
    if (IMRoot)
        IMRoot->BringDialogsToFront();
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
