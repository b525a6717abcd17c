// Small routines that pages and managers share: standard icons, loading a picture
// file into a label, the desktop's special folders, a byte-size text, deleting files
// by extension or a whole folder's files, checks and shortenings of texts, dates in
// the short format, new GUID names, registering a library and the application's
// title. The two standard message boxes (ShowWarning, ShowWarning2) are in uDialogs.h.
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
// Deletes every file under the folder tree; folders stay; undeletable files are skipped.
bool DeleteFolderFiles(const QString& folder);

// Online rate: 100 when part equals total (also 0 of 0); 1 for a share below one
// per cent that is not 0; otherwise the per cent truncated.
int Percent(double total, double part);
// A department path without its leading backslash; with more than five parts
// (split at backslashes and blanks) the second part, "..", and the last part.
QString ShortenPath(const QString& path);
// Backquote, backslash, double quote, single quote, semicolon or slash.
bool HasUnsafeChars(const QString& text);
// The same without the slash.
bool HasUnsafeSqlChars(const QString& text);

// Short date format of the process: dates without an explicit format use it.
extern QString ShortDateFormat;
QString DateToStr(const QDate& date);
QDate StrToDate(const QString& text);

// A new GUID as 32 lower-case hexadecimal digits.
QString NewGuidName();

// Loads the library, calls its DllRegisterServer (doRegister) or DllUnregisterServer
// without arguments and unloads it again. True when the entry point answered 0;
// false when the library cannot be loaded or lacks the entry point.
bool RegisterComServer(const QString& libraryFile, bool doRegister);

// Application title as shown in captions (set at start, replaced in OEM mode).
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();
