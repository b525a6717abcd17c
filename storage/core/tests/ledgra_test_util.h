// Helpers for the storage module's tests: its configuration block against the
// private MariaDB, a didazura process that loads it, xdbsend, and reading an
// answer line.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ledgra_test {

// Private copies of the suite's databases for this test program, created
// before its first test and dropped after its last (a gtest environment).
// Call once, at namespace scope: const auto *env = private_databases("_x");
const void *private_databases(const std::string &stem);
std::string orb5();       // this program's copy of orb5
std::string quillondb();  // this program's copy of quillondb

// Connections the server has open to a database; the same once it has reached
// `want` (a closed connection leaves the server's list a moment later).
int connections_to(const std::string &db);
int wait_for_connections(const std::string &db, int want);

// Settings of one pool block (orbdb or quillondb).
struct PoolBlock {
    PoolBlock(std::string db = "", std::string key = "connnect", std::string n = "",
              std::string pass = "")
        : database(std::move(db)), count_key(std::move(key)), count(std::move(n)),
          password(std::move(pass)) {}
    std::string database;
    std::string count_key;  // the module reads "connnect"
    std::string count;      // empty: key left out
    std::string password;   // empty: the fixture's password
};

// The <ledgra xmlns="jabber:config:ledgra"> block.  A database left empty
// leaves the whole block out; `extra` goes in as it stands.
std::string ledgra_block(const PoolBlock& orbdb, const PoolBlock& quillondb,
                         const std::string& extra = "");

// A didazura configuration that loads libledgra.so with the block.
std::string didazura_config(const std::string& block);

// A didazura process; standard output and standard error go to files.
class Server {
public:
    Server(const std::string& name, const std::string& config_text);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Waits until the modules are loaded and requests are answered; false
    // when the process ended first.
    bool ready();
    // Sends SIGTERM and waits; the exit code (-1 for a signal or time-out).
    int stop();
    // Waits for the process to end by itself; the exit code, -1 on time-out.
    int wait_exit(int timeout_ms = 20000);

    std::string out() const;  // standard output so far
    std::string err() const;  // standard error so far
    const std::string& socket() const { return sock_; }

private:
    bool alive();
    pid_t pid_ = -1;
    int status_ = -1;
    std::string sock_, out_, err_;
};

// Sends one packet with xdbsend; the answer line (without its break), or ""
// with the reason in *error.
std::string xdbsend(const std::string& socket, const std::string& packet,
                    std::string* error = nullptr);

// An answer line read back: the root's attributes and its serialised children.
struct Answer {
    bool parsed = false;
    std::string name;
    std::map<std::string, std::string> attrs;
    std::string attr(const std::string& a) const {
        auto it = attrs.find(a);
        return it == attrs.end() ? "<none>" : it->second;
    }
};
Answer parse_answer(const std::string& line);

// Text of the element at `path` below the answer's root ("" when absent;
// "<none>" when the element is missing).
std::string answer_text(const std::string& line, const std::string& path);
// Number of child elements of the answer's root.
int answer_children(const std::string& line);

std::string scratch(const std::string& name);  // a path in this test's folder

}  // namespace ledgra_test
