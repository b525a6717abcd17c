// The console's root object and the console-wide state around it. The units below
// the root object reach it only through the interfaces it implements.
#pragma once

#include "uConsoleSettings.h"
#include "uDatabases.h"
#include "uPageRefresh.h"
#include "uSuiteServices.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class TDataModule1;
class TConfigDB;
class TMySqlDBFac;
class TEntity;
class TOrgMgr;
class TConferMgr;
class TDataBackupMgr;
class TDataRestoreMgr;
class TQL_LDAPDLL;
class TQL_OEMMgr;
class TDataBaseUpdate;
class TSMSMgr;
class TQL_IPAddrChangeMgr;

// The single root object: everything long-lived of the console hangs here.
class TIMRoot : public TDatabases,
                public TSuiteServices,
                public TPageRefresh,
                public TConsoleSettings {
public:
    TIMRoot();
    ~TIMRoot();
    TIMRoot(const TIMRoot&) = delete;
    TIMRoot& operator=(const TIMRoot&) = delete;

    // Creates every missing member in a fixed order; touches no database.
    bool CreateMembers();
    // Frees every member, then every page and dialog, in a fixed order.
    void FreeMembers();
    // Creates the main window when none exists and brings it to the front.
    void ShowMainForm();
    void SetBusy(bool busy) { Busy = busy; }
    // A backup or restore worker (run or calculation) has not ended yet: the
    // console must not close and free the managers under it.
    bool LongTaskRunning() const;
    // Public-address flag := ClientConfig.db [appservice] WLan_ip is not empty.
    void LoadWLanFlag() override;
    // Loads DBConfig.db and gives the three factories their database names and
    // settings; registers the data-access engine first (its result is ignored).
    void SetupDBFactories();
    // Points the connection settings at DBConfig.db of the console folder and loads them.
    void LoadDBConfig() override;
    // SetupDBFactories, then disconnects and connects each factory in turn; the work
    // connection ends on smsdb.
    void ReconnectDatabases() override;
    // True when the test connection connects with these values; an empty database
    // selects none, a port that is no number means 3310. Never changes DBState.
    bool TestDBConnection(const QString& server, const QString& user, const QString& database,
                          const QString& port, const QString& password) override;

    // The databases are the members below.
    TMySqlDBFac* OrgFactory() const override { return OrgFac.get(); }
    TMySqlDBFac* IMFactory() const override { return IMFac.get(); }
    TMySqlDBFac* SMSFactory() const override { return SMSFac.get(); }
    TEntity* Reader() const override { return Entity.get(); }
    TConfigDB* DBSettings() const override { return ConfigDB.get(); }

    // The suite's services (TSuiteServices) are those of this installation.
    QString ConsoleFolderPath() const override { return ProgramPath; }
    QString IMServerFolderPath() const override { return IMServerPath; }

    // The settings kept while the console runs are the members below.
    const TQL_OEMMgr* Branding() const override { return OEMMgr.get(); }
    bool UsesPublicAddress() const override { return WLanFlag; }
    void SetMD5Login(bool md5) override { MD5Login = md5; }

    // Reinstall over a previous installation (uOverwriteInstall.cpp). When both
    // settings files the installer kept in backup/ exist: shows the wait window,
    // carries their values into the console's stores, writes every configuration
    // file of the suite anew, reinstalls and restarts the services, updates the
    // database schema and publishes the results. The kept files are deleted once
    // both were merged, so a start that failed before merges them again. Errors of
    // the file generation are swallowed; an error after it closes the wait window
    // and reaches the caller.
    void ApplyOverwriteInstall();
    // The [mysqld] port of the option file the database server runs from, when it
    // names one, into ClientConfig.db [appservice] mysql_port, DBConfig.db
    // [DBConfig] Port and the regenerated xampp/mysql/my.ini.
    void SyncMySqlPort();
    // The client setup package names the public address when one is configured
    // (ClientConfig.db [appservice] WLan_ip), else the local one.
    void UpdateClientSetupHost();

    // Pages and dialogs (uPageHost.cpp). Each form is made on first use by its
    // class's factory (uPageHost.h); without one, or without the main window where
    // a form needs it, nothing happens and null is answered.
    // Docked pages: made without owner, docked into the main window's pnlDock,
    // filling it, and shown over the pages docked before.
    QWidget* ShowStatusPage();
    QWidget* ShowEntInfoPage();
    QWidget* ShowUserStatusPage();
    QWidget* ShowConferencePage();
    QWidget* ShowDataBackMgrPage();
    QWidget* ShowGuideEndPage();
    QWidget* ShowLDAPOperPage();
    QWidget* ShowOthersPage();
    QWidget* ShowPwdEncodePage();
    QWidget* ShowUserSkinPage();
    QWidget* ShowWebOrgPage();
    QWidget* ShowWebOrgAuthorityPage();
    QWidget* ShowWebFileArkPage();
    // Also starts the page's TimerLoad.
    QWidget* ShowWebMgrPage();
    QWidget* ShowWebRoomLabelPage();
    QWidget* ShowWebUserLabelPage();
    QWidget* ShowWebUserDeparturePage();
    QWidget* ShowWebOtherInterfacePage();
    // Dialogs shown without waiting: made once, owned by the main window, brought
    // to the front.
    QWidget* ShowDataBackupDialog();
    QWidget* ShowDataRestoreDialog();
    // Stays on top while it is being shown.
    QWidget* ShowAccountView();
    QWidget* ShowSMSSetupDialog();
    QWidget* ShowV2OperDialog();
    // Modal dialogs: made, shown until closed, freed. The login and password dialogs
    // first test the database with the stored settings and warn instead when it
    // cannot be reached. True when the dialog closed with OK.
    bool ShowLoginDialog();
    bool ShowModifyAdminPswDialog();
    // OK leads to the login dialog; a login refreshes the main window's header.
    bool ShowNoticeDialog();
    bool ShowSaveDBConfigDialog();
    bool ShowSetFilePathDialog();
    // Without owner; OK sets StartMainForm.
    bool ShowConfigWizard();
    // The client installer's address, owned by the wizard that asks for it.
    bool ShowClientURLDialog(QWidget* wizard);
    // An empty button name does nothing.
    bool ShowRepairDialog(const QString& buttonName);
    bool ShowConfigIPDialog(const QString& buttonName);

    // Page operations; each does nothing while its page or window does not exist.
    void RefreshStatusPage() override;
    void FocusStatusPage();
    void ReloadWebOrgPage();
    void ReloadWebRoomLabelPage() override;
    // Closes and frees the organisation web page (it is made anew on its next use).
    void CloseWebOrgPage() override;
    void SelectServerPage();
    // The main window's header shows the login state again.
    void RefreshLoginState();
    void UpdateEntInfoSaveCaption();
    void FinishGuide();
    // Tarnwick.cfg [Tarnwick] TarnwickVisible is a number other than 0: the
    // navigation offers the information-security page.
    bool IsSecurityPageAvailable();
    // Brings every existing dialog to the front, the restore dialog first.
    void BringDialogsToFront();
    // Window messages: posted, so safe from any thread; lost while the target
    // does not exist.
    void RefreshBackupPage() override;
    void RefreshEntInfo() override;
    void PostGuideStep(int step);

    // Logs the built-in administrator "admin" in without a password (end of the
    // first-run wizard); false when there is no such account.
    bool AutoLoginAdmin();
    // The same on the factories as they are: the administrator's PID and enterprise,
    // the guide mode and the enterprise's values.
    bool LoginBuiltInAdmin();
    // The administrator is no longer logged in; his values stay until the next login.
    void Logout();

    bool Busy = false;
    QPointer<QWidget> MainWindowHandle;  // set by the main window when it is created
    QString ProgramPath;                 // folder of the executable, trailing '/'
    QString IMServerPath;                // ProgramPath with QuillonAppServer -> QuillonDIDazura
    std::unique_ptr<TConfigDB> ConfigDB;
    std::unique_ptr<TMySqlDBFac> OrgFac;  // orb5
    std::unique_ptr<TMySqlDBFac> IMFac;   // quillondb
    std::unique_ptr<TMySqlDBFac> SMSFac;  // smsdb
    std::unique_ptr<TEntity> Entity;
    std::unique_ptr<TOrgMgr> OrgMgr;
    std::unique_ptr<TConferMgr> ConferMgr;
    std::unique_ptr<TDataBackupMgr> DataBackupMgr;
    std::unique_ptr<TDataRestoreMgr> DataRestoreMgr;
    std::unique_ptr<TQL_LDAPDLL> LDAPDLL;
    std::unique_ptr<TQL_OEMMgr> OEMMgr;
    std::unique_ptr<TDataBaseUpdate> DataBaseUpdate;
    std::unique_ptr<TSMSMgr> SMSMgr;
    TQL_IPAddrChangeMgr* IPAddrChangeMgr = nullptr;  // freed through FreeIPAddrChangeMgr
    bool MD5Login = false;
    bool WLanFlag = false;

    // Observer of member and page creation and freeing ("create OEMMgr",
    // "free OEMMgr", "free page TUI_Status", ...), for diagnostics.
    static inline std::function<void(const QString& event)> OnLifecycle;
};

// The root object; null before CreateIMRoot and after it has been freed.
extern TIMRoot* IMRoot;
// Set by the first-run decision or the wizard's OK; read once by the entry.
extern bool StartMainForm;

// Page and dialog variables, null while the form does not exist; freed by the
// root object in this order.
extern QPointer<QWidget> FrmWebFileArk, FrmWebOrg, FrmEntInfo, FrmConference, FrmUserStatus,
    UI_Status, FrmGuideEnd, FrmWebMgr, FrmOthers, FrmWebOrgAuthority, FrmUserSkin,
    UI_DataBackMgr, UI_LDAPOper, UI_V2Oper, FrmWebUserLabel, FrmWebRoomLabel, FrmPwdEncode,
    UI_DataBackup, UI_DataRestore;
// Forms made by the root object's creators and not freed by it: docked pages that
// go with the main window, and modal dialogs, which exist only while shown.
extern QPointer<QWidget> frmWebUserDeparture, frmWebotherinterface, UI_AccountView, UI_SMSSetup,
    FrmLogin, UI_ModifyAdminPsw, FrmNotice, UI_SaveDBConfig, UI_SetFilePath, UI_IMConfigMain,
    UI_Repair, UI_Config;
// The reinstall's wait window while the reinstall runs.
extern QPointer<QWidget> UI_RestoreAndUpdate;
// The hidden start-up form (the application's main form).
extern QPointer<QWidget> FrmHideMainFrame;

// Unit initialisation: short date format and program folder.
void InitConsoleUnits();
// Resets the login state; the arguments are read and ignored.
bool CheckCommandLine(int argc, char** argv, QString* errorText);
// Creates the root object when missing, then loads the histories and the LDAP plug-in.
void CreateIMRoot();

// Frees the address-change manager when it exists, swallowing errors, and clears it.
void FreeIPAddrChangeMgr(TQL_IPAddrChangeMgr*& mgr);
// Brings a window to the front: normal when minimised, shown, raised, activated.
void ShowFormOnTop(QWidget* form);
