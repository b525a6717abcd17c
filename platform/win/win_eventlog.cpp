#include "win_eventlog.h"
#include "win_internal.h"
#include "win_text.h"

#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <vector>

using namespace quillon::win::detail;

namespace {

struct EventSource : Object {
    std::string name; // UTF-8
};

std::mutex g_syslog_mutex;
std::string g_syslog_ident; // openlog keeps a pointer to it

const char *type_name(WORD type) {
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return "ERROR";
    case EVENTLOG_WARNING_TYPE:
        return "WARNING";
    case EVENTLOG_AUDIT_SUCCESS:
        return "AUDIT_SUCCESS";
    case EVENTLOG_AUDIT_FAILURE:
        return "AUDIT_FAILURE";
    default:
        return "INFORMATION";
    }
}

int priority(WORD type) {
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
        return LOG_WARNING;
    case EVENTLOG_AUDIT_SUCCESS:
    case EVENTLOG_AUDIT_FAILURE:
        return LOG_NOTICE;
    default:
        return LOG_INFO;
    }
}

std::string escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

HANDLE register_source(bool remote, std::string name) {
    if (remote) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto src = std::make_shared<EventSource>();
    src->name = std::move(name);
    return add_handle(src);
}

BOOL report(HANDLE h, WORD type, WORD category, DWORD id, const std::vector<std::string> &strings) {
    auto src = find_handle_as<EventSource>(h);
    if (!src) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::string text;
    for (const std::string &s : strings)
        text += (text.empty() ? "" : " ") + s;
    {
        std::lock_guard<std::mutex> lock(g_syslog_mutex);
        g_syslog_ident = src->name;
        ::openlog(g_syslog_ident.c_str(), LOG_PID, LOG_DAEMON);
        ::syslog(priority(type), "%s", text.c_str());
        ::closelog();
    }
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    std::string line = std::string(when) + "\t" + std::to_string(::getpid()) + "\t" + escape(src->name) + "\t" +
                       type_name(type) + "\t" + std::to_string(category) + "\t" + std::to_string(id);
    for (const std::string &s : strings)
        line += "\t" + escape(s);
    line += "\n";
    std::string dir = scm_directory();
    if (make_dirs(dir)) {
        int fd = ::open((dir + "/eventlog.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // One write with O_APPEND: lines of concurrent writers do not mix.
            ssize_t n = ::write(fd, line.data(), line.size());
            (void)n;
            ::close(fd);
        }
    }
    return TRUE;
}

} // namespace

HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
    return register_source(lpUNCServerName && *lpUNCServerName,
                           lpSourceName ? quillon::win::to_utf8(lpSourceName) : std::string());
}

HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName) {
    return register_source(lpUNCServerName && *lpUNCServerName,
                           lpSourceName ? quillon::win::to_utf8(quillon::win::decode(lpSourceName)) : std::string());
}

BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID, WORD wNumStrings, DWORD,
                  LPCWSTR *lpStrings, LPVOID) {
    std::vector<std::string> strings;
    for (WORD i = 0; lpStrings && i < wNumStrings; ++i)
        strings.push_back(lpStrings[i] ? quillon::win::to_utf8(lpStrings[i]) : std::string());
    return report(hEventLog, wType, wCategory, dwEventID, strings);
}

BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID, WORD wNumStrings, DWORD,
                  LPCSTR *lpStrings, LPVOID) {
    std::vector<std::string> strings;
    for (WORD i = 0; lpStrings && i < wNumStrings; ++i)
        strings.push_back(lpStrings[i] ? quillon::win::to_utf8(quillon::win::decode(lpStrings[i])) : std::string());
    return report(hEventLog, wType, wCategory, dwEventID, strings);
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
    if (!find_handle_as<EventSource>(hEventLog) || !remove_handle(hEventLog)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
