// quillon-standin as a registered service: it listens on the ports its
// settings file names, stops on SIGTERM, answers HTTP for the web application
// (also under a flood of idle connections), and ends with a clear line and exit
// code 1 on bad settings.
#include "probe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace suite_test;

namespace {

class Standin : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quillon-standin-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ + "/scm");
        setenv("QUILLON_SCM_DIR", (dir_ + "/scm").c_str(), 1);
        setenv("QUILLON_SCM_KILL_GRACE_MS", "3000", 1);
    }
    void TearDown() override {
        for (const std::string &name : registered_)
            sh(sc() + " stop " + name);
        for (const std::string &name : registered_)
            wait_for([&] { return state(name) == "STOPPED"; }, 5);
        fs::remove_all(dir_);
    }

    static std::string sc() { return QUILLON_SC; }

    std::string file(const std::string &name, const std::string &text) {
        std::string path = dir_ + "/" + name;
        spit(path, text);
        return path;
    }

    // Registers the stand-in as `service` (a plain program, as the install
    // scripts do) and starts it.
    void start(const std::string &service, const std::string &settings) {
        std::string image = "\"" STANDIN "\" " + service + (settings.empty() ? "" : " \"" + settings + "\"");
        Result c = sh(sc() + " create " + service + " " + shell_quoted(image) + " --plain");
        ASSERT_EQ(c.code, 0) << c.out;
        registered_.push_back(service);
        Result s = sh(sc() + " start " + service);
        ASSERT_EQ(s.code, 0) << s.out;
    }

    std::string state(const std::string &service) {
        std::string q = sh(sc() + " query " + service).out;
        std::size_t at = q.find("STATE");
        if (at == std::string::npos)
            return "MISSING";
        std::istringstream line(q.substr(at));
        std::string word, colon, code, name;
        line >> word >> colon >> code >> name;
        return name;
    }

    std::string log(const std::string &service) {
        std::string key = service;
        for (char &c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return slurp(dir_ + "/scm/logs/" + key + ".log");
    }

    // Registers and starts the stand-in as `service` with the settings file
    // `name` (none when empty) whose text `text_for` makes from `count` ports
    // that were free a moment before, and waits until it listens; `ports` are
    // the ports it was given.  Another program may take one of them before the
    // stand-in binds it: the stand-in says so and ends, and it starts again on
    // other ports.
    void start_on_free_ports(const std::string &service, const std::string &name, std::size_t count,
                             const std::function<std::string(const std::vector<int> &)> &text_for,
                             std::vector<int> &ports) {
        for (int tries = 0; tries < 5; ++tries) {
            ports = free_ports(count);
            std::string settings = name.empty() ? "" : file(name, text_for(ports));
            std::size_t from = log(service).size();
            if (tries == 0) {
                ASSERT_NO_FATAL_FAILURE(start(service, settings));
            } else {
                Result s = sh(sc() + " start " + service);
                ASSERT_EQ(s.code, 0) << s.out;
            }
            std::string said;
            ASSERT_TRUE(wait_for([&] {
                said = log(service).substr(from);
                return said.find("stands in") != std::string::npos || port_taken(said, ports);
            }, 10)) << log(service);
            if (!port_taken(said, ports))
                return;
            ASSERT_TRUE(wait_for([&] { return state(service) == "STOPPED"; }, 10)) << log(service);
        }
        FAIL() << "every port given to " << service << " was taken by another program first: " << log(service);
    }

    // `count` different ports that nothing listens on now.
    static std::vector<int> free_ports(std::size_t count) {
        std::vector<int> ports;
        while (ports.size() < count) {
            int p = free_port();
            if (std::find(ports.begin(), ports.end(), p) == ports.end())
                ports.push_back(p);
        }
        return ports;
    }

    // The stand-in's words `said` tell that one of `ports` was taken.
    static bool port_taken(const std::string &said, const std::vector<int> &ports) {
        for (int port : ports)
            for (const char *where : {"port ", ":"})
                if (said.find("cannot listen on ") != std::string::npos &&
                    said.find(where + std::to_string(port) + ": " + std::strerror(EADDRINUSE)) != std::string::npos)
                    return true;
        return false;
    }

    std::string dir_;
    std::vector<std::string> registered_;
};

std::string file_server_xml(const std::string &serverports, const std::string &admin) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<FileZillaServer>\n  <Settings>\n"
           "    <Item name=\"Serverports\" type=\"string\">" + serverports + "</Item>\n"
           "    <Item name=\"Admin port\" type=\"numeric\">" + admin + "</Item>\n"
           "    <Item name=\"mysql port\" type=\"string\">3310</Item>\n  </Settings>\n</FileZillaServer>\n";
}

TEST_F(Standin, EachServiceListensOnTheListedPortsAndStopsOnSigterm) {
    // The settings name ports a, b and c; the stand-in listens on the first
    // `listens` of them.  A port named but not listened on is held by the
    // test, so that connections to it are refused.
    struct Case {
        const char *service, *file;
        std::function<std::string(const std::string &a, const std::string &b, const std::string &c)> text;
        std::size_t listens;
    } cases[] = {
        {"QuillonFileArkServer", "FileZilla Server.xml",
         [](auto &a, auto &b, auto &) { return file_server_xml(a, b); }, 2},
        {"QuillonOfflineServer", "FileZilla Server.xml",
         [](auto &a, auto &b, auto &c) { return file_server_xml(a + ", " + c, b); }, 3},
        {"QuillonApache", "httpd.conf",
         [](auto &a, auto &b, auto &) { return "# web server\nListen " + a + "\n  listen 127.0.0.1:" + b + "\n"; }, 2},
        {"QuillonConfigServer", "ClientConfig.db",
         [](auto &a, auto &b, auto &) { return "[appservice]\r\nconfigserver_port=" + a + "\r\np2p_port=" + b + "\r\n"; },
         1},
        {"QuillonP2PServer", "ClientConfig.db",
         [](auto &a, auto &b, auto &) { return "[AppService]\r\nP2P_PORT = " + a + "\r\ntransfer_port=" + b + "\r\n"; },
         1},
        {"QuillonTransferServer", "ClientConfig.db",
         [](auto &a, auto &, auto &) { return "[appservice]\r\ntransfer_port=" + a + "\r\n"; }, 1},
        {"quillonsmsserver", "App.ini", [](auto &, auto &, auto &) { return "[appSettings]\r\nDBServer=\r\nDBName=smsdb\r\n"; },
         0},
        {"RI_DidaVurOredoza", "", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.service);
        fs::create_directories(dir_ + "/" + c.service);
        held_port other(false);
        ASSERT_GT(other.port(), 0);
        auto text = [&](const std::vector<int> &p) {
            auto named = [&](std::size_t i) { return std::to_string(i < p.size() ? p[i] : other.port()); };
            return c.text(named(0), named(1), named(2));
        };
        std::vector<int> ports;
        ASSERT_NO_FATAL_FAILURE(
            start_on_free_ports(c.service, *c.file ? std::string(c.service) + "/" + c.file : "", c.listens, text, ports));
        for (int port : ports)
            EXPECT_TRUE(port_open(port)) << port;
        if (c.listens == 1) {
            EXPECT_FALSE(port_open(other.port())) << "only its own key is read";
        }
        EXPECT_EQ(state(c.service), "RUNNING");

        Result s = sh(sc() + " stop " + c.service);
        ASSERT_EQ(s.code, 0) << s.out;
        EXPECT_TRUE(wait_for([&] { return state(c.service) == "STOPPED"; }, 5)) << "SIGTERM ends it at once";
        // Another program may listen on a port the stand-in gave up; the stand-in may not.
        for (int port : ports)
            EXPECT_EQ(port_holder(port).find("quillon-standin"), std::string::npos) << port;
        EXPECT_NE(log(c.service).find("signal 15, ending"), std::string::npos) << log(c.service);
    }
}

std::string http_get(int port, const std::string &request) {
    int fd = connect_to(port);
    if (fd < 0)
        return "";
    timeval limit{10, 0}; // no answer fails the test instead of hanging it
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        answer.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return answer;
}

TEST_F(Standin, TheWebApplicationShowsThePathAndQueryItWasAskedFor) {
    std::vector<int> ports;
    ASSERT_NO_FATAL_FAILURE(start_on_free_ports(
        "QuillonApache", "httpd.conf", 1, [](const std::vector<int> &p) { return "Listen " + std::to_string(p[0]) + "\n"; },
        ports));
    const int port = ports[0];
    ASSERT_TRUE(wait_for([&] { return port_open(port); }));

    std::string page = http_get(port, "GET /xms/index.php?q=dXNlcm5hbWU%3D%0D%0A&action=<b>&client=3.0 HTTP/1.1\r\n"
                                      "Host: server\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(page.find("<code id=\"path\">/xms/index.php</code>"), std::string::npos) << page;
    EXPECT_NE(page.find("<code id=\"query\">q=dXNlcm5hbWU%3D%0D%0A&amp;action=&lt;b&gt;&amp;client=3.0</code>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("stand-in"), std::string::npos);

    EXPECT_NE(http_get(port, "GET /down HTTP/1.0\n\n").find("<code id=\"query\"></code>"), std::string::npos);
    EXPECT_EQ(http_get(port, "hello\r\n\r\n").rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
}

// The test's process may hold `count` more descriptors; false when the system
// will not allow it.
bool room_for_descriptors(rlim_t count) {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_cur >= count)
        return true;
    r.rlim_cur = count;
    r.rlim_max = std::max(r.rlim_max, count); // only root may raise the hard limit
    return ::setrlimit(RLIMIT_NOFILE, &r) == 0;
}

TEST_F(Standin, TheWebApplicationKeepsAnsweringUnderAFloodOfIdleConnections) {
    constexpr int kIdle = 3000;
    if (!room_for_descriptors(kIdle + 256))
        GTEST_SKIP() << "the system allows no " << kIdle << " open connections";
    std::string log = dir_ + "/flood.log";
    // The port is free when chosen, but another program may take it before
    // the stand-in binds it: the stand-in then says so and ends, and starts
    // again on another port.
    int port = 0;
    pid_t pid = -1;
    int status = -1;
    auto alive = [&] { return waitpid(pid, &status, WNOHANG) == 0; };
    for (int tries = 0; tries < 5; ++tries) {
        port = free_port();
        std::string conf = file("httpd.conf", "Listen 127.0.0.1:" + std::to_string(port) + "\n");
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
#ifndef __SANITIZE_ADDRESS__
            // 1 GiB of address space, as a service may be limited to: a thread
            // with a stack of its own for each connection would not fit in it.
            rlimit space{rlim_t(1) << 30, rlim_t(1) << 30};
            setrlimit(RLIMIT_AS, &space);
#endif
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 2);
            execl(STANDIN, STANDIN, "QuillonApache", conf.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(wait_for([&] { return slurp(log).find("stands in") != std::string::npos || !alive(); }, 10))
            << slurp(log);
        if (slurp(log).find("stands in") != std::string::npos || !port_taken(slurp(log), {port}))
            break;
    }
    ASSERT_TRUE(alive()) << slurp(log);
    ASSERT_TRUE(port_open(port)) << slurp(log);

    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        int fd = connect_to(port);
        if (fd < 0)
            break;
        idle.push_back(fd);
    }
    EXPECT_EQ(idle.size(), std::size_t(kIdle));
    std::string page = http_get(port, "GET /after/flood?idle=3000 HTTP/1.1\r\nHost: server\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("<code id=\"path\">/after/flood</code>"), std::string::npos) << page;
    EXPECT_NE(page.find("<code id=\"query\">idle=3000</code>"), std::string::npos) << page;
    EXPECT_TRUE(alive()) << slurp(log);

    // The idle connections were held, not dropped to make room; after a while
    // they time out, and the stand-in goes on answering.
    std::vector<pollfd> polled;
    for (int fd : idle)
        polled.push_back({fd, POLLIN, 0});
    EXPECT_EQ(poll(polled.data(), polled.size(), 0), 0) << "idle connections were closed at once";
    pollfd first{idle.empty() ? -1 : idle.front(), POLLIN, 0};
    EXPECT_EQ(poll(&first, 1, 30000), 1) << "an idle connection never timed out";
    char byte;
    EXPECT_EQ(recv(first.fd, &byte, 1, 0), 0);
    EXPECT_NE(http_get(port, "GET /later HTTP/1.0\r\n\r\n").find("<code id=\"path\">/later</code>"),
              std::string::npos);
    for (int fd : idle)
        close(fd);

    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << slurp(log);
}

TEST_F(Standin, BadSettingsEndItWithAClearLineAndExitCodeOne) {
    const held_port holder(true);
    ASSERT_GT(holder.port(), 0);
    std::string taken = std::to_string(holder.port());
    std::string free1 = std::to_string(free_port()); // never listened on

    struct Case {
        const char *what, *service, *file;
        std::string text;
        bool missing; // no file at all
        std::string line;
    } cases[] = {
        {"missing file", "QuillonFileArkServer", "FileZilla Server.xml", "", true, "cannot read the settings file"},
        {"broken XML", "QuillonFileArkServer", "FileZilla Server.xml", "<FileZillaServer><Settings>\n<Item name=",
         false, "is not well-formed XML"},
        {"no admin port", "QuillonOfflineServer", "FileZilla Server.xml",
         "<FileZillaServer><Settings><Item name=\"Serverports\">" + free1 + "</Item></Settings></FileZillaServer>",
         false, "has no Settings item \"Admin port\""},
        {"empty server ports", "QuillonOfflineServer", "FileZilla Server.xml", file_server_xml(" ", free1), false,
         "names no port"},
        {"port not a number", "QuillonConfigServer", "ClientConfig.db", "[appservice]\r\nconfigserver_port=52x6\r\n",
         false, "is not a port: \"52x6\""},
        {"port out of range", "QuillonTransferServer", "ClientConfig.db", "[appservice]\r\ntransfer_port=70000\r\n",
         false, "is not a port: \"70000\""},
        {"no Listen line", "QuillonApache", "httpd.conf", "ServerName x\n#Listen 80\n", false, "has no Listen line"},
        {"Listen on a name", "QuillonApache", "httpd.conf", "Listen localhost:" + free1 + "\n", false,
         "is not an IPv4 address"},
        {"no appSettings", "quillonsmsserver", "App.ini", "[other]\r\nx=1\r\n", false, "has no [appSettings] section"},
        {"port taken", "QuillonP2PServer", "ClientConfig.db", "[appservice]\r\np2p_port=" + taken + "\r\n", false,
         "cannot listen on port " + taken + ": Address already in use"},
    };
    auto run = [&](const char *service, const Case &c) {
        std::string path = dir_ + "/bad-" + c.file;
        fs::remove(path);
        if (!c.missing)
            spit(path, c.text);
        return sh("timeout 10 " STANDIN " " + std::string(service) + " " + shell_quoted(path));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run(c.service, c);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("quillon-standin: " + std::string(c.service) + ": "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }

    // The first port is listened on before the taken one fails: another program
    // may take the first before the stand-in binds it, and then it runs again
    // with another.
    SCOPED_TRACE("taken one of two");
    Result r;
    for (int tries = 0; tries < 5; ++tries) {
        int first = free_port();
        r = run("QuillonFileArkServer", {"", "", "FileZilla Server.xml",
                                         file_server_xml(std::to_string(first), taken), false, ""});
        if (!port_taken(r.out, {first}))
            break;
    }
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("quillon-standin: QuillonFileArkServer: cannot listen on port " + taken), std::string::npos)
        << r.out;
}

TEST_F(Standin, AServiceWithBadSettingsStopsAndSaysWhyInItsLog) {
    start("QuillonConfigServer", file("ClientConfig.db", "[appservice]\r\nconfigserver_port=port\r\n"));
    EXPECT_TRUE(wait_for([&] { return state("QuillonConfigServer") == "STOPPED"; }, 10));
    EXPECT_NE(log("QuillonConfigServer").find("is not a port: \"port\""), std::string::npos)
        << log("QuillonConfigServer");
}

TEST_F(Standin, UnknownServicesAndMissingSettingsArgumentsAreUsageErrors) {
    EXPECT_EQ(sh(STANDIN " QuillonNoSuchServer x").code, 2);
    Result r = sh(STANDIN " QuillonApache");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("settings file is missing"), std::string::npos) << r.out;
}

} // namespace
