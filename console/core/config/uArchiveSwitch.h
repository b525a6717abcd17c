// The switch that archives the users' conversations: ClientConfig.db
// [appservice] IsOpenTarnwick, copied into the archive-writing switches of the IM
// server's config.xml; the IM server is restarted to read it.
#pragma once

#include <QString>

inline constexpr const char* IMServerService = "QuillonDIDazura";
// Polls of the service state in each direction of the restart.
inline constexpr int ArchiveRestartTries = 30;

// The stored value is "1" in any letter case.
bool IsArchiveOn();
// Stores the value ("1" or "0", published to the web application's folder),
// copies it into config.xml, then stops and starts the IM server; a service that
// does not reach its state within the tries does not stop the switch. False when
// the value could not be stored: nothing else is done then.
bool SwitchArchive(bool on);
