#include "uWebPages.h"

#include "QLSkinPanel.h"
#include "uCommon.h"
#include "uIMRoot.h"
#include "uPageParts.h"
#include "uWebLinks.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <unistd.h>

namespace {

constexpr int kNavigateDelayMs = 100;

constexpr TFrmWebPage::TKind kWebPages[] = {
    {"TFrmWebUserLabel", "WBWebMgr", WebActionAttrs},
    {"TfrmWebUserDeparture", "WBWebMgr", WebActionDeparture},
    {"TfrmWebotherinterface", "WBWebMgr", WebActionOtherInterface},
    {"TFrmWebRoomLabel", "WBWebMgr", WebActionGroup},
    {"TFrmWebOrgAuthority", "WBWeb", WebActionRole},
    {"TFrmWebFileArk", "WBWebFileArk", WebActionFileArk},
    {"TFrmWebMgr", "WBWebMgr", WebActionApp},
    {"TFrmWebOrg", "WBWebOrg", WebActionAdmin},
};

constexpr const char* kAppHeaderText =
    "应用管理 - 在此为组织所有用户统一添加集成应用（支持单点登录）";
constexpr const char* kSMSButtonText = "短信配置";
constexpr const char* kV2ButtonText = "视频会议配置";
constexpr const char* kNextButtonText = "下一步";

const TFrmWebPage::TKind& KindOf(const char* className)
{
    for (const auto& kind : kWebPages) {
        if (qstrcmp(kind.className, className) == 0)
            return kind;
    }
    return kWebPages[0];
}

}  // namespace

void PrepareWebEngine()
{
    if (!QCoreApplication::instance())
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

TFrmWebPage::TFrmWebPage(const TKind& kind, QWidget* parent) : QWidget(parent), kind_(kind)
{
    PrepareWebEngine();
    setObjectName(kind.className);
    Column = MakePageColumn(this);
    QGridLayout* stack = AddStackArea(Column, this);
    QWidget* area = stack->parentWidget();
    pnlOrg = new QWidget(area);
    pnlOrg->setObjectName("pnlOrg");
    pnlOrg->setAutoFillBackground(true);
    auto* fill = new QVBoxLayout(pnlOrg);
    fill->setContentsMargins(0, 0, 0, 0);
    browser_ = new QWebEngineView(pnlOrg);
    browser_->setObjectName(kind.browserName);
    fill->addWidget(browser_);
    pnlLoad = MakeLoadingPanel(area, "pnlLoad", QString::fromUtf8(WebLoadingText));
    stack->addWidget(pnlOrg, 0, 0);
    stack->addWidget(pnlLoad, 0, 0);

    TimerLoad = MakeTimer(this, "TimerLoad", kNavigateDelayMs);
    connect(TimerLoad, &QTimer::timeout, this, &TFrmWebPage::LoadPage);
    // Every completed document counts, an error page too: the browser shows it.
    connect(browser_, &QWebEngineView::loadFinished, this, &TFrmWebPage::LoadFinished);
    connect(browser_->page(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status == QWebEnginePage::NormalTerminationStatus)
                    return;
                ShowLoading(true);
                pnlLoad->SetCaption(QString::fromUtf8(WebEngineDownText));
            });
    ShowLoading(true);
}

QString TFrmWebPage::GetURL() const
{
    return GetSignedPageUrl(QString::fromUtf8(kind_.action));
}

void TFrmWebPage::LoadPage()
{
    TimerLoad->stop();
    const QString url = GetURL();
    ShowLoading(true);
    if (url.isEmpty()) {
        pnlLoad->SetCaption(QString::fromUtf8(WebNoLinkText));
        return;
    }
    Navigate(url);
}

void TFrmWebPage::Navigate(const QString& url)
{
    browser_->stop();
    browser_->load(QUrl(url, QUrl::TolerantMode));
}

void TFrmWebPage::ShowLoading(bool loading)
{
    pnlLoad->SetCaption(QString::fromUtf8(WebLoadingText));
    if (loading) {
        pnlLoad->raise();
        pnlOrg->lower();
    } else {
        pnlOrg->raise();
        pnlLoad->lower();
    }
}

bool TFrmWebPage::LoadingInFront() const
{
    return InFront(pnlLoad, pnlOrg);
}

void TFrmWebPage::LoadFinished(bool)
{
    ShowLoading(false);
}

void TFrmWebPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    TimerLoad->start();
}

TFrmWebOrg::TFrmWebOrg(QWidget* parent) : TFrmWebPage(KindOf("TFrmWebOrg"), parent)
{
    QHBoxLayout* row = AddRow(Column, this, "pnlBottom");
    pnlBottom = row->parentWidget();
    row->addStretch(1);
    auto* btnSave = MakeButton(pnlBottom, "btnSave", kNextButtonText);
    row->addWidget(btnSave);
    connect(btnSave, &QPushButton::clicked, this, &TFrmWebOrg::btnSaveClick);
    pnlBottom->setVisible(GuideMode);
}

void TFrmWebOrg::ReloadPage()
{
    const QString url = GetURL();
    if (url.isEmpty()) {
        ShowLoading(true);
        LoadPanel()->SetCaption(QString::fromUtf8(WebNoLinkText));
        return;
    }
    Navigate(url);
}

void TFrmWebOrg::btnSaveClick()
{
    if (!GuideMode)
        return;
    SetOrgGuideIndex(2);
    if (IMRoot)
        IMRoot->PostGuideStep(3);
    pnlBottom->hide();
}

TFrmWebMgr::TFrmWebMgr(QWidget* parent) : TFrmWebPage(KindOf("TFrmWebMgr"), parent)
{
    auto* header = MakeHeaderBar(this, "pnlTop", QString::fromUtf8(kAppHeaderText));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 6, 8, 6);
    row->addStretch(1);
    auto* btnSMSOper = MakeButton(header, "btnSMSOper", kSMSButtonText);
    auto* btnV2 = MakeButton(header, "btnV2", kV2ButtonText);
    row->addWidget(btnSMSOper);
    row->addWidget(btnV2);
    connect(btnSMSOper, &QPushButton::clicked, this, [] {
        if (IMRoot)
            IMRoot->ShowSMSSetupDialog();
    });
    connect(btnV2, &QPushButton::clicked, this, [] {
        if (IMRoot)
            IMRoot->ShowV2OperDialog();
    });
    Column->insertWidget(0, header);
}

QStringList WebPageClassNames()
{
    QStringList names;
    for (const auto& kind : kWebPages)
        names << QString::fromUtf8(kind.className);
    return names;
}

QWidget* MakeWebPage(const QString& className)
{
    if (className == "TFrmWebOrg")
        return new TFrmWebOrg;
    if (className == "TFrmWebMgr")
        return new TFrmWebMgr;
    for (const auto& kind : kWebPages) {
        if (className == QString::fromUtf8(kind.className))
            return new TFrmWebPage(kind);
    }
    return nullptr;
}
