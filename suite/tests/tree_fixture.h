// The install tree of this build in a folder of its own, with every port
// moved to a free one, run by quillon-sc and quillon-suite.
#ifndef QUILLON_SUITE_TESTS_TREE_FIXTURE_H
#define QUILLON_SUITE_TESTS_TREE_FIXTURE_H

#include "probe.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace suite_test {

namespace fs = std::filesystem;

inline const std::string kBuild = std::getenv("QUILLON_BINARY_DIR") ? std::getenv("QUILLON_BINARY_DIR") : ".";

class Tree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = case_folder();
        ASSERT_FALSE(root_.empty()) << std::strerror(errno);
        folder_ = root_;
        unsetenv("QUILLON_SCM_DIR"); // quillon-suite takes <root>/scm
        install();
    }
    // What still runs from the case's folder is ended at once (SIGKILL): the
    // tree is removed, so none of it needs an orderly stop, and the cases that
    // test a stop ask for one themselves.
    void TearDown() override {
        end_processes_in(folder_);
        fs::remove_all(root_);
        if (config_home_) {
            if (config_home_->empty())
                unsetenv("XDG_CONFIG_HOME");
            else
                setenv("XDG_CONFIG_HOME", config_home_->c_str(), 1);
        }
    }

    // The tree of this build at root_.  Into a folder that holds none, a copy
    // (cp -a) of the install this program made once for that folder's path
    // (the tree's files name it); over a tree, the install rules run again,
    // which keep what the console and the servers changed.
    void install() {
        if (fs::exists(root_ + "/bin/quillon-suite")) {
            install_rules();
            return;
        }
        std::string made;
        install_made_for(root_, made);
        ASSERT_FALSE(made.empty());
        std::error_code ec;
        const fs::perms mode = fs::status(root_, ec).permissions();
        const bool existed = !ec && fs::exists(root_);
        fs::create_directories(fs::path(root_).parent_path()); // as the install rules make them
        Result r = sh("cp -a " + shell_quoted(made + "/.") + " " + shell_quoted(root_));
        ASSERT_EQ(r.code, 0) << r.out;
        if (existed) // as the install rules leave a folder that was there
            fs::permissions(root_, mode);
    }

    // The install rules of this build run at root_ (cmake --install).
    void install_rules() {
        Result r = sh("cmake --install " + shell_quoted(kBuild) + " --prefix " + shell_quoted(root_));
        ASSERT_EQ(r.code, 0) << r.out;
    }

    // The data folder of my.ini as the install script's initialisation leaves
    // an empty one (mariadb-install-db reading no option file, the folder given
    // to the server's account with mode 0700), copied from the one this program
    // initialised once: for the cases that do not test the initialisation.
    void use_initialised_data() {
        std::string made;
        initialised_data(made);
        ASSERT_FALSE(made.empty());
        Result r = sh("cp -a " + shell_quoted(made + "/.") + " " + shell_quoted(mysql("data")));
        ASSERT_EQ(r.code, 0) << r.out;
    }

    std::string app(const std::string &rel = "") const { return root_ + "/QuillonAppServer/" + rel; }
    std::string mysql(const std::string &rel) const { return app("xampp/mysql/" + rel); }

    // Moves every port of the tree's settings from its default to a free one,
    // so the test meets no other server of this machine; the IM server runs
    // under a name of its own (its service ends processes by name).  The ports
    // are bound only when the services start: start_suite() moves one that
    // another program took meanwhile.
    void use_private_ports() {
        const int defaults[] = {3310, 5222, 5223, 5526, 6026, 6028, 7800, 7801, 14130, 14131, 14132, 14147, 14148};
        for (int d : defaults)
            ports_[d] = new_private_port();
        rewrite_ports(ports_);
        use_small_caches();
        std::string im = root_ + "/QuillonDIDazura/";
        std::string name = "didazura-t" + std::to_string(getpid());
        fs::copy_file(im + "didazura", im + name);
        fs::permissions(im + name, fs::perms::owner_all);
        spit(im + "appconfig.ini",
             "[APPCOUNT]\nCOUNT=1\n[APPSERVER1]\nprocessname=" + name + "\nfilepath=" + im + name + "\n");
    }

    // A test's server holds a few rows: my.ini's [mysqld] gets caches sized so.
    // Each start of the server allocates and clears them, and the tests start
    // it hundreds of times beside each other.
    void use_small_caches() {
        const std::string ini = mysql("bin/my.ini");
        std::string text = slurp(ini);
        const std::size_t group = text.find("[mysqld]\n");
        if (group == std::string::npos || (group > 0 && text[group - 1] != '\n'))
            return;
        // At the group's end, after the sizes it names (the last one holds).
        std::size_t end = text.find("\n[", group);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string sizes =
            "aria-pagecache-buffer-size=1M\ninnodb-buffer-pool-size=8M\nkey-buffer-size=1M\ninnodb-log-buffer-size=2M\n";
        text.insert(end, (end > 0 && text[end - 1] != '\n' ? "\n" : "") + sizes);
        spit(ini, text);
    }

    // A port that nothing listens on now and that the tree does not use yet.
    int new_private_port() const {
        for (;;) {
            int p = free_port();
            if (std::none_of(ports_.begin(), ports_.end(), [&](const auto &d) { return d.second == p; }))
                return p;
        }
    }

    // Writes each port number that `moves` names as the number it maps to, in
    // every settings file of the tree that names ports.  A number that goes on
    // a name or a path (after '-', '/', '_' or '.': a folder such as
    // /srv/quillon-test-14148) is no port and stays.
    void rewrite_ports(const std::map<int, int> &moves) {
        for (const std::string &f :
             {app("ClientConfig.db"), app("DBConfig.db"), app("netfilesServer/FileZilla Server.xml"),
              app("offlineServer/FileZilla Server.xml"), app("xampp/apache/conf/httpd.conf"),
              mysql("bin/my.ini"), root_ + "/QuillonDIDazura/config.xml.in", root_ + "/QuillonDIDazura/config.xml"}) {
            std::string text = slurp(f);
            std::string out;
            std::regex number("\\b\\d{4,5}\\b");
            std::size_t last = 0;
            for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it) {
                out += text.substr(last, it->position() - last);
                const bool in_name =
                    it->position() > 0 && std::string("-/_.").find(text[it->position() - 1]) != std::string::npos;
                auto p = in_name ? moves.end() : moves.find(std::stoi(it->str()));
                out += p == moves.end() ? it->str() : std::to_string(p->second);
                last = it->position() + it->length();
            }
            spit(f, out + text.substr(last));
        }
    }

    // The sizes of the services' logs and of MariaDB's error log, before a start.
    using LogMarks = std::map<std::string, std::uintmax_t>;
    LogMarks log_marks() const {
        LogMarks marks;
        for (const std::string &f : logs()) {
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(f, ec);
            marks[f] = ec ? 0 : size;
        }
        return marks;
    }

    // The ports that the logs, from `marks` on, say another program held when a
    // service or MariaDB would listen there.
    std::set<int> ports_in_use(const LogMarks &marks) const {
        std::set<int> taken;
        const std::regex in_use("(\\d+): " + std::string(std::strerror(EADDRINUSE)));
        const std::regex other_server("server running on port:? *(\\d+)");
        for (const std::string &f : logs()) {
            const auto mark = marks.find(f);
            std::string said = slurp(f);
            said.erase(0, std::min<std::uintmax_t>(mark == marks.end() ? 0 : mark->second, said.size()));
            for (const std::regex *r : {&in_use, &other_server})
                for (auto it = std::sregex_iterator(said.begin(), said.end(), *r); it != std::sregex_iterator(); ++it)
                    taken.insert(std::stoi((*it)[1].str()));
        }
        return taken;
    }

    // Gives each private port that the logs, from `marks` on, say another
    // program held a new number in ports_; answers the moves, old to new, for
    // rewrite_ports once what would listen there has stopped.
    std::map<int, int> move_taken_ports(const LogMarks &marks) {
        std::map<int, int> moves;
        for (int port : ports_in_use(marks)) {
            for (auto &[d, p] : ports_) {
                if (p == port) {
                    p = new_private_port();
                    moves[port] = p;
                }
            }
        }
        for (const auto &[from, to] : moves)
            std::cerr << "port " << from << " was taken by another program; the tree moves to " << to << "\n";
        return moves;
    }

    // quillon-suite start, after `environment` (assignments for the shell).
    // Another program may take one of the private ports before the service
    // that has it listens: the service says so in its log, the suite stops,
    // only that port moves, and the suite starts again.  The result is the
    // last start's exit code with the output of every start; last_start_
    // holds the last start's own output (a service that an earlier start
    // found without its port "did not start" there).
    Result start_suite(const std::string &environment = "") {
        Result r;
        std::string out;
        for (int tries = 0; tries < 5; ++tries) {
            const LogMarks marks = log_marks();
            r = sh(environment + " " + shell_quoted(root_ + "/bin/quillon-suite") + " start");
            last_start_ = r.out;
            r.out = out += r.out;
            const std::map<int, int> moves = move_taken_ports(marks);
            if (moves.empty())
                return r;
            suite("stop");
            rewrite_ports(moves);
        }
        ADD_FAILURE() << "every start found a port of the tree taken by another program:\n" << r.out;
        return r;
    }

    // The console sets the file servers' admin ports to fixed numbers, which no
    // test can move: while another suite of this machine holds them, a tree
    // whose console writes those settings cannot run.
    void need_console_fixed_ports() {
        for (int port : {14147, 14148}) {
            const std::string holder = port_holder(port);
            if (!holder.empty())
                FAIL() << "port " << port << " (a file server's admin port, fixed by the console) is taken: " << holder;
        }
    }

    // The desktop folder of a console run on the tree (where the account box leaves
    // its note): in the tree, not in the home of whoever runs the tests.
    std::string UseTreeDesktop() {
        fs::create_directories(root_ + "/.config");
        spit(root_ + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + root_ + "/Desktop\"\n");
        if (!config_home_)
            config_home_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_CONFIG_HOME", (root_ + "/.config").c_str(), 1);
        return root_ + "/Desktop/";
    }

    Result suite(const std::string &command) { return sh(shell_quoted(root_ + "/bin/quillon-suite") + " " + command); }

    std::map<std::string, std::string> states() {
        std::map<std::string, std::string> s;
        std::istringstream lines(suite("status").out);
        std::string name, state;
        while (lines >> name >> state) {
            if (name.rfind("quillon-suite:", 0) == 0) {
                std::getline(lines, state);
                continue;
            }
            s[name] = state;
        }
        return s;
    }

    // One xdb packet sent to the tree's IM server; its answer.
    Result xdb(const std::string &packet) {
        const std::string im = root_ + "/QuillonDIDazura/";
        return sh("echo " + shell_quoted(packet) + " | " + shell_quoted(im + "xdbsend") + " " +
                  shell_quoted(im + "didazura.sock"));
    }

    std::string password(const std::string &account) {
        std::smatch m;
        std::string text = slurp(mysql(account + ".cnf"));
        return std::regex_search(text, m, std::regex("password=(\\S+)")) ? m[1].str() : "";
    }

    // Statements run as root over TCP at `address`, in this process (the waits
    // ask often): what `mariadb -N -B -e` prints for them (a row a line, its
    // values between tabs, NULL as NULL, a backslash, tab, newline or NUL in a
    // value escaped), or "error: " and the error, after what came before it.
    std::string sql(const std::string &statement, int port, const char *address = "127.0.0.2") {
        MYSQL *m = mysql_init(nullptr);
        if (!m)
            return "error: no memory";
        const unsigned protocol = MYSQL_PROTOCOL_TCP, connect_timeout = 30;
        const my_bool off = 0;
        mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
        mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
        mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &off); // no TLS, whatever the library's default
        mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
        mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        const std::string pass = password("root");
        std::string out;
        const auto failed = [&](const char *where) {
            out = "error: " + out + "ERROR " + std::to_string(mysql_errno(m)) + " (" + mysql_sqlstate(m) + ")" + where +
                  ": " + mysql_error(m) + "\n";
            mysql_close(m);
            return out;
        };
        if (!mysql_real_connect(m, address, "root", pass.c_str(), nullptr, port, nullptr,
                                CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS))
            return failed("");
        if (mysql_real_query(m, statement.data(), statement.size()) != 0)
            return failed(" at line 1");
        for (;;) {
            if (MYSQL_RES *res = mysql_store_result(m)) {
                const unsigned fields = mysql_num_fields(res);
                while (MYSQL_ROW row = mysql_fetch_row(res)) {
                    const unsigned long *lengths = mysql_fetch_lengths(res);
                    for (unsigned i = 0; i < fields; ++i) {
                        if (i > 0)
                            out += '\t';
                        if (!row[i]) {
                            out += "NULL";
                            continue;
                        }
                        for (unsigned long k = 0; k < lengths[i]; ++k) {
                            const char c = row[i][k];
                            out += c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\0' ? "\\0" : std::string(1, c);
                        }
                    }
                    out += '\n';
                }
                mysql_free_result(res);
            } else if (mysql_field_count(m) != 0) {
                return failed(" at line 1");
            }
            const int next = mysql_next_result(m);
            if (next > 0)
                return failed(" at line 1");
            if (next < 0)
                break;
        }
        mysql_close(m);
        return out;
    }

    // The services' logs and MariaDB's error log (log-error of my.ini).
    std::vector<std::string> logs() const {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto &f : fs::directory_iterator(root_ + "/scm/logs", ec))
            if (f.path().extension() == ".log")
                files.push_back(f.path().string());
        std::smatch m;
        const std::string ini = slurp(mysql("bin/my.ini"));
        if (std::regex_search(ini, m, std::regex("\\nlog[-_]error *= *([^\\r\\n]+)")))
            files.push_back(m[1].str());
        return files;
    }

    // The folder each case of this program lays its tree out in, one case after
    // another: the same path each time, so that an install made for it serves
    // every case; made anew for each case (mode 0700), empty when it cannot be.
    static std::string case_folder() {
        static std::string folder;
        if (!folder.empty() && ::mkdir(folder.c_str(), 0700) == 0)
            return folder;
        char tmpl[] = "/tmp/quillon-tree-XXXXXX";
        folder = mkdtemp(tmpl) ? tmpl : "";
        return folder;
    }

    // A folder of this program's (below TMPDIR) for what it makes once for
    // every case, removed when the program ends.
    static const std::string &program_folder() {
        struct Folder {
            std::string path;
            ~Folder() {
                std::error_code ec;
                if (!path.empty())
                    fs::remove_all(path, ec);
            }
        };
        static const Folder folder{[] {
            const char *tmp = std::getenv("TMPDIR");
            std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillon-installs-XXXXXX";
            return mkdtemp(tmpl.data()) ? tmpl : std::string();
        }()};
        return folder.path;
    }

    // `made`: the tree of this build installed for the folder `prefix`, laid out
    // in a folder of this program's (DESTDIR); installed at the first call for
    // that prefix.
    static void install_made_for(const std::string &prefix, std::string &made) {
        static std::map<std::string, std::string> installs;
        if (installs.count(prefix)) {
            made = installs[prefix];
            return;
        }
        ASSERT_FALSE(program_folder().empty());
        const std::string destdir = program_folder() + "/install-" + std::to_string(installs.size());
        Result r = sh("DESTDIR=" + shell_quoted(destdir) + " cmake --install " + shell_quoted(kBuild) + " --prefix " +
                      shell_quoted(prefix));
        ASSERT_EQ(r.code, 0) << r.out;
        made = installs[prefix] = destdir + prefix;
    }

    // `made`: a data folder initialised as the install script initialises an
    // empty one, once for the build and this MariaDB (in the build folder, for
    // every test program: each case runs in a program of its own).  Its account
    // (quillon-mysql as root, made here as the script makes it when missing,
    // else the account that runs the test) owns it.
    static void initialised_data(std::string &made) {
        static std::string data;
        if (data.empty())
            made_once(kInitialise, initialise_data, data);
        ASSERT_FALSE(data.empty());
        made = data;
    }

    // `folder` (missing; its parents are made) made a data folder as mariadb-install-db run as root
    // with no option file and no account leaves it, as the older layout and
    // an administrator by hand made them: a copy (cp -a) of one made so once
    // for the build and this MariaDB.
    static void data_folder_of_root(const std::string &folder) {
        static std::string data;
        if (data.empty())
            made_once(kInitialiseAsRoot, initialise_as_root, data);
        ASSERT_FALSE(data.empty());
        fs::create_directories(fs::path(folder).parent_path());
        Result r = sh("cp -a " + shell_quoted(data) + " " + shell_quoted(folder));
        ASSERT_EQ(r.code, 0) << r.out;
    }
    static inline const std::string kInitialiseAsRoot =
        "mariadb-install-db --no-defaults --auth-root-authentication-method=socket --skip-test-db";
    static void initialise_as_root(std::string &made) {
        const std::string folder = program_folder() + "/data-of-root";
        Result init = sh(kInitialiseAsRoot + " --datadir=" + shell_quoted(folder));
        ASSERT_EQ(init.code, 0) << init.out;
        made = folder;
    }

    // `made`: the data folder that `make` makes (with the command `how`),
    // made once for the build, the account and this MariaDB in the build
    // folder and kept sparse; empty where it could not be made.
    static void made_once(const std::string &how, void (*make)(std::string &), std::string &made) {
        ASSERT_FALSE(program_folder().empty());
        // Named for the account, the MariaDB and how it is initialised and
        // kept, so that another of them makes a folder of its own.
        const std::string version = sh("\"$(command -v mariadbd || echo /usr/sbin/mariadbd)\" --version").out;
        const std::size_t key = std::hash<std::string>{}(version + how + " (sparse)");
        const std::string cache = kBuild + "/suite/initialised-data-" + std::to_string(geteuid()) + "/" +
                                  std::to_string(key);
        fs::create_directories(cache);
        // Programs side by side take turns; the first makes it.
        const int lock = ::open((cache + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0) << std::strerror(errno);
        ::flock(lock, LOCK_EX);
        if (!fs::exists(cache + "/made")) {
            std::string fresh;
            make(fresh);
            if (!fresh.empty()) {
                fs::remove_all(cache + "/data");
                // Kept sparse (InnoDB's log and system tablespace are mostly
                // zeros): each case's copy (cp -a) keeps the holes, and writes
                // a few megabytes instead of a hundred.
                Result copied = sh("cp -a --sparse=always " + shell_quoted(fresh) + " " + shell_quoted(cache + "/data") + " && touch " +
                                   shell_quoted(cache + "/made"));
                EXPECT_EQ(copied.code, 0) << copied.out;
            }
        }
        ::close(lock);
        ASSERT_TRUE(fs::exists(cache + "/made"));
        made = cache + "/data";
    }

    // The install script's own initialisation of an empty data folder: --rpm
    // leaves the folder of MariaDB's PAM helper to its package.
    static inline const std::string kInitialise =
        "mariadb-install-db --no-defaults --rpm --auth-root-authentication-method=socket --skip-test-db";

    // `made`: a data folder initialised now in this program's folder.
    static void initialise_data(std::string &made) {
        std::string self = sh("id -un").out;
        self.erase(self.find_last_not_of('\n') + 1);
        std::string account = self;
        if (geteuid() == 0) {
            // Test programs running side by side may each find it missing: useradd
            // takes turns, and one that finds it made meanwhile fails.
            account = "quillon-mysql";
            Result made_account = sh("id -u " + account + " >/dev/null 2>&1 || useradd --system --user-group "
                                     "--no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin --comment "
                                     "'Quillon MariaDB server' " + account + " || id -u " + account);
            ASSERT_EQ(made_account.code, 0) << made_account.out;
        }
        const std::string folder = program_folder() + "/data", tmp = program_folder() + "/data-tmp";
        fs::create_directories(tmp);
        Result init = sh(kInitialise + " --user=" + shell_quoted(self) + " --datadir=" + shell_quoted(folder) +
                         " --tmpdir=" + shell_quoted(tmp));
        ASSERT_EQ(init.code, 0) << init.out;
        Result owned = sh("chown -R -P " + shell_quoted(account + ":") + " " + shell_quoted(folder) + " && chmod 700 " +
                          shell_quoted(folder));
        ASSERT_EQ(owned.code, 0) << owned.out;
        made = folder;
    }

    // Ends, with SIGKILL, every process but this one that still runs from the
    // folder `folder` (its program, its working folder or an argument there),
    // and waits until they are gone, ending again what a service host started
    // meanwhile: a case leaves nothing running, and the next case's tree at the
    // same path meets none of them.
    static void end_processes_in(const std::string &folder) {
        // The folder as it is named and as the scripts name it (cd -P): a
        // link on its path gives it two spellings.
        std::error_code ec;
        const std::string physical = fs::canonical(folder, ec).string();
        std::vector<std::string> spellings{folder};
        if (!ec && physical != folder)
            spellings.push_back(physical);
        const auto from_folder = [&](pid_t pid) {
            const std::string proc = "/proc/" + std::to_string(pid);
            std::error_code ec;
            const std::string exe = fs::read_symlink(proc + "/exe", ec).string();
            const std::string cwd = fs::read_symlink(proc + "/cwd", ec).string();
            std::string cmdline = slurp(proc + "/cmdline");
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            cmdline += " ";
            return std::any_of(spellings.begin(), spellings.end(), [&](const std::string &f) {
                const auto inside = [&](const std::string &path) { return path == f || path.rfind(f + "/", 0) == 0; };
                return inside(exe) || inside(cwd) || cmdline.find(f + "/") != std::string::npos ||
                       cmdline.find(f + " ") != std::string::npos;
            });
        };
        const auto running = [&] {
            std::vector<pid_t> left;
            for (const auto &[pid, parent] : process_parents()) {
                const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
                const std::size_t close = stat.rfind(')');
                const bool zombie = close != std::string::npos && stat.compare(close + 1, 3, " Z ") == 0;
                if (pid != getpid() && !zombie && from_folder(pid))
                    left.push_back(pid);
            }
            return left;
        };
        const bool ended = wait_for([&] {
            const std::vector<pid_t> left = running();
            for (pid_t pid : left)
                ::kill(pid, SIGKILL);
            return left.empty();
        }, 30);
        if (!ended)
            for (pid_t pid : running()) {
                std::string cmdline = slurp("/proc/" + std::to_string(pid) + "/cmdline");
                std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
                std::cerr << "still running after SIGKILL: " << pid << " " << cmdline << "\n";
            }
    }

    std::string root_;
    std::string folder_; // the case's folder, root_ when it began
    std::map<int, int> ports_;
    std::string last_start_; // the output of start_suite's last start
    std::optional<std::string> config_home_; // XDG_CONFIG_HOME before UseTreeDesktop
};

} // namespace suite_test

#endif
