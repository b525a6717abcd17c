#include "uUtils.h"

#include "QLCommon.h"
#include "uConfig.h"
#include "uDBFactory.h"
#include "uEntity.h"
#include "uIMRoot.h"
#include "uSqlExecute.h"
#include "uSystem.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>

namespace {

constexpr std::int64_t KB = 1024;
constexpr std::int64_t MB = 1024 * KB;
constexpr std::int64_t GB = 1024 * MB;
// How long the organisation refresh waits for the web application.
constexpr int kOrgRefreshTimeoutMs = 10000;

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

// The enterprise's AccountID when the organisation database holds exactly one.
QString SoleAccountID()
{
    if (!IMRoot || !IMRoot->OrgFac || !IMRoot->Entity)
        return QString();
    TMySqlDBFac& factory = *IMRoot->OrgFac;
    if (!factory.Connect())
        return QString();
    QString accountId;
    // A failed statement gives the session back and is logged by the executor.
    if (factory.Execute->Query("select AccountID from t_enterprise"))
        IMRoot->Entity->GetField(0, accountId);
    return accountId;
}

void HttpGet(const QString& url)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kOrgRefreshTimeoutMs, &loop, &QEventLoop::quit);
    TWaitScope wait;
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    reply->abort();
    reply->deleteLater();
}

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

QString OrgRefreshUrl(const QString& format, const QString& accountId, const QDate& today)
{
    const QString values[] = {accountId, MD5Hex(today.toString("yyyyMMdd"))};
    int used = 0;
    QString url;
    for (int i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            url += format[i];
            continue;
        }
        const QChar next = i + 1 < format.size() ? format[i + 1] : QChar();
        ++i;
        if (next == '%')
            url += '%';
        else if ((next == 's' || next == 'S') && used < 2)
            url += values[used++];
        else
            return QString();
    }
    return url;
}

void RequestOrgRefresh()
{
    try {
        const QString format = ReadPublishedServerCfg("SmartORBWs", "OrgRefURL");
        if (format.isEmpty())
            return;
        const QString url = OrgRefreshUrl(format, SoleAccountID(), QDate::currentDate());
        if (!url.isEmpty())
            HttpGet(url);
    } catch (...) {
    }
}
