// The storage folder of the file-cabinet and offline-file servers: kept as
// ClientConfig.db [appservice] wjgfilepath and written into both servers' settings
// (UpdateFileServerXml); the servers read it when they start again. Files already
// stored are not moved.
#pragma once

#include <QString>

inline constexpr const char* FileArkServiceName = "QuillonFileArkServer";
inline constexpr const char* OfflineServiceName = "QuillonOfflineServer";

// The folder stored now.
QString FileArkFolder();
// Stores the trimmed folder and rewrites both servers' settings. Empty on success,
// else the message for the administrator; a later step's failure leaves the earlier
// steps done.
QString SaveFileArkFolder(const QString& folder);
// Stops the file-cabinet and offline-file servers, then starts them again, in that
// order, each waiting for its state.
void RestartFileServers();
