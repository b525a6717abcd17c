// Directory (LDAP) login settings: LDAP/ldap.ini with its backup copy, the
// on/off switch in the server lists, the web application's ldap.php, the mapping
// of the system's user fields to directory attributes, the check of the settings
// the LDAP page takes, its save with the configuration server's restart, and the
// plug-in's daily synchronisation schedule.
#pragma once

#include "uShareTypes.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <functional>

class IQL_LDAPCfgProviderIntf;

inline constexpr const char* LdapIniFile = "LDAP/ldap.ini";
inline constexpr const char* LdapBackupFile = "LDAP/ldapback.ini";
// The directory attribute names offered for the field mapping, one a line.
inline constexpr const char* LdapFieldListFile = "LDAP/LDAP_Fields.lst";
// The service restarted after a save.
inline constexpr const char* LdapConfigServerService = "QuillonConfigServer";

// The console-wide settings record, filled by LoadLdapSettings.
extern TLDAPInfo LdapInfo;

// Writes section ldap (port "389" when empty or "0"), the switch into the
// console's and the published server lists, then the backup copy. Throws
// EIniFileError when a file cannot be written.
void SaveLdapSettings(const TLDAPInfo& info, bool enabled);
// Fills LdapInfo from ldap.ini; a missing file leaves it as it was.
void LoadLdapSettings();
// Creates LDAP/ and, when section columns holds no key, its eleven empty keys.
void EnsureLdapColumns();
// Brings ldapback.ini back over ldap.ini and its switch into the server list.
void RestoreLdapBackup();
// ldap.php of the web application from its template (UTF-8). Throws
// ETemplateError for a missing template or a file that cannot be written.
bool GenerateLdapPhp(const TLDAPInfo& info);

// The caption of a [columns] key, and the key of a caption, letter case ignored;
// a text that is neither passes unchanged.
QString FieldCaption(const QString& key);
QString FieldKey(const QString& caption);

// LDAP_Fields.lst: trimmed lines, empty ones dropped; empty without the file.
QStringList LoadFieldList();
// Section [columns] of ldap.ini as (key, attribute) pairs in file order.
using TLdapColumns = QList<QPair<QString, QString>>;
TLdapColumns LoadColumns();
// Writes each (caption, attribute) row under FieldKey(caption), the attribute in
// lower case. Keys not among the rows stay. Throws EIniFileError.
void SaveColumns(const TLdapColumns& rows);

// The fields of the settings in the order they are checked.
enum class TLdapField { None = -1, Server, Port, BaseDN, Filter, UserDN, Password };
struct TLdapFieldProblem {
    TLdapField field = TLdapField::None;
    QString notice;  // empty when the settings pass
};
// The first missing or wrong field of the settings (texts as the page trimmed
// them); a port must be a positive whole number.
TLdapFieldProblem ValidateLdapFields(const TLDAPInfo& info);

// Saves the settings with the switch: ldap.php first (nothing else is written when
// it fails: false), then LdapInfo, ldap.ini, the server lists and the backup copy,
// the web application's config.php, and restarts the configuration server
// (30 polls each way; one that does not stop or start does not stop the save).
// `status` gets the progress text before the restart. Writers' errors are thrown.
bool SaveLdapConfig(const TLDAPInfo& info, bool enabled,
                    const std::function<void(const QString&)>& status);
inline constexpr const char* LdapRestartingText = "正在重启配置服务";

// The plug-in's daily synchronisation: hour of the day and whether it runs.
struct TLdapSchedule {
    int hour = 0;
    bool autoSync = false;
};
// Read from and written to the plug-in's provider; without one (null) the read
// gives hour 0, off, and the write does nothing. The plug-in's errors are swallowed.
TLdapSchedule LoadLdapSchedule(IQL_LDAPCfgProviderIntf* provider);
void SaveLdapSchedule(IQL_LDAPCfgProviderIntf* provider, const TLdapSchedule& schedule);
