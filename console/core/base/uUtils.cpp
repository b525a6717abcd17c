#include "uUtils.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStyle>
#include <QUuid>

#include <dlfcn.h>

namespace {

constexpr std::int64_t KB = 1024;
constexpr std::int64_t MB = 1024 * KB;
constexpr std::int64_t GB = 1024 * MB;

// count / unit in hundredths, a tie to the even hundredth.
std::int64_t Hundredths(std::int64_t count, std::int64_t unit)
{
    const std::int64_t whole = count / unit;
    const std::int64_t rest = (count % unit) * 100;  // below 2^37
    std::int64_t hundredths = whole * 100 + rest / unit;
    const std::int64_t beyond = (rest % unit) * 2;
    if (beyond > unit || (beyond == unit && hundredths % 2 != 0))
        ++hundredths;
    return hundredths;
}

// Clears read-only: the owner may write (and enter, for a folder). Links are left alone.
void MakeWritable(const QFileInfo& entry)
{
    if (entry.isSymLink())
        return;
    QFileDevice::Permissions p = QFile::permissions(entry.filePath());
    p |= QFileDevice::WriteOwner | QFileDevice::ReadOwner;
    if (entry.isDir())
        p |= QFileDevice::ExeOwner;
    QFile::setPermissions(entry.filePath(), p);
}

bool DeleteInFolder(const QString& folder, const QString& wantedSuffix)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                       QDir::NoDotAndDotDot,
                                   QDir::Name);
    bool answer = true;
    for (const QFileInfo& entry : entries) {
        if (!answer)
            break;
        MakeWritable(entry);
        if (entry.isDir() && !entry.isSymLink()) {
            answer = DeleteInFolder(entry.filePath(), wantedSuffix);
            continue;
        }
        const bool matches = wantedSuffix == ".*" ||
                             entry.fileName().endsWith(wantedSuffix, Qt::CaseInsensitive);
        if (matches)
            answer = QFile::remove(entry.filePath());
    }
    return answer;
}

QString g_applicationTitle;

}  // namespace

QIcon GetStdIcon(int kind)
{
    static const QStyle::StandardPixmap kIcons[] = {
        QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical,
        QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxQuestion};
    if (kind < 0 || kind > 3 || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return QIcon();
    return QApplication::style()->standardIcon(kIcons[kind]);
}

bool LoadImageFile(QLabel* image, const QString& file, const QString& kind)
{
    if (!image)
        return false;
    if (QMovie* old = image->movie()) {
        image->setMovie(nullptr);
        delete old;
    }
    image->setPixmap(QPixmap());
    if (!QFileInfo(file).isFile())
        return false;
    if (kind == "gif") {
        auto* movie = new QMovie(file, "gif", image);
        if (!movie->isValid() || !movie->jumpToFrame(0)) {
            delete movie;
            return false;
        }
        image->setMovie(movie);
        movie->start();
        return true;
    }
    if (kind != "png" && kind != "bmp")
        return false;
    QImageReader reader(file, kind.toLatin1());
    const QImage picture = reader.read();
    if (picture.isNull())
        return false;
    image->setPixmap(QPixmap::fromImage(picture));
    return true;
}

QString GetSpecialFolderPath(TSpecialFolder folder)
{
    const auto location = folder == TSpecialFolder::Desktop ? QStandardPaths::DesktopLocation
                                                            : QStandardPaths::DocumentsLocation;
    return QStandardPaths::writableLocation(location);
}

QString FormatByteSize(std::int64_t bytes)
{
    static const struct {
        std::int64_t unit;
        const char* name;
    } kUnits[] = {{GB, "GB"}, {MB, "MB"}, {KB, "KB"}};
    for (const auto& u : kUnits) {
        if (bytes <= u.unit)
            continue;
        const std::int64_t h = Hundredths(bytes, u.unit);
        QString text = QString::number(h / 100);
        if (h % 100 != 0) {
            text += '.' + QString::number(h % 100).rightJustified(2, '0');
            while (text.endsWith('0'))
                text.chop(1);
        }
        return text + u.name;
    }
    return QString::number(bytes) + "B";
}

bool DeleteFilesByExt(const QString& folder, const QString& extension)
{
    const QString wanted = extension.startsWith('.') ? extension : '.' + extension;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return true;
    return DeleteInFolder(folder, wanted);
}

bool DeleteFolderFiles(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    QString root = folder;
    if (!root.endsWith('/'))
        root += '/';
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::remove(it.next());
    return true;
}

int Percent(double total, double part)
{
    if (part == total)
        return 100;
    const double q = part / total * 100;
    if (q > 0 && q < 1)
        return 1;
    return int(q);
}

QString ShortenPath(const QString& path)
{
    const QString rest = path.startsWith('\\') ? path.mid(1) : path;
    static const QRegularExpression separators("[\\\\ ]");
    const QStringList parts = rest.split(separators, Qt::SkipEmptyParts);
    if (parts.size() > 5)
        return parts[1] + ".." + parts.last();
    return rest;
}

bool HasUnsafeSqlChars(const QString& text)
{
    for (const QChar c : text)
        if (c == '`' || c == '\\' || c == '"' || c == '\'' || c == ';')
            return true;
    return false;
}

bool HasUnsafeChars(const QString& text)
{
    return HasUnsafeSqlChars(text) || text.contains('/');
}

QString ShortDateFormat = "yyyy-MM-dd";

QString DateToStr(const QDate& date)
{
    return date.toString(ShortDateFormat);
}

QDate StrToDate(const QString& text)
{
    return QDate::fromString(text, ShortDateFormat);
}

QString NewGuidName()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

bool RegisterComServer(const QString& libraryFile, bool doRegister)
{
    void* library = dlopen(QFile::encodeName(libraryFile).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    using TEntryPoint = std::int32_t (*)();
    auto entry = reinterpret_cast<TEntryPoint>(
        dlsym(library, doRegister ? "DllRegisterServer" : "DllUnregisterServer"));
    const bool result = entry && entry() == 0;
    dlclose(library);
    return result;
}

void SetApplicationTitle(const QString& title)
{
    g_applicationTitle = title;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setApplicationDisplayName(title);
}

QString ApplicationTitle()
{
    return g_applicationTitle;
}
