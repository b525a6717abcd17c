// quillon-dbblocks on settings files of the test's own: which addresses name
// this machine, and which database blocks of config.xml and tarnwick.xml take
// the port and a new password, everything else of the file kept byte for byte;
// what it writes reads back as the IM server reads it, and the IM server's
// connection through it opens.  The server the blocks follow is a private one
// of this test; the client's default socket file leads to another (the tests'
// shared server), as a system's own MariaDB would.
#include "ldsql_mysql.h"
#include "probe.h"
#include "testdb.h"
#include "xml_settings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace suite_test;

namespace {

const std::string kDbblocks = DBBLOCKS;
// A password that markup would cut off or change if written as text.
const std::string kNewPassword = "n<e&w\"]]>p'w>";

// Text as XML writes it between tags.
std::string xml_text(const std::string &s) {
    std::string out;
    for (char c : s)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
}

std::string first_line_of(const std::string &command) {
    std::string out = sh(command).out;
    return out.substr(0, out.find('\n'));
}

// This machine's interface addresses, as getifaddrs lists them.
std::vector<std::string> interface_addresses() {
    std::vector<std::string> found;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, text, sizeof text);
        else if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr, text, sizeof text);
        if (*text)
            found.push_back(text);
    }
    freeifaddrs(list);
    return found;
}

// The addresses that name this machine in every spelling, the addresses of
// its interfaces and its names; a name or address of another machine does not.
struct Spelling {
    std::string address;
    bool here;
};
std::vector<Spelling> spellings() {
    std::vector<Spelling> all = {
        {"", true}, {"  ", true}, {"localhost", true}, {"LocalHost", true}, {"localhost.", true},
        {"LOCALHOST.", true}, {"localhost.localdomain", true}, {"ip6-localhost", true}, {"127.0.0.1", true},
        {"127.1", true}, {"127.0.1.1", true}, {"0x7f.1", true}, {"2130706433", true}, {"::1", true}, {"[::1]", true},
        {"0:0:0:0:0:0:0:1", true}, {"::ffff:127.0.0.1", true}, {"::ffff:7f00:1", true}, {"0.0.0.0", true},
        {"::", true}, {" 127.0.0.1\n", true},
        {"198.51.100.7", false}, {"128.0.0.1", false}, {"::2", false}, {"::ffff:198.51.100.7", false},
        {"db.example.invalid", false}, {"127.0.0.1.example.invalid", false}, {"localhost.example.invalid", false},
    };
    const std::string host = first_line_of("hostname"), full = first_line_of("hostname -f");
    for (const std::string &name : {host, full}) {
        all.push_back({name, true});
        std::string upper = name;
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        all.push_back({upper + ".", true});
    }
    for (const std::string &address : interface_addresses())
        all.push_back({address, true});
    return all;
}

// The server the blocks follow: started once for the tests of this file, with
// the accounts quillon (at 127.0.0.1 and localhost) and root (at 127.0.0.1).
// The client's option file (MYSQL_HOME) names the socket of the tests' shared
// server as its default.
class Server {
public:
    static Server &get() {
        static Server server;
        return server;
    }
    bool up() const { return !port.empty(); }
    // A statement run as the server's administrator; its output or "error: ...".
    std::string sql(const std::string &statement) const {
        Result r = sh("mariadb --no-defaults --skip-ssl -N -B -S " + shell_quoted(socket) + " -u root -e " +
                      shell_quoted(statement));
        return r.code == 0 ? r.out : "error: " + r.out;
    }
    // Gives `account` at 127.0.0.1 (and quillon at localhost) `password`.
    void set_password(const std::string &account, const std::string &password) const {
        std::string quoted;
        for (char c : password)
            quoted += c == '\'' ? std::string("''") : c == '\\' ? std::string("\\\\") : std::string(1, c);
        for (const char *host : {"127.0.0.1", "localhost"}) {
            if (account != "quillon" && std::string(host) == "localhost")
                continue;
            const std::string who = "'" + account + "'@'" + host + "'";
            EXPECT_EQ(sql("CREATE USER IF NOT EXISTS " + who + "; ALTER USER " + who + " IDENTIFIED BY '" + quoted + "'"),
                      "");
        }
    }
    std::string dir, port, socket;

private:
    static std::string first_line(const std::string &file) {
        const std::string text = slurp(file);
        return text.substr(0, text.find('\n'));
    }
    Server() {
        char tmpl[] = "/tmp/quillon-dbblocks-server-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        dir = tmpl;
        Result r = sh(shell_quoted(quillon::testing::source_dir() + "/db/testdb.sh") + " start " + shell_quoted(dir));
        if (r.code != 0) {
            ADD_FAILURE() << r.out;
            return;
        }
        socket = first_line(dir + "/socket");
        port = first_line(dir + "/port");
    }
    ~Server() {
        if (!dir.empty())
            sh(shell_quoted(quillon::testing::source_dir() + "/db/testdb.sh") + " stop " + shell_quoted(dir));
    }
};

// Where the IM server's connection through a block opens: the port of the
// server it meets, or why none opened.  The block as the IM server reads it.
std::string im_server_meets(const std::string &file, const std::string &block) {
    const std::string ip = server_reads(file, block + "/ip"), user = server_reads(file, block + "/user"),
                      pass = server_reads(file, block + "/pass");
    const auto none = [](const std::string &v) { return v == "(none)" ? std::string() : v; };
    LDSQL_MYSQL::sql_socket s{};
    std::string met;
    if (LDSQL_MYSQL::sql_init_socket(&s, none(ip).c_str(), std::atoi(none(server_reads(file, block + "/port")).c_str()),
                                     none(user).c_str(), none(pass).c_str(), "", 10) != 0) {
        met = std::string("no connection: ") + (s.conn ? mysql_error(&s.conn->conn) : "");
    } else if (LDSQL_MYSQL::sql_select_query(&s, "select @@port", 13) == 0 && LDSQL_MYSQL::sql_fetch_row(&s) == 0 &&
               s.row && s.row[0]) {
        met = s.row[0];
        LDSQL_MYSQL::sql_finish_select_query(&s);
    } else {
        met = "no answer";
    }
    LDSQL_MYSQL::sql_destroy_socket(&s);
    return met;
}

class Dbblocks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/quillon-dbblocks-client-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        client_ = tmpl;
        spit(client_ + "/my.cnf", "[client]\nsocket=" + quillon::testing::testdb().socket + "\n");
        unsetenv("MARIADB_HOME");
        setenv("MYSQL_HOME", client_.c_str(), 1);
    }
    static void TearDownTestSuite() { fs::remove_all(client_); }
    void SetUp() override {
        ASSERT_TRUE(Server::get().up());
        kPort = Server::get().port;
        Server::get().set_password("quillon", kNewPassword);
        char tmpl[] = "/tmp/quillon-dbblocks-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // quillon-dbblocks follow on `file` with the passwords of root and quillon
    // on its standard input (a file of mode 0600).
    Result follow(const std::string &kind, const std::string &file, const std::string &renewed = "quillon") {
        const std::string passwords = dir_ + "/passwords";
        spit(passwords, "root root-new\nquillon " + kNewPassword + "\n");
        fs::permissions(passwords, fs::perms::owner_read | fs::perms::owner_write);
        return sh(shell_quoted(kDbblocks) + " follow " + kind + " " + shell_quoted(file) + " " + kPort + " " + renewed +
                  " <" + shell_quoted(passwords));
    }

    // quillon-dbblocks `command` ("show KIND" or "follow KIND") on `file`, then `rest`.
    Result follow_or_show(const std::string &command, const std::string &file, const std::string &rest) {
        return sh(shell_quoted(kDbblocks) + " " + command + " " + shell_quoted(file) + rest + " </dev/null");
    }

    std::string dir_;
    std::string kPort; // the port of the server the blocks follow
    inline static std::string client_;
};

TEST_F(Dbblocks, EverySpellingOfThisMachineCountsAsItAndOtherMachinesDoNot) {
    for (const Spelling &s : spellings()) {
        SCOPED_TRACE("'" + s.address + "'");
        EXPECT_EQ(sh(shell_quoted(kDbblocks) + " local " + shell_quoted(s.address)).code, s.here ? 0 : 1);
    }
}

// The IM server's settings with the markup of the first <orbdb>'s address in
// place of @IP@.  The IM server reads the first <orbdb> and <quillondb> of the
// storage module's section: the second <orbdb> and the commented one are no
// blocks of it.
const char *const kConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- Settings of a test: comments, attributes and blanks stay as they are. -->
<jabber>
  <service id="c2s">
    <pthcsock xmlns="jabber:config:pth-csock">
      <ssl port="5223"></ssl>
      <ip port="5222"/>
    </pthcsock>
  </service>
  <xdb id="xdb">
    <load>
      <ledgra>./libledgra.so</ledgra>
    </load>
    <ledgra xmlns="jabber:config:ledgra">
      <!-- Organisation database. -->
      <orbdb>
        @IP@
        <port>1</port>
        <user>quillon</user>
        <pass>kept-orbdb</pass>
        <database>orb5</database>
        <connnect>5</connnect>
      </orbdb>
      <quillondb>
        <ip>198.51.100.9</ip>
        <port>1</port>
        <user>quillon</user>
        <pass>kept-quillondb</pass>
        <database>quillondb</database>
      </quillondb>
      <orbdb><ip>127.0.0.1</ip><port>1</port><user>quillon</user><pass>kept-second</pass></orbdb>
      <!-- <orbdb><ip>127.0.0.1</ip><port>1</port><user>quillon</user><pass>kept-comment</pass></orbdb> -->
      <domainhost>127.0.0.1</domainhost>
    </ledgra>
  </xdb>
</jabber>
)";

// Each address of the table in the first <orbdb>: a block through which the
// IM server reaches this machine's server takes the port and the new password
// of its account, and nothing else of the file changes; a block of another
// machine leaves the file as it was, not even written again, and is not
// tried.  Markup around the address counts as the IM server reads it.
TEST_F(Dbblocks, OnlyTheBlocksOfThisMachineTakeThePortAndTheNewPassword) {
    struct Row {
        std::string ip; // the markup in place of @IP@
        bool here;
    };
    const std::vector<Row> rows = {
        {"<ip kind=\"primary\">198.51.100.7</ip>", false},
        {"<ip kind=\"primary\">127.0.0.1</ip>", true},
        {"<ip><![CDATA[198.51.100.7]]></ip>", false},
        {"<ip><![CDATA[localhost]]></ip>", true},
        {"<ip>198.51.<!-- was 127.0.0.1 -->100.7</ip>", false},
        {"<ip><!-- here -->127.<!-- 0.0.1 -->0.0.1</ip>", true},
        {"<!-- <ip>127.0.0.1</ip> -->\n        <ip>198.51.100.7</ip>", false},
        {"<ip>db.example.invalid</ip>", false},
        {"<ip>198.51.100.7</ip>", false},
        {"<ip></ip>", true},
        {"<ip/>", true},
        {"<!-- no address: the client's default -->", true},
    };
    const std::string file = dir_ + "/config.xml";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.ip);
        const std::string before = replaced(kConfig, "@IP@", row.ip);
        spit(file, before);
        const ino_t written = inode(file);
        Result r = follow("im", file);
        if (!row.here) {
            EXPECT_EQ(r.code, 3) << r.out;
            EXPECT_EQ(r.out, "") << "a block of another machine is not tried";
            EXPECT_EQ(slurp(file), before);
            EXPECT_EQ(inode(file), written) << "the file was written again";
            continue;
        }
        EXPECT_EQ(r.code, 0) << r.out;
        const std::string orbdb = "<port>" + kPort + "</port>\n        <user>quillon</user>\n        <pass>" +
                                  xml_text(kNewPassword) + "</pass>";
        EXPECT_EQ(slurp(file),
                  replaced(before, "<port>1</port>\n        <user>quillon</user>\n        <pass>kept-orbdb</pass>", orbdb));
        EXPECT_EQ(server_reads(file, "xdb/ledgra/orbdb/pass"), kNewPassword);
        EXPECT_EQ(server_reads(file, "xdb/ledgra/orbdb/port"), kPort);
        EXPECT_EQ(im_server_meets(file, "xdb/ledgra/orbdb"), kPort);
        Result again = follow("im", file);
        EXPECT_EQ(again.code, 3) << "a second run finds nothing to change: " << again.out;
    }
}

// Every spelling of this machine in the first <orbdb>'s address: the block
// takes the port and the new password exactly where the IM server's
// connection through it then meets this server (not the one of the client's
// default socket file); where it would not, the block stays as it was and is
// named (exit code 5).  localhost and no address are reached over TCP; ::1 (the server
// listens on 127.0.0.1), an interface's address (no account there), and a name
// that does not resolve are not.
TEST_F(Dbblocks, ABlockOfThisMachineIsWrittenOnlyWhereTheIMServerReachesThisServerThroughIt) {
    enum Must { reached, not_reached, either };
    std::vector<std::pair<std::string, Must>> rows = {
        {"", reached}, {"localhost", reached}, {"127.0.0.1", reached}, {"::1", not_reached},
        {"ip6-localhost", not_reached},
    };
    for (const Spelling &s : spellings())
        if (s.here && s.address.find_first_of("<&") == std::string::npos)
            rows.push_back({s.address, either});
    for (const std::string &address : interface_addresses())
        if (address.rfind("127.", 0) != 0 && address != "::1")
            rows.push_back({address, not_reached});
    const std::string file = dir_ + "/config.xml";
    for (const auto &[address, must] : rows) {
        SCOPED_TRACE("'" + address + "'");
        const std::string before = replaced(kConfig, "@IP@", "<ip>" + address + "</ip>");
        spit(file, before);
        Result r = follow("im", file);
        ASSERT_TRUE(r.code == 0 || r.code == 5) << r.out;
        const bool written = r.code == 0;
        if (must != either)
            EXPECT_EQ(written, must == reached) << r.out;
        if (written) {
            EXPECT_EQ(im_server_meets(file, "xdb/ledgra/orbdb"), kPort);
            EXPECT_EQ(server_reads(file, "xdb/ledgra/orbdb/pass"), kNewPassword);
            continue;
        }
        EXPECT_EQ(slurp(file), before);
        EXPECT_NE(r.out.find("the block orbdb"), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        // Written anyway, the IM server would not meet this server through it.
        spit(file, replaced(replaced(before, "<port>1</port>", "<port>" + kPort + "</port>"), "kept-orbdb",
                            xml_text(kNewPassword)));
        EXPECT_NE(im_server_meets(file, "xdb/ledgra/orbdb"), kPort);
    }
}

// Which account's password a block of this machine takes: that of an account
// made anew, and quillon's while the block has none or the older layout's.
// The server holds the password the block is to end with.
TEST_F(Dbblocks, ABlockTakesTheNewPasswordOnlyOfItsAccountMadeAnew) {
    const struct {
        const char *user, *pass, *renewed, *expected;
    } rows[] = {
        {"quillon", "kept", "", "kept"},
        {"quillon", "kept", "quillon", nullptr},
        {"quillon", "kept", "root", "kept"},
        {"quillon", "", "", nullptr},
        {"quillon", "quillon", "root", nullptr},
        {"root", "kept", "quillon", "kept"},
        {"root", "kept", "root quillon", "root-new"},
        {"root", "", "", ""},
        {"other", "kept", "root quillon", "kept"},
    };
    const std::string file = dir_ + "/config.xml";
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.user) + " with '" + row.pass + "', made anew: " + row.renewed);
        Server::get().set_password(row.user, row.expected ? row.expected : kNewPassword);
        std::string text = replaced(kConfig, "@IP@", "<ip>localhost</ip>");
        text = replaced(text, "<user>quillon</user>\n        <pass>kept-orbdb</pass>",
                        std::string("<user>") + row.user + "</user>\n        <pass>" + row.pass + "</pass>");
        spit(file, text);
        Result r = follow("im", file, row.renewed);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(server_reads(file, "xdb/ledgra/orbdb/pass"),
                  row.expected ? (*row.expected ? row.expected : "(none)") : kNewPassword);
        EXPECT_EQ(server_reads(file, "xdb/ledgra/quillondb/pass"), "kept-quillondb");
    }
}

// The importer's settings in ISO-8859-1, with a comment in that encoding, of
// another owner and mode 0640: the block of this machine takes the port and
// the password, written in the file's encoding, and the file keeps its
// declaration, owner and mode; the block of another machine keeps its own.
TEST_F(Dbblocks, TheImportersSettingsKeepTheirEncodingOwnerAndMode) {
    const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                             "<dbconfig>\n"
                             "  <!-- Datenbank f\xFCr Nachrichten -->\n"
                             "  <msg_db>\n"
                             "    <ip>127.1</ip>\n"
                             "    <port>1</port>\n"
                             "    <user>quillon</user>\n"
                             "    <pass>kept-msg</pass>\n"
                             "    <database>quillonmsg</database>\n"
                             "    <path>msg_backup</path>\n"
                             "  </msg_db>\n"
                             "  <user_db>\n"
                             "    <ip>198.51.100.8<!-- the organisation's server --></ip>\n"
                             "    <port>1</port>\n"
                             "    <user>quillon</user>\n"
                             "    <pass>kept-user</pass>\n"
                             "    <database>orb5</database>\n"
                             "  </user_db>\n"
                             "</dbconfig>\n";
    const std::string file = dir_ + "/tarnwick.xml";
    spit(file, text);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    }
    Server::get().set_password("quillon", "p\xC3\xA4sse&<");
    const std::string passwords = dir_ + "/passwords";
    spit(passwords, "quillon p\xC3\xA4sse&<\n");
    Result r = sh(shell_quoted(kDbblocks) + " follow importer " + shell_quoted(file) + " " + kPort + " quillon <" +
                  shell_quoted(passwords));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(slurp(file), replaced(replaced(text, "<port>1</port>", "<port>" + kPort + "</port>"),
                                    "<pass>kept-msg</pass>", "<pass>p\xE4sse&amp;&lt;</pass>"));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_FALSE(fs::exists(file + ".new"));
}

// A file that is no well-formed XML is refused with one line and left as it was.
TEST_F(Dbblocks, AFileThatIsNoWellFormedXMLIsRefusedAndLeftAsItWas) {
    const std::string file = dir_ + "/config.xml";
    const std::string broken = replaced(replaced(kConfig, "@IP@", "<ip>127.0.0.1</ip>"), "</orbdb>", "</orbd>");
    spit(file, broken);
    for (const std::string command : {"show im", "follow im"}) {
        SCOPED_TRACE(command);
        const std::string port = command == "follow im" ? " " + kPort : "";
        Result r = sh(shell_quoted(kDbblocks) + " " + command + " " + shell_quoted(file) + port + " </dev/null");
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("is no well-formed XML"), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_EQ(slurp(file), broken);
    }
}

// The settings files shown in one run are read in turn, each as alone; the
// first that cannot be read ends the run with its one line.
TEST_F(Dbblocks, FilesShownInOneRunAreReadInTurnAndTheFirstUnreadableEndsIt) {
    const std::string good = dir_ + "/config.xml", broken = dir_ + "/broken.xml";
    spit(good, replaced(kConfig, "@IP@", "<ip>127.0.0.1</ip>"));
    spit(broken, replaced(slurp(good), "</orbdb>", "</orbd>"));
    const std::string alone = sh(shell_quoted(kDbblocks) + " show im " + shell_quoted(good)).out;
    ASSERT_NE(alone.find("127.0.0.1"), std::string::npos) << alone;
    Result both = sh(shell_quoted(kDbblocks) + " show im " + shell_quoted(good) + " im " + shell_quoted(good));
    EXPECT_EQ(both.code, 0) << both.out;
    EXPECT_EQ(both.out, alone + alone);
    const std::string three = shell_quoted(kDbblocks) + " show im " + shell_quoted(good) + " im " + shell_quoted(broken) +
                              " im " + shell_quoted(good);
    Result refused = sh("{ " + three + " >/dev/null; }");
    EXPECT_EQ(refused.code, 1) << refused.out;
    EXPECT_NE(refused.out.find(broken + " is no well-formed XML"), std::string::npos) << refused.out;
    EXPECT_EQ(std::count(refused.out.begin(), refused.out.end(), '\n'), 1) << refused.out;
    // The file after it is not read.
    EXPECT_EQ(sh("{ " + three + " 2>/dev/null; }").out, alone);
}

// A document type declaration lets entities stand for text and markup, which
// the IM server's reader takes otherwise than an XML parser: an address whose
// entity holds an element, a namespace given through an entity.  Such a file
// is refused with one line and left as it was.
TEST_F(Dbblocks, ASettingsFileWithADocumentTypeDeclarationIsRefusedAndLeftAsItWas) {
    const std::string plain = replaced(kConfig, "@IP@", "<ip>127.0.0.1</ip>");
    const struct {
        const char *what;
        std::string text;
    } rows[] = {
        {"an address from an entity that holds an element",
         replaced(replaced(plain, "<jabber>", "<!DOCTYPE jabber [<!ENTITY address \"<at>127.0.0.1</at>198.51.100.7\">]>\n<jabber>"),
                  "<ip>127.0.0.1</ip>", "<ip>&address;</ip>")},
        {"the namespace from an entity",
         replaced(replaced(plain, "<jabber>", "<!DOCTYPE jabber [<!ENTITY ns \"jabber:config:ledgra\">]>\n<jabber>"),
                  "xmlns=\"jabber:config:ledgra\"", "xmlns=\"&ns;\"")},
        {"a declaration without entities", replaced(plain, "<jabber>", "<!DOCTYPE jabber>\n<jabber>")},
    };
    const std::string file = dir_ + "/config.xml";
    for (const auto &row : rows) {
        for (const std::string command : {"show im", "follow im"}) {
            SCOPED_TRACE(std::string(row.what) + ", " + command);
            spit(file, row.text);
            const std::string port = command == "follow im" ? " " + kPort + " quillon" : "";
            Result r = follow_or_show(command, file, port);
            EXPECT_EQ(r.code, 1) << r.out;
            EXPECT_NE(r.out.find("document type declaration"), std::string::npos) << r.out;
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
            EXPECT_EQ(slurp(file), row.text);
        }
    }
}

// A settings file written keeps its access-control list (a named user's entry,
// and the owning group's, which the mode's group bits do not show) or its
// having none, and one that is a symbolic link stays one: its target takes
// the change.
TEST_F(Dbblocks, AWrittenFileKeepsItsAccessControlListAndALinkToItStays) {
    fs::create_directories(dir_ + "/real");
    const std::string target = dir_ + "/real/config.xml", link = dir_ + "/config.xml";
    spit(target, replaced(kConfig, "@IP@", "<ip>127.0.0.1</ip>"));
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(sh("setfacl -m u:65534:r,g::-,m::r " + shell_quoted(target)).code, 0);
    fs::create_symlink("real/config.xml", link);
    const auto acl = [&] { return sh("getfacl -c -n " + shell_quoted(target) + " 2>/dev/null").out; };
    const std::string acl_before = acl();
    ASSERT_NE(acl_before.find("user:65534:r--"), std::string::npos) << acl_before;

    Result r = follow("im", link);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "real/config.xml");
    EXPECT_EQ(server_reads(target, "xdb/ledgra/orbdb/pass"), kNewPassword);
    EXPECT_EQ(acl(), acl_before);
    EXPECT_FALSE(fs::exists(link + ".new"));
    EXPECT_FALSE(fs::exists(target + ".new"));

    // A file without a list keeps none where its folder gives new files one.
    const std::string plain = dir_ + "/plain/config.xml";
    fs::create_directories(dir_ + "/plain");
    spit(plain, replaced(kConfig, "@IP@", "<ip>127.0.0.1</ip>"));
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(sh("setfacl -d -m u:65534:rw " + shell_quoted(dir_ + "/plain")).code, 0);
    const std::string plain_before = sh("getfacl -c -n " + shell_quoted(plain) + " 2>/dev/null").out;
    ASSERT_EQ(follow("im", plain).code, 0);
    EXPECT_EQ(sh("getfacl -c -n " + shell_quoted(plain) + " 2>/dev/null").out, plain_before);
}

// A settings file that is a symbolic link takes a new password only where no
// account could take it there but those that already choose the file: root,
// the account sudo names, the owners of the link's folder and the folders
// above it.  Where another could (it owns or may write a folder or a link on
// the way), its blocks are left as they were, with one line (exit code 5),
// and the link stays.
TEST_F(Dbblocks, APasswordGoesThroughALinkOnlyWhereNoOtherAccountCouldTakeIt) {
    if (geteuid() != 0) GTEST_SKIP() << "folders of other accounts are made as root";
    uid_t admin = 42000;
    while (getpwuid(admin) || getgrgid(admin)) ++admin;
    const std::string nobody = std::to_string(65534), owner = std::to_string(admin);
    const struct {
        const char* what;
        std::string make; // shell commands run in the test's folder: the target is real/config.xml
        const char* sudo_uid;
        const char* said; // what the line says, or nullptr where the password is written
    } rows[] = {
        {"in a folder of root", "mkdir real", nullptr, nullptr},
        {"in a folder of another account", "mkdir real && chown " + nobody + " real", nullptr,
         "/real belongs to the account nobody"},
        {"in a folder of root that others may write", "mkdir -m 777 real", nullptr,
         "/real may be written by other accounts"},
        {"in a folder of root that a group of other accounts may write", "mkdir -m 775 real && chgrp 65534 real",
         nullptr, "/real may be written by other accounts"},
        {"through a link of another account in a sticky folder", "mkdir real sticky && chmod 1777 sticky && "
         "ln -s ../real/config.xml sticky/config.xml && chown -h " + nobody + " sticky/config.xml && "
         "ln -sfn ../sticky/config.xml settings/config.xml", nullptr, "/sticky/config.xml belongs to the account nobody"},
        {"in a folder of the account that owns the settings' folder",
         "mkdir real && chown " + owner + " real settings", nullptr, nullptr},
        {"in a folder of the account sudo names", "mkdir real && chown " + owner + " real", owner.c_str(), nullptr},
    };
    const std::string text = replaced(kConfig, "@IP@", "<ip>127.0.0.1</ip>");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_ + "/settings");
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::create_symlink("../real/config.xml", dir_ + "/settings/config.xml");
        ASSERT_EQ(sh("cd " + shell_quoted(dir_) + " && " + row.make).code, 0);
        spit(dir_ + "/real/config.xml", text);
        const std::string passwords = dir_ + "/passwords";
        spit(passwords, "quillon " + kNewPassword + "\n");
        const std::string file = dir_ + "/settings/config.xml";
        Result r = sh(std::string(row.sudo_uid ? "SUDO_UID=" + std::string(row.sudo_uid) + " " : "env -u SUDO_UID ") +
                      shell_quoted(kDbblocks) + " follow im " + shell_quoted(file) + " " + kPort + " quillon <" +
                      shell_quoted(passwords));
        EXPECT_TRUE(fs::is_symlink(file));
        if (!row.said) {
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_EQ(server_reads(dir_ + "/real/config.xml", "xdb/ledgra/orbdb/pass"), kNewPassword);
            continue;
        }
        EXPECT_EQ(r.code, 5) << r.out;
        EXPECT_NE(r.out.find(dir_ + row.said), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("no new password is written there"), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_EQ(slurp(dir_ + "/real/config.xml"), text);
    }
}

// A FILE.new in the way of the file that is written (the link's target where
// the settings file is a link to it) that is no plain file: a folder, a link
// or a fifo.  The run is refused with one line naming it before any block is
// tried; the file and what is in the way stay as they were.
TEST_F(Dbblocks, AFileNewInTheWayThatIsNoPlainFileIsRefusedBeforeAnyChange) {
    const std::string text = replaced(kConfig, "@IP@", "<ip>127.0.0.1</ip>");
    const struct {
        const char *what;
        std::string make; // shell commands that put it at $1
        const char *type; // as stat -c %F names it afterwards
    } strays[] = {
        {"a folder", "mkdir \"$1\"", "directory"},
        {"a link", "ln -s elsewhere \"$1\"", "symbolic link"},
        {"a fifo", "mkfifo \"$1\"", "fifo"},
    };
    for (const bool linked : {false, true}) {
        for (const auto &stray : strays) {
            SCOPED_TRACE(std::string(stray.what) + (linked ? " beside the link's target" : " beside the file"));
            fs::remove_all(dir_);
            fs::create_directories(dir_ + "/real");
            const std::string file = dir_ + "/config.xml", target = linked ? dir_ + "/real/config.xml" : file;
            spit(target, text);
            if (linked)
                fs::create_symlink("real/config.xml", file);
            const std::string in_the_way = target + ".new";
            ASSERT_EQ(sh("set -- " + shell_quoted(in_the_way) + "; " + stray.make).code, 0);
            Result r = follow("im", file);
            EXPECT_EQ(r.code, 1) << r.out;
            EXPECT_NE(r.out.find(in_the_way + " is in the way"), std::string::npos) << r.out;
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
            EXPECT_EQ(slurp(target), text);
            EXPECT_EQ(linked, fs::is_symlink(file));
            EXPECT_EQ(first_line_of("stat -c %F " + shell_quoted(in_the_way)), stray.type);
        }
    }
    // Beside a link's target, outside the settings' folder, a plain file may
    // be an administrator's draft: it is refused too, and kept.
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/real");
    const std::string file = dir_ + "/config.xml", target = dir_ + "/real/config.xml";
    spit(target, text);
    fs::create_symlink("real/config.xml", file);
    spit(target + ".new", "a draft");
    Result r = follow("im", file);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(target + ".new is in the way"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(target), text);
    EXPECT_EQ(slurp(target + ".new"), "a draft");
}

// The client listeners the IM server finds in `file`: "name:port" of each
// entry of its connector, as its reader reads them.
std::string listeners_read(const std::string &file) {
    xmlnode root = xmlnode_file(file.c_str());
    std::string found;
    for (xmlnode n = xmlnode_get_firstchild(xmlnode_get_tag(root, "service?id=c2s/pthcsock")); n;
         n = xmlnode_get_nextsibling(n)) {
        if (xmlnode_get_type(n) != NTYPE_TAG)
            continue;
        const char *port = xmlnode_get_attrib(n, "port");
        found += std::string(xmlnode_get_name(n)) + ":" + (port ? port : "") + " ";
    }
    xmlnode_free(root);
    return found;
}

// An IM server's settings of the older layout name no client connector: the
// shipped one is added, as the IM server then reads it, and nothing else
// changes; settings that have one, in any spelling, stay untouched.  A
// connector in a comment, or a c2s service without one, is none.  A link stays, its target written.
TEST_F(Dbblocks, TheShippedClientListenersAreAddedOnlyWhereTheIMServerFindsNone) {
    const std::string shipped = quillon::testing::source_dir() + "/storage/core/config.xml.in";
    const std::string with = replaced(kConfig, "@IP@", "<ip>127.0.0.1</ip>");
    const std::size_t from = with.find("  <service"), to = with.find("</service>") + 11;
    const std::string without = std::string(with).erase(from, to - from);
    const std::string commented = replaced(without, "<xdb id", "<!-- <service id='c2s'/> -->\n  <xdb id");
    const std::string spelled = replaced(with, "<service id=\"c2s\">", "<service  id = 'c2s' >");
    const std::string other_service =
        replaced(without, "<xdb id", "<service id='c2s'><load><other>x</other></load></service>\n  <xdb id");
    const struct {
        const char *name;
        std::string text;
        bool linked;
        int code;
    } cases[] = {
        {"none", without, false, 0},
        {"none, through a link", without, true, 0},
        {"one in a comment only", commented, false, 0},
        {"a c2s service without the connector", other_service, false, 0},
        {"one", with, false, 3},
        {"one spelled with other quotes and blanks", spelled, false, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_ + "/real");
        const std::string file = dir_ + "/config.xml", target = c.linked ? dir_ + "/real/config.xml" : file;
        spit(target, c.text);
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        if (c.linked)
            fs::create_symlink("real/config.xml", file);
        const ino_t before = inode(target);
        Result r = sh(shell_quoted(kDbblocks) + " listeners " + shell_quoted(file) + " " + shell_quoted(shipped));
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_EQ(c.linked, fs::is_symlink(file));
        EXPECT_EQ(server_reads(target, "xdb/ledgra/orbdb/pass"), "kept-orbdb");
        EXPECT_EQ(server_reads(target, "xdb/ledgra/quillondb/ip"), "198.51.100.9");
        if (c.code == 3) {
            EXPECT_EQ(slurp(target), c.text);
            EXPECT_EQ(inode(target), before) << "written again";
            continue;
        }
        EXPECT_EQ(listeners_read(target), "ssl:5223 ip:5222 ");
        EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        Result again = sh(shell_quoted(kDbblocks) + " listeners " + shell_quoted(file) + " " + shell_quoted(shipped));
        EXPECT_EQ(again.code, 3) << "added twice: " << again.out;
    }
}

} // namespace
