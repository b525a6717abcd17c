#include "uFileSnapshot.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

TFileSnapshot::TFileSnapshot(const QStringList& paths)
{
    for (const QString& path : paths)
        Keep(path);
}

void TFileSnapshot::Keep(const QString& path)
{
    TEntry entry;
    entry.Path = path;
    QFile file(path);
    entry.Existed = QFileInfo(path).isFile();
    if (entry.Existed && file.open(QIODevice::ReadOnly)) {
        entry.Content = file.readAll();
        entry.Permissions = static_cast<int>(file.permissions());
    }
    entries_.append(entry);
}

QStringList TFileSnapshot::Restore() const
{
    QStringList failed;
    for (const TEntry& entry : entries_) {
        QFile now(entry.Path);
        if (!entry.Existed) {
            if (QFileInfo(entry.Path).isFile() && !now.remove())
                failed << entry.Path;
            continue;
        }
        if (now.open(QIODevice::ReadOnly) && now.readAll() == entry.Content &&
            static_cast<int>(now.permissions()) == entry.Permissions)
            continue;
        now.close();
        QSaveFile file(entry.Path);
        const bool opened = file.open(QIODevice::WriteOnly);
        if (opened)
            file.setPermissions(QFileDevice::Permissions(entry.Permissions));
        if (!opened || file.write(entry.Content) != entry.Content.size() || !file.commit())
            failed << entry.Path;
    }
    return failed;
}
