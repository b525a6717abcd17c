// Small routines that pages and managers share: standard icons, loading a picture
// file into a label, the desktop's special folders, a byte-size text, deleting files
// by extension, and the request that makes the web application reload the
// organisation data after the databases changed. The two standard message boxes
// (ShowWarning, ShowWarning2) are in uDialogs.h.
#pragma once

#include <QDate>
#include <QIcon>
#include <QString>

#include <cstdint>

class QLabel;

// The standard icon of kind 0 (warning), 1 (error), 2 (information) or 3 (question);
// a null icon for any other kind.
QIcon GetStdIcon(int kind);

// Empties the label's picture, then shows the file in it when it exists and `kind`
// is "png", "bmp" or "gif" (exactly); a GIF is animated. False, with the picture left
// empty, for another kind, a missing file or bytes that do not decode.
bool LoadImageFile(QLabel* image, const QString& file, const QString& kind);

enum class TSpecialFolder { Desktop, Documents };
// The folder's path; empty when the desktop has no such folder.
QString GetSpecialFolderPath(TSpecialFolder folder);

// "1.5KB", "3GB", "1024B": the count in the largest unit it exceeds, rounded to two
// decimals (a tie to the even digit), written without trailing zeros.
QString FormatByteSize(std::int64_t bytes);

// Deletes the files of that extension ("log" or ".log", any letter case; ".*" every
// file) in the folder and all its sub-folders, making every file it meets writable
// first. Stops at the first file it cannot delete and answers false; a missing or
// empty folder answers true. Folders are never removed, and a link is never followed.
bool DeleteFilesByExt(const QString& folder, const QString& extension);

// Asks the web application to reload the organisation data: an HTTP GET of the
// published [SmartORBWs] OrgRefURL with its two %s filled with the enterprise's
// AccountID (empty unless exactly one enterprise) and the MD5 of today's date
// "yyyymmdd". Sends nothing when the address is empty; every failure is swallowed.
void RequestOrgRefresh();
// The address RequestOrgRefresh asks for: "%s" takes the account id, then the key,
// "%%" is a percent sign. Empty when the format is empty, asks for a third text or
// holds another conversion.
QString OrgRefreshUrl(const QString& format, const QString& accountId, const QDate& today);
