// What keeps the suite's MariaDB set-up to what is its own (each rule is
// judged by quillon-judge, table-tested in judge_test.py; these runs show the
// install script stops before it changes anything): no mount point inside a
// folder, nor the server's own folders as mount points, is handed over; the older layout's data lands where the server looks
// for it and its server is ended by what it runs, not where it stands; one
// run at a time, and a signal to quillon-suite (or to its whole process group,
// as a terminal sends Ctrl-C) undoes its install step or waits for the older
// data to be wholly moved; the undo goes on past a step that fails; an
// access-control entry for the account changes nobody else's rights; a start
// with changed settings counts only once the server serves with them.
#include "tree_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace suite_test;

namespace {

// A folder bound at `at` while the object lives; detached (lazily, so a
// process still using it holds no one up) also when the test fails.
struct BindMount {
    std::string at;
    bool made;
    BindMount(const std::string &from, const std::string &at_)
        : at(at_), made(sh("mount --bind " + shell_quoted(from) + " " + shell_quoted(at_)).code == 0) {}
    ~BindMount() {
        if (made)
            sh("umount -l " + shell_quoted(at));
    }
};

// Each entry of a folder's access-control list with the rights it grants
// (named users and groups and the owning group as far as the mask lets them),
// but the entry of the account `except`.
std::map<std::string, std::string> effective_rights(const std::string &folder, const std::string &except) {
    std::map<std::string, std::string> entries;
    std::string mask = "rwx";
    std::istringstream lines(sh("getfacl -p -c -E -- " + shell_quoted(folder)).out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t last = line.rfind(':');
        if (last == std::string::npos || line.rfind("default:", 0) == 0)
            continue;
        if (line.rfind("mask:", 0) == 0)
            mask = line.substr(last + 1);
        else if (line != "user:" + except + line.substr(last))
            entries[line.substr(0, last)] = line.substr(last + 1);
    }
    for (auto &[entry, rights] : entries) {
        const bool group_class = entry.rfind("group:", 0) == 0 || (entry.rfind("user:", 0) == 0 && entry != "user:");
        for (std::size_t i = 0; group_class && i < rights.size() && i < mask.size(); ++i)
            if (mask[i] == '-')
                rights[i] = '-';
    }
    return entries;
}

// The install tree with the database's install script run alone, its server
// started by the service control manager.
class MysqlGuard : public Tree {
protected:
    void SetUp() override {
        Tree::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "the server's account, bind mounts and access-control lists are root's";
        use_private_ports();
        if (with_data_)
            use_initialised_data();
    }
    bool with_data_ = true; // the tree's data folder initialised as by a first run

    std::string scm() const { return "QUILLON_SCM_DIR=" + shell_quoted(root_ + "/scm") + " "; }
    std::string sc(const std::string &command) const {
        return scm() + shell_quoted(root_ + "/bin/quillon-sc") + " " + command;
    }
    // The install script's command line in its folder, after `environment`.
    std::string install_command(const std::string &environment = "") const {
        return "cd " + shell_quoted(mysql("")) + " && " + scm() + environment + " exec sh ./mysql_installservice.sh";
    }
    std::string suite_command(const std::string &environment = "") const {
        return scm() + environment + " exec " + shell_quoted(root_ + "/bin/quillon-suite") + " start";
    }
    std::string state() {
        std::smatch m;
        const std::string out = sh(sc("query QuillonMysql")).out;
        return std::regex_search(out, m, std::regex("STATE\\s*:\\s*\\d+\\s+(\\w+)")) ? m[1].str() : "";
    }
    // A [mysqld] setting as the server reads it, or "error".
    std::string served(const std::string &variable) {
        const std::string out = sql("select @@" + variable, ports_[3310]);
        return out.substr(0, out.find('\n'));
    }
    // A [mysqld] option of my.ini as MariaDB's reader reads it (its last value).
    std::string option(const std::string &name) {
        std::istringstream out(
            sh("my_print_defaults --defaults-file=" + shell_quoted(mysql("bin/my.ini")) + " mysqld").out);
        std::string value;
        for (std::string line; std::getline(out, line);)
            if (line.rfind("--" + name + "=", 0) == 0)
                value = line.substr(name.size() + 3);
        return value;
    }
    // The script run once (it initialises the data folder) and its server started.
    void serving_tree() {
        const Result first = sh(install_command());
        ASSERT_EQ(first.code, 0) << first.out;
        ASSERT_EQ(sh(sc("start QuillonMysql")).code, 0);
        ASSERT_TRUE(wait_for([&] { return served("port") == std::to_string(ports_[3310]); }, 120))
            << slurp(mysql("data/mysql_error.log"));
    }
    // my.ini with the temporary folder /var/tmp (the script's own tmp/ is
    // written in its place; the server may serve with either) and quillon.cnf
    // gone: the next run stops the server, and starts it with my.ini where
    // nothing reaches it to set the account quillon and judge my.ini.
    // Answers my.ini.
    std::string changed_settings() {
        const std::string ini = std::regex_replace(slurp(mysql("bin/my.ini")), std::regex("\ntmpdir=.*"),
                                                   "\ntmpdir=/var/tmp");
        spit(mysql("bin/my.ini"), ini);
        fs::remove(mysql("quillon.cnf"));
        return ini;
    }
    // PATH with a mariadbd first that, for the first server the install
    // script starts to judge my.ini (on a socket of its own) while `marker`
    // is missing, writes its process id there and runs `hold` (a shell text)
    // before the real one.  (One started again to judge the settings a
    // failure puts back serves.)
    std::string holding_check_server(const std::string &marker, const std::string &hold) {
        const std::string dir = root_ + "/wrappers";
        fs::create_directories(dir);
        std::string real = sh("command -v mariadbd").out;
        real.erase(real.find_last_not_of('\n') + 1);
        spit(dir + "/mariadbd", "#!/bin/sh\nfor a; do case $a in --socket=*/run/install.sock) [ -e " +
                                    shell_quoted(marker) + " ] || { echo $$ >" + shell_quoted(marker) + "; " + hold +
                                    "; } ;; esac; done\nexec " + shell_quoted(real) + " \"$@\"\n");
        fs::permissions(dir + "/mariadbd", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        return "PATH=" + shell_quoted(dir) + ":\"$PATH\"";
    }
    // The first line of `file` once it has one, waited for up to 120 seconds.
    static std::string first_line(const std::string &file) {
        std::string text;
        wait_for([&] { return (text = slurp(file)).find('\n') != std::string::npos; }, 120);
        return text.substr(0, text.find('\n'));
    }
};

int lines(const std::string &text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST_F(MysqlGuard, NoMountPointInsideOrAsTheServersOwnFolderIsHandedOver) {
    const Result first = sh(install_command());
    ASSERT_EQ(first.code, 0) << first.out;
    // A folder of root beside the tree: its file, of mode 0600, is root's alone.
    const std::string outside = root_ + "/outside";
    const struct {
        const char *name;
        std::string mount_at; // where `outside` is bound; empty: no mount
        const char *file;     // made in the data folder, or in `outside`
        const char *said;
    } cases[] = {
        {"a folder of root bound as a database of the data folder", mysql("data/bound"), "secret.frm",
         "is a mount point inside"},
        {"a folder of root bound as the server's tmp/", mysql("tmp"), "secret", "xampp/mysql/tmp is a mount point:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(outside);
        const std::string file = (c.mount_at.empty() ? mysql("data") : outside) + "/" + c.file;
        spit(file, "kept\n");
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        std::optional<BindMount> bound;
        if (!c.mount_at.empty()) {
            fs::create_directories(c.mount_at);
            bound.emplace(outside, c.mount_at);
            ASSERT_TRUE(bound->made);
        }
        const std::string owners = sh("find " + shell_quoted(file) + " -printf '%u:%g %m\\n'").out;
        ASSERT_EQ(owners, "root:root 600\n");
        const std::string ini = slurp(mysql("bin/my.ini"));

        const Result r = sh(install_command());
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(lines(r.out), 1) << r.out;
        EXPECT_EQ(sh("find " + shell_quoted(file) + " -printf '%u:%g %m\\n'").out, owners);
        EXPECT_EQ(slurp(mysql("bin/my.ini")), ini);

        bound.reset();
        fs::remove(file);
        if (!c.mount_at.empty())
            fs::remove(c.mount_at);
    }
    // Without them, the folder is the account's data directory again.
    const Result again = sh(install_command());
    EXPECT_EQ(again.code, 0) << again.out;
}

TEST_F(MysqlGuard, AnAccessControlEntryForTheAccountChangesNobodyElsesRights) {
    // The tree's folder with a mask that lets no one but its owner search it,
    // though its owning group, a named group and a named user have x in their entries.
    ASSERT_EQ(sh("setfacl -m g::r-x,g:nogroup:rwx,u:nobody:r-x,m::r--,o::--- " + shell_quoted(root_)).code, 0);
    const auto before = effective_rights(root_, "quillon-mysql");
    ASSERT_EQ(before.at("group:"), "r--");

    const Result r = sh(install_command());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("may now pass " + root_ + " "), std::string::npos) << r.out;
    EXPECT_EQ(effective_rights(root_, "quillon-mysql"), before) << sh("getfacl " + shell_quoted(root_)).out;
    EXPECT_EQ(sh("setpriv --reuid=quillon-mysql --regid=quillon-mysql --init-groups test -x " + shell_quoted(root_)).code,
              0);
    // And the server it set up runs.
    ASSERT_EQ(sh(sc("start QuillonMysql")).code, 0);
    EXPECT_TRUE(wait_for([&] { return served("local_infile") == "0"; }, 120)) << slurp(mysql("data/mysql_error.log"));
}

TEST_F(MysqlGuard, AStartThatDoesNotServeWithTheChangedSettingsIsUndone) {
    serving_tree();
    // The server runs with its socket elsewhere; it is to move back to
    // run/mysql.sock, where a folder now stands.
    ASSERT_EQ(sh(sc("stop QuillonMysql")).code, 0);
    ASSERT_TRUE(wait_for([&] { return state() == "STOPPED"; }, 120));
    const std::string ini = std::regex_replace(slurp(mysql("bin/my.ini")), std::regex("\nsocket=.*"),
                                               "\nsocket=" + mysql("run/other.sock"));
    spit(mysql("bin/my.ini"), ini);
    ASSERT_EQ(sh(sc("start QuillonMysql")).code, 0);
    ASSERT_TRUE(wait_for([&] { return served("socket") == mysql("run/other.sock"); }, 120));
    const std::string pid = first_line(mysql("data/mysql.pid"));
    fs::remove(mysql("run/mysql.sock"));
    fs::create_directories(mysql("run/mysql.sock"));

    const Result r = sh(install_command());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("does not serve with the changed settings"), std::string::npos) << r.out;
    EXPECT_EQ(lines(r.out), 1) << r.out;
    EXPECT_EQ(slurp(mysql("bin/my.ini")), ini);
    EXPECT_FALSE(fs::exists(mysql("bin/my.ini.before")));
    EXPECT_TRUE(wait_for([&] { return served("socket") == mysql("run/other.sock"); }, 120))
        << state() << "\n" << slurp(mysql("data/mysql_error.log"));
    EXPECT_NE(first_line(mysql("data/mysql.pid")), pid) << "stopped for the settings";
}

// The undo goes on past a step that fails (a file it cannot remove) and says
// so; my.ini is put back and the server serves as before.
TEST_F(MysqlGuard, AFailingStepOfTheUndoDoesNotEndIt) {
    serving_tree();
    ASSERT_EQ(sh(sc("stop QuillonMysql")).code, 0);
    ASSERT_TRUE(wait_for([&] { return state() == "STOPPED"; }, 120));
    const std::string ini = std::regex_replace(slurp(mysql("bin/my.ini")), std::regex("\nsocket=.*"),
                                               "\nsocket=" + mysql("run/other.sock"));
    spit(mysql("bin/my.ini"), ini);
    ASSERT_EQ(sh(sc("start QuillonMysql")).code, 0);
    ASSERT_TRUE(wait_for([&] { return served("socket") == mysql("run/other.sock"); }, 120));
    const std::string pid = first_line(mysql("data/mysql.pid"));
    // The start with the changes does not serve, and rm fails on one file of the undo.
    fs::remove(mysql("run/mysql.sock"));
    fs::create_directories(mysql("run/mysql.sock"));
    const std::string dir = root_ + "/wrappers";
    fs::create_directories(dir);
    std::string real = sh("command -v rm").out;
    real.erase(real.find_last_not_of('\n') + 1);
    spit(dir + "/rm", "#!/bin/sh\ncase \" $* \" in *judged.ini.new\\ *) exit 1 ;; esac\nexec " + shell_quoted(real) +
                          " \"$@\"\n");
    fs::permissions(dir + "/rm", fs::perms::owner_all);

    const Result r = sh(install_command("PATH=" + shell_quoted(dir) + ":\"$PATH\""));
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("does not serve with the changed settings"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("judged.ini.new could not be removed"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(mysql("bin/my.ini")), ini);
    EXPECT_FALSE(fs::exists(mysql("bin/my.ini.before")));
    EXPECT_TRUE(wait_for([&] { return served("socket") == mysql("run/other.sock"); }, 120))
        << state() << "\n" << slurp(mysql("data/mysql_error.log"));
    EXPECT_NE(first_line(mysql("data/mysql.pid")), pid) << "stopped for the settings";
}

// A planning file in the way that is no plain file (a folder) is refused
// before anything changes: the server runs on as it ran.
TEST_F(MysqlGuard, APlanningFileInTheWayIsRefusedBeforeAnyChange) {
    serving_tree();
    const std::string pid = first_line(mysql("data/mysql.pid"));
    for (const std::string &in_the_way : {root_ + "/QuillonDIDazura/config.xml.new", mysql("root.cnf.new")}) {
        SCOPED_TRACE(in_the_way);
        const std::string ini = changed_settings();
        fs::create_directories(in_the_way);
        const Result r = sh(install_command());
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(fs::path(in_the_way).filename().string() + " is in the way"), std::string::npos) << r.out;
        EXPECT_EQ(lines(r.out), 1) << r.out;
        EXPECT_EQ(slurp(mysql("bin/my.ini")), ini);
        EXPECT_FALSE(fs::exists(mysql("bin/my.ini.before")));
        EXPECT_EQ(state(), "RUNNING");
        EXPECT_EQ(first_line(mysql("data/mysql.pid")), pid) << "stopped";
        EXPECT_TRUE(fs::is_directory(in_the_way));
        fs::remove(in_the_way);
    }
}

// What an administrator or an earlier run left beside the settings stays as it
// was: a draft config.xml.new beside the target of a config.xml that is a
// link (outside the tree) through a refused run and one with nothing to
// change; a my.ini.before that an earlier run could not put back refuses the
// run, with --check too, in one line.
TEST_F(MysqlGuard, FilesAnAdministratorOrAnEarlierRunLeftBesideTheSettingsStay) {
    serving_tree();
    const std::string config = root_ + "/QuillonDIDazura/config.xml", elsewhere = root_ + "/elsewhere";
    fs::create_directories(elsewhere);
    fs::copy_file(config, elsewhere + "/config.xml");
    fs::remove(config);
    fs::create_symlink(elsewhere + "/config.xml", config);
    spit(elsewhere + "/config.xml.new", "draft");
    const std::string before = mysql("bin/my.ini.before");
    const struct {
        const char *name;
        std::function<void()> arrange;
        const char *argument;
        int code;
        const char *said; // in one line, or nothing said
    } cases[] = {
        {"a planning file in the way", [&] { fs::create_directories(mysql("root.cnf.new")); }, "", 1, "is in the way"},
        {"nothing to change", [&] { fs::remove(mysql("root.cnf.new")); }, "", 0, nullptr},
        {"my.ini of an earlier run", [&] { spit(before, "[mysqld]\nport=1\n"); }, "", 1,
         "holds the my.ini an earlier run could not put back"},
        {"my.ini of an earlier run, checked", [] {}, "--check", 1,
         "holds the my.ini an earlier run could not put back"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::string ini = slurp(mysql("bin/my.ini"));
        const Result r = sh(install_command() + " " + c.argument);
        EXPECT_EQ(r.code, c.code) << r.out;
        if (c.said) {
            EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
            EXPECT_EQ(lines(r.out), 1) << r.out;
        }
        EXPECT_EQ(slurp(elsewhere + "/config.xml.new"), "draft");
        EXPECT_EQ(slurp(mysql("bin/my.ini")), ini);
    }
    EXPECT_EQ(slurp(before), "[mysqld]\nport=1\n");
    EXPECT_EQ(served("port"), std::to_string(ports_[3310]));
}

TEST_F(MysqlGuard, ASecondRunIsRefusedWhileTheFirstRuns) {
    serving_tree();
    changed_settings();
    const std::string marker = root_ + "/held.pid", release = root_ + "/release";
    const std::string path =
        holding_check_server(marker, "while [ ! -e " + shell_quoted(release) + " ]; do sleep 0.1; done");
    Background first(install_command(path), root_ + "/first.log");
    ASSERT_FALSE(first_line(marker).empty()) << slurp(root_ + "/first.log");

    const struct {
        const char *name;
        std::string command;
        const char *said;
    } seconds[] = {
        {"the install script", install_command(), "another run of this script holds"},
        {"quillon-suite start", suite_command(), "another start of this tree holds"},
        {"quillon-suite stop", scm() + " exec " + shell_quoted(root_ + "/bin/quillon-suite") + " stop",
         "another start of this tree holds"},
        {"quillon-suite stop-programs", scm() + " exec " + shell_quoted(root_ + "/bin/quillon-suite") + " stop-programs",
         "another start of this tree holds"},
    };
    for (const auto &s : seconds) {
        SCOPED_TRACE(s.name);
        const Result r = sh(s.command);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(s.said), std::string::npos) << r.out;
        EXPECT_EQ(lines(r.out), 1) << r.out;
        EXPECT_TRUE(fs::exists(mysql("bin/my.ini.before"))) << "the first run's my.ini is kept";
    }
    spit(release, "");
    ASSERT_EQ(first.code(180), std::optional<int>(0)) << slurp(root_ + "/first.log");
    // As the first run leaves them.
    EXPECT_EQ(option("tmpdir"), mysql("tmp"));
    EXPECT_FALSE(fs::exists(mysql("bin/my.ini.before")));
    EXPECT_FALSE(fs::exists(mysql("bin/my.ini.planned")));
    EXPECT_TRUE(wait_for([&] { return served("tmpdir") == mysql("tmp"); }, 120)) << state();
    EXPECT_FALSE(password("quillon").empty());
}

TEST_F(MysqlGuard, ASignalToTheSuiteUndoesItsInstallStepBeforeItEnds) {
    serving_tree();
    const std::string marker = root_ + "/held.pid";
    const std::string path = holding_check_server(marker, "exec sleep 600");
    // (the signal, sent to the suite's whole process group as a terminal sends Ctrl-C)
    const std::pair<int, bool> signals[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}};
    for (const auto &[signal, group] : signals) {
        SCOPED_TRACE(std::string(strsignal(signal)) + (group ? " to the group" : ""));
        const std::string ini = changed_settings();
        fs::remove(marker);
        Background suite(suite_command(path), root_ + "/suite.log", group);
        const std::string held = first_line(marker);
        ASSERT_FALSE(held.empty()) << slurp(root_ + "/suite.log");
        ASSERT_EQ(kill(group ? -suite.pid() : suite.pid(), signal), 0);
        ASSERT_EQ(suite.code(180), std::optional<int>(128 + signal)) << slurp(root_ + "/suite.log");
        // Undone when the suite has ended: my.ini as it was, the server started again.
        const std::string undone = slurp(mysql("bin/my.ini"));
        const bool planning = fs::exists(mysql("bin/my.ini.before")) || fs::exists(mysql("bin/my.ini.planned"));
        const std::string now = state();
        // An install script left running goes on no longer than the test.
        if (!wait_for([&] { return !fs::exists("/proc/" + held); }, 1))
            kill(std::stoi(held), SIGKILL);
        EXPECT_EQ(undone, ini);
        EXPECT_FALSE(planning);
        EXPECT_NE(now, "STOPPED");
        EXPECT_TRUE(wait_for([&] { return served("tmpdir") == "/var/tmp"; }, 120)) << state();
        EXPECT_FALSE(fs::exists(mysql("quillon.cnf")));
    }
}

// The older layout: <root>/QuillonMysql/data of a server that ran as root,
// with a database of its own, moved by quillon-suite start.
class OlderLayout : public MysqlGuard {
protected:
    // The tree has no data folder yet: the older data moves there.
    OlderLayout() { with_data_ = false; }
    void SetUp() override {
        MysqlGuard::SetUp();
        if (IsSkipped())
            return;
        older_data();
    }
    // <root>/QuillonMysql/data with the database older.
    void older_data() {
        data_folder_of_root(old() + "/data");
        if (HasFatalFailure())
            return;
        const Result seed = sh("printf 'CREATE DATABASE older;\\nCREATE TABLE older.t (x int);\\n"
                               "INSERT INTO older.t VALUES (7);\\n' | mariadbd --no-defaults --datadir=" +
                               shell_quoted(old() + "/data") + " --user=root --bootstrap --log-error=" +
                               shell_quoted(old() + "/seed.log"));
        ASSERT_EQ(seed.code, 0) << seed.out << slurp(old() + "/seed.log");
    }
    // quillon-suite start moved the older data to `target`, whose server serves it.
    void moved_to(const std::string &target) {
        const Result r = start_suite();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("moved the data folder of the older layout"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(old() + "/data"));
        EXPECT_TRUE(fs::exists(target + "/mysql/db.frm"));
        EXPECT_FALSE(fs::exists(target + "/data"));
        EXPECT_EQ(sql("select x from older.t", ports_[3310]), "7\n");
        // The next start finds the data in place.
        const Result again = suite("start");
        EXPECT_EQ(again.code, 0) << again.out;
    }
    std::string old() const { return root_ + "/QuillonMysql"; }
};

TEST_F(OlderLayout, ItsDataMovesIntoTheEmptyFolderALinkNames) {
    const std::string empty = root_ + "/elsewhere/data";
    fs::create_directories(empty);
    fs::create_symlink(empty, mysql("data"));
    moved_to(empty);
    EXPECT_TRUE(fs::is_symlink(mysql("data")));
}

// The move of the older data is a step of the suite's start alone: run by
// hand, without install.lock or with that file open but held by nobody, it
// is refused in one line, and the data stays where it was.
TEST_F(OlderLayout, ItsDataMovesOnlyInAStartThatHoldsTheInstallLock) {
    const std::string suite = scm() + shell_quoted(root_ + "/bin/quillon-suite") + " move-older-data";
    const std::string lock = mysql("install.lock");
    const std::string attempts[] = {suite, "exec 9>>" + shell_quoted(lock) + " && " + suite};
    for (const std::string &attempt : attempts) {
        SCOPED_TRACE(attempt);
        const Result r = sh(attempt);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("move-older-data is a step of quillon-suite start"), std::string::npos) << r.out;
        EXPECT_EQ(lines(r.out), 1) << r.out;
        EXPECT_TRUE(fs::exists(old() + "/data/mysql/db.frm"));
    }
    moved_to(mysql("data"));
}

// A move is renames alone: onto another mount (here one of the same file
// system, which a rename cannot cross either) it is refused before anything
// changes.
TEST_F(OlderLayout, ItsDataIsNotMovedOntoAnotherMount) {
    const std::string empty = root_ + "/elsewhere/data";
    fs::create_directories(empty);
    fs::create_directories(mysql("data"));
    BindMount bound(empty, mysql("data"));
    ASSERT_TRUE(bound.made);
    const Result r = suite("start");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("lies on another file system"), std::string::npos) << r.out;
    EXPECT_EQ(lines(r.out), 1) << r.out;
    EXPECT_TRUE(fs::exists(old() + "/data/mysql/db.frm"));
    EXPECT_TRUE(fs::is_empty(empty));
}

// A signal while the entries move one by one ends the suite only once they
// all moved: the data is whole in one place, and the next start serves it.
TEST_F(OlderLayout, ASignalDuringItsMoveEndsTheSuiteOnceTheDataIsMoved) {
    fs::create_directories(mysql("data"));
    const std::string dir = root_ + "/wrappers", marker = root_ + "/moving", release = root_ + "/release";
    fs::create_directories(dir);
    std::string real = sh("command -v mv").out;
    real.erase(real.find_last_not_of('\n') + 1);
    spit(dir + "/mv", "#!/bin/sh\ncase $1 in " + shell_quoted(old() + "/data/") + "*) [ -e " + shell_quoted(marker) +
                          " ] || { echo $$ >" + shell_quoted(marker) + "; while [ ! -e " + shell_quoted(release) +
                          " ]; do sleep 0.1; done; } ;; esac\nexec " + shell_quoted(real) + " \"$@\"\n");
    fs::permissions(dir + "/mv", fs::perms::owner_all);
    Background suite(suite_command("PATH=" + shell_quoted(dir) + ":\"$PATH\""), root_ + "/suite.log");
    ASSERT_FALSE(first_line(marker).empty()) << slurp(root_ + "/suite.log");
    ASSERT_EQ(kill(suite.pid(), SIGTERM), 0);
    usleep(500 * 1000);
    spit(release, "");
    ASSERT_EQ(suite.code(180), std::optional<int>(128 + SIGTERM)) << slurp(root_ + "/suite.log");
    EXPECT_FALSE(fs::exists(old() + "/data"));
    EXPECT_TRUE(fs::exists(mysql("data/mysql/db.frm")));
    const Result r = start_suite();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(sql("select x from older.t", ports_[3310]), "7\n");
}

// my.ini is judged before the older data moves: one the install script
// refuses leaves that data and its server where they were.  What the server
// serves with (TLS off by ssl=yes) is read from the server once it runs on
// the data moved: that run is refused, and the data stays whole where it moved.
TEST_F(OlderLayout, ItsDataStaysWhereItWasWhenMyIniIsRefused) {
    const std::string ini = slurp(mysql("bin/my.ini"));
    spit(mysql("bin/my.ini"), ini + "[mysql_install_db]\nbasedir=/usr\n");
    Result r = suite("start");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(fs::exists(old() + "/data/mysql/db.frm")) << r.out;
    EXPECT_FALSE(fs::exists(mysql("data/mysql")));

    spit(mysql("bin/my.ini"), ini + "[mariadbd]\nssl=yes\n");
    r = suite("start");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("without TLS"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(mysql("data/older/t.frm"))) << r.out;
    spit(mysql("bin/my.ini"), ini);
    r = start_suite();
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(sql("select x from older.t", ports_[3310]), "7\n");
}

// Every judgement of the install run after the move is made before the
// older data moves: what that run would refuse (an account the console uses
// that is set anew, a data folder holding more than MariaDB's data) is
// refused by the check with the same line, and the data stays where it was.
TEST_F(OlderLayout, ItsDataStaysWhereItWasWhenTheRunAfterItsMoveWouldRefuse) {
    const struct {
        const char *name;
        std::function<void()> arrange;
        const char *said;
    } cases[] = {
        {"the console uses the account quillon, set anew after the move",
         [&] { spit(app("DBConfig.db"), "[DBConfig]\r\nIP=127.0.0.1\r\nDBUserName=quillon\r\nDBPsw=kept\r\n"); },
         "mysql_installservice: quillon.cnf is missing, but the console (DBConfig.db) uses the account quillon"},
        {"a file of another program in the older data", [&] { spit(old() + "/data/notes.txt", "kept\n"); },
         "holds more than MariaDB's data (notes.txt)"},
    };
    const std::string dbconfig = slurp(app("DBConfig.db"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const Result r = suite("start");
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("mysql_installservice.sh failed"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("moved the data folder"), std::string::npos) << r.out;
        EXPECT_TRUE(fs::exists(old() + "/data/mysql/db.frm")) << r.out;
        EXPECT_FALSE(fs::exists(mysql("data/mysql")));
        spit(app("DBConfig.db"), dbconfig);
        fs::remove(old() + "/data/notes.txt");
    }
}

// Ctrl-C at a terminal signals the suite's whole process group, its helpers
// included, at each step of the older server's stop and its data's move: the
// data is where it was or wholly moved, never moved while that server runs,
// and a server still running is still named by its pid file.
TEST_F(OlderLayout, ACtrlCToTheSuitesGroupNeverLeavesItsDataHalfMovedOrItsServerUnnamed) {
    // An older server (a copy of the shell named mariadbd, of the older data
    // folder) that takes a few seconds to end after SIGTERM, saying when it got it.
    const std::string program = root_ + "/starting/mariadbd", terminated = root_ + "/terminated";
    fs::create_directories(root_ + "/starting");
    fs::copy_file("/bin/dash", program);
    fs::permissions(program, fs::perms::owner_all);
    std::string server = sh("command -v mariadbd").out;
    server.erase(server.find_last_not_of('\n') + 1);
    const std::string script = "case \" $* \" in *\" --help \"*) exec " + server +
                               " --no-defaults \"$0\" --help --verbose ;; esac; trap 'echo >" + shell_quoted(terminated) +
                               "; sleep 6; exit 0' TERM; while :; do sleep 0.2; done";
    // A mover that waits at the first entry of the older data until released.
    const std::string dir = root_ + "/wrappers", moving = root_ + "/moving", release = root_ + "/release";
    fs::create_directories(dir);
    std::string real = sh("command -v mv").out;
    real.erase(real.find_last_not_of('\n') + 1);
    spit(dir + "/mv", "#!/bin/sh\ncase $1 in " + shell_quoted(old() + "/data/") + "*) [ -e " + shell_quoted(moving) +
                          " ] || { echo $$ >" + shell_quoted(moving) + "; while [ ! -e " + shell_quoted(release) +
                          " ]; do sleep 0.1; done; } ;; esac\nexec " + shell_quoted(real) + " \"$@\"\n");
    fs::permissions(dir + "/mv", fs::perms::owner_all);
    const struct {
        const char *name;
        std::string reached; // the file that says the step is reached
    } steps[] = {{"the older server's stop", terminated}, {"the move of its entries", moving}};
    bool first = true;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        if (!first) {
            suite("stop");
            fs::remove_all(mysql("data"));
            fs::remove_all(old() + "/data");
            older_data();
        }
        first = false;
        fs::create_directories(mysql("data"));
        for (const std::string &f : {terminated, moving, release})
            fs::remove(f);
        Background older("cd / && exec " + shell_quoted(program) + " -c " + shell_quoted(script) + " " +
                             shell_quoted("--datadir=" + old() + "/data"),
                         root_ + "/older.log");
        ASSERT_TRUE(wait_for([&] { return sh("readlink /proc/" + std::to_string(older.pid()) + "/exe").out ==
                                          program + "\n"; }));
        spit(old() + "/mysqld.pid", std::to_string(older.pid()) + "\n");
        Background suite(suite_command("PATH=" + shell_quoted(dir) + ":\"$PATH\""), root_ + "/suite.log", true);
        ASSERT_TRUE(wait_for([&] { return fs::exists(step.reached); }, 120)) << slurp(root_ + "/suite.log");
        ASSERT_EQ(kill(-suite.pid(), SIGINT), 0);
        usleep(500 * 1000);
        spit(release, "");
        ASSERT_EQ(suite.code(180), std::optional<int>(128 + SIGINT)) << slurp(root_ + "/suite.log");
        const bool running = !older.code(0).has_value();
        const bool named = fs::exists(old() + "/mysqld.pid");
        const bool where_it_was = fs::exists(old() + "/data/mysql/db.frm") && !fs::exists(mysql("data/mysql"));
        const bool moved = !fs::exists(old() + "/data") && fs::exists(mysql("data/mysql/db.frm"));
        EXPECT_TRUE(!running || (named && where_it_was)) << "the older server runs on unnamed, or its data moved";
        EXPECT_TRUE(where_it_was || moved) << sh("find " + shell_quoted(old()) + " " + shell_quoted(mysql("data")) +
                                                 " -maxdepth 1")
                                                  .out;
        // The next start (once that server ended) serves the older data.
        ASSERT_TRUE(older.code(60).has_value());
        const Result r = start_suite();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(sql("select x from older.t", ports_[3310]), "7\n");
    }
}

TEST_F(OlderLayout, AServerOfItsDataStillStartingIsEndedBeforeItMoves) {
    // A program named mariadbd given the older data folder, not yet in it (a
    // copy of the shell, waiting), and its process id in the older pid file;
    // asked for --help it prints what the server makes of its data folder
    // option, in each spelling the server takes.
    const std::string program = root_ + "/starting/mariadbd";
    fs::create_directories(root_ + "/starting");
    fs::copy_file("/bin/dash", program);
    fs::permissions(program, fs::perms::owner_all);
    std::string server = sh("command -v mariadbd").out;
    server.erase(server.find_last_not_of('\n') + 1);
    const std::string script = "case \" $* \" in *\" --help \"*) exec " + server +
                               " --no-defaults \"$0\" --help --verbose ;; esac; while :; do sleep 0.2; done";
    bool first = true;
    for (const char *option : {"--datadir=", "--loose-datadir=", "--data="}) {
        SCOPED_TRACE(option);
        if (!first) {
            // The tree as before the move, the older data made anew.
            suite("stop");
            fs::remove_all(mysql("data"));
            older_data();
        }
        first = false;
        Background starting("cd / && exec " + shell_quoted(program) + " -c " + shell_quoted(script) + " " +
                                shell_quoted(option + old() + "/data"),
                            root_ + "/starting.log");
        ASSERT_TRUE(wait_for([&] { return sh("readlink /proc/" + std::to_string(starting.pid()) + "/exe").out ==
                                          program + "\n"; }));
        spit(old() + "/mysqld.pid", std::to_string(starting.pid()) + "\n");

        moved_to(mysql("data"));
        EXPECT_EQ(starting.code(1), std::optional<int>(128 + SIGTERM));
    }
}

} // namespace
