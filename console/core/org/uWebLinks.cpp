/*
 * Builds signed and plain addresses of the web application, asks it to refresh the organisation
 * data and opens addresses on the desktop. A signed address starts from the administrator's
 * record, is signed and encoded by BuildSignedQuery and then fills the address template; a missing
 * record or template ends the path with an empty string. ShellOpen skips blank text, so such an
 * empty result opens nothing. The record is read anew for each signed address.
 */
#include "uWebLinks.h"

#include "QLCommon.h"
#include "uAnsi.h"
#include "uCommon.h"
#include "uConfig.h"
#include "uDBFactory.h"
#include "uDatabases.h"
#include "uEntity.h"
#include "uShareTypes.h"
#include "uSqlExecute.h"
#include "uSqlText.h"
#include "uSystem.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

namespace {

// Shared with the web application, which checks the signatures with it.
constexpr const char* kSignKey = "Tq7LmPa2Xc4KdE9w";
constexpr int kBase64LineLength = 76;
// How long the organisation refresh waits for the web application.
constexpr int kOrgRefreshTimeoutMs = 10000;

QByteArray Md5Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Base64 with CR LF after every full line of 76 characters, the last one included.
QByteArray Base64Lines(const QByteArray& bytes)
{
    const QByteArray plain = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < plain.size(); i += kBase64LineLength) {
        const QByteArray line = plain.mid(i, kBase64LineLength);
        out += line;
        // Only a full line gets the line break: 57 bytes give 76 characters and a CR LF, while 58
        // bytes give 80 characters, split into 76, CR LF and 4.
        if (line.size() == kBase64LineLength)
            out += "\r\n";
    }
    return out;
}

// The login name as a query value: the bytes a query parser reads as syntax escaped.
QByteArray QueryValue(const QByteArray& value)
{
    QByteArray out;
    for (const char c : value) {
        // Escaped before the Base64 step, since a query parser splits the decoded text at these
        // characters: "a&b" goes in as "a%26b". The codes of all four have two hex digits, so no
        // zero padding is needed.
        if (c == '%' || c == '&' || c == '+' || c == '=')
            out += '%' + QByteArray::number(static_cast<unsigned char>(c), 16).toUpper();
        else
            out += c;
    }
    return out;
}

// The logged-in administrator's user record; cleared when it cannot be read.
TEditUser LoadAdminUser()
{
    TEditUser user;
    if (!RootDatabases() || !RootDatabases()->OrgFactory() || !RootDatabases()->Reader() ||
        !RootDatabases()->OrgFactory()->Connect())
        return user;
    TMySqlDBFac& fac = *RootDatabases()->OrgFactory();
    const QString sql = fac.SqlText->SelectUserDetail(AdminPID);
    if (sql.isEmpty() || !fac.Execute->Query(sql))
        return user;
    try {
        RootDatabases()->Reader()->ReadEditUser(user);
    } catch (const ESqlFieldError&) {
        // A record read half-way is dropped whole: SignedPageUrl checks the PID alone, and a PID
        // without its password would be signed as if complete.
        user = TEditUser();
    }
    return user;
}

// The enterprise's AccountID when the organisation database holds exactly one.
QString SoleAccountID()
{
    if (!RootDatabases() || !RootDatabases()->OrgFactory() || !RootDatabases()->Reader())
        return QString();
    TMySqlDBFac& factory = *RootDatabases()->OrgFactory();
    if (!factory.Connect())
        return QString();
    QString accountId;
    // A failed statement gives the session back and is logged by the executor.
    if (factory.Execute->Query("select AccountID from t_enterprise"))
        RootDatabases()->Reader()->GetField(0, accountId);
    return accountId;
}

void HttpGet(const QString& url)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The reply or the ten seconds, whichever comes first, ends the wait. The loop is the timer's
    // context, so a timer still pending at return is dropped with it.
    QTimer::singleShot(kOrgRefreshTimeoutMs, &loop, &QEventLoop::quit);
    TWaitScope wait;
    // A reply that has already finished would not signal again, and the loop would sit out the
    // whole timeout. User input is held back so that a click cannot start other work during the
    // wait.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    reply->abort();
    reply->deleteLater();
}

QString LocalWebUrl(const char* path, const char* portKey = "apache22_port2")
{
    return "http://" + ReadIniValue(ClientConfigFile, "appservice", "apache22_ip") + ":" +
           ReadIniValue(ClientConfigFile, "appservice", portKey) + path;
}

class TDesktopShell : public TShell {
public:
    void Open(const QString& target) override
    {
        // fromUserInput also accepts a local path or an address without its scheme.
        QDesktopServices::openUrl(QUrl::fromUserInput(target));
    }
};


}  // namespace

QByteArray URLEncodeBytes(const QByteArray& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : bytes) {
        // char may be signed; a byte such as 0xE4 would then be negative and c >> 4 an index
        // before the table. As unsigned it gives hex[14] and hex[4], so "%E4".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += "%20";
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

QString URLEncode(const QString& text)
{
    return QString::fromLatin1(URLEncodeBytes(text.toUtf8()));
}

QString MD5OfText(const QString& text)
{
    return MD5Hex(text);
}

QString BuildSignedQuery(const QString& loginName, const QString& password, const QString& date,
                         const QString& action)
{
    Q_UNUSED(date);
    const QByteArray u = loginName.toUtf8();
    const QByteArray k = Md5Hex(u + ToAnsi(password) + kSignKey);
    // v covers the last nine hex digits of k, so it depends on the password through k, which has
    // to be computed first. Both take u before QueryValue escapes it.
    const QByteArray v = Md5Hex(u + kSignKey + k.right(9));
    const QByteArray q = "username=" + QueryValue(u) + "&k=" + k + "&v=" + v +
                         "&action=" + action.toUtf8() + "&client=3.0";
    // The line breaks of the Base64 text are encoded too, as %0D%0A, and its "+" as %2B, so that a
    // query parser does not read it as a blank.
    return QString::fromLatin1(URLEncodeBytes(Base64Lines(q)));
}

QString GetServerCfgInfPath()
{
    QString folder = ConsoleFolder;
    // A folder "D:/App/IMKavrel/" becomes "D:/App/", and the file is looked for there.
    folder.remove("IMKavrel/", Qt::CaseInsensitive);
    const QString path = folder + ServerCfgFile;
    return QFileInfo::exists(path) ? path : QString();
}

QString GetWebAdminUrlFormat()
{
    const QString path = GetServerCfgInfPath();
    return path.isEmpty() ? QString() : IniReadString(path, "SmartORBWs", "QuillonURL");
}

QString SignedPageUrl(const TEditUser& admin, const QString& action)
{
    if (admin.PID.isEmpty())
        return QString();
    const QString format = GetWebAdminUrlFormat();
    if (format.isEmpty())
        return QString();
    const QString date = QDate::currentDate().toString("yyyyMMdd");
    QString url = format;
    return url.replace("%s", BuildSignedQuery(admin.LoginName, admin.Password, date, action));
}

QString GetSignedPageUrl(const QString& action)
{
    return SignedPageUrl(LoadAdminUser(), action);
}

QString GetWebAdminUrl() { return GetSignedPageUrl(WebActionAdmin); }
QString GetWebRoleUrl() { return GetSignedPageUrl(WebActionRole); }
QString GetWebFileArkUrl() { return GetSignedPageUrl(WebActionFileArk); }
QString GetWebAppUrl() { return GetSignedPageUrl(WebActionApp); }
QString GetWebAttrsUrl() { return GetSignedPageUrl(WebActionAttrs); }
QString GetWebGroupUrl() { return GetSignedPageUrl(WebActionGroup); }

QString GetDownloadCenterUrl() { return LocalWebUrl("/down"); }
QString GetLDAPHelpUrl() { return LocalWebUrl("/down/faqcon/26"); }
QString GetVideoMeetingHelpUrl() { return LocalWebUrl("/down/faqcon/27"); }
QString GetSMSHelpUrl() { return LocalWebUrl("/down/faqcon/24"); }
QString GetClientSetupUrl()
{
    return LocalWebUrl("/update/Quillon_Client_Ent.exe", "apache22_port1");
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
        // A "%" at the end of the format gets a null character as next, which fits no case below,
        // so the result is empty. With account 7, "a=%s&b=%s&c=100%%" gives "a=7", the digest in b
        // and "c=100%".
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

// Holds its caller until the web application answers or the timeout passes; the reply is not read.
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

TShell& Shell()
{
    static TDesktopShell desktop;
    return TInUse<TShell>::Or(desktop);
}

void ShellOpen(const QString& target)
{
    // Trimming serves the test alone; the target is passed on as given.
    if (target.trimmed().isEmpty())
        return;
    Shell().Open(target);
}
