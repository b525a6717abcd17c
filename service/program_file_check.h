// Whether looking for the running processes of a program file can find
// none, so that the watchdog may start the program again without walking
// every process in /proc.
//
// A process that runs a file holds that file open, and so do the children
// it forked and an exec still loading the file.  The kernel grants a write
// lease only on a file that nobody else holds open: a lease granted now
// proves that no process runs this file now.
//
// A lookup by path also counts processes that run an earlier file of that
// path, deleted or replaced since they started; those hold the earlier file,
// which the lease does not see.  So the answer "none" is given only while
//   - the path resolves as at the last full lookup, to the same file,
//     unchanged since (device, inode, status change time);
//   - that lookup found no process running another file under the path;
//   - the file was in place kSettled before that lookup began, so that no
//     exec of an earlier file was still loading while it looked;
//   - the lease has been seen to hold for a process the watchdog started
//     (confirm_held), at its start and for kConfirming after it
//     (confirm_again): on a file system where it does not, or for a script
//     whose interpreter lets go of its file a moment after the start, the
//     check stays off.  Until that time is over it answers "look".
// In any doubt the answer is "look".
#ifndef QUILLON_PROGRAM_FILE_CHECK_H
#define QUILLON_PROGRAM_FILE_CHECK_H

#include <chrono>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace qlim {

class ProgramFileCheck {
public:
    static constexpr std::chrono::milliseconds kSettled{1000};
    static constexpr std::chrono::milliseconds kConfirming{1000};

    explicit ProgramFileCheck(std::chrono::milliseconds settled = kSettled,
                              std::chrono::milliseconds confirming = kConfirming)
        : settled_(settled), confirming_(confirming) {}

    // True when a lookup of `file` (links resolved) now would find no
    // process; false when it has to look.
    bool none_running(const std::string &file) const;

    // A full lookup of `file` begins.
    void lookup_begins(const std::string &file);
    // Whether the process `pid`, found under the path, runs the file the
    // path names now (false when that cannot be told).
    bool runs_this_file(pid_t pid) const;
    // The lookup ended: `complete` when it read the whole process list, and
    // `all_this_file` when every process it found runs the file itself.
    void lookup_ended(bool complete, bool all_this_file);

    // The program was just started from `file`: while `still_runs`, the
    // file must be seen held open; when it is not, the check stays off.
    void confirm_held(const std::string &file, const std::function<bool()> &still_runs);
    // The same at a later pass, until the started process has ended or
    // kConfirming has passed since confirm_held: an interpreter holds its
    // script open while it reads it and may let go of it later, when it
    // runs another program in its place.
    void confirm_again(const std::function<bool()> &still_runs);

    // Whether nobody but the caller holds `path` open, told by a write
    // lease; `seen` receives the file's status.  False when it cannot tell.
    static bool nobody_holds(const std::string &path, struct stat *seen);

private:
    std::chrono::milliseconds settled_;
    std::chrono::milliseconds confirming_;
    bool trusted_ = true;   // off for good once the lease missed a running process
    bool valid_ = false;    // the last full lookup may stand for the next ones
    bool looking_ = false;  // between lookup_begins and lookup_ended
    std::string file_;
    struct stat id_ {};
    std::string started_file_; // of the start still being confirmed, or empty
    std::chrono::steady_clock::time_point confirm_until_{};
};

} // namespace qlim

#endif
