/*
 * Service control manager.
 *
 * The registry is a folder (QUILLON_SCM_DIR, default /var/lib/quillon/scm):
 *   services/<name>.conf   one record per service (name compared without
 *                          regard to case), changed under the lock file
 *   status/<name>.status   the last reported status, replaced atomically
 *   run/<name>.sock        the control socket of a running service process
 *   logs/<name>.log        standard output and error of the service process
 *   eventlog.log           the event log copy (win_eventlog.h)
 *
 * StartService spawns the image detached (own session, working folder "/")
 * with QUILLON_SCM_DIR, QUILLON_SCM_SERVICE and QUILLON_SCM_CONTROL (the
 * control socket) in its environment and waits until its dispatcher is
 * listening.  StartServiceCtrlDispatcher fails with
 * ERROR_FAILED_SERVICE_CONTROLLER_CONNECT in a program that the manager did
 * not start.  A service whose process has ended reads as STOPPED.
 *
 * A service created with QUILLON_SERVICE_PLAIN_PROGRAM in its type is an
 * ordinary program (a database server, say): it reads RUNNING while its
 * process lives; STOP and SHUTDOWN send SIGTERM to its process group, then
 * SIGKILL when it is still alive after QUILLON_SCM_KILL_GRACE_MS
 * (default 20000).
 */
#ifndef QUILLON_WIN_SERVICE_H
#define QUILLON_WIN_SERVICE_H

#include "win_types.h"

#ifdef __cplusplus
#include <optional>
#include <string>
#include <vector>
#endif

typedef struct SC_HANDLE__ *SC_HANDLE;
typedef struct SERVICE_STATUS_HANDLE__ *SERVICE_STATUS_HANDLE;

#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_LOCK 0x0008u
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010u
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020u
#define SC_MANAGER_ALL_ACCESS 0xF003Fu

#define DELETE 0x00010000u
#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_PAUSE_CONTINUE 0x0040u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_USER_DEFINED_CONTROL 0x0100u
#define SERVICE_ALL_ACCESS 0xF01FFu

#define SERVICE_WIN32_OWN_PROCESS 0x00000010u
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020u
#define SERVICE_INTERACTIVE_PROCESS 0x00000100u
/* Our own flag: the image is a plain program, not a service program. */
#define QUILLON_SERVICE_PLAIN_PROGRAM 0x00010000u

#define SERVICE_BOOT_START 0x0u
#define SERVICE_SYSTEM_START 0x1u
#define SERVICE_AUTO_START 0x2u
#define SERVICE_DEMAND_START 0x3u
#define SERVICE_DISABLED 0x4u

#define SERVICE_ERROR_IGNORE 0x0u
#define SERVICE_ERROR_NORMAL 0x1u
#define SERVICE_ERROR_SEVERE 0x2u
#define SERVICE_ERROR_CRITICAL 0x3u

#define SERVICE_NO_CHANGE 0xFFFFFFFFu

#define SERVICE_STOPPED 0x1u
#define SERVICE_START_PENDING 0x2u
#define SERVICE_STOP_PENDING 0x3u
#define SERVICE_RUNNING 0x4u
#define SERVICE_CONTINUE_PENDING 0x5u
#define SERVICE_PAUSE_PENDING 0x6u
#define SERVICE_PAUSED 0x7u

#define SERVICE_CONTROL_STOP 0x1u
#define SERVICE_CONTROL_PAUSE 0x2u
#define SERVICE_CONTROL_CONTINUE 0x3u
#define SERVICE_CONTROL_INTERROGATE 0x4u
#define SERVICE_CONTROL_SHUTDOWN 0x5u

#define SERVICE_ACCEPT_STOP 0x1u
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x2u
#define SERVICE_ACCEPT_SHUTDOWN 0x4u

#define SERVICE_CONFIG_DESCRIPTION 1u

typedef struct _SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

typedef struct _SERVICE_DESCRIPTIONW {
    LPWSTR lpDescription;
} SERVICE_DESCRIPTIONW, *LPSERVICE_DESCRIPTIONW;

typedef struct _SERVICE_DESCRIPTIONA {
    LPSTR lpDescription;
} SERVICE_DESCRIPTIONA, *LPSERVICE_DESCRIPTIONA;

typedef void(WINAPI *LPSERVICE_MAIN_FUNCTIONW)(DWORD dwNumServicesArgs, LPWSTR *lpServiceArgVectors);
typedef void(WINAPI *LPSERVICE_MAIN_FUNCTIONA)(DWORD dwNumServicesArgs, LPSTR *lpServiceArgVectors);
typedef void(WINAPI *LPHANDLER_FUNCTION)(DWORD dwControl);

typedef struct _SERVICE_TABLE_ENTRYW {
    LPWSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
} SERVICE_TABLE_ENTRYW, *LPSERVICE_TABLE_ENTRYW;

typedef struct _SERVICE_TABLE_ENTRYA {
    LPSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
} SERVICE_TABLE_ENTRYA, *LPSERVICE_TABLE_ENTRYA;

/* ------------------------------------------------------------ the manager */

/* lpMachineName must be NULL or empty.  Creates the registry folder when
 * missing; ERROR_ACCESS_DENIED when it cannot be created, or when rights
 * beyond connect/enumerate are asked for and it cannot be written. */
SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess);

/* lpBinaryPathName is a command line: a quoted program, or the longest
 * run of words that names an existing file, then the arguments.  Load-order
 * groups, tags, dependencies and accounts are accepted and not used.
 * ERROR_SERVICE_EXISTS, ERROR_DUPLICATE_SERVICE_NAME, ERROR_INVALID_NAME,
 * ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_INVALID_PARAMETER. */
SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
                         LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCWSTR lpDependencies,
                         LPCWSTR lpServiceStartName, LPCWSTR lpPassword);
SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCSTR lpBinaryPathName,
                         LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCSTR lpDependencies,
                         LPCSTR lpServiceStartName, LPCSTR lpPassword);
/* ERROR_SERVICE_DOES_NOT_EXIST for an unknown name. */
SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess);
SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess);
/* A stopped service is removed at once; a running one is marked for
 * deletion and removed once it is found stopped. */
BOOL DeleteService(SC_HANDLE hService);
/* SERVICE_CONFIG_DESCRIPTION only: NULL text keeps, "" removes. */
BOOL ChangeServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo);
BOOL ChangeServiceConfig2A(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo);
/* Arguments are not passed on.  ERROR_SERVICE_ALREADY_RUNNING,
 * ERROR_SERVICE_DISABLED, ERROR_FILE_NOT_FOUND (image missing),
 * ERROR_SERVICE_REQUEST_TIMEOUT (the process ended, or did not reach its
 * dispatcher within QUILLON_SCM_START_TIMEOUT_MS, default 30000). */
BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR *lpServiceArgVectors);
BOOL StartServiceA(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR *lpServiceArgVectors);
/* Delivers the control to the service's handler and answers its status
 * afterwards.  ERROR_SERVICE_NOT_ACTIVE, ERROR_INVALID_SERVICE_CONTROL (not
 * accepted now), ERROR_SERVICE_CANNOT_ACCEPT_CTRL (pending states, or no
 * handler yet), ERROR_SERVICE_REQUEST_TIMEOUT (the handler did not return
 * within 30 s). */
BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus);
BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus);
BOOL CloseServiceHandle(SC_HANDLE hSCObject);

/* ------------------------------------------------------- the service side */

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW *lpServiceStartTable);
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA *lpServiceStartTable);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus);

#ifdef __cplusplus
namespace quillon::win::scm {

/* What the command quillon-sc shows of a service. */
struct ServiceInfo {
    std::string name, display_name, description, image; // UTF-8
    DWORD type = 0, start_type = 0;
    bool marked_for_delete = false;
    SERVICE_STATUS status{};
    DWORD pid = 0; // 0 when not running
};

/* Every registered service, ordered by name.  Removes services marked for
 * deletion that have stopped. */
std::vector<ServiceInfo> list_services();
std::optional<ServiceInfo> find_service(const std::string &name);
/* Text of a state value: "STOPPED", "START_PENDING", ... */
const char *state_name(DWORD state);
/* The registry folder this process uses: QUILLON_SCM_DIR or its default. */
std::string registry_folder();

} // namespace quillon::win::scm
#endif

#endif
