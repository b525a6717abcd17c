// Version rule of a reinstall over a previous installation.
#pragma once

#include <QString>

// Where the installer keeps the previous installation's settings files.
inline constexpr const char* ReinstallBackupFolder = "backup/";

// Dotted version numbers compared part by part as numbers ("2.10" above "2.9");
// a missing part counts 0, a part counts its leading digits. <0, 0 or >0.
int CompareVersions(const QString& left, const QString& right);
// sysver.db [Version]: InstallVer is at least 2.9.0.0 and OldInstallVer below
// 2.8.0.0 (an empty one too): the second schema update script must run.
bool NeedsDBUpgradeScript();
