// The SMS-centre account of this installation.
//
// The SMS server sends through an account at the SMS centre. The manager checks a
// login name and password against the centre's web service (ModuleAuth, see
// Service_ORB3rd), keeps the login name and a password hash in smsdb.t_smsparam
// (rows "username" and "password", salted with the row "Param1"), and builds the
// signed jump-login address of the centre's web portal.
#pragma once

#include <QString>

class TMySqlDBFac;

// The SMS centre's addresses: the web service, the portal's jump login ("%s" takes
// the target page) and the web site's registration and forgotten-password pages.
inline constexpr const char* SmsServiceUrl = "http://sms.quillon.cn/Service_ORB3rd.asmx";
inline constexpr const char* SmsPortalLoginUrl =
    "http://smsportal.quillon.cn/index.php?m=jump&a=entlogin&tourl=%s";
inline constexpr const char* SmsRegisterUrl = "http://www.quillon.cn/index.php?m=regist&a=index";
inline constexpr const char* SmsForgotPasswordUrl =
    "http://www.quillon.cn/index.php?m=regist&a=forget";

// The reply text of an account the SMS centre accepts.
inline constexpr const char* SmsAcceptedCode = "<ReturnCode>11</ReturnCode>";

// MD5 of the text's bytes in the console's code page, 32 lower-case hex digits.
QString SmsMD5Hex(const QString& text);
// SmsMD5Hex of the three joined without separators.
QString SmsPasswordHash(const QString& loginName, const QString& password, const QString& salt);

class TSMSMgr {
public:
    // The factory defaults to the root object's smsdb factory.
    explicit TSMSMgr(TMySqlDBFac* factory = nullptr) : Factory(factory) {}

    // True when the SMS centre accepts the account. A refused account, a SOAP
    // fault, a failed connection and a time-out give false; `errorText` then says
    // why (empty for a plain refusal).
    bool LoginAccount(const QString& loginName, const QString& password,
                      QString* errorText = nullptr);
    // The account's PID for the stored login name, password hash and Param1; -1
    // when the centre does not accept them or cannot be reached.
    int QueryAccountPID(const QString& loginName, const QString& loginPwd, const QString& auth,
                        QString* errorText = nullptr);
    // The integer between the first <PID> and the first </PID>; -1 without one.
    static int ParsePID(const QString& reply);
    // The portal's jump-login address for the PID at the current time.
    QString BuildPortalLoginUrl(int pid) const;
    // The same at a given Unix time.
    QString BuildPortalLoginUrl(int pid, qint64 unixTime) const;

    // Stored values; empty when they cannot be read.
    QString GetParam1();
    QString GetUserName();
    QString GetPassword();
    // Stores the login name and the hash of the password salted with Param1, both
    // or neither; false without Param1 or when a statement fails.
    bool SaveAccount(const QString& loginName, const QString& password);
    // Empties both rows, both or neither.
    bool ClearAccount();

    void OpenRegisterPage();
    bool OpenForgotPasswordPage();

    // Where the SMS centre is reached, and how long one call may take.
    QString ServiceUrl = SmsServiceUrl;
    QString PortalLoginUrl = SmsPortalLoginUrl;
    int TimeoutMs = 30000;

private:
    TMySqlDBFac* Fac() const;
    // ModuleAuth with the three values; the reply text, or empty with errorText set.
    bool ModuleAuth(const QString& loginName, const QString& loginPwd, const QString& auth,
                    QString& reply, QString* errorText);
    QString ReadParam(const QString& sql);
    bool WriteAccount(const QString& loginName, const QString& passwordHash);

    TMySqlDBFac* Factory;
};
