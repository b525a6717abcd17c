// The bytes of settings files as they were before a change of several files, to
// put them back when a later step of the change fails.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// How a file that could not be put back is named to the user: it must be mended by hand.
inline constexpr const char* FileNotRestoredText = "无法恢复文件: %1";

class TFileSnapshot {
public:
    TFileSnapshot() = default;
    // Keeps each of the files (full paths).
    explicit TFileSnapshot(const QStringList& paths);
    // Keeps the file's bytes and permissions; a missing file is kept as missing.
    void Keep(const QString& path);
    // Every kept file whose bytes, permissions or existence changed is put back as
    // it was, written atomically; one that did not exist is deleted. Answers the
    // full paths of the files that could not be put back.
    QStringList Restore() const;

private:
    struct TEntry {
        QString Path;
        bool Existed = false;
        QByteArray Content;
        int Permissions = 0;
    };
    QList<TEntry> entries_;
};
