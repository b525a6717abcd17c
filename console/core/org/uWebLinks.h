// Addresses of the web application's management pages, opened already logged in.
//
// A signed query proves the logged-in administrator to the web application: two MD5
// signatures over the login name, the stored password and a key that both sides
// know. The query is Base64 in lines of 76 characters, then percent-encoded, and
// goes into the "%s" of the address template [SmartORBWs] QuillonURL of
// DIDazuraCfg.inf. The same unit gives the plain addresses of the local download
// centre and help pages, asks the web application to reload the organisation data,
// and opens addresses in the default browser.
#pragma once

#include "uInUse.h"

#include <QString>

class QDate;
struct TEditUser;

// Actions of the management pages.
inline constexpr const char* WebActionAdmin = "quillonadmin";
inline constexpr const char* WebActionRole = "role";
inline constexpr const char* WebActionFileArk = "fileArk";
inline constexpr const char* WebActionApp = "app";
inline constexpr const char* WebActionAttrs = "attrs";
inline constexpr const char* WebActionGroup = "group";
inline constexpr const char* WebActionDeparture = "departure";
inline constexpr const char* WebActionOtherInterface = "otherinterface";

// Letters, digits, "-", "." and "_" as they are, a blank as %20, every other byte
// of the text's UTF-8 form as %XX (upper-case hexadecimal).
QString URLEncode(const QString& text);
QByteArray URLEncodeBytes(const QByteArray& bytes);

// MD5 of the text's bytes in the console's code page, 32 lower-case hex digits.
QString MD5OfText(const QString& text);

// The encoded query "username=..&k=..&v=..&action=..&client=3.0" for the login
// name (signed and sent in UTF-8) and the password (signed in its stored bytes).
// Characters of the login name that a query parser would read as syntax ("%", "&",
// "+", "=") are percent-encoded inside the query; the signatures cover the name
// itself. `date` is not used.
QString BuildSignedQuery(const QString& loginName, const QString& password,
                         const QString& date, const QString& action);

// DIDazuraCfg.inf of the console folder (with any "IMKavrel/" taken out of the
// folder); empty when that file does not exist.
QString GetServerCfgInfPath();
// Its [SmartORBWs] QuillonURL; empty without the file.
QString GetWebAdminUrlFormat();

// The template with its "%s" filled by the signed query of the user; empty when
// the user record has no PID or there is no template.
QString SignedPageUrl(const TEditUser& admin, const QString& action);
// SignedPageUrl of the logged-in administrator's record (read by AdminPID).
QString GetSignedPageUrl(const QString& action);
QString GetWebAdminUrl();
QString GetWebRoleUrl();
QString GetWebFileArkUrl();
QString GetWebAppUrl();
QString GetWebAttrsUrl();
QString GetWebGroupUrl();

// "http://" + ClientConfig.db [appservice] apache22_ip + ":" + apache22_port2 + path.
QString GetDownloadCenterUrl();
QString GetLDAPHelpUrl();
QString GetVideoMeetingHelpUrl();
QString GetSMSHelpUrl();
// The client installer: the same host on apache22_port1, "/update/Quillon_Client_Ent.exe".
QString GetClientSetupUrl();

// Asks the web application to reload the organisation data: an HTTP GET of the
// published [SmartORBWs] OrgRefURL with its two %s filled with the enterprise's
// AccountID (empty unless exactly one enterprise) and the MD5 of today's date
// "yyyymmdd". Sends nothing when the address is empty; every failure is swallowed.
void RequestOrgRefresh();
// The address RequestOrgRefresh asks for: "%s" takes the account id, then the key,
// "%%" is a percent sign. Empty when the format is empty, asks for a third text or
// holds another conversion.
QString OrgRefreshUrl(const QString& format, const QString& accountId, const QDate& today);

// Opening an address or a file in the desktop's default program. The real one goes
// to the desktop; tests put a recording one in use with TShellScope.
class TShell {
public:
    virtual ~TShell() = default;
    virtual void Open(const QString& target) = 0;
};

TShell& Shell();
using TShellScope = TInUseScope<TShell>;

// Opens the text, unless it is blank; the outcome is not examined.
void ShellOpen(const QString& target);
