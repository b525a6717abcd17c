#include "win_internal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace quillon::win::detail {

DWORD error_from_errno(int e) {
    switch (e) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

// ------------------------------------------------------------------ handles

DWORD Object::wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

namespace {
std::mutex g_handles_mutex;
std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> g_handles;
std::uintptr_t g_next_handle = 0x1000;
} // namespace

HANDLE add_handle(std::shared_ptr<Object> object) {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    std::uintptr_t h = g_next_handle;
    g_next_handle += 4;
    g_handles.emplace(h, std::move(object));
    return reinterpret_cast<HANDLE>(h);
}

std::shared_ptr<Object> find_handle(HANDLE h) {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(h));
    return it == g_handles.end() ? nullptr : it->second;
}

bool remove_handle(HANDLE h) {
    std::shared_ptr<Object> keep; // destroyed outside the lock
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == g_handles.end())
        return false;
    keep = std::move(it->second);
    g_handles.erase(it);
    return true;
}

// -------------------------------------------------------------------- /proc

std::optional<ProcStat> read_proc_stat(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    std::optional<std::string> text = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text)
        return std::nullopt;
    // The command name sits in parentheses and may itself hold ')'.
    std::size_t close = text->rfind(')');
    if (close == std::string::npos || close + 2 >= text->size())
        return std::nullopt;
    ProcStat st;
    const char *p = text->c_str() + close + 2;
    st.state = *p;
    // Fields after the state: 4 ppid ... 20 num_threads, 22 starttime.
    int field = 3;
    char *end = nullptr;
    const char *q = p + 1;
    while (*q && field < 22) {
        ++field;
        unsigned long long v = std::strtoull(q, &end, 10);
        if (end == q) { // not a number: skip the word
            while (*q && *q != ' ')
                ++q;
        } else {
            q = end;
        }
        if (field == 4)
            st.ppid = static_cast<pid_t>(v);
        else if (field == 20)
            st.threads = static_cast<long>(v);
        else if (field == 22)
            st.start_time = v;
    }
    return st;
}

bool process_alive(pid_t pid, std::uint64_t start_time) {
    std::optional<ProcStat> st = read_proc_stat(pid);
    if (!st || st->state == 'Z' || st->state == 'X' || st->state == 'x')
        return false;
    return start_time == 0 || st->start_time == start_time;
}

// -------------------------------------------------------------------- files

std::string scm_directory() {
    const char *env = std::getenv("QUILLON_SCM_DIR");
    return env && *env ? std::string(env) : std::string("/var/lib/quillon/scm");
}

bool make_dirs(const std::string &path, mode_t mode) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_dirs(path.substr(0, slash), mode))
        return false;
    return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

bool write_all(int fd, const std::string &data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_file_atomic(const std::string &path, const std::string &content, mode_t mode) {
    std::string tmp = path + ".tmpXXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fchmod(fd, mode);
    bool ok = write_all(fd, content);
    int e = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    e = errno ? errno : e;
    ::unlink(tmp.c_str());
    errno = e;
    return false;
}

std::optional<std::string> read_whole_file(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

FileLock::FileLock(const std::string &path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0)
        ::close(fd_); // releases the lock
}

// ------------------------------------------------------------ command lines

std::vector<std::string> split_command_line(const std::string &line) {
    std::vector<std::string> out;
    std::size_t i = 0, n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            char c = line[i];
            if (!quoted && (c == ' ' || c == '\t'))
                break;
            if (c == '\\') {
                std::size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        out.push_back(arg);
    }
    return out;
}

} // namespace quillon::win::detail
