// Records passed between the console's SQL builder, result readers, managers and
// pages, and the constant tables of the suite's services and of the status display.
#pragma once

#include <QString>
#include <cstdint>

// Date-time as the console stores it: days since 30 December 1899, time as fraction.
using TDateTime = double;
// Colour value in blue-green-red byte order ($00BBGGRR).
using TColor = std::uint32_t;

// One user as read from t_user, t_user_info and t_enterprise_dept.
struct TEditUser {
    QString PID;
    QString JID;
    QString AccountID;
    QString UserName;
    QString LoginName;
    QString Password;
    QString NickName;
    QString BirthDay;
    QString DepartmentPath;
    QString DeptID;
    QString DeptMapping;
    QString DeptName;
    int IsAdmin = 0;
    int superadmin = 0;
    QString Title;
    QString Tel;
    QString TelAreaCode;
    QString TelExt;
    QString Fax;
    QString FaxAreaCode;
    QString FaxExt;
    QString Mobile;
    QString Email;
    QString Country;
    QString City;
    QString District;
    QString Province;
    QString Addr;
    QString Memo;
};

// The enterprise record of t_enterprise and t_enterprise_info.
struct TEntInfo {
    QString AccountName;
    QString AccountNameExt;
    QString Domain;
    QString HomeUrl;
    QString Industry;
    QString SubIndustry;
    QString Province;
    QString City;
    QString District;
    QString Addr;
    TDateTime CreateDate = 0;
    QString memo;
    QString LawOnwer;
    QString Tel;
    QString Email;
    QString QQ;
    int DomainBeChange = 0;
    QString EnterpriseId;

    // Empty strings, zero date, 0: the state before a read fills it.
    void Clear() { *this = TEntInfo{}; }
};

// The user chosen in the user picker.
struct TTranUserRcd {
    QString PID;
    QString UserName;
    QString JID;
};

// Data object attached to one row of the user picker's search list.
class TTranUserInfo {
public:
    QString PID;
    QString UserName;
    QString JID;
};

// LDAP connection settings ([ldap] of LDAP/ldap.ini).
struct TLDAPInfo {
    QString server;
    QString port;
    QString basedn;
    QString filter;
    QString userdn;
    QString userpwd;
    bool issafe = false;
};

// Video-meeting add-on settings (v2.ini [V2Config]).
struct TV2ConfigInfo {
    QString IP;
    QString Port;
    QString APIIP;
    QString APIPort;
    QString User;
    QString Pwd;

    bool operator==(const TV2ConfigInfo&) const = default;
};

// File-cabinet quota row of t_fa_filearkconfigtable; sizes in bytes.
struct TFileArkRcd {
    QString Unused;
    QString AccountID;
    QString Domain;
    std::int64_t TotalFileArkSize = 0;
    std::int64_t DomainFileArkSize = 0;
    std::int64_t PersonFileArkSize = 0;
    std::int64_t EachPersonFileArkSize = 0;
    std::int64_t Reserved5 = 0;  // the insert writes 0 for UsedPersonFileArkSize instead
    std::int64_t ConferenceFileArkSize = 0;
    std::int64_t EachConferenceFileArkSize = 0;
    std::int64_t Reserved8 = 0;  // the insert writes 0 for UsedConferenceFileArkSize instead
};

// One row of the service status page: the service bits it shows, its button and label.
struct TNametag {
    int mask;
    const char* button;
    const char* label;
};

// One state of a status row: colour and text (UTF-8).
struct TLabelStatus {
    int state;
    TColor colour;
    const char* text;
};

// The suite's Windows services by bit: entry i has bit 2^i.
inline constexpr int ServiceCount = 8;
inline constexpr const char* ServiceNames[ServiceCount] = {
    "QuillonMysql",        "QuillonApache",        "QuillonDIDazura",  "QuillonConfigServer",
    "QuillonFileArkServer", "QuillonOfflineServer", "QuillonP2PServer", "QuillonTransferServer",
};
inline constexpr int ServiceBits[ServiceCount] = {1, 2, 4, 8, 16, 32, 64, 128};

// Services of the suite without a bit.
inline constexpr const char* PushMsgServiceName = "RI_DidaVurOredoza";
inline constexpr const char* SMSServiceName = "quillonsmsserver";

inline constexpr int StatusRowCount = 6;
inline constexpr TNametag StatusRows[StatusRowCount] = {
    {4, "Btn_IM", "LblG_IM"},       {48, "Btn_wjg", "LblG_wjg"}, {192, "Btn_trans", "LblG_trans"},
    {2, "Btn_web", "LblG_web"},     {1, "Btn_db", "LblG_db"},    {8, "Btn_sys", "LblG_sys"},
};

inline constexpr int StatusStateCount = 5;
inline constexpr TLabelStatus StatusStates[StatusStateCount] = {
    {-100, 0x7D7D7D, "等待状态检测"},
    {-99, 0x000000, "...正在检测服务状态"},
    {1, 0x00B3F7, "当前状态：服务已停止"},
    {2, 0x679F39, "当前状态：运行正常"},
    {4, 0x00B3F7, "服务运行异常，不能正常使用 "},
};
