/*
 * Event log: each entry goes to syslog with the event source as ident and
 * is appended to the file eventlog.log in the service control manager's
 * folder (QUILLON_SCM_DIR, see win_service.h), one line per entry:
 *
 *   time<TAB>pid<TAB>source<TAB>type<TAB>category<TAB>event id<TAB>text...
 *
 * time is local "YYYY-MM-DD HH:MM:SS", type one of ERROR, WARNING,
 * INFORMATION, AUDIT_SUCCESS, AUDIT_FAILURE, then one field per insertion
 * string (UTF-8; backslash, tab, CR and LF written as \\ \t \r \n).
 */
#ifndef QUILLON_WIN_EVENTLOG_H
#define QUILLON_WIN_EVENTLOG_H

#include "win_types.h"

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

/* lpUNCServerName must be NULL or empty (the local computer). */
HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName);
/* Raw data (dwDataSize, lpRawData) is not recorded.  Answers TRUE once the
 * entry reached syslog; a file that cannot be written is passed over. */
BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR *lpStrings, LPVOID lpRawData);
BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCSTR *lpStrings, LPVOID lpRawData);
BOOL DeregisterEventSource(HANDLE hEventLog);

#endif
