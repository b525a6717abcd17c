// The suite's services as the console installs, starts and stops them: their
// install scripts, the orders of the batches and the batches themselves, which the
// root object runs for its installation.
#pragma once

#include "uRootLink.h"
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

// The batches over the suite's services of one installation, run from the install
// scripts in the console's folder and the IM server's. Each runs on the
// user-interface thread and does nothing while another service or script wait runs.
// The root object is the console's installation: it names the two folders, and
// RootServices() answers it (null while there is none).
class TSuiteServices {
public:
    virtual ~TSuiteServices() = default;

    // The console's folder and the IM server's, each with a trailing '/'.
    virtual QString ConsoleFolderPath() const = 0;
    virtual QString IMServerFolderPath() const = 0;

    // The push-message program exists, so its service takes part.
    bool HasPushMsgService() const;
    // Runs the install script of every service that is not registered.
    void InstallServices();
    // Runs the database server's install script; true when it ended with success.
    bool InstallMySqlService();
    // Starts every service that is not running, in the suite's order.
    void StartAllServices();
    void StartServicesExceptSMS();
    void StartSMSService();
    // Starts one service when it is not running, and tries once more when it still is not.
    void StartService(const QString& name);
    // Stops every service but the database server, in the suite's order.
    void StopAllServices();
};

inline TSuiteServices* RootServices()
{
    return TRootLink<TSuiteServices>::Get();
}
