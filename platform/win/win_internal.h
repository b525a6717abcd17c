/*
 * Internals shared by the files of this folder; not for callers.
 */
#ifndef QUILLON_WIN_INTERNAL_H
#define QUILLON_WIN_INTERNAL_H

#include "win_types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillon::win::detail {

/* The Windows error number for an errno value. */
DWORD error_from_errno(int e);

/* ------------------------------------------------------------- handles */

/* A kernel object behind a HANDLE.  wait() answers WAIT_OBJECT_0,
 * WAIT_TIMEOUT or WAIT_FAILED (ERROR_INVALID_HANDLE for objects that
 * cannot be waited for). */
struct Object {
    virtual ~Object() = default;
    virtual DWORD wait(DWORD ms);
    /* Whether it calls object_signalled() when it becomes signalled; the
     * end of a process that is not our child is only seen by looking. */
    virtual bool tells_signalled() const { return true; }
};

HANDLE add_handle(std::shared_ptr<Object> object);
/* Called whenever an object becomes signalled (an event set, a child process
 * reaped): wakes every WaitForMultipleObjects. */
void object_signalled();
std::shared_ptr<Object> find_handle(HANDLE h); // null when not open
bool remove_handle(HANDLE h);

template <class T>
std::shared_ptr<T> find_handle_as(HANDLE h) {
    return std::dynamic_pointer_cast<T>(find_handle(h));
}

/* ------------------------------------------------------------ /proc */

struct ProcStat {
    char state = '?';
    pid_t ppid = 0;
    long threads = 0;
    std::uint64_t start_time = 0; // clock ticks after boot
};

std::optional<ProcStat> read_proc_stat(pid_t pid);
/* True when the process exists, is no zombie and (when start_time is not
 * 0) started at that time, so a reused process id does not count. */
bool process_alive(pid_t pid, std::uint64_t start_time);

/* -------------------------------------------------------------- files */

/* The registry folder of the service control manager: QUILLON_SCM_DIR or
 * /var/lib/quillon/scm. */
std::string scm_directory();
/* Creates the folder and its missing parents; false with errno set. */
bool make_dirs(const std::string &path, mode_t mode = 0755);
/* Writes all bytes to the descriptor; false with errno set. */
bool write_all(int fd, const std::string &data);
/* Replaces the file's content atomically (temporary file and rename). */
bool write_file_atomic(const std::string &path, const std::string &content, mode_t mode = 0644);
std::optional<std::string> read_whole_file(const std::string &path);

/* Holds an exclusive flock on a file (created when missing) for its life. */
class FileLock {
public:
    explicit FileLock(const std::string &path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

/* The program and arguments of a Windows command line (quotes and
 * backslashes as Windows programs split it). */
std::vector<std::string> split_command_line(const std::string &line);

} // namespace quillon::win::detail

#endif
