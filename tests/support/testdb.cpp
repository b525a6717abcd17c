/*
 * Reads the connection details of a running MariaDB fixture from small files in one folder and
 * gives tests SQL access, private databases and loopback ports. The record is loaded on first use
 * and kept for the life of the process, with port 0 meaning that no server is available. exec()
 * and query() each open a connection through raw_connect() and close it before they return, so
 * session state such as temporary tables or user variables does not carry over between calls.
 * fresh_databases() drops the old copies through exec(), then has a shell script build new ones.
 */
#include "testdb.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace quillon::testing {
namespace {

std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

TestDb load() {
    TestDb t;
    const char* d = std::getenv("QUILLON_TESTDB_DIR");
    if (!d || !*d) return t;
    t.dir = d;
    t.host = "127.0.0.1";
    std::string port = read_line(t.dir + "/port");
    // A missing file and an empty first line both read as "". A new record is returned so that the
    // folder and host set above do not survive in it.
    if (port.empty()) return TestDb{};
    t.port = static_cast<unsigned>(std::stoul(port));
    t.socket = read_line(t.dir + "/socket");
    t.user = read_line(t.dir + "/user");
    t.password = read_line(t.dir + "/password");
    t.cnf = t.dir + "/my.cnf";
    return t;
}

// Closes the quoted string, adds an escaped quote and opens it again, since single quotes cannot
// be escaped inside single quotes: a'b becomes 'a'\''b'.
std::string shell_quote(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'') r += "'\\''";
        else r += c;
    }
    return r + "'";
}

}  // namespace

const TestDb& testdb() {
    static const TestDb t = load();
    // Stands outside the static's initialisation, so each call without a server fails the test
    // that makes it, not just the first.
    if (t.port == 0) ADD_FAILURE() << "private MariaDB not available (QUILLON_TESTDB_DIR)";
    return t;
}

// Adds no test failure, unlike testdb(), so a test can ask first and skip itself.
bool testdb_available() {
    static const TestDb t = load();
    return t.port != 0;
}

std::string source_dir() {
    const char* s = std::getenv("QUILLON_SOURCE_DIR");
    return s ? s : ".";
}

std::string binary_dir() {
    const char* s = std::getenv("QUILLON_BINARY_DIR");
    return s ? s : ".";
}

bool fresh_databases(const std::string& suffix, std::string* error) {
    const TestDb& t = testdb();
    drop_databases(suffix);
    std::string cmd = shell_quote(source_dir() + "/db/load.sh") + " --suffix " + shell_quote(suffix) +
                      " --defaults-file=" + shell_quote(t.cnf) + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        if (error) *error = "cannot run db/load.sh";
        return false;
    }
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // The output is read to its end before this, so the script cannot block on a full pipe. The
    // result is a wait status, not an exit code (exit 1 gives 256), hence the test against 0 only.
    int rc = pclose(p);
    if (rc != 0) {
        if (error) *error = out;
        return false;
    }
    return true;
}

// An empty suffix drops the databases with the bare names.
void drop_databases(const std::string& suffix) {
    for (const char* db : {"orb5", "quillondb", "smsdb", "quillonmsg"})
        exec("", std::string("DROP DATABASE IF EXISTS `") + db + suffix + "`");
}

MYSQL* raw_connect(const std::string& database) {
    const TestDb& t = testdb();
    MYSQL* m = mysql_init(nullptr);
    if (!m) return nullptr;
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m, t.host.c_str(), t.user.c_str(), t.password.c_str(),
                            database.empty() ? nullptr : database.c_str(), t.port, nullptr,
                            CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS)) {
        ADD_FAILURE() << "connect: " << mysql_error(m);
        mysql_close(m);
        return nullptr;
    }
    return m;
}

std::string exec(const std::string& database, const std::string& sql) {
    MYSQL* m = raw_connect(database);
    if (!m) return "no connection";
    std::string err;
    // The error text belongs to the handle, so it is copied before mysql_close().
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) err = mysql_error(m);
    else {
        do {
            if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
        } while (mysql_next_result(m) == 0);
    }
    mysql_close(m);
    return err;
}

std::vector<std::vector<std::string>> query(const std::string& database, const std::string& sql) {
    MYSQL* m = raw_connect(database);
    if (!m) throw std::runtime_error("no connection");
    std::vector<std::vector<std::string>> rows;
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        std::string e = mysql_error(m);
        mysql_close(m);
        throw std::runtime_error(e + " in: " + sql);
    }
    if (MYSQL_RES* r = mysql_store_result(m)) {
        unsigned n = mysql_num_fields(r);
        while (MYSQL_ROW row = mysql_fetch_row(r)) {
            // The lengths hold for the current row only; they keep values with zero bytes whole.
            unsigned long* len = mysql_fetch_lengths(r);
            std::vector<std::string> v;
            for (unsigned i = 0; i < n; ++i) v.push_back(row[i] ? std::string(row[i], len[i]) : "NULL");
            rows.push_back(std::move(v));
        }
        mysql_free_result(r);
    }
    // Only the first result set is returned; later ones, such as a procedure's final status, are
    // read and dropped.
    while (mysql_next_result(m) == 0) {
        if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
    }
    mysql_close(m);
    return rows;
}

std::string scalar(const std::string& database, const std::string& sql) {
    auto rows = query(database, sql);
    if (rows.empty() || rows[0].empty()) return "";
    return rows[0][0];
}

// The process id separates test programs running in parallel, the counter separates calls: "t" in
// process 4021 gives t_4021_0, then t_4021_1.
std::string unique_name(const std::string& stem) {
    static std::atomic<int> n{0};
    return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(n++);
}

RefusingPort::RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is still 0, which lets the kernel choose one; getsockname() then
    // tells which.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
}

// The socket is closed before returning so that the caller can bind the port itself; unlike
// RefusingPort, nothing reserves it.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

}  // namespace quillon::testing
