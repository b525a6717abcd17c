// Directory (LDAP) login settings: LDAP/ldap.ini with its backup copy, the
// on/off switch in the server lists and the web application's ldap.php.
#pragma once

#include "uShareTypes.h"

inline constexpr const char* LdapIniFile = "LDAP/ldap.ini";
inline constexpr const char* LdapBackupFile = "LDAP/ldapback.ini";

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
