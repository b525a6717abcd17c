/*
 * Turns configured addresses and service states into a row's state, and does the switching and
 * repairing behind the row's button. The row's mask steers it: its bits select the probe groups
 * for DecideRowState and the service names for SwitchRowServices and RepairRow. Addresses are read
 * from the configuration files at each probe, so nothing is remembered here between calls. A
 * repair installs what is missing, then restarts and tests with the same helpers the probes use.
 */
#include "uServiceStatus.h"

#include "QL_OEMMgr.h"
#include "uConfig.h"
#include "uDatabases.h"
#include "uSuiteServices.h"
#include "uSystem.h"

#include <exception>

namespace {

constexpr const char* kMySqlAltServiceName = "Mysql";
constexpr const char* kRepairFailureFormat = "修复失败！请重试或致电官方客服:%1。";
constexpr const char* kRepairFailureNoLine = "修复失败！请您稍后重试。";
constexpr const char* kTimeoutFileArk =
    "连接超时，服务修复失败！请检测此服务的配置是否正常，数据库是否已经启动？";
constexpr const char* kTimeout = "连接超时，服务修复失败！";
constexpr int kConfigServerTries = 3;

// One address and port of ClientConfig.db.
struct TEndpoint {
    const char* section;
    const char* ipKey;
    const char* portKey;
    // Used when the port entry is empty or not a number; the address has no such fallback.
    int defaultPort;
};

constexpr TEndpoint kIMServer{"jabber", "jabber_ip", "jabber_port1", 5223};
constexpr TEndpoint kOffline{"appservice", "Offline_ip", "Offline_port", 6028};
constexpr TEndpoint kFileArk{"appservice", "FileArk_ip", "FileArk_port", 6026};
constexpr TEndpoint kTransfer{"appservice", "transfer_ip", "transfer_port", 7801};
constexpr TEndpoint kWeb{"appservice", "apache22_ip", "apache22_port2", 14132};
constexpr TEndpoint kConfigServer{"appservice", "configserver_ip", "configserver_port", 5526};

// Only text that does not parse falls back: " 6030 " gives 6030, while "" or "abc" gives
// defaultPort.
int PortOr(const QString& text, int defaultPort)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok ? port : defaultPort;
}

bool Answers(const TEndpoint& e)
{
    const QString ip = ReadIniValue(ClientConfigFile, e.section, e.ipKey);
    const int port = PortOr(ReadIniValue(ClientConfigFile, e.section, e.portKey), e.defaultPort);
    return IsRemotePortOpen(ip, port);
}

QString DBValue(const char* key)
{
    return ReadIniValue(DBConfigFile, "DBConfig", key);
}

// A local database counts as up when its service runs under either name, with no connection made;
// a remote one must pass a connection test with the DBConfig.db values. Without a databases object
// a remote database counts as not answering.
bool DatabaseAnswers()
{
    if (IsDatabaseLocal())
        return IsServiceRunning(MySqlServiceName) || IsServiceRunning(kMySqlAltServiceName);
    TDatabases* databases = RootDatabases();
    return databases && databases->TestDBConnection(DBValue("IP"), DBValue("DBUserName"), QString(),
                                                    DBValue("Port"), DBValue("DBPsw"));
}

bool FileArkAnswers()
{
    return Answers(kOffline) && Answers(kFileArk);
}

// The probe groups in their fixed order.
struct TProbeGroup {
    int bit;
    bool (*probe)();
};

// Table order is probe order, not bit order: mask 6 asks the IM server (4) before the web address
// (2). Bit 1 is absent because its probe also sets dbState, which ProbeServiceGroups handles
// itself.
const TProbeGroup kProbeGroups[] = {
    {4, [] { return IsServiceRunning(IMServiceName) && Answers(kIMServer); }},
    {0x10, FileArkAnswers},
    {0x20, FileArkAnswers},
    {0x40, [] { return IsServiceRunning("QuillonP2PServer") && Answers(kTransfer); }},
    {2, [] { return Answers(kWeb); }},
    {8, [] { return Answers(kConfigServer); }},
};

bool Done(const QString& service, bool start)
{
    return SwitchServiceResult(service, start, ServiceSwitchTries) == TSwitchResult::Done;
}

// ---- repair steps ----------------------------------------------------------

struct TRepairFolders {
    QString console;
    QString imServer;
};

// Folder names are joined without a separator, so both folders must end in '/'. A service that no
// installer names is skipped, and a script's result is not looked at here.
void InstallMissing(const QStringList& services, const TRepairFolders& folders)
{
    for (const QString& service : services) {
        if (ServiceExists(service))
            continue;
        for (const TServiceInstaller& i : ServiceInstallers) {
            if (service != i.service)
                continue;
            const QString folder = (i.inIMServerFolder ? folders.imServer : folders.console) + i.folder;
            RunFile(i.script, folder);
        }
    }
}

// Stops every service of the list, then starts them in the list's order.
void Restart(const QStringList& services)
{
    // Switch results are dropped, so a service that will not stop does not keep the rest from
    // being started; callers judge afterwards by AllRunning or a connect.
    for (const QString& service : services)
        SwitchService(service, false, ServiceSwitchTries);
    for (const QString& service : services)
        SwitchService(service, true, ServiceSwitchTries);
}

bool AllRunning(const QStringList& services)
{
    for (const QString& service : services) {
        if (!IsServiceRunning(service))
            return false;
    }
    return true;
}

TRepairOutcome Judged(bool ok)
{
    return ok ? TRepairOutcome::Success : TRepairOutcome::Failure;
}

// The start covers a service that was down, the kill renews the program of one already up. A
// service not running afterwards leaves the dialog's line as it stands; one that runs but does not
// accept the connect is a failure.
TRepairOutcome RepairIMServer()
{
    SwitchService(IMServiceName, true, ServiceSwitchTries);
    // The service host starts the server program anew.
    KillProcessByName(IMServerProgram);
    if (!IsServiceRunning(IMServiceName))
        return TRepairOutcome::ShowCurrent;
    return Judged(Answers(kIMServer));
}

TRepairOutcome RepairConfigServer(const QStringList& services)
{
    Restart(services);
    // The first connect that succeeds ends the loop; three misses give ShowCurrent, not Failure.
    for (int attempt = 0; attempt < kConfigServerTries; ++attempt) {
        if (Answers(kConfigServer))
            return TRepairOutcome::Success;
    }
    return TRepairOutcome::ShowCurrent;
}

TRepairOutcome RepairDatabase(const QStringList& services)
{
    const QString address = DBValue("IP");
    QStringList local;
    GetLocalIPs(local);
    bool matched = false;
    bool ok = false;
    for (const QString& ip : local) {
        // Addresses are compared as text, so a configured value that equals none of the local ones
        // ends in NotLocal without a restart.
        if (ip.compare(address, Qt::CaseInsensitive) != 0)
            continue;
        matched = true;
        Restart(services);
        ok = AllRunning(services);
    }
    if (!matched)
        return TRepairOutcome::NotLocal;
    return Judged(ok);
}

}  // namespace

const TNametag* StatusRowOf(const QString& button)
{
    for (const TNametag& row : StatusRows) {
        if (button == row.button)
            return &row;
    }
    return nullptr;
}

const TLabelStatus* StatusStateOf(int state)
{
    for (const TLabelStatus& s : StatusStates) {
        if (s.state == state)
            return &s;
    }
    return nullptr;
}

// A running row returns an empty string to be stored, the default a null one meaning "write
// nothing". Only isNull() tells them apart; isEmpty() is true for both.
QString CheckButtonValue(int state)
{
    switch (state) {
    case RowStopped:
        return "1";
    case RowRunning:
        return "";
    case RowAbnormal:
        return "-1";
    default:
        return QString();
    }
}

QStringList ServicesOfMask(int mask)
{
    QStringList services;
    for (int i = 0; i < ServiceCount; ++i) {
        if (mask & ServiceBits[i])
            services << ServiceNames[i];
    }
    return services;
}

int CountRunningServices(int mask)
{
    int sum = 0;
    for (int i = 0; i < ServiceCount; ++i) {
        if ((mask & ServiceBits[i]) && IsServiceRunning(ServiceNames[i]))
            sum += ServiceBits[i];
    }
    return sum;
}

bool IsDatabaseLocal()
{
    return IndexOfLocalIP(DBValue("IP")) >= 0;
}

// Mask 5 with the IM server down returns ok false and dbState -1, since the database is not asked;
// with the IM server up and the database down, dbState is 0. Mask 0 probes nothing and counts as
// ok.
TProbeResult ProbeServiceGroups(int mask)
{
    TProbeResult result;
    try {
        for (const TProbeGroup& group : kProbeGroups) {
            if ((mask & group.bit) && !group.probe())
                return result;
        }
        if (mask & 1) {
            const bool answers = DatabaseAnswers();
            result.dbState = answers ? 1 : 0;
            if (!answers)
                return result;
        }
        result.ok = true;
    } catch (const std::exception&) {
        result.ok = false;
    }
    return result;
}

TRowDecision DecideRowState(int mask, bool addressChanged, const QString& storedMark)
{
    TRowDecision decision;
    // Leaves the defaults, RowAbnormal and dbState -1, without probing.
    if (addressChanged)
        return decision;
    const TProbeResult probe = ProbeServiceGroups(mask);
    decision.dbState = probe.dbState;
    // After a failed probe, one running service or a mark other than "1" is enough to keep the row
    // at RowAbnormal.
    if (probe.ok)
        decision.state = RowRunning;
    else if (storedMark == "1" && CountRunningServices(mask) == 0)
        decision.state = RowStopped;
    return decision;
}

// Services switched before the failing one stay switched; a mask without services returns true.
bool SwitchRowServices(int mask, bool start)
{
    for (const QString& service : ServicesOfMask(mask)) {
        if (!Done(service, start))
            return false;
    }
    return true;
}

TRepairOutcome RepairRow(const QString& button, const QString& consoleFolder,
                         const QString& imServerFolder)
{
    const TNametag* row = StatusRowOf(button);
    if (!row)
        return TRepairOutcome::Failure;
    try {
        const TRepairFolders folders{consoleFolder, imServerFolder};
        const QStringList services = ServicesOfMask(row->mask);
        InstallMissing(services, folders);
        // The whole mask is compared, not single bits: 4 alone takes the IM server path, while 12
        // would take the default restart.
        switch (row->mask) {
        case 4:
            return RepairIMServer();
        case 8:
            return RepairConfigServer(services);
        case 1:
            return RepairDatabase(services);
        default:
            Restart(services);
            return Judged(AllRunning(services));
        }
    } catch (const std::exception&) {
        return TRepairOutcome::Failure;
    }
}

QString RepairFailureText(const TQL_OEMMgr* oem)
{
    if (!oem || !oem->IsOEM)
        return QString::fromUtf8(kRepairFailureFormat).arg(MakerServiceLine);
    if (oem->TelPhone.isEmpty())
        return QString::fromUtf8(kRepairFailureNoLine);
    return QString::fromUtf8(kRepairFailureFormat).arg(oem->TelPhone);
}

QString RepairTimeoutText(const QString& button)
{
    return QString::fromUtf8(button == "Btn_wjg" ? kTimeoutFileArk : kTimeout);
}
