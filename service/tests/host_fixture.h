// A private folder for service host tests: a copy of qlimservice, watched
// programs beside it under names unique to the test process, and a service
// manager registry of its own.  Everything it started ends with it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qlimtest {

struct RunResult {
    int exit_code = -1; // 0-255, or -1 when the program did not end normally
    std::string out;    // standard output
};

// Polls `done` every 10 ms; false when it is still false after `ms`.
bool wait_until(const std::function<bool()> &done, int ms = 15000);

// Live (not zombie) processes whose executable file name is `name`.
std::vector<pid_t> processes_named(const std::string &name);

// True once no process `pid` exists any more, not even as a zombie.
bool process_gone(pid_t pid);

class HostFolder {
public:
    // `subfolder`, when given, is appended to the temporary folder to hold
    // the copy of qlimservice (for long paths).
    explicit HostFolder(const std::string &subfolder = "");
    ~HostFolder();
    HostFolder(const HostFolder &) = delete;
    HostFolder &operator=(const HostFolder &) = delete;

    const std::string &root() const { return root_; }
    const std::string &dir() const { return dir_; } // where qlimservice lies
    std::string exe() const { return dir_ + "/qlimservice"; }
    std::string scm_dir() const { return root_ + "/scm"; }

    // A copy of the watched program under a new name (or `name`); mode "run",
    // "exit" or "stubborn".  Answers the name.
    std::string add_program(const std::string &mode = "run", const std::string &name = "");
    std::string program_path(const std::string &name) const { return dir_ + "/" + name; }
    // Puts a new copy of the watched program in the place of `name`'s file:
    // its running processes then run a deleted file.
    void replace_program(const std::string &name);
    // appconfig.ini listing `names` from this folder.
    void list_programs(const std::vector<std::string> &names);
    // appconfig.ini with exactly `text`.
    void write_appconfig(const std::string &text);

    // Runs qlimservice with `args` (environment: this process's plus `env`)
    // and waits for it.
    RunResult run(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) const;
    // Starts qlimservice with `args` in the background; its output goes to
    // the file `out`.  It is killed when the folder goes.
    pid_t spawn(const std::vector<std::string> &args, const std::string &out);
    // Starts a watched program by hand (a child of this process, reaped by
    // the folder).
    pid_t start_by_hand(const std::string &name);

    // Process ids of the program's starts, in order, and its start times
    // (CLOCK_MONOTONIC, ns).
    std::vector<pid_t> starts(const std::string &name) const;
    std::vector<long long> start_times(const std::string &name) const;
    // Waits until the program has logged `n` starts (its SIGTERM handler
    // stands by then).
    bool wait_starts(const std::string &name, std::size_t n) const;
    // How many of its processes ran their SIGTERM clean-up.
    int terms(const std::string &name) const;
    std::string event_log() const;

private:
    std::string root_, dir_;
    std::vector<std::string> programs_;
    std::vector<pid_t> spawned_;
};

} // namespace qlimtest
