#include "win_text.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iconv.h>

namespace {

std::atomic<UINT> g_acp{0};

UINT initial_acp() {
    const char *env = std::getenv("QUILLON_ACP");
    if (env && std::strtoul(env, nullptr, 10) == CP_GBK)
        return CP_GBK;
    return CP_UTF8;
}

UINT resolve(UINT cp) {
    if (cp != CP_ACP)
        return cp;
    UINT acp = g_acp.load();
    if (acp == 0) {
        acp = initial_acp();
        g_acp.store(acp);
    }
    return acp;
}

void append_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes UTF-8; counts invalid sequences (each becomes U+FFFD).
std::wstring utf8_decode(std::string_view s, std::size_t *bad) {
    std::wstring out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        int len = 0;
        char32_t c = 0, min = 0;
        if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; min = 0x80; }
        else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; min = 0x800; }
        else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; min = 0x10000; }
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (t & 0x3F);
        }
        if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        if (ok) {
            out += static_cast<wchar_t>(c);
            i += len;
        } else {
            out += L'\uFFFD';
            if (bad)
                ++*bad;
            ++i;
        }
    }
    return out;
}

bool utf8_encode(std::wstring_view s, std::string &out) {
    out.clear();
    out.reserve(s.size());
    bool ok = true;
    for (wchar_t w : s) {
        char32_t c = static_cast<char32_t>(w);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += '?';
            ok = false;
        } else {
            append_utf8(out, c);
        }
    }
    return ok;
}

struct Iconv {
    iconv_t cd;
    Iconv(const char *to, const char *from) : cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

std::wstring gbk_decode(std::string_view s, std::size_t *bad) {
    std::wstring out;
    Iconv cv("WCHAR_T", "GBK");
    if (!cv.ok()) {
        if (bad)
            *bad += s.size();
        return std::wstring(s.size(), L'\uFFFD');
    }
    char *in = const_cast<char *>(s.data());
    size_t inleft = s.size();
    wchar_t buf[256];
    while (inleft > 0) {
        char *o = reinterpret_cast<char *>(buf);
        size_t oleft = sizeof buf;
        size_t r = iconv(cv.cd, &in, &inleft, &o, &oleft);
        out.append(buf, (sizeof buf - oleft) / sizeof(wchar_t));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            out += L'\uFFFD';
            if (bad)
                ++*bad;
            ++in;
            --inleft;
            iconv(cv.cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

// Encodes to GBK; characters that GBK cannot hold become '?', counted in bad.
std::string gbk_encode(std::wstring_view s, std::size_t *bad) {
    std::string out;
    Iconv cv("GBK", "WCHAR_T");
    if (!cv.ok()) {
        if (bad)
            *bad += s.size();
        return std::string(s.size(), '?');
    }
    char *in = reinterpret_cast<char *>(const_cast<wchar_t *>(s.data()));
    size_t inleft = s.size() * sizeof(wchar_t);
    char buf[512];
    while (inleft > 0) {
        char *o = buf;
        size_t oleft = sizeof buf;
        size_t r = iconv(cv.cd, &in, &inleft, &o, &oleft);
        out.append(buf, sizeof buf - oleft);
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            out += '?';
            if (bad)
                ++*bad;
            in += sizeof(wchar_t);
            inleft -= sizeof(wchar_t);
            iconv(cv.cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

std::wstring decode_counting(std::string_view bytes, UINT cp, std::size_t *bad) {
    return resolve(cp) == CP_GBK ? gbk_decode(bytes, bad) : utf8_decode(bytes, bad);
}

std::string encode_counting(std::wstring_view text, UINT cp, std::size_t *bad) {
    if (resolve(cp) == CP_GBK)
        return gbk_encode(text, bad);
    std::string out;
    if (!utf8_encode(text, out) && bad)
        ++*bad;
    return out;
}

bool known_codepage(UINT cp) { return cp == CP_ACP || cp == CP_UTF8 || cp == CP_GBK; }

} // namespace

UINT GetACP() { return resolve(CP_ACP); }

BOOL SetProcessAnsiCodePage(UINT codepage) {
    if (codepage != CP_UTF8 && codepage != CP_GBK) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    g_acp.store(codepage);
    return TRUE;
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    if (!known_codepage(CodePage) || !lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 ||
        cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string_view in = cbMultiByte == -1
                              ? std::string_view(lpMultiByteStr, std::char_traits<char>::length(lpMultiByteStr) + 1)
                              : std::string_view(lpMultiByteStr, static_cast<std::size_t>(cbMultiByte));
    std::size_t bad = 0;
    std::wstring out = decode_counting(in, CodePage, &bad);
    if (bad && (dwFlags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (cchWideChar == 0)
        return static_cast<int>(out.size());
    if (out.size() > static_cast<std::size_t>(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    out.copy(lpWideCharStr, out.size());
    return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL *lpUsedDefaultChar) {
    if (!known_codepage(CodePage) || !lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 ||
        cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring_view in = cchWideChar == -1
                               ? std::wstring_view(lpWideCharStr, std::char_traits<wchar_t>::length(lpWideCharStr) + 1)
                               : std::wstring_view(lpWideCharStr, static_cast<std::size_t>(cchWideChar));
    std::size_t bad = 0;
    std::string out = encode_counting(in, CodePage, &bad);
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = bad ? TRUE : FALSE;
    if (cbMultiByte == 0)
        return static_cast<int>(out.size());
    if (out.size() > static_cast<std::size_t>(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    out.copy(lpMultiByteStr, out.size());
    return static_cast<int>(out.size());
}

namespace quillon::win {

std::wstring decode(std::string_view bytes, UINT codepage) {
    return decode_counting(bytes, codepage, nullptr);
}

std::optional<std::string> encode(std::wstring_view text, UINT codepage) {
    std::size_t bad = 0;
    std::string out = encode_counting(text, codepage, &bad);
    if (bad)
        return std::nullopt;
    return out;
}

std::string encode_lossy(std::wstring_view text, UINT codepage) {
    return encode_counting(text, codepage, nullptr);
}

std::wstring from_utf8(std::string_view bytes) { return utf8_decode(bytes, nullptr); }

std::string to_utf8(std::wstring_view text) {
    std::string out;
    utf8_encode(text, out);
    return out;
}

std::string fs_path(LPCSTR path) {
    if (!path)
        return {};
    if (resolve(CP_ACP) == CP_UTF8)
        return path;
    return recode(path, CP_ACP, CP_UTF8).value_or(path);
}

std::string fs_path(LPCWSTR path) { return path ? to_utf8(path) : std::string(); }

std::optional<std::string> recode(std::string_view bytes, UINT from, UINT to) {
    std::size_t bad = 0;
    std::wstring wide = decode_counting(bytes, from, &bad);
    if (bad)
        return std::nullopt;
    return encode(wide, to);
}

} // namespace quillon::win
