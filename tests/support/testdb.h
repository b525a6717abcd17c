// Access to the private MariaDB server that CTest starts for tests (fixture
// "testdb", folder in QUILLON_TESTDB_DIR).  A test that wants data of its own
// makes private copies of the suite's databases with fresh_databases().
#pragma once

#include <mysql.h>

#include <string>
#include <vector>

namespace quillon::testing {

struct TestDb {
    std::string dir;       // fixture folder
    std::string host;      // "127.0.0.1"
    unsigned port = 0;
    std::string socket;
    std::string user;      // account with every privilege, over TCP
    std::string password;
    std::string cnf;       // client option file ([client] and [Didazura])
};

// The running fixture server; fails the calling test (ADD_FAILURE) and returns
// an empty record when QUILLON_TESTDB_DIR is not set or the server is not up.
const TestDb& testdb();
bool testdb_available();

// Source and build folders of the project (from the environment CTest sets).
std::string source_dir();
std::string binary_dir();

// Creates (or recreates) orb5<suffix>, quillondb<suffix>, smsdb<suffix> and
// quillonmsg<suffix> from the db/ scripts.  Returns false with a message on failure.
bool fresh_databases(const std::string& suffix, std::string* error = nullptr);
void drop_databases(const std::string& suffix);

// A new raw client connection to the fixture server (utf8mb4), database may be
// empty.  nullptr on failure.  Close with mysql_close.
MYSQL* raw_connect(const std::string& database = "");

// Runs one statement on a fresh connection; returns the error text, empty when it
// succeeded.
std::string exec(const std::string& database, const std::string& sql);

// Rows of a query as text (NULL as "NULL"); throws std::runtime_error on failure.
std::vector<std::vector<std::string>> query(const std::string& database, const std::string& sql);

// First cell of a query, or "" when there is no row.
std::string scalar(const std::string& database, const std::string& sql);

// A name unique to this test process, for suffixes and temporary folders.
std::string unique_name(const std::string& stem);

// A TCP port of 127.0.0.1 that nothing listens on at the moment; -1 when none
// could be had.
int free_port();

// A TCP port of 127.0.0.1 that refuses every connection while the object
// lives: bound by it without listening, so no other program can take it
// meanwhile.  port() is -1 when none could be had.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = -1;
};

}  // namespace quillon::testing
