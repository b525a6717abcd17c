/*
 * Runs a real didazura process against freshly filled databases and lets tests talk to it as a
 * client would. Constructing a ProfileServer loads the organisation rows, writes a configuration
 * into a directory of its own, starts the daemon and waits until its socket accepts connections. A
 * request is wrapped in an xdb packet, passed through the xdbsend program and parsed into an
 * Answer that keeps both the raw line and the tree. Failures during set-up are kept in error_
 * rather than thrown, so ServerSuite checks them before each test. Destruction ends the daemon
 * before its directory and databases are removed.
 */
#include "profile_fixture.h"

#include "testdb.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Declared outside the namespace so that it names the C library's variable. It is handed to
// posix_spawn, which gives the daemon the environment of the test.
extern char **environ;

namespace profile_test {
namespace qt = quillon::testing;

namespace {

// Run in this order, one statement per entry. Rows are tied together by fixed ids: account 10 is
// Acme and 11 is Dormant. Several rows are odd on purpose of coverage, and changing them changes
// what tests can see: dave's department 99 has no row, carol has no t_syn_vcard_temp row, twin
// exists as a login in both accounts, and alice is linked to channel 3, which is marked deleted.
const char *const kOrganisation[] = {
    "INSERT INTO t_enterprise (AccountID, AccountName, HomeUrl, OrganizeVersion, EnterpriseId, Domain, Host,"
    " Status, AssistantURL, FirstChanel, VisableChanels) VALUES"
    " (10, 'Acme', 'http://acme.test', 5, 77, 'acme.test', '127.0.0.1', 0, 'http://help.acme.test', '', '2,3'),"
    " (11, 'Dormant', NULL, 9, 78, 'dormant.test', '127.0.0.1', 1, NULL, '4', NULL)",
    "INSERT INTO t_enterprise_info (AccountID, Province, City, Addr) VALUES"
    " (10, 'Zhejiang', 'Hangzhou', '1 Harbour Road'), (11, 'Hebei', 'Baoding', '')",
    "INSERT INTO t_enterprise_dept (ID, AccountID, Name, ParentID, Mapping, Level) VALUES"
    " (20, 10, 'Sales', 0, '20,', 1), (21, 10, 'R&D', 0, '21,', 1), (30, 11, 'Ops', 0, '30,', 1)",
    "INSERT INTO t_user (PID, AccountID, JID, LoginName, UserName, Password, IMPassword, IsAdmin, superadmin,"
    " Status, DepartmentID, DepartmentMapping) VALUES"
    " (101, 10, 'alice@acme.test', 'alice', 'Alice Archer', 'pw-alice', 'im-alice', 1, '0', 0, 20, '20,'),"
    " (102, 10, 'bob@acme.test', 'Bob', 'Bob Baker', 'pw-bob', 'im-bob', 0, '1', 0, 21, '21,'),"
    " (103, 10, 'jimbob@acme.test', 'jimbob', 'Jim Bob', 'pw-jim', 'im-jim', 0, '0', 0, 20, '20,'),"
    " (104, 10, 'carol@acme.test', 'carol', 'Carol Cole', 'pw-carol', 'im-carol', 0, '0', 0, 20, '20,'),"
    " (105, 10, 'dave@acme.test', 'dave', 'Dave Dunn', 'pw-dave', 'im-dave', 0, '0', 0, 99, '99,'),"
    " (106, 10, 'twin@acme.test', 'twin', 'Twin Acme', 'pw-t1', 'im-t1', 0, '', 0, 21, '21,'),"
    " (201, 11, 'erin@dormant.test', 'erin', 'Erin Eve', 'pw-erin', 'im-erin', 0, '0', 0, 30, '30,'),"
    " (202, 11, 'twin@dormant.test', 'twin', 'Twin Dormant', 'pw-t2', 'im-t2', 0, '0', 0, 30, '30,')",
    "INSERT INTO t_user_info (PID, AccountID, NickName, Email, Title, TitleDesc, Country, Addr, Tel, TelExt,"
    " Mobile, Fax, Memo, BirthDay, MobileExt) VALUES"
    " (101, 10, 'ally', 'alice@mail.test', 'Manager', 'Leads sales', 'China', '', '010-1', '', '13900000001',"
    " '', NULL, NULL, NULL),"
    " (102, 10, 'bobby', 'bob@mail.test', NULL, NULL, NULL, NULL, NULL, NULL, '13900000002', NULL, NULL, NULL,"
    " NULL),"
    " (103, 10, 'jb', 'jim@mail.test', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
    " (104, 10, '', 'carol@mail.test', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
    " (105, 10, '', 'dave@mail.test', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
    " (106, 10, '', '', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
    " (201, 11, '', 'erin@mail.test', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
    " (202, 11, '', '', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
    "INSERT INTO t_syn_vcard_temp (PID, owner_jid, gender, p_sign) VALUES"
    " (101, 'alice@acme.test', 'F', 'Selling sunshine'), (102, 'bob@acme.test', NULL, NULL),"
    " (103, 'jimbob@acme.test', NULL, NULL), (105, 'dave@acme.test', NULL, NULL),"
    " (106, 'twin@acme.test', NULL, NULL), (201, 'erin@dormant.test', NULL, NULL),"
    " (202, 'twin@dormant.test', NULL, NULL)",
    "INSERT INTO t_user_account (PID, ProductID, Status) VALUES (101, 1, 1), (102, 1, 0), (101, 2, 1)",
    "INSERT INTO t_supplier_channels (ID, AccountID, IsDelete, Ext1, Ext2, Ext5, Ext6) VALUES"
    " (1, 10, 0, 'u-x1', 'u-x2', 'sms-user', 'sms-pw'), (2, 10, 0, 'f1', 'f2', 'fax-user', 'fax-pw'),"
    " (3, 10, 1, 'gone', 'gone', 'gone', 'gone')",
    "INSERT INTO t_user_assoc_channels (PID, AccountID, OrderTypeID, ChannelID) VALUES"
    " (101, 10, 7, 1), (101, 10, 1, 2), (101, 10, 9, 3), (102, 10, 1, 2)",
    "INSERT INTO t_enterprise_assoc_channels (AccountID, OrderTypeID, Ext1, Ext2, Ext5, Ext6) VALUES"
    " (10, 3, 'e1', 'e2', 'ent3-user', 'ent3-pw'), (10, 5, NULL, NULL, 'ent5-user', 'ent5-pw'),"
    " (11, 4, NULL, NULL, 'dormant-user', 'dormant-pw')",
};

// Wraps the text in single quotes, where the shell treats everything literally. A single quote
// can't appear inside them, so it closes the string, adds an escaped quote and reopens it: it's
// becomes 'it'\''s'.
std::string shell_quote(const std::string &s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'') r += "'\\''";
        else r += c;
    }
    return r + "'";
}

// Probes whether the daemon is listening yet. The socket file alone wouldn't prove that, so a
// connection is really made and closed again without sending anything.
bool can_connect(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // At most one byte less than the field is copied; the structure was zeroed above, so the path
    // stays terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Gives an empty string when the file can't be opened, so it can be used in error messages without
// a check.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

ProfileServer *ServerSuite::server_ = nullptr;

// Doesn't report a failed start itself; the server object holds the error until SetUp looks at it.
void ServerSuite::start_server(const std::string &suffix, const std::string &extra) {
    server_ = new ProfileServer(suffix, extra);
}

// The pointer is cleared so that a test run without a new start_server fails on the null check
// instead of using a deleted object.
void ServerSuite::stop_server() {
    delete server_;
    server_ = nullptr;
}

void ServerSuite::SetUp() {
    ASSERT_NE(server_, nullptr);
    ASSERT_TRUE(server_->ok()) << server_->error();
}

// Returns true with error untouched, or false with the reason in it. Loading stops at the first
// refused statement, because later rows refer to earlier ones. The suffix keeps suites apart:
// _rost_private fills orb5_rost_private.
bool load_organisation(const std::string &suffix, std::string *error) {
    std::string err;
    if (!qt::fresh_databases(suffix, &err)) {
        *error = "fresh_databases: " + err;
        return false;
    }
    for (const char *sql : kOrganisation) {
        std::string e = qt::exec("orb5" + suffix, sql);
        if (!e.empty()) {
            *error = "organisation fixture: " + e;
            return false;
        }
    }
    return true;
}

// Copies the text into a std::string, so it outlives the node. A null node gives an empty string,
// which lets tests compare a missing tag without a check.
std::string str(xmlnode x) { return x ? xmlnode2str(x) : ""; }

// Escapes for text and for attributes in either quote style. Each input character is looked at
// once, so the ampersands it adds aren't escaped again: a&'b becomes a&amp;&apos;b. Bytes of
// multi-byte characters pass through unchanged.
std::string xml_escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

bool Answer::is_result() const { return x && j_strcmp(xmlnode_get_attrib(x.get(), "type"), "result") == 0; }

// An error comes in two forms, a root element named error or a reply with type='error'. Without a
// parsed reply this and is_result() are both false, so neither is the opposite of the other.
bool Answer::is_error() const {
    if (!x) return false;
    if (j_strcmp(xmlnode_get_name(x.get()), "error") == 0) return true;
    return j_strcmp(xmlnode_get_attrib(x.get(), "type"), "error") == 0;
}

xmlnode Answer::tag(const char *path) const { return x ? xmlnode_get_tag(x.get(), path) : nullptr; }

std::string Answer::at(const char *path) const { return str(tag(path)); }

// The pointer belongs to the parsed tree, so it must not be used after the Answer is gone. Null
// means the tag is missing or has no text.
const char *Answer::text(const char *path) const {
    xmlnode t = tag(path);
    return t ? xmlnode_get_data(t) : nullptr;
}

// Each step needs the one before it, and the first failure ends the constructor with error_ set
// and the later steps undone by simply not having run.
ProfileServer::ProfileServer(const std::string &suffix, const std::string &extra)
    : suffix_(suffix), extra_(extra) {
    if (!qt::testdb_available()) {
        error_ = "private MariaDB not available";
        return;
    }
    // Returning here leaves dir_ empty, which is how the destructor knows that there is no
    // directory to remove.
    if (!load_organisation(suffix_, &error_)) return;
    dir_ = "/tmp/" + qt::unique_name("profile" + suffix_);
    ::mkdir(dir_.c_str(), 0700);
    socket_ = dir_ + "/didazura.sock";
    config_ = dir_ + "/config.xml";
    const qt::TestDb &db = qt::testdb();
    // Builds the connection settings for one database. User and password may hold any character
    // and are escaped; both blocks point at the same server and differ only in name and database.
    auto block = [&](const char *name, const std::string &database) {
        return std::string("<") + name + "><ip>" + db.host + "</ip><port>" + std::to_string(db.port) +
               "</port><user>" + xml_escape(db.user) + "</user><pass>" + xml_escape(db.password) +
               "</pass><database>" + database + "</database><connnect>2</connnect></" + name + ">";
    };
    std::ofstream cfg(config_);
    // The extra text goes in unescaped as further children of the ledgra element, so a suite must
    // pass well-formed XML.
    cfg << "<jabber><xdb id='xdb'><load><ledgra>" << qt::binary_dir() << "/storage/core/libledgra.so</ledgra></load>"
        << "<ledgra xmlns='jabber:config:ledgra'>" << block("orbdb", orb5()) << block("quillondb", quillondb())
        << extra_ << "</ledgra></xdb></jabber>\n";
    // Closed by hand because the stream stays in scope during start(), and the daemon could
    // otherwise read a file that is still partly in the buffer.
    cfg.close();
    start();
}

ProfileServer::~ProfileServer() {
    // The daemon goes first, so it is no longer using the files and databases removed below.
    stop();
    if (!dir_.empty()) std::system(("rm -rf " + shell_quote(dir_)).c_str());
    // Also runs when loading the fixture failed halfway, so partly filled databases don't stay
    // behind.
    if (qt::testdb_available()) qt::drop_databases(suffix_);
}

// Returns true only once the socket accepts a connection, so callers can send at once. On failure
// error_ includes the daemon's log where there is one.
bool ProfileServer::start() {
    std::string program = qt::binary_dir() + "/platform/jabberd/didazura";
    std::string log = dir_ + "/didazura.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The log is opened for appending, so output from before a restart is kept and the two streams
    // don't overwrite each other.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> args = {program, "--config", config_, "--socket", socket_};
    // These pointers lead into the strings of args, which must be complete by now and stay alive
    // until the spawn call returns. The list has to end with a null pointer.
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        error_ = "cannot start " + program + ": " + std::strerror(rc);
        pid_ = -1;
        return false;
    }
    // Polls up to 300 times with pauses of 50 ms, about 15 seconds.
    for (int i = 0; i < 300; ++i) {
        if (can_connect(socket_)) return true;
        int status = 0;
        // Notices a daemon that died early instead of waiting out the full time. The call also
        // reaps it, so pid_ is reset and never signalled again.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "didazura ended at start: " + slurp(log);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The process may still be running here. pid_ is left set so that stop() can end it.
    error_ = "didazura does not listen on " + socket_ + ": " + slurp(log);
    return false;
}

void ProfileServer::stop() {
    // This guard is vital: kill() with -1 would signal every process the user may reach, and with
    // 0 the whole process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Allows about 10 seconds (200 times 50 ms) for an orderly exit before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    // Blocks until the killed process is reaped, so no zombie is left.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Keeps the directory, configuration and databases, so a test can check what survives a new
// process. The old error is cleared, or a good start would still look failed.
bool ProfileServer::restart() {
    stop();
    error_.clear();
    return start();
}

Answer ProfileServer::send(const std::string &packet) const {
    // Shared by all servers in the test program, so each request gets its own file name.
    static int counter = 0;
    std::string file = dir_ + "/request" + std::to_string(++counter) + ".xml";
    {
        // The inner block closes the stream, so the packet is fully on disk before xdbsend opens
        // it.
        std::ofstream out(file);
        out << packet;
    }
    // Error output is merged into the reply, so a message from xdbsend shows up in the line that
    // failing tests print.
    std::string cmd = shell_quote(qt::binary_dir() + "/platform/jabberd/xdbsend") + " " + shell_quote(socket_) +
                      " " + shell_quote(file) + " 2>&1";
    Answer a;
    FILE *p = popen(cmd.c_str(), "r");
    // An Answer without a tree counts as neither result nor error.
    if (p == nullptr) return a;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) a.line.append(buf, n);
    pclose(p);
    ::unlink(file.c_str());
    while (!a.line.empty() && (a.line.back() == '\n' || a.line.back() == '\r')) a.line.pop_back();
    // Trailing line ends are stripped before parsing, so tests can compare the line right up to
    // its closing tag. The line is kept beside the tree for exact comparison and for failure
    // messages.
    a.x.reset(xmlnode_str(a.line.c_str(), static_cast<int>(a.line.size())));
    return a;
}

// Only the address is escaped; type, ns and body go in as given and must already be valid XML. The
// fixed id='1' comes last in the tag, and tests that cut the root tag off a reply look for it.
Answer ProfileServer::request(const char *type, const char *to, const char *ns, const std::string &body) const {
    std::string packet = std::string("<xdb type='") + type + "' to='" + xml_escape(to) + "' from='sm' ns='" + ns +
                         "' id='1'>" + body + "</xdb>";
    return send(packet);
}

}  // namespace profile_test
