// Firewall scripts: the console's FireWall folder holds scripts that admit or
// remove the suite's server programs, in a variant for older and one for newer
// systems. The console fills the programs' full paths into them, picks the variant
// from the system's version (TOsInfo) and runs them.
#pragma once

#include <QString>

#include <stdexcept>

// The system's version as the variant rule reads it.
struct TOsVersionInfo {
    int major = 0;
    int minor = 0;
    bool workstation = false;    // a client edition
    unsigned suiteMask = 0;
    bool serverR2 = false;       // the system reports the 2003 R2 release
    int processorArchitecture = -1;  // native: 9 x64, 6 IA-64, 0 x86
};

inline constexpr int ProcessorArchitectureIA64 = 6;
inline constexpr int ProcessorArchitectureAMD64 = 9;

// What the console asks the system about its version.
class TOsInfo {
public:
    virtual ~TOsInfo() = default;
    // False when there is no version to read.
    virtual bool ReadVersion(TOsVersionInfo& info) const = 0;
    // Whether this process runs under 32-bit emulation; false when unknown.
    virtual bool ReadWow64Process(bool& emulated) const = 0;
    // The native processor architecture; false when unknown.
    virtual bool ReadNativeArchitecture(int& architecture) const = 0;
};

// Linux has no such version: its answer is "cannot be read", so the version code
// is 0 and the older variant of the scripts is chosen; this process never runs
// under emulation.
class TLinuxOsInfo : public TOsInfo {
public:
    bool ReadVersion(TOsVersionInfo& info) const override;
    bool ReadWow64Process(bool& emulated) const override;
    bool ReadNativeArchitecture(int& architecture) const override;
};

// The system the console runs on.
const TOsInfo& MachineOsInfo();

struct TOsVersionName {
    int code = 0;
    QString name;  // empty for code 0
};

TOsVersionName GetOSVersionName(const TOsInfo& os);
// Emulated 32-bit process on an x64 or IA-64 system.
bool IsWow64(const TOsInfo& os);
// "_W7" for codes 11 to 18, "_XP" for every other.
QString FirewallVariant(int versionCode);

// A firewall script that cannot be read or written.
class EFirewallScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* FireWallFolder = "FireWall/";
// The scripts as shipped, before any path was filled in.
inline constexpr const char* FirewallTemplateFolder = "ConfigModel/FireWall/";
inline constexpr const char* UninstallFirewallScript = "DelFireWallByUnInstall.sh";

// Fills the program paths into the four scripts from their templates in
// ConfigModel/FireWall/ (a script without one is its own template: once filled it
// is saved unchanged), then prepares the uninstall copy. Throws
// EFirewallScriptError.
void GenerateFirewallScripts(const QString& consoleFolder, const QString& imServerFolder,
                             const TOsInfo& os);
// Copies the variant's removal script over DelFireWallByUnInstall.sh.
bool PrepareUninstallFirewallScript(const QString& consoleFolder, const TOsInfo& os);
// Run the variant's script in the FireWall folder and wait; false when it is missing
// or fails, never raising.
bool AddFirewallRules(const QString& consoleFolder, const TOsInfo& os);
bool DeleteFirewallRules(const QString& consoleFolder, const TOsInfo& os);
