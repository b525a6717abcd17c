// When the watchdog may restart a program without looking for its running
// processes: only while nobody holds the program file open, and only for
// the file its last full lookup saw.
#include "host_fixture.h"
#include "program_file_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using qlim::ProgramFileCheck;
using qlimtest::wait_until;

namespace {

std::string read_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ProgramFile : public ::testing::Test {
public: // the cases' set-ups use the helpers
    void TearDown() override {
        for (int fd : fds_)
            ::close(fd);
    }

    // Runs the program `name` (a file of the folder) by hand; answers once
    // `logged` (the program its path resolves to) has logged its start.
    pid_t run(const std::string &name, const std::string &logged) {
        pid_t pid = h_.start_by_hand(name);
        EXPECT_TRUE(wait_until([&] {
            std::vector<pid_t> s = h_.starts(logged);
            return std::find(s.begin(), s.end(), pid) != s.end();
        })) << name;
        return pid;
    }
    pid_t run(const std::string &name) { return run(name, name); }
    // Ends a process started by hand.
    static void end(pid_t pid) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // A complete full lookup of `path` that found the processes `found`.
    static void look_up(ProgramFileCheck &check, const std::string &path, const std::vector<pid_t> &found = {}) {
        check.lookup_begins(path);
        bool all_this_file = true;
        for (pid_t pid : found)
            all_this_file = all_this_file && check.runs_this_file(pid);
        check.lookup_ended(true, all_this_file);
    }

    qlimtest::HostFolder h_;
    std::vector<int> fds_;
};

TEST_F(ProgramFile, NobodyHoldsItOnlyWhileNoProcessHasItOpen) {
    struct Case {
        const char *name;
        // Sets up the holders of the program `name`.
        std::function<void(ProgramFile &t, const std::string &name)> hold;
        bool nobody;
    } cases[] = {
        {"nobody", [](ProgramFile &, const std::string &) {}, true},
        {"a process runs it", [](ProgramFile &t, const std::string &name) { t.run(name); }, false},
        {"a process runs it through a link",
         [](ProgramFile &t, const std::string &name) {
             fs::create_symlink(t.h_.program_path(name), t.h_.program_path(name + "-link"));
             t.run(name + "-link", name);
         },
         false},
        {"the process that ran it has ended", [](ProgramFile &t, const std::string &name) { end(t.run(name)); },
         true},
        {"a child it forked outlives it",
         [](ProgramFile &t, const std::string &name) {
             std::ofstream(t.h_.program_path(name) + ".mode") << "fork\n";
             pid_t parent = t.run(name);
             const std::string children =
                 "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
             ASSERT_TRUE(wait_until([&] { return std::atoi(read_text(children).c_str()) > 0; }));
             end(parent);
         },
         false},
        {"a reader has it open",
         [](ProgramFile &t, const std::string &name) {
             int fd = ::open(t.h_.program_path(name).c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             t.fds_.push_back(fd);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = h_.add_program();
        c.hold(*this, name);
        struct stat seen {};
        EXPECT_EQ(ProgramFileCheck::nobody_holds(h_.program_path(name), &seen), c.nobody);
    }
    struct stat seen {};
    EXPECT_FALSE(ProgramFileCheck::nobody_holds(h_.program_path("none"), &seen)) << "no such file";
    EXPECT_FALSE(ProgramFileCheck::nobody_holds(h_.dir(), &seen)) << "a folder";
}

// Between two lookups the check stands only for the file the last one saw.
TEST_F(ProgramFile, NoneRunningHoldsForTheFileOfTheLastCompleteLookupOnly) {
    struct Case {
        const char *name;
        std::function<void(ProgramFile &t, ProgramFileCheck &check, const std::string &name)> then;
        const char *asked; // the path asked for, when not the program's
        bool none;
    } cases[] = {
        {"nothing changed", [](ProgramFile &, ProgramFileCheck &, const std::string &) {}, nullptr, true},
        {"a process runs it now",
         [](ProgramFile &t, ProgramFileCheck &, const std::string &name) { t.run(name); }, nullptr, false},
        {"the file was replaced",
         [](ProgramFile &t, ProgramFileCheck &, const std::string &name) { t.h_.replace_program(name); }, nullptr,
         false},
        {"its status changed",
         [](ProgramFile &t, ProgramFileCheck &, const std::string &name) {
             ::chmod(t.h_.program_path(name).c_str(), 0700);
         },
         nullptr, false},
        {"the file was removed",
         [](ProgramFile &t, ProgramFileCheck &, const std::string &name) { fs::remove(t.h_.program_path(name)); },
         nullptr, false},
        {"another path is asked for", [](ProgramFile &, ProgramFileCheck &, const std::string &) {}, "/other/prog",
         false},
        {"the next lookup did not read the whole list",
         [](ProgramFile &t, ProgramFileCheck &check, const std::string &name) {
             check.lookup_begins(t.h_.program_path(name));
             check.lookup_ended(false, true);
         },
         nullptr, false},
        {"the next lookup found a process of an earlier file of the path, since ended",
         [](ProgramFile &t, ProgramFileCheck &check, const std::string &name) {
             pid_t old = t.run(name);
             t.h_.replace_program(name);
             check.lookup_begins(t.h_.program_path(name));
             EXPECT_FALSE(check.runs_this_file(old));
             check.lookup_ended(true, false);
             end(old);
         },
         nullptr, false},
        {"the next lookup found a process of the file, since ended",
         [](ProgramFile &t, ProgramFileCheck &check, const std::string &name) {
             pid_t pid = t.run(name);
             look_up(check, t.h_.program_path(name), {pid});
             end(pid);
         },
         nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = h_.add_program();
        const std::string path = h_.program_path(name);
        ProgramFileCheck check(std::chrono::milliseconds(0));
        EXPECT_FALSE(check.none_running(path)) << "before any lookup";
        look_up(check, path);
        c.then(*this, check, name);
        EXPECT_EQ(check.none_running(c.asked ? c.asked : path), c.none);
    }
}

// A file put in place just before a lookup may have been taken for an exec
// that was still loading an earlier file of the path while it looked.
TEST_F(ProgramFile, LookupRightAfterTheFileChangedDoesNotStand) {
    const std::string path = h_.program_path(h_.add_program());
    ProgramFileCheck check;
    look_up(check, path);
    EXPECT_FALSE(check.none_running(path));
    ::chmod(path.c_str(), 0700);
    std::this_thread::sleep_for(ProgramFileCheck::kSettled + std::chrono::milliseconds(100));
    look_up(check, path);
    EXPECT_TRUE(check.none_running(path));
}

// Whether the process `pid` has `path` open (the file, not only its name).
bool holds_open(pid_t pid, const std::string &path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0)
        return false;
    std::error_code ec;
    for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        struct stat open {};
        if (::stat(fd.path().c_str(), &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino)
            return true;
    }
    return false;
}

// Whether the process runs `sleep` and its shell has let go of `script`: the
// descriptor is gone and so is the kernel's last use of the file, which may
// end a moment later (the file is released on the way back to the program).
bool runs_sleep_only(pid_t pid, const std::string &script) {
    std::error_code ec;
    struct stat seen {};
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "sleep" &&
           !holds_open(pid, script) && ProgramFileCheck::nobody_holds(script, &seen);
}

// A started program that does not keep its file open (a script run by its
// interpreter, which lets go of the file when it runs another program in its
// place) shows the lease cannot see it: the check stays off for good.  It is
// looked for at the start and again for a while after it; meanwhile the check
// answers "look".
TEST_F(ProgramFile, StartNotSeenHoldingTheFileTurnsTheCheckOff) {
    enum class Run { Program, ScriptLettingGoAtOnce, ScriptLettingGoLater };
    struct Case {
        const char *name;
        Run run;
        std::chrono::milliseconds confirming;
        bool stays_on;
    } cases[] = {
        {"program", Run::Program, std::chrono::minutes(1), true},
        {"script letting go of its file before the start is confirmed", Run::ScriptLettingGoAtOnce,
         std::chrono::minutes(1), false},
        {"script letting go of its file while the start is confirmed", Run::ScriptLettingGoLater,
         std::chrono::minutes(1), false},
        {"script letting go of its file once the start is confirmed", Run::ScriptLettingGoLater,
         std::chrono::milliseconds(0), true},
    };
    int scripts = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pid_t pid = 0;
        std::string path;
        if (c.run == Run::Program) {
            const std::string name = h_.add_program();
            path = h_.program_path(name);
            pid = run(name);
        } else {
            const std::string name = "script" + std::to_string(++scripts);
            path = h_.program_path(name);
            std::ofstream(path) << (c.run == Run::ScriptLettingGoAtOnce
                                        ? "#!/bin/sh\nexec sleep 600\n"
                                        : "#!/bin/sh\nwhile [ ! -e \"$0.go\" ]; do sleep 0.02; done\nexec sleep 600\n");
            ::chmod(path.c_str(), 0755);
            pid = h_.start_by_hand(name);
            if (c.run == Run::ScriptLettingGoAtOnce)
                ASSERT_TRUE(wait_until([&] { return runs_sleep_only(pid, path); }));
            else
                ASSERT_TRUE(wait_until([&] { return holds_open(pid, path); }));
        }
        ProgramFileCheck check(std::chrono::milliseconds(0), c.confirming);
        look_up(check, path);
        const auto still_runs = [&] { return ::kill(pid, 0) == 0; };
        check.confirm_held(path, still_runs);
        if (c.run == Run::ScriptLettingGoLater) {
            std::ofstream(path + ".go").flush();
            ASSERT_TRUE(wait_until([&] { return runs_sleep_only(pid, path); }));
        }
        check.confirm_again(still_runs);
        end(pid);
        look_up(check, path);
        if (c.confirming.count() > 0) {
            EXPECT_FALSE(check.none_running(path)) << "before the end of the start was seen";
        }
        check.confirm_again(still_runs);
        EXPECT_EQ(check.none_running(path), c.stays_on);
    }
}

// The lease is given back at once, but an open by anyone meanwhile breaks
// it and signals its holder: that must not end the process.
TEST_F(ProgramFile, OpensDuringTheCheckNeitherEndTheProcessNorFail) {
    const std::string path = h_.program_path(h_.add_program());
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::thread opener([&] {
        while (!done) {
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ++opened;
                ::close(fd);
            }
        }
    });
    int free = 0;
    for (int i = 0; i < 20000; ++i) {
        struct stat seen {};
        free += ProgramFileCheck::nobody_holds(path, &seen) ? 1 : 0;
    }
    done = true;
    opener.join();
    EXPECT_GT(opened.load(), 0);
    EXPECT_GT(free, 0);
}

} // namespace
