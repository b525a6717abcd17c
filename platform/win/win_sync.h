/*
 * Handles, events, waiting and sleeping.
 */
#ifndef QUILLON_WIN_SYNC_H
#define QUILLON_WIN_SYNC_H

#include "win_types.h"

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/* Closes any handle of this layer except service handles (CloseServiceHandle)
 * and event sources (DeregisterEventSource).  ERROR_INVALID_HANDLE for a
 * handle that is not open. */
BOOL CloseHandle(HANDLE hObject);

/* Unnamed events only: a name fails with ERROR_NOT_SUPPORTED.  An
 * auto-reset event releases one waiter and resets itself. */
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

/* Events and process handles: WAIT_OBJECT_0 when signalled (a process when
 * it has ended), WAIT_TIMEOUT, or WAIT_FAILED with the last error set. */
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
/* The first of up to MAXIMUM_WAIT_OBJECTS events and process handles that is
 * signalled: WAIT_OBJECT_0 + its index (an auto-reset event is reset, the
 * others are left as they are), WAIT_TIMEOUT, or WAIT_FAILED with the last
 * error set.  Waiting for all of them (bWaitAll) is not supported
 * (ERROR_INVALID_PARAMETER).  An event set or a child process that ends
 * wakes the wait at once; the end of a process that is not a child of this
 * one is seen within 20 ms. */
#define MAXIMUM_WAIT_OBJECTS 64
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

void Sleep(DWORD dwMilliseconds);
DWORD GetCurrentProcessId();

#endif
