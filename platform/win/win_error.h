/*
 * The system message texts of the error numbers this layer reports; the
 * calling thread's last error itself is declared in win_types.h.
 */
#ifndef QUILLON_WIN_ERROR_H
#define QUILLON_WIN_ERROR_H

#include "win_types.h"
#include <cstdarg>

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#define LANG_NEUTRAL 0x00
#define LANG_CHINESE 0x04
#define LANG_ENGLISH 0x09
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_ENGLISH_US 0x01
#define SUBLANG_CHINESE_SIMPLIFIED 0x02
#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
#define PRIMARYLANGID(l) (static_cast<WORD>(l) & 0x3ff)

#define ERROR_MR_MID_NOT_FOUND 317L

/* Only FORMAT_MESSAGE_FROM_SYSTEM is supported.  The language is Simplified
 * Chinese (the system language of the suite) unless LANG_ENGLISH is asked
 * for.  Texts end with CR LF unless a FORMAT_MESSAGE_MAX_WIDTH_MASK width is
 * given, which removes the line breaks.  With ALLOCATE_BUFFER, lpBuffer
 * receives a pointer to free with LocalFree.  Unknown numbers answer 0 with
 * ERROR_MR_MID_NOT_FOUND; a buffer too small answers 0 with
 * ERROR_INSUFFICIENT_BUFFER. */
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPWSTR lpBuffer, DWORD nSize, va_list *Arguments);
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPSTR lpBuffer, DWORD nSize, va_list *Arguments);
HANDLE LocalFree(HANDLE hMem);

#endif
