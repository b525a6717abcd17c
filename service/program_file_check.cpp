#include "program_file_check.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace qlim {

namespace {

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether the status change time `ctime` lies at least `age` in the past.
bool older_than(const timespec &ctime, std::chrono::milliseconds age) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto since = std::chrono::seconds(now.tv_sec - ctime.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - ctime.tv_nsec);
    return since >= age;
}

} // namespace

bool ProgramFileCheck::nobody_holds(const std::string &path, struct stat *seen) {
    // Non-blocking: an open that would have to break someone else's lease
    // fails at once.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool free = false;
    // An open by anyone while the lease is held breaks it and signals its
    // holder: SIGURG, ignored unless handled, instead of SIGIO, which would
    // end the process.  The lease is given back at once.
    if (::fstat(fd, seen) == 0 && S_ISREG(seen->st_mode) && ::fcntl(fd, F_SETSIG, SIGURG) == 0 &&
        ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        free = true;
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    ::close(fd);
    return free;
}

bool ProgramFileCheck::none_running(const std::string &file) const {
    if (!trusted_ || !valid_ || file != file_ || !started_file_.empty())
        return false;
    struct stat now {};
    return nobody_holds(file, &now) && same_file(now, id_);
}

void ProgramFileCheck::lookup_begins(const std::string &file) {
    valid_ = false;
    file_ = file;
    looking_ = ::stat(file.c_str(), &id_) == 0 && S_ISREG(id_.st_mode) && older_than(id_.st_ctim, settled_);
}

bool ProgramFileCheck::runs_this_file(pid_t pid) const {
    struct stat exe {};
    return looking_ && ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &exe) == 0 &&
           exe.st_dev == id_.st_dev && exe.st_ino == id_.st_ino;
}

void ProgramFileCheck::lookup_ended(bool complete, bool all_this_file) {
    valid_ = looking_ && complete && all_this_file;
    looking_ = false;
}

void ProgramFileCheck::confirm_held(const std::string &file, const std::function<bool()> &still_runs) {
    started_file_ = file;
    confirm_until_ = std::chrono::steady_clock::now() + confirming_;
    confirm_again(still_runs);
}

void ProgramFileCheck::confirm_again(const std::function<bool()> &still_runs) {
    if (started_file_.empty())
        return;
    const bool last = std::chrono::steady_clock::now() >= confirm_until_;
    // The process is asked after the lease: running then, it ran while the
    // lease was granted.
    struct stat seen {};
    const bool free = trusted_ && nobody_holds(started_file_, &seen);
    const bool runs = still_runs();
    if (free && runs) {
        trusted_ = false;
        valid_ = false;
    }
    if (last || !runs || !trusted_)
        started_file_.clear();
}

} // namespace qlim
