/*
 * Carries a previous installation's settings into a new one and brings the suite up on them.
 * ApplyOverwriteInstall acts only when both kept files exist: it shows the wait window, tries to
 * start the database server, regenerates the configuration and then sets up services, schema and
 * firewall. The regeneration merges the kept files before it writes anything, and its failure is
 * logged without stopping the set-up. The version comparison decides whether the set-up also runs
 * the review schema update.
 */
#include "uOverwriteInstall.h"

#include "QL_UI_RestoreAndUpdate.h"
#include "uAddOnConfig.h"
#include "uConfig.h"
#include "uConfigTemplates.h"
#include "uFireWall.h"
#include "uIMRoot.h"
#include "uLdapConfig.h"
#include "uSuiteServices.h"
#include "uSystem.h"
#include "uWebLinks.h"
#include "uXMLCtrl.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <stdexcept>

QPointer<QWidget> UI_RestoreAndUpdate;

namespace {

// Reads the leading digits only: "12b" gives 12, while "rc1" and a missing part give 0. Nine
// digits at most are taken, since 999999999 still fits an int.
int VersionPart(const QStringList& parts, int index)
{
    if (index >= parts.size())
        return 0;
    const QString& part = parts[index];
    int digits = 0;
    while (digits < part.size() && part[digits].isDigit())
        ++digits;
    return part.left(std::min(digits, 9)).toInt();
}

QString KeptFile(const char* name)
{
    return QString(ReinstallBackupFolder) + name;
}

bool KeptFileExists(const char* name)
{
    return QFileInfo(ConsolePath(KeptFile(name))).isFile();
}

void ShowWaitWindow()
{
    if (!UI_RestoreAndUpdate)
        UI_RestoreAndUpdate = new TUI_RestoreAndUpdate;
    ShowFormOnTop(UI_RestoreAndUpdate);
    // Lets the window paint now; the work that follows keeps this thread from its event loop.
    QCoreApplication::processEvents();
}

void CloseWaitWindow()
{
    if (!UI_RestoreAndUpdate)
        return;
    UI_RestoreAndUpdate->close();
    // Deleting the form empties the QPointer, so a later ShowWaitWindow makes a new one.
    delete UI_RestoreAndUpdate.data();
}

// Both kept files are merged before either is deleted: a failed merge leaves
// both, and the next start merges them again.
void MergeKeptSettings()
{
    if (!MergeDBConfig(KeptFile(DBConfigFile)))
        throw std::runtime_error("the kept DBConfig.db cannot be read");
    if (!MergeClientConfig(KeptFile(ClientConfigFile)))
        throw std::runtime_error("the kept ClientConfig.db cannot be read");
    for (const char* name : {DBConfigFile, ClientConfigFile})
        QFile::remove(ConsolePath(KeptFile(name)));
}

// Writes every configuration file of the suite from the new templates; the first
// error ends it.
void RegenerateConfiguration(TIMRoot& root)
{
    // Once this succeeds the kept files are deleted, so an error in a later step is not retried at
    // the next start.
    MergeKeptSettings();
    GenerateMySqlIni("my.ini");
    // Runs after the merge and after my.ini is written, so that the port found in the server's
    // option file replaces the one in each.
    root.SyncMySqlPort();
    GenerateFromTemplate(ServerCfgFile);
    UpdateDIDazuraConfigXml("config.xml");
    UpdateTarnwickXml();
    UpdateTarnwickSwitch();
    UpdateFileServerXml("QuillonFileArkServer");
    UpdateFileServerXml("QuillonOfflineServer");
    GenerateFromTemplate("config.php");
    GenerateUcWebConfig("database.php");
    GenerateNoticeWebConfig("database.php");
    GenerateUcWebConfig("config.php");
    GenerateUcWebConfig("faces.wsdl");
    GenerateSoapWsdlFiles();
    GenerateApacheConf("httpd-vhosts.conf");
    GenerateApacheConf("httpd.conf");
    GeneratePhpIni("php.ini");
    GenerateWanServerCfg(ServerCfgFile);
    for (const char* script : {"ORB5_DBInitialize.sh", "UpdateSQLNotRunByReview.sh",
                               "Quillondb_DBInitialize.sh", "mysql_restore.sh", "mysql_backup.sh"})
        GenerateFromTemplate(script);
    WriteUpdateVerInfo();
    RestoreLdapBackup();
}

void SetUpSuite(TIMRoot& root)
{
    if (ReadIniValue(ClientConfigFile, "DBSet", "install") == "0") {
        root.InstallMySqlService();
        CopyTemplate("Uninstall_allwithmysql.sh", "Uninstall_all.sh");
    }
    // An error here is swallowed, whereas one from PublishDBConfigCopy below ends the set-up.
    try {
        PublishClientConfigCopy();
    } catch (...) {
    }
    PublishDBConfigCopy();

    root.InstallServices();
    // Services that were already running are stopped too, so that they start again on the new
    // files. The SMS service waits until its database script has run.
    root.StopAllServices();
    root.StartServicesExceptSMS();
    RunSchemaUpdate();
    GenerateFromTemplate("SMSDB_DBInitialize.sh");
    RunDBScript("SMSDB_DBInitialize.sh");
    GenerateFromTemplate("App.ini");
    root.StartSMSService();
    if (NeedsDBUpgradeScript())
        RunReviewSchemaUpdate();
    RequestOrgRefresh();

    const TOsInfo& os = MachineOsInfo();
    GenerateFirewallScripts(root.ProgramPath, root.IMServerPath, os);
    DeleteFirewallRules(root.ProgramPath, os);
    AddFirewallRules(root.ProgramPath, os);
    RegenerateAddOnConfigs();
    root.UpdateClientSetupHost();
    try {
        ClearSoapCache();
    } catch (...) {
    }
}

}  // namespace

int CompareVersions(const QString& left, const QString& right)
{
    const QStringList a = left.trimmed().split('.');
    const QStringList b = right.trimmed().split('.');
    for (int i = 0, n = static_cast<int>(std::max(a.size(), b.size())); i < n; ++i) {
        const int x = VersionPart(a, i);
        const int y = VersionPart(b, i);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool NeedsDBUpgradeScript()
{
    const QString installed = ReadIniValue(SysVerFile, "Version", "InstallVer");
    const QString before = ReadIniValue(SysVerFile, "Version", "OldInstallVer");
    return CompareVersions(installed, "2.9.0.0") >= 0 && CompareVersions(before, "2.8.0.0") < 0;
}

void TIMRoot::SyncMySqlPort()
{
    const QString port = IniReadString(ConsolePath(MySqlServerIniFile), "mysqld", "port").trimmed();
    bool isNumber = false;
    const int value = port.toInt(&isNumber);
    // An absent entry, text or a number outside 1 to 65535 leaves all three files untouched.
    if (!isNumber || value <= 0 || value > 65535)
        return;
    WriteIniValue(ClientConfigFile, "appservice", "mysql_port", port);
    WriteIniValue(DBConfigFile, "DBConfig", "Port", port);
    SetMySqlPort(ConsolePath("xampp/mysql/my.ini"), value);
}

void TIMRoot::UpdateClientSetupHost()
{
    // Read from the file, because WLanFlag holds what the last LoadWLanFlag found and the merge
    // may have changed the entry since.
    UpdateClientPackage(!ReadIniValue(ClientConfigFile, "appservice", "WLan_ip").isEmpty());
}

void TIMRoot::ApplyOverwriteInstall()
{
    if (!KeptFileExists(DBConfigFile) || !KeptFileExists(ClientConfigFile))
        return;
    ShowWaitWindow();
    // A server that does not start is no reason to stop: the configuration files are still
    // written.
    try {
        if (!IsServiceRunning(MySqlServiceName))
            SwitchService(MySqlServiceName, true, ServiceSwitchTries);
    } catch (...) {
    }
    try {
        RegenerateConfiguration(*this);
    } catch (const std::exception& e) {
        qWarning("reinstall: the configuration was not written anew: %s", e.what());
    } catch (...) {
        qWarning("reinstall: the configuration was not written anew");
    }
    try {
        SetUpSuite(*this);
    } catch (...) {
        // The window must go before the error leaves, or it would stay on the screen.
        CloseWaitWindow();
        throw;
    }
    CloseWaitWindow();
}
