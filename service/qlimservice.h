/*
 * QlIMService: the service host "QuillonDIDazura".  It installs and removes
 * itself with the service control manager and, while the service runs (or
 * in the console with -debug), keeps the programs listed in appconfig.ini
 * beside its executable running.
 */
#ifndef QUILLON_QLIMSERVICE_H
#define QUILLON_QLIMSERVICE_H

#include "jabberd/stop_bound.h"
#include "windows_compat.h"

#include <string>
#include <vector>

/* Service name, display name and event-log source. */
extern const WCHAR kServiceName[];
/* Description shown by the service manager. */
extern const WCHAR kServiceDescription[];
/* The program kept running when appconfig.ini lists none: the IM server. */
extern const WCHAR kDefaultProgram[];
/* The program list beside the executable. */
extern const WCHAR kAppConfigFile[];

/* Operation codes of the error record. */
#define QLIM_ERROR_OPEN_MANAGER 6025
#define QLIM_ERROR_OPEN_SERVICE 6026
#define QLIM_ERROR_DELETE_SERVICE 6027
#define QLIM_ERROR_CREATE_SERVICE 6030

/* Room of an error text, terminator included. */
#define QLIM_ERROR_TEXT 200

/* What a failed installation operation tells its caller: first the Windows
 * error of the failing call, then the operation's own code; the text is the
 * operation's message, ":" and the system's message for the Windows error. */
struct ERROR_INFO {
    LONG code;
    WCHAR text[QLIM_ERROR_TEXT];
};

/* SetErrorRecord flags. */
#define QLIM_ERR_SYSTEM 1u  /* code := last error, its system message appended */
#define QLIM_ERR_MESSAGE 2u /* the formatted message first */

/* One program to keep running. */
struct APP_INFO {
    WCHAR processname[64]; /* executable file name as the process list shows it */
    WCHAR filepath[256];   /* full path, started without arguments */
};
typedef std::vector<APP_INFO> CAppInfoArray;

/* Set by -debug: the watchdog reports no service status. */
extern BOOL g_bDebug;

/* The command line: -install, -uninstall, -debug, -? (also with '/', any
 * letter case; only the first argument counts); anything else hands the
 * process to the service control manager. */
int wmain(int argc, WCHAR **argv);

void CmdInstallService();
void CmdRemoveService();
/* Registers the service with `exePath` as its image; not started. */
BOOL InstallService(ERROR_INFO *err, LPCWSTR exePath);
/* Stops the service (waiting as long as its stop may take: KillAfterTermMs()
 * and a margin) and removes it. */
BOOL UninstallService(ERROR_INFO *err);
/* Fills `err` (when given): QLIM_ERR_MESSAGE puts the printf-style message
 * first, QLIM_ERR_SYSTEM takes the calling thread's last error as code and
 * appends its system message (after ":" when both are set). */
void SetErrorRecord(ERROR_INFO *err, DWORD flags, LPCWSTR format, ...);
/* The system's message for `code` without line breaks, into a buffer of
 * QLIM_ERROR_TEXT characters. */
void FormatSystemError(WCHAR *text, DWORD code);

void WINAPI ServiceMain(DWORD argc, LPWSTR *argv);
void WINAPI ServiceCtrlHandler(DWORD control);
BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint);
/* The watchdog: starts every listed program that has no process, looks
 * again every 100 ms, and ends the listed programs when the service stops. */
void ServiceWorker();

/* Reads appconfig.ini beside the executable into `list`; answers COUNT. */
int LoadAppList(CAppInfoArray &list);
/* The same for the appconfig.ini in `folder` (ending with '/'). */
int LoadAppListFrom(const WCHAR *folder, CAppInfoArray &list);
/* The id of the first process whose executable name is `name` exactly and,
 * when `file` is given, that runs that program file (its full path, links
 * resolved), or 0.  The watchdog passes each entry's filepath: a process of
 * the same name from another installation is not this one's program. */
DWORD FindProcessByName(LPCWSTR name, LPCWSTR file = nullptr);
/* How long the listed programs get to end after SIGTERM when the service
 * stops, before SIGKILL: the IM server's own stop bound and a margin. */
constexpr DWORD kStopMarginMs = 5000;
constexpr DWORD kKillAfterTermMs = kImServerStopSeconds * 1000 + kStopMarginMs;
/* kKillAfterTermMs, or the milliseconds that QLIMSERVICE_KILL_AFTER_MS
 * names (tests give the programs less time so). */
DWORD KillAfterTermMs();
/* Ends every process of a listed program (its name and its program file):
 * SIGTERM first, SIGKILL to those still alive after KillAfterTermMs().  As a
 * service it reports STOP_PENDING meanwhile, with a new checkpoint each
 * second and a wait hint that covers the rest of the wait. */
void KillApps();

/* The folder of the running executable, ending with '/'. */
std::wstring ExecutableFolder();
/* One entry of `type` with one insertion string under the service's source. */
void WriteEventLog(WORD type, const std::wstring &text);
/* Text on standard output in the console's code page. */
void ConsoleWrite(const std::wstring &text);

#endif
