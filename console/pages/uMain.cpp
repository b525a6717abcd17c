#include "uMain.h"

#include "PellowTrayIcon.h"
#include "QLPressAccessible.h"
#include "QLSkinPanel.h"
#include "QLSysUtils.h"
#include "QL_OEMMgr.h"
#include "uCommon.h"
#include "uConfig.h"
#include "uDBFactory.h"
#include "uDialogs.h"
#include "uIMRoot.h"
#include "uLdapConfig.h"
#include "uSystem.h"
#include "uWebLinks.h"
#include "uWindowClass.h"

#include <QAction>
#include <QCloseEvent>
#include <QDebug>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

QPointer<TFrmQuillonCfgMain> FrmQuillonCfgMain;

namespace {

constexpr const char* kTitle = "Quillon服务器管理中心";
constexpr const char* kLoading = "正在进行数据初始化,请稍后...";
constexpr const char* kDBFailed = "数据库连接失败，请检查您的数据库配置是否正确！";
constexpr const char* kDesignEnterprise = "Quillon";
constexpr const char* kNoEnterprise = "您的企业";
constexpr const char* kAdminLine = "管理员: %1";
constexpr const char* kNotLoggedIn = "您还未登录，请使用\"超级管理员\"帐号 ";
constexpr const char* kLoginLink = "登录";
constexpr const char* kChangePassword = "修改密码";
constexpr const char* kGuideHint = "您好！为了确保正常使用，请跟随本向导，完成以下3步操作。";
const QString kHelpLine = QString("服务热线：") + MakerServiceLine;
constexpr const char* kHotLine = "热线";
constexpr const char* kWebMgr = "应用下载中心";
constexpr const char* kGuideHeader = "配置向导";
constexpr const char* kSetup = "点击安装";
constexpr const char* kVersion = "程序版本: %1";
constexpr const char* kOpenPanel = "打开主面板";
constexpr const char* kExit = "退出";
constexpr const char* kTrayLoggedIn = "%1[已登录]";
constexpr const char* kTrayLoggedOut = "未登录";
constexpr const char* kConfirmExit = "您确认退出%1?";
constexpr const char* kFillEnterprise = "请在【组织信息】中填写企业ID,完善您的组织信息！";
constexpr const char* kGuideFirst = "请您在完成初始配置后再进行密码修改！";
constexpr const char* kPasswordFile = "pwd.db";

// Client area, header and the widths the guide mode switches between.
constexpr int kClientWidth = 869;
constexpr int kClientHeight = 641;
constexpr int kTopHeight = 52;
constexpr int kGuideWidth = 136;
constexpr int kBarWidth = 160;
constexpr int kOrgGuideWidth = 138;
constexpr int kNavItemHeight = 26;
// Gaps after the end of the login line: the login link, the change-password link.
constexpr int kLoginLinkGap = 2;
constexpr int kChgPwdGap = 8;
constexpr int kWebMgrGap = 10;

constexpr int kLoadDelayMs = 200;
constexpr int kKeepAliveMs = 600000;

constexpr TColor kStepActive = 0x0080FF;
constexpr TColor kStepIdle = 0x808080;
constexpr TColor kWhite = 0xFFFFFF;
constexpr TColor kTopColor = 0x8A5A1E;
constexpr TColor kOrgColor = 0xF7EFE6;
constexpr TColor kGroupCaption = 0x8A5A1E;

struct TNavGroup {
    const char* name;
    const char* caption;
};

const TNavGroup kGroups[] = {
    {"RzGrpEntMgr", "组织管理"},  {"RzGrpFunMgr", "功能管理"}, {"RzGrpSysMgr", "系统管理"},
    {"RzGrpUserOEM", "用户定制"}, {"RzLDAP", "LDAP管理"},
};

using TShowPage = QWidget* (TIMRoot::*)();

struct TNavRow {
    const char* group;
    const char* caption;
    int tag;
    TShowPage show;
    bool hidden;  // at design
};

const TNavRow kNavRows[] = {
    {"RzGrpEntMgr", "组织信息", kNavEntInfo, &TIMRoot::ShowEntInfoPage, false},
    {"RzGrpEntMgr", "成员状态", 11, &TIMRoot::ShowUserStatusPage, false},
    {"RzGrpEntMgr", "组织架构", 12, &TIMRoot::ShowWebOrgPage, false},
    {"RzGrpEntMgr", "人员回收站", 15, &TIMRoot::ShowWebUserDeparturePage, true},
    {"RzGrpEntMgr", "角色管理", 13, &TIMRoot::ShowWebOrgAuthorityPage, false},
    {"RzGrpEntMgr", "用户标签", 14, &TIMRoot::ShowWebUserLabelPage, false},
    {"RzGrpFunMgr", "属性(标签)群", 20, &TIMRoot::ShowWebRoomLabelPage, false},
    {"RzGrpFunMgr", "群组管理", 21, &TIMRoot::ShowConferencePage, false},
    {"RzGrpFunMgr", "文件柜", 22, &TIMRoot::ShowWebFileArkPage, false},
    {"RzGrpSysMgr", "应用管理中心", 30, &TIMRoot::ShowWebMgrPage, false},
    {"RzGrpSysMgr", "第三方post接口", 36, &TIMRoot::ShowWebOtherInterfacePage, false},
    {"RzGrpSysMgr", "信息安全管理", kNavSecurity, &TIMRoot::ShowOthersPage, true},
    {"RzGrpSysMgr", "管理服务器", kNavServer, &TIMRoot::ShowStatusPage, false},
    {"RzGrpSysMgr", "数据备份/还原", 33, &TIMRoot::ShowDataBackMgrPage, false},
    {"RzGrpSysMgr", "密码加密", kNavPwdEncode, &TIMRoot::ShowPwdEncodePage, false},
    {"RzGrpUserOEM", "企业VI设置", 40, &TIMRoot::ShowUserSkinPage, false},
    {"RzLDAP", "LDAP同步选项", 50, &TIMRoot::ShowLDAPOperPage, false},
};

const TNavRow* NavRow(int tag)
{
    for (const TNavRow& row : kNavRows) {
        if (row.tag == tag)
            return &row;
    }
    return nullptr;
}

// The three guide steps: step label, its title label, the two lines below.
struct TGuideStep {
    const char* step;
    const char* ext;
    const char* stepText;
    const char* extText;
    const char* lines;
};

const TGuideStep kGuideSteps[] = {
    {"lbStep1", "lbStep1Ext", "STEP:1", "完善企业信息", "让您的企业体现统一、\n规范、正式形象"},
    {"lbStep2", "lbStep2Ext", "STEP:2", "建立组织架构", "添加部门、成员，快速\n建立和分配成员账号"},
    {"lbStep3", "lbStep3Ext", "STEP:3", "完成初始配置", "发送消息，让企业成员\n立即使用"},
};

QString Text(const char* text)
{
    return QString::fromUtf8(text);
}

bool Branded()
{
    return IMRoot && IMRoot->OEMMgr && IMRoot->OEMMgr->IsOEM;
}

// The product's title: the reseller's product name in branded mode.
QString ProductTitle()
{
    return Branded() ? IMRoot->OEMMgr->ProductName : Text(kTitle);
}

void SetTextColor(QWidget* widget, TColor color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, ToQColor(color));
    widget->setPalette(palette);
}

QLabel* NamedLabel(const char* name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

TQLSkinPanel* NamedPanel(const char* name, TColor color, QWidget* parent)
{
    auto* panel = new TQLSkinPanel(parent);
    panel->setObjectName(name);
    panel->SetColor(color);
    panel->SetBorderWidth(0);
    return panel;
}

// The default tray icon: the product's letter on the header colour.
QIcon DefaultTrayIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(ToQColor(kTopColor));
    QPainter painter(&pixmap);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(24);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, "Q");
    return QIcon(pixmap);
}

// A control of the window as assistive technology sees it: named by the text it shows,
// checked while a checkable button is, and with a press that does what a click does.
// (For a checkable button Qt offers only a toggle, which would not show the page.)
class TClickAccessible : public TQLPressAccessible {
public:
    TClickAccessible(QWidget* widget, QAccessible::Role role, std::function<QString()> caption,
                     std::function<void()> click)
        : TQLPressAccessible(widget, role), caption_(std::move(caption)), click_(std::move(click))
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return caption_();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget())) {
            s.checkable = button->isCheckable();
            s.checked = button->isChecked();
        }
        return s;
    }

protected:
    void Pressed() override
    {
        if (widget()->isEnabled() && widget()->isVisible())
            click_();
    }

private:
    std::function<QString()> caption_;
    std::function<void()> click_;
};

QAccessibleInterface* ClickAccessible(const QString& key, QObject* object)
{
    if (key == QLatin1String("TLinkLabel")) {
        auto* link = static_cast<TLinkLabel*>(object);
        return new TClickAccessible(link, QAccessible::Link, [link] { return link->text(); },
                                    [link] { emit link->Clicked(); });
    }
    if (key == QLatin1String("TNavItem")) {
        auto* item = static_cast<TNavItem*>(object);
        return new TClickAccessible(item, QAccessible::Button, [item] { return item->text(); },
                                    [item] { item->click(); });
    }
    return nullptr;
}

void InstallClickAccessible()
{
    static const bool installed = (QAccessible::installFactory(ClickAccessible), true);
    Q_UNUSED(installed);
}

}  // namespace

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    InstallClickAccessible();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Clicked();
}

TNavItem::TNavItem(const QString& caption, int tag, QWidget* parent) : QPushButton(caption, parent)
{
    setProperty("Tag", tag);
    setCheckable(true);
    setFlat(true);
    InstallClickAccessible();
}

TFrmQuillonCfgMain::TFrmQuillonCfgMain(QWidget* parent)
    : TFrmQuillonCfgMain(MakeSystemTrayShell(), parent)
{
}

TFrmQuillonCfgMain::TFrmQuillonCfgMain(std::unique_ptr<ITrayShell> trayShell, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      pnlDock(nullptr), windowClass_(new TWindowClass("TFrmQuillonCfgMain", this))
{
    setObjectName("FrmQuillonCfgMain");
    setWindowTitle(Text(kTitle));

    auto* central = new QWidget(this);
    auto* rows = new QVBoxLayout(central);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    BuildHeader(central);
    rows->addWidget(pnlTop);
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    pnlOrg = NamedPanel("pnlOrg", kOrgColor, central);
    auto* org = new QHBoxLayout(pnlOrg);
    org->setContentsMargins(0, 0, 0, 0);
    org->setSpacing(0);
    org->addWidget(BuildGuidePanel(pnlOrg));
    org->addWidget(BuildNavigation(pnlOrg));
    body->addWidget(pnlOrg);
    auto* dock = NamedPanel("pnlDock", kWhite, central);
    pnlDock = dock;
    auto* dockLayout = new QGridLayout(dock);
    dockLayout->setContentsMargins(0, 0, 0, 0);
    pnlError = NamedPanel("pnlError", kWhite, dock);
    auto* error = new QVBoxLayout(pnlError);
    lbLoadInfo = NamedLabel("lbLoadInfo", QString(), pnlError);
    lbLoadInfo->setAlignment(Qt::AlignCenter);
    lbLoadInfo->setWordWrap(true);
    error->addWidget(lbLoadInfo);
    auto* setup = new TLinkLabel(Text(kSetup), pnlError);
    setup->setObjectName("lbSetup");
    setup->setAlignment(Qt::AlignCenter);
    setup->hide();
    error->addWidget(setup);
    dockLayout->addWidget(pnlError, 0, 0);
    body->addWidget(dock, 1);
    rows->addLayout(body, 1);
    setCentralWidget(central);

    auto* status = new QStatusBar(this);
    status->setObjectName("sbrMain");
    status->setSizeGripEnabled(false);
    stsSection = NamedLabel("stsSection", QString(), status);
    status->addWidget(stsSection);
    setStatusBar(status);

    tmrLoad = new QTimer(this);
    tmrLoad->setObjectName("tmrLoad");
    tmrLoad->setInterval(kLoadDelayMs);
    connect(tmrLoad, &QTimer::timeout, this, &TFrmQuillonCfgMain::OnLoadTimer);
    tmrQuery = new QTimer(this);
    tmrQuery->setObjectName("tmrQuery");
    tmrQuery->setInterval(kKeepAliveMs);
    connect(tmrQuery, &QTimer::timeout, this, [] { KeepDatabaseAlive(); });

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    QAction* open = PopupMenu1->addAction(Text(kOpenPanel), this, &TFrmQuillonCfgMain::RestoreWindow);
    open->setObjectName("N2");
    QAction* exit = PopupMenu1->addAction(Text(kExit), this, [this] { close(); });
    exit->setObjectName("N1");
    PellowTrayIcon1 = new TPellowTrayIcon(std::move(trayShell), this);
    PellowTrayIcon1->setObjectName("PellowTrayIcon1");
    PellowTrayIcon1->SetIcon(DefaultTrayIcon());
    PellowTrayIcon1->SetPopupMenu(PopupMenu1);
    connect(PellowTrayIcon1, &TPellowTrayIcon::DblClick, this, &TFrmQuillonCfgMain::RestoreWindow);

    setFixedSize(kClientWidth, kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // What the window does once it exists.
    UpdateTrayHint();
    ShowLoadError(true, Text(kLoading));
    DBState = 0;
    if (IMRoot) {
        IMRoot->MainWindowHandle = this;
        IMRoot->SetupDBFactories();
    }
    GuideMode = false;
    SetGuidePnlStatus(false);
    UpdateLoginState();
    ApplyBranding();
    LoadLdapSettings();
    try {
        EnsureLdapColumns();
    } catch (const EIniFileError& e) {
        qWarning() << "main window: LDAP settings:" << e.what();
    }
    if (auto* oem = findChild<QWidget*>("RzGrpUserOEM"))
        oem->hide();
    stsSection->setText(Text(kVersion).arg(ReadIniValue(SysVerFile, "Version", "InstallVer")));
    if (!QFileInfo::exists(ConsolePath(kPasswordFile))) {
        if (QAbstractButton* item = NavItem(kNavPwdEncode))
            item->hide();
    }

    connect(windowClass_, &TWindowClass::Message, this, &TFrmQuillonCfgMain::OnWindowMessage);
    if (!windowClass_->Register())
        qWarning() << "main window: cannot register its window class";
}

TFrmQuillonCfgMain::~TFrmQuillonCfgMain()
{
    if (FrmQuillonCfgMain == this)
        FrmQuillonCfgMain = nullptr;
}

void TFrmQuillonCfgMain::BuildHeader(QWidget* parent)
{
    pnlTop = NamedPanel("pnlTop", kTopColor, parent);
    pnlTop->setFixedHeight(kTopHeight);
    auto* row = new QHBoxLayout(pnlTop);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(0);

    auto* left = new QVBoxLayout;
    left->setSpacing(2);
    lbAccountName = NamedLabel("lbAccountName", Text(kDesignEnterprise), pnlTop);
    QFont bold = lbAccountName->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    lbAccountName->setFont(bold);
    left->addWidget(lbAccountName);
    // The login line and its links are placed by UpdateLoginState.
    auto* login = new QWidget(pnlTop);
    login->setObjectName("pnlLogin");
    login->setFixedHeight(QFontMetrics(login->font()).height() + 2);
    login->setMinimumWidth(330);
    lbAdminInfo = NamedLabel("lbAdminInfo", QString(), login);
    lbLoginLink = new TLinkLabel(Text(kLoginLink), login);
    lbLoginLink->setObjectName("lbLoginLink");
    connect(lbLoginLink, &TLinkLabel::Clicked, this, [this] {
        if (IMRoot && IMRoot->ShowLoginDialog())
            UpdateLoginState();
    });
    lbChgPwd = new TLinkLabel(Text(kChangePassword), login);
    lbChgPwd->setObjectName("lbChgPwd");
    connect(lbChgPwd, &TLinkLabel::Clicked, this, &TFrmQuillonCfgMain::ChangePasswordClick);
    left->addWidget(login);
    row->addLayout(left);

    lbGuide = NamedLabel("lbGuide", Text(kGuideHint), pnlTop);
    lbGuide->setAlignment(Qt::AlignCenter);
    row->addWidget(lbGuide, 1);
    row->addStretch();
    lblWebMgr = new TLinkLabel(Text(kWebMgr), pnlTop);
    lblWebMgr->setObjectName("lblWebMgr");
    lblWebMgr->hide();
    connect(lblWebMgr, &TLinkLabel::Clicked, this, [] { ShellOpen(GetDownloadCenterUrl()); });
    row->addWidget(lblWebMgr);
    row->addSpacing(kWebMgrGap);
    lbHelp = NamedLabel("lbHelp", kHelpLine, pnlTop);
    lbHelp->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(lbHelp);

    for (QLabel* label : pnlTop->findChildren<QLabel*>())
        SetTextColor(label, kWhite);
}

QWidget* TFrmQuillonCfgMain::BuildGuidePanel(QWidget* parent)
{
    auto* panel = NamedPanel("pnlGuide", kOrgColor, parent);
    pnlGuide = panel;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(10, 12, 4, 12);
    column->setSpacing(4);
    QLabel* header = NamedLabel("lbGuideHeader", Text(kGuideHeader), panel);
    QFont bold = header->font();
    bold.setBold(true);
    bold.setPixelSize(15);
    header->setFont(bold);
    column->addWidget(header);
    for (const TGuideStep& s : kGuideSteps) {
        column->addSpacing(14);
        QLabel* step = NamedLabel(s.step, Text(s.stepText), panel);
        QFont stepFont = step->font();
        stepFont.setBold(true);
        step->setFont(stepFont);
        column->addWidget(step);
        column->addWidget(NamedLabel(s.ext, Text(s.extText), panel));
        QLabel* lines = new QLabel(Text(s.lines), panel);
        SetTextColor(lines, kStepIdle);
        column->addWidget(lines);
    }
    column->addStretch();
    return panel;
}

QWidget* TFrmQuillonCfgMain::BuildNavigation(QWidget* parent)
{
    RzGroupBar1 = new QWidget(parent);
    RzGroupBar1->setObjectName("RzGroupBar1");
    RzGroupBar1->setStyleSheet(
        "QPushButton { border: none; text-align: left; padding-left: 24px; }"
        "QPushButton:hover { background: #e3eefa; }"
        "QPushButton:checked { background: #c5dcf5; color: #1e5a8a; font-weight: bold; }");
    auto* column = new QVBoxLayout(RzGroupBar1);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const TNavGroup& g : kGroups) {
        auto* group = new QWidget(RzGroupBar1);
        group->setObjectName(g.name);
        auto* items = new QVBoxLayout(group);
        items->setContentsMargins(0, 0, 0, 4);
        items->setSpacing(0);
        QLabel* caption = new QLabel(Text(g.caption), group);
        QFont large = caption->font();
        large.setBold(true);
        large.setPixelSize(14);
        caption->setFont(large);
        caption->setContentsMargins(10, 6, 0, 4);
        SetTextColor(caption, kGroupCaption);
        items->addWidget(caption);
        for (const TNavRow& row : kNavRows) {
            if (qstrcmp(row.group, g.name) != 0)
                continue;
            AddNavItem(group, row.tag, Text(row.caption))->setHidden(row.hidden);
        }
        column->addWidget(group);
    }
    column->addStretch();
    return RzGroupBar1;
}

QAbstractButton* TFrmQuillonCfgMain::AddNavItem(QWidget* group, int tag, const QString& caption)
{
    auto* item = new TNavItem(caption, tag, group);
    item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    item->setFixedHeight(kNavItemHeight);
    group->layout()->addWidget(item);
    connect(item, &QPushButton::clicked, this, [this, item] { VisualStyleClick(item); });
    return item;
}

QAbstractButton* TFrmQuillonCfgMain::NavItem(int tag) const
{
    for (QAbstractButton* item : RzGroupBar1->findChildren<QAbstractButton*>()) {
        if (item->property("Tag").toInt() == tag)
            return item;
    }
    return nullptr;
}

QAbstractButton* TFrmQuillonCfgMain::SelectedNavItem() const
{
    for (QAbstractButton* item : RzGroupBar1->findChildren<QAbstractButton*>()) {
        if (item->isChecked())
            return item;
    }
    return nullptr;
}

void TFrmQuillonCfgMain::SelectNavItem(QAbstractButton* item)
{
    for (QAbstractButton* other : RzGroupBar1->findChildren<QAbstractButton*>())
        other->setChecked(other == item);
}

void TFrmQuillonCfgMain::VisualStyleClick(QAbstractButton* item)
{
    SelectNavItem(nullptr);
    if (!item || !IMRoot)
        return;
    const int tag = item->property("Tag").toInt();
    const TNavRow* row = NavRow(tag);
    if (!row)
        return;
    if (DBState != 1 && tag != kNavServer) {
        ShowLoadError(true, Text(kDBFailed));
        SelectNavItem(item);
        return;
    }
    if (!LoggedIn && tag != kNavServer) {
        IMRoot->ShowNoticeDialog();
        SelectNavItem(NavItem(kNavServer));
        return;
    }
    if (tag != kNavServer)
        IMRoot->FocusStatusPage();
    SelectNavItem(item);
    (IMRoot->*row->show)();
}

void TFrmQuillonCfgMain::ChooseFirstPage()
{
    UpdateSecurityItem();
    if (!IMRoot)
        return;
    const bool connected = IMRoot->OrgFac && IMRoot->OrgFac->Connect();
    if (connected) {
        LoadAccountID();
        ShowLoadError(false, lbLoadInfo->text());
    }
    SelectNavItem(NavItem(kNavServer));
    IMRoot->ShowStatusPage();
    if (connected)
        tmrQuery->start();
}

void TFrmQuillonCfgMain::UpdateSecurityItem()
{
    const bool available = IMRoot && IMRoot->IsSecurityPageAvailable();
    QAbstractButton* item = nullptr;
    QWidget* group = RzGroupBar1->findChild<QWidget*>("RzGrpSysMgr");
    for (QAbstractButton* b : group->findChildren<QAbstractButton*>()) {
        if (b->property("Tag").toInt() == kNavSecurity) {
            item = b;
            break;
        }
    }
    if (!item)
        item = AddNavItem(group, kNavSecurity, Text("信息安全管理"));
    item->setVisible(available);
}

void TFrmQuillonCfgMain::OnLoadTimer()
{
    tmrLoad->stop();
    ChooseFirstPage();
    if (DBState == 1)
        GuideMode = IsOrgGuidePending();
}

void TFrmQuillonCfgMain::UpdateLoginState()
{
    const auto after = [this](int gap) {
        lbAdminInfo->adjustSize();
        return QPoint(lbAdminInfo->x() + lbAdminInfo->width() + gap, lbAdminInfo->y());
    };
    if (LoggedIn) {
        lbAccountName->setText(EntName);
        lbAdminInfo->setText(Text(kAdminLine).arg(AdminUserName));
        lbLoginLink->hide();
        lbChgPwd->move(after(kChgPwdGap));
        lbChgPwd->show();
        if (GuideMode && IMRoot)
            IMRoot->PostGuideStep(1);
    } else {
        lbChgPwd->hide();
        lbAccountName->setText(Text(kNoEnterprise));
        lbAdminInfo->setText(Text(kNotLoggedIn));
        lbLoginLink->move(after(kLoginLinkGap));
        lbLoginLink->show();
    }
    UpdateTrayHint();
}

void TFrmQuillonCfgMain::UpdateTrayHint()
{
    const QString state =
        LoggedIn ? Text(kTrayLoggedIn).arg(AdminUserName) : Text(kTrayLoggedOut);
    PellowTrayIcon1->SetHint(state + "\r\n" + ProductTitle());
}

void TFrmQuillonCfgMain::ApplyBranding()
{
    if (Branded()) {
        const TQL_OEMMgr& oem = *IMRoot->OEMMgr;
        setWindowTitle(oem.ProductName);
        lbHelp->setText(oem.TelPhone.isEmpty() ? QString()
                                               : Text(kHotLine) + Text("：") + oem.TelPhone);
        if (QFileInfo::exists(oem.GetMainIconPath())) {
            PellowTrayIcon1->SetIcons({});
            PellowTrayIcon1->SetIcon(QIcon(oem.GetMainIconPath()));
        }
    }
    PellowTrayIcon1->SetVisible(true);
}

void TFrmQuillonCfgMain::ShowLoadError(bool show, const QString& text)
{
    lbLoadInfo->setText(text);
    pnlError->setVisible(show);
    if (show)
        pnlError->raise();
    else
        pnlError->lower();
}

void TFrmQuillonCfgMain::SetGuidePnlStatus(bool on)
{
    GuideMode = on;
    lbGuide->setVisible(on);
    pnlGuide->setFixedWidth(on ? kGuideWidth : 0);
    RzGroupBar1->setFixedWidth(on ? 0 : kBarWidth);
    pnlOrg->setFixedWidth(on ? kOrgGuideWidth : kBarWidth);
    lblWebMgr->setVisible(!on);
}

void TFrmQuillonCfgMain::SetGuidePage(int step)
{
    if (step < 1 || step > int(std::size(kGuideSteps)))
        return;
    for (int i = 0; i < int(std::size(kGuideSteps)); ++i) {
        const TColor color = i + 1 == step ? kStepActive : kStepIdle;
        SetTextColor(pnlGuide->findChild<QLabel*>(kGuideSteps[i].step), color);
        SetTextColor(pnlGuide->findChild<QLabel*>(kGuideSteps[i].ext), color);
    }
}

void TFrmQuillonCfgMain::RefGuidePageMsg(int step)
{
    if (!IMRoot)
        return;
    switch (step) {
    case 1:
        SetGuidePnlStatus(GuideMode);
        SetGuidePage(1);
        IMRoot->ShowEntInfoPage();
        break;
    case 2:
        SetGuidePage(2);
        IMRoot->ShowWebOrgPage();
        break;
    case 3:
        SetGuidePage(3);
        IMRoot->ShowGuideEndPage();
        break;
    case 4:
        GuideMode = false;
        SetGuidePnlStatus(false);
        IMRoot->UpdateEntInfoSaveCaption();
        ChooseFirstPage();
        break;
    default:
        break;
    }
}

void TFrmQuillonCfgMain::FinishGuide()
{
    SetGuidePnlStatus(false);
    SelectNavItem(NavItem(kNavServer));
    if (IMRoot)
        IMRoot->ShowStatusPage();
}

void TFrmQuillonCfgMain::ShowServerPage()
{
    SelectNavItem(NavItem(kNavServer));
    if (IMRoot)
        IMRoot->ShowStatusPage();
}

void TFrmQuillonCfgMain::RestoreWindow()
{
    restored_ = true;
    ShowFormOnTop(this);
    if (IMRoot)
        IMRoot->BringDialogsToFront();
}

void TFrmQuillonCfgMain::ChangePasswordClick()
{
    if (pnlGuide->maximumWidth() > 0) {
        Dialogs().MessageBox(this, Text(kGuideFirst), CaptionAdmin, TMsgIcon::Warning, MB_OK);
        return;
    }
    if (IMRoot)
        IMRoot->ShowModifyAdminPswDialog();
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
    lbAccountName->setText(EntName);
    lbAdminInfo->setText(Text(kAdminLine).arg(AdminUserName));
    lbLoginLink->hide();
}

void TFrmQuillonCfgMain::ShowFormRestoreMsg()
{
    qInfo("main window: shown on request of another program");
    ShowFormOnTop(this);
}

void TFrmQuillonCfgMain::CloseMainFormMsg()
{
    qInfo("main window: close requested by another program");
    // Closed once the sender has its answer.
    QTimer::singleShot(0, this, [this] { close(); });
}

void TFrmQuillonCfgMain::RestoreWindowMsg()
{
    qInfo("main window: restored on request of another start");
    RestoreWindow();
}

void TFrmQuillonCfgMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!restored_)
        tmrLoad->start();
}

void TFrmQuillonCfgMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized))
        return;
    // Once the minimising has run its course; where the desktop has no notification
    // area the window stays minimised.
    QTimer::singleShot(0, this, [this] {
        if (isMinimized() && PellowTrayIcon1->HideToTray(this))
            setWindowState(windowState() & ~Qt::WindowMinimized);
    });
}

bool TFrmQuillonCfgMain::CloseAllowed()
{
    // Without the root object there is no enterprise to look up and nothing to free.
    if (!IMRoot)
        return true;
    const QString name = ProductTitle();
    // An enterprise can only be looked up, and filled in, while the database answers;
    // without it the close is the administrator's to confirm.
    if (EnterpriseIdExists(CurAccountID) || DBState != 1) {
        return Dialogs().MessageBox(this, Text(kConfirmExit).arg(name), CaptionHint,
                                    TMsgIcon::Question, MB_OK | MB_CANCEL | MB_DEFBUTTON2) == MB_OK;
    }
    Dialogs().MessageBox(this, Text(kFillEnterprise), CaptionHint, TMsgIcon::Question, MB_OK);
    VisualStyleClick(NavItem(kNavEntInfo));
    if (FrmEntInfo)
        PostFormMessage([] { return FrmEntInfo.data(); }, WM_ENTINFO_FOCUS);
    return false;
}

void TFrmQuillonCfgMain::closeEvent(QCloseEvent* event)
{
    // A service or script wait runs an event loop of its own below this handler;
    // a backup or restore worker still uses the root object's managers.
    if ((IMRoot && (IMRoot->Busy || IMRoot->LongTaskRunning())) || IsWaitRunning() || !CloseAllowed()) {
        event->ignore();
        return;
    }
    event->accept();
    tmrQuery->stop();
    if (IMRoot) {
        delete IMRoot;
        IMRoot = nullptr;
    }
    if (FrmHideMainFrame)
        FrmHideMainFrame->close();
}
