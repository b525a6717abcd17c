#include "uFireWall.h"

#include "uAnsi.h"
#include "uSuiteServices.h"
#include "uSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/utsname.h>

#include <cstring>

namespace {

struct TPathPlaceholder {
    const char* placeholder;
    bool inIMServerFolder;  // else the console folder
    const char* program;
};

// In replacement order.
constexpr TPathPlaceholder kPathPlaceholders[] = {
    {"Path_QlIMService", true, ServiceHostProgram},
    {"Path_Kavrel", false, "kavrel"},
    {"Path_DIDazura", true, IMServerProgram},
    {"Path_transserver", false, "p2p_trans/transserver"},
    {"Path_BivaneIMService", false, "p2p_trans/bivaneimservice"},
    {"Path_FileZillaServer", false, "netfilesServer/filezillaserver"},
    {"Path_offlineserver", false, "offlineServer/offlineserver"},
    {"Path_ConfigDeliverSvc", false, "ql_configdeliversvc"},
    {"Path_httpd", false, "xampp/apache/bin/httpd"},
    {"Path_mysqld", false, "xampp/mysql/bin/mysqld"},
};

constexpr const char* kScripts[] = {"AddFireWall_W7.sh", "AddFireWall_XP.sh", "DelFireWall_W7.sh",
                                    "DelFireWall_XP.sh"};

constexpr unsigned kHomeServerSuite = 0x8000;

struct TVersionName {
    int code;
    const char* name;
};

// Names by code; code 0 has none.
constexpr TVersionName kVersionNames[] = {
    {1, "Win95"},          {2, "Win98"},           {3, "WinMe"},
    {4, "Win2000"},        {5, "WinServer2000"},   {6, "WinXp"},
    {7, "WinXp64"},        {8, "WinServer2003"},   {9, "WinHomeServer"},
    {10, "WinServer2003R2"}, {11, "WinVista"},     {12, "WinVista64"},
    {13, "WinServer2008"}, {14, "WinServer2008_64"}, {15, "WinServer2008R2"},
    {16, "WinServer2008R2_64"}, {17, "Win7"},      {18, "Win7_64"},
    {19, "Win8"},          {20, "Win8_64"},
};

int VersionCode(const TOsVersionInfo& v, bool is64)
{
    const int wide = is64 ? 1 : 0;
    if (v.major == 4 && v.minor == 0)
        return 1;
    if (v.major == 4 && v.minor == 10)
        return 2;
    if (v.major == 4 && v.minor == 90)
        return 3;
    if (v.major == 5 && v.minor == 0)
        return v.workstation ? 4 : 5;
    if (v.major == 5 && v.minor == 1)
        return 6;
    if (v.major == 5 && v.minor == 2) {
        const bool wideProcessor = v.processorArchitecture == ProcessorArchitectureAMD64 ||
                                   v.processorArchitecture == ProcessorArchitectureIA64;
        if (v.workstation && wideProcessor)
            return 7;
        if (!v.workstation && v.suiteMask == kHomeServerSuite)
            return 9;
        return v.serverR2 ? 10 : 8;
    }
    if (v.major == 6 && v.minor == 0)
        return (v.workstation ? 11 : 13) + wide;
    if (v.major == 6 && v.minor == 1)
        return (v.workstation ? 17 : 15) + wide;
    if (v.major == 6 && v.minor == 2 && v.workstation)
        return 19 + wide;
    return 0;
}

QString FirewallPath(const QString& consoleFolder, const QString& script)
{
    return consoleFolder + FireWallFolder + script;
}

// Fills the script from its pristine template in ConfigModel/FireWall/ when the
// console has one (so a moved installation gets its new paths), else from itself.
void FillScript(const QString& path, const QString& consoleFolder, const QString& imServerFolder)
{
    const QString pristine = consoleFolder + FirewallTemplateFolder + QFileInfo(path).fileName();
    QFile in(QFileInfo(pristine).isFile() ? pristine : path);
    if (!in.open(QIODevice::ReadOnly))
        throw EFirewallScriptError("cannot read the firewall script " + path.toStdString());
    QString text = FromAnsi(in.readAll());
    in.close();
    for (const TPathPlaceholder& p : kPathPlaceholders) {
        const QString full = (p.inIMServerFolder ? imServerFolder : consoleFolder) + p.program;
        text.replace(QString(p.placeholder), full, Qt::CaseInsensitive);
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(ToAnsi(text)) < 0 || !out.commit())
        throw EFirewallScriptError("cannot write the firewall script " + path.toStdString());
}

bool RunFirewallScript(const char* action, const QString& consoleFolder, const TOsInfo& os)
{
    const QString script = action + FirewallVariant(GetOSVersionName(os).code) + ".sh";
    return RunFileInFolder(script, consoleFolder + FireWallFolder);
}

}  // namespace

bool TLinuxOsInfo::ReadVersion(TOsVersionInfo&) const
{
    return false;
}

bool TLinuxOsInfo::ReadWow64Process(bool& emulated) const
{
    emulated = false;
    return true;
}

bool TLinuxOsInfo::ReadNativeArchitecture(int& architecture) const
{
    utsname name{};
    if (uname(&name) != 0)
        return false;
    if (std::strcmp(name.machine, "x86_64") == 0)
        architecture = ProcessorArchitectureAMD64;
    else if (std::strcmp(name.machine, "ia64") == 0)
        architecture = ProcessorArchitectureIA64;
    else
        architecture = 0;
    return true;
}

const TOsInfo& MachineOsInfo()
{
    static const TLinuxOsInfo machine;
    return machine;
}

bool IsWow64(const TOsInfo& os)
{
    bool emulated = false;
    int architecture = -1;
    if (!os.ReadWow64Process(emulated) || !os.ReadNativeArchitecture(architecture))
        return false;
    return emulated && (architecture == ProcessorArchitectureAMD64 ||
                        architecture == ProcessorArchitectureIA64);
}

TOsVersionName GetOSVersionName(const TOsInfo& os)
{
    TOsVersionInfo info;
    if (!os.ReadVersion(info))
        return {};
    TOsVersionName result;
    result.code = VersionCode(info, IsWow64(os));
    for (const TVersionName& v : kVersionNames) {
        if (v.code == result.code)
            result.name = v.name;
    }
    return result;
}

QString FirewallVariant(int versionCode)
{
    return versionCode >= 11 && versionCode <= 18 ? "_W7" : "_XP";
}

void GenerateFirewallScripts(const QString& consoleFolder, const QString& imServerFolder,
                             const TOsInfo& os)
{
    for (const char* script : kScripts)
        FillScript(FirewallPath(consoleFolder, script), consoleFolder, imServerFolder);
    PrepareUninstallFirewallScript(consoleFolder, os);
}

bool PrepareUninstallFirewallScript(const QString& consoleFolder, const TOsInfo& os)
{
    const QString variant = FirewallVariant(GetOSVersionName(os).code);
    const QString source = FirewallPath(consoleFolder, "DelFireWall" + variant + ".sh");
    const QString target = FirewallPath(consoleFolder, UninstallFirewallScript);
    if (!QFile::exists(source))
        return false;
    QFile::remove(target);
    return QFile::copy(source, target);
}

bool AddFirewallRules(const QString& consoleFolder, const TOsInfo& os)
{
    return RunFirewallScript("AddFireWall", consoleFolder, os);
}

bool DeleteFirewallRules(const QString& consoleFolder, const TOsInfo& os)
{
    return RunFirewallScript("DelFireWall", consoleFolder, os);
}
