/*
 * INI profile functions with Windows semantics.
 *
 * - Section and key names compare without regard to letter case.
 * - Values are trimmed of blanks; one pair of enclosing quotes ("..." or
 *   '...') is removed on reading.
 * - A missing file (or section, or key) reads as the default.
 * - A write creates the file and the section when missing (never a missing
 *   folder) and keeps every other line of the file byte for byte: comments,
 *   blank lines and lines that are not keys.  A new section goes to the end
 *   of the file, a new key after the last key of its section.  The file's
 *   line ending is kept; a new file gets CR LF.
 * - Every call opens the file, does one operation and closes it; writes of
 *   concurrent processes are serialised and replace the file atomically.
 *
 * Code pages: the file holds text in the process ANSI code page (GetACP(),
 * UTF-8 by default; CP_GBK for the console).  The W functions convert at
 * the file boundary; the A functions exchange text in the ANSI code page.
 * A wide text that the code page cannot hold is refused with
 * ERROR_NO_UNICODE_TRANSLATION and nothing is written.
 */
#ifndef QUILLON_WIN_PROFILE_H
#define QUILLON_WIN_PROFILE_H

#include "win_types.h"

/* lpAppName NULL: all section names; lpKeyName NULL: all key names of the
 * section; each followed by a NUL, the list by a second NUL (a truncated
 * list answers nSize - 2).  Otherwise the value, or lpDefault (NULL = "",
 * trailing blanks removed), truncated to nSize - 1 characters.  Answers the
 * number of characters copied without the terminating NUL. */
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);
DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                               LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName);

/* The leading decimal integer of the value (an optional sign, then digits;
 * text without digits reads 0); nDefault when the key is absent or empty. */
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);
UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);

/* lpString NULL deletes the key; lpKeyName NULL deletes the whole section.
 * Fails with ERROR_PATH_NOT_FOUND for a missing folder, ERROR_ACCESS_DENIED
 * for a file or folder that cannot be written (a file without any write
 * permission bit counts as read-only for root too), ERROR_INVALID_PARAMETER for
 * a NULL section or file name, and for names or values that would not read
 * back as written (a line break; '=' in a key, ']' in a section; an empty key
 * or one that begins with '[' or ';'). */
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                LPCSTR lpFileName);
BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString,
                                LPCWSTR lpFileName);

/* Every "key=value" of the section (value trimmed), each followed by a NUL,
 * the list by a second NUL; truncation answers nSize - 2. */
DWORD GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize,
                                LPCSTR lpFileName);
DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize,
                                LPCWSTR lpFileName);

/* Every section name, as GetPrivateProfileString with lpAppName NULL. */
DWORD GetPrivateProfileSectionNamesA(LPSTR lpszReturnBuffer, DWORD nSize, LPCSTR lpFileName);
DWORD GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize, LPCWSTR lpFileName);

#endif
