// The install tree from the install rules of this build, and quillon-suite
// running it: every service starts through the service control manager,
// MariaDB runs from my.ini on the machine's addresses with the installation's
// own passwords, as an unprivileged account confined to its folder, with TLS;
// a second start keeps the data, an older data folder is adopted.
#include "tree_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include <string>

using namespace suite_test;

namespace {

// A storage request the IM server answers from orb5: the seeded administrator's vCard.
const std::string kAdminVcard = "<xdb type='get' to='admin@quillon.local' from='sm' ns='vcard-temp' id='1'/>";

// Whether something listens on the port on every IPv4 address (0.0.0.0).
bool listens_on_every_address(int port) {
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "00000000:%04X", port);
    std::istringstream lines(slurp("/proc/net/tcp"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

TEST_F(Tree, InstallRulesLayOutTheTreeAndKeepChangedSettings) {
    // The install rules themselves lay the tree out, not a copy of their tree.
    for (const auto &entry : fs::directory_iterator(root_))
        fs::remove_all(entry.path());
    install_rules();
    for (const char *rel :
         {"QuillonAppServer/kavrel", "QuillonAppServer/ClientConfig.db", "QuillonAppServer/DBConfig.db",
          "QuillonAppServer/DIDazuraCfg.inf", "QuillonAppServer/ConfigModel/mysql/my.ini",
          "QuillonAppServer/ConfigModel/apache_conf/httpd.conf", "QuillonAppServer/xampp/mysql/bin/my.ini",
          "QuillonAppServer/xampp/mysql/mysql_installservice.sh", "QuillonAppServer/xampp/apache/conf/httpd.conf",
          "QuillonAppServer/xampp/apache/apache_installservice.sh",
          "QuillonAppServer/xampp/htdocs/uc/app/config/config.php",
          "QuillonAppServer/xampp/htdocs/uc/app/config/database.php",
          "QuillonAppServer/xampp/htdocs/notice/app/config/database.php",
          "QuillonAppServer/xampp/htdocs/xms/app/config/config.php",
          "QuillonAppServer/xampp/htdocs/uc/www/Interface/www/soap_new/soap.wsdl",
          "QuillonAppServer/xampp/htdocs/uc/www/update/DIDazuraCfg.inf",
          "QuillonAppServer/netfilesServer/FileZilla Server.xml",
          "QuillonAppServer/netfilesServer/Install_QuillonFileArkServer.sh",
          "QuillonAppServer/netfilesServer/Init_QuillonFileArkServer.sh",
          "QuillonAppServer/offlineServer/FileZilla Server.xml", "QuillonAppServer/p2p_trans/Install_QuillonP2PServer.sh",
          "QuillonAppServer/p2p_trans/Install_QuillonTransferServer.sh", "QuillonAppServer/Install_QuillonConfigServer.sh",
          "QuillonAppServer/SMSSend/App.ini", "QuillonAppServer/SMSSend/Install_QuillonSMSServer.sh",
          "QuillonAppServer/image/wait.gif", "QuillonAppServer/image/Connecting.gif", "QuillonAppServer/sysver.db",
          "QuillonAppServer/PushMsgService/pushmsgservice", "QuillonAppServer/PushMsgService/InstallPushMsgService.sh",
          "QuillonDIDazura/didazura", "QuillonDIDazura/qlimservice", "QuillonDIDazura/Install_QlIMService.sh",
          "QuillonDIDazura/config.xml.in", "QuillonDIDazura/tarnwick.xml.in", "bin/quillon-sc", "bin/quillon-standin",
          "bin/quillon-suite", "share/db/orb5.sql"})
        EXPECT_TRUE(fs::exists(root_ + "/" + rel)) << rel;
    EXPECT_NE(slurp(app("ClientConfig.db")).find("firsttime=true"), std::string::npos);

    // Generated from the templates: every placeholder filled.
    std::string httpd = slurp(app("xampp/apache/conf/httpd.conf"));
    EXPECT_NE(httpd.find("Listen 14132\n"), std::string::npos) << httpd;
    EXPECT_NE(slurp(mysql("bin/my.ini")).find("datadir=" + app("xampp/mysql/data") + "\n"), std::string::npos);
    EXPECT_NE(slurp(app("DIDazuraCfg.inf")).find("QuillonURL=http://:14132/xms/index.php?%s"), std::string::npos);
    for (const auto &f : fs::recursive_directory_iterator(app())) {
        if (!f.is_regular_file() || f.path().string().find("/ConfigModel/") != std::string::npos ||
            f.path().extension() == ".sh" || f.path().extension() == ".db" || f.path().filename() == "kavrel")
            continue;
        std::string text = slurp(f.path());
        for (const char *word : {"AppPath_", "apache22_", "mysql_ip", "mysql_psw", "jabber_ip", "ldap_key", "oemurl"})
            EXPECT_EQ(text.find(word), std::string::npos) << f.path() << " keeps " << word;
    }
    // Files that come to hold a database password are the owner's only.
    for (const char *rel : {"DBConfig.db", "SMSSend/App.ini", "xampp/htdocs/uc/app/config/database.php",
                            "netfilesServer/FileZilla Server.xml"})
        EXPECT_EQ(fs::status(app(rel)).permissions() & (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none)
            << rel;

    // Installing again keeps what the console changed and replaces the templates.
    spit(app("ClientConfig.db"), "[onetime]\nfirsttime=false\n");
    spit(app("xampp/apache/conf/httpd.conf"), "Listen 1\n");
    spit(app("ConfigModel/App.ini"), "changed\n");
    install();
    EXPECT_EQ(slurp(app("ClientConfig.db")), "[onetime]\nfirsttime=false\n");
    EXPECT_EQ(slurp(app("xampp/apache/conf/httpd.conf")), "Listen 1\n");
    EXPECT_NE(slurp(app("ConfigModel/App.ini")), "changed\n");
}

TEST_F(Tree, EveryServiceStartsAndASecondStartKeepsTheData) {
    use_private_ports();
    use_initialised_data();
    Result first = start_suite();
    ASSERT_EQ(first.code, 0) << first.out;
    auto s = states();
    ASSERT_EQ(s.size(), 10u) << suite("status").out;
    for (const auto &[name, state] : s)
        EXPECT_EQ(state, "RUNNING") << name;
    // Every service runs: status answers 0, through run.sh too.
    EXPECT_EQ(suite("status").code, 0);
    const std::string run_status = "env -u QUILLON_SCM_DIR QUILLON_ROOT=" + root_ + " " +
                                   std::getenv("QUILLON_SOURCE_DIR") + "/run.sh status";
    EXPECT_EQ(sh(run_status).code, 0) << sh(run_status).out;
    for (int d : {5222, 5223, 5526, 6026, 6028, 7800, 7801, 14130, 14131, 14132, 14147, 14148})
        EXPECT_TRUE(port_open(ports_[d])) << "default port " << d;

    // MariaDB from my.ini: every address, the installation's root account from another address than 127.0.0.1.
    int db = ports_[3310];
    EXPECT_TRUE(listens_on_every_address(db));
    EXPECT_EQ(sql("select current_user()", db), "root@%\n");
    EXPECT_EQ(sql("select count(*) from information_schema.schemata where schema_name in "
                  "('orb5','quillondb','smsdb','quillonmsg')",
                  db),
              "4\n");
    std::string rootpw = password("root"), quillonpw = password("quillon");
    ASSERT_EQ(rootpw.size(), 20u);
    ASSERT_EQ(quillonpw.size(), 20u);
    EXPECT_NE(rootpw, quillonpw);
    for (const auto &f : fs::recursive_directory_iterator(root_)) {
        // A file private to its owner may hold them; the tablespaces and
        // logs of the storage engines (binary, and large) are not read.
        if (!f.is_regular_file() || f.file_size() > (1u << 20) ||
            (f.status().permissions() & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none)
            continue;
        const std::string text = slurp(f.path());
        EXPECT_EQ(text.find(rootpw), std::string::npos) << f.path();
        EXPECT_EQ(text.find(quillonpw), std::string::npos) << f.path();
    }
    EXPECT_NE(slurp(root_ + "/QuillonDIDazura/config.xml").find("<pass>" + quillonpw + "</pass>"), std::string::npos);
    // The IM server reads its databases with the quillon account: a storage request answers from orb5.
    Result vcard = xdb(kAdminVcard);
    EXPECT_EQ(vcard.code, 0) << vcard.out;
    EXPECT_NE(vcard.out.find("<LOGINNAME>admin</LOGINNAME>"), std::string::npos) << vcard.out;

    ASSERT_EQ(sql("create database kept; create table kept.t (x int); insert into kept.t values (42)", db), "");
    Result again = suite("start");
    ASSERT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(password("root"), rootpw);
    EXPECT_EQ(sql("select x from kept.t", db), "42\n");

    // The port of my.ini: changed while the service is stopped, the server moves there,
    // and so do the IM server and the importer where their settings name this
    // machine; a block that names another machine keeps its port.
    const std::string im = root_ + "/QuillonDIDazura/";
    std::string tarnwick = slurp(im + "tarnwick.xml");
    const std::string own_block = "<user_db>\n    <ip>127.0.0.1</ip>";
    ASSERT_NE(tarnwick.find(own_block), std::string::npos) << tarnwick;
    tarnwick.replace(tarnwick.find(own_block), own_block.size(), "<user_db>\n    <ip>198.51.100.7</ip>");
    spit(im + "tarnwick.xml", tarnwick);
    // Another program may take the old port once the server has left it.
    const int server = listener(db);
    ASSERT_NE(server, 0) << port_holder(db);
    ASSERT_EQ(sh("QUILLON_SCM_DIR=" + root_ + "/scm " + root_ + "/bin/quillon-sc stop QuillonMysql").code, 0);
    ASSERT_TRUE(wait_for([&] { return listener(db) != server; }, 60));
    // Another program may also take the new port before the server listens there: the
    // server says so in its log and ends, and moves on to another port.
    int moved = db;
    Result third;
    for (int tries = 0; tries < 5; ++tries) {
        const int from = moved;
        moved = new_private_port();
        std::string ini = slurp(mysql("bin/my.ini"));
        ini.replace(ini.find("port=" + std::to_string(from)), 5 + std::to_string(from).size(),
                    "port=" + std::to_string(moved));
        spit(mysql("bin/my.ini"), ini);
        const LogMarks marks = log_marks();
        third = suite("start");
        if (!ports_in_use(marks).count(moved))
            break;
        ASSERT_TRUE(wait_for([&] { return states()["QuillonMysql"] == "STOPPED"; }, 60));
    }
    ASSERT_EQ(third.code, 0) << third.out;
    EXPECT_EQ(sql("select x from kept.t", moved), "42\n");
    const int moved_server = listener(moved);
    EXPECT_NE(moved_server, 0) << port_holder(moved);
    EXPECT_NE(listener(db), moved_server) << "the server left its old port: " << port_holder(db);
    const std::string port_of = "<port>" + std::to_string(moved) + "</port>";
    const std::string old_port = "<port>" + std::to_string(db) + "</port>";
    std::string config = slurp(im + "config.xml");
    EXPECT_EQ(config.find(old_port), std::string::npos) << config;
    EXPECT_NE(config.find(port_of), config.rfind(port_of)) << config; // both pools
    tarnwick = slurp(im + "tarnwick.xml");
    const std::size_t msg_db = tarnwick.find("<msg_db>"), user_db = tarnwick.find("<user_db>");
    EXPECT_NE(tarnwick.find(port_of, msg_db), std::string::npos) << tarnwick;
    EXPECT_LT(tarnwick.find(port_of, msg_db), user_db) << tarnwick;
    EXPECT_NE(tarnwick.find(old_port, user_db), std::string::npos) << "another machine's port is kept: " << tarnwick;
    Result moved_vcard = xdb(kAdminVcard);
    EXPECT_NE(moved_vcard.out.find("<LOGINNAME>admin</LOGINNAME>"), std::string::npos) << moved_vcard.out;

    // Once stopped, the services listen nowhere (another program may take their ports).
    const int web = listener(ports_[14132]);
    EXPECT_NE(web, 0) << port_holder(ports_[14132]);
    Result stop = suite("stop");
    EXPECT_EQ(stop.code, 0) << stop.out;
    for (const auto &[name, state] : states())
        EXPECT_EQ(state, "STOPPED") << name;
    Result stopped = suite("status");
    EXPECT_EQ(stopped.code, 3);
    EXPECT_NE(stopped.out.find("didazura serves no storage requests: its service QuillonDIDazura is STOPPED"),
              std::string::npos)
        << stopped.out;
    EXPECT_EQ(sh(run_status).code, 3);
    EXPECT_NE(listener(moved), moved_server) << port_holder(moved);
    EXPECT_NE(listener(ports_[14132]), web) << port_holder(ports_[14132]);
}

// Every path under the folder, one a line; empty when it does not exist.
std::string listing(const std::string &folder) {
    std::string out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out += it->path().string() + "\n";
    return out;
}

// run.sh copied into a folder of its own whose tools/deps.sh only says that it
// ran and fails, so a start ends before anything is built.
struct RunScript {
    std::string dir;
    RunScript() {
        char tmpl[] = "/tmp/quillon-run-XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "";
        fs::create_directories(dir + "/tools");
        fs::copy_file(std::string(std::getenv("QUILLON_SOURCE_DIR")) + "/run.sh", dir + "/run.sh");
        spit(dir + "/tools/deps.sh", "#!/bin/sh\necho deps-ran\nexit 1\n");
        fs::permissions(dir + "/tools/deps.sh", fs::perms::owner_all);
    }
    ~RunScript() { fs::remove_all(dir); }
};

TEST_F(Tree, RunScriptKeepsTheConventionsOfServiceScripts) {
    RunScript run;
    ASSERT_FALSE(run.dir.empty());
    const std::string none = run.dir + "/no-such-root";
    const std::string fresh = run.dir + "/fresh-root";
    const std::string usage = "usage: ./run.sh [start|stop|status]";
    const std::string ignored = "QUILLON_DB_PORT=3999 is ignored: " + root_ + " has its database already";
    const struct {
        const char *name;
        std::string env, args;
        int code;
        std::string says;  // a part of the output
        bool deps_ran;     // the start went on to install and build
    } cases[] = {
        {"status of a stopped tree", "QUILLON_ROOT=" + root_, "status", 3, "QuillonMysql", false},
        {"status without a tree", "QUILLON_ROOT=" + none, "status", 3, "holds no installed suite", false},
        {"stop without a tree", "QUILLON_ROOT=" + none, "stop", 1, "holds no installed suite", false},
        {"status, extra word", "QUILLON_ROOT=" + root_, "status now", 2, usage, false},
        {"stop, extra word", "QUILLON_ROOT=" + root_, "stop now", 2, usage, false},
        {"start, extra word", "QUILLON_ROOT=" + none, "start now", 2, usage, false},
        {"unknown word", "QUILLON_ROOT=" + none, "restart", 2, usage, false},
        {"port for a tree with its database", "QUILLON_DB_PORT=3999 QUILLON_ROOT=" + root_, "", 1, ignored, true},
        {"port that is no number", "QUILLON_DB_PORT=33o6 QUILLON_ROOT=" + fresh, "", 2, "is no port number", false},
        {"port for a new tree", "QUILLON_DB_PORT=3999 QUILLON_ROOT=" + fresh, "start", 1, "deps-ran", true},
    };
    const std::string ini = slurp(mysql("bin/my.ini"));
    // A start that goes on to install holds install.lock (made where missing)
    // from there on, as every start of the tree does.
    const std::string lock = mysql("install.lock") + "\n";
    const auto unlocked = [&](std::string listed) {
        const std::size_t at = listed.find(lock);
        return at == std::string::npos ? listed : listed.erase(at, lock.size());
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = listing(root_);
        Result r = sh("env -u QUILLON_SCM_DIR " + c.env + " " + run.dir + "/run.sh " + c.args);
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("deps-ran") != std::string::npos, c.deps_ran) << r.out;
        EXPECT_EQ(r.out.find("is ignored") != std::string::npos, c.says == ignored) << r.out;
        // stop, status and refused words make nothing: no install root, nothing in the tree.
        EXPECT_FALSE(fs::exists(none));
        EXPECT_FALSE(fs::exists(run.dir + "/install"));
        if (c.deps_ran)
            EXPECT_EQ(unlocked(listing(root_)), unlocked(before));
        else
            EXPECT_EQ(listing(root_), before);
    }
    EXPECT_EQ(slurp(mysql("bin/my.ini")), ini);
}

// The stand-ins' services as an administrator may leave them: one registered
// under its name in other letters (the registry takes names without regard to
// case), one deleted while it runs (the registry forgets it once it stopped).
// status shows the first as running, and stop-programs stops both, at once.
TEST_F(Tree, StandInsRegisteredInOtherLettersOrDeletedWhileRunningAreShownAndStopped) {
    use_private_ports();
    const std::string sc = "QUILLON_SCM_DIR=" + shell_quoted(root_ + "/scm") + " " + shell_quoted(root_ + "/bin/quillon-sc");
    const std::string standin = shell_quoted(root_ + "/bin/quillon-standin");
    const struct {
        const char *name, *registered;
        std::string settings;
    } services[] = {{"QuillonApache", "quillonapache", app("xampp/apache/conf/httpd.conf")},
                    {"QuillonP2PServer", "QuillonP2PServer", app("ClientConfig.db")}};
    for (const auto &s : services) {
        const std::string image = "\"" + root_ + "/bin/quillon-standin\" " + s.name + " \"" + s.settings + "\"";
        Result made = sh(sc + " create " + s.registered + " " + shell_quoted(image) + " --plain --start demand");
        ASSERT_EQ(made.code, 0) << made.out;
        ASSERT_EQ(sh(sc + " start " + s.registered).code, 0);
    }
    const auto running = [&](const char *registered) {
        return sh(sc + " query " + registered).out.find("RUNNING") != std::string::npos;
    };
    ASSERT_TRUE(wait_for([&] { return running("quillonapache") && running("QuillonP2PServer"); }, 30));
    std::smatch m;
    const std::string queried = sh(sc + " query QuillonP2PServer").out;
    ASSERT_TRUE(std::regex_search(queried, m, std::regex("\\nPID +: (\\d+)"))) << queried;
    const std::string deleted_pid = m[1].str();
    ASSERT_EQ(sh(sc + " delete QuillonP2PServer").code, 0);
    ASSERT_TRUE(running("QuillonP2PServer"));

    EXPECT_EQ(states()["QuillonApache"], "RUNNING") << suite("status").out;
    Result stop = suite("stop-programs");
    EXPECT_EQ(stop.code, 0) << stop.out;
    for (const auto &s : services)
        EXPECT_NE(stop.out.find("service " + std::string(s.name) + " stopped"), std::string::npos) << stop.out;
    EXPECT_EQ(stop.out.find("did not stop"), std::string::npos) << stop.out;
    EXPECT_NE(sh(sc + " query quillonapache").out.find("STOPPED"), std::string::npos);
    // (Ended: gone, or a zombie its parent has not reaped yet.)
    const std::string stat = slurp("/proc/" + deleted_pid + "/stat");
    const std::size_t close = stat.rfind(')');
    EXPECT_TRUE(close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0) << "the deleted stand-in still runs";
}

// The user id a process runs as.
std::string process_uid(const std::string &pid) {
    std::smatch m;
    std::string status = slurp("/proc/" + pid + "/status");
    return std::regex_search(status, m, std::regex("\nUid:\\s+(\\d+)")) ? m[1].str() : "";
}

TEST_F(Tree, TheDatabaseServerRunsUnprivilegedConfinedToItsFolderAndOffersTLS) {
    use_private_ports();
    use_initialised_data();
    Result started = start_suite();
    ASSERT_EQ(started.code, 0) << started.out;
    const int db = ports_[3310];

    // Not the system's root: the account that owns the data folder.
    std::string pid = slurp(mysql("data/mysql.pid"));
    pid.erase(pid.find_last_not_of("\n") + 1);
    const std::string uid = process_uid(pid);
    ASSERT_FALSE(uid.empty()) << "no process " << pid;
    EXPECT_NE(uid, "0");
    struct stat data {};
    ASSERT_EQ(stat(mysql("data").c_str(), &data), 0);
    EXPECT_EQ(std::to_string(data.st_uid), uid);
    EXPECT_EQ(data.st_mode & 077, 0u);

    // Files only in its own folder, none of the client's machine.
    const std::string files = mysql("files");
    EXPECT_EQ(sql("select @@secure_file_priv, @@local_infile, @@have_ssl", db), files + "/\t0\tYES\n");
    EXPECT_EQ(sql("select 1 into outfile '" + root_ + "/outside.txt'", db).rfind("error", 0), 0u);
    EXPECT_FALSE(fs::exists(root_ + "/outside.txt"));
    EXPECT_EQ(sql("select 1 into outfile '" + files + "/inside.txt'", db), "");
    EXPECT_TRUE(fs::exists(files + "/inside.txt"));

    // TLS with the installation's certificate, checked against the server's address.
    const std::string key = mysql("bin/server-key.pem");
    ASSERT_TRUE(fs::exists(key));
    EXPECT_EQ(fs::status(key).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    Result tls = sh("MYSQL_PWD=" + shell_quoted(password("root")) + " mariadb --no-defaults -N -B -u root -h 127.0.0.1 -P " +
                    std::to_string(db) + " --ssl --ssl-verify-server-cert --ssl-ca=" + mysql("bin/server-cert.pem") +
                    " -e \"show status like 'Ssl_version'\"");
    ASSERT_EQ(tls.code, 0) << tls.out;
    EXPECT_NE(tls.out.find("TLSv1."), std::string::npos) << tls.out;

    // A second start changes nothing and restarts nothing.
    const auto server_pid = [&] {
        std::string p = slurp(mysql("data/mysql.pid"));
        return p.erase(p.find_last_not_of("\n") + 1);
    };
    Result again = suite("start");
    ASSERT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(server_pid(), pid);

    // A server of an earlier installation, running as root with LOAD DATA LOCAL on,
    // is handed its data folder and restarted by the next start, its data kept.
    ASSERT_EQ(sql("create database kept; create table kept.t (x int); insert into kept.t values (42)", db), "");
    const std::string sc = "QUILLON_SCM_DIR=" + root_ + "/scm " + root_ + "/bin/quillon-sc ";
    ASSERT_EQ(sh(sc + "stop QuillonMysql").code, 0);
    ASSERT_TRUE(wait_for([&] { return !port_open(db); }, 60));
    std::string ini = slurp(mysql("bin/my.ini"));
    ini = std::regex_replace(ini, std::regex("\nuser=.*"), "\nuser=root");
    ini = std::regex_replace(ini, std::regex("\nlocal-infile=.*"), "\nlocal-infile=1");
    spit(mysql("bin/my.ini"), ini);
    ASSERT_EQ(sh("chown -R root:root " + mysql("data")).code, 0);
    ASSERT_EQ(sh(sc + "start QuillonMysql").code, 0);
    ASSERT_TRUE(wait_for([&] { return sql("select @@local_infile", db) == "1\n"; }, 60));
    EXPECT_EQ(process_uid(server_pid()), "0");
    Result upgraded = suite("start");
    ASSERT_EQ(upgraded.code, 0) << upgraded.out;
    EXPECT_EQ(process_uid(server_pid()), uid);
    EXPECT_EQ(sql("select x from kept.t", db), "42\n");
    EXPECT_EQ(sql("select @@local_infile", db), "0\n");
}

// A step of the database's install script that cannot be done ends it with one
// line and exit code 1, before anything of the tree is changed.
TEST_F(Tree, AnInstallStepThatCannotBeDoneChangesNothing) {
    const std::string ini = slurp(mysql("bin/my.ini"));
    const std::string elsewhere = root_ + "/elsewhere";
    const struct {
        const char *name;
        std::function<void()> arrange;
        const char *environment;
        const char *said;
        bool judged; // a judgement before any change, which --check makes too
    } cases[] = {
        {"no certificate", [] {}, "QUILLON_OPENSSL=false", "the certificate of this installation could not be made",
         false},
        {"a new password for root, which the console uses on this server",
         [&] { spit(app("DBConfig.db"), "[DBConfig]\r\nIP=127.0.0.1\r\nPort=3310\r\nDBUserName=root\r\nDBPsw=kept\r\n"); },
         "", "root.cnf is missing, but the console (DBConfig.db) uses the account root", true},
    };
    if (geteuid() != 0)
        GTEST_SKIP() << "the data folder is handed to another account as root";
    for (const auto &c : cases) {
        fs::remove_all(mysql("data"));
        fs::remove_all(mysql("tmp"));
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        c.arrange();
        const std::string owners = sh("find " + shell_quoted(elsewhere) + " -printf '%p %u %m\\n' | sort").out;
        const std::string command = "cd " + shell_quoted(mysql("")) + " && QUILLON_SCM_DIR=" + root_ + "/scm " +
                                    c.environment + " sh ./mysql_installservice.sh";
        if (c.judged) {
            const Result check = sh(command + " --check");
            EXPECT_EQ(check.code, 1) << c.name << check.out;
            EXPECT_NE(check.out.find(c.said), std::string::npos) << c.name << check.out;
        }
        Result r = sh(command);
        EXPECT_EQ(r.code, 1) << c.name << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.name << r.out;
        EXPECT_EQ(r.out.find("chown"), std::string::npos) << c.name << r.out;
        if (std::string(c.environment).empty()) {
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.name << ": one line\n" << r.out;
        }
        EXPECT_EQ(sh("find " + shell_quoted(elsewhere) + " -printf '%p %u %m\\n' | sort").out, owners) << c.name;
        EXPECT_EQ(slurp(mysql("bin/my.ini")), ini) << c.name;
        for (const char *made : {"root.cnf", "quillon.cnf", "bin/server-key.pem", "certificate.log", "files", "run"})
            EXPECT_FALSE(fs::exists(mysql(made))) << c.name << ": " << made;
        EXPECT_NE(sh("QUILLON_SCM_DIR=" + root_ + "/scm " + root_ + "/bin/quillon-sc query QuillonMysql").code, 0)
            << c.name << ": registered";
    }
    // Nothing in the tree is left for others to read that holds a secret.
    for (const auto &f : fs::recursive_directory_iterator(root_)) {
        if (f.is_regular_file() && (f.status().permissions() & fs::perms::others_read) != fs::perms::none) {
            EXPECT_EQ(slurp(f.path()).find("PRIVATE KEY"), std::string::npos) << f.path();
        }
    }
}

TEST_F(Tree, ADataFolderOfTheOlderLayoutIsAdoptedWithItsData) {
    use_private_ports();
    // The older layout: <root>/QuillonMysql/data, the account quillon with the password everyone knew.
    std::string old = root_ + "/QuillonMysql";
    fs::create_directories(old);
    data_folder_of_root(old + "/data");
    if (HasFatalFailure())
        return;
    Result seed = sh("printf \"CREATE DATABASE older;\\nCREATE TABLE older.t (x int);\\nINSERT INTO older.t VALUES (7);\\n"
                     "FLUSH PRIVILEGES;\\nCREATE USER 'quillon'@'127.0.0.1' IDENTIFIED BY 'quillon';\\n\" | "
                     "mariadbd --no-defaults --datadir=" + old + "/data --user=root --bootstrap --log-error=" + old +
                     "/seed.log");
    ASSERT_EQ(seed.code, 0) << seed.out << slurp(old + "/seed.log");
    // Its server still runs as the service QuillonMysql from QuillonMysql/server.cnf.
    // Another program may take its port before it listens there: it says so in its log
    // and ends, and starts again on another port.
    std::string sc = "QUILLON_SCM_DIR=" + root_ + "/scm " + root_ + "/bin/quillon-sc ";
    Result reg = sh(sc + "create QuillonMysql " + shell_quoted("/usr/sbin/mariadbd --defaults-file=" + old + "/server.cnf") +
                    " --plain --start auto");
    ASSERT_EQ(reg.code, 0) << reg.out;
    int old_port = 0;
    const std::string error_log = old + "/error.log";
    for (int tries = 0; tries < 5; ++tries) {
        old_port = new_private_port();
        spit(old + "/server.cnf", "[mariadbd]\ndatadir=" + old + "/data\nsocket=" + old + "/mysqld.sock\nport=" +
                                      std::to_string(old_port) + "\nbind-address=127.0.0.1\npid-file=" + old +
                                      "/mysqld.pid\nlog-error=" + error_log + "\nuser=root\n");
        const std::size_t from = slurp(error_log).size();
        ASSERT_EQ(sh(sc + "start QuillonMysql").code, 0);
        std::string said;
        const auto taken = [&] {
            return said.find(std::strerror(EADDRINUSE)) != std::string::npos ||
                   said.find("server running on port") != std::string::npos;
        };
        ASSERT_TRUE(wait_for([&] {
            const std::string text = slurp(error_log);
            said = text.substr(std::min(from, text.size()));
            return said.find("ready for connections") != std::string::npos || taken();
        }, 60)) << slurp(error_log);
        if (!taken())
            break;
        ASSERT_TRUE(wait_for([&] { return sh(sc + "query QuillonMysql").out.find("STOPPED") != std::string::npos; }, 60));
    }
    ASSERT_TRUE(wait_for([&] { return port_open(old_port); }, 60)) << slurp(error_log);
    const int old_server = listener(old_port);
    ASSERT_NE(old_server, 0) << port_holder(old_port);

    std::string config = slurp(root_ + "/QuillonDIDazura/config.xml.in");
    config = std::regex_replace(config, std::regex("@QUILLON_DB_PASSWORD@"), "quillon");
    config = std::regex_replace(config, std::regex("@QUILLON_DB_PORT@"), std::to_string(ports_[3310]));
    std::size_t from = config.find("  <!-- Client listeners"), to = config.find("</io>");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
    config.erase(from, to + 6 - from); // the older layout named no client listeners
    spit(root_ + "/QuillonDIDazura/config.xml", config);

    Result r = start_suite();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("moved the data folder of the older layout"), std::string::npos) << r.out;
    EXPECT_NE(listener(old_port), old_server) << "the older server ended: " << port_holder(old_port);
    EXPECT_FALSE(fs::exists(old + "/data"));
    EXPECT_EQ(sql("select x from older.t", ports_[3310]), "7\n");
    std::string quillonpw = password("quillon");
    ASSERT_FALSE(quillonpw.empty());
    EXPECT_NE(quillonpw, "quillon");
    EXPECT_NE(sh("MYSQL_PWD=quillon mariadb --no-defaults -u quillon -h 127.0.0.1 -P " + std::to_string(ports_[3310]) +
                 " -e 'select 1'").code,
              0)
        << "the fixed password no longer opens the account";
    std::string now = slurp(root_ + "/QuillonDIDazura/config.xml");
    EXPECT_NE(now.find("<pass>" + quillonpw + "</pass>"), std::string::npos);
    EXPECT_EQ(now.find("<pass>quillon</pass>"), std::string::npos);
    EXPECT_EQ(fs::status(root_ + "/QuillonDIDazura/config.xml").permissions() & fs::perms::others_all, fs::perms::none);
    EXPECT_NE(now.find("<service id=\"c2s\">"), std::string::npos);
    EXPECT_TRUE(port_open(ports_[5223])) << "the IM server's client port answers the console's probe";
}

// The older layout's pid file names the server to end before its data folder
// moves: a process that is not that server (an id taken since) gets no signal,
// and a value that is no process id is refused before anything moves.
TEST_F(Tree, TheOlderLayoutsMoveSignalsOnlyTheServerItsPidFileNames) {
    use_private_ports();
    const std::string old = root_ + "/QuillonMysql";
    data_folder_of_root(old + "/data");
    if (HasFatalFailure())
        return;
    // Its service, registered with the older option file: kept while the start refuses.
    const std::string sc = "QUILLON_SCM_DIR=" + shell_quoted(root_ + "/scm") + " " + shell_quoted(root_ + "/bin/quillon-sc");
    const std::string image = "/usr/sbin/mariadbd --defaults-file=" + old + "/server.cnf";
    Result reg = sh(sc + " create QuillonMysql " + shell_quoted(image) + " --plain --start auto");
    ASSERT_EQ(reg.code, 0) << reg.out;
    // A process whose program and folder cannot be read: a kernel thread (kthreadd) where one is seen.
    const bool kernel_thread = fs::exists("/proc/2") && sh("readlink /proc/2/exe").code != 0;
    const struct {
        std::string value, said;
    } pid_files[] = {
        {"0", "mysqld.pid holds no process id"},
        {"-1", "mysqld.pid holds no process id"},
        {"12ab", "mysqld.pid holds no process id"},
        {"", "mysqld.pid holds no process id"},
        {kernel_thread ? "2" : "0", kernel_thread ? "process 2 of " + old + "/mysqld.pid cannot be read"
                                                  : "mysqld.pid holds no process id"},
    };
    for (const auto &p : pid_files) {
        SCOPED_TRACE("pid file holding '" + p.value + "'");
        spit(old + "/mysqld.pid", p.value + "\n");
        Result r = suite("start");
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(p.said), std::string::npos) << r.out;
        EXPECT_TRUE(fs::exists(old + "/data/mysql/db.frm"));
        EXPECT_NE(sh(sc + " query QuillonMysql").out.find(image), std::string::npos) << "the service is kept";
    }
    Background sleeper("exec sleep 600", root_ + "/sleep.log");
    spit(old + "/mysqld.pid", std::to_string(sleeper.pid()) + "\n");
    Result r = start_suite();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("moved the data folder of the older layout"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(old + "/data"));
    EXPECT_FALSE(sleeper.code(1).has_value()) << "the sleep was signalled";
}

// With the suite running, MariaDB stopped alone and quillon.cnf removed (how the
// account quillon is made anew): the next start gives the account a new
// password, which the running IM server takes as it starts again, and says so
// only once the IM server reads orb5 and quillondb with it.  A start whose IM
// server cannot open a pool names the pool, the account and MariaDB's answer.
TEST_F(Tree, ANewPasswordReachesTheRunningIMServerAndAStartSaysWhyItCannotServe) {
    use_private_ports();
    use_initialised_data();
    Result first = start_suite();
    ASSERT_EQ(first.code, 0) << first.out;
    Result stored = xdb("<xdb type='set' to='admin@quillon.local' from='sm' ns='jabber:x:offline' id='o1'>"
                        "<message from='bob@quillon.local' to='admin@quillon.local'><body>kept while away</body>"
                        "</message></xdb>");
    ASSERT_NE(stored.out.find("type='result'"), std::string::npos) << stored.out;
    const std::string before = password("quillon");
    const std::string sc = "QUILLON_SCM_DIR=" + shell_quoted(root_ + "/scm") + " " + shell_quoted(root_ + "/bin/quillon-sc");
    const auto stopped = [&](const char *service) {
        return sh(sc + " query " + service).out.find("STOPPED") != std::string::npos;
    };
    ASSERT_EQ(sh(sc + " stop QuillonMysql").code, 0);
    ASSERT_TRUE(wait_for([&] { return stopped("QuillonMysql"); }, 60));
    fs::remove(mysql("quillon.cnf"));

    Result again = suite("start");
    ASSERT_EQ(again.code, 0) << again.out;
    EXPECT_NE(password("quillon"), before);
    EXPECT_NE(again.out.find("the IM server starts again"), std::string::npos) << again.out;
    Result vcard = xdb(kAdminVcard);
    EXPECT_NE(vcard.out.find("<LOGINNAME>admin</LOGINNAME>"), std::string::npos) << vcard.out;
    Result offline = xdb("<xdb type='get' to='admin@quillon.local' from='sm' ns='jabber:x:offline' id='o2'/>");
    EXPECT_NE(offline.out.find("kept while away"), std::string::npos) << offline.out;

    // The IM server stopped, and its quillondb pool given a password MariaDB refuses.
    ASSERT_EQ(sh(sc + " stop QuillonDIDazura").code, 0);
    ASSERT_TRUE(wait_for([&] { return stopped("QuillonDIDazura"); }, 60));
    const std::string config = root_ + "/QuillonDIDazura/config.xml";
    std::string text = slurp(config);
    const std::size_t pass = text.find("<pass>", text.find("<quillondb>"));
    ASSERT_NE(pass, std::string::npos) << text;
    text.replace(pass, text.find("</pass>", pass) + 7 - pass, "<pass>refused</pass>");
    spit(config, text);
    Result refused = suite("start");
    EXPECT_NE(refused.code, 0) << refused.out;
    for (const char *part : {"pool quillondb", "as quillon,", "Access denied for user 'quillon'"})
        EXPECT_NE(refused.out.find(part), std::string::npos) << part << "\n" << refused.out;
    EXPECT_EQ(refused.out.find("serves storage requests"), std::string::npos) << refused.out;
}

// The database's install script run alone over the tree, its service started
// by the service control manager.
class MysqlTree : public Tree {
protected:
    void TearDown() override {
        Tree::TearDown();
        if (!top_.empty())
            fs::remove_all(top_);
    }

    // Installs the tree again in the folder `name` of this one, which stops.
    void install_in(const std::string &name) {
        suite("stop");
        top_ = root_;
        root_ += "/" + name;
        install();
    }

    std::string sc(const std::string &command) {
        return "QUILLON_SCM_DIR=" + shell_quoted(root_ + "/scm") + " " + shell_quoted(root_ + "/bin/quillon-sc") + " " +
               command;
    }
    // Runs mysql_installservice.sh with the environment `environment`.
    Result install_script(const std::string &environment = "") {
        return sh("cd " + shell_quoted(mysql("")) + " && QUILLON_SCM_DIR=" + shell_quoted(root_ + "/scm") + " " +
                  environment + " sh ./mysql_installservice.sh");
    }
    std::string state() {
        std::smatch m;
        std::string out = sh(sc("query QuillonMysql")).out;
        return std::regex_search(out, m, std::regex("STATE\\s*:\\s*\\d+\\s+(\\w+)")) ? m[1].str() : "";
    }
    bool answers() { return sql("select 1", ports_[3310]) == "1\n"; }
    // Starts the server alone; another program may have taken its port first: the
    // server says so in its log and ends, and starts again on another port.
    void start_server() {
        for (int tries = 0; tries < 5; ++tries) {
            const LogMarks marks = log_marks();
            ASSERT_EQ(sh(sc("start QuillonMysql")).code, 0);
            std::map<int, int> moves;
            ASSERT_TRUE(wait_for([&] { return answers() || !(moves = move_taken_ports(marks)).empty(); }, 60))
                << slurp(mysql("data/mysql_error.log"));
            if (moves.empty())
                return;
            ASSERT_TRUE(wait_for([&] { return state() == "STOPPED"; }, 60)) << state();
            rewrite_ports(moves);
        }
        FAIL() << "every port given to MariaDB was taken by another program first";
    }
    std::string server_pid() {
        std::string p = slurp(mysql("data/mysql.pid"));
        return p.erase(p.find_last_not_of("\n") + 1);
    }
    // A folder of programs of the given names, first in PATH of `environment`:
    // each runs `body` (a shell text; "$real" is the program it stands for).
    std::string wrappers(const std::vector<std::string> &names, const std::string &body) {
        const std::string dir = root_ + "/wrappers";
        fs::create_directories(dir);
        for (const std::string &name : names) {
            std::string real = sh("command -v " + name).out;
            real.erase(real.find_last_not_of("\n") + 1);
            spit(dir + "/" + name, "#!/bin/sh\nreal=" + shell_quoted(real) + "\n" + body + "\n");
            fs::permissions(dir + "/" + name, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        }
        return "PATH=" + shell_quoted(dir) + ":\"$PATH\"";
    }

    // The install script started with `environment`, its output in `log`.
    std::unique_ptr<Background> install_script_running(const std::string &environment, const std::string &log) {
        return std::make_unique<Background>("cd " + shell_quoted(mysql("")) + " && QUILLON_SCM_DIR=" +
                                           shell_quoted(root_ + "/scm") + " " + environment +
                                           " exec sh ./mysql_installservice.sh",
                                       log);
    }
    // The first line of `file` once it has one (a wrapper wrote its process id
    // there), waited for up to 120 seconds; empty when none came.
    static std::string first_line(const std::string &file) {
        std::string text;
        wait_for([&] { return (text = slurp(file)).find('\n') != std::string::npos; }, 120);
        return text.find('\n') == std::string::npos ? "" : text.substr(0, text.find('\n'));
    }

    std::string top_;
};

// The passwords the install script makes reach the server and the IM server's
// settings through files and pipes only: sed, awk and mariadb, run through
// wrappers that log their arguments, never see one.  quillon.cnf removed while
// the suite is stopped: the next start makes a new password for the account
// quillon, which config.xml and tarnwick.xml follow, and the IM server reads its
// databases with it.
TEST_F(MysqlTree, NoPasswordStandsOnACommandLineAndTheIMSettingsFollowANewOne) {
    use_private_ports();
    use_initialised_data();
    const std::string log = root_ + "/arguments.log";
    const std::string path = wrappers({"sed", "awk", "mariadb"}, "echo \"$0 $*\" >>" + shell_quoted(log) +
                                                                   "\nexec \"$real\" \"$@\"");
    const auto start = [&] { return start_suite(path); };
    Result first = start();
    ASSERT_EQ(first.code, 0) << first.out;
    const std::string rootpw = password("root"), before = password("quillon");
    ASSERT_EQ(before.size(), 20u);

    ASSERT_EQ(suite("stop").code, 0);
    fs::remove(mysql("quillon.cnf"));
    Result again = start();
    EXPECT_EQ(again.code, 0) << again.out;
    const std::string now = password("quillon");
    ASSERT_EQ(now.size(), 20u);
    EXPECT_NE(now, before);
    EXPECT_EQ(password("root"), rootpw);
    for (const char *settings : {"config.xml", "tarnwick.xml"}) {
        const std::string text = slurp(root_ + "/QuillonDIDazura/" + settings);
        EXPECT_NE(text.find("<pass>" + now + "</pass>"), std::string::npos) << settings;
        EXPECT_EQ(text.find("<pass>" + before + "</pass>"), std::string::npos) << settings;
    }
    Result vcard = xdb(kAdminVcard);
    EXPECT_NE(vcard.out.find("<LOGINNAME>admin</LOGINNAME>"), std::string::npos) << vcard.out;

    const std::string arguments = slurp(log);
    ASSERT_NE(arguments.find("/mariadb "), std::string::npos) << "the wrappers ran";
    for (const std::string &secret : {rootpw, before, now})
        EXPECT_EQ(arguments.find(secret), std::string::npos) << arguments;
}

// Every entry of a folder and of the folders in it, with owner, mode and link count.
std::string inventory(const std::string &folder) {
    return sh("find " + shell_quoted(folder) + " -maxdepth 2 -printf '%p %u:%g %m %n %s\\n' | sort").out;
}

// The data folder of my.ini, named there or through a link in its place: only a
// folder of root that is plainly a MariaDB data directory is handed over to the
// server's account and served; any other is refused with one line, its owner,
// mode and every file as they were.  The folders lie outside the install tree.
TEST_F(MysqlTree, OnlyAFolderThatIsPlainlyAMariaDBDataDirectoryIsHandedOver) {
    if (geteuid() != 0)
        GTEST_SKIP() << "folders of root and of other accounts are handed over by root";
    install_in("tree");
    use_private_ports();
    const std::string folders = top_ + "/folders";
    const auto data_directory = [](const std::string &at) { data_folder_of_root(at); };
    const struct {
        const char *name;
        std::function<void(const std::string &)> make; // makes the folder at its argument
        const char *said;                               // the refusal; empty: handed over
    } cases[] = {
        {"a data directory of root with a file of another program",
         [&](const std::string &at) {
             data_directory(at);
             spit(at + "/notes.txt", "kept\n");
         },
         "holds more than MariaDB's data (notes.txt)"},
        {"a data directory of root of the older layout", data_directory, ""},
    };
    const std::string ini = mysql("bin/my.ini"), shipped = slurp(ini);
    const std::string server_uid = sh("id -u quillon-mysql | tr -d '\\n'").out;
    int n = 0;
    for (const auto &c : cases) {
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (linked ? ", through a link" : ", named in my.ini"));
            const std::string target = folders + "/" + std::to_string(++n);
            fs::create_directories(folders);
            c.make(target);
            fs::remove_all(mysql("data"));
            for (const char *account : {"root.cnf", "quillon.cnf"})
                fs::remove(mysql(account));
            if (linked) {
                spit(ini, shipped);
                fs::create_symlink(target, mysql("data"));
            } else {
                spit(ini, std::regex_replace(shipped, std::regex(app("xampp/mysql/data")), target));
            }
            const auto now = [&] { return inventory(target) + inventory(folders); };
            const std::string settings = slurp(ini), before = now();

            Result r = install_script();
            if (*c.said) {
                EXPECT_EQ(r.code, 1) << r.out;
                EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
                EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line:\n" << r.out;
                EXPECT_EQ(now(), before);
                EXPECT_EQ(slurp(ini), settings);
                EXPECT_FALSE(fs::exists(mysql("quillon.cnf")));
                continue;
            }
            ASSERT_EQ(r.code, 0) << r.out;
            ASSERT_EQ(sh(sc("start QuillonMysql")).code, 0);
            EXPECT_TRUE(wait_for([&] { return answers(); }, 60)) << slurp(target + "/mysql_error.log");
            EXPECT_EQ(sh("find " + shell_quoted(target) + " ! -user quillon-mysql").out, "");
            std::string pid = slurp(target + "/mysql.pid");
            EXPECT_EQ(process_uid(pid.erase(pid.find_last_not_of("\n") + 1)), server_uid);
            EXPECT_EQ(fs::is_symlink(mysql("data")), linked);
            ASSERT_EQ(sh(sc("stop QuillonMysql")).code, 0);
            ASSERT_TRUE(wait_for([&] { return state() == "STOPPED"; }, 60));
        }
    }
}

// The database blocks of config.xml and tarnwick.xml after the install script
// (the first of each name, which the IM server and the importer read): those
// that name this machine take the port of my.ini, and the new password of
// their account when that account was made anew, only where a connection
// through the new values, as the IM server makes it, then opens (the script
// runs the stopped server for it meanwhile); a block that names another
// machine keeps its port and password.
class MysqlTreeBlocks : public MysqlTree {
protected:
    void SetUp() override {
        MysqlTree::SetUp();
        if (HasFatalFailure())
            return;
        im_ = root_ + "/QuillonDIDazura/";
        use_private_ports();
        use_initialised_data();
        ASSERT_EQ(install_script().code, 0);
        config_text_ = slurp(im_ + "config.xml");
        tarnwick_text_ = slurp(im_ + "tarnwick.xml");
        // The IM server and the importer read the first block of each name: the
        // rows take turns, each of a round in the place of its block.
        round_.assign(blocks_.size(), 0);
        for (std::size_t row = 0; row < blocks_.size(); ++row)
            for (std::size_t before = 0; before < row; ++before)
                round_[row] += blocks_[before].file == blocks_[row].file && blocks_[before].block == blocks_[row].block;
    }

    static std::string first_word(const std::string &command) {
        std::string out = sh(command).out;
        return out.substr(0, out.find_first_of(" \n"));
    }
    // Whether a connection through a block of this machine opens: yes, no, or
    // as this machine's names and interfaces have it (then checked by one).
    enum Reach { yes, no, either };
    struct Block {
        std::string file, block, ip, user;
        bool own; // names this machine
        Reach reach;
    };
    const std::vector<Block> blocks_ = {
        {"config.xml", "orbdb", "127.0.0.1", "quillon", true, yes},
        {"config.xml", "quillondb", "198.51.100.7", "quillon", false, no},
        {"tarnwick.xml", "msg_db", "localhost", "root", true, yes},
        {"tarnwick.xml", "user_db", "198.51.100.8", "root", false, no},
        {"config.xml", "orbdb", "LOCALHOST", "quillon", true, either},
        {"config.xml", "orbdb", "127.0.1.1", "quillon", true, either},
        {"config.xml", "orbdb", "", "quillon", true, yes},
        {"config.xml", "quillondb", "[::1]", "quillon", true, no},
        {"config.xml", "quillondb", "0:0:0:0:0:0:0:1", "quillon", true, no},
        {"config.xml", "quillondb", "0.0.0.0", "quillon", true, either},
        {"tarnwick.xml", "msg_db", first_word("hostname -f"), "root", true, either},
        {"tarnwick.xml", "msg_db", first_word("hostname -I"), "root", true, either},
        {"tarnwick.xml", "user_db", "127.0.0.1.example", "root", false, no},
        {"tarnwick.xml", "user_db", "128.0.0.1", "root", false, no},
        {"tarnwick.xml", "user_db", "::2", "root", false, no},
    };

    void stop_server() {
        ASSERT_EQ(sh(sc("stop QuillonMysql")).code, 0);
        ASSERT_TRUE(wait_for([&] { return state() == "STOPPED"; }, 60)) << state();
    }
    // Whether the client over TCP reaches this tree's server through the
    // address, port, account and password.
    bool reaches(const std::string &ip, const std::string &port, const std::string &user, const std::string &pass) {
        Result r = sh("MYSQL_PWD=" + shell_quoted(pass) + " mariadb --no-defaults --skip-ssl --protocol=tcp -N -B -h " +
                      shell_quoted(ip) + " -P " + port + " -u " + shell_quoted(user) + " -e 'select @@port'");
        return r.code == 0 && r.out == std::to_string(ports_[3310]) + "\n";
    }
    // The block of the row `row`: the one whose database names it.
    static std::string block_at(const std::string &text, const std::string &tag, std::size_t row) {
        const std::regex block("<" + tag + ">[\\s\\S]*?</" + tag + ">");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), block); it != std::sregex_iterator(); ++it)
            if (it->str().find("<database>row" + std::to_string(row) + "</database>") != std::string::npos)
                return it->str();
        return std::string();
    }
    static std::string field(const std::string &block, const std::string &tag) {
        std::smatch m;
        return std::regex_search(block, m, std::regex("<" + tag + ">([^<]*)</" + tag + ">")) ? m[1].str() : "?";
    }
    // The settings files as installed, with the blocks of the round `turn` in
    // place of the first of their names.
    void place(std::size_t turn) {
        spit(im_ + "config.xml", config_text_);
        spit(im_ + "tarnwick.xml", tarnwick_text_);
        for (std::size_t row = 0; row < blocks_.size(); ++row) {
            const auto &b = blocks_[row];
            if (round_[row] != turn)
                continue;
            std::string text = slurp(im_ + b.file);
            const std::string close = "</" + b.block + ">";
            const std::size_t from = text.find("<" + b.block + ">"), to = text.find(close, from);
            ASSERT_NE(to, std::string::npos) << b.file << " " << b.block;
            text.replace(from, to + close.size() - from,
                         "<" + b.block + ">\n    <ip>" + b.ip + "</ip>\n    <port>1</port>\n    <user>" + b.user +
                             "</user>\n    <pass>kept-" + std::to_string(row) + "</pass>\n    <database>row" +
                             std::to_string(row) + "</database>\n  " + close);
            spit(im_ + b.file, text);
        }
    }

    void a_run_ended_before_the_blocks_took_a_new_password_leaves_it_to_the_next();

    std::string im_; // the IM server's folder
    std::string config_text_, tarnwick_text_;
    std::vector<std::size_t> round_;
};

class MysqlTreeBlocksRenewing : public MysqlTreeBlocks, public ::testing::WithParamInterface<const char *> {};

TEST_P(MysqlTreeBlocksRenewing, ANewPasswordReachesOnlyTheBlocksOfThisMachineAndOfTheAccountMadeAnew) {
    const char *renewed = GetParam();
    SCOPED_TRACE(*renewed ? std::string(renewed) + " made anew" : "no account made anew");
    for (std::size_t turn = 0; turn <= *std::max_element(round_.begin(), round_.end()); ++turn) {
        place(turn);
        if (*renewed)
            fs::remove(mysql(std::string(renewed) + ".cnf"));
        Result r = install_script();
        ASSERT_EQ(r.code, 0) << r.out;
        start_server();
        for (std::size_t row = 0; row < blocks_.size(); ++row) {
            const auto &b = blocks_[row];
            if (round_[row] != turn)
                continue;
            SCOPED_TRACE(b.block + " at '" + b.ip + "'");
            const std::string block = block_at(slurp(im_ + b.file), b.block, row);
            EXPECT_EQ(field(block, "ip"), b.ip);
            EXPECT_EQ(field(block, "user"), b.user);
            const std::string kept = "kept-" + std::to_string(row), port = std::to_string(ports_[3310]);
            // Only a block of an account made anew can reach the server.
            const bool follows = b.own && std::string(renewed) == b.user;
            const bool written = field(block, "port") != "1";
            if (follows && b.reach != either) {
                EXPECT_EQ(written, b.reach == yes) << r.out;
            }
            if (!follows) {
                EXPECT_FALSE(written) << r.out;
            }
            EXPECT_EQ(field(block, "port"), written ? port : "1");
            EXPECT_EQ(field(block, "pass"), written ? password(b.user) : kept);
            if (follows) {
                EXPECT_EQ(reaches(b.ip, port, b.user, password(b.user)), written);
            }
            if (follows && !written) {
                EXPECT_NE(r.out.find("the block " + b.block + " (address '" + b.ip + "'"), std::string::npos) << r.out;
            }
        }
        stop_server();
    }
    if (std::string(renewed) == "root")
        a_run_ended_before_the_blocks_took_a_new_password_leaves_it_to_the_next();
}

// A run that set the account quillon anew and failed before the settings
// files took its password: the next run writes it into them.  The program
// that writes them stands in for itself meanwhile, and hangs.
void MysqlTreeBlocks::a_run_ended_before_the_blocks_took_a_new_password_leaves_it_to_the_next() {
    const std::string marker = root_ + "/follow.pid";
    place(0);
    fs::remove(mysql("quillon.cnf"));
    const std::string dbblocks = root_ + "/bin/quillon-dbblocks";
    fs::rename(dbblocks, dbblocks + ".real");
    spit(dbblocks, "#!/bin/sh\n[ \"$1\" = follow ] && { echo $$ >" + shell_quoted(marker) +
                       "; exec sleep 600; }\nexec " + shell_quoted(dbblocks + ".real") + " \"$@\"\n");
    fs::permissions(dbblocks, fs::perms::owner_all);
    auto failing = install_script_running("", root_ + "/failing.log");
    const std::string follower = first_line(marker);
    ASSERT_FALSE(follower.empty()) << slurp(root_ + "/failing.log");
    ASSERT_EQ(kill(std::stoi(follower), SIGKILL), 0);
    const std::optional<int> code = failing->code(60);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    const std::string renewed = password("quillon");
    ASSERT_FALSE(renewed.empty()) << "the account was set before the settings files";
    EXPECT_EQ(field(block_at(slurp(im_ + "config.xml"), "orbdb", 0), "pass"), "kept-0");
    fs::rename(dbblocks + ".real", dbblocks);
    Result repaired = install_script();
    ASSERT_EQ(repaired.code, 0) << repaired.out;
    EXPECT_EQ(field(block_at(slurp(im_ + "config.xml"), "orbdb", 0), "pass"), renewed);
    EXPECT_FALSE(fs::exists(mysql("accounts.pending"))) << repaired.out;
}

INSTANTIATE_TEST_SUITE_P(Accounts, MysqlTreeBlocksRenewing, ::testing::Values("", "quillon", "root"),
                         [](const auto &info) { return *info.param ? std::string(info.param) : std::string("none"); });

// SIGINT, SIGTERM, SIGHUP or SIGQUIT while the script waits for the server it
// starts to set the accounts and judge my.ini, after it stopped the running
// one to apply changed settings: the script ends the server it started and
// leaves what a failure leaves, the server running again with the option file
// it had and no planning file.  A signal while an empty data
// folder is initialised ends every process the initialisation started.
TEST_F(MysqlTree, ASignalDuringTheSetUpLeavesTheServerRunningWithItsSettings) {
    use_private_ports();
    use_initialised_data();
    ASSERT_EQ(install_script().code, 0);
    start_server();
    const std::string marker = root_ + "/held.pid", log = root_ + "/script.log";
    // (The first such server alone: the one started again to judge the
    // settings put back serves.)
    const std::string path =
        wrappers({"mariadbd"}, "for a; do case $a in --socket=*/run/install.sock) [ -e " + shell_quoted(marker) +
                                   " ] || { echo $$ >" + shell_quoted(marker) + "; exec sleep 600; } ;; esac; done\n"
                                   "exec \"$real\" \"$@\"");
    const std::string ini = mysql("bin/my.ini");
    // (a temporary folder of the administrator's: the script writes its own
    // tmp/, and the server may serve with either)
    const std::string settings = std::regex_replace(slurp(ini), std::regex("\ntmpdir=.*"), "\ntmpdir=/var/tmp");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        spit(ini, settings);
        fs::remove(mysql("quillon.cnf"));
        fs::remove(marker);
        // (The mark of accounts set that a run killed outright left: not this run's.)
        spit(mysql("accounts.set"), "");
        auto script = install_script_running(path, log);
        const std::string held = first_line(marker);
        ASSERT_FALSE(held.empty()) << slurp(log);
        ASSERT_EQ(kill(script->pid(), signal), 0);
        const std::optional<int> code = script->code(120);
        ASSERT_TRUE(code.has_value()) << slurp(log);
        EXPECT_EQ(*code, 128 + signal) << slurp(log);
        EXPECT_TRUE(wait_for([&] { return state() == "RUNNING" && answers(); }, 60)) << state();
        EXPECT_EQ(sql("select @@tmpdir", ports_[3310]), "/var/tmp\n");
        EXPECT_EQ(slurp(ini), settings);
        for (const char *planning : {"bin/my.ini.planned", "bin/my.ini.planned.tmp", "bin/my.ini.before"})
            EXPECT_FALSE(fs::exists(mysql(planning))) << planning;
        EXPECT_FALSE(fs::exists(mysql("quillon.cnf")));
        EXPECT_FALSE(fs::exists("/proc/" + held)) << "the server it started still runs";
    }

    ASSERT_EQ(sh(sc("stop QuillonMysql")).code, 0);
    ASSERT_TRUE(wait_for([&] { return state() == "STOPPED"; }, 60));
    fs::remove_all(mysql("data"));
    fs::remove(marker);
    const std::string initialise = wrappers({"mariadb-install-db"}, "sh -c 'echo $$ >" + shell_quoted(marker) +
                                                                         "; exec sleep 600' &\nwait");
    const std::string kept = slurp(ini);
    auto script = install_script_running(initialise, log);
    const std::string started = first_line(marker);
    ASSERT_FALSE(started.empty()) << slurp(log);
    ASSERT_EQ(kill(script->pid(), SIGTERM), 0);
    const std::optional<int> code = script->code(120);
    ASSERT_TRUE(code.has_value()) << slurp(log);
    EXPECT_EQ(*code, 128 + SIGTERM) << slurp(log);
    EXPECT_TRUE(wait_for([&] { return !fs::exists("/proc/" + started); }, 10)) << "a process of the initialisation runs";
    EXPECT_EQ(slurp(ini), kept);
}

// A signal once the accounts of a new data folder are set, while the server
// started to judge my.ini is asked: their option files keep the passwords
// the server has, and the next run changes none of them.  One before they
// are set keeps no new password, whatever an earlier run left.
TEST_F(MysqlTree, ASignalOnceTheAccountsAreSetKeepsTheirPasswordsInTheOptionFiles) {
    use_private_ports();
    use_initialised_data();
    const std::string marker = root_ + "/held.pid", log = root_ + "/script.log";
    const std::string path = wrappers({"mariadb"}, "case \"$*\" in *'SELECT @@datadir'*) echo $$ >" +
                                                       shell_quoted(marker) + "; exec sleep 600 ;; esac\n"
                                                       "exec \"$real\" \"$@\"");
    auto script = install_script_running(path, log);
    ASSERT_FALSE(first_line(marker).empty()) << slurp(log);
    ASSERT_EQ(kill(script->pid(), SIGTERM), 0);
    const std::optional<int> code = script->code(120);
    ASSERT_TRUE(code.has_value()) << slurp(log);
    EXPECT_EQ(*code, 128 + SIGTERM) << slurp(log);
    const std::string root = password("root"), quillon = password("quillon");
    ASSERT_FALSE(root.empty());
    ASSERT_FALSE(quillon.empty());

    Result again = install_script();
    ASSERT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(password("root"), root);
    EXPECT_EQ(password("quillon"), quillon);

    // A mark of accounts set that a run killed outright left is not this
    // run's: a signal before its accounts are set leaves their files missing.
    fs::remove(mysql("quillon.cnf"));
    spit(mysql("accounts.set"), "");
    fs::remove(marker);
    // (Held a while, as the script acts on a signal once the step it runs ends.)
    const std::string held = wrappers({"my_print_defaults"}, "[ -e " + shell_quoted(mysql("quillon.cnf.new")) +
                                                                 " ] && { echo $$ >" + shell_quoted(marker) +
                                                                 "; sleep 2; }\nexec \"$real\" \"$@\"");
    script = install_script_running(held, log);
    ASSERT_FALSE(first_line(marker).empty()) << slurp(log);
    ASSERT_EQ(kill(script->pid(), SIGTERM), 0);
    ASSERT_TRUE(script->code(120).has_value()) << slurp(log);
    EXPECT_FALSE(fs::exists(mysql("quillon.cnf"))) << "a password the server never got";
    Result renewed = install_script();
    ASSERT_EQ(renewed.code, 0) << renewed.out;
    EXPECT_EQ(password("root"), root);
    start_server();
    EXPECT_EQ(sql("select current_user()", ports_[3310]), "root@%\n");
    const Result as_quillon = sh("mariadb --defaults-file=" + shell_quoted(mysql("quillon.cnf")) +
                                 " --protocol=tcp -h 127.0.0.1 -P " + std::to_string(ports_[3310]) +
                                 " -N -B -e 'select current_user()'");
    EXPECT_EQ(as_quillon.out, "quillon@127.0.0.1\n");
}

// A failure after the script stopped a running server to apply changed
// settings (here a file of its temporary folder that is not its account's):
// the server runs again with the option file it had and was judged with.
TEST_F(MysqlTree, AFailedSetUpStartsTheServerItStoppedAgainWithItsSettings) {
    use_private_ports();
    use_initialised_data();
    Result r = install_script();
    ASSERT_EQ(r.code, 0) << r.out;
    start_server();
    const std::string pid = server_pid();

    const std::string ini = slurp(mysql("bin/my.ini"));
    spit(mysql("tmp/root-file"), "");
    fs::remove(mysql("quillon.cnf"));
    // The accounts can be set neither on the server it starts to judge my.ini
    // (its login refused) nor in a bootstrap.
    const std::string path =
        wrappers({"mariadbd", "mariadb"},
                 "for a; do case ${0##*/}$a in mariadbd--bootstrap) exit 1 ;; mariadb--no-defaults)\n"
                 "echo 'ERROR 1698 (28000): Access denied for user' >&2; exit 1 ;; esac; done\n"
                 "exec \"$real\" \"$@\"");
    Result failed = install_script(path);
    EXPECT_EQ(failed.code, 1) << failed.out;
    EXPECT_NE(failed.out.find("the accounts could not be set"), std::string::npos) << failed.out;
    EXPECT_TRUE(wait_for([&] { return state() == "RUNNING" && answers(); }, 60)) << state();
    EXPECT_NE(server_pid(), pid) << "stopped for the settings";
    EXPECT_EQ(slurp(mysql("bin/my.ini")), ini);
    EXPECT_EQ(sql("select @@local_infile", ports_[3310]), "0\n");
    EXPECT_FALSE(fs::exists(mysql("quillon.cnf")));
}

// Accounts to set on a data folder that lets the script's account log in by
// a password alone (root.cnf gone): the server started to judge my.ini
// refuses that login, and a bootstrap sets them; the new root.cnf then logs
// in at both of root's hosts.
TEST_F(MysqlTree, AccountsADataFolderLetsInByPasswordAloneAreSetInABootstrap) {
    use_private_ports();
    use_initialised_data();
    Result r = install_script();
    ASSERT_EQ(r.code, 0) << r.out;
    start_server();
    ASSERT_EQ(sql("ALTER USER 'root'@'localhost' IDENTIFIED BY 'kept elsewhere'", ports_[3310]), "");
    ASSERT_EQ(sh(sc("stop QuillonMysql")).code, 0);
    ASSERT_TRUE(wait_for([&] { return state() == "STOPPED"; }, 60));
    const std::string old = password("root");
    fs::remove(mysql("root.cnf"));

    Result renewed = install_script();
    ASSERT_EQ(renewed.code, 0) << renewed.out;
    ASSERT_FALSE(password("root").empty());
    EXPECT_NE(password("root"), old);
    start_server();
    EXPECT_EQ(sql("select current_user()", ports_[3310]), "root@%\n");
    const Result local = sh("mariadb --defaults-file=" + shell_quoted(mysql("root.cnf")) + " -S " +
                            shell_quoted(mysql("run/mysql.sock")) + " -N -B -e 'select current_user()'");
    EXPECT_EQ(local.out, "root@localhost\n");
}

// Settings the script puts into my.ini read back as given, in [mysqld]; a
// second run then finds nothing to change and restarts nothing.
TEST_F(MysqlTree, TheServersSettingsAreWrittenAsTheyReadBackAndASecondRunRestartsNothing) {
    const struct {
        const char *name;
        const char *folder; // the tree is installed again there
        std::function<std::string(std::string)> edit;
        const char *client_socket; // [client] socket= left as it was
    } cases[] = {
        {"a socket only in [client]; options in the server's other groups, one that holds a newline, and in an "
         "included file",
         "",
         [this](std::string ini) {
             ini = std::regex_replace(ini, std::regex("\nsocket=.*"), "");
             spit(mysql("bin/extra.cnf"), "[mysqld]\nloose-quillon-included=1\n");
             return "[client]\nsocket=/run/elsewhere.sock\n\n" + ini +
                    "\n[server]\nmax-allowed-packet=32M\n[mariadb]\nloose-quillon-note=one\\n--two\n"
                    "[client-server]\nloose-quillon-both=1\n[galera]\nloose-quillon-galera=1\n!include " +
                    mysql("bin/extra.cnf") + "\n";
         },
         "/run/elsewhere.sock"},
        {"an install path with & and |; the last option's value ends in a newline", "a&b|c",
         [](std::string ini) {
             ini = std::regex_replace(ini, std::regex("\ntmpdir=.*"), "\ntmpdir=/var/tmp");
             return std::regex_replace(ini, std::regex("\nssl-key=.*"), "") + "\n[mariadb]\nloose-quillon-end=three\\n\n";
         },
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.folder)
            install_in(c.folder);
        use_private_ports();
        use_initialised_data();
        ASSERT_EQ(install_script().code, 0);
        start_server();
        const std::string ini = mysql("bin/my.ini");
        spit(ini, c.edit(slurp(ini)));

        Result r = install_script();
        ASSERT_EQ(r.code, 0) << r.out;
        ASSERT_TRUE(wait_for([&] { return state() == "RUNNING" && answers(); }, 60));
        const auto options = [&](const char *group) {
            return sh("my_print_defaults --defaults-file=" + shell_quoted(ini) + " " + group).out;
        };
        const std::string server = options("mysqld");
        for (const std::string &want : {"--tmpdir=" + mysql("tmp"), "--socket=" + mysql("run/mysql.sock"),
                                        "--ssl-key=" + mysql("bin/server-key.pem"), "--user=" + std::string(
                                            geteuid() == 0 ? "quillon-mysql" : sh("id -un | tr -d '\\n'").out)})
            EXPECT_NE(server.find(want + "\n"), std::string::npos) << want << "\n" << server;
        EXPECT_EQ(options("client"), *c.client_socket ? "--socket=" + std::string(c.client_socket) + "\n" : "");

        const std::string written = slurp(ini), pid = server_pid();
        // The checksum an earlier version kept (the options as the server
        // program itself prints them) still holds: nothing is restarted.
        Result kept = sh("m=$(command -v mariadbd || echo /usr/sbin/mariadbd); { \"$m\" --defaults-file=" +
                         shell_quoted(ini) + " --print-defaults 2>&1; stat -L -c '%s %Y %Z %i' -- \"$m\" " +
                         shell_quoted(mysql("bin/server-cert.pem")) + " " + shell_quoted(mysql("bin/server-key.pem")) +
                         " 2>&1; } | cksum >" + shell_quoted(mysql("judged")));
        ASSERT_EQ(kept.code, 0) << kept.out;
        Result again = install_script();
        ASSERT_EQ(again.code, 0) << again.out;
        EXPECT_EQ(slurp(ini), written);
        EXPECT_EQ(server_pid(), pid);
        EXPECT_EQ(state(), "RUNNING");

        ASSERT_EQ(sh(sc("stop QuillonMysql")).code, 0);
        ASSERT_TRUE(wait_for([&] { return state() == "STOPPED"; }, 60));
    }
}

// An option of my.ini that shapes the files of a new data folder reaches its
// initialisation, and the server then serves with it; where the server cannot
// read the files initialised (here they are written with another aria block
// size behind the script's back), the run says why and leaves the folder empty
// again, so that the next run initialises it anew.
TEST_F(MysqlTree, ANewDataFolderIsInitialisedAsMyIniShapesItOrLeftEmpty) {
    const struct {
        const char *name;
        const char *install_db; // a body of the wrapper of mariadb-install-db, or none
    } cases[] = {
        {"initialised as my.ini says", nullptr},
        {"initialised otherwise", "exec \"$real\" \"$@\" --aria-block-size=32768"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.install_db)
            install_in("otherwise");
        use_private_ports();
        const std::string ini = mysql("bin/my.ini");
        spit(ini, std::regex_replace(slurp(ini), std::regex("\\[mysqld\\]\n"), "[mysqld]\naria-block-size=16384\n"));
        const std::string data = sh("my_print_defaults --defaults-file=" + shell_quoted(ini) +
                                    " mysqld | sed -n 's/^--datadir=//p' | tail -1 | tr -d '\\n'").out;
        ASSERT_FALSE(data.empty());
        Result r = install_script(c.install_db ? wrappers({"mariadb-install-db"}, c.install_db) : "");
        if (!c.install_db) {
            ASSERT_EQ(r.code, 0) << r.out;
            start_server();
            EXPECT_EQ(sql("select @@aria_block_size", ports_[3310]), "16384\n");
            EXPECT_EQ(sql("create database shaped; create table shaped.t (a int) engine=Aria; insert into shaped.t values (7); "
                          "select a from shaped.t",
                          ports_[3310]),
                      "7\n");
            ASSERT_EQ(sh(sc("stop QuillonMysql")).code, 0);
            ASSERT_TRUE(wait_for([&] { return state() == "STOPPED"; }, 60));
            continue;
        }
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("the server does not start on the data folder " + data), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("aria_block_size"), std::string::npos) << r.out;
        EXPECT_TRUE(fs::is_directory(data));
        EXPECT_TRUE(fs::is_empty(data)) << inventory(data);
        Result next = install_script();
        EXPECT_EQ(next.code, 0) << next.out;
        EXPECT_TRUE(fs::is_directory(data + "/mysql"));
    }
}

} // namespace
