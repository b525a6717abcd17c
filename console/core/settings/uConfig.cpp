#include "uConfig.h"

#include "uZLibStream.h"
#include "win_profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <map>
#include <memory>
#include <mutex>
#include <string>

QString ConsoleFolder;

namespace {

std::wstring W(const QString& s) { return s.toStdWString(); }

// One mutex per settings file, for writes that span several keys or the file's
// published copies.
std::unique_lock<std::mutex> LockIniFile(const QString& path)
{
    static std::mutex mapLock;
    static std::map<QString, std::unique_ptr<std::mutex>> locks;
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    std::mutex* m;
    {
        std::lock_guard<std::mutex> guard(mapLock);
        auto& slot = locks[key];
        if (!slot)
            slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    return std::unique_lock<std::mutex>(*m);
}

// Reads a profile string into a buffer that grows until the whole text fits.
QString ProfileString(const QString& path, const wchar_t* section, const wchar_t* key,
                      const QString& defaultValue)
{
    const std::wstring file = W(path);
    const std::wstring def = W(defaultValue);
    for (DWORD size = 256;; size *= 4) {
        std::wstring buf(size, L'\0');
        DWORD n = GetPrivateProfileStringW(section, key, def.c_str(), buf.data(), size, file.c_str());
        // A list (section or key null) that fits leaves room for its second NUL.
        const DWORD limit = (section && key) ? size - 1 : size - 2;
        if (n < limit || size > (1u << 26)) {
            buf.resize(n);
            return QString::fromStdWString(buf);
        }
    }
}

void CopyFileReplacing(const QString& from, const QString& to)
{
    QFile src(from);
    if (!src.open(QIODevice::ReadOnly))
        return;
    QSaveFile dst(to);
    if (dst.open(QIODevice::WriteOnly) && dst.write(src.readAll()) >= 0)
        dst.commit();
}

// Plain copy of ClientConfig.db for the web application; failures are ignored.
void PublishClientConfig()
{
    const QString folder = ConsolePath(WebConfFolder);
    QDir().mkpath(folder);
    CopyFileReplacing(ConsolePath(ClientConfigFile), folder + ClientConfigFile);
}

// Compressed copy of DBConfig.db for the web application: every line of the file
// ended with CR LF, compressed as one zlib stream. Throws when it cannot be saved.
void PublishDBConfig()
{
    QFile src(ConsolePath(DBConfigFile));
    if (!src.open(QIODevice::ReadOnly))
        throw EIniFileError("cannot read " + src.fileName().toStdString());
    QByteArray text = src.readAll();
    src.close();
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    QByteArray joined;
    if (!text.isEmpty()) {
        if (text.endsWith('\n'))
            text.chop(1);
        for (const QByteArray& line : text.split('\n'))
            joined += line + "\r\n";
    }
    const QString folder = ConsolePath(WebConfFolder);
    QDir dir(folder);
    if (!dir.exists() && !QDir().mkdir(folder))
        throw EIniFileError("cannot create folder " + folder.toStdString());
    try {
        WriteCompressedFile(folder + DBConfigFile, joined, true);
    } catch (const std::runtime_error& e) {
        throw EIniFileError(e.what());
    }
}

void WriteDBConfigKeys(const QString& path, const QString& ip, const QString& port,
                       const QString& user, const QString& password)
{
    IniWriteString(path, "DBConfig", "IP", ip);
    IniWriteString(path, "DBConfig", "Port", port);
    IniWriteString(path, "DBConfig", "DBUserName", user);
    IniWriteString(path, "DBConfig", "DBPsw", password);
}

// Full path of a previous installation's file; empty when it is not there.
QString KeptFilePath(const QString& keptFile)
{
    if (keptFile.isEmpty())
        return QString();
    const QString kept = ConsolePath(keptFile);
    return QFileInfo(kept).isFile() ? kept : QString();
}

}  // namespace

QString ConsolePath(const QString& relative)
{
    QString rel = relative;
    rel.replace('\\', '/');
    return ConsoleFolder + rel;
}

QString IniReadString(const QString& path, const QString& section, const QString& key,
                      const QString& defaultValue)
{
    const std::wstring s = W(section), k = W(key);
    return ProfileString(path, s.c_str(), k.c_str(), defaultValue);
}

QStringList IniReadSectionKeys(const QString& path, const QString& section)
{
    const std::wstring s = W(section);
    const QString list = ProfileString(path, s.c_str(), nullptr, QString());
    return list.split(QChar(0), Qt::SkipEmptyParts);
}

QStringList IniReadSectionNames(const QString& path)
{
    return ProfileString(path, nullptr, nullptr, QString()).split(QChar(0), Qt::SkipEmptyParts);
}

void IniWriteString(const QString& path, const QString& section, const QString& key,
                    const QString& value)
{
    const std::wstring s = W(section), k = W(key), v = W(value), f = W(path);
    if (!WritePrivateProfileStringW(s.c_str(), k.c_str(), v.c_str(), f.c_str()))
        throw EIniFileError(QString("cannot write [%1] %2 of %3 (error %4)")
                                .arg(section, key, path)
                                .arg(GetLastError())
                                .toStdString());
}

QString ReadIniValue(const QString& file, const QString& section, const QString& key,
                     const QString& defaultValue)
{
    const QString path = ConsolePath(file);
    if (!QFileInfo(path).isFile())
        return QString();
    return IniReadString(path, section, key, defaultValue);
}

QString BuildConnStr(const QString& ip, const QString& port, const QString& user,
                     const QString& password)
{
    return "Driver={MySQL ODBC 5.1 Driver};Server=" + ip + ";Port=" + port + ";User=" + user +
           ";Password=" + password + ";Option=3;";
}

bool WriteIniValue(const QString& file, const QString& section, const QString& key,
                   const QString& value)
{
    if (file.isEmpty() || section.isEmpty() || key.isEmpty())
        return false;
    const QString path = ConsolePath(file);
    auto lock = LockIniFile(path);
    IniWriteString(path, section, key, value);
    const bool isDBConfig = file == DBConfigFile;
    if (isDBConfig) {
        IniWriteString(path, "MySqlConn", "ConnStr",
                       BuildConnStr(IniReadString(path, "DBConfig", "IP"),
                                    IniReadString(path, "DBConfig", "Port"),
                                    IniReadString(path, "DBConfig", "DBUserName"),
                                    IniReadString(path, "DBConfig", "DBPsw")));
    }
    if (file == ClientConfigFile)
        PublishClientConfig();
    if (isDBConfig)
        PublishDBConfig();
    return true;
}

QString ReadPublishedServerCfg(const QString& section, const QString& key,
                               const QString& defaultValue)
{
    return ReadIniValue(QString(UpdateFolder) + ServerCfgFile, section, key, defaultValue);
}

bool SaveDBConfig(const QString& ip, const QString& port, const QString& user,
                  const QString& password)
{
    const QString path = ConsolePath(DBConfigFile);
    auto lock = LockIniFile(path);
    // The password is the owner's only, from the first byte written.
    if (!QFileInfo::exists(path)) {
        QFile created(path);
        if (!created.open(QIODevice::WriteOnly))
            throw EIniFileError("cannot create " + path.toStdString());
    }
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw EIniFileError("cannot restrict " + path.toStdString());
    WriteDBConfigKeys(path, ip, port, user, password);
    IniWriteString(path, "MySqlConn", "ConnStr", BuildConnStr(ip, port, user, password));
    PublishDBConfig();
    return true;
}

void PublishClientConfigCopy()
{
    auto lock = LockIniFile(ConsolePath(ClientConfigFile));
    PublishClientConfig();
}

void PublishDBConfigCopy()
{
    auto lock = LockIniFile(ConsolePath(DBConfigFile));
    PublishDBConfig();
}

bool SetServerIPs(const QString& section, const QString& address)
{
    const QString path = ConsolePath(ClientConfigFile);
    auto lock = LockIniFile(path);
    if (section == "jabber") {
        IniWriteString(path, "jabber", "jabber_ip", address);
    } else if (section == "appservice") {
        for (const char* key : {"p2p_ip", "transfer_ip", "FileArk_ip", "Offline_ip",
                                "configserver_ip", "apache22_ip"})
            IniWriteString(path, "appservice", key, address);
    }
    PublishClientConfig();
    return true;
}

bool MergeDBConfig(const QString& keptFile)
{
    const QString kept = KeptFilePath(keptFile);
    if (kept.isEmpty())
        return false;
    const QString path = ConsolePath(DBConfigFile);
    auto lock = LockIniFile(path);
    WriteDBConfigKeys(path, IniReadString(kept, "DBConfig", "IP"),
                      IniReadString(kept, "DBConfig", "Port", "3310"),
                      IniReadString(kept, "DBConfig", "DBUserName"),
                      IniReadString(kept, "DBConfig", "DBPsw"));
    for (const char* key : {"ConnStr", "SqlStr1", "SqlStr2"})
        IniWriteString(path, "MySqlConn", key, IniReadString(kept, "MySqlConn", key));
    return true;
}

bool MergeClientConfig(const QString& keptFile)
{
    const QString kept = KeptFilePath(keptFile);
    if (kept.isEmpty())
        return false;
    struct Key {
        const char* section;
        const char* key;
        const char* defaultValue;
    };
    static const Key keys[] = {
        {"jabber", "jabber_ip", ""},
        {"jabber", "jabber_port1", "5223"},
        {"jabber", "jabber_port2", "5222"},
        {"jabber", "jabber_user", ""},
        {"jabber", "jabber_psw", ""},
        {"jabber", "jabber_Path", ""},
        {"appservice", "mysql_ip", ""},
        {"appservice", "mysql_port", "3310"},
        {"appservice", "p2p_ip", ""},
        {"appservice", "p2p_port", "7800"},
        {"appservice", "transfer_ip", ""},
        {"appservice", "transfer_port", "7801"},
        {"appservice", "FileArk_ip", ""},
        {"appservice", "FileArk_port", "6026"},
        {"appservice", "Offline_ip", ""},
        {"appservice", "Offline_port", "6028"},
        {"appservice", "configserver_ip", ""},
        {"appservice", "configserver_port", "5526"},
        {"appservice", "apache22_ip", ""},
        {"appservice", "apache22_port0", "14130"},
        {"appservice", "apache22_port1", "14131"},
        {"appservice", "apache22_port2", "14132"},
        {"appservice", "WLan_ip", ""},
        {"appservice", "updatepath", ""},
        {"appservice", "wjgfilepath", ""},
        {"appservice", "DBBackupPath", ""},
        {"appservice", "DBRestorePathName", ""},
        {"onetime", "firsttime", ""},
        {"version", "cfgmgrver", ""},
        {"DBSet", "install", ""},
        {"CheckButonState", "Btn_IM", ""},
        {"CheckButonState", "Btn_wjg", ""},
        {"CheckButonState", "Btn_trans", ""},
        {"CheckButonState", "Btn_web", ""},
        {"CheckButonState", "Btn_sys", ""},
        {"CheckButonState", "Btn_db", ""},
    };
    const QString path = ConsolePath(ClientConfigFile);
    auto lock = LockIniFile(path);
    for (const Key& k : keys)
        IniWriteString(path, k.section, k.key, IniReadString(kept, k.section, k.key, k.defaultValue));
    return true;
}

void SetMySqlPort(const QString& myIniFile, int port)
{
    if (!QFileInfo(myIniFile).isFile())
        return;
    auto lock = LockIniFile(myIniFile);
    IniWriteString(myIniFile, "mysqld", "port", QString::number(port));
}

namespace {

void WriteMD5Enable(const QString& relative, bool on)
{
    const QString path = ConsolePath(relative);
    if (!QFileInfo(path).isFile())
        return;
    auto lock = LockIniFile(path);
    IniWriteString(path, "MD5Login", "MD5Enable", on ? "1" : "0");
}

}  // namespace

bool IsMD5Enabled()
{
    return ReadIniValue(ServerCfgTemplate, "MD5Login", "MD5Enable", "0") == "1";
}

void SetMD5EnabledTemplate(bool on)
{
    WriteMD5Enable(ServerCfgTemplate, on);
}

void SetMD5EnabledPublished(bool on)
{
    WriteMD5Enable(QString(UpdateFolder) + ServerCfgFile, on);
    WriteMD5Enable(QString(UpdateFolder) + ServerCfgWlanFile, on);
}

bool IsFirstRun()
{
    return ReadIniValue(ClientConfigFile, "onetime", "firsttime")
               .compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// ---- Database connection settings ------------------------------------------------

namespace {

// A file of the folder whose name equals `name` without regard to letter case.
QString FindFileNoCase(const QString& folder, const QString& name)
{
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return QDir(folder).filePath(entry);
    return QString();
}

}  // namespace

bool TConfigDB::LoadFromIni(const QString& fileName)
{
    QFileInfo info(fileName);
    if (!info.exists() || !info.isReadable())
        return false;
    ConnStr = IniReadString(fileName, "MySqlConn", "ConnStr");
    IP = IniReadString(fileName, "DBConfig", "IP");
    Port = IniReadString(fileName, "DBConfig", "Port");
    DBUserName = IniReadString(fileName, "DBConfig", "DBUserName");
    DBPsw = IniReadString(fileName, "DBConfig", "DBPsw");
    return true;
}

bool TConfigDB::Load()
{
    const QString plain = FindFileNoCase(ConsoleFolder, "DBConfig.DB");
    if (!plain.isEmpty()) {
        LoadFromIni(plain);
        return true;
    }
    if (PackedFileName.isEmpty() || !QFileInfo::exists(PackedFileName))
        return false;
    ReadCompressedFile(PackedFileName, TempNameGuid(ConsoleFolder),
                       [this](const QString& plainFile) { LoadFromIni(plainFile); });
    return true;
}

// ---- Administrator login and enterprise state -------------------------------
