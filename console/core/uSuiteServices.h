// The suite's services as the console installs, starts and stops them: their
// install scripts and the orders of the batches run by the root object.
#pragma once

#include "uShareTypes.h"

#include <QString>

// One service with the script that registers it, run in its folder.
struct TServiceInstaller {
    const char* service;
    const char* script;
    const char* folder;  // below the console folder; empty: the console folder itself
    bool inIMServerFolder;  // the folder is the IM server's instead
};

inline constexpr const char* MySqlServiceName = "QuillonMysql";
inline constexpr const char* IMServiceName = "QuillonDIDazura";

// In the order the services are installed.
inline constexpr TServiceInstaller ServiceInstallers[] = {
    {"QuillonMysql", "mysql_installservice.sh", "xampp/mysql/", false},
    {"QuillonDIDazura", "Install_QlIMService.sh", "", true},
    {"QuillonFileArkServer", "Install_QuillonFileArkServer.sh", "netfilesServer/", false},
    {"QuillonOfflineServer", "Install_QuillonOfflineServer.sh", "offlineServer/", false},
    {"QuillonP2PServer", "Install_QuillonP2PServer.sh", "p2p_trans/", false},
    {"QuillonTransferServer", "Install_QuillonTransferServer.sh", "p2p_trans/", false},
    {"QuillonApache", "apache_installservice.sh", "xampp/apache/", false},
    {"QuillonConfigServer", "Install_QuillonConfigServer.sh", "", false},
    {PushMsgServiceName, "InstallPushMsgService.sh", "PushMsgService/", false},
    {SMSServiceName, "Install_QuillonSMSServer.sh", "SMSSend/", false},
};

// Start order; the push service only while its program exists, the SMS sender last.
inline constexpr const char* ServiceStartOrder[] = {
    "QuillonMysql",     "QuillonDIDazura",       "QuillonFileArkServer",
    "QuillonOfflineServer", "QuillonApache",     "QuillonP2PServer",
    "QuillonTransferServer", "QuillonConfigServer", PushMsgServiceName,
};
// Stop order: the database server is never stopped, the console keeps working on it.
inline constexpr const char* ServiceStopOrder[] = {
    "QuillonDIDazura",  "QuillonFileArkServer", "QuillonOfflineServer",
    "QuillonP2PServer", "QuillonTransferServer", "QuillonApache",
    "QuillonConfigServer", PushMsgServiceName, SMSServiceName,
};

// The push-message program, below the console folder; its service takes part only
// while it exists.
inline constexpr const char* PushMsgProgram = "PushMsgService/pushmsgservice";

// Program names of the IM server and of its service host, in the IM server folder.
inline constexpr const char* IMServerProgram = "didazura";
inline constexpr const char* ServiceHostProgram = "qlimservice";

// Polls of a service's state after a start or stop request, one a second.
inline constexpr int ServiceSwitchTries = 30;
