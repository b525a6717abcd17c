/*
 * Answers the console's questions about login, passwords, enterprise and online users by running
 * SQL on the organisation factory, and keeps the login and enterprise values in the globals below.
 * A read connects, runs its query and takes the result from the root object's shared Reader, so a
 * result has to be read before the next query starts. Enterprise saves and mass password changes
 * go through a TTransaction instead, and the password changes let the caller add work before the
 * commit. A successful login sets AdminPID and then calls LoadEnterpriseInfo, which fills the
 * names and refreshes the pages.
 */
#include "uCommon.h"

#include "uConfig.h"
#include "uConfigTemplates.h"
#include "uConsoleSettings.h"
#include "uDBFactory.h"
#include "uDatabases.h"
#include "uEntity.h"
#include "uOrgMgr.h"
#include "uPageRefresh.h"
#include "uSqlExecute.h"
#include "uSqlText.h"
#include "uUtils.h"

#include <QCryptographicHash>
#include <QDebug>

// CheckAdminLogin looks a login name up within this account, so LoadAccountID or
// LoadEnterpriseInfo has to replace the start value before a login can find its user.
QString CurAccountID = "-1";
// LoadEnterpriseInfo asks for the domain only while this is empty; once filled, it is kept across
// later calls.
QString EntDomain;
QString EntName;
QString AdminUserName;
QString AdminLoginName;
// Has to be set before LoadEnterpriseInfo runs, because the administrator's names are looked up by
// it.
QString AdminPID;
bool LoggedIn = false;
bool GuideMode = false;

namespace {

TMySqlDBFac& OrgFac()
{
    return *RootDatabases()->OrgFactory();
}

const TMySqlText& OrgText()
{
    return *RootDatabases()->OrgFactory()->SqlText;
}

// Runs a query on the organisation factory, already connected, and reads its
// first column when it gave exactly one row.
QString OrgField(const QString& sql, int column = 0)
{
    // Stays empty when no single row came back, which callers take as "not found"; a row whose
    // column is empty looks the same to them.
    QString value;
    OrgFac().Execute->Query(sql);
    RootDatabases()->Reader()->GetField(column, value);
    return value;
}

// Text that is no number counts as 0, so a missing guide row reads as step 0 or as plain password
// mode: "" gives 0, " 1 " gives 1.
int ToIntOrZero(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

// Commits when the statements ran and the caller's work before the commit
// succeeded; otherwise the transaction rolls back when it ends.
bool CommitAfter(TTransaction& change, const TBeforeCommit& beforeCommit)
{
    // Failures of earlier statements are picked up here, which is why callers can issue several
    // ExecSQL calls in a row without testing each one.
    if (change.Failed())
        return false;
    // An empty function object tests false and is skipped. A callback runs while the transaction
    // is still open, so its false can still undo the statements.
    if (beforeCommit && !beforeCommit())
        return false;
    return change.Commit();
}

// The passwords back to their defaults and the mode plain.
bool ResetPasswordsToDefaults(const TBeforeCommit& beforeCommit)
{
    TTransaction change(OrgFac());
    if (change.Failed())
        return false;
    // Both statements belong in one transaction: plain defaults stored while the mode still says
    // MD5 would be compared with digests and match nobody. With the guide row gone,
    // LoadPasswordMode reads 0 and so the plain mode.
    change.ExecSQL(OrgText().ResetAllPasswords());
    change.ExecSQL(OrgText().DeletePwdTypeGuide());
    return CommitAfter(change, beforeCommit);
}

// Texts in the user columns are UTF-8, the database's md5() hashes those bytes.
QString Md5OfUtf8(const QString& text)
{
    // toHex gives 32 lower-case digits, the same form as MySQL's md5(), so a digest made here
    // compares equal to one made by the database.
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

}  // namespace

QString PasswordDigest(const QString& password)
{
    return Md5OfUtf8(password);
}

// Typed text passes through here once before it reaches CheckAdminLogin, which hands its password
// on as given; a digest of a digest would match no stored value.
QString StoredPasswordOf(const QString& typed, bool md5Mode)
{
    return md5Mode ? PasswordDigest(typed) : typed;
}

// Narrows the login in three queries: name to PID, PID with password, then the super administrator
// flag, each with its own refusal text. False with errorText unchanged means that the connection
// failed or an exception was caught.
bool CheckAdminLogin(const QString& loginName, const QString& password, QString& errorText)
{
    if (!OrgFac().Connect())
        return false;
    try {
        const QString pid = OrgField(OrgText().SelectUserPIDByLoginName(CurAccountID, loginName));
        if (pid.isEmpty()) {
            errorText = QString::fromUtf8(LoginNoSuchUser);
            return false;
        }
        OrgFac().Connect();
        if (OrgField(OrgText().CheckLoginPassword(pid, password)).isEmpty()) {
            errorText = QString::fromUtf8(LoginWrongPassword);
            return false;
        }
        OrgFac().Connect();
        if (OrgField(OrgText().SelectSuperAdminFlag(pid)) != "1") {
            errorText = QString::fromUtf8(LoginNotSuperAdmin);
            return false;
        }
        // Set before the enterprise is loaded, as LoadEnterpriseInfo needs it for the names.
        // LoggedIn is not touched here.
        AdminPID = pid;
        // The record is dropped afterwards; the call is made for the globals it fills and the page
        // refresh. It catches its own exceptions, so an enterprise that cannot be read does not
        // turn the accepted login into a refusal.
        TEntInfo info;
        LoadEnterpriseInfo(CurAccountID, info);
        return true;
    } catch (const std::exception& e) {
        qDebug().noquote() << "CheckAdminLogin:" << e.what();
        return false;
    }
}

bool CheckUserPassword(const QString& pid, const QString& password)
{
    if (!OrgFac().Connect())
        return true;
    OrgFac().Execute->Query(OrgText().CheckUserPassword(pid, password));
    return RootDatabases()->Reader()->GetRecordCount() != 0;
}

bool SetUserPassword(const QString& pid, const QString& password)
{
    return OrgFac().Execute->ExecSQL(OrgText().UpdateUserPassword(pid, password));
}

void LoadAccountID()
{
    if (!OrgFac().Connect())
        return;
    const QString accountId = OrgField(OrgText().SelectFirstAccountID());
    // Without a first enterprise the previous ID stays, "-1" on a fresh start.
    if (!accountId.isEmpty())
        CurAccountID = accountId;
}

void LoadEnterpriseInfo(const QString& accountId, TEntInfo& info)
{
    try {
        if (EntDomain.isEmpty())
            EntDomain = TOrgMgr().GetEnterpriseDomain(accountId);
        // Cleared before connecting, so that a failed connection does not leave the caller with
        // another enterprise's data.
        info.Clear();
        if (!OrgFac().Connect())
            return;
        OrgFac().Execute->Query(OrgText().SelectEnterpriseInfo(accountId));
        // The record is taken out of the Reader before GetEnterpriseName runs its own query
        // through the same Reader.
        RootDatabases()->Reader()->ReadEntInfo(info);
        EntName = GetEnterpriseName(accountId);
        QString userName, loginName;
        int superAdmin = 0;
        TOrgMgr().GetUserNames(AdminPID, userName, superAdmin, loginName);
        AdminUserName = userName;
        AdminLoginName = loginName;
        // Reached only when nothing above threw; after an exception the current account stays as
        // it was and the pages are not refreshed.
        CurAccountID = accountId;
        RootPages()->RefreshEntInfo();
    } catch (const std::exception& e) {
        qDebug().noquote() << "LoadEnterpriseInfo:" << e.what();
    }
}

QString GetEnterpriseName(const QString& accountId)
{
    if (!OrgFac().Connect())
        return QString();
    // Starts empty, so an enterprise that is not found gives an empty name.
    TEntInfo info;
    try {
        OrgFac().Execute->Query(OrgText().SelectEnterpriseInfo(accountId));
        RootDatabases()->Reader()->ReadEntInfo(info);
    } catch (const std::exception& e) {
        qDebug().noquote() << "GetEnterpriseName:" << e.what();
    }
    return info.AccountName;
}

bool SaveEnterpriseInfo(const QString& accountId, const TEntInfo& info)
{
    TTransaction change(OrgFac());
    if (change.Failed())
        return false;
    change.ExecSQL(OrgText().UpdateEnterprise(accountId, info));
    // The insert stands before the update so that an enterprise without an information row has one
    // for the update to fill; in the reverse order the update would find no row and the data would
    // be lost.
    change.ExecSQL(OrgText().InsertEnterpriseInfoRow(accountId));
    change.ExecSQL(OrgText().UpdateEnterpriseInfo(accountId, info));
    if (!change.Commit())
        return false;
    // The cached name and the pages follow only after the commit, so a save that was rolled back
    // is never shown.
    EntName = info.AccountName;
    RootPages()->RefreshEntInfo();
    return true;
}

bool EnterpriseIdExists(const QString& accountId)
{
    if (!OrgFac().Connect())
        return false;
    return !OrgField(OrgText().SelectEnterpriseId(accountId)).isEmpty();
}

bool IsOrgGuidePending()
{
    // Column 1 holds the step: "1" gives 1 < 2 and is pending, "2" is not. Text that is no number
    // counts as 0 and so as pending.
    return ToIntOrZero(OrgField(OrgText().SelectOrgGuide(), 1)) < 2;
}

bool SetOrgGuideIndex(int guideIndex)
{
    if (!OrgFac().Connect())
        return false;
    OrgFac().Execute->Query(OrgText().SelectOrgGuide());
    // Decides between insert and update, since updating a row that is not there would store
    // nothing; it is read before the next statement runs on the connection.
    const bool missing = RootDatabases()->Reader()->IsEmpty();
    return OrgFac().Execute->ExecSQL(missing ? OrgText().InsertOrgGuide(guideIndex)
                                             : OrgText().UpdateOrgGuide(guideIndex));
}

bool LoadPasswordMode()
{
    if (!OrgFac().Connect())
        return false;
    const bool md5 = ToIntOrZero(OrgField(OrgText().SelectPwdTypeGuide(), 1)) == 1;
    // The files are written before the settings flag changes, so an exception from any of the
    // three calls leaves the flag at its old value and gives false.
    try {
        SetMD5EnabledTemplate(md5);
        SetMD5EnabledPublished(md5);
        // The web application reads the mode from its config.php.
        GenerateUcWebConfig("config.php");
    } catch (const std::exception& e) {
        qDebug().noquote() << "LoadPasswordMode:" << e.what();
        return false;
    }
    RootSettings()->SetMD5Login(md5);
    return true;
}

bool EnableMD5Passwords(const TBeforeCommit& beforeCommit)
{
    TTransaction change(OrgFac());
    if (change.Failed())
        return false;
    // The guide row is read with a lock, so a second switch waits for this one
    // and then finds the mode already MD5.
    if (!change.Query(OrgText().SelectPwdTypeGuide() + " for update"))
        return false;
    QString guideIndex;
    RootDatabases()->Reader()->GetField(1, guideIndex);
    // Leaving without a commit ends the transaction and with it the lock. A missing row or any
    // value other than 1 counts as plain mode and goes on to the hashing.
    if (ToIntOrZero(guideIndex) == 1)
        return false;
    change.ExecSQL(OrgText().HashAllPasswords());
    // An empty value is taken as a missing row and inserts one; any other, such as "0", updates
    // the row that exists.
    change.ExecSQL(guideIndex.isEmpty() ? OrgText().InsertPwdTypeGuide()
                                        : OrgText().UpdatePwdTypeGuide());
    return CommitAfter(change, beforeCommit);
}

// A digest cannot be turned back into its password, so leaving MD5 mode means giving everyone the
// default, the same work as ResetAllPasswords.
bool DisableMD5Passwords(const TBeforeCommit& beforeCommit)
{
    return ResetPasswordsToDefaults(beforeCommit);
}

bool ResetAllPasswords(const TBeforeCommit& beforeCommit)
{
    return ResetPasswordsToDefaults(beforeCommit);
}

void LoadOnlineUsers(const QString& accountId, QList<TOnlineUser>& users, int& total)
{
    if (!OrgFac().Connect())
        return;
    OrgFac().Execute->Query(OrgText().CountUsers(accountId));
    // Taken before the second query replaces the count in the Reader.
    total = RootDatabases()->Reader()->GetFirstInt();
    users.clear();
    OrgFac().Connect();
    OrgFac().Execute->Query(OrgText().SelectOnlineUsers(accountId));
    try {
        const QList<QStringList> rows = RootDatabases()->Reader()->ReadRows(
            {"UserName", "DepartmentPath", "Title", "logindate", "UserStatus"});
        // The indexes follow the column names passed to ReadRows, so a change of that list has to
        // be carried over here. Rows A, B, C end up as C, B, A.
        for (const QStringList& row : rows)
            users.prepend({row[0], ShortenPath(row[1]), row[2], row[3], row[4]});
    } catch (const std::exception& e) {
        qDebug().noquote() << "LoadOnlineUsers:" << e.what();
    }
}

void KeepDatabaseAlive()
{
    if (OrgFac().Connect()) {
        OrgFac().Execute->Query(OrgText().PingOrgDatabase());
        RootDatabases()->Reader()->GetRecordCount();
    }
    // Independent of the first ping: the conference connection is used even when the organisation
    // database could not be reached.
    TMySqlDBFac& im = *RootDatabases()->IMFactory();
    if (im.Connect()) {
        im.Execute->Query(im.SqlText->PingConferenceDatabase());
        RootDatabases()->Reader()->GetRecordCount();
    }
}
