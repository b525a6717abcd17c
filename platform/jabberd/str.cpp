// Small text helpers that accept NULL where the C library would crash.
#include "jabberd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

extern "C" {

JAPI int j_strcmp(const char* a, const char* b) {
    if (!a || !b) return -1;
    int r = std::strcmp(a, b);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

JAPI int j_strcasecmp(const char* a, const char* b) {
    if (!a || !b) return -1;
    int r = strcasecmp(a, b);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

JAPI int j_strncmp(const char* a, const char* b, int i) {
    if (!a || !b) return -1;
    if (i <= 0) return 0;
    int r = std::strncmp(a, b, static_cast<size_t>(i));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

JAPI int j_strlen(const char* a) {
    if (!a) return 0;
    size_t n = std::strlen(a);
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

JAPI int j_atoi(const char* a, int def) {
    if (!a) return def;
    errno = 0;
    long v = std::strtol(a, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

JAPI char* j_strdup(const char* str) {
    if (!str) return nullptr;
    return strdup(str);
}

JAPI char* j_strreplace(const char* text, const char* find, const char* replacement) {
    if (!text) return nullptr;
    if (!find || !*find) return strdup(text);
    if (!replacement) replacement = "";
    size_t flen = std::strlen(find), rlen = std::strlen(replacement), count = 0;
    for (const char* s = std::strstr(text, find); s; s = std::strstr(s + flen, find)) ++count;
    size_t out_len = std::strlen(text) + count * rlen - count * flen;
    auto* out = static_cast<char*>(std::malloc(out_len + 1));
    if (!out) return nullptr;
    char* w = out;
    const char* r = text;
    for (const char* s = std::strstr(r, find); s; s = std::strstr(r, find)) {
        std::memcpy(w, r, static_cast<size_t>(s - r));
        w += s - r;
        std::memcpy(w, replacement, rlen);
        w += rlen;
        r = s + flen;
    }
    std::strcpy(w, r);
    return out;
}

// Returns the number of characters actually written (without the final NUL), so a
// caller that advances by the result never moves past the buffer.
JAPI int ap_vsnprintf(char* buf, size_t len, const char* format, va_list ap) {
    if (!buf || len == 0 || !format) return 0;
    int n = std::vsnprintf(buf, len, format, ap);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    if (static_cast<size_t>(n) >= len) return static_cast<int>(len - 1);
    return n;
}

JAPI int ap_snprintf(char* buf, size_t len, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = ap_vsnprintf(buf, len, format, ap);
    va_end(ap);
    return n;
}

JAPI char* strescape(pool p, const char* buf) {
    if (!buf) return nullptr;
    size_t n = 0;
    for (const char* s = buf; *s; ++s) {
        switch (*s) {
        case '&': n += 5; break;
        case '<':
        case '>': n += 4; break;
        case '\'':
        case '"': n += 6; break;
        default: n += 1;
        }
    }
    auto* out = static_cast<char*>(pmalloc(p, n + 1));
    char* w = out;
    for (const char* s = buf; *s; ++s) {
        const char* rep = nullptr;
        switch (*s) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '\'': rep = "&apos;"; break;
        case '"': rep = "&quot;"; break;
        }
        if (rep) {
            size_t k = std::strlen(rep);
            std::memcpy(w, rep, k);
            w += k;
        } else {
            *w++ = *s;
        }
    }
    *w = '\0';
    return out;
}

}  // extern "C"
