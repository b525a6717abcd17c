#include "uLdapConfig.h"

#include "uConfig.h"
#include "uConfigTemplates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

TLDAPInfo LdapInfo;

namespace {

const char* const ColumnKeys[] = {"userid", "loginname", "password", "username", "departmentid",
                                  "departmentname", "title", "phone", "mobile", "email", "sex"};

void WriteSwitch(const QString& relative, bool on)
{
    if (QFileInfo(ConsolePath(relative)).isFile())
        WriteIniValue(relative, "LDAP", "LDAPAuthEnable", on ? "1" : "0");
}

// ldap.ini carries the directory password: the owner's only.
void KeepPrivate(const QString& path)
{
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void CopyReplacing(const QString& from, const QString& to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return;
    QSaveFile dest(to);
    if (!dest.open(QIODevice::WriteOnly))
        return;
    dest.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (dest.write(source.readAll()) >= 0)
        dest.commit();
}

}  // namespace

void SaveLdapSettings(const TLDAPInfo& info, bool enabled)
{
    const QString path = ConsolePath(LdapIniFile);
    QDir().mkpath(QFileInfo(path).path());
    const QString port = (info.port.isEmpty() || info.port == "0") ? QString("389") : info.port;
    const QPair<const char*, QString> values[] = {
        {"server", info.server}, {"port", port},         {"basedn", info.basedn},
        {"filter", info.filter}, {"userdn", info.userdn}, {"userpwd", info.userpwd},
        {"issafe", info.issafe ? "1" : "0"}, {"isenable", enabled ? "1" : "0"}};
    // A new file is private before the password goes in.
    if (!QFileInfo(path).exists()) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.close();
    }
    KeepPrivate(path);
    for (const auto& v : values)
        IniWriteString(path, "ldap", v.first, v.second);
    WriteSwitch(ServerCfgFile, enabled);
    WriteSwitch(QString(UpdateFolder) + ServerCfgFile, enabled);
    WriteSwitch(QString(UpdateFolder) + ServerCfgWlanFile, enabled);
    CopyReplacing(path, ConsolePath(LdapBackupFile));
}

void LoadLdapSettings()
{
    const QString path = ConsolePath(LdapIniFile);
    if (!QFileInfo(path).isFile())
        return;
    LdapInfo = TLDAPInfo();
    LdapInfo.server = IniReadString(path, "ldap", "server");
    LdapInfo.port = IniReadString(path, "ldap", "port");
    LdapInfo.basedn = IniReadString(path, "ldap", "basedn");
    LdapInfo.filter = IniReadString(path, "ldap", "filter");
    LdapInfo.userdn = IniReadString(path, "ldap", "userdn");
    LdapInfo.userpwd = IniReadString(path, "ldap", "userpwd");
    LdapInfo.issafe = IniReadString(path, "ldap", "issafe") == "1";
}

void EnsureLdapColumns()
{
    const QString path = ConsolePath(LdapIniFile);
    if (!QDir().mkpath(QFileInfo(path).path()))
        throw EIniFileError("cannot create " + QFileInfo(path).path().toStdString());
    if (!IniReadSectionKeys(path, "columns").isEmpty())
        return;
    for (const char* key : ColumnKeys)
        IniWriteString(path, "columns", key, QString());
}

void RestoreLdapBackup()
{
    const QString backup = ConsolePath(LdapBackupFile);
    if (!QFileInfo(backup).isFile())
        return;
    const bool on = IniReadString(backup, "ldap", "isenable", "0") == "1";
    try {
        WriteIniValue(ServerCfgFile, "LDAP", "LDAPAuthEnable", on ? "1" : "0");
    } catch (const EIniFileError&) {
    }
    CopyReplacing(backup, ConsolePath(LdapIniFile));
    LoadLdapSettings();
}

bool GenerateLdapPhp(const TLDAPInfo& info)
{
    const QString text = ReadTemplate(QString(UcWebTemplates) + "ldap.php", TTextEncoding::Utf8);
    TPlaceholders list = {{"ldap_host", info.server},   {"ldap_port", info.port},
                          {"ldap_user", info.userdn},   {"ldap_pwd", info.userpwd},
                          {"ldap_basedn", info.basedn}, {"ldap_filter", info.filter},
                          {"ldap_ssl", info.issafe ? "true" : "false"}};
    const QString ini = ConsolePath(LdapIniFile);
    for (const QString& key : IniReadSectionKeys(ini, "columns"))
        list.append({QString("%1_col").arg(key), IniReadString(ini, "columns", key)});
    SaveTextFile(ConsolePath("xampp/htdocs/uc/app/config/ldap.php"),
                 ReplacePlaceholders(text, list, TFileSyntax::Php), TTextEncoding::Utf8, true);
    return true;
}
