#include "QL_UI_HideMain.h"

#include "uConfig.h"
#include "uDialogs.h"
#include "uIMRoot.h"
#include "uUtils.h"

TFrmHideMainFrame::TFrmHideMainFrame(QWidget* parent) : QWidget(parent)
{
    setObjectName("FrmHideMainFrame");
    FrmHideMainFrame = this;
    FormCreate();
}

void TFrmHideMainFrame::FormCreate()
{
    StartMainForm = false;
    if (!IsFirstRun()) {
        StartMainForm = true;
        return;
    }
    if (!IMRoot)
        return;
    // A reinstall that failed ends the start: neither the wizard nor the main window.
    try {
        IMRoot->ApplyOverwriteInstall();
    } catch (const std::exception& e) {
        Dialogs().MessageBox(nullptr, QString::fromUtf8(e.what()), ApplicationTitle(),
                             TMsgIcon::Error, MB_OK);
        return;
    }
    IMRoot->ShowConfigWizard();
}
