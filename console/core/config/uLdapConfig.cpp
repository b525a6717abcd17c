/*
 * Keeps the directory settings in step between ldap.ini, its backup, the server lists, the web
 * application's ldap.php and the LdapInfo record. SaveLdapConfig drives a full save:
 * GenerateLdapPhp, then LdapInfo, then SaveLdapSettings, then the service restart. The field
 * mapping travels through ldap.ini instead: SaveColumns writes it and GenerateLdapPhp reads it
 * back from the file, so a new mapping must be saved before ldap.php is generated. The schedule
 * functions touch no file and talk only to the provider.
 */
#include "uLdapConfig.h"

#include "LDAPCfg_IntfTypes.h"
#include "uConfig.h"
#include "uConfigTemplates.h"
#include "uSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>
#include <iterator>
#include <limits>

// Replaced as a whole by LoadLdapSettings and SaveLdapConfig; SaveLdapSettings called alone leaves
// it as it was.
TLDAPInfo LdapInfo;

namespace {

const char* const ColumnKeys[] = {"userid", "loginname", "password", "username", "departmentid",
                                  "departmentname", "title", "phone", "mobile", "email", "sex"};

// The caption of each key of ColumnKeys, in the same order.
const char* const ColumnCaptions[] = {"用户ID", "登录名", "密码",   "姓名", "部门ID", "部门名称",
                                      "职位",   "座机",   "手机",   "邮箱", "性别"};
// Translate walks both arrays with one index bounded by the size of ColumnKeys, so a key added
// without its caption would read past the end.
static_assert(std::size(ColumnKeys) == std::size(ColumnCaptions));

// The text of `from` that matches `text` without regard to case, as the same
// entry of `to`; the text itself when none matches.
QString Translate(const QString& text, const char* const* from, const char* const* to)
{
    for (std::size_t i = 0; i < std::size(ColumnKeys); ++i)
        if (text.compare(QString::fromUtf8(from[i]), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(to[i]);
    return text;
}

bool IsPositiveNumber(const QString& text)
{
    bool ok = false;
    // Parsed wider than int so that the range can be tested: "2147483648" parses but is refused,
    // as are "0", "-1" and "abc".
    const qlonglong value = text.toLongLong(&ok);
    return ok && value > 0 && value <= std::numeric_limits<int>::max();
}

void WriteSwitch(const QString& relative, bool on)
{
    // A server list that does not exist is skipped, so the switch never creates one holding
    // nothing but section LDAP.
    if (QFileInfo(ConsolePath(relative)).isFile())
        WriteIniValue(relative, "LDAP", "LDAPAuthEnable", on ? "1" : "0");
}

// ldap.ini carries the directory password: the owner's only.
void KeepPrivate(const QString& path)
{
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Replaces `to` as a whole: QSaveFile collects the text in a temporary file and puts it in place
// on commit, so a failed read or write leaves the earlier `to` untouched. Failures are not
// reported.
void CopyReplacing(const QString& from, const QString& to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return;
    QSaveFile dest(to);
    if (!dest.open(QIODevice::WriteOnly))
        return;
    // Set before the text is written, since both ldap.ini and its backup hold the password.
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
    // Also narrows a file that already existed with wider permissions, before the new password is
    // written.
    KeepPrivate(path);
    for (const auto& v : values)
        IniWriteString(path, "ldap", v.first, v.second);
    WriteSwitch(ServerCfgFile, enabled);
    WriteSwitch(QString(UpdateFolder) + ServerCfgFile, enabled);
    WriteSwitch(QString(UpdateFolder) + ServerCfgWlanFile, enabled);
    // Last, so that the copy holds the finished section with isenable, which RestoreLdapBackup
    // reads for the switch.
    CopyReplacing(path, ConsolePath(LdapBackupFile));
}

void LoadLdapSettings()
{
    const QString path = ConsolePath(LdapIniFile);
    if (!QFileInfo(path).isFile())
        return;
    // Starts from an empty record so that nothing of the earlier settings survives. The isenable
    // key is not loaded, as the record does not carry the switch.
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
    // One key is enough to leave the section alone: a mapping with only "email" does not get the
    // other ten added.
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
    // A backup without isenable counts as switched off.
    const bool on = IniReadString(backup, "ldap", "isenable", "0") == "1";
    // A server list that cannot be written must not keep ldap.ini from being restored.
    try {
        WriteIniValue(ServerCfgFile, "LDAP", "LDAPAuthEnable", on ? "1" : "0");
    } catch (const EIniFileError&) {
    }
    CopyReplacing(backup, ConsolePath(LdapIniFile));
    // Brings LdapInfo in line with the restored file.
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
    // Each mapped key becomes a placeholder with the suffix _col: email=mail in [columns] gives
    // email_col the value "mail".
    for (const QString& key : IniReadSectionKeys(ini, "columns"))
        list.append({QString("%1_col").arg(key), IniReadString(ini, "columns", key)});
    SaveTextFile(ConsolePath("xampp/htdocs/uc/app/config/ldap.php"),
                 ReplacePlaceholders(text, list, TFileSyntax::Php), TTextEncoding::Utf8, true);
    return true;
}

QString FieldCaption(const QString& key)
{
    return Translate(key, ColumnKeys, ColumnCaptions);
}

QString FieldKey(const QString& caption)
{
    return Translate(caption, ColumnCaptions, ColumnKeys);
}

QStringList LoadFieldList()
{
    QFile file(ConsolePath(LdapFieldListFile));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    // Splitting at '\n' leaves a '\r' on lines with Windows endings; trimming removes it.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString name = QString::fromUtf8(line).trimmed();
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

TLdapColumns LoadColumns()
{
    const QString ini = ConsolePath(LdapIniFile);
    TLdapColumns columns;
    for (const QString& key : IniReadSectionKeys(ini, "columns"))
        columns.append({key, IniReadString(ini, "columns", key)});
    return columns;
}

void SaveColumns(const TLdapColumns& rows)
{
    const QString ini = ConsolePath(LdapIniFile);
    // A row ("邮箱", "Mail") is written as email=mail. Rows from LoadColumns carry keys instead of
    // captions and pass FieldKey unchanged, so they can be saved as they are.
    for (const auto& [caption, attribute] : rows)
        IniWriteString(ini, "columns", FieldKey(caption), attribute.toLower());
}

TLdapFieldProblem ValidateLdapFields(const TLDAPInfo& info)
{
    const struct {
        TLdapField field;
        bool failed;
        const char* notice;
    } checks[] = {
        {TLdapField::Server, info.server.isEmpty(), "请您输入服务器名称"},
        {TLdapField::Port, !IsPositiveNumber(info.port), "请您输入服务器端口"},
        {TLdapField::BaseDN, info.basedn.isEmpty(), "请您输入Base_DN"},
        {TLdapField::Filter, info.filter.isEmpty(), "请您输入Filter"},
        {TLdapField::UserDN, info.userdn.isEmpty(), "请您输入用户DN"},
        {TLdapField::Password, info.userpwd.isEmpty(), "请您输入密码"},
    };
    // The table order decides which notice is shown: with a server, port "abc" and an empty base
    // DN, the port is reported and the base DN only on the next check.
    for (const auto& c : checks)
        if (c.failed)
            return {c.field, QString::fromUtf8(c.notice)};
    return {};
}

bool SaveLdapConfig(const TLDAPInfo& info, bool enabled,
                    const std::function<void(const QString&)>& status)
{
    // An exception from here also leaves LdapInfo and ldap.ini as they were.
    if (!GenerateLdapPhp(info))
        return false;
    LdapInfo = info;
    SaveLdapSettings(info, enabled);
    GenerateUcWebConfig("config.php");
    if (status)
        status(QString::fromUtf8(LdapRestartingText));
    System().Pause(1000);
    SwitchService(LdapConfigServerService, false, 30);
    SwitchService(LdapConfigServerService, true, 30);
    return true;
}

TLdapSchedule LoadLdapSchedule(IQL_LDAPCfgProviderIntf* provider)
{
    TLdapSchedule schedule;
    if (!provider)
        return schedule;
    try {
        TQL_LDAPSyncSvcParam param;
        provider->GetSyncParam(param);
        // Taken over before GetAutoSync, so if that call throws, the hour read is kept and
        // autoSync stays false.
        schedule.hour = param.Hour;
        schedule.autoSync = provider->GetAutoSync();
    } catch (...) {
    }
    return schedule;
}

void SaveLdapSchedule(IQL_LDAPCfgProviderIntf* provider, const TLdapSchedule& schedule)
{
    if (!provider)
        return;
    try {
        TQL_LDAPSyncSvcParam param;
        param.Hour = schedule.hour;
        std::strncpy(param.Period, "Day", sizeof param.Period - 1);
        // The hour goes in before the switch: if SetSyncParam throws, the automatic run is not
        // switched on or off.
        provider->SetSyncParam(param);
        provider->SetAutoSync(schedule.autoSync);
    } catch (...) {
    }
}
