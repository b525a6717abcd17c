/*
 * Applies a change of the database connection, of a server function's address or of the public
 * address to the settings files generated from it, then restarts the services concerned. Each save
 * is a list of TStep run by WriteAtomically, which puts the files back when a step fails; restarts
 * come only after all steps succeeded and are not undone. The steps pass values through
 * ClientConfig.db and the database settings, so those are written first and the generators run
 * after them. AddressPlans holds what differs between the address buttons, and SaveServiceAddress
 * is the common path through it.
 */
#include "uServerSettings.h"

#include "uAddOnConfig.h"
#include "uConfig.h"
#include "uConfigTemplates.h"
#include "uConfigWizard.h"
#include "uConsoleSettings.h"
#include "uDBFactory.h"
#include "uDatabases.h"
#include "uDialogs.h"
#include "uFileSnapshot.h"
#include "uSqlExecute.h"
#include "uSqlText.h"
#include "uSuiteServices.h"
#include "uSystem.h"
#include "uXMLCtrl.h"

#include <QFile>
#include <QMap>
#include <QFileInfo>

#include <exception>
#include <tuple>
#include <vector>

namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kLoopbackRefused = "系统不接受此IP：127.0.0.1,请重新输入！";
constexpr const char* kSaveDBConfigFailed = "保存数据库配置失败！";
constexpr const char* kServerCfgFailed = "修改DIDazuraCfg.inf配置失败！";
constexpr const char* kIMConfigFailed = "修改即时通讯配置失败！";
constexpr const char* kFileArkFailed = "修改文件柜配置失败！";
constexpr const char* kOfflineFailed = "修改离线文件配置失败！";
constexpr const char* kSecretaryFailed = "修改小秘书数据库配置失败！";
constexpr const char* kOrgWebFailed = "修改组织架构数据库配置失败！";
constexpr const char* kNoticeWebFailed = "修改通知公告数据库配置失败！";
constexpr const char* kConfigFailed = "配置失败！";
constexpr const char* kOrb5WriteFailed = "无法写入orb5数据库！";
// %1 takes the service name. The text goes with a restart failure, at which point the written
// files are kept.
constexpr const char* kRestartFailed = "配置已保存，但服务 %1 未能重启，请检查后再次保存！";

constexpr const char* kSaving = "正在保存配置，请稍候......";
constexpr const char* kRestartingFileArk = "正在重启文件柜服务器，请稍候......";
constexpr const char* kRestartingConfig = "正在重启系统配置服务，请稍候......";
constexpr const char* kRestartingIM = "正在重启即时通讯服务器，请稍候......";
constexpr const char* kRestartingSMS = "正在重启短信服务，请稍候......";

constexpr const char* kLanEmptyTip = "当前服务器IP地址";
constexpr const char* kWanEmptyTip = "请输入公网能访问到的域名或IP地址";
constexpr const char* kPingWarning = "输入的地址无效或无法ping通，有可能导致无法连接，请注意风险！";
constexpr const char* kIMUnreachable = "无法连接即时通讯服务，是否继续？";

// These names serve both SwitchServiceResult and UpdateFileServerXml.
constexpr const char* kFileArkService = "QuillonFileArkServer";
constexpr const char* kOfflineService = "QuillonOfflineServer";
constexpr const char* kConfigService = "QuillonConfigServer";
constexpr int kIMRestartPauseMs = 500;

QString Text(const char* text)
{
    return QString::fromUtf8(text);
}

// One file step: what it does and the warning when it fails (or throws).
struct TStep {
    std::function<bool()> Run;
    // Shown to the user as the result of the save, unless a file could not be put back, when
    // WriteAtomically adds to it.
    const char* Failure;
};

// Runs the steps in order; the warning of the first that fails, empty when all ran.
QString RunSteps(const std::vector<TStep>& steps)
{
    // Stops at the first failure and undoes nothing; that is left to WriteAtomically.
    for (const TStep& step : steps) {
        bool ok = false;
        try {
            ok = step.Run();
        } catch (const std::exception&) {
            ok = false;
        }
        if (!ok)
            return Text(step.Failure);
    }
    return QString();
}

// The file a server reads, updated when that server is installed here.
bool WhenPresent(const QString& path, const std::function<bool()>& update)
{
    // A missing path counts as success and `update` is not called, so a console without that
    // server can still save.
    return !QFileInfo::exists(path) || update();
}

bool WriteClient(const char* section, const char* key, const QString& value)
{
    return WriteIniValue(ClientConfigFile, section, key, value);
}

int ClientPort(const char* section, const char* key, int defaultPort)
{
    bool ok = false;
    // Only text that is no number gives the default: an empty or missing key with default 6026
    // returns 6026, while " 7000 " is trimmed and returns 7000.
    const int port = ReadIniValue(ClientConfigFile, section, key).trimmed().toInt(&ok);
    return ok ? port : defaultPort;
}

// The IM server's, the tarnwick importer's and the archive switches' settings.
std::vector<TStep> IMServerSteps()
{
    // Captured by value below, because the steps run after this function has returned.
    const QString core = ServerCoreFolder();
    return {
        {[] { return UpdateDIDazuraConfigXml("config.xml"); }, kIMConfigFailed},
        {[core] { return WhenPresent(core + "tarnwick.xml", UpdateTarnwickXml); }, kIMConfigFailed},
        {[] { return UpdateTarnwickSwitch(); }, kIMConfigFailed},
    };
}

// The file servers' settings, each when that server is installed here.
std::vector<TStep> FileServerSteps()
{
    std::vector<TStep> steps;
    for (const auto& [service, folder, failure] :
         {std::tuple{kFileArkService, "netfilesServer/", kFileArkFailed},
          std::tuple{kOfflineService, "offlineServer/", kOfflineFailed}}) {
        // Copied into a plain variable because a C++17 lambda cannot capture a structured binding.
        const char* name = service;
        const QString file = ConsolePath(QString(folder) + "FileZilla Server.xml");
        steps.push_back({[name, file] { return WhenPresent(file, [name] { return UpdateFileServerXml(name); }); },
                         failure});
    }
    return steps;
}

std::vector<TStep> operator+(std::vector<TStep> a, const std::vector<TStep>& b)
{
    // `a` is already a copy, so neither operand changes. The steps of the left operand run before
    // those of the right.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const TStep kServerCfgStep{[] { return GenerateFromTemplate(ServerCfgFile); }, kServerCfgFailed};

// What carries the public address: both server lists, config.xml, the web
// application's config.php and the add-ons' settings.
std::vector<TStep> WanSteps()
{
    return {kServerCfgStep,
            {[] { return GenerateWanServerCfg(ServerCfgFile); }, kServerCfgFailed},
            {[] { return UpdateDIDazuraConfigXml("config.xml"); }, kIMConfigFailed},
            {[] { return GenerateUcWebConfig("config.php"); }, kConfigFailed},
            {[] {
                 // The step reports success itself, so only an exception makes it fail.
                 RegenerateAddOnConfigs();
                 return true;
             },
             kConfigFailed}};
}

// Starts or stops each service in turn, also after one failed (a service stopped
// before it is started again); the report of the first that did not get there.
QString SwitchInTurn(const std::vector<std::pair<const char*, bool>>& switches)
{
    QString failure;
    for (const auto& [service, start] : switches) {
        // The switch stands before the isEmpty test on purpose: the other way round, && would skip
        // every service after the first failure and could leave stopped ones down.
        if (SwitchServiceResult(service, start, ServiceSwitchTries) != TSwitchResult::Done && failure.isEmpty())
            failure = Text(kRestartFailed).arg(service);
    }
    return failure;
}

QString RestartFileServers(const TProgress& progress)
{
    progress(Text(kRestartingFileArk));
    // Both are stopped before either starts again, as in the console's storage folder change.
    return SwitchInTurn({{kFileArkService, false},
                         {kOfflineService, false},
                         {kFileArkService, true},
                         {kOfflineService, true}});
}

QString RestartConfigServer(const TProgress& progress)
{
    progress(Text(kRestartingConfig));
    return SwitchInTurn({{kConfigService, false}, {kConfigService, true}});
}

// Ends the IM server's process; the service host starts it again.
void RestartIMServer(const TProgress& progress)
{
    progress(Text(kRestartingIM));
    // Gives no result to test, so a failure to come back does not show in the report of a save.
    KillProcessByName(IMServerProgram);
}

// Host of the enterprise in orb5; false when the statement did not run.
bool WriteEnterpriseHost(const QString& host)
{
    if (!RootDatabases() || !RootDatabases()->OrgFactory())
        return false;
    TMySqlDBFac& fac = *RootDatabases()->OrgFactory();
    try {
        // A failed connection is not decisive here; whether ExecSQL succeeds settles the result.
        fac.Connect();
    } catch (const std::exception&) {
    }
    return fac.Execute && fac.SqlText && fac.Execute->ExecSQL(fac.SqlText->UpdateEnterpriseHost(host));
}

void UpdateClientPackageQuietly(bool wan)
{
    // The settings are already written when this runs, so a failed package must not turn the save
    // into a failure.
    try {
        UpdateClientPackage(wan);
    } catch (const std::exception&) {
    }
}

// Writes the files of a save; on a failure every settings file is put back.
QString WriteAtomically(const std::vector<TStep>& steps)
{
    // Taken before the first step, as it holds the contents to go back to. Only files named by
    // SettingsFiles are covered: a step that writes another file, or the database, is not undone.
    const TFileSnapshot before(SettingsFiles());
    const QString failure = RunSteps(steps);
    if (failure.isEmpty())
        return failure;
    QString report = failure;
    // Restore gives back the paths it could not restore; each is added to the report on its own
    // line, after the warning of the failed step.
    for (const QString& path : before.Restore())
        report += "\r\n" + QString::fromUtf8(FileNotRestoredText).arg(path);
    return report;
}

using TPortList = std::vector<std::pair<const char*, int>>;  // [appservice] key, default

// The TCP pre-check of a server function; false when one of its ports does not answer.
bool PortsAnswer(const QString& address, const TPortList& ports)
{
    // An empty list passes, which is how a plan goes without a check. For the file cabinet both
    // ports must answer, 6026 and 6028 unless configured otherwise.
    for (const auto& [key, defaultPort] : ports) {
        if (!IsRemotePortOpen(address, ClientPort("appservice", key, defaultPort)))
            return false;
    }
    return true;
}

TAddressResult Failed(const QString& message)
{
    // For what goes wrong once writing has begun, a failed restart included; Refused is for a save
    // that stops before anything is written.
    return {TAddressOutcome::Failed, message, QString(), false};
}

TAddressResult Refused(const QString& message)
{
    return {TAddressOutcome::Refused, message, QString(), false};
}

// What saving the address of one server function does: the ports that must
// answer first, the ClientConfig.db keys that take the address, the files
// generated from it, and what follows once they are written.
struct TAddressPlan {
    // The port keys are looked up in [appservice] whatever Section says.
    TPortList Ports;
    const char* Section;
    // Every key gets the same address.
    std::vector<const char*> Keys;
    // A function instead of a list, so that the steps and the paths they capture are made anew at
    // each save and not once with the static map.
    std::function<std::vector<TStep>()> Steps;
    // May be null when nothing follows. A returned text is a failed restart, an empty one success.
    std::function<QString(const QString& address, const TProgress& progress)> After;
};

// The IM server's port may be closed while it restarts: the user decides.
bool IMPortAnswersOrUserGoesOn(const QString& address)
{
    // Asks nothing when the port answers; the port is 5223 when jabber_port1 holds no number.
    if (IsRemotePortOpen(address, ClientPort("jabber", "jabber_port1", 5223)))
        return true;
    return Dialogs().MessageBox(nullptr, Text(kIMUnreachable), CaptionWarning, TMsgIcon::Warning,
                                MB_YES | MB_NO) == MB_YES;
}

std::vector<TStep> Steps(std::initializer_list<TStep> steps)
{
    // Gives a braced list a type: operator+ cannot take a bare {...} as an operand.
    return steps;
}

const QMap<QString, TAddressPlan>& AddressPlans()
{
    // Built at the first call and shared by all later ones, so a plan must hold nothing of a
    // single save; the address reaches it only through PlanSteps and After.
    static const QMap<QString, TAddressPlan> plans = {
        {IMConfigButton,
         {{},
          "jabber",
          {"jabber_ip"},
          [] {
              // The server list comes first, then the IM server's own files, then the web
              // application's config.php.
              return Steps({kServerCfgStep}) + IMServerSteps() +
                     Steps({{[] { return GenerateUcWebConfig("config.php"); }, kConfigFailed}});
          },
          [](const QString&, const TProgress& progress) {
              RestartIMServer(progress);
              return QString();
          }}},
        {FileArkConfigButton,
         {{{"FileArk_port", 6026}, {"Offline_port", 6028}},
          "appservice",
          {"FileArk_ip", "Offline_ip"},
          [] { return FileServerSteps() + Steps({kServerCfgStep}); },
          [](const QString&, const TProgress& progress) { return RestartFileServers(progress); }}},
        {TransferConfigButton,
         {{{"transfer_port", 7801}}, "appservice", {"transfer_ip", "p2p_ip"}, [] { return Steps({kServerCfgStep}); },
          nullptr}},
        {WebConfigButton,
         {{{"apache22_port1", 14131}},
          "appservice",
          {"apache22_ip"},
          [] {
              // This plan has no After, so the restart of the configuration server that ends every
              // address save is the only one.
              return Steps({{[] { return WriteUpdateVerInfo(); }, kConfigFailed},
                            kServerCfgStep,
                            {[] { return GenerateUcWebConfig("config.php"); }, kConfigFailed},
                            {[] { return GenerateSoapWsdlFiles(); }, kConfigFailed},
                            {[] { return GenerateUcWebConfig("faces.wsdl"); }, kConfigFailed},
                            {[] { return GenerateApacheConf("httpd-vhosts.conf"); }, kConfigFailed},
                            {[] { return GenerateApacheConf("httpd.conf"); }, kConfigFailed},
                            {[] { return GeneratePhpIni("php.ini"); }, kConfigFailed},
                            {[] { return GenerateMySqlIni("my.ini"); }, kConfigFailed}});
          },
          nullptr}},
        {SysConfigButton,
         {{{"configserver_port", 5526}},
          "appservice",
          {"configserver_ip"},
          [] { return Steps({kServerCfgStep}); },
          [](const QString&, const TProgress&) {
              UpdateClientPackageQuietly(false);
              return QString();
          }}},
        // The public address need not answer from the server: no pre-check.
        {WanConfigButton,
         {{},
          "appservice",
          {"WLan_ip"},
          [] { return WanSteps(); },
          [](const QString& address, const TProgress&) {
              // Reloaded only now, when WLan_ip has been written.
              if (RootSettings())
                  RootSettings()->LoadWLanFlag();
              // The result is not used: here a database that cannot be written does not fail the
              // save, unlike for the IM server, where it is a step.
              WriteEnterpriseHost(address);
              UpdateClientPackageQuietly(true);
              return QString();
          }}},
    };
    return plans;
}

// The plan's steps after the keys that take the address; the enterprise's host
// last for the IM server, so that a failed file step leaves the database as it was.
std::vector<TStep> PlanSteps(const QString& button, const TAddressPlan& plan, const QString& address)
{
    std::vector<TStep> steps;
    // The keys go first because the generators take no address and depend on what is stored. The
    // file cabinet gives five steps: two keys, two server files and the server list. The IM server
    // gives seven, the enterprise host being the last.
    for (const char* key : plan.Keys) {
        const char* section = plan.Section;
        steps.push_back({[section, key, address] { return WriteClient(section, key, address); }, kConfigFailed});
    }
    steps = steps + plan.Steps();
    if (button == IMConfigButton)
        steps.push_back({[address] { return WriteEnterpriseHost(address); }, kOrb5WriteFailed});
    return steps;
}

}  // namespace

TSaveResult ApplyDBSettings(const TDBSettings& s, const TProgress& progress)
{
    TDatabases* databases = RootDatabases();
    // Tested with the new values before anything is written, so a mistyped password leaves the
    // working configuration in place.
    if (!databases || !databases->TestDBConnection(s.IP, s.User, QString(), s.Port, s.Password))
        return {false, Text(DBConnectFailedText)};
    progress(Text(kSaving));
    // The connection is saved first and the rest is generated after it. The SMS step looks for the
    // folder of App.ini, not the file, so the file is also made where it does not exist yet.
    const QString failure = WriteAtomically(
        std::vector<TStep>{
            {[&s] {
                 // Capturing `s` by reference holds because the steps run inside WriteAtomically,
                 // before this function returns. The && chain stops at the first write that fails.
                 return SaveDBConfig(s.IP, s.Port, s.User, s.Password) &&
                        WriteClient("appservice", "mysql_ip", s.IP) &&
                        WriteClient("appservice", "mysql_port", s.Port);
             },
             kSaveDBConfigFailed},
            kServerCfgStep} +
        IMServerSteps() + FileServerSteps() +
        std::vector<TStep>{
            {[] { return GenerateFromTemplate("config.php"); }, kSecretaryFailed},
            {[] { return GenerateUcWebConfig("database.php"); }, kOrgWebFailed},
            {[] { return GenerateNoticeWebConfig("database.php"); }, kNoticeWebFailed},
            {[] { return WhenPresent(ConsolePath(SmsAppIniFile).section('/', 0, -2),
                                     [] { return GenerateFromTemplate("App.ini"); }); },
             kConfigFailed}});
    if (!failure.isEmpty())
        return {false, failure};

    // The configuration server is restarted even when the file servers failed; of two failures the
    // first is reported.
    QString restart = RestartFileServers(progress);
    const QString config = RestartConfigServer(progress);
    if (restart.isEmpty())
        restart = config;
    RestartIMServer(progress);
    System().Pause(kIMRestartPauseMs);
    progress(Text(kRestartingSMS));
    // Neither the stop nor the start of the SMS service affects the result.
    SwitchService(SMSServiceName, false, ServiceSwitchTries);
    RootServices()->StartSMSService();
    try {
        // Errors are dropped, as the new settings are already in the files.
        RootDatabases()->ReconnectDatabases();
    } catch (const std::exception&) {
    }
    // The last field is true once the files are written, even if a restart failed; the returns
    // above leave it out because nothing was changed or everything was put back.
    return {restart.isEmpty(), restart, true};
}

TAddressResult SaveServiceAddress(const QString& button, const QString& rawAddress,
                                  const TProgress& progress)
{
    const QString address = rawAddress.trimmed();
    if (address.isEmpty())
        return {TAddressOutcome::Empty, QString(),
                Text(button == WanConfigButton ? kWanEmptyTip : kLanEmptyTip), false};
    // Only a warning: a host may refuse ping and still be reachable, so the save goes on.
    if (!CanPingHost(address))
        ShowWarning2(Text(kPingWarning));
    // The only result whose last field is true.
    if (address == kLoopback)
        return {TAddressOutcome::Refused, Text(kLoopbackRefused), QString(), true};
    // An unknown button is refused without a message, before any port is tried.
    const auto plan = AddressPlans().constFind(button);
    if (plan == AddressPlans().constEnd())
        return Refused(QString());
    // For the IM server the refusal carries no message, since the user has just answered No to the
    // question; for the others it is the general failure text.
    if (button == IMConfigButton ? !IMPortAnswersOrUserGoesOn(address) : !PortsAnswer(address, plan->Ports))
        return Refused(button == IMConfigButton ? QString() : Text(kConfigFailed));

    progress(Text(kSaving));
    if (const QString failure = WriteAtomically(PlanSteps(button, *plan, address)); !failure.isEmpty())
        return Failed(failure);
    // A text returned here or by the configuration server's restart gives Failed, although the
    // files have been written and stay so.
    QString restart = plan->After ? plan->After(address, progress) : QString();
    const QString config = RestartConfigServer(progress);
    if (restart.isEmpty())
        restart = config;
    if (!restart.isEmpty())
        return Failed(restart);
    return {TAddressOutcome::Saved, QString(), QString(), false};
}

TSaveResult ClearWanAddress(const QString& button, const TProgress& progress)
{
    const QString lanAddress = ReadIniValue(ClientConfigFile, "jabber", "jabber_ip");
    // Another button, or a public address that is already empty, counts as success with nothing
    // written or restarted.
    if (button != WanConfigButton || ReadIniValue(ClientConfigFile, "appservice", "WLan_ip").isEmpty())
        return {true, QString()};
    // The key is emptied first, so that WanSteps generates everything without a public address;
    // the published public server list is removed last.
    const QString failure = WriteAtomically(
        Steps({{[] { return WriteClient("appservice", "WLan_ip", QString()); }, kConfigFailed}}) + WanSteps() +
        Steps({{[] {
                    const QString published = ConsolePath(QString(UpdateFolder) + ServerCfgWlanFile);
                    // A list that is already gone counts as removed.
                    return !QFileInfo::exists(published) || QFile::remove(published);
                },
                kConfigFailed}}));
    if (!failure.isEmpty())
        return {false, failure};
    if (RootSettings())
        RootSettings()->LoadWLanFlag();
    // Puts the IM server's LAN address back as the enterprise's host, in place of the public one
    // that the save wrote there.
    WriteEnterpriseHost(lanAddress);
    const QString restart = RestartConfigServer(progress);
    return {restart.isEmpty(), restart, true};
}

QStringList SettingsFiles()
{
    // The files WriteAtomically can put back. A step that writes a new file needs its path here,
    // or a failed save would leave that file changed while the others return to their old
    // contents.
    static const char* const kConsoleFiles[] = {
        DBConfigFile,
        ClientConfigFile,
        "xampp/htdocs/xms/www/conf/DBConfig.db",
        "xampp/htdocs/xms/www/conf/ClientConfig.db",
        ServerCfgFile,
        "WLanConfig/DIDazuraCfg.inf",
        "xampp/htdocs/uc/www/update/DIDazuraCfg.inf",
        "xampp/htdocs/uc/www/update/DIDazuraCfgWlan.inf",
        "xampp/htdocs/xms/www/update/VerInfo.inf",
        "xampp/htdocs/xms/app/config/config.php",
        "xampp/htdocs/uc/app/config/config.php",
        "xampp/htdocs/uc/app/config/database.php",
        "xampp/htdocs/uc/app/config/outconfig.php",
        "xampp/htdocs/notice/app/config/database.php",
        "xampp/htdocs/uc/www/soap/faces.wsdl",
        "xampp/htdocs/uc/www/Interface/www/soap/soap.wsdl",
        "xampp/htdocs/uc/www/Interface/www/op/soap.wsdl",
        "xampp/htdocs/uc/www/Interface/www/ws/soap.wsdl",
        "xampp/htdocs/uc/www/diary/soap/soap.wsdl",
        "xampp/htdocs/uc/www/Interface/www/soap_new/soap.wsdl",
        "xampp/apache/conf/httpd.conf",
        "xampp/apache/conf/httpd-vhosts.conf",
        "xampp/apache/conf/extra/httpd-vhosts.conf",
        "xampp/php/php.ini",
        "xampp/mysql/my.ini",
        "netfilesServer/FileZilla Server.xml",
        "offlineServer/FileZilla Server.xml",
        "SMSSend/App.ini",
    };
    QStringList paths;
    for (const char* file : kConsoleFiles)
        paths << ConsolePath(file);
    // The IM server's files lie under its own folder, not under ConsolePath.
    const QString core = ServerCoreFolder();
    paths << core + "config.xml" << core + "tarnwick.xml";
    return paths;
}
