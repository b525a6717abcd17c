/*
 * Escapes values for quoted SQL texts and turns times, numbers and request nodes into strings. The
 * escapers share one loop that puts a backslash before a given character; sql_text stacks them in
 * a fixed order, and like_literal adds a layer for pattern characters beneath it.
 */
#include "ledgra_text.h"

#include <cstdio>
#include <cstring>

namespace {

// Puts a backslash before every occurrence of `c`.
std::string EscapeChar(const std::string& text, char c) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char ch : text) {
        if (ch == c) out += '\\';
        out += ch;
    }
    return out;
}

}  // namespace

std::string ReplaceSlashMarks(const std::string& text) { return EscapeChar(text, '\\'); }

std::string ReplaceQuotationMarks(const std::string& text) {
    // The second pass leaves the first one's work alone, since each adds only backslashes: a"b'c
    // becomes a\"b\'c.
    return EscapeChar(EscapeChar(text, '"'), '\'');
}

std::string strtolower(const std::string& text) {
    std::string out(text.c_str());  // ends at the first zero byte
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

char* timestamp(time_t t, char* buf, std::size_t size) {
    if (t == static_cast<time_t>(-1) || !buf) return nullptr;
    struct tm tm;
    if (!localtime_r(&t, &tm)) return nullptr;
    int n = std::snprintf(buf, size, "%d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // snprintf returns the length it wanted to write, so n equal to size already means a cut text:
    // a 19-character time needs a size of 20.
    if (n < 0 || static_cast<std::size_t>(n) >= size) return nullptr;
    return buf;
}

std::string timestamp(time_t t) {
    char buf[64];
    const char* s = timestamp(t, buf, sizeof buf);
    return s ? std::string(s) : std::string();
}

char* itoa(int value, char* buf, std::size_t size) {
    if (!buf) return nullptr;
    int n = std::snprintf(buf, size, "%d", value);
    if (n < 0 || static_cast<std::size_t>(n) >= size) return nullptr;
    return buf;
}

std::string itoa(int value) { return std::to_string(value); }

std::string j_string(const char* s) { return s ? std::string(s) : std::string(); }

std::string get_tag_stringdata(xmlnode node, const char* name) {
    xmlnode x = name ? xmlnode_get_tag(node, name) : node;
    if (!x) return std::string();
    return j_string(xmlnode_get_data(x));
}

std::string get_tag_intdata(xmlnode node, const char* name) {
    std::string s = get_tag_stringdata(node, name);
    return s.empty() ? std::string("0") : s;
}

// Backslashes go first; the other order would double those just put before quotes, and the quote
// would end the SQL text.
std::string sql_text(const std::string& value) { return ReplaceQuotationMarks(ReplaceSlashMarks(value)); }

std::string like_literal(const std::string& value) {
    std::string pattern;
    pattern.reserve(value.size() + 4);
    for (char c : value) {
        if (c == '\\' || c == '%' || c == '_') pattern += '\\';
        pattern += c;
    }
    // Two layers are needed because the SQL text loses one level of backslashes before LIKE reads
    // it: 50% becomes 50\% as a pattern and 50\\% in the statement.
    return sql_text(pattern);
}
