#include "QL_UI_IMConfigMain.h"

#include "QLSkinButton.h"
#include "QLSkinPanel.h"
#include "QLSysUtils.h"
#include "QL_OEMMgr.h"
#include "uConfig.h"
#include "uConfigTemplates.h"
#include "uConfigWizard.h"
#include "uDBFactory.h"
#include "uDialogs.h"
#include "uExcuteProcThread.h"
#include "uIMRoot.h"
#include "uPageParts.h"
#include "uSystem.h"
#include "uUtils.h"
#include "uWindowClass.h"

#include <QApplication>
#include <QEventLoop>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kClientWidth = 674;
constexpr int kShownHeight = 560;
constexpr TColor kStepOn = 0x4080FF;  // orange
constexpr TColor kStepOff = 0xC0C0C0;
constexpr TColor kExistingColour = 0x91593C;
constexpr TColor kInstalledColour = 0x669900;

constexpr const char* kCaption = "Quillon服务器管理中心";
constexpr const char* kSetConfigText =
    "为了保障您的整个系统能够正常使用，需要配置向导，完成以下3步设置。";
constexpr const char* kViewStatusText =
    "在此可以查看各项功能服务状态，若某服务状态异常需进入服务器端进行修复，以保证整个系统的稳定使用！";
const QString kTitleCallText = QString("服务热线：") + MakerServiceLine;
constexpr const char* kHotLine = "热线";
constexpr const char* kClientText = "Quillon客户端下载";
constexpr const char* kTipText = "温馨提示：在不需要配置操作或查看状态后，请关闭此窗口以节约资源";
constexpr const char* kExistingTitle = "配置我已有的MYSQL数据库";
constexpr const char* kExistingSetup =
    "  提示：请输入您已有的MYSQL数据库的相关信息，IP地址需确保所有使用客户端的电脑能正常访问。";
constexpr const char* kInstalledTitle = "MYSQL数据库已成功安装在本机";
constexpr const char* kInstalledSetup =
    "  提示：请创建数据库帐户并输入相关信息，IP地址需确保所有使用客户端的成员电脑均能正常访问。";
constexpr const char* kTestOk = "测试连接成功! \r\n确定后点击“保存并链接”，完成数据库配置。";
constexpr const char* kFailTitle = "配置失败！";
constexpr const char* kFailTip = "IP地址连接失败，建议您检查此功能的服务器或致电官方客服！";
constexpr const char* kAppsDone = "应用服务器配置成功";
constexpr const char* kAppsAddress = "IP地址为：";
constexpr const char* kEnoughSpace = "请先确认该文件夹所在的磁盘是否有\r足够大的空间存放文件，是否继续？";
constexpr const char* kSaveFilter = "文本文件(*.txt);;所有文件(*.*)";
constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kRoot = "root";
constexpr const char* kWaitAnimation = "image/wait.gif";

QLabel* Label(const char* name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

QLineEdit* Edit(const char* name, int maxLength)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    edit->setFixedWidth(220);
    return edit;
}

TQLSkinPanel* StepPanel(const char* name, const char* caption, int tag, QWidget* parent)
{
    auto* panel = new TQLSkinPanel(parent);
    panel->setObjectName(name);
    panel->SetCaption(U(caption));
    panel->SetColor(kStepOff);
    panel->setProperty("Tag", tag);
    panel->setFixedHeight(30);
    return panel;
}

TQLSkinButton* ChoiceButton(const char* name, const char* caption, QWidget* parent)
{
    auto* button = new TQLSkinButton(parent);
    button->setObjectName(name);
    button->SetCaption(U(caption));
    button->SetAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    button->setFixedSize(300, 48);
    button->SetBorderFrames(bfAll);
    button->SetAlwaysShowBorder(true);
    button->SetColor(0xFFFFFF);
    return button;
}

void SetLabelColour(QLabel* label, TColor colour)
{
    label->setStyleSheet("color: " + ToQColor(colour).name());
}

int Tag(const QWidget* page)
{
    return page ? page->property("Tag").toInt() : 0;
}

// A centred text across the page, wrapped where it is long.
QLabel* CentredLabel(const char* name, const QString& text, QWidget* parent)
{
    QLabel* label = Label(name, text, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Waits while the window stays alive; the user's input is taken meanwhile.
void WaitWhile(const std::function<bool()>& busy)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!busy())
            loop.quit();
    });
    poll.start(50);
    if (busy())
        loop.exec();
}

}  // namespace

TUI_IMConfigMain::TUI_IMConfigMain(QWidget* parent) : QDialog(parent)
{
    setObjectName("UI_IMConfigMain");
    setWindowTitle(U(kCaption));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowTitleHint);
    UI_IMConfigMain = this;
    // A second console start finds the wizard by its class and ends.
    (new TWindowClass("TUI_IMConfigMain", this))->Register();
    BuildHeader();
    // Branding: the product's name and its hot line.
    if (IMRoot && IMRoot->OEMMgr && IMRoot->OEMMgr->IsOEM) {
        setWindowTitle(IMRoot->OEMMgr->ProductName);
        const QString tel = IMRoot->OEMMgr->TelPhone;
        lblTitleCall->setText(tel.isEmpty() ? QString() : U(kHotLine) + "：" + tel);
    }
}

TUI_IMConfigMain::~TUI_IMConfigMain() = default;

void TUI_IMConfigMain::BuildHeader()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    auto* header = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    SetConfigLabel = Label("SetConfigLabel", U(kSetConfigText), this);
    ViewStatusLabel = Label("ViewStatusLabel", U(kViewStatusText), this);
    lbl_wxts = Label("lbl_wxts", U(kTipText), this);
    texts->addWidget(SetConfigLabel);
    texts->addWidget(ViewStatusLabel);
    texts->addWidget(lbl_wxts);
    header->addLayout(texts, 1);
    auto* right = new QVBoxLayout;
    lblTitleCall = Label("lblTitleCall", kTitleCallText, this);
    lblTitleCall->setWordWrap(false);
    Lbl_client = Label("Lbl_client", "<a href=\"#\">" + U(kClientText) + "</a>", this);
    Lbl_client->setWordWrap(false);
    connect(Lbl_client, &QLabel::linkActivated, this, [this] { Lbl_clientClick(); });
    right->addWidget(lblTitleCall);
    right->addWidget(Lbl_client);
    header->addLayout(right);
    column->addLayout(header);

    PgcMain = new QStackedWidget(this);
    PgcMain->setObjectName("PgcMain");
    TabSetConfig = BuildConfigTab();
    TabViewStatus = new QWidget;
    TabViewStatus->setObjectName("TabViewStatus");
    TabViewStatus->setWindowTitle("服务状态");
    PgcMain->addWidget(TabSetConfig);
    PgcMain->addWidget(TabViewStatus);
    column->addWidget(PgcMain, 1);
}

QWidget* TUI_IMConfigMain::AddPage(const char* name, const char* caption, int tag)
{
    auto* page = new QWidget;
    page->setObjectName(name);
    page->setWindowTitle(U(caption));
    page->setProperty("Tag", tag);
    PgcSetConfig->addWidget(page);
    return page;
}

QWidget* TUI_IMConfigMain::BuildConfigTab()
{
    auto* tab = new QWidget;
    tab->setObjectName("TabSetConfig");
    tab->setWindowTitle("服务配置");
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);

    qlsknpnlDirect = new QWidget(tab);
    qlsknpnlDirect->setObjectName("qlsknpnlDirect");
    auto* steps = new QHBoxLayout(qlsknpnlDirect);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(0);
    DBPanel = StepPanel("DBPanel", "1、安装数据库", 1, qlsknpnlDirect);
    AppsPanel = StepPanel("AppsPanel", "2、配置服务器", 2, qlsknpnlDirect);
    FilepathPanel = StepPanel("FilepathPanel", "3、配置文件路径", 3, qlsknpnlDirect);
    IMPanel = StepPanel("IMPanel", "IM服务器配置", 0, qlsknpnlDirect);
    IMPanel->hide();
    // Each Tagged panel takes one third of the indicator's width.
    for (TQLSkinPanel* panel : {DBPanel, AppsPanel, FilepathPanel})
        steps->addWidget(panel, 1);
    steps->addWidget(IMPanel);
    column->addWidget(qlsknpnlDirect);

    PgcSetConfig = new QStackedWidget(tab);
    PgcSetConfig->setObjectName("PgcSetConfig");
    column->addWidget(PgcSetConfig, 1);

    // 0: the choice of database.
    TabDBSelect = AddPage("TabDBSelect", "数据库安装选择", 1);
    {
        auto* v = new QVBoxLayout(TabDBSelect);
        v->addWidget(new QLabel(U("请选择一种方式，完成对数据库的配置：")));
        auto* install = ChoiceButton("qlskinbtnInstallDB", "   安装默认的MySQL数据库", TabDBSelect);
        auto* have = ChoiceButton("qlskinbtnHavaDB", "   使用已有的MySQL数据库", TabDBSelect);
        connect(install, &TQLSkinButton::Clicked, this, [this] { qlskinbtnInstallDBClick(); });
        connect(have, &TQLSkinButton::Clicked, this, [this] { qlskinbtnHavaDBClick(); });
        v->addSpacing(20);
        v->addWidget(install, 0, Qt::AlignHCenter);
        v->addSpacing(10);
        v->addWidget(have, 0, Qt::AlignHCenter);
        v->addStretch(1);
    }
    // 1: the database server's settings.
    TabSetDBCfg = AddPage("TabSetDBCfg", "数据库配置", 1);
    {
        auto* v = new QVBoxLayout(TabSetDBCfg);
        lblHasDB = Label("lblHasDB", QString(), TabSetDBCfg);
        QFont bold = lblHasDB->font();
        bold.setBold(true);
        lblHasDB->setFont(bold);
        lblDBSetup = Label("lblDBSetup", QString(), TabSetDBCfg);
        v->addWidget(lblHasDB);
        v->addWidget(lblDBSetup);
        auto* form = new QFormLayout;
        DBipedit = Edit("DBipedit", 0);
        SknedtPort = Edit("SknedtPort", 5);
        SknedtPort->setText("3306");
        SknedtPort->setValidator(
            new QRegularExpressionValidator(QRegularExpression("[0-9]*"), SknedtPort));
        DBuseredit = Edit("DBuseredit", 20);
        DBpsw = Edit("DBpsw", 20);
        DBpsw->setEchoMode(QLineEdit::Password);
        form->addRow(U("数据库IP："), DBipedit);
        form->addRow(U("数据库端口："), SknedtPort);
        form->addRow(U("数据库账号："), DBuseredit);
        form->addRow(U("数据库密码："), DBpsw);
        v->addLayout(form);
        auto* buttons = new QHBoxLayout;
        btnTestConnect = MakeButton(TabSetDBCfg, "btnTestConnect", "测试连接");
        BtnDBSave = MakeButton(TabSetDBCfg, "BtnDBSave", "保存并链接");
        auto* back = MakeButton(TabSetDBCfg, "btnback", "返回");
        connect(btnTestConnect, &QPushButton::clicked, this, [this] { btnTestConnectClick(); });
        connect(BtnDBSave, &QPushButton::clicked, this, [this] { BtnDBSaveClick(); });
        connect(back, &QPushButton::clicked, this, [this] { PrevStep(); });
        buttons->addStretch(1);
        for (QPushButton* b : {btnTestConnect, BtnDBSave, back})
            buttons->addWidget(b);
        v->addLayout(buttons);
        v->addWidget(Label("lblNotes",
                           U("备注说明：\n1、数据库账号需要有root权限，数据库密码不能为空。\n"
                             "2、MySQL数据库版本必须在5.1以上，而且有MySQLI扩展服务。\n"
                             "3、配置数据库的最大连接数(设置在“1000-10000”)。"),
                           TabSetDBCfg));
        v->addStretch(1);
        for (QLineEdit* edit : {DBipedit, DBuseredit, DBpsw, SknedtPort})
            edit->installEventFilter(this);
    }
    // 2: the IM server's address; never shown.
    TabSetIMCfg = AddPage("TabSetIMCfg", "即时通讯配置", 0);
    {
        auto* form = new QFormLayout(TabSetIMCfg);
        JabberIPEdit = Edit("JabberIPEdit", 0);
        BtnIMSave = MakeButton(TabSetIMCfg, "BtnIMSave", "保存并链接");
        form->addRow(U("IP地址："), JabberIPEdit);
        form->addRow(QString(), BtnIMSave);
        connect(BtnIMSave, &QPushButton::clicked, this, [this] { BtnIMSaveClick(); });
        JabberIPEdit->installEventFilter(this);
    }
    // 3: the server address.
    TabSetAppsCfg = AddPage("TabSetAppsCfg", "应用服务器配置", 2);
    {
        auto* v = new QVBoxLayout(TabSetAppsCfg);
        v->addWidget(Label("lblAppsNote",
                           U("服务器端包含：即时通讯、文件柜、文件传输、WEB应用、系统配置等服务，"
                             "您也可在配置完成后，对单个服务修改配置；"),
                           TabSetAppsCfg));
        auto* form = new QFormLayout;
        AppsIPEdit = Edit("AppsIPEdit", 20);
        form->addRow(U("本机IP地址："), AppsIPEdit);
        v->addLayout(form);
        BtnAppsSave = MakeButton(TabSetAppsCfg, "BtnAppsSave", "保存并链接");
        connect(BtnAppsSave, &QPushButton::clicked, this, [this] { BtnAppsSaveClick(); });
        v->addWidget(BtnAppsSave, 0, Qt::AlignRight);
        v->addStretch(1);
        AppsIPEdit->installEventFilter(this);
    }
    // 4: the storage folder.
    TabSetFilePathCfg = AddPage("TabSetFilePathCfg", "文件路径配置", 3);
    {
        auto* v = new QVBoxLayout(TabSetFilePathCfg);
        v->addWidget(Label("lblPathNote",
                           U("请选择一个空间较大的本地路径，作为文件柜文件、离线文件存储空间。"
                             "建议：另选存储路径，不要使用默认存储路径，且存存储空间不低于20G。"),
                           TabSetFilePathCfg));
        auto* row = new QHBoxLayout;
        FilePathEdit = Edit("FilePathEdit", 0);
        FilePathEdit->setFixedWidth(360);
        FilePathEdit->setEnabled(false);
        BtnViewPath = MakeButton(TabSetFilePathCfg, "BtnViewPath", "浏览");
        connect(BtnViewPath, &QPushButton::clicked, this, [this] { BtnViewPathClick(); });
        row->addWidget(new QLabel(U("选择路径：")));
        row->addWidget(FilePathEdit);
        row->addWidget(BtnViewPath);
        row->addStretch(1);
        v->addLayout(row);
        BtnFpathSave = MakeButton(TabSetFilePathCfg, "BtnFpathSave", "完成初始配置");
        connect(BtnFpathSave, &QPushButton::clicked, this, [this] { BtnFpathSaveClick(); });
        v->addWidget(BtnFpathSave, 0, Qt::AlignRight);
        v->addStretch(1);
    }
    // 5: a step runs.
    TabConnecting = AddPage("TabConnecting", "连接测试", 0);
    {
        auto* v = new QVBoxLayout(TabConnecting);
        v->addStretch(1);
        v->addWidget(CentredLabel("lblConnecting", U("状态：正在配置请稍等......"), TabConnecting));
        WaitImg = Label("WaitImg", QString(), TabConnecting);
        v->addWidget(WaitImg, 0, Qt::AlignHCenter);
        auto* cancel = MakeButton(TabConnecting, "Btn_CancelConnect", "取消");
        cancel->hide();
        v->addWidget(cancel, 0, Qt::AlignHCenter);
        v->addStretch(1);
    }
    // 6: a step failed.
    TabConnectFail = AddPage("TabConnectFail", "连接失败", 0);
    {
        auto* v = new QVBoxLayout(TabConnectFail);
        v->addStretch(1);
        lblFailTiitle = CentredLabel("lblFailTiitle", U(kFailTitle), TabConnectFail);
        SetLabelColour(lblFailTiitle, 0x0000FF);
        lblFailTip = CentredLabel("lblFailTip", U(kFailTip), TabConnectFail);
        auto* back = MakeButton(TabConnectFail, "Btn_Turnback", "返回配置");
        connect(back, &QPushButton::clicked, this, [this] { ShowPage(returnPage_); });
        v->addWidget(lblFailTiitle);
        v->addWidget(lblFailTip);
        v->addWidget(back, 0, Qt::AlignHCenter);
        v->addStretch(1);
    }
    // 7: the server step succeeded.
    TabConnectSuccessful = AddPage("TabConnectSuccessful", "连接成功", 0);
    {
        auto* v = new QVBoxLayout(TabConnectSuccessful);
        v->addStretch(1);
        PgcNameLabel = CentredLabel("PgcNameLabel", QString(), TabConnectSuccessful);
        IpLabel = CentredLabel("IpLabel", QString(), TabConnectSuccessful);
        auto* next = MakeButton(TabConnectSuccessful, "Button7", "下一步");
        connect(next, &QPushButton::clicked, this, [this] { NextStep(); });
        v->addWidget(PgcNameLabel);
        v->addWidget(IpLabel);
        v->addWidget(next, 0, Qt::AlignHCenter);
        v->addStretch(1);
    }
    // 8: the database step succeeded.
    TabDBSuccess = AddPage("TabDBSuccess", "数据库安装成功", 1);
    {
        auto* v = new QVBoxLayout(TabDBSuccess);
        v->addStretch(1);
        v->addWidget(CentredLabel("lblDBSuccess", U("数据库安装成功！"), TabDBSuccess));
        lblDBSucessTip = Label("lblDBSucessTip", QString(), TabDBSuccess);
        lblDBSucessTip->setWordWrap(false);
        lblDBSucessTip->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->addWidget(lblDBSucessTip, 0, Qt::AlignHCenter);
        auto* buttons = new QHBoxLayout;
        auto* save = MakeButton(TabDBSuccess, "btnSaveLocal", "保存信息到本地");
        auto* next = MakeButton(TabDBSuccess, "btnDBSucessNext", "下一步");
        connect(save, &QPushButton::clicked, this, [this] { btnSaveLocalClick(); });
        connect(next, &QPushButton::clicked, this, [this] { btnDBSucessNextClick(); });
        buttons->addStretch(1);
        buttons->addWidget(save);
        buttons->addWidget(next);
        buttons->addStretch(1);
        v->addLayout(buttons);
        v->addStretch(1);
    }
    return tab;
}

void TUI_IMConfigMain::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!property("shown").toBool()) {
        setProperty("shown", true);
        FormShow();
    }
}

void TUI_IMConfigMain::FormShow()
{
    setFixedSize(kClientWidth, kShownHeight);
    returnPage_ = TabDBSelect;
    try {
        GenerateApacheConf("httpd-vhosts.conf");
        GenerateApacheConf("httpd.conf");
        GeneratePhpIni("php.ini");
        GenerateMySqlIni("my.ini");
    } catch (...) {
    }
    const bool configMode = ReadIniValue(ClientConfigFile, "onetime", "firsttime") == "true";
    SetConfigLabel->setVisible(configMode);
    ViewStatusLabel->setVisible(!configMode);
    lbl_wxts->setVisible(!configMode);
    Lbl_client->setVisible(!configMode);
    lblTitleCall->setVisible(true);
    if (configMode) {
        PgcMain->setCurrentWidget(TabSetConfig);
        PgcSetConfig->setCurrentWidget(TabDBSelect);
    } else {
        PgcMain->setCurrentWidget(TabViewStatus);
    }
    ColourStep(1);
    LoadImageFile(WaitImg, ConsolePath(kWaitAnimation), "gif");
    for (QLineEdit* edit : {DBuseredit, DBpsw, DBipedit, JabberIPEdit, AppsIPEdit, FilePathEdit})
        edit->clear();
    CleanLogs(QDateTime::currentDateTime());
}

bool TUI_IMConfigMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return QDialog::eventFilter(watched, event);
    if (watched == AppsIPEdit) {
        BtnAppsSave->click();
    } else if (watched == JabberIPEdit) {
        BtnIMSave->click();
    } else {
        focusNextChild();
    }
    return true;
}

void TUI_IMConfigMain::ColourStep(int step)
{
    for (TQLSkinPanel* panel : {DBPanel, AppsPanel, FilepathPanel, IMPanel}) {
        const int tag = Tag(panel);
        panel->SetColor(tag > 0 && tag == step ? kStepOn : kStepOff);
    }
}

void TUI_IMConfigMain::ShowPage(QWidget* page)
{
    if (!page)
        return;
    PgcSetConfig->setCurrentWidget(page);
}

void TUI_IMConfigMain::GoToPage(QWidget* page)
{
    QWidget* current = PgcSetConfig->currentWidget();
    for (QWidget* input : {TabSetDBCfg, TabSetIMCfg, TabSetAppsCfg, TabSetFilePathCfg, TabDBSelect}) {
        if (current == input)
            returnPage_ = current;
    }
    ShowPage(page);
}

void TUI_IMConfigMain::NextStep()
{
    const int count = PgcSetConfig->count();
    while (++stepIndex_ < count) {
        QWidget* page = PgcSetConfig->widget(stepIndex_);
        if (Tag(page) > 0) {
            ColourStep(Tag(page));
            GoToPage(page);
            return;
        }
    }
    stepIndex_ = count;
}

void TUI_IMConfigMain::PrevStep()
{
    while (stepIndex_ > 0) {
        --stepIndex_;
        QWidget* page = PgcSetConfig->widget(stepIndex_);
        if (page && Tag(page) > 0) {
            ColourStep(Tag(page));
            GoToPage(page);
            return;
        }
    }
}

void TUI_IMConfigMain::ShowFail(const QString& title, const QString& tip)
{
    lblFailTiitle->setText(title.isEmpty() ? U(kFailTitle) : title);
    lblFailTip->setText(tip.isEmpty() ? U(kFailTip) : tip);
    GoToPage(TabConnectFail);
}

void TUI_IMConfigMain::ShowSuccess(const QString& title, const QString& text)
{
    PgcNameLabel->setText(title);
    IpLabel->setText(text);
}

void TUI_IMConfigMain::ShowDBSuccess(const QString& address, const QString& port,
                                     const QString& account, const QString& password)
{
    lblDBSucessTip->setText(DBSuccessText(address, port, account, password));
    stepIndex_ = PgcSetConfig->indexOf(TabSetAppsCfg);
    GoToPage(TabDBSuccess);
}

void TUI_IMConfigMain::qlskinbtnHavaDBClick()
{
    const QString stored = ReadIniValue(DBConfigFile, "DBConfig", "IP");
    lblHasDB->setText(U(kExistingTitle));
    SetLabelColour(lblHasDB, kExistingColour);
    lblDBSetup->setText(U(kExistingSetup));
    DBipedit->clear();
    AppsIPEdit->clear();
    const QString single = SingleLocalAddress();
    DBipedit->setText(single);
    AppsIPEdit->setText(single);
    if (DBipedit->text().isEmpty())
        DBipedit->setText(stored);
    SknedtPort->setText(QString::number(DefaultMySqlPort));
    DBuseredit->setText(kRoot);
    NextStep();
}

bool TUI_IMConfigMain::CheckDBInputs()
{
    for (QLineEdit* edit : {DBipedit, SknedtPort, DBuseredit, DBpsw})
        edit->setText(edit->text().trimmed());
    const TInputCheck check =
        CheckDBInput(DBipedit->text(), SknedtPort->text(), DBuseredit->text(), DBpsw->text());
    if (check.Ok())
        return true;
    QLineEdit* field = check.field == TDBField::Address   ? DBipedit
                       : check.field == TDBField::Port    ? SknedtPort
                       : check.field == TDBField::Account ? DBuseredit
                                                          : DBpsw;
    ShowWarning(check.text);
    if (check.clearField)
        field->clear();
    field->setFocus();
    return false;
}

void TUI_IMConfigMain::btnTestConnectClick()
{
    if (!CheckDBInputs())
        return;
    btnTestConnect->setEnabled(false);
    const auto enable = qScopeGuard([this] { btnTestConnect->setEnabled(true); });
    const bool ok = IMRoot && IMRoot->TestDBConnection(DBipedit->text(), DBuseredit->text(),
                                                       QString(), SknedtPort->text(),
                                                       DBpsw->text());
    if (ok)
        Dialogs().MessageBox(nullptr, U(kTestOk), U(CaptionHint), TMsgIcon::Information, MB_OK);
    else
        ShowWarning(U(DBConnectFailedText));
}

void TUI_IMConfigMain::BtnDBSaveClick()
{
    if (!CheckDBInputs())
        return;
    BtnDBSave->setEnabled(false);
    const auto enable = qScopeGuard([this] { BtnDBSave->setEnabled(true); });
    GoToPage(TabConnecting);
    QCoreApplication::processEvents();
    const TWizardResult r =
        SaveDBSettings(DBipedit->text(), DBuseredit->text(), SknedtPort->text(), DBpsw->text());
    if (!r.ok) {
        ShowWarning(r.text);
        ShowFail();
        return;
    }
    dbSaved_ = true;
    ShowDBSuccess(DBipedit->text(), SknedtPort->text(), DBuseredit->text(), DBpsw->text());
}

void TUI_IMConfigMain::qlskinbtnInstallDBClick()
{
    lblHasDB->setText(U(kInstalledTitle));
    SetLabelColour(lblHasDB, kInstalledColour);
    lblDBSetup->setText(U(kInstalledSetup));
    GoToPage(TabConnecting);
    QCoreApplication::processEvents();
    const TMySqlInstall install = InstallDefaultMySql();
    if (!install.result.ok) {
        ShowWarning(install.result.text);
        ShowPage(TabDBSelect);
        return;
    }
    const QString single = SingleLocalAddress();
    DBipedit->setText(single);
    AppsIPEdit->setText(single);
    SknedtPort->setText(QString::number(install.port));
    DBuseredit->setText(kRoot);
    DBpsw->setText(install.password);
    dbSaved_ = false;
    ShowDBSuccess(DBipedit->text().isEmpty() ? U(kLoopback) : DBipedit->text(),
                  SknedtPort->text(), kRoot, install.password);
}

void TUI_IMConfigMain::btnDBSucessNextClick()
{
    if (IMRoot)
        IMRoot->SetupDBFactories();
    ColourStep(2);
    GoToPage(TabSetAppsCfg);
}

void TUI_IMConfigMain::btnSaveLocalClick()
{
    const QString file = Dialogs().SaveFileName(this, QString(), QString(), U(kSaveFilter));
    if (file.isEmpty())
        return;
    SaveSummaryFile(file, lblDBSucessTip->text(), true);
}

void TUI_IMConfigMain::BtnAppsSaveClick()
{
    BtnAppsSave->setEnabled(false);
    const auto enable = qScopeGuard([this] { BtnAppsSave->setEnabled(true); });
    const QString address = AppsIPEdit->text().trimmed();
    AppsIPEdit->setText(address);
    const TInputCheck check = CheckServerAddress(address, true);
    if (!check.Ok()) {
        ShowWarning(check.text);
        if (check.clearField)
            AppsIPEdit->clear();
        AppsIPEdit->setFocus();
        return;
    }
    GoToPage(TabConnecting);
    QCoreApplication::processEvents();
    if (!dbSaved_) {
        DBipedit->setText(address);
        const TWizardResult db =
            SaveDBSettings(address, DBuseredit->text(), SknedtPort->text(), DBpsw->text());
        if (!db.ok) {
            ShowWarning(db.text);
            ShowFail();
            return;
        }
        dbSaved_ = true;
        if (IMRoot)
            IMRoot->SetupDBFactories();
    }
    for (const TWizardResult& r : {SaveAppsAddress(address), SaveDIDazuraAddress(address)}) {
        if (!r.ok) {
            ShowWarning(r.text);
            ShowFail();
            return;
        }
    }
    ShowSuccess(U(kAppsDone), U(kAppsAddress) + address);
    GoToPage(TabConnectSuccessful);
    FilePathEdit->setText(DefaultFilePath());
}

void TUI_IMConfigMain::BtnIMSaveClick()
{
    const TWizardResult r = SaveDIDazuraAddress(JabberIPEdit->text().trimmed());
    if (!r.ok) {
        ShowWarning(r.text);
        ShowFail();
    }
}

void TUI_IMConfigMain::BtnViewPathClick()
{
    const QString folder = Dialogs().SelectFolder(this, QString(), FilePathEdit->text());
    if (!folder.isEmpty())
        FilePathEdit->setText(folder);
}

void TUI_IMConfigMain::BtnFpathSaveClick()
{
    const QString path = FilePathEdit->text().trimmed();
    if (const QString refused = CheckFilePath(path); !refused.isEmpty()) {
        ShowWarning(refused);
        return;
    }
    if (Dialogs().MessageBox(nullptr, U(kEnoughSpace), U(CaptionWarning), TMsgIcon::Question,
                             MB_YES | MB_NO) != MB_YES)
        return;
    BtnFpathSave->setEnabled(false);
    const auto enable = qScopeGuard([this] { BtnFpathSave->setEnabled(true); });
    GoToPage(TabConnecting);
    QCoreApplication::processEvents();
    const TWizardResult r = SaveFilePath(path);
    if (!r.ok) {
        ShowWarning(r.text);
        ShowFail();
        return;
    }
    StartServicesOnWorker();
    FinishSetup();
}

void TUI_IMConfigMain::StartServicesOnWorker()
{
    if (!IMRoot)
        return;
    if (!worker_)
        worker_ = std::make_unique<TExcuteProcThread>();
    worker_->SetProc([](QObject*) { IMRoot->StartAllServices(); }, this);
    worker_->Signal();
    WaitWhile([this] { return worker_->Busy(); });
}

// The first run ends only when every service runs: otherwise the failed ones are
// named, firsttime stays and the next start shows the wizard again.
void TUI_IMConfigMain::FinishSetup()
{
    const QStringList stopped = StoppedSuiteServices();
    if (!stopped.isEmpty()) {
        ShowWarning(ServicesFailedText(stopped));
        ShowFail();
        return;
    }
    PgcMain->setCurrentWidget(TabViewStatus);
    SetConfigLabel->hide();
    ViewStatusLabel->show();
    try {
        WriteIniValue(ClientConfigFile, "onetime", "firsttime", "false");
    } catch (const std::exception& e) {
        ShowWarning(QString::fromUtf8(e.what()));
        ShowFail();
        return;
    }
    if (IMRoot)
        IMRoot->AutoLoginAdmin();
    accept();
}

void TUI_IMConfigMain::Lbl_clientClick()
{
    if (IMRoot)
        IMRoot->ShowClientURLDialog(this);
}
