// The database's install script reads my.ini as MariaDB's server and
// mariadb-install-db read it (every group of the server, included files) and
// refuses with one line what would make the server use another setting than
// the one it judged or wrote; it reads the accounts' option files as the
// client does and renews one account without touching the other.  Neither it
// nor the test harness's private server changes a folder of the system's own
// MariaDB.
#include "tree_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

using namespace suite_test;

namespace {

// The folder of MariaDB's PAM helper, which the system's package gives to its
// own account, and the system's data folder.
const std::string kPamToolDir = "/usr/lib/mysql/plugin/auth_pam_tool_dir";
const std::string kSystemData = "/var/lib/mysql";

// Owner, group and mode of `path`, or "missing".
std::string ownership(const std::string &path) {
    Result r = sh("stat -c '%u:%g %a' " + shell_quoted(path) + " 2>/dev/null");
    return r.code == 0 ? r.out : "missing";
}

// Every entry below `folder` with owner, mode, size and content digest.
std::string inventory(const std::string &folder) {
    return sh("cd " + shell_quoted(folder) + " && find . -printf '%p %u:%g %m %s\\n' | sort && "
              "find . -type f -exec md5sum {} + | sort")
        .out;
}

class MysqlSettings : public Tree {
protected:
    void SetUp() override {
        pam_ = ownership(kPamToolDir);
        system_ = ownership(kSystemData);
        Tree::SetUp();
        // The tree lies in a folder of this test; "outside" is beside it.
        top_ = root_;
        root_ += "/tree";
        outside_ = top_ + "/outside";
        fs::create_directories(outside_);
        install();
    }
    void TearDown() override {
        Tree::TearDown();
        fs::remove_all(top_);
        EXPECT_EQ(ownership(kPamToolDir), pam_) << kPamToolDir << " changed";
        EXPECT_EQ(ownership(kSystemData), system_) << kSystemData << " changed";
    }

    std::string ini() const { return mysql("bin/my.ini"); }
    Result install_script() {
        return sh("cd " + shell_quoted(mysql("")) + " && QUILLON_SCM_DIR=" + shell_quoted(root_ + "/scm") +
                  " sh ./mysql_installservice.sh");
    }
    std::string sc(const std::string &command) {
        return "QUILLON_SCM_DIR=" + shell_quoted(root_ + "/scm") + " " + shell_quoted(root_ + "/bin/quillon-sc") +
               " " + command;
    }
    // `statement` run over TCP with the client option file `cnf` of the tree.
    Result client(const std::string &cnf, const std::string &statement) {
        return sh("mariadb --defaults-file=" + shell_quoted(mysql(cnf)) + " --skip-ssl -N -B -h 127.0.0.2 -P " +
                  std::to_string(ports_[3310]) + " -e " + shell_quoted(statement));
    }
    // Runs the tree's server as its service until it answers root; another
    // program may take its port first, and the port then moves.
    void run_server() {
        for (int tries = 0; tries < 5; ++tries) {
            const LogMarks marks = log_marks();
            ASSERT_EQ(sh(sc("start QuillonMysql")).code, 0);
            std::map<int, int> moved;
            ASSERT_TRUE(wait_for(
                [&] { return client("root.cnf", "select 1").code == 0 || !(moved = move_taken_ports(marks)).empty(); },
                60))
                << slurp(mysql("data/mysql_error.log"));
            if (moved.empty())
                return;
            end_server();
            rewrite_ports(moved);
        }
        FAIL() << "every port given to MariaDB was taken by another program first";
    }
    void end_server() {
        ASSERT_EQ(sh(sc("stop QuillonMysql")).code, 0);
        ASSERT_TRUE(wait_for([&] { return sh(sc("query QuillonMysql")).out.find("STOPPED") != std::string::npos; }, 60));
    }

    // The servers that hold the locks of the tree's data folder (/proc/locks).
    int servers_on_data() {
        return std::stoi(sh("for f in aria_log_control ibdata1; do i=$(stat -c %i " + shell_quoted(mysql("data")) +
                            "/$f 2>/dev/null) && grep -E \" POSIX .*:$i \" /proc/locks | awk '{print $5}'; done |"
                            " sort -u | wc -l")
                             .out);
    }

    std::string top_, outside_;
    std::string pam_, system_; // ownership before the test
};

// my.ini with the server's options outside [mysqld]: in [server], [mariadb],
// [mariadbd], a version's group, [client-server] or an included file.  What
// would make the server or mariadb-install-db use another data folder or
// another value than the one the script writes is refused with one line,
// nothing changed, no program of another account run (each rule in
// judge_test.py; here the script's refusal before any change); the rest is
// judged as the server reads it (what it serves with, on the running server:
// WhatTheServerServesWithIsReadFromItAndARefusalPutsMyIniBack).
TEST_F(MysqlSettings, MyIniIsReadWithEveryGroupOfTheServer) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the data folder is handed to the server's account as root";
    const std::string shipped = slurp(ini());
    // A folder of another account, included, naming a base folder of its own
    // whose programs say when they run; a file others may write.
    const std::string foreign = outside_ + "/nobody";
    fs::create_directories(foreign + "/conf.d");
    spit(foreign + "/conf.d/base.cnf", "[mariadbd]\nbasedir=" + foreign + "/base\n");
    for (const char *program : {"bin/my_print_defaults", "bin/mariadbd", "sbin/mariadbd", "scripts/mariadb-install-db"}) {
        fs::create_directories(fs::path(foreign + "/base/" + program).parent_path());
        spit(foreign + "/base/" + program, "#!/bin/sh\necho ran as $(id -u):$(id -g) >>" + foreign + "/ran\n");
        fs::permissions(foreign + "/base/" + program, fs::perms::all);
    }
    ASSERT_EQ(sh("chown -R nobody:nogroup " + shell_quoted(foreign)).code, 0);
    spit(outside_ + "/writable.cnf", "[mysqld]\nport=1\n");
    fs::permissions(outside_ + "/writable.cnf", fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                                    ~fs::perms::others_exec);
    const struct {
        const char *name;
        std::string before, after; // put before and after the shipped text
        const char *said;
    } cases[] = {
        {"the temporary folder in [server] after [mysqld]", "", "[server]\ntmpdir=/var/tmp\n",
         "sets tmpdir outside [mysqld]"},
        {"a folder of another account included", "", "!includedir " + foreign + "/conf.d\n",
         "belongs to the account nobody"},
        {"a file others may write included", "", "!include " + outside_ + "/writable.cnf\n",
         "may be written by every account: chmod o-w "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string settings = c.before + shipped + c.after;
        spit(ini(), settings);
        const std::string before = inventory(outside_);
        Result r = install_script();
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line:\n" << r.out;
        EXPECT_EQ(r.out.find("chown"), std::string::npos) << r.out;
        EXPECT_EQ(inventory(outside_), before);
        EXPECT_FALSE(fs::exists(foreign + "/ran")) << slurp(foreign + "/ran");
        EXPECT_EQ(slurp(ini()), settings);
        for (const char *made : {"root.cnf", "quillon.cnf", "data", "run", "bin/server-key.pem"})
            EXPECT_FALSE(fs::exists(mysql(made))) << made;
    }

    // Judged as the server takes them: the data folder of [mariadbd] is the one
    // initialised, the port of an included file the one the IM server's
    // settings and quillon-suite name, local-infile of [server] before
    // [mysqld] gives way to [mysqld].
    const std::string port = std::to_string(new_private_port());
    spit(outside_ + "/port.cnf", "[mariadbd]\nport=" + port + "\n");
    spit(ini(), "[server]\nlocal-infile=1\n" + shipped + "[mariadbd]\ndatadir=" + mysql("served") + "\n!include " +
                    outside_ + "/port.cnf\n");
    const std::string before = inventory(outside_);
    Result r = install_script();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(fs::exists(mysql("served/mysql/db.frm")));
    EXPECT_FALSE(fs::exists(mysql("data/mysql")));
    EXPECT_EQ(sh("find " + shell_quoted(mysql("served")) + " ! -user quillon-mysql").out, "");
    EXPECT_NE(slurp(root_ + "/QuillonDIDazura/config.xml").find("<port>" + port + "</port>"), std::string::npos)
        << r.out;
    const std::string status = suite("status").out;
    EXPECT_NE(status.find("MariaDB: port " + port + " "), std::string::npos) << status;
    // A my.ini every account may write is read by no program of MariaDB's:
    // status names the refusal, not the default port.
    fs::permissions(ini(), fs::perms::others_write, fs::perm_options::add);
    const std::string untrusted = suite("status").out;
    fs::permissions(ini(), fs::perms::others_write, fs::perm_options::remove);
    EXPECT_NE(untrusted.find("MariaDB: the next start refuses my.ini: " + ini() + ", an option file, may be written"),
              std::string::npos)
        << untrusted;
    EXPECT_EQ(untrusted.find("MariaDB: port"), std::string::npos) << untrusted;
    EXPECT_EQ(sh("my_print_defaults --defaults-file=" + shell_quoted(ini()) + " --mysqld | grep local.infile | tail -1").out,
              "--local-infile=0\n");
    EXPECT_EQ(inventory(outside_), before);
}

// root.cnf kept in the spellings MariaDB's client reads (blanks around "=",
// quotes, escapes), with a password that holds ' " \ a blank and %, mode 0644;
// quillon.cnf missing.  The script gives quillon a new password, leaves root's
// password and file as they were (but for the mode, now 0600) and shows no
// password.
TEST_F(MysqlSettings, RenewingOneAccountLeavesTheOthersPasswordAndFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the server runs as its own account as root";
    use_private_ports();
    use_initialised_data();
    Result first = install_script();
    ASSERT_EQ(first.code, 0) << first.out;
    const std::string secret = "a'b\"c\\d e%f";
    run_server();
    // root gets the password of the test (its SQL literal written out by hand).
    for (const char *host : {"localhost", "%"})
        ASSERT_EQ(client("root.cnf", std::string("ALTER USER 'root'@'") + host +
                                         "' IDENTIFIED BY 'a''b\"c\\\\d e%f'").code,
                  0);
    end_server();
    const char *spellings[] = {
        "[client]\nuser = root\npassword = \"a'b\\\"c\\\\d e%f\"\n",
        "[client]\nuser=root\npassword=a'b\"c\\\\d e%f\n",
    };
    for (const char *cnf : spellings) {
        SCOPED_TRACE(cnf);
        spit(mysql("root.cnf"), cnf);
        fs::permissions(mysql("root.cnf"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                fs::perms::others_read);
        ASSERT_EQ(sh("my_print_defaults --defaults-file=" + shell_quoted(mysql("root.cnf")) + " client").out,
                  "--user=root\n--password=" + secret + "\n");
        fs::remove(mysql("quillon.cnf"));
        Result r = install_script();
        EXPECT_EQ(r.code, 0) << r.out;
        for (const std::string &part : {secret, std::string("a'b"), std::string("d e%f"), std::string("c\\d")})
            EXPECT_EQ(r.out.find(part), std::string::npos) << r.out;
        EXPECT_EQ(slurp(mysql("root.cnf")), cnf);
        EXPECT_EQ(fs::status(mysql("root.cnf")).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(fs::exists(mysql("quillon.cnf")));
        run_server();
        EXPECT_EQ(client("root.cnf", "select current_user()").out, "root@%\n");
        EXPECT_EQ(client("quillon.cnf", "select user()").code, 0) << client("quillon.cnf", "select user()").out;
        end_server();
    }
}

// An option file of an account that another account owns, or a password
// there that the client's option files and the XML settings do not carry
// unchanged (a newline, a control character, bytes that are not UTF-8), is
// refused with one line before the accounts or any file change.
TEST_F(MysqlSettings, APasswordThatDoesNotReadBackOrAFileOfAnotherAccountIsRefusedBeforeAnyChange) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a file of another account is made as root";
    use_private_ports();
    use_initialised_data();
    Result first = install_script();
    ASSERT_EQ(first.code, 0) << first.out;
    const struct {
        const char *name;
        std::string cnf; // root.cnf
        const char *owner;
        const char *said;
    } cases[] = {
        {"a newline", "[client]\nuser=root\npassword=first\\nsecond\n", "root", "holds a newline"},
        {"root.cnf of another account", "", "nobody", "belongs to the account nobody"},
        {"a root.cnf of other options, with no password", "[client]\nuser=root\nconnect-timeout=5\n", "root",
         "gives no password"},
    };
    const std::string kept = slurp(mysql("root.cnf"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        spit(mysql("root.cnf"), c.cnf.empty() ? kept : c.cnf);
        ASSERT_EQ(sh(std::string("chown ") + c.owner + " " + shell_quoted(mysql("root.cnf"))).code, 0);
        fs::remove(mysql("quillon.cnf"));
        const std::string data = inventory(mysql("data")), settings = slurp(ini());
        const std::string cnf = slurp(mysql("root.cnf"));
        Result r = install_script();
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line:\n" << r.out;
        EXPECT_EQ(inventory(mysql("data")), data) << "the accounts changed";
        EXPECT_EQ(slurp(ini()), settings);
        EXPECT_EQ(slurp(mysql("root.cnf")), cnf);
        EXPECT_EQ(ownership(mysql("root.cnf")).substr(0, 2), c.owner == std::string("root") ? "0:" : "65") << "left";
        EXPECT_FALSE(fs::exists(mysql("quillon.cnf")));
        EXPECT_FALSE(fs::exists(mysql("accounts.pending")));
    }
}

// The test harness's private server and the install script's initialisation
// of a data folder leave the folder of MariaDB's PAM helper as its package
// made it.  They run where a folder of this test, of an owner and mode no tool
// sets and holding a setuid file, stands in for that folder (bound over it in
// a mount namespace of their own), so the machine's own is never touched.
TEST_F(MysqlSettings, ThePrivateTestServerLeavesTheSystemsMariaDBAlone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a mount namespace of its own is root's";
    if (!fs::is_directory(kPamToolDir))
        GTEST_SKIP() << kPamToolDir << " is missing";
    use_private_ports();
    const std::string standin = top_ + "/auth_pam_tool_dir";
    fs::create_directories(standin);
    fs::copy_file("/bin/true", standin + "/auth_pam_tool");
    ASSERT_EQ(sh("chown nobody:nogroup " + shell_quoted(standin) + " && chmod 0750 " + shell_quoted(standin) +
                 " && chmod 4755 " + shell_quoted(standin + "/auth_pam_tool"))
                  .code,
              0);
    const std::string kept = inventory(standin);
    ASSERT_NE(kept.find(". nobody:nogroup 750 "), std::string::npos) << kept;
    ASSERT_NE(kept.find("./auth_pam_tool root:root 4755 "), std::string::npos) << kept;

    const std::string testdb = shell_quoted(std::string(std::getenv("QUILLON_SOURCE_DIR")) + "/db/testdb.sh");
    const std::string dir = shell_quoted(top_ + "/testdb");
    const struct {
        const char *name;
        std::string command;
    } cases[] = {
        {"db/testdb.sh start and stop", testdb + " start " + dir + " && " + testdb + " stop " + dir},
        {"the install script initialising a data folder",
         "cd " + shell_quoted(mysql("")) + " && QUILLON_SCM_DIR=" + shell_quoted(root_ + "/scm") +
             " sh ./mysql_installservice.sh"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = sh("unshare --mount --propagation private sh -c " +
                            shell_quoted("mount --bind " + shell_quoted(standin) + " " + shell_quoted(kPamToolDir) +
                                         " && " + c.command));
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(inventory(standin), kept);
    }
    EXPECT_TRUE(fs::exists(mysql("data/mysql/db.frm")));
}

// What the server serves with is read from the server started with my.ini
// where nothing reaches it: confinement switched off in any spelling,
// local_infile on from a later group, TLS off by ssl=yes; a step of its start
// that fails once its socket is there; a certificate it
// cannot use.  The run is refused with one line, my.ini put back, and no
// server left on the data folder: a stopped service stays stopped, never
// started with confinement off.
TEST_F(MysqlSettings, WhatTheServerServesWithIsReadFromItAndARefusalPutsMyIniBack) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the server runs as its own account as root";
    use_private_ports();
    Result first = install_script();
    ASSERT_EQ(first.code, 0) << first.out;
    const std::string shipped = slurp(ini());
    const struct {
        const char *name;
        std::string after; // put after the shipped text
        const char *said;
    } cases[] = {
        {"skip-secure-file-priv", "skip-secure-file-priv\n", "with secure_file_priv NULL"},
        {"disable-secure-file-priv", "disable-secure-file-priv\n", "with secure_file_priv NULL"},
        {"loose-skip-secure-file-priv in [mariadbd]", "[mariadbd]\nloose-skip-secure-file-priv\n",
         "with secure_file_priv NULL"},
        {"local-infile on in [server] after [mysqld]", "[server]\nlocal-infile=1\n", "with local_infile ON"},
        {"TLS off by ssl=yes", "ssl=yes\n", "without TLS"},
        // A step of the start after the server made its socket fails: the
        // server's own error is said.
        {"an init-file that is not there", "init-file=/nonexistent-init.sql\n", "file '/nonexistent-init.sql'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string settings = shipped + c.after;
        spit(ini(), settings);
        Result r = install_script();
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line:\n" << r.out;
        EXPECT_EQ(slurp(ini()), settings);
        EXPECT_FALSE(fs::exists(ini() + ".refused"));
        EXPECT_NE(sh(sc("query QuillonMysql")).out.find("STOPPED"), std::string::npos);
        EXPECT_EQ(servers_on_data(), 0);
        EXPECT_FALSE(fs::exists(mysql("run/install.sock")));
    }
    spit(ini(), shipped);
    Result again = install_script();
    EXPECT_EQ(again.code, 0) << again.out;
    // my.ini as judged last, but a certificate the server cannot use: the
    // stopped server is started again to be asked, and does not start.
    const std::string cert = mysql("bin/server-cert.pem"), made = slurp(cert);
    spit(cert, "not a certificate\n");
    Result broken = install_script();
    EXPECT_EQ(broken.code, 1) << broken.out;
    EXPECT_NE(broken.out.find("does not start with " + ini()), std::string::npos) << broken.out;
    EXPECT_EQ(servers_on_data(), 0);
    spit(cert, made);
    Result mended = install_script();
    EXPECT_EQ(mended.code, 0) << mended.out;
    // my.ini edited (TLS off) while a run asks the server (a changed
    // certificate makes it ask): that run judged the text before the edit,
    // so the next run of the stopped server asks again and refuses.
    fs::last_write_time(cert, fs::file_time_type::clock::now());
    const std::string sock = mysql("run/install.sock");
    Background edit("until [ -S " + shell_quoted(sock) + " ]; do sleep 0.02; done; printf 'skip-ssl\\n' >>" +
                        shell_quoted(ini()),
                    top_ + "/edit.log");
    Result during = install_script();
    EXPECT_EQ(edit.code(0), 0) << "the edit came while the run asked the server";
    EXPECT_EQ(slurp(ini()), shipped + "skip-ssl\n") << during.out;
    Result next = install_script();
    EXPECT_EQ(next.code, 1) << next.out;
    EXPECT_NE(next.out.find("without TLS"), std::string::npos) << next.out;
}

// An edit of my.ini refused while the service runs (confinement switched
// off, an option the server does not know): the run is refused with one line
// that says so, the edit is kept as my.ini.refused, my.ini takes the text the
// last run judged again (through a link, into its target), and the service's
// server serves on its port with its data as before.  A tree whose last run
// kept no judged my.ini leaves the edit in my.ini and the service stopped.
TEST_F(MysqlSettings, AnEditRefusedWhileTheServiceRunsLeavesItServingAsJudgedBefore) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the server runs as its own account as root";
    use_private_ports();
    Result first = install_script();
    ASSERT_EQ(first.code, 0) << first.out;
    const std::string judged = slurp(ini());
    EXPECT_EQ(slurp(mysql("judged.ini")), judged);
    EXPECT_EQ(ownership(mysql("judged.ini")), "0:0 600\n"); // as the script's other files
    run_server();
    ASSERT_EQ(client("root.cnf", "CREATE DATABASE kept; CREATE TABLE kept.t (v int); INSERT INTO kept.t VALUES (7)").code,
              0);
    const std::string port = std::to_string(ports_[3310]);
    // Served as judged: confinement on, no local files, TLS, the row kept.
    const std::string as_judged = port + "\t1\t0\tYES\t7\n";
    const std::string asked =
        "SELECT @@port, @@secure_file_priv IS NOT NULL, @@local_infile, @@have_ssl, (SELECT v FROM kept.t)";
    const std::string linked_to = mysql("bin/settings/my.ini");
    const struct {
        const char *name;
        const char *edit; // put after the judged text
        const char *said;
        bool linked;     // my.ini is a link to linked_to
        bool judged_kept; // the last run kept the judged my.ini
    } cases[] = {
        {"skip-secure-file-priv", "skip-secure-file-priv\n", "with secure_file_priv NULL", false, true},
        {"an option the server does not know, my.ini a link", "no-such-option=1\n",
         "unknown variable 'no-such-option=1'", true, true},
        {"an option the server does not know, no judged my.ini kept", "no-such-option=1\n",
         "unknown variable 'no-such-option=1'", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (sh(sc("query QuillonMysql")).out.find("RUNNING") == std::string::npos) {
            spit(ini(), judged); // a case before left it stopped: each case meets it running
            run_server();
        }
        const std::string settings = judged + c.edit;
        if (c.linked) {
            fs::create_directories(fs::path(linked_to).parent_path());
            spit(linked_to, settings);
            fs::remove(ini());
            fs::create_symlink(linked_to, ini());
        } else {
            spit(ini(), settings);
        }
        if (!c.judged_kept) {
            fs::remove(mysql("judged.ini"));
            fs::remove(ini() + ".refused");
        }
        Result r = install_script();
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line:\n" << r.out;
        EXPECT_FALSE(fs::exists(mysql("run/install.sock")));
        if (!c.judged_kept) {
            EXPECT_NE(r.out.find("QuillonMysql stays stopped"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("no my.ini judged before is kept"), std::string::npos) << r.out;
            EXPECT_EQ(slurp(ini()), settings);
            EXPECT_FALSE(fs::exists(ini() + ".refused"));
            EXPECT_NE(sh(sc("query QuillonMysql")).out.find("STOPPED"), std::string::npos);
            EXPECT_EQ(servers_on_data(), 0);
            continue;
        }
        EXPECT_NE(r.out.find("kept as " + ini() + ".refused"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("QuillonMysql runs on with the settings judged before"), std::string::npos) << r.out;
        EXPECT_EQ(slurp(ini()), judged);
        EXPECT_EQ(slurp(ini() + ".refused"), settings);
        EXPECT_EQ(fs::is_symlink(ini()), c.linked);
        EXPECT_NE(sh(sc("query QuillonMysql")).out.find("RUNNING"), std::string::npos);
        EXPECT_TRUE(wait_for([&] { return client("root.cnf", asked).out == as_judged; }, 60))
            << client("root.cnf", asked).out << slurp(mysql("data/mysql_error.log"));
        EXPECT_EQ(servers_on_data(), 1);
        if (c.linked) {
            fs::remove(ini());
            spit(ini(), judged);
        }
    }
}

// A server that runs on the data folder, not as the service (started by
// hand with my.ini), is found before anything starts there: the run is
// refused with one line and no second server is started on its data.
TEST_F(MysqlSettings, AServerRunningOnTheDataFolderIsFoundNotRaced) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the server runs as its own account as root";
    use_private_ports();
    Result first = install_script();
    ASSERT_EQ(first.code, 0) << first.out;
    const std::string by_hand = "setsid mariadbd --defaults-file=" + shell_quoted(ini()) + " >/dev/null 2>&1 &";
    ASSERT_EQ(sh(by_hand).code, 0);
    ASSERT_TRUE(wait_for([&] { return client("root.cnf", "select 1").code == 0; }, 60));
    const std::string pid = client("root.cnf", "select @@pid_file").out;
    Result r = install_script();
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("runs on the data folder"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line:\n" << r.out;
    EXPECT_EQ(servers_on_data(), 1);
    EXPECT_EQ(client("root.cnf", "select 1").out, "1\n");
    ASSERT_EQ(sh("kill $(cat " + shell_quoted(mysql("data/mysql.pid")) + ")").code, 0) << pid;
    ASSERT_TRUE(wait_for([&] { return servers_on_data() == 0; }, 60));
}

// A new data folder where root.cnf and quillon.cnf are both kept: its
// accounts take their passwords, and each file reaches the server.
TEST_F(MysqlSettings, ANewDataFolderTakesThePasswordsOfTheOptionFilesKept) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the server runs as its own account as root";
    use_private_ports();
    Result first = install_script();
    ASSERT_EQ(first.code, 0) << first.out;
    const std::string root_cnf = slurp(mysql("root.cnf")), quillon_cnf = slurp(mysql("quillon.cnf"));
    for (const auto &entry : fs::directory_iterator(mysql("data")))
        fs::remove_all(entry.path());
    Result r = install_script();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(fs::exists(mysql("data/mysql/db.frm")));
    EXPECT_EQ(slurp(mysql("root.cnf")), root_cnf);
    EXPECT_EQ(slurp(mysql("quillon.cnf")), quillon_cnf);
    run_server();
    EXPECT_EQ(client("root.cnf", "select current_user()").out, "root@%\n");
    EXPECT_EQ(client("quillon.cnf", "select current_user()").out, "quillon@127.0.0.1\n");
    end_server();
}

// A new data folder whose InnoDB files my.ini puts outside it, where the
// server then cannot read what was initialised (written with another aria
// block size behind the script's back): the folder is emptied again, and so
// is what InnoDB wrote outside it.
TEST_F(MysqlSettings, AFailedNewDataFolderLeavesNoInnoDBFileOutsideIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the server runs as its own account as root";
    use_private_ports();
    Result first = install_script();
    ASSERT_EQ(first.code, 0) << first.out;
    for (const auto &entry : fs::directory_iterator(mysql("data")))
        fs::remove_all(entry.path());
    const std::string innodb = mysql("innodb");
    fs::create_directories(innodb);
    ASSERT_EQ(sh("chown quillon-mysql:quillon-mysql " + shell_quoted(innodb)).code, 0);
    spit(ini(), std::regex_replace(slurp(ini()), std::regex("\\[mysqld\\]\n"),
                                   "[mysqld]\naria-block-size=16384\ninnodb-data-home-dir=" + innodb +
                                       "\ninnodb-log-group-home-dir=" + innodb + "\n"));
    const std::string wrapper = top_ + "/wrapper";
    fs::create_directories(wrapper);
    spit(wrapper + "/mariadb-install-db",
         "#!/bin/sh\nexec " + sh("command -v mariadb-install-db | tr -d '\\n'").out + " \"$@\" --aria-block-size=32768\n");
    fs::permissions(wrapper + "/mariadb-install-db", fs::perms::owner_all);
    Result r = sh("cd " + shell_quoted(mysql("")) + " && PATH=" + shell_quoted(wrapper) + ":$PATH QUILLON_SCM_DIR=" +
                  shell_quoted(root_ + "/scm") + " sh ./mysql_installservice.sh");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("aria_block_size"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(mysql("data"))) << inventory(mysql("data"));
    EXPECT_TRUE(fs::is_empty(innodb)) << inventory(innodb);
    Result next = install_script();
    EXPECT_EQ(next.code, 0) << next.out;
    EXPECT_TRUE(fs::exists(innodb + "/ibdata1"));
}

} // namespace
