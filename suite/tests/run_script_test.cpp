// ./run.sh beside a start of the same install root, and beside another run:
// one of them runs at a time, and the other is refused before it stops a
// service, builds or installs anything.
#include "probe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

namespace fs = std::filesystem;
using namespace suite_test;

namespace {

// An install root whose quillon-suite, and a cmake ahead of the real one on
// PATH, write down that they ran.  cmake waits while the file `hold` exists.
// quillon-suite stop-programs is the real one; start writes down whether
// install.lock is held meanwhile ("lock held") or not ("lock free").
class RunScript : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quillon-run-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ran_ = root_ + "/ran";
        hold_ = root_ + "/hold";
        const std::string mysql = root_ + "/QuillonAppServer/xampp/mysql";
        lock_ = mysql + "/install.lock";
        fs::create_directories(root_ + "/bin");
        fs::create_directories(root_ + "/fake");
        fs::create_directories(mysql + "/bin");
        spit(mysql + "/bin/my.ini", "[mysqld]\nport=3310\n");
        const std::string note = "echo \"$(basename \"$0\") $*\" >>" + shell_quoted(ran_) + "\n";
        fs::copy_file(source_ + "/suite/quillon-suite.sh", root_ + "/bin/quillon-suite.real");
        program(root_ + "/bin/quillon-suite",
                note + "if [ \"$1\" = start ]; then\n"
                       "    flock -n -E 75 " + shell_quoted(lock_) + " true && echo 'lock free' >>" + shell_quoted(ran_) +
                    " || echo 'lock held' >>" + shell_quoted(ran_) + "\n"
                    "    exit 0\n"
                    "fi\n"
                    "exec sh \"$0.real\" \"$@\"\n");
        program(root_ + "/fake/cmake", note + "while [ -e " + shell_quoted(hold_) + " ]; do sleep 0.05; done\n");
    }
    void TearDown() override { fs::remove_all(root_); }

    void program(const std::string &file, const std::string &text) {
        spit(file, "#!/bin/sh\n" + text);
        fs::permissions(file, fs::perms::owner_all);
    }
    // ./run.sh on the install root, ended after `seconds` if it has not ended.
    Result run(int seconds = 120) {
        return sh("PATH=" + shell_quoted(root_ + "/fake") + ":\"$PATH\" QUILLON_ROOT=" + shell_quoted(root_) +
                  " BUILD_DIR=" + shell_quoted(root_ + "/build") + " timeout " + std::to_string(seconds) + " " +
                  shell_quoted(source_ + "/run.sh"));
    }

    const std::string source_ = std::getenv("QUILLON_SOURCE_DIR") ? std::getenv("QUILLON_SOURCE_DIR") : ".";
    std::string root_, ran_, hold_, lock_;
};

// A start holds install.lock as quillon-suite holds it (flock on its own open
// of the file): the run is refused with one line, and goes on once the start
// has ended.
TEST_F(RunScript, ARunWhileAStartHoldsTheLockIsRefusedBeforeAnythingIsStoppedOrInstalled) {
    const int held = open(lock_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

    Result r = run();
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("install.lock"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_FALSE(fs::exists(ran_)) << slurp(ran_);

    close(held);
    Result after = run();
    EXPECT_EQ(after.code, 0) << after.out;
    EXPECT_NE(slurp(ran_).find("quillon-suite stop-programs"), std::string::npos) << slurp(ran_);
}

// Two runs at once: the one that came first holds install.lock from its build
// to the end of its start (quillon-suite stop-programs takes its hold as its
// own); the second is refused with one line while the first builds, before it
// stops, builds or installs anything.
TEST_F(RunScript, TwoRunsAtOnceTheSecondIsRefusedAndTheFirstHoldsTheLockToTheEndOfItsStart) {
    spit(hold_, "");
    auto first = std::async(std::launch::async, [&] { return run(); });
    ASSERT_TRUE(wait_for([&] { return slurp(ran_).find("cmake") != std::string::npos; }, 60)) << slurp(ran_);
    const std::string before = slurp(ran_);

    Result second = run(60);
    EXPECT_EQ(second.code, 1) << second.out;
    EXPECT_NE(second.out.find("install.lock"), std::string::npos) << second.out;
    EXPECT_EQ(std::count(second.out.begin(), second.out.end(), '\n'), 1) << second.out;
    EXPECT_EQ(slurp(ran_), before) << "the second run went on";

    fs::remove(hold_);
    Result r = first.get();
    EXPECT_EQ(r.code, 0) << r.out;
    const std::string ran = slurp(ran_);
    EXPECT_NE(ran.find("quillon-suite stop-programs"), std::string::npos) << ran << r.out;
    EXPECT_NE(ran.find("quillon-suite start\nlock held"), std::string::npos) << ran << r.out;
}

} // namespace
