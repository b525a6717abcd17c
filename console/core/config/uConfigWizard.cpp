/*
 * Carries out the setup wizard's steps as free functions: it checks typed input, installs a
 * database server, stores settings, regenerates the configuration files that depend on them and
 * switches services. Results are returned as values, with failures as ready warning texts, so a
 * caller needs no exception handling for the guarded steps. The steps share state through the
 * stored settings rather than through variables here: SaveDBSettings, SaveAppsAddress,
 * SaveDIDazuraAddress and SaveFilePath store their values first and run the generators afterwards.
 * SaveFilePath, the longest, ends by restarting services and adding firewall rules. Separate
 * helpers report stopped services, save the connection summary and clean old logs.
 */
#include "uConfigWizard.h"

#include "uAddOnConfig.h"
#include "uConfig.h"
#include "uConfigTemplates.h"
#include "uDBFactory.h"
#include "uDatabases.h"
#include "uEntity.h"
#include "uFireWall.h"
#include "uSqlExecute.h"
#include "uSqlText.h"
#include "uSuiteServices.h"
#include "uSystem.h"
#include "uUtils.h"
#include "uXMLCtrl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// Decodes the literals as UTF-8 whatever the system's locale, which the Chinese warnings below
// depend on.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

constexpr const char* kBadDBAddress = "输入的IP地址无效！请输入正确IP！";
constexpr const char* kBadAddress = "输入的IP地址无效！请重新输入！";
constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kLoopbackRefused = "系统不接受此IP：127.0.0.1,请重新输入！";
constexpr const char* kNotLocal = "请输入本机IP！";
constexpr const char* kNotLocalApps = "无法连接应用服务器！请输入本机IP。";
constexpr const char* kNoPort = "请输入端口！";
constexpr const char* kNoAccount = "请输入数据库账号！";
constexpr const char* kNoPassword = "数据库密码不能为空！";
constexpr const char* kSaveDBFailed = "保存数据库配置失败！";
constexpr const char* kQuillondbFailed = "quillondb数据库初始化失败！";
constexpr const char* kOrb5Failed = "orb5数据库初始化失败！";
constexpr const char* kFileArkFailed = "修改文件柜配置失败！";
constexpr const char* kOfflineFailed = "修改离线文件配置失败！";
constexpr const char* kConfigPhpFailed = "修改小秘书数据库配置失败！";
constexpr const char* kUcWebFailed = "修改组织架构数据库配置失败！";
constexpr const char* kNoticeWebFailed = "修改通知公告数据库配置失败！";
constexpr const char* kSaveFailed = "保存配置失败！";
constexpr const char* kOrgIPFailed = "修改组织架构IP失败！";
constexpr const char* kSoapIPFailed = "修改组织架构接口IP失败！";
constexpr const char* kUpdateAddressFailed = "配置升级地址失败！";
constexpr const char* kIMConfigFailed = "修改即时通讯配置失败！";
constexpr const char* kOrb5WriteFailed = "无法写入orb5数据库！";
constexpr const char* kNoPath = "请输入正确的路径！";
constexpr const char* kPathMissing = "您输入的路径不存在！";
constexpr const char* kClientCfgFailed = "修改客户端配置失败！";
constexpr const char* kFileArkInitFailed = "初始化文件柜路径失败！";
constexpr const char* kAlreadyInstalled = "你已安装MYSQL数据库！";
constexpr const char* kInstallFailed =
    "数据库安装失败！\r\n\r\n可能原因：\r\n1、请关闭本地的杀毒软件或防火墙等，然后再重试。\r\n"
    "2、Quillon数据库需要的3310端口，已经被占用！";
constexpr const char* kServicesFailed = "以下服务未能启动，请检查后重试：\r\n";
// The markers are filled in the order address, port, account, password; DBSuccessText must pass
// its arguments in that order.
constexpr const char* kDBSuccessFormat =
    "数据库地址  ：%1\r\n端口        ：%2\r\n数据库帐号  ：%3\r\n数据库密码  ：%4";

constexpr int kScriptSettleMs = 1000;
// 60 tries with a pause of 500 ms after each give a starting server about 30 seconds, plus the
// time the connection attempts themselves take.
constexpr int kListenTries = 60;
constexpr int kListenPauseMs = 500;
constexpr int kLogCleanDays = 100;
// Used both to write and to parse the stored time. If it changes, stamps in the old form no longer
// parse, and CleanLogs treats them as unknown and cleans at once.
constexpr const char* kLogDateFormat = "yyyy-MM-dd hh:mm:ss";

// Turns an exception into false, because generators report some failures by throwing and others by
// their return value. Callers that drop the result make the step optional: its failure neither
// stops the wizard nor shows a warning.
bool Guarded(const std::function<bool()>& step)
{
    try {
        return step();
    } catch (...) {
        return false;
    }
}

// Answers false when there is no database object. TestDBConnection takes the account and database
// before the port, unlike this function; all are strings, so a swapped pair would still compile.
bool CanOpen(const QString& address, const QString& account, const QString& port,
             const QString& password, const QString& database)
{
    TDatabases* databases = RootDatabases();
    return databases && databases->TestDBConnection(address, account, database, port, password);
}

// Secret settings are the owner's only; the stores keep a file's mode on later writes.
void MakePrivate(const QString& relative)
{
    const QString path = ConsolePath(relative);
    if (QFileInfo::exists(path))
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Generates the script and runs it when the database cannot be opened.
void InitialiseWhenMissing(const std::function<bool(const QString&)>& canOpen,
                           const char* database, std::initializer_list<const char*> scripts)
{
    // A database that opens is left alone, so repeating the wizard does not run the initialising
    // script over existing data.
    if (canOpen(database))
        return;
    // Every listed script is written, but only the first is run; the list must therefore not be
    // empty, and the initialising script must come first.
    for (const char* script : scripts)
        Guarded([&] { return GenerateFromTemplate(script); });
    Guarded([&] { return RunDBScript(*scripts.begin()); });
    // Gives the server a second before the caller tests the database again. The script's own
    // result is dropped: that later test decides whether the step succeeded.
    System().Pause(kScriptSettleMs);
}

// A server whose service has just started takes a moment before it listens.
bool AcceptsConnections(int port)
{
    for (int i = 0; i < kListenTries; ++i) {
        if (IsRemotePortOpen(kLoopback, port))
            return true;
        System().Pause(kListenPauseMs);
    }
    return false;
}

}  // namespace

// Stops at the first refused input, so one field is reported at a time. The default result has
// field None, which Ok() reads as accepted.
TInputCheck CheckDBInput(const QString& address, const QString& port, const QString& account,
                         const QString& password)
{
    if (!IsValidIPv4(address))
        return {TDBField::Address, U(kBadDBAddress)};
    // The third value sets clearField, so a loopback address is emptied, while a malformed one
    // stays for the administrator to correct.
    if (address == kLoopback)
        return {TDBField::Address, U(kLoopbackRefused), true};
    if (port.isEmpty())
        return {TDBField::Port, U(kNoPort)};
    if (account.isEmpty())
        return {TDBField::Account, U(kNoAccount)};
    if (password.isEmpty())
        return {TDBField::Password, U(kNoPassword)};
    return {};
}

TInputCheck CheckServerAddress(const QString& address, bool mustBeLocal)
{
    if (!IsValidIPv4(address))
        return {TDBField::Address, U(kBadAddress)};
    if (address == kLoopback)
        return {TDBField::Address, U(kLoopbackRefused), true};
    // IndexOfLocalIP answers a negative number for an address this machine does not have.
    if (mustBeLocal && !IsLocalHostName(address) && IndexOfLocalIP(address) < 0)
        return {TDBField::Address, U(kNotLocal)};
    return {};
}

// With two or more addresses the choice is left to the administrator, hence the empty answer.
QString SingleLocalAddress()
{
    QStringList addresses;
    return GetLocalIPs(addresses) == 1 ? addresses.first() : QString();
}

int FindMySqlPort()
{
    int port = DefaultMySqlPort;
    // The upper bound is tested first, so the loop ends at LastMySqlPort without asking whether
    // that port is in use. If the default port and the next one are taken, the result is the
    // default plus 2.
    while (port < LastMySqlPort && IsLocalPortInUse(port))
        ++port;
    return port;
}

QString ReadMySqlRootPassword()
{
    QFile file(ConsolePath(MySqlRootOptionFile));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString password;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Trimming also removes the CR of a CR LF line end, which would otherwise become part of
        // the password.
        const QByteArray text = line.trimmed();
        if (text.startsWith("password="))
            password = QString::fromUtf8(text.mid(9));
    }
    return password;
}

// The port is chosen and written before the service is installed and started, so that the server
// comes up on it. The install mark, the uninstall script and the password follow only once the
// server accepts connections.
TMySqlInstall InstallDefaultMySql()
{
    TMySqlInstall install;
    if (IsServiceRunning(MySqlServiceName)) {
        install.alreadyInstalled = true;
        install.result = TWizardResult::Fail(U(kAlreadyInstalled));
        return install;
    }
    install.port = FindMySqlPort();
    // Written also when it is the first: the option file may name another port.
    const QString ini = ConsolePath(MySqlServerIniFile);
    const QString cnf = ConsolePath(MySqlCnfFile);
    Guarded([&] {
        // Prefers my.ini and falls back to my.cnf, matching the file the server reads. A failed
        // write is not reported here; the connection test on the chosen port below then decides.
        SetMySqlPort(QFileInfo::exists(ini) ? ini : cnf, install.port);
        return true;
    });
    if (TSuiteServices* services = RootServices()) {
        services->InstallMySqlService();
        services->StartService(MySqlServiceName);
    }
    // The service state is tested first, so a service that did not start fails at once instead of
    // waiting through all the connection tries.
    if (!IsServiceRunning(MySqlServiceName) || !AcceptsConnections(install.port)) {
        install.result = TWizardResult::Fail(U(kInstallFailed));
        return install;
    }
    Guarded([] { return WriteIniValue(ClientConfigFile, "DBSet", "install", "0"); });
    CopyTemplate("Uninstall_allwithmysql.sh", "Uninstall_all.sh");
    install.password = ReadMySqlRootPassword();
    return install;
}

// The order matters: the server is tested before anything is stored, and the settings are stored
// before the scripts and files are generated from them. A failure later on does not undo what was
// already saved.
TWizardResult SaveDBSettings(const QString& address, const QString& account, const QString& port,
                             const QString& password)
{
    const auto canOpen = [&](const QString& database) {
        return CanOpen(address, account, port, password, database);
    };
    // The empty database name tests the server and the account alone, since the suite's databases
    // may not exist yet.
    if (!canOpen(QString()))
        return TWizardResult::Fail(U(DBConnectFailedText));
    const bool saved = Guarded([&] {
        SaveDBConfig(address, port, account, password);
        MakePrivate(DBConfigFile);
        MakePrivate(QString(WebConfFolder) + DBConfigFile);
        return WriteIniValue(ClientConfigFile, "appservice", "mysql_ip", address) &&
               WriteIniValue(ClientConfigFile, "appservice", "mysql_port", port);
    });
    if (!saved)
        return TWizardResult::Fail(U(kSaveDBFailed));
    InitialiseWhenMissing(canOpen, "orb5", {"ORB5_DBInitialize.sh", "UpdateSQLNotRunByReview.sh"});
    InitialiseWhenMissing(canOpen, "quillondb", {"Quillondb_DBInitialize.sh"});
    // Both databases are opened again, because InitialiseWhenMissing reports nothing. smsdb,
    // created after these tests, has no such check and cannot fail the step.
    if (!canOpen("quillondb"))
        return TWizardResult::Fail(U(kQuillondbFailed));
    if (!canOpen("orb5"))
        return TWizardResult::Fail(U(kOrb5Failed));
    InitialiseWhenMissing(canOpen, "smsdb", {"SMSDB_DBInitialize.sh"});
    Guarded([] { return GenerateFromTemplate("App.ini"); });
    RunSchemaUpdate();
    RunReviewSchemaUpdate();
    // Each writer is paired with the warning for its failure. They run in this order and the first
    // failure ends the step, leaving the files before it already rewritten.
    const std::pair<std::function<bool()>, const char*> files[] = {
        {[] { return UpdateFileServerXml("QuillonFileArkServer"); }, kFileArkFailed},
        {[] { return UpdateFileServerXml("QuillonOfflineServer"); }, kOfflineFailed},
        {[] { return GenerateFromTemplate("config.php"); }, kConfigPhpFailed},
        {[] { return GenerateUcWebConfig("database.php"); }, kUcWebFailed},
        {[] { return GenerateNoticeWebConfig("database.php"); }, kNoticeWebFailed},
    };
    for (const auto& [write, failure] : files) {
        if (!Guarded(write))
            return TWizardResult::Fail(U(failure));
    }
    return {};
}

TWizardResult SaveAppsAddress(const QString& address)
{
    // Passes false for mustBeLocal so that an address of another machine gets this step's own
    // warning from the test below rather than the general one.
    const TInputCheck check = CheckServerAddress(address, false);
    if (!check.Ok())
        return TWizardResult::Fail(check.text);
    if (IndexOfLocalIP(address) < 0)
        return TWizardResult::Fail(U(kNotLocalApps));
    // SetServerIPs must stay first: the generators after it take the address from the stored
    // settings and would otherwise write the previous one.
    const std::pair<std::function<bool()>, const char*> steps[] = {
        {[&] { return SetServerIPs("appservice", address); }, kSaveFailed},
        {[] { return GenerateUcWebConfig("config.php"); }, kOrgIPFailed},
        {[] { return GenerateSoapWsdlFiles(); }, kSoapIPFailed},
        {[] { return WriteUpdateVerInfo(); }, kUpdateAddressFailed},
    };
    for (const auto& [step, failure] : steps) {
        if (!Guarded(step))
            return TWizardResult::Fail(U(failure));
    }
    return {};
}

TWizardResult SaveDIDazuraAddress(const QString& address)
{
    if (!IsValidIPv4(address))
        return TWizardResult::Fail(U(kBadAddress));
    if (!Guarded([&] { return SetServerIPs("jabber", address); }))
        return TWizardResult::Fail(U(kSaveFailed));
    if (!Guarded([] { return UpdateDIDazuraConfigXml("config.xml"); }))
        return TWizardResult::Fail(U(kIMConfigFailed));
    // These three updates are optional; only the stored address, config.xml and the enterprise row
    // can fail this step.
    Guarded([] { return GenerateUcWebConfig("config.php"); });
    Guarded([] { return UpdateTarnwickXml(); });
    Guarded([] { return UpdateTarnwickSwitch(); });
    TMySqlDBFac* org = RootDatabases() ? RootDatabases()->OrgFactory() : nullptr;
    const bool written = org && Guarded([&] {
        org->Connect();
        // There is no WHERE clause, so every row of t_enterprise receives the address. QuotedStr
        // supplies the quotes around the value.
        return org->Execute->ExecSQL("update t_enterprise set Host= " + QuotedStr(address));
    });
    if (!written)
        return TWizardResult::Fail(U(kOrb5WriteFailed));
    // The service is started first when it is down, because the process ended below is brought
    // back by its service host.
    if (!IsServiceRunning(IMServiceName))
        SwitchService(IMServiceName, true, ServiceSwitchTries);
    KillProcessByName(IMServerProgram);
    return {};
}

QString DefaultFilePath()
{
    // A stored folder is returned without testing that it still exists; CheckFilePath does that
    // when it is saved. The default folder is created here but not stored.
    const QString stored = ReadIniValue(ClientConfigFile, "appservice", "wjgfilepath");
    if (!stored.isEmpty())
        return stored;
    const QString folder = ConsolePath("FileArk");
    QDir().mkpath(folder);
    return folder;
}

QString CheckFilePath(const QString& path)
{
    if (path.isEmpty())
        return U(kNoPath);
    if (!QFileInfo(path).isDir())
        return U(kPathMissing);
    return QString();
}

// Steps up to the storage initialising script can fail with a warning. Everything after it is best
// effort, and the function then answers success; StoppedSuiteServices shows which services did not
// come up.
TWizardResult SaveFilePath(const QString& path)
{
    if (const QString refused = CheckFilePath(path); !refused.isEmpty())
        return TWizardResult::Fail(refused);
    if (!Guarded([&] { return WriteIniValue(ClientConfigFile, "appservice", "wjgfilepath", path); }))
        return TWizardResult::Fail(U(kSaveFailed));
    if (!Guarded([] { return GenerateFromTemplate(ServerCfgFile); }))
        return TWizardResult::Fail(U(kClientCfgFailed));
    // Both updates run even if the first fails. When both fail, the file cabinet's warning is the
    // one shown.
    const bool fileArk = Guarded([] { return UpdateFileServerXml("QuillonFileArkServer"); });
    const bool offline = Guarded([] { return UpdateFileServerXml("QuillonOfflineServer"); });
    if (!fileArk || !offline)
        return TWizardResult::Fail(U(fileArk ? kOfflineFailed : kFileArkFailed));
    if (!RunFileInFolder("Init_QuillonFileArkServer.sh", ConsolePath("netfilesServer/")))
        return TWizardResult::Fail(U(kFileArkInitFailed));

    if (TMySqlDBFac* org = RootDatabases() ? RootDatabases()->OrgFactory() : nullptr) {
        Guarded([&] {
            // The two statements come from the database settings: the first looks for a row, the
            // second adds it. The insert runs only when the select yields no row or fails, so
            // saving the folder again does not add a second row.
            const QString select = ReadIniValue(DBConfigFile, "MySqlConn", "SqlStr1");
            const QString insert = ReadIniValue(DBConfigFile, "MySqlConn", "SqlStr2");
            if (select.isEmpty() && insert.isEmpty())
                return true;
            org->Connect();
            const bool found = org->Execute->Query(select) && !RootDatabases()->Reader()->IsEmpty();
            return found || insert.isEmpty() || org->Execute->ExecSQL(insert);
        });
    }
    Guarded([] { return GenerateUcWebConfig("config.php"); });
    Guarded([] { return GenerateUcWebConfig("faces.wsdl"); });
    Guarded([] {
        UpdateSmsAppIni();
        return true;
    });
    if (RootServices())
        RootServices()->InstallServices();
    KillProcessByName(IMServerProgram);
    // Run from top to bottom. Both file servers are stopped before either is started again, so
    // they come up with the XML rewritten above; the config server is restarted likewise, and the
    // last three are only started.
    const std::pair<const char*, bool> switches[] = {
        {"QuillonFileArkServer", false}, {"QuillonOfflineServer", false},
        {"QuillonFileArkServer", true},  {"QuillonOfflineServer", true},
        {"QuillonConfigServer", false},  {"QuillonConfigServer", true},
        {"QuillonP2PServer", true},      {"QuillonTransferServer", true},
        {SMSServiceName, true},
    };
    for (const auto& [service, start] : switches)
        SwitchService(service, start, ServiceSwitchTries);
    Guarded([] { return UpdateClientPackage(false); });
    Guarded([] {
        const TOsInfo& os = MachineOsInfo();
        // Without the services object the IM server's folder is passed as an empty string.
        const QString imServer = RootServices() ? RootServices()->IMServerFolderPath() : QString();
        GenerateFirewallScripts(ConsoleFolder, imServer, os);
        return AddFirewallRules(ConsoleFolder, os);
    });
    return {};
}

QStringList StoppedSuiteServices()
{
    QStringList stopped;
    const bool push = RootServices() && RootServices()->HasPushMsgService();
    for (const char* service : ServiceStartOrder) {
        // The push service is optional: where it is not installed, its absence is not reported as
        // a failure. The SMS service is tested separately and comes last in the list.
        if (QString(service) == PushMsgServiceName && !push)
            continue;
        if (!IsServiceRunning(service))
            stopped << service;
    }
    if (!IsServiceRunning(SMSServiceName))
        stopped << SMSServiceName;
    return stopped;
}

QString ServicesFailedText(const QStringList& services)
{
    return U(kServicesFailed) + services.join("\r\n");
}

QString DBSuccessText(const QString& address, const QString& port, const QString& account,
                      const QString& password)
{
    // The four-argument arg() fills all markers in one pass, so a password containing "%1" is
    // shown as typed. Chained single calls would replace it.
    return U(kDBSuccessFormat).arg(address, port, account, password);
}

bool SaveSummaryFile(QString fileName, const QString& text, bool addTxt)
{
    if (fileName.isEmpty())
        return false;
    // "a.TXT" keeps its name, while "report.v2" becomes "report.v2.txt".
    if (addTxt && QFileInfo(fileName).suffix().toLower() != "txt")
        fileName += ".txt";
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The summary holds the database password: the owner's only, from the first byte.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QString lines = text;
    // Line ends are reduced to LF before splitting, so that a text already using CR LF does not
    // get CR CR LF. Text that ends with a line break gains one empty line at the end.
    lines.replace("\r\n", "\n");
    for (const QString& line : lines.split('\n'))
        file.write((line + "\r\n").toUtf8());
    // The write results need no test of their own: QSaveFile remembers a failed write, and
    // commit() then answers false and leaves an existing file as it was.
    return file.commit();
}

void CleanLogs(const QDateTime& now)
{
    const QString last = ReadIniValue(ClientConfigFile, "appservice", LastDeleteLogKey);
    const QDateTime lastTime = QDateTime::fromString(last, kLogDateFormat);
    // Returns while the last cleaning is at most 100 days old; a gap of exactly 100 days still
    // counts as recent. An empty or unparsable stamp leads to a cleaning.
    if (!last.isEmpty() && lastTime.isValid() && lastTime.addDays(kLogCleanDays) >= now)
        return;
    const char* folders[] = {"Log",
                             "p2p_trans/DIDazuraLog",
                             "p2p_trans/ServerLog",
                             "netfilesServer/Errorlog",
                             "offlineServer/Errorlog",
                             "xampp/tmp",
                             "xampp/apache/logs"};
    for (const char* folder : folders)
        DeleteFilesByExt(ConsolePath(folder), ".*");
    // The IM server's logs lie in a folder beside the console's: /opt/QuillonAppServer/ leads to
    // /opt/QuillonDIDazura/Debuglog. A console folder without that name skips this deletion.
    const qsizetype cut = ConsoleFolder.indexOf("QuillonAppServer");
    if (cut >= 0)
        DeleteFilesByExt(ConsoleFolder.left(cut) + "QuillonDIDazura/Debuglog", ".*");
    // Recorded whether or not files could be deleted, so the next attempt waits for the full
    // interval. If this write fails, the next call cleans again.
    Guarded([&] {
        return WriteIniValue(ClientConfigFile, "appservice", LastDeleteLogKey,
                             now.toString(kLogDateFormat));
    });
}
