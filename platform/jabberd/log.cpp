// Debug flag, zone texts and the core's log lines (standard error, or a sink the
// host installs).
#include "host.h"
#include "jabberd.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

int g_debug = 0;
jabberd::host::LogSink g_sink;
std::mutex g_sink_lock;  // log lines may come from threads of a module's own

std::string stamp() {
    char buf[32];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%Y%m%dT%H:%M:%S", &tm);
    return buf;
}

void emit(const char* level, const char* where, const char* fmt, va_list ap) {
    char msg[8192];
    ap_vsnprintf(msg, sizeof msg, fmt ? fmt : "", ap);
    std::string line = stamp();
    line += ' ';
    line += level;
    line += ' ';
    line += where ? where : "-";
    line += ' ';
    line += msg;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    {
        std::lock_guard<std::mutex> hold(g_sink_lock);
        if (g_sink) {
            g_sink(line);
            return;
        }
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

namespace jabberd::host {
JAPI void set_log_sink(LogSink sink) {
    std::lock_guard<std::mutex> hold(g_sink_lock);
    g_sink = std::move(sink);
}
}  // namespace jabberd::host

extern "C" {

JAPI int get_debug_flag(void) { return g_debug; }
JAPI void set_debug_flag(int on) { g_debug = on ? 1 : 0; }

JAPI char* zonestr(const char* file, int line) {
    static thread_local char buf[256];
    const char* base = file ? std::strrchr(file, '/') : nullptr;
    base = base ? base + 1 : (file ? file : "?");
    ap_snprintf(buf, sizeof buf, "%s:%d", base, line);
    return buf;
}

JAPI void debug_log(const char* zone, const char* msgfmt, ...) {
    if (!g_debug) return;
    va_list ap;
    va_start(ap, msgfmt);
    emit("debug", zone, msgfmt, ap);
    va_end(ap);
}

#define LOG_AT(name, level)                                      \
    JAPI void name(const char* host, const char* msgfmt, ...) {  \
        va_list ap;                                              \
        va_start(ap, msgfmt);                                    \
        emit(level, host, msgfmt, ap);                           \
        va_end(ap);                                              \
    }
LOG_AT(log_notice, "notice")
LOG_AT(log_warn, "warn")
LOG_AT(log_error, "error")
#undef LOG_AT

}  // extern "C"
