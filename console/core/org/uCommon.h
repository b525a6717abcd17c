// Administrator login and enterprise state: the console-wide login values, the
// check of a login, the passwords of the user accounts and their storage mode, the
// enterprise record, the organisation guide and the online members. Each routine
// runs on the organisation factory of the root object and swallows its errors: a
// database that cannot be reached gives the failure value.
#pragma once

#include "uShareTypes.h"

#include <QList>
#include <QString>

#include <functional>

// Console-wide login state, reset by CheckCommandLine.
extern QString CurAccountID;  // "-1" until an enterprise is known
extern QString EntDomain;
extern QString EntName;
extern QString AdminUserName;
extern QString AdminLoginName;
extern QString AdminPID;
extern bool LoggedIn;
extern bool GuideMode;

// Texts of a refused login.
inline constexpr const char* LoginNoSuchUser = "用户不存在";
inline constexpr const char* LoginWrongPassword = "密码不正确";
inline constexpr const char* LoginNotSuperAdmin = "您不是超级管理员帐户";

// The password as the user columns hold it in MD5 mode: the MD5 digest of its
// UTF-8 bytes, the bytes the database's md5() hashes when the mode is switched on.
QString PasswordDigest(const QString& password);
// The password a login or password change compares: the digest in MD5 mode.
QString StoredPasswordOf(const QString& typed, bool md5Mode);

// The login name and password (already digested in MD5 mode) of a super
// administrator of the current enterprise; on success the administrator's PID and
// the enterprise are loaded. A refusal sets one of the three texts above; a
// database that cannot be reached leaves the text as it was.
bool CheckAdminLogin(const QString& loginName, const QString& password, QString& errorText);
// True when the user's password matches, also when the database cannot be reached.
bool CheckUserPassword(const QString& pid, const QString& password);
// Password and IM password of the user := password; runs on the connection the
// preceding CheckUserPassword opened.
bool SetUserPassword(const QString& pid, const QString& password);
// Current AccountID := the first enterprise's, when there is one.
void LoadAccountID();
// The enterprise record (cleared when it cannot be read), the enterprise name and
// domain and the administrator's names; the current AccountID becomes accountId.
void LoadEnterpriseInfo(const QString& accountId, TEntInfo& info);
QString GetEnterpriseName(const QString& accountId);
// Enterprise and information rows in one transaction; an enterprise without an
// information row gets one. False when anything failed: nothing is changed then.
bool SaveEnterpriseInfo(const QString& accountId, const TEntInfo& info);
bool EnterpriseIdExists(const QString& accountId);
// The organisation guide is pending while its step is below 2 (no row: 0). Runs
// on the connection its caller has just opened.
bool IsOrgGuidePending();
bool SetOrgGuideIndex(int guideIndex);
// Reads the password mode ("PwdType" guide row with GuideIndex 1: MD5), writes it
// into the server-list template and its published copies and keeps it in the root
// object's MD5 login flag.
bool LoadPasswordMode();
// Work a password change hands over to be done inside its transaction, after its
// statements and before the commit; false rolls the change back.
using TBeforeCommit = std::function<bool()>;
// Every password becomes its MD5 digest and the mode MD5, in one transaction.
// Refused when the mode is MD5 already: digests of digests would lock everyone out.
bool EnableMD5Passwords(const TBeforeCommit& beforeCommit = nullptr);
// Every password back to its default and the mode plain, in one transaction.
bool DisableMD5Passwords(const TBeforeCommit& beforeCommit = nullptr);
bool ResetAllPasswords(const TBeforeCommit& beforeCommit = nullptr);

// One line of the online members' list.
struct TOnlineUser {
    QString UserName;
    QString Dept;
    QString Title;
    QString LoginDate;
    QString UserStatus;
};
// total := the enterprise's live users; users := the online ones, last row of the
// result first. Nothing changes when the database cannot be reached.
void LoadOnlineUsers(const QString& accountId, QList<TOnlineUser>& users, int& total);
// One statement on the organisation database and one on the conference database,
// so that neither connection is dropped for idleness.
void KeepDatabaseAlive();
