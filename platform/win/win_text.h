/*
 * Text conversion between wide text (wchar_t, UTF-32) and the code pages of
 * this layer (CP_UTF8, CP_GBK; CP_ACP means GetACP()).
 */
#ifndef QUILLON_WIN_TEXT_H
#define QUILLON_WIN_TEXT_H

#include "win_types.h"

#ifdef __cplusplus
#include <optional>
#include <string>
#include <string_view>
#endif

#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

/* As on Windows: cbMultiByte / cchWideChar -1 means NUL-terminated (the
 * NUL is converted too); a zero output size asks for the size needed.
 * Invalid input bytes become U+FFFD unless MB_ERR_INVALID_CHARS is given
 * (then ERROR_NO_UNICODE_TRANSLATION).  A character the code page cannot
 * hold becomes '?' and *lpUsedDefaultChar is set. */
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL *lpUsedDefaultChar);

#ifdef __cplusplus
namespace quillon::win {

/* Bytes in `codepage` to wide text; invalid bytes become U+FFFD. */
std::wstring decode(std::string_view bytes, UINT codepage = CP_ACP);
/* Wide text to bytes in `codepage`; nullopt when a character cannot be held. */
std::optional<std::string> encode(std::wstring_view text, UINT codepage = CP_ACP);
/* Wide text to bytes in `codepage`, characters it cannot hold as '?'. */
std::string encode_lossy(std::wstring_view text, UINT codepage = CP_ACP);
/* Shorthands for UTF-8. */
std::wstring from_utf8(std::string_view bytes);
std::string to_utf8(std::wstring_view text);
/* File-system path (UTF-8 bytes on Linux) of a path given as ANSI or wide text. */
std::string fs_path(LPCSTR path);
std::string fs_path(LPCWSTR path);
/* Bytes from one code page to another; nullopt when a character is lost. */
std::optional<std::string> recode(std::string_view bytes, UINT from, UINT to);

} // namespace quillon::win
#endif

#endif
