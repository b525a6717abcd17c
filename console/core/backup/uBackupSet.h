// What a backup writes to disk and what the restore reads back: the set folder
// IMBAK_<stamp>/ with BakConf.ini, the compressed dump Database_bak.db and its
// CRC-32, the copy lists, the histories Log/backlog.txt and Log/restorelog.txt,
// Log/log.txt; and the work shared by both engines: collecting the file list,
// mapping paths between the live system and the set, copying the entries.
#pragma once

#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

// One history entry.
struct TDataLog {
    QString backtime;
    QString backtype;
    QString backsize;
    QString backdir;
};

inline constexpr const char* BakConfFile = "BakConf.ini";
inline constexpr const char* BakConfSection = "BakConf";
inline constexpr const char* DumpFile = "Database_bak.db";

// "IMBAK_" + yyyyMMddhhmmss of the moment.
QString BackupSetName(const QDateTime& moment);
// The folder with a trailing '/'.
QString WithSlash(const QString& folder);
QString WithoutSlash(const QString& folder);

// CRC-32 as zlib computes it, read in blocks of 65521 bytes; 0 for a file that
// cannot be opened. Stored in BakConf.ini as a signed 32-bit number.
std::uint32_t FileCRC32(const QString& path);

// Compresses what `source` delivers up to its end into `target` as one zlib
// stream at level 9 (what InflateStream reads), deflating pieces of 1 MB on
// several threads while the source is still read: each piece is primed with the
// 32 KB before it and ends on a byte boundary, so the pieces join into one
// stream; a few pieces are in memory at a time. `plainSize` receives the bytes
// read. False when reading, zlib or the target fails.
bool DeflateParallel(QIODevice* source, QIODevice* target, qint64* plainSize = nullptr);
bool DeflateParallel(const QByteArray& plain, QIODevice* target);

// BakConf.ini of the set folder.
int ReadBakConfInt(const QString& set, const QString& key, int defaultValue);
QString ReadBakConf(const QString& set, const QString& key, const QString& defaultValue);
// Throws EIniFileError.
void WriteBakConf(const QString& set, const QString& key, std::int64_t value);

// The dump of the set is whole: its CRC-32 is the one the backup stored in
// BakConf.ini (dbcrc), or, when that does not match or is missing, it inflates
// to its end without error.
bool DumpIsWhole(const QString& set, const QString& packed);

// The history files: an empty list for a missing file, a count that is no
// positive number or a missing section; never more entries than the file has
// sections.
QList<TDataLog> LoadHistory(const QString& path);
// Creates the folder when missing. Throws EIniFileError.
void SaveHistory(const QString& path, const QList<TDataLog>& history);
// Appends one line "<local date and time><text>" to Log/log.txt of the console folder.
void AppendRunLog(const QString& text);

// A copy list: one line per entry, GBK; a save replaces the file.
bool SaveList(const QString& path, const QStringList& lines);
QStringList LoadList(const QString& path);

// The part of the console folder before "QuillonAppServer" (with its trailing
// '/'); empty when the folder holds no such name.
QString InstallRoot();
// The upload folders a backup holds, relative to the console folder.
inline constexpr const char* UploadFolders[] = {
    "xampp/htdocs/xms/www/headpicture", "xampp/htdocs/xms/www/roompicture", "xampp/htdocs/xms/www/uploads",
    "xampp/htdocs/notice/www/upload", "xampp/htdocs/uc/www/upload",
};
// ClientConfig.db [appservice] wjgfilepath, or <console folder>FileArk/; no trailing '/'.
QString FileCabinetFolder();

// `path` moved from below `from` to below `to` when `path` is `from` itself or
// lies inside it (whole folder names, letter case ignored); nothing otherwise.
std::optional<QString> MapBelow(const QString& path, const QString& from, const QString& to);

// Every folder and file below `folder`, each folder before its contents.
void ListFolderFiles(const QString& folder, QStringList& list);
// Size of an existing file, else 0.
std::int64_t GetFileSize(const QString& path);

// The copy step of both engines. Every entry is mapped, copied (a folder is
// created), counted as done and reported; failure lines go to `failed`.
struct TCopyJob {
    QStringList entries;
    std::function<std::optional<QString>(const QString& entry)> target;  // nothing: skipped
    bool overwrite = true;  // false: an existing target is kept, without a failure line
    QStringList* done = nullptr;
    QStringList* failed = nullptr;
    QString doneListFile;   // saved after every 20th handled entry
    int first = 0;          // index to start at
    std::function<void(const QString& text)> status;
    std::function<void(int index)> progress;
};
// Runs the job; the done list is not saved at its end (the caller adds its line).
// False when it stopped because a target's file system has no room left; the
// entry it could not copy then counts as not handled.
bool CopyEntries(const TCopyJob& job);
// The failure line of one entry.
QString CopyFailedLine(const QString& source, const QString& target);
// Where a resumed copy starts: the entry equal (letter case ignored) to the last
// done line; when none is, the last entry if the done list holds any entry (the
// copy had come to its end), else 0 (it had not begun).
int ResumeIndex(const QStringList& entries, const QStringList& done);
// Progress maximum of a run by set type; nothing for types 1 and 2 without entries.
std::optional<int> MaxPositionOf(int type, qsizetype entries);
