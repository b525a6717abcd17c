#include "win_scm_store.h"
#include "win_internal.h"
#include "win_text.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quillon::win::detail;

namespace quillon::win::scm::detail {

std::string service_key(const std::wstring &name) {
    if (name.empty() || name.size() > 256)
        return {};
    std::wstring folded;
    for (wchar_t c : name) {
        if (c == L'/' || c == L'\\' || c < 0x20 || c == 0x7F)
            return {};
        folded += c < 0x80 ? static_cast<wchar_t>(std::tolower(c)) : static_cast<wchar_t>(std::towlower(c));
    }
    return to_utf8(folded);
}

std::string record_path(const std::string &dir, const std::string &key) { return dir + "/services/" + key + ".conf"; }
std::string status_path(const std::string &dir, const std::string &key) { return dir + "/status/" + key + ".status"; }
std::string log_path(const std::string &dir, const std::string &key) { return dir + "/logs/" + key + ".log"; }
std::string lock_path(const std::string &dir) { return dir + "/lock"; }

std::string control_address(const std::string &dir, const std::string &key) {
    std::string path = dir + "/run/" + key + ".sock";
    if (path.size() < sizeof(sockaddr_un{}.sun_path))
        return path;
    std::uint64_t h = 1469598103934665603ull; // FNV-1a of the path
    for (unsigned char c : path)
        h = (h ^ c) * 1099511628211ull;
    char buf[40];
    std::snprintf(buf, sizeof buf, "@quillon-scm-%016llx", static_cast<unsigned long long>(h));
    return buf;
}

namespace {

std::string escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string unescape(const std::string &s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// key=value lines.
template <class F>
void each_field(const std::string &text, F f) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            f(line.substr(0, eq), unescape(line.substr(eq + 1)));
    }
}

DWORD number(const std::string &s) { return static_cast<DWORD>(std::strtoul(s.c_str(), nullptr, 10)); }

sockaddr_un address_of(const std::string &address, socklen_t &len) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (!address.empty() && address[0] == '@') {
        std::size_t n = std::min(address.size() - 1, sizeof sa.sun_path - 1);
        std::memcpy(sa.sun_path + 1, address.data() + 1, n);
        len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    } else {
        std::size_t n = std::min(address.size(), sizeof sa.sun_path - 1);
        std::memcpy(sa.sun_path, address.data(), n);
        len = static_cast<socklen_t>(sizeof sa);
    }
    return sa;
}

} // namespace

std::optional<Record> load_record(const std::string &dir, const std::string &key) {
    std::optional<std::string> text = read_whole_file(record_path(dir, key));
    if (!text)
        return std::nullopt;
    Record r;
    each_field(*text, [&](const std::string &k, const std::string &v) {
        if (k == "name") r.name = v;
        else if (k == "display") r.display = v;
        else if (k == "description") r.description = v;
        else if (k == "image") r.image = v;
        else if (k == "type") r.type = number(v);
        else if (k == "start") r.start = number(v);
        else if (k == "error") r.error_control = number(v);
        else if (k == "deleted") r.deleted = v == "1";
    });
    if (r.name.empty())
        return std::nullopt;
    return r;
}

bool save_record(const std::string &dir, const std::string &key, const Record &r) {
    std::string text = "name=" + escape(r.name) + "\ndisplay=" + escape(r.display) + "\ndescription=" +
                       escape(r.description) + "\nimage=" + escape(r.image) + "\ntype=" + std::to_string(r.type) +
                       "\nstart=" + std::to_string(r.start) + "\nerror=" + std::to_string(r.error_control) +
                       "\ndeleted=" + (r.deleted ? "1" : "0") + "\n";
    return write_file_atomic(record_path(dir, key), text);
}

std::optional<StatusRecord> load_status(const std::string &dir, const std::string &key) {
    std::optional<std::string> text = read_whole_file(status_path(dir, key));
    if (!text)
        return std::nullopt;
    StatusRecord s;
    each_field(*text, [&](const std::string &k, const std::string &v) {
        if (k == "type") s.status.dwServiceType = number(v);
        else if (k == "state") s.status.dwCurrentState = number(v);
        else if (k == "controls") s.status.dwControlsAccepted = number(v);
        else if (k == "win32_exit") s.status.dwWin32ExitCode = number(v);
        else if (k == "specific_exit") s.status.dwServiceSpecificExitCode = number(v);
        else if (k == "checkpoint") s.status.dwCheckPoint = number(v);
        else if (k == "wait_hint") s.status.dwWaitHint = number(v);
        else if (k == "pid") s.pid = static_cast<pid_t>(number(v));
        else if (k == "start_time") s.start_time = std::strtoull(v.c_str(), nullptr, 10);
    });
    return s;
}

bool save_status(const std::string &dir, const std::string &key, const StatusRecord &s) {
    const SERVICE_STATUS &st = s.status;
    std::string text = "type=" + std::to_string(st.dwServiceType) + "\nstate=" + std::to_string(st.dwCurrentState) +
                       "\ncontrols=" + std::to_string(st.dwControlsAccepted) +
                       "\nwin32_exit=" + std::to_string(st.dwWin32ExitCode) +
                       "\nspecific_exit=" + std::to_string(st.dwServiceSpecificExitCode) +
                       "\ncheckpoint=" + std::to_string(st.dwCheckPoint) + "\nwait_hint=" + std::to_string(st.dwWaitHint) +
                       "\npid=" + std::to_string(s.pid) + "\nstart_time=" + std::to_string(s.start_time) + "\n";
    return write_file_atomic(status_path(dir, key), text);
}

StatusRecord effective_status(const std::string &dir, const std::string &key, const Record &r) {
    StatusRecord s;
    std::optional<StatusRecord> stored = load_status(dir, key);
    if (stored && stored->status.dwCurrentState != SERVICE_STOPPED &&
        !process_alive(stored->pid, stored->start_time)) {
        // The process ended without reporting STOPPED: asked to stop, or lost.
        DWORD exit = stored->status.dwCurrentState == SERVICE_STOP_PENDING ? ERROR_SUCCESS : ERROR_PROCESS_ABORTED;
        stored->status = SERVICE_STATUS{};
        stored->status.dwWin32ExitCode = exit;
        stored->status.dwCurrentState = SERVICE_STOPPED;
        stored->pid = 0;
        stored->start_time = 0;
    }
    if (stored)
        s = *stored;
    else
        s.status.dwCurrentState = SERVICE_STOPPED;
    if (s.status.dwCurrentState == SERVICE_STOPPED)
        s.pid = 0;
    s.status.dwServiceType = r.type & (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS | SERVICE_INTERACTIVE_PROCESS);
    return s;
}

int listen_control(const std::string &address) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    socklen_t len = 0;
    sockaddr_un sa = address_of(address, len);
    if (address[0] != '@')
        ::unlink(address.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0 || ::listen(fd, 8) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int connect_control(const std::string &address) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    socklen_t len = 0;
    sockaddr_un sa = address_of(address, len);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool read_exact(int fd, void *buf, std::size_t n) {
    char *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool write_exact(int fd, const void *buf, std::size_t n) {
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

} // namespace quillon::win::scm::detail
