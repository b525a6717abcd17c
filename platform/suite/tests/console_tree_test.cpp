// The console's service batches over the real install tree: its install
// scripts register MariaDB, the IM server and the outside servers' stand-ins,
// the start batch brings every one of them up and the stop batch ends all but
// MariaDB.
#include "tree_fixture.h"

#include "console_test.h"
#include "uIMRoot.h"
#include "uSuiteServices.h"

using namespace suite_test;

namespace {

TEST_F(Tree, TheConsoleInstallsStartsAndStopsEveryServiceOfTheTree) {
    use_private_ports();
    setenv("QUILLON_SCM_DIR", (root_ + "/scm").c_str(), 1);
    TestApp();
    ConsoleFolder = QString::fromStdString(app());
    TIMRoot root;
    ASSERT_TRUE(root.HasPushMsgService());

    root.InstallServices();
    auto s = states();
    ASSERT_EQ(s.size(), 10u);
    for (const auto &[name, state] : s)
        EXPECT_EQ(state, "STOPPED") << name << " is installed by its script";

    // The first-run wizard's database step: MariaDB started, the suite's
    // databases created from their scripts.
    root.StartService("QuillonMysql");
    std::string client = "mariadb --defaults-file=" + mysql("root.cnf") + " -h 127.0.0.1 -P " +
                         std::to_string(ports_[3310]);
    ASSERT_TRUE(wait_for([&] { return sh(client + " -e 'select 1'").code == 0; }, 60))
        << slurp(mysql("data/mysql_error.log"));
    for (const char *db : {"orb5", "quillondb", "smsdb", "quillonmsg"}) {
        Result r = sh(client + " -e 'create database " + db + "' && " + client + " " + db + " < " + root_ +
                      "/share/db/" + db + ".sql");
        ASSERT_EQ(r.code, 0) << r.out;
    }

    root.StartAllServices();
    for (const auto &[name, state] : states())
        EXPECT_EQ(state, "RUNNING") << name;
    for (int d : {3310, 5526, 6026, 6028, 7800, 7801, 14130, 14131, 14132, 14147, 14148})
        EXPECT_TRUE(port_open(ports_[d])) << "default port " << d;
    EXPECT_TRUE(wait_for([&] { return port_open(ports_[5223]); }))
        << "the IM server listens once its service host has started it:\n"
        << slurp(root_ + "/scm/logs/quillondidazura.log");

    root.StopAllServices();
    for (const auto &[name, state] : states())
        EXPECT_EQ(state, name == "QuillonMysql" ? "RUNNING" : "STOPPED") << name;
    EXPECT_TRUE(port_open(ports_[3310]));
    EXPECT_FALSE(port_open(ports_[14132]));
    ConsoleFolder.clear();
}

} // namespace
