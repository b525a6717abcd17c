#include "uBackupSet.h"

#include "uAnsi.h"
#include "uConfig.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <zlib.h>

QString BackupSetName(const QDateTime& moment)
{
    return "IMBAK_" + moment.toString("yyyyMMddhhmmss");
}

QString WithSlash(const QString& folder)
{
    return folder.isEmpty() || folder.endsWith('/') ? folder : folder + '/';
}

QString WithoutSlash(const QString& folder)
{
    QString out = folder;
    while (out.size() > 1 && out.endsWith('/'))
        out.chop(1);
    return out;
}

std::uint32_t FileCRC32(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    QByteArray block(65521, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(block.data(), block.size());
        if (n <= 0)
            break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.constData()), static_cast<uInt>(n));
    }
    return static_cast<std::uint32_t>(crc);
}

int ReadBakConfInt(const QString& set, const QString& key, int defaultValue)
{
    bool ok = false;
    const int value = IniReadString(WithSlash(set) + BakConfFile, BakConfSection, key).trimmed().toInt(&ok);
    return ok ? value : defaultValue;
}

QString ReadBakConf(const QString& set, const QString& key, const QString& defaultValue)
{
    return IniReadString(WithSlash(set) + BakConfFile, BakConfSection, key, defaultValue);
}

void WriteBakConf(const QString& set, const QString& key, std::int64_t value)
{
    IniWriteString(WithSlash(set) + BakConfFile, BakConfSection, key, QString::number(value));
}

QList<TDataLog> LoadHistory(const QString& path)
{
    QList<TDataLog> history;
    if (!QFileInfo::exists(path))
        return history;
    const int count = IniReadString(path, "config", "count", "0").trimmed().toInt();
    for (int i = 1; i <= count; ++i) {
        const QString section = QString::number(i);
        history.append({IniReadString(path, section, "backtime"), IniReadString(path, section, "backtype"),
                        IniReadString(path, section, "backsize"), IniReadString(path, section, "backdir")});
    }
    return history;
}

void SaveHistory(const QString& path, const QList<TDataLog>& history)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    IniWriteString(path, "config", "count", QString::number(history.size()));
    for (int i = 0; i < history.size(); ++i) {
        const QString section = QString::number(i + 1);
        IniWriteString(path, section, "backtime", history[i].backtime);
        IniWriteString(path, section, "backtype", history[i].backtype);
        IniWriteString(path, section, "backsize", history[i].backsize);
        IniWriteString(path, section, "backdir", history[i].backdir);
    }
}

void AppendRunLog(const QString& text)
{
    const QString path = ConsolePath("Log/log.txt");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QStringList lines = LoadList(path);
    lines << QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss") + text;
    SaveList(path, lines);
}

bool SaveList(const QString& path, const QStringList& lines)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (const QString& line : lines)
        f.write(ToAnsi(line) + "\r\n");
    return f.commit();
}

QStringList LoadList(const QString& path)
{
    QFile f(path);
    QStringList lines;
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    for (QByteArray line : f.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        lines << FromAnsi(line);
    }
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString InstallRoot()
{
    const int at = ConsoleFolder.indexOf("QuillonAppServer");
    return at < 0 ? QString() : ConsoleFolder.left(at);
}

QString FileCabinetFolder()
{
    const QString value = ReadIniValue(ClientConfigFile, "appservice", "wjgfilepath");
    return WithoutSlash(value.isEmpty() ? ConsoleFolder + "FileArk" : value);
}

std::optional<QString> MapBelow(const QString& path, const QString& from, const QString& to)
{
    const QString base = WithoutSlash(from);
    if (base.isEmpty())
        return std::nullopt;
    if (!path.startsWith(base, Qt::CaseInsensitive))
        return std::nullopt;
    const QString rest = path.mid(base.size());
    if (!rest.isEmpty() && !rest.startsWith('/') && !base.endsWith('/'))
        return std::nullopt;  // a longer name, not a folder inside
    return WithoutSlash(to) + (base.endsWith('/') && !rest.isEmpty() ? "/" + rest : rest);
}

void ListFolderFiles(const QString& folder, QStringList& list)
{
    QDir dir(folder);
    const QFileInfoList items =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& item : items) {
        list << item.absoluteFilePath();
        if (item.isDir() && !item.isSymLink())
            ListFolderFiles(item.absoluteFilePath(), list);
    }
}

std::int64_t GetFileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

QString CopyFailedLine(const QString& source, const QString& target)
{
    return "移动文件失败：源" + source + "   目标：" + target;
}

namespace {

bool CopyFile(const QString& source, const QString& target, bool overwrite)
{
    if (QFileInfo::exists(target)) {
        if (!overwrite)
            return true;
        // Written beside the target and renamed over it, so a failed copy keeps it.
        const QString temp = target + ".part";
        QFile::remove(temp);
        if (!QFile::copy(source, temp))
            return false;
        if (!QFile::remove(target) || !QFile::rename(temp, target)) {
            QFile::remove(temp);
            return false;
        }
        return true;
    }
    return QFile::copy(source, target);
}

}  // namespace

void CopyEntries(const TCopyJob& job)
{
    int handled = 0;
    for (int i = std::max(job.first, 0); i < job.entries.size(); ++i) {
        const QString& entry = job.entries[i];
        if (job.status)
            job.status("正在复制：" + entry);
        const std::optional<QString> target = job.target(entry);
        if (!target)
            continue;
        const QFileInfo info(entry);
        bool ok = false;
        if (info.isFile())
            ok = CopyFile(entry, *target, job.overwrite);
        else if (info.isDir())
            ok = QDir().mkpath(*target);
        if (!ok)
            job.failed->append(CopyFailedLine(entry, *target));
        job.done->append(entry);
        if (++handled % 20 == 0)
            SaveList(job.doneListFile, *job.done);
        if (job.progress)
            job.progress(i);
    }
}

int ResumeIndex(const QStringList& entries, const QStringList& done)
{
    if (done.isEmpty() || entries.isEmpty())
        return 0;
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].compare(done.last(), Qt::CaseInsensitive) == 0)
            return i;
    return int(entries.size()) - 1;
}

std::optional<int> MaxPositionOf(int type, qsizetype entries)
{
    if (type == 0)
        return 100;
    if ((type == 1 || type == 2) && entries > 0)
        return int(type == 1 ? entries - 1 : entries + 99);
    return std::nullopt;
}
