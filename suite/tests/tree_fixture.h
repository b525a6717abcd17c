// The install tree of this build in a folder of its own, with every port
// moved to a free one, run by quillon-sc and quillon-suite.
#ifndef QUILLON_SUITE_TESTS_TREE_FIXTURE_H
#define QUILLON_SUITE_TESTS_TREE_FIXTURE_H

#include "probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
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
        char tmpl[] = "/tmp/quillon-tree-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        unsetenv("QUILLON_SCM_DIR"); // quillon-suite takes <root>/scm
        install();
    }
    void TearDown() override {
        if (fs::exists(root_ + "/bin/quillon-suite"))
            suite("stop");
        fs::remove_all(root_);
        if (config_home_) {
            if (config_home_->empty())
                unsetenv("XDG_CONFIG_HOME");
            else
                setenv("XDG_CONFIG_HOME", config_home_->c_str(), 1);
        }
    }

    void install() {
        Result r = sh("cmake --install " + shell_quoted(kBuild) + " --prefix " + shell_quoted(root_));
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
        std::string im = root_ + "/QuillonDIDazura/";
        std::string name = "didazura-t" + std::to_string(getpid());
        fs::copy_file(im + "didazura", im + name);
        fs::permissions(im + name, fs::perms::owner_all);
        spit(im + "appconfig.ini",
             "[APPCOUNT]\nCOUNT=1\n[APPSERVER1]\nprocessname=" + name + "\nfilepath=" + im + name + "\n");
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
    // every settings file of the tree that names ports.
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
                auto p = moves.find(std::stoi(it->str()));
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
    // last start's exit code with the output of every start.
    Result start_suite(const std::string &environment = "") {
        Result r;
        std::string out;
        for (int tries = 0; tries < 5; ++tries) {
            const LogMarks marks = log_marks();
            r = sh(environment + " " + shell_quoted(root_ + "/bin/quillon-suite") + " start");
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

    // A statement run as root over TCP at `address`; its output or "error".
    std::string sql(const std::string &statement, int port, const char *address = "127.0.0.2") {
        Result r = sh("MYSQL_PWD=" + shell_quoted(password("root")) + " mariadb --no-defaults -N -B -u root -h " +
                      address + " -P " + std::to_string(port) + " -e " + shell_quoted(statement));
        return r.code == 0 ? r.out : "error: " + r.out;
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

    std::string root_;
    std::map<int, int> ports_;
    std::optional<std::string> config_home_; // XDG_CONFIG_HOME before UseTreeDesktop
};

} // namespace suite_test

#endif
