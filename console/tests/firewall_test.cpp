// Firewall scripts: the version code and the script variant it selects, the program
// paths filled into the scripts, and the variant's script run in its folder.
#include "console_test.h"
#include "uFireWall.h"

namespace {

// A system version as a test sets it.
class FakeOsInfo : public TOsInfo {
public:
    bool ReadVersion(TOsVersionInfo& info) const override
    {
        info = version;
        return readable;
    }
    bool ReadWow64Process(bool& emulated) const override
    {
        emulated = wow64;
        return true;
    }
    bool ReadNativeArchitecture(int& architecture) const override
    {
        architecture = version.processorArchitecture;
        return true;
    }

    TOsVersionInfo version;
    bool readable = true;
    bool wow64 = false;
};

FakeOsInfo Os(int major, int minor, bool workstation, bool wow64 = false, int arch = 0,
              unsigned suite = 0, bool r2 = false)
{
    FakeOsInfo os;
    os.version = {major, minor, workstation, suite, r2, arch};
    os.wow64 = wow64;
    return os;
}

constexpr int kX64 = ProcessorArchitectureAMD64;

const char* const kScripts[] = {"AddFireWall_W7.sh", "AddFireWall_XP.sh", "DelFireWall_W7.sh",
                                "DelFireWall_XP.sh"};

class FirewallScripts : public ConsoleFolderTest {
protected:
    QString Script(const QString& name) const { return Path("FireWall/" + name); }
    QString IMServerFolder() const { return dir_.path() + "/QuillonDIDazura/"; }
};

}  // namespace

TEST(OsVersionName, CodeNameAndScriptVariant)
{
    const struct {
        FakeOsInfo os;
        int code;
        const char* name;
        const char* variant;
    } cases[] = {
        {Os(4, 0, true), 1, "Win95", "_XP"},
        {Os(4, 10, true), 2, "Win98", "_XP"},
        {Os(4, 90, true), 3, "WinMe", "_XP"},
        {Os(5, 0, true), 4, "Win2000", "_XP"},
        {Os(5, 0, false), 5, "WinServer2000", "_XP"},
        {Os(5, 1, true), 6, "WinXp", "_XP"},
        {Os(5, 2, true, false, kX64), 7, "WinXp64", "_XP"},
        {Os(5, 2, false), 8, "WinServer2003", "_XP"},
        {Os(5, 2, false, false, 0, 0, true), 10, "WinServer2003R2", "_XP"},
        {Os(5, 2, false, false, 0, 0x8000, true), 9, "WinHomeServer", "_XP"},
        {Os(5, 2, false, false, 0, 0x8002), 8, "WinServer2003", "_XP"},
        {Os(6, 0, true), 11, "WinVista", "_W7"},
        {Os(6, 0, true, true, kX64), 12, "WinVista64", "_W7"},
        {Os(6, 0, false), 13, "WinServer2008", "_W7"},
        {Os(6, 0, false, true, kX64), 14, "WinServer2008_64", "_W7"},
        {Os(6, 1, false), 15, "WinServer2008R2", "_W7"},
        {Os(6, 1, false, true, ProcessorArchitectureIA64), 16, "WinServer2008R2_64", "_W7"},
        {Os(6, 1, true), 17, "Win7", "_W7"},
        {Os(6, 1, true, true, kX64), 18, "Win7_64", "_W7"},
        // Emulated, but on a 32-bit processor: not a 64-bit system.
        {Os(6, 1, true, true, 0), 17, "Win7", "_W7"},
        {Os(6, 2, true), 19, "Win8", "_XP"},
        {Os(6, 2, true, true, kX64), 20, "Win8_64", "_XP"},
        {Os(6, 2, false), 0, "", "_XP"},
        {Os(10, 0, true), 0, "", "_XP"},
    };
    for (const auto& c : cases) {
        const TOsVersionName v = GetOSVersionName(c.os);
        const std::string which =
            std::to_string(c.os.version.major) + "." + std::to_string(c.os.version.minor);
        EXPECT_EQ(v.code, c.code) << which << " " << c.name;
        EXPECT_EQ(v.name, c.name) << which;
        EXPECT_EQ(FirewallVariant(v.code), c.variant) << which << " " << c.name;
    }

    FakeOsInfo unreadable = Os(6, 1, true);
    unreadable.readable = false;
    EXPECT_EQ(GetOSVersionName(unreadable).code, 0);
    EXPECT_EQ(GetOSVersionName(unreadable).name, "");
}

TEST(OsVersionName, LinuxReadsAsNoVersionAndTakesTheOlderScripts)
{
    const TOsVersionName v = GetOSVersionName(MachineOsInfo());
    EXPECT_EQ(v.code, 0);
    EXPECT_TRUE(v.name.isEmpty());
    EXPECT_EQ(FirewallVariant(v.code), "_XP");
    EXPECT_FALSE(IsWow64(MachineOsInfo()));
}

TEST_F(FirewallScripts, GenerationFillsEveryPlaceholderInAnyCaseOnce)
{
    const QString body = QString::fromUtf8(
        "# 防火墙 例外\n"
        "allow \"Path_QlIMService\" \"PATH_KAVREL\" \"path_didazura\"\n"
        "allow Path_transserver Path_BivaneIMService Path_FileZillaServer\n"
        "allow Path_offlineserver Path_ConfigDeliverSvc path_httpd Path_mysqld Path_httpd\n");
    for (const char* name : kScripts)
        WriteAnsi(Script(name), QString("# %1\n").arg(name) + body);

    GenerateFirewallScripts(ConsoleFolder, IMServerFolder(), MachineOsInfo());
    const QString c = ConsoleFolder, s = IMServerFolder();
    const QString filled = QString::fromUtf8(
        "# 防火墙 例外\n"
        "allow \"%1qlimservice\" \"%2kavrel\" \"%1didazura\"\n"
        "allow %2p2p_trans/transserver %2p2p_trans/bivaneimservice "
        "%2netfilesServer/filezillaserver\n"
        "allow %2offlineServer/offlineserver %2ql_configdeliversvc %2xampp/apache/bin/httpd "
        "%2xampp/mysql/bin/mysqld %2xampp/apache/bin/httpd\n")
                               .arg(s, c);
    for (const char* name : kScripts)
        EXPECT_EQ(ReadBytes(Script(name)), ToAnsi(QString("# %1\n").arg(name) + filled)) << name;
    // The Linux answer prepares the older variant's removal for the uninstaller.
    EXPECT_EQ(ReadBytes(Script(UninstallFirewallScript)), ReadBytes(Script("DelFireWall_XP.sh")));

    // A second run leaves the filled scripts as they are.
    GenerateFirewallScripts(ConsoleFolder, IMServerFolder(), Os(6, 1, true, true, kX64));
    for (const char* name : kScripts)
        EXPECT_EQ(ReadBytes(Script(name)), ToAnsi(QString("# %1\n").arg(name) + filled)) << name;
    EXPECT_EQ(ReadBytes(Script(UninstallFirewallScript)), ReadBytes(Script("DelFireWall_W7.sh")));
}

TEST_F(FirewallScripts, ScriptsAreFilledFromPristineTemplatesEachTime)
{
    for (const char* name : kScripts) {
        WriteAnsi(ConsoleFolder + FirewallTemplateFolder + name, "allow Path_Kavrel path_didazura\n");
        WriteAnsi(Script(name), "allow Path_Kavrel path_didazura\n");
    }
    GenerateFirewallScripts(ConsoleFolder, IMServerFolder(), MachineOsInfo());
    // The IM server moved: the second run must not keep the first run's path.
    GenerateFirewallScripts(ConsoleFolder, "/moved/QuillonDIDazura/", MachineOsInfo());
    for (const char* name : kScripts) {
        EXPECT_EQ(ReadBytes(Script(name)), (("allow " + ConsoleFolder) + "kavrel /moved/QuillonDIDazura/didazura\n").toUtf8())
            << name << ": filled for the installation's present folders";
        EXPECT_EQ(ReadBytes(ConsoleFolder + FirewallTemplateFolder + name), "allow Path_Kavrel path_didazura\n")
            << "the template stays as shipped";
    }
}

TEST_F(FirewallScripts, MissingScriptFailsGenerationForTheCaller)
{
    for (const char* name : kScripts)
        WriteAnsi(Script(name), "allow Path_Kavrel\n");
    QFile::remove(Script("DelFireWall_W7.sh"));
    EXPECT_THROW(GenerateFirewallScripts(ConsoleFolder, IMServerFolder(), MachineOsInfo()),
                 EFirewallScriptError);
    EXPECT_FALSE(QFile::exists(Script("DelFireWallByUnInstall.sh")));
}

TEST_F(FirewallScripts, RulesRunTheVariantsScriptInTheFireWallFolder)
{
    for (const char* name : kScripts)
        WriteAnsi(Script(name), QString("echo %1 >> ran.txt\n").arg(name));
    EXPECT_TRUE(AddFirewallRules(ConsoleFolder, Os(6, 1, true, true, kX64)));
    EXPECT_TRUE(DeleteFirewallRules(ConsoleFolder, Os(6, 1, true, true, kX64)));
    EXPECT_TRUE(AddFirewallRules(ConsoleFolder, MachineOsInfo()));
    EXPECT_TRUE(DeleteFirewallRules(ConsoleFolder, Os(5, 2, false)));
    EXPECT_EQ(ReadBytes(Script("ran.txt")),
              "AddFireWall_W7.sh\nDelFireWall_W7.sh\nAddFireWall_XP.sh\nDelFireWall_XP.sh\n");

    // A missing or failing script answers false and raises nothing.
    QFile::remove(Script("AddFireWall_XP.sh"));
    EXPECT_FALSE(AddFirewallRules(ConsoleFolder, MachineOsInfo()));
    WriteAnsi(Script("DelFireWall_XP.sh"), "exit 5\n");
    EXPECT_FALSE(DeleteFirewallRules(ConsoleFolder, MachineOsInfo()));
}
