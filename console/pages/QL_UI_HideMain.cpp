#include "QL_UI_HideMain.h"

#include "uConfig.h"
#include "uIMRoot.h"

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
    if (IMRoot)
        IMRoot->ShowConfigWizard();
}
