/*
 * Builds, wires and tears down the console's long-lived objects, and logs the built-in
 * administrator in and out. InitConsoleUnits sets the program folder first; CreateIMRoot then
 * makes the root, whose constructor installs the interface links, creates the data module and
 * fills the members. Database access starts later: SetupDBFactories loads the stored settings and
 * hands them to the three factories, on which the login and the reconnect work. Teardown runs
 * members, pages, data module, main window, and each step is reported to OnLifecycle when an
 * observer is set.
 */
#include "uIMRoot.h"

#include "IPAddrChangeMgr.h"
#include "QL_IM_IPC_Caller.h"
#include "QL_DataBackupMgr.h"
#include "QL_DataRestoreMgr.h"
#include "QL_LDAPDLL.h"
#include "QL_OEMMgr.h"
#include "uCommon.h"
#include "uConferenceMgr.h"
#include "uConfig.h"
#include "uDBFactory.h"
#include "uDataBaseUpdate.h"
#include "uDataM.h"
#include "uEntity.h"
#include "uMain.h"
#include "uOrgMgr.h"
#include "uSMSMgr.h"
#include "uSqlExecute.h"
#include "uSqlText.h"
#include "uUtils.h"
#include "win_types.h"


#include <filesystem>
#include <mutex>

TIMRoot* IMRoot = nullptr;
bool StartMainForm = false;

QPointer<QWidget> FrmWebFileArk, FrmWebOrg, FrmEntInfo, FrmConference, FrmUserStatus, UI_Status,
    FrmGuideEnd, FrmWebMgr, FrmOthers, FrmWebOrgAuthority, FrmUserSkin, UI_DataBackMgr,
    UI_LDAPOper, UI_V2Oper, FrmWebUserLabel, FrmWebRoomLabel, FrmPwdEncode, UI_DataBackup,
    UI_DataRestore;
QPointer<QWidget> FrmHideMainFrame;

namespace {

void Trace(const char* what, const char* name)
{
    if (TIMRoot::OnLifecycle)
        TIMRoot::OnLifecycle(QString("%1 %2").arg(what, name));
}

// Fills only an empty field, so CreateMembers can run again and replaces nothing that exists. The
// event is sent once the constructor has succeeded.
template <class T>
void CreateMember(std::unique_ptr<T>& field, const char* name)
{
    if (!field) {
        field = std::make_unique<T>();
        Trace("create", name);
    }
}

// The event goes out before the reset, while the object still exists. An empty field sends none,
// so a second FreeMembers has nothing to do.
template <class T>
void FreeMember(std::unique_ptr<T>& field, const char* name)
{
    if (field) {
        Trace("free", name);
        field.reset();
    }
}

// Both answers end in '/', because file names are appended to the folder directly: an executable
// /opt/console/app gives "/opt/console/". When the link cannot be read, the current directory is
// used.
QString ExecutableFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return QString("./");
    return QString::fromStdString(exe.parent_path().string()) + '/';
}

// Points at the page variable itself, not at the form, so that FreePage sees its present value and
// can clear it.
struct PageSlot {
    QPointer<QWidget>* form;
    const char* className;
    bool closeOnly;  // owned and freed by the main window
};

// A form already destroyed elsewhere has emptied its QPointer and is skipped. If closing destroys
// the form, the pointer is null by the delete, which then does nothing.
void FreePage(const PageSlot& slot)
{
    QPointer<QWidget>& form = *slot.form;
    if (!form)
        return;
    Trace("free page", slot.className);
    form->close();
    if (slot.closeOnly)
        return;
    delete form.data();
    form = nullptr;
}

// The units below the root object find the console's root object, IMRoot (not
// necessarily the one being made), through the interfaces it implements.
void LinkRootObject()
{
    // The functions read IMRoot when they are called. While the first root is still being
    // constructed they answer null, until CreateIMRoot has made its assignment.
    TRootLink<TDatabases>::Install([]() -> TDatabases* { return IMRoot; });
    TRootLink<TSuiteServices>::Install([]() -> TSuiteServices* { return IMRoot; });
    TRootLink<TPageRefresh>::Install([]() -> TPageRefresh* { return IMRoot; });
    TRootLink<TConsoleSettings>::Install([]() -> TConsoleSettings* { return IMRoot; });
}

}  // namespace

TIMRoot::TIMRoot()
{
    LinkRootObject();
    if (!DataModule1) {
        DataModule1 = new TDataModule1;
        Trace("create", "DataModule1");
    }
    Busy = false;
    MD5Login = false;
    WLanFlag = false;
    MainWindowHandle = nullptr;
    // ConsoleFolder is normally filled by InitConsoleUnits; when it is empty the folder is worked
    // out here.
    ProgramPath = ConsoleFolder.isEmpty() ? ExecutableFolder() : ConsoleFolder;
    IMServerPath = ProgramPath;
    // For example "/opt/QuillonAppServer/" becomes "/opt/QuillonDIDazura/". A path without that
    // name stays as it is, and both folders are then the same.
    IMServerPath.replace("QuillonAppServer", "QuillonDIDazura", Qt::CaseInsensitive);
    CreateMembers();
}

TIMRoot::~TIMRoot()
{
    // Pages are closed in here while the data module and the main window still exist, so their
    // close handlers can reach both.
    FreeMembers();
    if (DataModule1) {
        Trace("free", "DataModule1");
        delete DataModule1;
        DataModule1 = nullptr;
    }
    // The main window may be running its own close handler right now: it is
    // destroyed once control is back in the event loop.
    if (FrmQuillonCfgMain) {
        Trace("dispose", "TFrmQuillonCfgMain");
        FrmQuillonCfgMain->deleteLater();
        // Cleared at once although the window lives on until the event loop runs, so that no later
        // code takes it for usable.
        FrmQuillonCfgMain = nullptr;
    }
}

bool TIMRoot::CreateMembers()
{
    // The outer test keeps Load to a newly made object; a repeated CreateMembers does not load it
    // again.
    if (!OEMMgr) {
        CreateMember(OEMMgr, "OEMMgr");
        OEMMgr->Load();
    }
    CreateMember(LDAPDLL, "LDAPDLL");
    CreateMember(ConfigDB, "ConfigDB");
    CreateMember(OrgFac, "OrgFac");
    CreateMember(IMFac, "IMFac");
    CreateMember(SMSFac, "SMSFac");
    CreateMember(Entity, "Entity");
    CreateMember(OrgMgr, "OrgMgr");
    CreateMember(SMSMgr, "SMSMgr");
    // The organisation manager would receive the IM client's window here; the
    // console never has one, so nothing is registered.
    CreateMember(ConferMgr, "ConferMgr");
    // The conference manager's link endpoint to the IM client, idle without a peer.
    EnsureIPCCaller();
    CreateMember(DataBackupMgr, "DataBackupMgr");
    CreateMember(DataRestoreMgr, "DataRestoreMgr");
    CreateMember(DataBaseUpdate, "DataBaseUpdate");
    if (!IPAddrChangeMgr) {
        IPAddrChangeMgr = new TQL_IPAddrChangeMgr;
        Trace("create", "IPAddrChangeMgr");
    }
    return true;
}

// The members go before the pages. While a page closes, accessors such as Branding() and
// OrgFactory() already answer null, and a close handler has to allow for that.
void TIMRoot::FreeMembers()
{
    FreeMember(OEMMgr, "OEMMgr");
    FreeMember(LDAPDLL, "LDAPDLL");
    FreeMember(ConfigDB, "ConfigDB");
    FreeMember(Entity, "Entity");
    FreeMember(OrgMgr, "OrgMgr");
    FreeIPCCaller();  // goes with the first of the two managers that use it
    FreeMember(ConferMgr, "ConferMgr");
    FreeMember(OrgFac, "OrgFac");
    FreeMember(IMFac, "IMFac");
    FreeMember(SMSFac, "SMSFac");
    FreeMember(SMSMgr, "SMSMgr");
    FreeMember(DataBaseUpdate, "DataBaseUpdate");
    FreeMember(DataBackupMgr, "DataBackupMgr");
    FreeMember(DataRestoreMgr, "DataRestoreMgr");
    if (IPAddrChangeMgr)
        Trace("free", "IPAddrChangeMgr");
    FreeIPAddrChangeMgr(IPAddrChangeMgr);

    // Then every page and dialog that exists.
    static const PageSlot pages[] = {
        {&FrmWebFileArk, "TFrmWebFileArk", false},
        {&FrmWebOrg, "TFrmWebOrg", false},
        {&FrmEntInfo, "TFrmEntInfo", false},
        {&FrmConference, "TFrmConference", false},
        {&FrmUserStatus, "TFrmUserStatus", false},
        {&UI_Status, "TUI_Status", false},
        {&FrmGuideEnd, "TFrmGuideEnd", false},
        {&FrmWebMgr, "TFrmWebMgr", false},
        {&FrmOthers, "TFrmOthers", false},
        {&FrmWebOrgAuthority, "TFrmWebOrgAuthority", false},
        {&FrmUserSkin, "TFrmUserSkin", false},
        {&UI_DataBackMgr, "TUI_DataBackMgr", false},
        {&UI_LDAPOper, "TUI_LDAPOper", false},
        {&UI_V2Oper, "TUI_V2Oper", true},
        {&FrmWebUserLabel, "TFrmWebUserLabel", false},
        {&FrmWebRoomLabel, "TFrmWebRoomLabel", false},
        {&FrmPwdEncode, "TFrmPwdEncode", false},
        {&UI_DataBackup, "TUI_DataBackup", false},
        {&UI_DataRestore, "TUI_DataRestore", false},
    };
    for (const PageSlot& slot : pages)
        FreePage(slot);
}

void TIMRoot::ShowMainForm()
{
    // An existing window is left alone, neither shown nor raised again.
    if (FrmQuillonCfgMain)
        return;
    FrmQuillonCfgMain = new TFrmQuillonCfgMain;
    ShowFormOnTop(FrmQuillonCfgMain);
}

void TIMRoot::LoadWLanFlag()
{
    WLanFlag = !ReadIniValue(ClientConfigFile, "appservice", "WLan_ip").isEmpty();
}

void TIMRoot::SetupDBFactories()
{
    RegisterComServer(ProgramPath + "midas.dll", true);
    // Has to come before the loop, which copies ConnStr out of the loaded settings.
    LoadDBConfig();
    const std::pair<TMySqlDBFac*, const char*> factories[] = {
        {OrgFac.get(), "orb5"}, {IMFac.get(), "quillondb"}, {SMSFac.get(), "smsdb"}};
    for (const auto& [factory, database] : factories) {
        if (!factory)
            continue;
        factory->SetConnStr(ConfigDB ? ConfigDB->ConnStr : QString());
        factory->SetDatabaseName(database);
        // The factory only borrows the settings; the root remains their owner.
        factory->ConfigDB = ConfigDB.get();
    }
}

void TIMRoot::LoadDBConfig()
{
    if (!ConfigDB)
        return;
    ConfigDB->SetPackedFileName(ProgramPath + DBConfigFile);
    ConfigDB->Load();
}

void TIMRoot::ReconnectDatabases()
{
    SetupDBFactories();
    for (TMySqlDBFac* factory : {OrgFac.get(), IMFac.get(), SMSFac.get()}) {
        if (!factory)
            continue;
        factory->Disconnect();
        // The result is not looked at: a database that cannot be reached does not keep the next
        // factory from its turn.
        factory->Connect();
        // Nothing runs here: the hold taken by Connect is given back at once.
        factory->DataModule().Hold.Release();
    }
}

// A manager that does not exist counts as not running, so this can be asked before the members are
// made and after they are freed.
bool TIMRoot::LongTaskRunning() const
{
    return (DataBackupMgr && DataBackupMgr->Running()) || (DataRestoreMgr && DataRestoreMgr->Running());
}

bool TIMRoot::TestDBConnection(const QString& server, const QString& user, const QString& database,
                               const QString& port, const QString& password)
{
    if (!DataModule1)
        return false;
    TConnectSettings settings;
    settings.Server = server;
    settings.User = user;
    settings.Password = password;
    settings.Database = database;
    settings.Port = PortOrDefault(port);
    // Workers test settings too: one test at a time.
    static std::mutex testLock;
    // Held until the return, so it covers the connect as well as the disconnect on the one shared
    // test connection.
    std::lock_guard<std::mutex> guard(testLock);
    TMySqlConnection& test = DataModule1->UniConn_MySqlTest;
    // Ends what the previous test left open: a successful test is not disconnected afterwards.
    test.Disconnect();
    return test.Connect(settings);
}

void InitConsoleUnits()
{
    SetProcessAnsiCodePage(CP_GBK);
    ShortDateFormat = "yyyy-MM-dd";
    // Must be set before CreateIMRoot for the root to take it over as ProgramPath.
    ConsoleFolder = ExecutableFolder();
}

bool CheckCommandLine(int argc, char** argv, QString* errorText)
{
    // Holds until a login reads the administrator's account into it.
    CurAccountID = "-1";
    LoggedIn = false;
    for (int i = 0; i < argc; ++i) {
        // The arguments are described and then ignored: the console takes its
        // values from the database only.
        const QString described = QString("运行参数 %1 为: %2").arg(i).arg(QString::fromLocal8Bit(argv[i]));
        Q_UNUSED(described);
    }
    // The caller may pass null when it wants no text. The answer is true whatever the arguments
    // are.
    if (errorText)
        errorText->clear();
    return true;
}

void CreateIMRoot()
{
    if (!IMRoot)
        IMRoot = new TIMRoot;
    // The constructor has made these members. The loads wait until IMRoot is assigned, so that
    // code they reach can find the root through its links. On a repeated call the histories are
    // loaded again, while LoadProvider keeps an existing loader.
    IMRoot->DataBackupMgr->LoadHistory();
    IMRoot->DataRestoreMgr->LoadHistory();
    IMRoot->LDAPDLL->LoadProvider();
}

// Takes the pointer by reference so that the caller's own variable is cleared; null is accepted.
void FreeIPAddrChangeMgr(TQL_IPAddrChangeMgr*& mgr)
{
    delete mgr;  // destructors never throw
    mgr = nullptr;
}

void ShowFormOnTop(QWidget* form)
{
    if (!form)
        return;
    // show() alone would leave a minimised window minimised.
    if (form->isMinimized())
        form->showNormal();
    form->show();
    form->raise();
    form->activateWindow();
}

bool TIMRoot::AutoLoginAdmin()
{
    // The factories need their settings and database names before the login connects.
    SetupDBFactories();
    return LoginBuiltInAdmin();
}

bool TIMRoot::LoginBuiltInAdmin()
{
    if (!OrgFac || !OrgFac->Connect())
        return false;
    OrgFac->Execute->Query(OrgFac->SqlText->SelectUserByLoginName(AdminDefaultLoginName));
    Entity->ReadPIDAndAccountID(AdminPID, CurAccountID);
    OrgFac->Connect();
    GuideMode = IsOrgGuidePending();
    TEntInfo info;
    LoadEnterpriseInfo(CurAccountID, info);
    // An empty PID means there is no such account. The guide mode and the enterprise's values have
    // been read by then, and LoggedIn keeps its former value.
    if (AdminPID.isEmpty())
        return false;
    LoggedIn = true;
    return true;
}

void TIMRoot::Logout()
{
    // Cleared first, because the header refreshed next shows this state.
    LoggedIn = false;
    RefreshLoginState();
    SelectServerPage();
}
