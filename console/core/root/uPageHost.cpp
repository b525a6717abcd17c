#include "uPageHost.h"

#include "QL_UI_AccountView.h"
#include "QL_UI_ClientURL.h"
#include "QL_UI_Config.h"
#include "QL_UI_DataBackup.h"
#include "QL_UI_DataRestore.h"
#include "QL_UI_IMConfigMain.h"
#include "QL_UI_ModifyAdminPsw.h"
#include "QL_UI_Repair.h"
#include "QL_UI_SaveDBConfig.h"
#include "QL_UI_SetFilePath.h"
#include "QL_UI_Status.h"
#include "QL_UI_V2Oper.h"
#include "uConference.h"
#include "uConfig.h"
#include "uDataBackNew.h"
#include "uDialogs.h"
#include "uEntInfo.h"
#include "uGuideEnd.h"
#include "uIMRoot.h"
#include "uLDAPOper.h"
#include "uLogin.h"
#include "uNotice.h"
#include "uOthers.h"
#include "uPagePlaceholder.h"
#include "uPwdEncode.h"
#include "uSMSSetup.h"
#include "uTarnwickConfig.h"
#include "uUserSkin.h"
#include "uUserStatus.h"
#include "uWebPages.h"
#include "uWindowClass.h"
#include "uZLibStream.h"

#include <QAbstractButton>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QTimer>

QPointer<QWidget> frmWebUserDeparture, frmWebotherinterface, UI_AccountView, UI_SMSSetup, FrmLogin,
    UI_ModifyAdminPsw, FrmNotice, UI_SaveDBConfig, UI_SetFilePath, UI_IMConfigMain, UI_Repair,
    UI_Config;

namespace {

// Factories of the form classes; a page's unit puts its own in place of the
// stand-in of its row.
QMap<QString, TFormFactory>& Factories()
{
    static QMap<QString, TFormFactory> table = [] {
        QMap<QString, TFormFactory> rows;
        for (const QString& name : WebPageClassNames())
            rows.insert(name, [name](QWidget*) { return MakeWebPage(name); });
        rows.insert("TFrmEntInfo", [](QWidget*) -> QWidget* { return new TFrmEntInfo; });
        rows.insert("TFrmUserStatus", [](QWidget*) -> QWidget* { return new TFrmUserStatus; });
        rows.insert("TFrmConference", [](QWidget*) -> QWidget* { return new TFrmConference; });
        rows.insert("TFrmOthers", [](QWidget*) -> QWidget* { return new TFrmOthers; });
        rows.insert("TFrmPwdEncode", [](QWidget*) -> QWidget* { return new TFrmPwdEncode; });
        rows.insert("TFrmUserSkin", [](QWidget*) -> QWidget* { return new TFrmUserSkin; });
        rows.insert("TUI_ModifyAdminPsw",
                    [](QWidget* owner) -> QWidget* { return new TUI_ModifyAdminPsw(owner); });
        rows.insert("TFrmGuideEnd", [](QWidget*) -> QWidget* { return new TFrmGuideEnd; });
        rows.insert("TFrmLogin", [](QWidget* owner) -> QWidget* { return new TFrmLogin(owner); });
        rows.insert("TFrmNotice", [](QWidget* owner) -> QWidget* { return new TFrmNotice(owner); });
        rows.insert("TUI_SetFilePath",
                    [](QWidget* owner) -> QWidget* { return new TUI_SetFilePath(owner); });
        rows.insert("TUI_ClientURL",
                    [](QWidget* owner) -> QWidget* { return new TUI_ClientURL(owner); });
        rows.insert("TUI_AccountView",
                    [](QWidget* owner) -> QWidget* { return new TUI_AccountView(owner); });
        rows.insert("TUI_LDAPOper", [](QWidget*) -> QWidget* { return new TUI_LDAPOper; });
        rows.insert("TUI_Status", [](QWidget*) -> QWidget* { return new TUI_Status; });
        rows.insert("TUI_Repair", [](QWidget* owner) -> QWidget* { return new TUI_Repair(owner); });
        rows.insert("TUI_IMConfigMain", [](QWidget*) -> QWidget* { return new TUI_IMConfigMain; });
        rows.insert("TUI_SMSSetup",
                    [](QWidget* owner) -> QWidget* { return new TUI_SMSSetup(owner); });
        rows.insert("TUI_V2Oper",
                    [](QWidget* owner) -> QWidget* { return new TUI_V2Oper(owner); });
        rows.insert("TUI_SaveDBConfig",
                    [](QWidget* owner) -> QWidget* { return new TUI_SaveDBConfig(owner); });
        rows.insert("TUI_Config", [](QWidget* owner) -> QWidget* { return new TUI_Config(owner); });
        rows.insert("TUI_DataBackMgr", [](QWidget*) -> QWidget* { return new TUI_DataBackMgr; });
        rows.insert("TUI_DataBackup", [](QWidget* owner) -> QWidget* { return new TUI_DataBackup(owner); });
        rows.insert("TUI_DataRestore", [](QWidget* owner) -> QWidget* { return new TUI_DataRestore(owner); });
        return rows;
    }();
    return table;
}

QMap<QString, TFormFactory>& Overrides()
{
    static QMap<QString, TFormFactory> table;
    return table;
}

struct TFormSlot {
    QPointer<QWidget>* form;
    const char* className;
    const char* caption;
};

const TFormSlot kStatus{&UI_Status, "TUI_Status", ""};
const TFormSlot kEntInfo{&FrmEntInfo, "TFrmEntInfo", "企业信息"};
const TFormSlot kUserStatus{&FrmUserStatus, "TFrmUserStatus", "成员状态"};
const TFormSlot kConference{&FrmConference, "TFrmConference", "会议室管理"};
const TFormSlot kDataBackMgr{&UI_DataBackMgr, "TUI_DataBackMgr", "数据备份/还原"};
const TFormSlot kGuideEnd{&FrmGuideEnd, "TFrmGuideEnd", "配置向导完成"};
const TFormSlot kLDAPOper{&UI_LDAPOper, "TUI_LDAPOper", "LDAP设置"};
const TFormSlot kOthers{&FrmOthers, "TFrmOthers", "信息管理"};
const TFormSlot kPwdEncode{&FrmPwdEncode, "TFrmPwdEncode", "密码加密"};
const TFormSlot kUserSkin{&FrmUserSkin, "TFrmUserSkin", "皮肤定制"};
const TFormSlot kWebOrg{&FrmWebOrg, "TFrmWebOrg", "组织架构(Web)"};
const TFormSlot kWebOrgAuthority{&FrmWebOrgAuthority, "TFrmWebOrgAuthority", "组织架构权限设置"};
const TFormSlot kWebFileArk{&FrmWebFileArk, "TFrmWebFileArk", "文件柜设置(Web)"};
const TFormSlot kWebMgr{&FrmWebMgr, "TFrmWebMgr", "应用下载中心"};
const TFormSlot kWebRoomLabel{&FrmWebRoomLabel, "TFrmWebRoomLabel", "属性群"};
const TFormSlot kWebUserLabel{&FrmWebUserLabel, "TFrmWebUserLabel", "用户标签"};
const TFormSlot kWebUserDeparture{&frmWebUserDeparture, "TfrmWebUserDeparture", "人员回收站"};
const TFormSlot kWebOtherInterface{&frmWebotherinterface, "TfrmWebotherinterface",
                                   "第三方post接口"};

const TFormSlot kDataBackup{&UI_DataBackup, "TUI_DataBackup", "数据备份"};
const TFormSlot kDataRestore{&UI_DataRestore, "TUI_DataRestore", "数据还原"};
const TFormSlot kAccountView{&UI_AccountView, "TUI_AccountView", "提示"};
const TFormSlot kSMSSetup{&UI_SMSSetup, "TUI_SMSSetup", "短信配置"};
const TFormSlot kV2Oper{&UI_V2Oper, "TUI_V2Oper", "视频会议室配置"};

const TFormSlot kLogin{&FrmLogin, "TFrmLogin", "用户登录"};
const TFormSlot kModifyAdminPsw{&UI_ModifyAdminPsw, "TUI_ModifyAdminPsw", "修改密码"};
const TFormSlot kNotice{&FrmNotice, "TFrmNotice", "提示"};
const TFormSlot kSaveDBConfig{&UI_SaveDBConfig, "TUI_SaveDBConfig", "数据库服务"};
const TFormSlot kSetFilePath{&UI_SetFilePath, "TUI_SetFilePath", "配置文件路径"};
const TFormSlot kConfigWizard{&UI_IMConfigMain, "TUI_IMConfigMain", "Quillon服务器管理中心"};
const TFormSlot kRepair{&UI_Repair, "TUI_Repair", "立即修复"};
const TFormSlot kConfigIP{&UI_Config, "TUI_Config", "配置IP"};
QPointer<QWidget> UI_ClientURL;
const TFormSlot kClientURL{&UI_ClientURL, "TUI_ClientURL", "Quillon客户端下载"};

QWidget* MainWindow()
{
    return IMRoot ? IMRoot->MainWindowHandle.data() : nullptr;
}

// Makes the form when it does not exist; false when its class has no factory.
bool EnsureForm(const TFormSlot& slot, QWidget* owner)
{
    QPointer<QWidget>& form = *slot.form;
    if (form)
        return true;
    const TFormFactory factory = FormFactory(slot.className);
    if (!factory)
        return false;
    form = factory(owner);
    if (form && form->windowTitle().isEmpty())
        form->setWindowTitle(QString::fromUtf8(slot.caption));
    return form;
}

QWidget* ShowDocked(const TFormSlot& slot)
{
    QWidget* main = MainWindow();
    QWidget* dock = main ? main->findChild<QWidget*>("pnlDock") : nullptr;
    if (!dock)
        return nullptr;
    QPointer<QWidget>& form = *slot.form;
    if (!form) {
        if (!EnsureForm(slot, nullptr))
            return nullptr;
        auto* layout = qobject_cast<QGridLayout*>(dock->layout());
        if (!layout) {
            delete dock->layout();
            layout = new QGridLayout(dock);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        form->setWindowFlags(Qt::Widget);
        layout->addWidget(form, 0, 0);
    }
    form->show();
    form->raise();
    return form;
}

QWidget* ShowModeless(const TFormSlot& slot)
{
    QWidget* main = MainWindow();
    if (!main || !EnsureForm(slot, main))
        return nullptr;
    ShowFormOnTop(*slot.form);
    return *slot.form;
}

// Frees the modal dialog and clears its variable however its showing ended.
class TModalEnd {
public:
    explicit TModalEnd(QPointer<QWidget>& form) : Form(form) {}
    ~TModalEnd()
    {
        delete Form.data();
        Form = nullptr;
    }
    TModalEnd(const TModalEnd&) = delete;
    TModalEnd& operator=(const TModalEnd&) = delete;

private:
    QPointer<QWidget>& Form;
};

// Shows the dialog modally once `prepare` has handed it its values; true when it
// closed with OK.
bool ShowModal(const TFormSlot& slot, QWidget* owner,
               const std::function<void(QWidget*)>& prepare = nullptr)
{
    if (!EnsureForm(slot, owner))
        return false;
    TModalEnd end(*slot.form);
    auto* dialog = qobject_cast<QDialog*>(slot.form->data());
    if (!dialog)
        return false;
    if (prepare)
        prepare(dialog);
    return dialog->exec() == QDialog::Accepted;
}

// The database answers with the stored settings; a warning box otherwise.
bool DatabaseReachable()
{
    const TConfigDB* c = IMRoot->ConfigDB.get();
    if (c && IMRoot->TestDBConnection(c->IP, c->DBUserName, QString(), c->Port, c->DBPsw))
        return true;
    Dialogs().MessageBox(nullptr, "当前数据库服务不正常，请检查！", CaptionAdmin, TMsgIcon::Warning,
                         MB_OK);
    return false;
}

void Invoke(QWidget* form, const char* method)
{
    if (form)
        QMetaObject::invokeMethod(form, method);
}

template <class T>
T* Child(QWidget* form, const char* name)
{
    return form ? form->findChild<T*>(name) : nullptr;
}

}  // namespace

TFormFactory FormFactory(const QString& className)
{
    if (Overrides().contains(className))
        return Overrides().value(className);
    return Factories().value(className);
}

TFormFactoryScope::TFormFactoryScope(const QString& className, TFormFactory factory)
    : className_(className)
{
    Overrides().insert(className, std::move(factory));
}

TFormFactoryScope::~TFormFactoryScope()
{
    Overrides().remove(className_);
}

QString RepairText(const QString& buttonName)
{
    static const QMap<QString, QString> texts = {
        {"Btn_IM", "即时通讯服务正在修复中，请稍候......"},
        {"Btn_wjg", "文件柜服务正在修复中，请稍候......"},
        {"Btn_trans", "文件传输服务正在修复中，请稍候......"},
        {"Btn_web", "WEB应用服务正在修复中，请稍候......"},
        {"Btn_sys", "系统配置服务正在修复中，请稍候......"},
        {"Btn_db", "数据库服务器正在修复中，请稍候......"},
    };
    return texts.value(buttonName);
}

TConfigIPRequest ConfigIPRequest(const QString& buttonName)
{
    static const struct {
        const char* button;
        const char* file;
        const char* section;
        const char* key;
        const char* title;
        const char* tip;
        const char* label;
    } kButtons[] = {
        {"Btn_IMcfg", ClientConfigFile, "jabber", "jabber_ip", "即时通讯服务", "", ""},
        {"Btn_wjgcfg", ClientConfigFile, "appservice", "FileArk_ip", "文件柜服务", "", ""},
        {"Btn_transcfg", ClientConfigFile, "appservice", "transfer_ip", "文件传输服务", "", ""},
        {"Btn_webcfg", ClientConfigFile, "appservice", "apache22_ip", "Web应用服务", "", ""},
        {"Btn_syscfg", ClientConfigFile, "appservice", "configserver_ip", "系统配置服务", "", ""},
        {"Btn_dbcfg", DBConfigFile, "DBConfig", "IP", "配置数据库服务器IP",
         "数据库服务器IP地址  ", ""},
        {"Btn_WLanIPcfg", ClientConfigFile, "appservice", "WLan_ip", "公网配置",
         "域名 或 公网IP地址  ", "域名或IP："},
    };
    TConfigIPRequest request;
    for (const auto& b : kButtons) {
        if (buttonName != b.button)
            continue;
        request.Address = ReadIniValue(b.file, b.section, b.key);
        request.ServiceTitle = QString::fromUtf8(b.title);
        request.Tip = QString::fromUtf8(b.tip);
        request.Label = QString::fromUtf8(b.label);
        request.ShowCancel = buttonName == "Btn_WLanIPcfg";
    }
    return request;
}

QWidget* TIMRoot::ShowStatusPage()
{
    return ShowDocked(kStatus);
}

QWidget* TIMRoot::ShowEntInfoPage()
{
    return ShowDocked(kEntInfo);
}

QWidget* TIMRoot::ShowUserStatusPage()
{
    return ShowDocked(kUserStatus);
}

QWidget* TIMRoot::ShowConferencePage()
{
    return ShowDocked(kConference);
}

QWidget* TIMRoot::ShowDataBackMgrPage()
{
    return ShowDocked(kDataBackMgr);
}

QWidget* TIMRoot::ShowGuideEndPage()
{
    return ShowDocked(kGuideEnd);
}

QWidget* TIMRoot::ShowLDAPOperPage()
{
    return ShowDocked(kLDAPOper);
}

QWidget* TIMRoot::ShowOthersPage()
{
    return ShowDocked(kOthers);
}

QWidget* TIMRoot::ShowPwdEncodePage()
{
    return ShowDocked(kPwdEncode);
}

QWidget* TIMRoot::ShowUserSkinPage()
{
    return ShowDocked(kUserSkin);
}

QWidget* TIMRoot::ShowWebOrgPage()
{
    return ShowDocked(kWebOrg);
}

QWidget* TIMRoot::ShowWebOrgAuthorityPage()
{
    return ShowDocked(kWebOrgAuthority);
}

QWidget* TIMRoot::ShowWebFileArkPage()
{
    return ShowDocked(kWebFileArk);
}

QWidget* TIMRoot::ShowWebRoomLabelPage()
{
    return ShowDocked(kWebRoomLabel);
}

QWidget* TIMRoot::ShowWebUserLabelPage()
{
    return ShowDocked(kWebUserLabel);
}

QWidget* TIMRoot::ShowWebUserDeparturePage()
{
    return ShowDocked(kWebUserDeparture);
}

QWidget* TIMRoot::ShowWebOtherInterfacePage()
{
    return ShowDocked(kWebOtherInterface);
}

QWidget* TIMRoot::ShowWebMgrPage()
{
    QWidget* page = ShowDocked(kWebMgr);
    if (auto* timer = Child<QTimer>(page, "TimerLoad"))
        timer->start();
    return page;
}

QWidget* TIMRoot::ShowDataBackupDialog()
{
    return ShowModeless(kDataBackup);
}

QWidget* TIMRoot::ShowDataRestoreDialog()
{
    return ShowModeless(kDataRestore);
}

QWidget* TIMRoot::ShowSMSSetupDialog()
{
    return ShowModeless(kSMSSetup);
}

QWidget* TIMRoot::ShowV2OperDialog()
{
    return ShowModeless(kV2Oper);
}

QWidget* TIMRoot::ShowAccountView()
{
    QWidget* main = MainWindow();
    if (!main || !EnsureForm(kAccountView, main))
        return nullptr;
    QWidget* view = UI_AccountView;
    view->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    ShowFormOnTop(view);
    view->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    view->show();  // a change of flags hides the window
    return view;
}

bool TIMRoot::ShowLoginDialog()
{
    if (!DatabaseReachable())
        return false;
    return ShowModal(kLogin, MainWindow());
}

bool TIMRoot::ShowModifyAdminPswDialog()
{
    if (!DatabaseReachable())
        return false;
    return ShowModal(kModifyAdminPsw, MainWindow());
}

bool TIMRoot::ShowNoticeDialog()
{
    if (!ShowModal(kNotice, MainWindow()))
        return false;
    if (ShowLoginDialog())
        RefreshLoginState();
    return true;
}

bool TIMRoot::ShowSaveDBConfigDialog()
{
    return ShowModal(kSaveDBConfig, MainWindow());
}

bool TIMRoot::ShowSetFilePathDialog()
{
    return ShowModal(kSetFilePath, MainWindow());
}

bool TIMRoot::ShowConfigWizard()
{
    if (!ShowModal(kConfigWizard, nullptr))
        return false;
    StartMainForm = true;
    return true;
}

bool TIMRoot::ShowClientURLDialog(QWidget* wizard)
{
    return ShowModal(kClientURL, wizard);
}

bool TIMRoot::ShowRepairDialog(const QString& buttonName)
{
    if (buttonName.isEmpty())
        return false;
    return ShowModal(kRepair, MainWindow(), [&](QWidget* dialog) {
        dialog->setProperty("ButtonName", buttonName);
        dialog->setProperty("RepairText", RepairText(buttonName));
    });
}

bool TIMRoot::ShowConfigIPDialog(const QString& buttonName)
{
    if (buttonName.isEmpty())
        return false;
    const TConfigIPRequest request = ConfigIPRequest(buttonName);
    return ShowModal(kConfigIP, MainWindow(), [&](QWidget* dialog) {
        dialog->setProperty("ButtonName", buttonName);
        dialog->setProperty("ServiceTitle", request.ServiceTitle);
        if (auto* edit = Child<QLineEdit>(dialog, "IpEdt"))
            edit->setText(request.Address);
        if (auto* tip = Child<QLabel>(dialog, "lblTip"); tip && !request.Tip.isEmpty())
            tip->setText(request.Tip);
        if (auto* label = Child<QLabel>(dialog, "Label1"); label && !request.Label.isEmpty())
            label->setText(request.Label);
        if (auto* cancel = Child<QWidget>(dialog, "btnCancel"); cancel && request.ShowCancel)
            cancel->setVisible(true);
    });
}

void TIMRoot::RefreshStatusPage()
{
    if (auto* button = Child<QAbstractButton>(UI_Status, "Btn_refStatus"))
        button->click();
}

void TIMRoot::FocusStatusPage()
{
    Invoke(UI_Status, "ResetFocus");
}

void TIMRoot::ReloadWebOrgPage()
{
    Invoke(FrmWebOrg, "ReloadPage");
}

void TIMRoot::ReloadWebRoomLabelPage()
{
    Invoke(FrmWebRoomLabel, "ReloadPage");
}

void TIMRoot::CloseWebOrgPage()
{
    if (!FrmWebOrg)
        return;
    FrmWebOrg->close();
    delete FrmWebOrg.data();
    FrmWebOrg = nullptr;
}

void TIMRoot::SelectServerPage()
{
    Invoke(MainWindow(), "ShowServerPage");
}

void TIMRoot::RefreshLoginState()
{
    Invoke(MainWindow(), "UpdateLoginState");
}

void TIMRoot::UpdateEntInfoSaveCaption()
{
    Invoke(FrmEntInfo, "UpdateSaveCaption");
}

void TIMRoot::FinishGuide()
{
    UpdateEntInfoSaveCaption();
    Invoke(MainWindow(), "FinishGuide");
}

bool TIMRoot::IsSecurityPageAvailable()
{
    return TTarnwickConfig().IsVisible();
}

void TIMRoot::BringDialogsToFront()
{
    for (QPointer<QWidget>* dialog :
         {&UI_DataRestore, &UI_DataBackup, &FrmNotice, &UI_AccountView, &FrmLogin,
          &UI_SaveDBConfig, &UI_ModifyAdminPsw, &UI_Repair, &UI_SetFilePath, &UI_Config}) {
        if (*dialog)
            (*dialog)->raise();
    }
}

void TIMRoot::RefreshBackupPage()
{
    PostFormMessage([] { return UI_DataBackMgr.data(); }, WM_REFRESH_BACKUP_LOGS);
}

void TIMRoot::RefreshEntInfo()
{
    PostFormMessage(&MainWindow, WM_REFRESH_ENTINFO);
}

void TIMRoot::PostGuideStep(int step)
{
    PostFormMessage(&MainWindow, WM_GUIDE_STEP, step);
}
