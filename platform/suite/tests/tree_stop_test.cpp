// Stopping the installed IM server's service: the service host waits for the
// IM server's own stop, and quillon-suite waits for the service.
#include "tree_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

using namespace suite_test;

namespace {

// A stop of the IM server's service waits for the programs' own stop, up to
// the service host's kill time (the IM server's stop bound and a margin), and
// quillon-suite waits for the service as long as it reports progress: a
// program of the service whose clean-up after SIGTERM takes 32 s ends by
// itself, and the stop succeeds.
TEST_F(Tree, AStopOfTheIMServiceWaitsForItsProgramsOwnStop) {
    const std::string im = root_ + "/QuillonDIDazura/";
    const std::string name = "slowstop-t" + std::to_string(getpid());
    const int clean_up_ms = 32000;
    fs::copy_file(WATCHED_PROGRAM_BIN, im + name);
    spit(im + name + ".mode", "slow " + std::to_string(clean_up_ms) + "\n");
    spit(im + "appconfig.ini",
         "[APPCOUNT]\nCOUNT=1\n[APPSERVER1]\nprocessname=" + name + "\nfilepath=" + im + name + "\n");
    const std::string scm = "QUILLON_SCM_DIR=" + shell_quoted(root_ + "/scm") + " ";
    const std::string sc = scm + shell_quoted(root_ + "/bin/quillon-sc");
    ASSERT_EQ(sh(scm + shell_quoted(im + "qlimservice") + " -install").out, "");
    ASSERT_EQ(sh(sc + " start QuillonDIDazura").code, 0);
    const std::string log = im + name + ".log";
    ASSERT_TRUE(wait_for([&] { return slurp(log).find("start ") != std::string::npos; }, 60)) << slurp(log);

    const auto asked = std::chrono::steady_clock::now();
    Result stop = suite("stop-programs");
    const auto lasted = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(stop.code, 0) << stop.out;
    EXPECT_NE(stop.out.find("service QuillonDIDazura stopped"), std::string::npos) << stop.out;
    EXPECT_NE(slurp(log).find("term "), std::string::npos) << "killed before its clean-up ended";
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count(), clean_up_ms);
    EXPECT_NE(sh(sc + " query QuillonDIDazura").out.find("STOPPED"), std::string::npos);
}

} // namespace
