// ./run.sh beside a start of the same install root: it is refused before it
// stops a service, builds or installs anything.
#include "probe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace suite_test;

namespace {

// An install root whose quillon-suite, and a cmake ahead of the real one on
// PATH, only write down that they ran; a start holds install.lock as
// quillon-suite holds it (flock on its own open of the file).
TEST(RunScript, ASecondRunWhileAStartHoldsTheLockIsRefusedBeforeAnythingIsStoppedOrInstalled) {
    char tmpl[] = "/tmp/quillon-run-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl, ran = root + "/ran", mysql = root + "/QuillonAppServer/xampp/mysql";
    fs::create_directories(root + "/bin");
    fs::create_directories(root + "/fake");
    fs::create_directories(mysql + "/bin");
    spit(mysql + "/bin/my.ini", "[mysqld]\nport=3310\n");
    const std::string note = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >>" + shell_quoted(ran) + "\n";
    for (const std::string program : {root + "/bin/quillon-suite", root + "/fake/cmake"}) {
        spit(program, note);
        fs::permissions(program, fs::perms::owner_all);
    }
    const std::string lock = mysql + "/install.lock";
    const int held = open(lock.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

    const std::string source = std::getenv("QUILLON_SOURCE_DIR") ? std::getenv("QUILLON_SOURCE_DIR") : ".";
    Result r = sh("PATH=" + shell_quoted(root + "/fake") + ":\"$PATH\" QUILLON_ROOT=" + shell_quoted(root) +
                  " BUILD_DIR=" + shell_quoted(root + "/build") + " " + shell_quoted(source + "/run.sh"));
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("install.lock"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_FALSE(fs::exists(ran)) << slurp(ran);

    // Once the start has ended, the run goes on.
    close(held);
    Result after = sh("PATH=" + shell_quoted(root + "/fake") + ":\"$PATH\" QUILLON_ROOT=" + shell_quoted(root) +
                      " BUILD_DIR=" + shell_quoted(root + "/build") + " " + shell_quoted(source + "/run.sh"));
    EXPECT_EQ(after.code, 0) << after.out;
    EXPECT_NE(slurp(ran).find("quillon-suite stop-programs"), std::string::npos) << slurp(ran);
    fs::remove_all(root);
}

} // namespace
