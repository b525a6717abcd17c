#include "win_profile.h"
#include "win_internal.h"
#include "win_text.h"

#include <cerrno>
#include <cwctype>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using quillon::win::decode;
using quillon::win::encode;
using quillon::win::encode_lossy;
using quillon::win::fs_path;
using quillon::win::detail::write_all;

namespace {

// ------------------------------------------------------------ the file model

enum class Kind { Blank, Comment, Section, Key, Other };

struct Line {
    std::string raw; // the bytes of the line, its terminator included
    Kind kind = Kind::Other;
    std::wstring name;  // section or key name, trimmed
    std::wstring value; // key value, trimmed, quotes kept
};

struct IniFile {
    std::string bom;
    std::vector<Line> lines;
    std::string eol = "\r\n";
};

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring trim(std::wstring_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b]))
        ++b;
    while (e > b && (is_blank(s[e - 1]) || s[e - 1] == L'\r'))
        --e;
    return std::wstring(s.substr(b, e - b));
}

wchar_t fold(wchar_t c) {
    if (c >= L'A' && c <= L'Z')
        return static_cast<wchar_t>(c - L'A' + L'a');
    if (c < 0x80)
        return c;
    return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

void classify(Line &line) {
    std::string_view bytes = line.raw;
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r'))
        bytes.remove_suffix(1);
    std::wstring text = trim(decode(bytes));
    if (text.empty()) {
        line.kind = Kind::Blank;
    } else if (text[0] == L';') {
        line.kind = Kind::Comment;
    } else if (text[0] == L'[') {
        line.kind = Kind::Section;
        std::size_t close = text.find(L']');
        line.name = trim(std::wstring_view(text).substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
    } else if (std::size_t eq = text.find(L'='); eq != std::wstring::npos && eq > 0) {
        line.kind = Kind::Key;
        line.name = trim(std::wstring_view(text).substr(0, eq));
        line.value = trim(std::wstring_view(text).substr(eq + 1));
    } else {
        line.kind = Kind::Other;
    }
}

IniFile parse(const std::string &content) {
    IniFile f;
    std::string_view rest = content;
    if (GetACP() == CP_UTF8 && rest.substr(0, 3) == "\xEF\xBB\xBF") {
        f.bom = "\xEF\xBB\xBF";
        rest.remove_prefix(3);
    }
    std::size_t nl = rest.find('\n');
    if (nl != std::string_view::npos)
        f.eol = nl > 0 && rest[nl - 1] == '\r' ? "\r\n" : "\n";
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::size_t len = end == std::string_view::npos ? rest.size() : end + 1;
        Line line;
        line.raw = std::string(rest.substr(0, len));
        classify(line);
        f.lines.push_back(std::move(line));
        rest.remove_prefix(len);
    }
    return f;
}

std::string serialise(const IniFile &f) {
    std::string out = f.bom;
    for (const Line &l : f.lines)
        out += l.raw;
    return out;
}

// Index range [begin, end) of the lines after each header of `section`.
struct Range {
    std::size_t header, end;
};

std::vector<Range> sections_named(const IniFile &f, std::wstring_view section) {
    std::vector<Range> out;
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        if (f.lines[i].kind != Kind::Section || !same_name(f.lines[i].name, section))
            continue;
        std::size_t j = i + 1;
        while (j < f.lines.size() && f.lines[j].kind != Kind::Section)
            ++j;
        out.push_back({i, j});
    }
    return out;
}

std::optional<std::wstring> find_value(const IniFile &f, std::wstring_view section, std::wstring_view key) {
    for (Range r : sections_named(f, section))
        for (std::size_t i = r.header + 1; i < r.end; ++i)
            if (f.lines[i].kind == Kind::Key && same_name(f.lines[i].name, key))
                return f.lines[i].value;
    return std::nullopt;
}

std::wstring unquote(const std::wstring &v) {
    if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// --------------------------------------------------------------- file access

std::optional<std::string> read_file(const std::string &path) {
    std::optional<std::string> content = quillon::win::detail::read_whole_file(path);
    if (!content)
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return content;
}

std::optional<IniFile> load(const std::string &path) {
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    std::optional<std::string> content = read_file(path);
    if (!content)
        return std::nullopt;
    return parse(*content);
}

// A missing part of the path of a file to write is a missing folder.
DWORD write_error_from_errno(int e) {
    return e == ENOENT ? ERROR_PATH_NOT_FOUND : quillon::win::detail::error_from_errno(e);
}

// Replaces the file with `content`: a temporary file renamed over it, or,
// when the folder refuses new files, the file rewritten in place; a symbolic
// link found there then is refused (the path was resolved before), and so is
// a file other than the one read.
bool store(const std::string &path, const std::string &dir, const std::string &content, const struct stat *old) {
    std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    std::string tmpl = dir + "/." + base + ".XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd >= 0) {
        if (old) {
            ::fchmod(fd, old->st_mode & 07777);
            if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
                // Keeping the owner needs privileges; the content matters more.
            }
        } else {
            mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
        }
        // On disk before the rename, so a power loss leaves the old or the new file.
        bool ok = write_all(fd, content) && ::fdatasync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        if (ok && ::rename(tmpl.c_str(), path.c_str()) == 0)
            return true;
        int e = errno;
        ::unlink(tmpl.c_str());
        SetLastError(write_error_from_errno(e));
        return false;
    }
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        SetLastError(errno == ELOOP ? ERROR_ACCESS_DENIED : write_error_from_errno(errno));
        return false;
    }
    struct stat now;
    if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) ||
        (old && (now.st_dev != old->st_dev || now.st_ino != old->st_ino))) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    bool ok = write_all(fd, content) && ::ftruncate(fd, static_cast<off_t>(content.size())) == 0;
    int e = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        SetLastError(write_error_from_errno(e));
    return ok;
}

// Runs `change` on the parsed file under the folder's lock and stores the
// result.  The folder must exist; the file is created when missing.
template <class Change>
BOOL modify(const std::string &given, Change change) {
    if (given.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = given;
    struct stat lst;
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char *real = ::realpath(given.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    std::size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        SetLastError(write_error_from_errno(errno));
        return FALSE;
    }
    while (::flock(dfd, LOCK_EX) != 0 && errno == EINTR) {
    }
    BOOL result = FALSE;
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    // A file without write permission bits is read-only for every user,
    // root included, as a read-only file is on Windows.
    if (exists && (S_ISDIR(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
    } else {
        std::optional<std::string> content = exists ? read_file(path) : std::string();
        if (!content) {
            SetLastError(ERROR_ACCESS_DENIED);
        } else {
            IniFile f = parse(*content);
            change(f);
            std::string updated = serialise(f);
            result = (exists && updated == *content) || store(path, dir, updated, exists ? &st : nullptr);
        }
    }
    ::flock(dfd, LOCK_UN);
    ::close(dfd);
    return result;
}

// Ends the last line with the file's line ending when it has none.
void terminate_last(IniFile &f) {
    if (!f.lines.empty() && (f.lines.back().raw.empty() || f.lines.back().raw.back() != '\n'))
        f.lines.back().raw += f.eol;
}

Line make_line(const std::string &bytes, const std::string &eol) {
    Line l;
    l.raw = bytes + eol;
    classify(l);
    return l;
}

// ------------------------------------------------------------ the operations

// Text as given by a caller: absent (NULL) or present.
using Text = std::optional<std::wstring>;

bool safe_text(const std::wstring &s, bool is_key, bool is_section) {
    for (wchar_t c : s) {
        if (c == L'\r' || c == L'\n' || c == 0)
            return false;
        if (is_key && c == L'=')
            return false;
        if (is_section && c == L']')
            return false;
    }
    return true;
}

// A key line reads back as a key only when its name is not empty and does not
// begin as a section header or a comment does.
bool key_reads_back(const std::wstring &key) {
    const std::wstring name = trim(key);
    return !name.empty() && name[0] != L'[' && name[0] != L';';
}

BOOL write_profile(const Text &section, const Text &key, const Text &value, const std::string &path) {
    if (!section || path.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A line break, or a separator inside a name, would write lines that do
    // not read back as the same key: refuse the write instead.
    if (!safe_text(*section, false, true) || (key && (!safe_text(*key, true, false) || !key_reads_back(*key))) ||
        (value && !safe_text(*value, false, false))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::optional<std::string> sec_bytes = encode(*section);
    std::optional<std::string> key_bytes = key ? encode(*key) : std::string();
    std::optional<std::string> val_bytes = value ? encode(*value) : std::string();
    if (!sec_bytes || !key_bytes || !val_bytes) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return FALSE;
    }
    std::wstring sec_name = trim(*section);
    std::wstring key_name = key ? trim(*key) : std::wstring();
    return modify(path, [&](IniFile &f) {
        std::vector<Range> ranges = sections_named(f, sec_name);
        if (!key) { // delete the section(s)
            for (auto r = ranges.rbegin(); r != ranges.rend(); ++r)
                f.lines.erase(f.lines.begin() + static_cast<std::ptrdiff_t>(r->header),
                              f.lines.begin() + static_cast<std::ptrdiff_t>(r->end));
            return;
        }
        if (!value) { // delete the key
            for (auto r = ranges.rbegin(); r != ranges.rend(); ++r)
                for (std::size_t i = r->end; i-- > r->header + 1;)
                    if (f.lines[i].kind == Kind::Key && same_name(f.lines[i].name, key_name))
                        f.lines.erase(f.lines.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
        for (Range r : ranges) {
            for (std::size_t i = r.header + 1; i < r.end; ++i) {
                Line &l = f.lines[i];
                if (l.kind != Kind::Key || !same_name(l.name, key_name))
                    continue;
                std::string prefix = l.raw.substr(0, l.raw.find('=') + 1);
                std::string ending = l.raw.size() >= 2 && l.raw.compare(l.raw.size() - 2, 2, "\r\n") == 0 ? "\r\n"
                                     : !l.raw.empty() && l.raw.back() == '\n'                           ? "\n"
                                                                                                        : "";
                l = make_line(prefix + *val_bytes, ending);
                return;
            }
        }
        std::string key_line = *key_bytes + "=" + *val_bytes;
        if (!ranges.empty()) {
            Range r = ranges.front();
            std::size_t at = r.header + 1;
            for (std::size_t i = r.header + 1; i < r.end; ++i)
                if (f.lines[i].kind == Kind::Key)
                    at = i + 1;
            if (at == f.lines.size())
                terminate_last(f);
            f.lines.insert(f.lines.begin() + static_cast<std::ptrdiff_t>(at), make_line(key_line, f.eol));
            return;
        }
        terminate_last(f);
        f.lines.push_back(make_line("[" + *sec_bytes + "]", f.eol));
        f.lines.push_back(make_line(key_line, f.eol));
    });
}

// Names of the sections, first spelling of each.
std::vector<std::wstring> section_names(const IniFile &f) {
    std::vector<std::wstring> out;
    for (const Line &l : f.lines) {
        if (l.kind != Kind::Section)
            continue;
        bool seen = false;
        for (const std::wstring &n : out)
            seen = seen || same_name(n, l.name);
        if (!seen)
            out.push_back(l.name);
    }
    return out;
}

// Lines of a section: key names only, or "key=value".
std::vector<std::wstring> section_entries(const IniFile &f, std::wstring_view section, bool with_values) {
    std::vector<std::wstring> out;
    for (Range r : sections_named(f, section))
        for (std::size_t i = r.header + 1; i < r.end; ++i)
            if (f.lines[i].kind == Kind::Key)
                out.push_back(with_values ? f.lines[i].name + L"=" + f.lines[i].value : f.lines[i].name);
    return out;
}

// The result of a string read: one value, or a list of texts.
struct ReadResult {
    bool is_list = false;
    std::wstring value;
    std::vector<std::wstring> list;
};

ReadResult read_profile(const Text &section, const Text &key, const Text &def, const std::string &path) {
    ReadResult r;
    std::wstring fallback = def ? *def : std::wstring();
    while (!fallback.empty() && is_blank(fallback.back()))
        fallback.pop_back();
    std::optional<IniFile> f = load(path);
    if (!section || !key) {
        r.is_list = true;
        if (f)
            r.list = section ? section_entries(*f, trim(*section), false) : section_names(*f);
        return r;
    }
    std::optional<std::wstring> v = f ? find_value(*f, trim(*section), trim(*key)) : std::nullopt;
    r.value = v ? unquote(*v) : fallback;
    return r;
}

template <class Ch>
DWORD copy_value(const std::basic_string<Ch> &s, Ch *buf, DWORD size) {
    if (!buf || size == 0)
        return 0;
    std::size_t n = s.size() < size ? s.size() : size - 1;
    s.copy(buf, n);
    buf[n] = Ch();
    if (n < s.size())
        SetLastError(ERROR_MORE_DATA);
    return static_cast<DWORD>(n);
}

template <class Ch>
DWORD copy_list(const std::vector<std::basic_string<Ch>> &items, Ch *buf, DWORD size) {
    if (!buf || size == 0)
        return 0;
    std::basic_string<Ch> joined;
    for (const auto &s : items) {
        joined += s;
        joined += Ch();
    }
    if (joined.size() + 1 <= size) {
        joined.copy(buf, joined.size());
        buf[joined.size()] = Ch();
        if (joined.empty() && size >= 2)
            buf[1] = Ch();
        return static_cast<DWORD>(joined.size());
    }
    if (size < 2) {
        buf[0] = Ch();
        return 0;
    }
    joined.copy(buf, size - 2);
    buf[size - 2] = Ch();
    buf[size - 1] = Ch();
    SetLastError(ERROR_MORE_DATA);
    return size - 2;
}

Text text_of(LPCWSTR s) { return s ? Text(std::wstring(s)) : std::nullopt; }
Text text_of(LPCSTR s) { return s ? Text(decode(s)) : std::nullopt; }

std::vector<std::string> narrow_all(const std::vector<std::wstring> &items) {
    std::vector<std::string> out;
    for (const std::wstring &w : items)
        out.push_back(encode_lossy(w));
    return out;
}

UINT parse_int(const std::wstring &v, INT def) {
    if (v.empty())
        return static_cast<UINT>(def);
    std::size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == L'-' || v[i] == L'+'))
        negative = v[i++] == L'-';
    std::uint32_t n = 0;
    for (; i < v.size() && v[i] >= L'0' && v[i] <= L'9'; ++i)
        n = n * 10u + static_cast<std::uint32_t>(v[i] - L'0');
    return negative ? 0u - n : n;
}

} // namespace

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName) {
    ReadResult r = read_profile(text_of(lpAppName), text_of(lpKeyName), text_of(lpDefault), fs_path(lpFileName));
    return r.is_list ? copy_list(r.list, lpReturnedString, nSize) : copy_value(r.value, lpReturnedString, nSize);
}

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
    ReadResult r = read_profile(text_of(lpAppName), text_of(lpKeyName), text_of(lpDefault), fs_path(lpFileName));
    return r.is_list ? copy_list(narrow_all(r.list), lpReturnedString, nSize)
                     : copy_value(encode_lossy(r.value), lpReturnedString, nSize);
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
    if (!lpAppName || !lpKeyName)
        return static_cast<UINT>(nDefault);
    ReadResult r = read_profile(text_of(lpAppName), text_of(lpKeyName), std::nullopt, fs_path(lpFileName));
    return parse_int(r.value, nDefault);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
    if (!lpAppName || !lpKeyName)
        return static_cast<UINT>(nDefault);
    ReadResult r = read_profile(text_of(lpAppName), text_of(lpKeyName), std::nullopt, fs_path(lpFileName));
    return parse_int(r.value, nDefault);
}

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName) {
    return write_profile(text_of(lpAppName), text_of(lpKeyName), text_of(lpString), fs_path(lpFileName));
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
    return write_profile(text_of(lpAppName), text_of(lpKeyName), text_of(lpString), fs_path(lpFileName));
}

DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
    std::optional<IniFile> f = lpAppName ? load(fs_path(lpFileName)) : std::nullopt;
    std::vector<std::wstring> items = f ? section_entries(*f, trim(lpAppName), true) : std::vector<std::wstring>();
    return copy_list(items, lpReturnedString, nSize);
}

DWORD GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
    std::optional<IniFile> f = lpAppName ? load(fs_path(lpFileName)) : std::nullopt;
    std::vector<std::wstring> items = f ? section_entries(*f, trim(decode(lpAppName)), true) : std::vector<std::wstring>();
    return copy_list(narrow_all(items), lpReturnedString, nSize);
}

DWORD GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize, LPCWSTR lpFileName) {
    return GetPrivateProfileStringW(nullptr, nullptr, nullptr, lpszReturnBuffer, nSize, lpFileName);
}

DWORD GetPrivateProfileSectionNamesA(LPSTR lpszReturnBuffer, DWORD nSize, LPCSTR lpFileName) {
    return GetPrivateProfileStringA(nullptr, nullptr, nullptr, lpszReturnBuffer, nSize, lpFileName);
}
