#include "uBackupSet.h"

#include "uAnsi.h"
#include "uConfig.h"
#include "uZLibStream.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

namespace {

// One piece as raw deflate data: the last piece finishes the stream, the others
// end with a sync flush so that the next piece starts on a byte boundary.
bool DeflatePiece(const char* data, qsizetype size, const char* dict, qsizetype dictSize, bool last,
                  QByteArray* out)
{
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    bool ok = dictSize == 0 ||
              deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict), static_cast<uInt>(dictSize)) == Z_OK;
    out->resize(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(size))) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(out->data());
    z.avail_out = static_cast<uInt>(out->size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    if (ok) {
        const int rc = deflate(&z, flush);
        ok = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    }
    out->resize(out->size() - z.avail_out);
    deflateEnd(&z);
    return ok;
}

}  // namespace

namespace {

// Reads up to `size` bytes, as many reads as it takes (a pipe hands out what it
// holds); false on a read error.
bool ReadPiece(QIODevice* source, qsizetype size, QByteArray* piece)
{
    piece->resize(size);
    qsizetype got = 0;
    while (got < size) {
        const qint64 n = source->read(piece->data() + got, size - got);
        if (n < 0)
            return false;
        if (n == 0)
            break;  // the end: reads from files and pipes wait for their bytes
        got += n;
    }
    piece->resize(got);
    return true;
}

// A piece on its way: the plain bytes with the window before them in front.
struct TPieceJob {
    QByteArray input;
    qsizetype window = 0;
    bool last = false;
    QByteArray out;
    bool done = false;
    bool ok = false;
};

}  // namespace

bool DeflateParallel(QIODevice* source, QIODevice* target, qint64* plainSize)
{
    constexpr qsizetype Piece = 1024 * 1024, Window = 32768;
    const unsigned threads = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 16);
    const size_t inFlight = 2 * threads;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<TPieceJob>> waiting, ordered;
    bool ending = false;

    const auto work = [&] {
        std::unique_lock guard(lock);
        while (true) {
            changed.wait(guard, [&] { return ending || !waiting.empty(); });
            if (waiting.empty())
                return;
            const std::shared_ptr<TPieceJob> job = waiting.front();
            waiting.pop_front();
            guard.unlock();
            job->ok = DeflatePiece(job->input.constData() + job->window, job->input.size() - job->window,
                                   job->input.constData(), job->window, job->last, &job->out);
            job->input = QByteArray();
            guard.lock();
            job->done = true;
            changed.notify_all();
        }
    };
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(work);
    const auto stopPool = [&] {
        {
            std::lock_guard guard(lock);
            ending = true;
        }
        changed.notify_all();
        pool.clear();
    };

    // Writes the finished pieces at the front, in order; with `all`, waits for every piece.
    bool written = target->write("\x78\xDA", 2) == 2;  // a level 9 stream with a 32 KB window
    const auto writeFinished = [&](bool all) {
        while (true) {
            std::shared_ptr<TPieceJob> job;
            {
                std::unique_lock guard(lock);
                if (ordered.empty())
                    return;
                if (!ordered.front()->done && !all && ordered.size() < inFlight)
                    return;
                changed.wait(guard, [&] { return ordered.front()->done; });
                job = ordered.front();
                ordered.pop_front();
            }
            written = written && job->ok && target->write(job->out) == job->out.size();
        }
    };
    const auto submit = [&](std::shared_ptr<TPieceJob> job) {
        {
            std::lock_guard guard(lock);
            waiting.push_back(job);
            ordered.push_back(job);
        }
        changed.notify_all();
        writeFinished(false);
    };

    uLong check = adler32(0L, Z_NULL, 0);
    qint64 total = 0;
    QByteArray window, piece;
    bool read = true;
    while (written && (read = ReadPiece(source, Piece, &piece)) && !piece.isEmpty()) {
        check = adler32_z(check, reinterpret_cast<const Bytef*>(piece.constData()), static_cast<z_size_t>(piece.size()));
        total += piece.size();
        auto job = std::make_shared<TPieceJob>();
        job->window = window.size();
        job->input = window + piece;
        window = job->input.right(Window);
        submit(job);
    }
    // The stream ends with an empty last block after the pieces.
    auto last = std::make_shared<TPieceJob>();
    last->last = true;
    submit(last);
    writeFinished(true);
    stopPool();
    if (plainSize)
        *plainSize = total;
    const char trailer[4] = {char(check >> 24), char(check >> 16), char(check >> 8), char(check)};
    return read && written && target->write(trailer, 4) == 4;
}

bool DeflateParallel(const QByteArray& plain, QIODevice* target)
{
    QBuffer source;
    source.setData(plain);
    return source.open(QIODevice::ReadOnly) && DeflateParallel(&source, target);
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

bool DumpIsWhole(const QString& set, const QString& packed)
{
    bool ok = false;
    const std::int64_t stored = ReadBakConf(set, "dbcrc", "").trimmed().toLongLong(&ok);
    if (ok && static_cast<std::uint32_t>(stored) == FileCRC32(packed))
        return true;
    QFile source(packed);
    QFile sink("/dev/null");
    return source.open(QIODevice::ReadOnly) && sink.open(QIODevice::WriteOnly) && InflateStream(&source, &sink);
}

QList<TDataLog> LoadHistory(const QString& path)
{
    QList<TDataLog> history;
    if (!QFileInfo::exists(path))
        return history;
    // A count beyond the file's sections (a damaged file) lists no more entries
    // than there are sections.
    const int count = std::min<qsizetype>(IniReadString(path, "config", "count", "0").trimmed().toInt(),
                                          IniReadSectionNames(path).size());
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

// Copies the bytes in the kernel, as cp does (copy_file_range, or read and
// write where the file systems cannot), into a new file that gets the source's
// permission bits. A target that fails half-way is removed. 0, or the error
// (errno) that stopped the copy.
int CopyNewFile(const QString& source, const QString& target)
{
    const int in = open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat info {};
    int error = 0;
    int out = -1;
    if (fstat(in, &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    else if ((out = open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) < 0)
        error = errno;
    if (out < 0) {
        close(in);
        return error;
    }
    bool inKernel = true;
    std::vector<char> buffer;
    while (!error) {
        ssize_t n = -1;
        if (inKernel) {
            n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                inKernel = false;
                buffer.resize(1 << 20);
                continue;
            }
        } else {
            n = read(in, buffer.data(), buffer.size());
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = write(out, buffer.data() + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    error = w < 0 ? errno : EIO;
                    break;
                }
                done += w;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && !error)
            error = errno;
        if (n <= 0)
            break;
    }
    if (fchmod(out, info.st_mode & 07777) != 0 && !error)
        error = errno;
    if (close(out) != 0 && !error)
        error = errno;
    close(in);
    if (error)
        unlink(QFile::encodeName(target).constData());
    return error;
}

// 0, or the error (errno) that stopped the copy.
int CopyFile(const QString& source, const QString& target, bool overwrite)
{
    if (!overwrite && QFileInfo::exists(target))
        return 0;
    // Written beside the target, hidden, and renamed to it: a failed copy keeps
    // the older target, and one that the console's end cut off leaves no part of
    // the file under its name (only the part file, which the next copy of it
    // replaces).
    const QFileInfo name(target);
    const QString temp = name.dir().filePath("." + name.fileName() + ".part");
    QFile::remove(temp);
    if (const int error = CopyNewFile(source, temp))
        return error;
    if (rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0) {
        const int error = errno;
        QFile::remove(temp);
        return error;
    }
    return 0;
}

// The folder with its parents; 0, or the error (errno) that stopped it.
int MakeFolder(const QString& folder)
{
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
    return error.value();
}

}  // namespace

bool CopyEntries(const TCopyJob& job)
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
        int error = ENOENT;
        if (info.isFile())
            error = CopyFile(entry, *target, job.overwrite);
        else if (info.isDir())
            error = MakeFolder(*target);
        // Every copy after this one would fail as well.
        if (error == ENOSPC || error == EDQUOT)
            return false;
        if (error)
            job.failed->append(CopyFailedLine(entry, *target));
        job.done->append(entry);
        if (++handled % 20 == 0)
            SaveList(job.doneListFile, *job.done);
        if (job.progress)
            job.progress(i);
    }
    return true;
}

int ResumeIndex(const QStringList& entries, const QStringList& done)
{
    if (done.isEmpty() || entries.isEmpty())
        return 0;
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].compare(done.last(), Qt::CaseInsensitive) == 0)
            return i;
    QSet<QString> names;
    for (const QString& entry : entries)
        names.insert(entry.toCaseFolded());
    // A done list with no entry of the list (only the database line of a run
    // that ended before its copy saved anything) has copied nothing yet.
    const bool copied =
        std::any_of(done.begin(), done.end(), [&](const QString& line) { return names.contains(line.toCaseFolded()); });
    return copied ? int(entries.size()) - 1 : 0;
}

std::optional<int> MaxPositionOf(int type, qsizetype entries)
{
    if (type == 0)
        return 100;
    if ((type == 1 || type == 2) && entries > 0)
        return int(type == 1 ? entries - 1 : entries + 99);
    return std::nullopt;
}
