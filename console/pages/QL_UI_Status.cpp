#include "QL_UI_Status.h"

#include "QLSysUtils.h"
#include "IPAddrChangeMgr.h"
#include "uAddOnConfig.h"
#include "uCommon.h"
#include "uConfig.h"
#include "uConfigTemplates.h"
#include "uDBFactory.h"
#include "uDialogs.h"
#include "uIMRoot.h"
#include "uPageParts.h"
#include "uServiceStatus.h"
#include "uShareTypes.h"
#include "uSqlExecute.h"
#include "uSuiteServices.h"
#include "uSystem.h"

#include <QApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <exception>
#include <thread>

namespace {

constexpr const char* kRefreshText = "刷新服务状态";
constexpr const char* kRefreshHint = "每天早上6点自动刷新一次状态";
constexpr const char* kStartText = "启动服务";
constexpr const char* kStopText = "停止服务";
constexpr const char* kRepairText = "修复";
constexpr const char* kConfigText = "配置";
constexpr const char* kDBNotLocal = "您的数据库不是装在本机，无法启停或修复服务";
constexpr const char* kStartFailed = "启动服务失败，请点击修复按钮修复！";
constexpr const char* kStopFailed = "服务无法停止!";
constexpr const char* kResumeBackup = "系统检测到上次备份未完成，是否要继续执行上次的备份？";
constexpr const char* kResumeRestore = "系统检测到上次还原未完成，是否要继续执行上次的还原？";
constexpr const char* kStateProperty = "State";
constexpr const char* kMaskProperty = "Mask";

constexpr int kFirstRefreshMs = 500;
constexpr int kRefreshEveryMs = 60000;
constexpr int kUpdateScriptDelayMs = 2000;
constexpr const char* kDailyRefreshAt = "06:00";
constexpr TColor kTitleColour = 0x333333;
constexpr TColor kDescriptionColour = 0x7D7D7D;

// The service rows in screen order, which is also the refresh order.
struct TServiceRow {
    const char* button;
    const char* configButton;
    const char* title;
    const char* description;
};

constexpr TServiceRow kServiceRows[] = {
    {"Btn_IM", "Btn_IMcfg", "即时通讯服务", "即时通讯功能的使用，单人对话、群组等"},
    {"Btn_wjg", "Btn_wjgcfg", "文件柜服务", "组织、个人、群文件柜、离线文件功能"},
    {"Btn_trans", "Btn_transcfg", "文件传输服务", "P2P、文件传输，中转功能"},
    {"Btn_web", "Btn_webcfg", "WEB应用服务", "组织资讯、客户端升级，下载的等功能"},
    {"Btn_sys", "Btn_syscfg", "系统配置服务", "客户端登录时，系统配置服务器发送必要的信息到客户端"},
    {"Btn_db", "Btn_dbcfg", "数据库服务", "整个系统的数据均存储在此数据库服务器中"},
};

// Buttons of the page's design that nothing shows.
constexpr const char* kHiddenButtons[] = {"Btn_DataBackup", "Btn_DataRestore", "Btn_ChangePsw"};

QString ButtonName(const QAbstractButton* button)
{
    return button ? button->objectName() : QString();
}

QString ColourSheet(TColor colour)
{
    return QString("color: %1").arg(ToQColor(colour).name());
}

// Runs `work` on a thread of its own while the user-interface thread keeps
// painting and running its timers (user input waits for the next row).
template <class T, class F>
T RunBesideUserInterface(F work)
{
    T result{};
    QEventLoop loop;
    std::thread worker([&] {
        try {
            result = work();
        } catch (...) {
            result = T{};
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    return result;
}

void ApplyDBState(int dbState)
{
    if (dbState >= 0)
        DBState = static_cast<unsigned char>(dbState);
}

}  // namespace

// While a start or stop of services waits: the root object is busy (the console
// does not close), every button of the page and the main window's navigation are
// disabled and the page's timers stand still. At its end the user input that
// waited during the wait goes to the still disabled controls, then everything is
// as it was before.
class TUI_Status::TOperationScope {
public:
    explicit TOperationScope(TUI_Status* page) : wasBusy_(IMRoot && IMRoot->Busy)
    {
        if (IMRoot)
            IMRoot->Busy = true;
        for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
            Disable(b);
        QWidget* main = IMRoot ? IMRoot->MainWindowHandle.data() : nullptr;
        if (QWidget* navigation = main ? main->findChild<QWidget*>("RzGroupBar1") : nullptr)
            Disable(navigation);
        for (QTimer* t : {page->tmrRefresh, page->tmrLoad, page->TimerUpdateSQLScript}) {
            if (!t->isActive())
                continue;
            timers_.append(t);
            t->stop();
        }
    }
    ~TOperationScope()
    {
        QCoreApplication::processEvents();
        for (const auto& [widget, enabled] : widgets_) {
            if (widget)
                widget->setEnabled(enabled);
        }
        for (const QPointer<QTimer>& timer : timers_) {
            if (timer)
                timer->start();
        }
        if (IMRoot)
            IMRoot->Busy = wasBusy_;
    }
    TOperationScope(const TOperationScope&) = delete;
    TOperationScope& operator=(const TOperationScope&) = delete;

private:
    void Disable(QWidget* widget)
    {
        widgets_.append({widget, widget->isEnabled()});
        widget->setEnabled(false);
    }

    bool wasBusy_;
    QList<QPair<QPointer<QWidget>, bool>> widgets_;
    QList<QPointer<QTimer>> timers_;  // were running; they start anew
};

TUI_Status::TUI_Status(QWidget* parent) : QWidget(parent)
{
    setObjectName("UI_Status");
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    QVBoxLayout* column = MakePageColumn(this);

    QHBoxLayout* top = AddRow(column, this, "pnlTop");
    QWidget* bar = top->parentWidget();
    Btn_refStatus = MakeButton(bar, "Btn_refStatus", kRefreshText);
    Btn_refStatus->setToolTip(U(kRefreshHint));
    Btn_refStatus->setMinimumSize(120, 28);
    edtNoFocus = new QLineEdit(bar);
    edtNoFocus->setObjectName("edtNoFocus");
    edtNoFocus->setReadOnly(true);
    edtNoFocus->setFixedSize(1, 1);
    edtNoFocus->setFrame(false);
    edtNoFocus->setStyleSheet("background: transparent; border: none");
    top->setContentsMargins(12, 0, 12, 0);
    top->addWidget(Btn_refStatus);
    top->addStretch(1);
    top->addWidget(edtNoFocus);
    for (const char* name : kHiddenButtons)
        MakeButton(bar, name, "")->hide();

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setWidgetResizable(true);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->viewport()->installEventFilter(this);
    auto* box = new QWidget;
    box->setObjectName("pnlRows");
    box->setPalette(white);
    box->setAutoFillBackground(true);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(16, 8, 16, 8);
    rows->setSpacing(0);
    for (int i = 0; i < int(std::size(kServiceRows)); ++i)
        rows->addWidget(MakeServiceRow(box, i));
    rows->addWidget(MakeConfigRow(box, "文件存放路径", "文件柜文件，离线文件的存放路径",
                                  "Btn_FilePathcfg"));
    rows->addWidget(MakeConfigRow(
        box, "外网登录配置(公网域名或IP)",
        "非内网用户访问服务器的外网地址，登录客户端，用于端口映射或互联网部署。", "Btn_WLanIPcfg"));
    rows->addStretch(1);
    ScrollBox1->setWidget(box);
    column->addWidget(ScrollBox1, 1);

    tmrRefresh = MakeTimer(this, "tmrRefresh", kFirstRefreshMs);
    tmrRefresh->setSingleShot(false);
    tmrLoad = MakeTimer(this, "tmrLoad", kLoadDelayMs);
    TimerUpdateSQLScript = MakeTimer(this, "TimerUpdateSQLScript", kUpdateScriptDelayMs);
    connect(tmrRefresh, &QTimer::timeout, this, &TUI_Status::tmrRefreshTimer);
    connect(tmrLoad, &QTimer::timeout, this, &TUI_Status::tmrLoadTimer);
    connect(TimerUpdateSQLScript, &QTimer::timeout, this, &TUI_Status::TimerUpdateSQLScriptTimer);
    connect(Btn_refStatus, &QPushButton::clicked, this, &TUI_Status::Btn_refStatusClick);
}

TUI_Status::~TUI_Status()
{
    // Prepares the uninstaller; the statement runs only while the organisation
    // factory still exists.
    try {
        const QString sql = ReadIniValue(DBConfigFile, "MySqlConn", "SqlStr6");
        if (!sql.isEmpty() && IMRoot && IMRoot->OrgFac)
            IMRoot->OrgFac->Execute->ExecSQL(sql);
        CopyTemplate("Uninstall_allwithmysql.sh", "Uninstall_all.sh");
    } catch (...) {
    }
}

QWidget* TUI_Status::MakeServiceRow(QWidget* parent, int index)
{
    const TServiceRow& row = kServiceRows[index];
    QWidget* line = MakeConfigRow(parent, row.title, row.description, row.configButton);
    auto* grid = static_cast<QGridLayout*>(line->layout());
    const TNametag* tag = StatusRowOf(row.button);

    auto* label = new QLabel(line);
    label->setObjectName(tag->label);
    label->setMinimumWidth(200);
    QPushButton* action = MakeButton(line, row.button, kStartText);
    action->setProperty(kMaskProperty, tag->mask);
    action->setProperty(kStateProperty, int(RowUnknown));
    action->setMinimumWidth(90);
    grid->addWidget(label, 0, 2, 2, 1);
    grid->addWidget(action, 0, 3, 2, 1);
    connect(action, &QPushButton::clicked, this, [this, action] { Btn_IMClick(action); });
    actionButtons_ << action;
    stateLabels_ << label;
    SetRowState(action, RowWaiting);
    return line;
}

QWidget* TUI_Status::MakeConfigRow(QWidget* parent, const char* title, const char* description,
                                   const char* buttonName)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QString("pnl_") + buttonName);
    line->setFrameShape(QFrame::NoFrame);
    line->setStyleSheet(QString("QFrame#pnl_%1 { border-bottom: 1px solid #E5E5E5; }")
                            .arg(buttonName));
    auto* grid = new QGridLayout(line);
    grid->setContentsMargins(4, 10, 4, 10);
    grid->setHorizontalSpacing(16);
    auto* titleLabel = new QLabel(U(title), line);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 1);
    titleLabel->setFont(bold);
    titleLabel->setStyleSheet(ColourSheet(kTitleColour));
    auto* descriptionLabel = new QLabel(U(description), line);
    descriptionLabel->setStyleSheet(ColourSheet(kDescriptionColour));
    descriptionLabel->setWordWrap(true);
    QPushButton* config = MakeButton(line, buttonName, kConfigText);
    config->setMinimumWidth(70);
    grid->addWidget(titleLabel, 0, 0);
    grid->addWidget(descriptionLabel, 1, 0);
    grid->setColumnStretch(0, 1);
    grid->addWidget(config, 0, 4, 2, 1);

    const QString name = buttonName;
    connect(config, &QPushButton::clicked, this, [name] {
        if (!IMRoot)
            return;
        if (name == "Btn_dbcfg")
            IMRoot->ShowSaveDBConfigDialog();
        else if (name == "Btn_FilePathcfg")
            IMRoot->ShowSetFilePathDialog();
        else
            IMRoot->ShowConfigIPDialog(name);
    });
    return line;
}

bool TUI_Status::ProbeServices(int mask)
{
    const TProbeResult probe = ProbeServiceGroups(mask);
    ApplyDBState(probe.dbState);
    return probe.ok;
}

int TUI_Status::CountRunningServices(int mask) const
{
    return ::CountRunningServices(mask);
}

int TUI_Status::ButtonState(const QString& button) const
{
    const auto* b = findChild<QAbstractButton*>(button);
    return b ? b->property(kStateProperty).toInt() : RowUnknown;
}

bool TUI_Status::Refreshing() const
{
    return refreshing_;
}

void TUI_Status::ResetFocus()
{
    edtNoFocus->setFocus();
}

void TUI_Status::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FormShow();
}

bool TUI_Status::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != ScrollBox1->viewport() || event->type() != QEvent::Wheel)
        return QWidget::eventFilter(watched, event);
    // One line per notch: down for a negative delta, else up.
    const auto* wheel = static_cast<QWheelEvent*>(event);
    QScrollBar* bar = ScrollBox1->verticalScrollBar();
    const int step = wheel->angleDelta().y() < 0 ? bar->singleStep() : -bar->singleStep();
    bar->setValue(bar->value() + step);
    return true;
}

void TUI_Status::FormShow()
{
    for (QAbstractButton* button : actionButtons_) {
        bool ok = false;
        const int preset = ReadIniValue(ClientConfigFile, PresetButtonStateSection, button->text())
                               .toInt(&ok);
        if (ok)
            button->setProperty(kStateProperty, preset);
        SetRowState(button, RowWaiting);
        button->setEnabled(false);
    }
    for (QAbstractButton* button : actionButtons_)
        SetServiceButtonState(button);
    QCoreApplication::processEvents();

    refreshPending_ = true;
    tmrRefresh->start(kFirstRefreshMs);
    ScrollBox1->verticalScrollBar()->setValue(0);
    tmrLoad->start();
    TimerUpdateSQLScript->start();

    try {
        GenerateUcWebConfig("config.php");
        if (IMRoot)
            IMRoot->LoadWLanFlag();
        UpdateSmsAppIni();
        LoadV2Config();
        if (IMRoot && IMRoot->OrgFac)
            LoadPasswordMode();
    } catch (const std::exception&) {
    }
    if (IMRoot && IMRoot->HasPushMsgService() && !IsServiceRunning(PushMsgServiceName)) {
        TOperationScope busy(this);
        SwitchService(PushMsgServiceName, true, ServiceSwitchTries);
    }
}

void TUI_Status::SetRowState(QAbstractButton* button, int state)
{
    const int index = actionButtons_.indexOf(button);
    const TLabelStatus* look = StatusStateOf(state);
    if (index < 0 || !look)
        return;
    QLabel* label = stateLabels_[index];
    label->setText(U(look->text));
    label->setStyleSheet(ColourSheet(look->colour));
    if (state != RowWaiting && state != RowProbing) {
        button->setProperty(kStateProperty, state);
        SetServiceButtonState(button);
    }
}

void TUI_Status::SetServiceButtonState(QAbstractButton* button)
{
    if (!button)
        return;
    button->setVisible(true);
    button->setEnabled(true);
    const int state = button->property(kStateProperty).toInt();
    const char* caption = state == RowStopped   ? kStartText
                          : state == RowRunning ? kStopText
                          : state == RowAbnormal ? kRepairText
                                                 : nullptr;
    if (!caption)
        return;
    button->setText(U(caption));
    try {
        WriteIniValue(ClientConfigFile, CheckButtonStateSection, button->objectName(),
                      CheckButtonValue(state));
    } catch (const std::exception&) {
    }
}

void TUI_Status::RefreshRow(QAbstractButton* button)
{
    const int mask = button->property(kMaskProperty).toInt();
    const QString stored = ReadIniValue(ClientConfigFile, CheckButtonStateSection, ButtonName(button));
    const bool changed = addressChanged_;
    const TRowDecision decision = RunBesideUserInterface<TRowDecision>(
        [=] { return DecideRowState(mask, changed, stored); });
    ApplyDBState(decision.dbState);
    SetRowState(button, decision.state);
}

void TUI_Status::Btn_refStatusClick()
{
    if (!Btn_refStatus->isEnabled())
        return;
    tmrRefresh->stop();
    refreshPending_ = false;
    Btn_refStatus->setEnabled(false);
    const bool wasBusy = IMRoot && IMRoot->Busy;
    if (IMRoot)
        IMRoot->Busy = true;
    refreshing_ = true;
    const auto end = qScopeGuard([this, wasBusy] {
        refreshing_ = false;
        Btn_refStatus->setEnabled(true);
        tmrRefresh->start();
        if (IMRoot)
            IMRoot->Busy = wasBusy;
    });
    for (QAbstractButton* button : actionButtons_)
        button->setEnabled(false);
    for (QAbstractButton* button : actionButtons_) {
        SetRowState(button, RowProbing);
        QCoreApplication::processEvents();
        RefreshRow(button);
    }
}

void TUI_Status::Btn_IMClick(QAbstractButton* button)
{
    if (ButtonName(button) == "Btn_db" && !IsDatabaseLocal()) {
        ShowWarning(U(kDBNotLocal));
        return;
    }
    switch (button->property(kStateProperty).toInt()) {
    case RowStopped:
        SwitchRow(button, true);
        break;
    case RowRunning:
        SwitchRow(button, false);
        break;
    case RowAbnormal:
        if (IMRoot)
            IMRoot->ShowRepairDialog(ButtonName(button));
        Btn_refStatus->click();
        break;
    default:
        break;
    }
}

void TUI_Status::SwitchRow(QAbstractButton* button, bool start)
{
    const int mask = button->property(kMaskProperty).toInt();
    bool done = false;
    {
        TOperationScope busy(this);
        done = SwitchRowServices(mask, start);
    }
    if (done) {
        SetRowState(button, start ? RowRunning : RowStopped);
        return;
    }
    if (start) {
        ShowWarning(U(kStartFailed));
        SetRowState(button, RowAbnormal);
    } else {
        ShowWarning(U(kStopFailed));
    }
}

void TUI_Status::tmrRefreshTimer()
{
    addressChanged_ = IMRoot && IMRoot->IPAddrChangeMgr && IMRoot->IPAddrChangeMgr->IsAddressChanged();
    try {
        tmrRefresh->setInterval(kRefreshEveryMs);
        if (refreshPending_)
            Btn_refStatus->click();
        if (clock_().toString("hh:mm") == kDailyRefreshAt)
            Btn_refStatus->click();
    } catch (...) {
    }
    if (addressChanged_ && IMRoot && IMRoot->IPAddrChangeMgr)
        IMRoot->IPAddrChangeMgr->ShowNotice();
}

void TUI_Status::tmrLoadTimer()
{
    tmrLoad->stop();
    if (LoggedIn && IMRoot)
        IMRoot->ShowAccountView();
}

void TUI_Status::TimerUpdateSQLScriptTimer()
{
    TimerUpdateSQLScript->stop();
    // A backup or restore of this console holds its flag at 0 while it works: it
    // is no run to resume, and none is to start beside it.
    if (IMRoot && IMRoot->LongTaskRunning())
        return;
    AskResume("BakDone", kResumeBackup, [] { return IMRoot ? IMRoot->ShowDataBackupDialog() : nullptr; });
    AskResume("ResDone", kResumeRestore,
              [] { return IMRoot ? IMRoot->ShowDataRestoreDialog() : nullptr; });
}

void TUI_Status::AskResume(const char* key, const char* question, QWidget* (*show)())
{
    bool ok = false;
    const int done = ReadIniValue(ClientConfigFile, "appservice", key, "-1").toInt(&ok);
    if (!ok || done != 0)
        return;
    if (Dialogs().MessageBox(this, U(question), U(CaptionWarning), TMsgIcon::Question,
                             MB_YES | MB_NO) == MB_YES) {
        show();
        return;
    }
    try {
        WriteIniValue(ClientConfigFile, "appservice", key, "1");
    } catch (const std::exception&) {
    }
}
