/*
 * Processes: snapshots of the running processes, creation, opening,
 * termination, exit codes and the running program's own file name.
 */
#ifndef QUILLON_WIN_PROCESS_H
#define QUILLON_WIN_PROCESS_H

#include "win_sync.h"
#include "win_types.h"

#define TH32CS_SNAPPROCESS 0x00000002u
#define PROCESS_TERMINATE 0x0001u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define SYNCHRONIZE 0x00100000u
#define PROCESS_ALL_ACCESS 0x001FFFFFu
#define ERROR_NO_MORE_FILES 18L
#define ERROR_BAD_LENGTH 24L

typedef struct tagPROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    WCHAR szExeFile[MAX_PATH];
} PROCESSENTRY32W, *LPPROCESSENTRY32W;

typedef struct tagPROCESSENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    CHAR szExeFile[MAX_PATH];
} PROCESSENTRY32, *LPPROCESSENTRY32;

/* A snapshot of the processes from /proc, in process id order.  szExeFile
 * is the base name of the process's executable (/proc/PID/exe, or its
 * command name when that link cannot be read); zombies and kernel threads
 * are left out.  Free the snapshot with CloseHandle.  dwSize must be set
 * to the structure's size (otherwise ERROR_BAD_LENGTH); the end of the
 * list answers FALSE with ERROR_NO_MORE_FILES. */
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
BOOL Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe);
BOOL Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe);
BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE *lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE *lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

/* Starts a program with posix_spawn.  lpApplicationName is the program,
 * used as it is: never searched on PATH, and a relative one is taken from
 * the caller's current folder, not from lpCurrentDirectory.  Without it the
 * first word of lpCommandLine is, searched on PATH when it has no '/'.
 * lpCommandLine is split with Windows quoting rules; without it the program
 * is run without arguments.  No descriptor but 0-2 is inherited.  A custom
 * environment block is not supported (ERROR_INVALID_PARAMETER).  The child
 * is reaped by this layer; hProcess reports its end and exit code, hThread
 * stands for the same process.  Failures: ERROR_FILE_NOT_FOUND,
 * ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT,
 * ERROR_DIRECTORY (working folder). */
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

/* A handle of a running process (ERROR_INVALID_PARAMETER when there is
 * none with that id).  The handle keeps to that process even when its id
 * is later reused. */
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
/* SIGKILL; the exit code is what GetExitCodeProcess reports afterwards.
 * A process that has already ended answers ERROR_ACCESS_DENIED. */
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
/* STILL_ACTIVE while the process runs. */
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

/* The full path of the executable a process runs (/proc/PID/exe; one
 * replaced or deleted since it started is named by the path it had).  On
 * entry *lpdwSize is the buffer's size in characters, on return the length
 * of the path without its NUL; a short buffer fails with
 * ERROR_INSUFFICIENT_BUFFER, a process that has ended with
 * ERROR_ACCESS_DENIED.  dwFlags must be 0. */
BOOL QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, PDWORD lpdwSize);

/* hModule NULL only: the running program's full path (/proc/self/exe).
 * A short buffer receives nSize - 1 characters and a NUL, answers nSize
 * and sets ERROR_INSUFFICIENT_BUFFER. */
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

#endif
