/*
 * Checks an SMS-centre account over SOAP, keeps its login name and password hash in the SMS
 * database and builds the signed portal address. The salted hash links the parts: a login check
 * salts with the current time and sends that salt along, while saving salts with the stored
 * Param1, so a later query must send Param1 as its auth. Database work goes through the factory
 * that Fac picks; a null factory counts as a failed read or write.
 */
#include "uSMSMgr.h"

#include "QLCommon.h"
#include "Service_ORB3rd.h"
#include "uDBFactory.h"
#include "uDatabases.h"
#include "uEntity.h"
#include "uSqlExecute.h"
#include "uSqlText.h"
#include "uWebLinks.h"

#include <QDateTime>

namespace {

// Shared with the SMS portal, which checks the jump-login address with them.
constexpr const char* kPortalCheckSalt = "plume";
constexpr const char* kPortalHashSalt = "an.corvalue.brisk";
constexpr const char* kPortalTargetPage = "index.php?m=acc&a=index";
constexpr const char* kModuleInfo = "<UserData><ModuleID>2</ModuleID></UserData>";

// Typed text goes into hand-built XML; an unescaped "<" or "&" in a login name would break the
// request.
QString XmlText(const QString& value)
{
    return value.toHtmlEscaped();
}

}  // namespace

QString SmsMD5Hex(const QString& text)
{
    return MD5Hex(text);
}

QString SmsPasswordHash(const QString& loginName, const QString& password, const QString& salt)
{
    return SmsMD5Hex(loginName + password + salt);
}

TMySqlDBFac* TSMSMgr::Fac() const
{
    if (Factory)
        return Factory;
    return RootDatabases() ? RootDatabases()->SMSFactory() : nullptr;
}

// True means that the service answered, not that it accepted the account; callers search the reply
// for SmsAcceptedCode. errorText is overwritten after a successful call too, so an old message
// does not linger.
bool TSMSMgr::ModuleAuth(const QString& loginName, const QString& loginPwd, const QString& auth,
                         QString& reply, QString* errorText)
{
    reply.clear();
    const auto proxy = GetService_ORB3rdSoap(ServiceUrl);
    if (!proxy) {
        if (errorText)
            *errorText = "No SMS-centre address: " + ServiceUrl;
        return false;
    }
    proxy->SetTimeout(TimeoutMs);
    const QString userData = "<UserData><LoginName>" + XmlText(loginName) +
                             "</LoginName><LoginPwd>" + XmlText(loginPwd) + "</LoginPwd><Auth>" +
                             XmlText(auth) + "</Auth></UserData>";
    const TSoapReply answer = proxy->ModuleAuth(userData, kModuleInfo);
    if (errorText)
        *errorText = answer.Error;
    if (!answer.Ok)
        return false;
    reply = answer.Result;
    return true;
}

bool TSMSMgr::LoginAccount(const QString& loginName, const QString& password, QString* errorText)
{
    // Taken once, because the same string is the salt of the hash and the Auth value sent with it;
    // a second reading of the clock could differ.
    const QString auth = QDateTime::currentDateTime().toString("yyyyMMddHHmmss");
    QString reply;
    if (!ModuleAuth(loginName, SmsPasswordHash(loginName, password, auth), auth, reply,
                    errorText))
        return false;
    return reply.contains(SmsAcceptedCode);
}

int TSMSMgr::QueryAccountPID(const QString& loginName, const QString& loginPwd,
                             const QString& auth, QString* errorText)
{
    QString reply;
    if (!ModuleAuth(loginName, loginPwd, auth, reply, errorText) ||
        !reply.contains(SmsAcceptedCode))
        return -1;
    return ParsePID(reply);
}

int TSMSMgr::ParsePID(const QString& reply)
{
    const qsizetype open = reply.indexOf("<PID>");
    const qsizetype close = reply.indexOf("</PID>");
    if (open < 0 || close < 0)
        return -1;
    // For "<PID>42</PID>" open is 0, start 5 and close 7, so two characters are read. Empty or
    // reversed tags give -1, as do text that is no number and a number too large for int.
    const qsizetype start = open + 5;
    if (close <= start)
        return -1;
    bool ok = false;
    const int pid = reply.mid(start, close - start).toInt(&ok);
    return ok ? pid : -1;
}

QString TSMSMgr::BuildPortalLoginUrl(int pid) const
{
    return BuildPortalLoginUrl(pid, QDateTime::currentSecsSinceEpoch());
}

QString TSMSMgr::BuildPortalLoginUrl(int pid, qint64 unixTime) const
{
    const QString u = QString::number(pid);
    const QString t = QString::number(unixTime);
    const QString c = SmsMD5Hex(t + kPortalCheckSalt).left(10);
    // h covers the PID, the time and c, so it fits only this combination. c itself is the first
    // ten hex digits of the digest of time and salt.
    const QString h = SmsMD5Hex(u + c + t + kPortalHashSalt);
    const QByteArray q = ("&h=" + h + "&u=" + u + "&t=" + t + "&c=" + c).toUtf8().toBase64();
    // The Base64 text is a query value of the portal's address: its "+", "/" and
    // "=" are encoded, so that the portal reads back the same text.
    const QString tourl =
        URLEncode(kPortalTargetPage) + "&hash=" + URLEncode(QString::fromLatin1(q));
    // The target page is encoded, so its "?" and "&" become %3F and %26, while "&hash=" stays bare
    // and starts a parameter of its own. The template is copied because replace works in place.
    QString url = PortalLoginUrl;
    return url.replace("%s", tourl);
}

QString TSMSMgr::ReadParam(const QString& sql)
{
    TMySqlDBFac* fac = Fac();
    QString value;
    if (!fac || !fac->Connect() || !fac->Execute->Query(sql))
        return value;
    TEntity(&fac->DataModule()).GetField(0, value);
    return value;
}

QString TSMSMgr::GetParam1()
{
    TMySqlDBFac* fac = Fac();
    return fac ? ReadParam(fac->SqlText->SelectSmsParam("Param1")) : QString();
}

QString TSMSMgr::GetUserName()
{
    TMySqlDBFac* fac = Fac();
    return fac ? ReadParam(fac->SqlText->SelectSmsParam("username")) : QString();
}

QString TSMSMgr::GetPassword()
{
    TMySqlDBFac* fac = Fac();
    return fac ? ReadParam(fac->SqlText->SelectSmsParam("password")) : QString();
}

bool TSMSMgr::WriteAccount(const QString& loginName, const QString& passwordHash)
{
    TMySqlDBFac* fac = Fac();
    if (!fac)
        return false;
    // One transaction covers both rows, so a login name is not left beside the hash of another
    // account.
    TTransaction t(*fac);
    if (t.Failed())
        return false;
    t.ExecSQL(fac->SqlText->UpdateSmsParam("username", loginName));
    t.ExecSQL(fac->SqlText->UpdateSmsParam("password", passwordHash));
    return t.Commit();
}

bool TSMSMgr::SaveAccount(const QString& loginName, const QString& password)
{
    TMySqlDBFac* fac = Fac();
    if (!fac || !fac->Connect())
        return false;
    const QString param1 = ReadParam(fac->SqlText->SelectSmsParam1());
    // Without Param1 there is no salt for the hash, so the stored account stays as it was.
    if (param1.isEmpty())
        return false;
    return WriteAccount(loginName, SmsPasswordHash(loginName, password, param1));
}

bool TSMSMgr::ClearAccount()
{
    TMySqlDBFac* fac = Fac();
    if (!fac || !fac->Connect())
        return false;
    // Param1 is not touched here, so a later SaveAccount can still read its salt.
    return WriteAccount(QString(), QString());
}

void TSMSMgr::OpenRegisterPage()
{
    ShellOpen(SmsRegisterUrl);
}

bool TSMSMgr::OpenForgotPasswordPage()
{
    ShellOpen(SmsForgotPasswordUrl);
    return true;
}
