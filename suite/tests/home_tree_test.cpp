// An install root in an ordinary account's home, started as root through the
// install path ./run.sh takes (quillon-suite start): the suite starts and the
// IM server answers a storage request.
#include "tree_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

using namespace suite_test;

namespace {

// A storage request the IM server answers from orb5: the seeded administrator's vCard.
const std::string kAdminVcard = "<xdb type='get' to='admin@quillon.local' from='sm' ns='vcard-temp' id='1'/>";

// The tree installed again in a folder `name` of the test's folder, which is
// removed at the end with it.
class HomeTree : public Tree {
protected:
    void TearDown() override {
        Tree::TearDown();
        if (!top_.empty())
            fs::remove_all(top_);
    }
    void install_in(const std::string &name) {
        top_ = root_;
        root_ += "/" + name;
        install();
    }
    std::string top_;
};

// An ordinary account made for a test (useradd, a group of its own, no login),
// its home folder `home` made by the test; removed with its group at the end.
// useradd and userdel retry while another program holds the account files.
struct OrdinaryAccount {
    explicit OrdinaryAccount(const std::string &home) : name("qh" + std::to_string(getpid())) {
        const std::string add = "useradd -M -U -s /usr/sbin/nologin -d " + shell_quoted(home) + " " + name;
        made = wait_for([&] { return (said = sh(add)).code == 0; }, 60);
        uid = made ? std::stoul(sh("id -u " + name).out) : 0;
    }
    ~OrdinaryAccount() {
        if (made)
            wait_for([&] { return sh("userdel " + name).code == 0; }, 60);
    }
    std::string name;
    bool made = false;
    Result said;
    unsigned long uid = 0;
};

// The README's way on a clone in an ordinary account's home (its own, mode
// 755): run as root through sudo, ./run.sh makes the install root in the
// clone, root's; or the install root is that account's and root runs it
// without sudo.  Either way the suite starts and the IM server answers a
// storage request.
TEST_F(HomeTree, AnInstallRootInTheHomeOfAnOrdinaryAccountStartsAsRoot) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the suite is started as root";
    const std::string home = "home/qh" + std::to_string(getpid());
    install_in(home + "/quillon/install");
    OrdinaryAccount account(top_ + "/" + home);
    ASSERT_TRUE(account.made) << account.said.out;
    ASSERT_EQ(sh("chmod 755 " + shell_quoted(top_) + " " + shell_quoted(top_ + "/home") + " " +
                 shell_quoted(top_ + "/" + home) + " " + shell_quoted(top_ + "/" + home + "/quillon") + " && chown " +
                 account.name + ": " + shell_quoted(top_ + "/" + home) + " " +
                 shell_quoted(top_ + "/" + home + "/quillon")).code, 0);
    use_private_ports();

    Result sudo = start_suite("SUDO_UID=" + std::to_string(account.uid));
    ASSERT_EQ(sudo.code, 0) << sudo.out;
    Result vcard = xdb(kAdminVcard);
    EXPECT_NE(vcard.out.find("<LOGINNAME>admin</LOGINNAME>"), std::string::npos) << vcard.out;

    ASSERT_EQ(suite("stop").code, 0);
    ASSERT_EQ(sh("chown " + account.name + " " + shell_quoted(root_)).code, 0);
    Result own = start_suite("env -u SUDO_UID");
    ASSERT_EQ(own.code, 0) << own.out;
    vcard = xdb(kAdminVcard);
    EXPECT_NE(vcard.out.find("<LOGINNAME>admin</LOGINNAME>"), std::string::npos) << vcard.out;
}

} // namespace
