// The install tree of this build in a folder of its own, with every port
// moved to a free one, run by quillon-sc and quillon-suite.
#ifndef QUILLON_SUITE_TESTS_TREE_FIXTURE_H
#define QUILLON_SUITE_TESTS_TREE_FIXTURE_H

#include "probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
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
    // under a name of its own (its service ends processes by name).
    void use_private_ports() {
        const int defaults[] = {3310, 5222, 5223, 5526, 6026, 6028, 7800, 7801, 14130, 14131, 14132, 14147, 14148};
        std::vector<int> taken;
        for (int d : defaults) {
            int p;
            do
                p = free_port();
            while (std::find(taken.begin(), taken.end(), p) != taken.end());
            taken.push_back(p);
            ports_[d] = p;
        }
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
                auto p = ports_.find(std::stoi(it->str()));
                out += p == ports_.end() ? it->str() : std::to_string(p->second);
                last = it->position() + it->length();
            }
            spit(f, out + text.substr(last));
        }
        std::string im = root_ + "/QuillonDIDazura/";
        std::string name = "didazura-t" + std::to_string(getpid());
        fs::copy_file(im + "didazura", im + name);
        fs::permissions(im + name, fs::perms::owner_all);
        spit(im + "appconfig.ini",
             "[APPCOUNT]\nCOUNT=1\n[APPSERVER1]\nprocessname=" + name + "\nfilepath=" + im + name + "\n");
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

    std::string root_;
    std::map<int, int> ports_;
    std::optional<std::string> config_home_; // XDG_CONFIG_HOME before UseTreeDesktop
};

} // namespace suite_test

#endif
