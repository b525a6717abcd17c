// What an ordinary administrator does with a tree, run as root by quillon-suite:
// a my.ini that loads a plugin and sets its options, includes a root file or
// asks for TLS in its own spelling; an install root under /srv; the port of
// my.ini changed while the suite is stopped and while it runs.  Each time the
// suite starts, its MariaDB serves with what my.ini says, and the IM server
// answers a storage request.
#include "tree_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <utility>

using namespace suite_test;

namespace {

// A storage request the IM server answers from orb5: the seeded administrator's vCard.
const std::string kAdminVcard = "<xdb type='get' to='admin@quillon.local' from='sm' ns='vcard-temp' id='1'/>";

class OrdinaryPaths : public Tree {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the suite's MariaDB runs as its own account as root";
        Tree::SetUp();
    }
    void TearDown() override {
        Tree::TearDown();
        if (!top_.empty())
            fs::remove_all(top_);
    }

    // The tree installed again in a folder of this test's own under `parent`,
    // whose name ends in a number that is one of the tree's default ports (as
    // a process id may be): the tree's settings name it in their paths.
    void install_under(const std::string &parent) {
        const std::string first = root_;
        top_ = parent + "/quillon-test-" + std::to_string(getpid()) + "-14148";
        fs::remove_all(top_);
        fs::create_directories(top_);
        root_ = top_ + "/tree";
        folder_ = top_; // what still runs from it is ended at the case's end
        install();
        fs::remove_all(first);
    }

    std::string ini() const { return mysql("bin/my.ini"); }

    // The suite starts, and the IM server answers a storage request.
    void starts_and_serves(const Result &start) {
        EXPECT_EQ(start.code, 0) << start.out;
        EXPECT_EQ(last_start_.find("did not start"), std::string::npos) << start.out;
        Result vcard = xdb(kAdminVcard);
        EXPECT_NE(vcard.out.find("<LOGINNAME>admin</LOGINNAME>"), std::string::npos) << vcard.out << start.out;
    }

    // The port of my.ini moves to a free one, as an administrator edits it.
    int move_port() {
        const int from = ports_[3310], to = new_private_port();
        const std::string text = slurp(ini());
        spit(ini(), std::regex_replace(text, std::regex("\nport=" + std::to_string(from) + "\n"),
                                       "\nport=" + std::to_string(to) + "\n"));
        EXPECT_NE(slurp(ini()), text);
        ports_[3310] = to;
        return to;
    }

    // The servers that run with this tree's my.ini.
    int servers() { return processes_with_argument("--defaults-file=" + ini()); }

    std::string top_; // the test's own folder, where the tree is not in /tmp
};

// my.ini as an administrator extends it, in [mysqld] or as an included file
// of root's: the suite starts on it, and the server takes the setting.  The
// first case is the first start of the tree (the data folder initialised and
// its accounts set with the plugin in my.ini); each other case's edit comes
// over a running suite whose server has the audit plugin loaded.
struct OptionFileCase {
    const char *name;
    std::string mysqld; // added to [mysqld]; KEYS names keys.txt of bin/
    std::string after;  // added after the shipped text; INCLUDED names tuning.cnf of bin/
    const char *statement, *value;
};

void PrintTo(const OptionFileCase &c, std::ostream *os) { *os << c.name; }

const std::string kAuditPlugin = "plugin-load-add=server_audit\nserver_audit_logging=ON\n";

class OrdinaryOptionFile : public OrdinaryPaths, public ::testing::WithParamInterface<OptionFileCase> {};

TEST_P(OrdinaryOptionFile, AnOptionFileAsAdministratorsWriteItIsServed) {
    const OptionFileCase &c = GetParam();
    const bool first_start = GetParam().mysqld == kAuditPlugin;
    use_private_ports();
    const std::string shipped = slurp(ini());
    const std::string included = mysql("bin/tuning.cnf"), keys = mysql("bin/keys.txt");
    spit(included, "[mysqld]\nmax_connections=321\n");
    spit(keys, "1;" + std::string(64, 'a') + "\n");
    for (const std::string &f : {included, keys})
        fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    const auto with = [&](const std::string &mysqld, const std::string &after) {
        std::string text = std::regex_replace(shipped, std::regex("\\[mysqld\\]\n"), "[mysqld]\n" + mysqld) + after;
        for (const auto &[word, value] : {std::pair<std::string, std::string>{"INCLUDED", included}, {"KEYS", keys}})
            for (std::size_t at; (at = text.find(word)) != std::string::npos;)
                text.replace(at, word.size(), value);
        return text;
    };
    if (!first_start) {
        use_initialised_data();
        spit(ini(), with(kAuditPlugin, ""));
        starts_and_serves(start_suite());
    }
    spit(ini(), with(c.mysqld, c.after));
    starts_and_serves(start_suite());
    EXPECT_EQ(sql(c.statement, ports_[3310]), c.value);
    EXPECT_EQ(sql("select @@secure_file_priv", ports_[3310]), mysql("files/\n"));
    EXPECT_EQ(servers(), 1);
    if (first_start) {
        // The audit log of the accounts' set-up holds no password, nor a form
        // it reads back from (its bytes in hex).
        for (const char *account : {"root", "quillon"}) {
            const std::string pw = password(account);
            ASSERT_FALSE(pw.empty()) << account;
            std::string hex;
            for (unsigned char ch : pw)
                hex += "0123456789abcdef"[ch >> 4], hex += "0123456789abcdef"[ch & 15];
            const Result found = sh("grep -rails -e " + shell_quoted(pw) + " -e " + shell_quoted(hex) + " " +
                                    shell_quoted(mysql("data")));
            EXPECT_EQ(found.out, "") << account << "'s password";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, OrdinaryOptionFile,
    ::testing::Values(
        OptionFileCase{"AnAuditPluginAndItsOption", kAuditPlugin, "", "select @@server_audit_logging", "1\n"},
        OptionFileCase{"AnIncludedFileOfRoots", "", "!include INCLUDED\n", "select @@max_connections", "321\n"},
        OptionFileCase{"TLSAsSsl1", "ssl=1\n", "", "select @@have_ssl", "YES\n"},
        OptionFileCase{"AKeyManagementPluginAndItsOptions",
                       "plugin-load-add=file_key_management\nfile_key_management_filename=KEYS\n"
                       "file_key_management_encryption_algorithm=aes_ctr\n",
                       "", "select @@file_key_management_encryption_algorithm", "aes_ctr\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// An install root under /srv; the port of my.ini changed while the suite is
// stopped and while it runs: the server moves there (restarted through its
// service, never raced by a second one on its data), and the IM server's
// database blocks follow it.
TEST_F(OrdinaryPaths, APortChangedWhileStoppedOrRunningMovesTheServerAndTheBlocks) {
    install_under("/srv");
    use_private_ports();
    starts_and_serves(start_suite());
    ASSERT_EQ(sql("create database kept; create table kept.t (x int); insert into kept.t values (42)", ports_[3310]),
              "");
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "while it runs" : "while it is stopped");
        if (!running) {
            ASSERT_EQ(suite("stop").code, 0);
        }
        const int from = ports_[3310], to = move_port();
        starts_and_serves(start_suite());
        EXPECT_EQ(sql("select x from kept.t", to), "42\n");
        EXPECT_EQ(sql("select 1", from).rfind("error", 0), 0u) << "the server still listens on " << from;
        const std::string config = slurp(root_ + "/QuillonDIDazura/config.xml");
        EXPECT_EQ(config.find("<port>" + std::to_string(from) + "</port>"), std::string::npos) << config;
        EXPECT_NE(config.find("<port>" + std::to_string(to) + "</port>"), std::string::npos) << config;
        EXPECT_EQ(servers(), 1);
    }
}

} // namespace
