// Shared helpers of the tests of the periodic jobs, the online counts and the
// delivery of outside messages: private databases holding a small
// organisation served by the host "im.test", the storage module's
// configuration block for them, a didazura process whose deliveries a test
// can listen to, and xdbsend.
//
// The organisation (Host im.test unless noted):
//   enterprise 10 Acme        acme.test    alice@acme.test (101) bob@acme.test (102) carol@acme.test (103)
//   enterprise 11 Beta        beta.test    dan@beta.test (201)
//   enterprise 12 Elsewhere   else.test    erin@else.test (301)          Host other.host
//   enterprise 14 Under       u_der.test   x@u_der.test (401)
//   enterprise 15 Lookalike   uxder.test   y@uxder.test (501)
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct st_mysql;

namespace jobs_test {

// Private copies of the databases for this test program, made before its
// first test and dropped after its last.  Call once at namespace scope:
//   const void *const g_env = jobs_test::private_organisation("_jobs");
const void *private_organisation(const std::string &stem);
std::string orb5();
std::string quillondb();
// Names databases made elsewhere (orb5<suffix>, quillondb<suffix>) as this
// program's, for a program without the test environment.
void use_databases(const std::string &suffix);

// Puts the organisation back as described above and empties the tables the
// jobs write (online states, counts, waiting domains, offline and outside
// messages).  Returns the first error, "" on success.
std::string reset_organisation();

// First cell of a query ("" for no row); the rows of a query.
std::string orb(const std::string &sql);
std::string qdb(const std::string &sql);
std::vector<std::vector<std::string>> orb_rows(const std::string &sql);
std::vector<std::vector<std::string>> quillon_rows(const std::string &sql);
// Runs a statement; fails the test when it fails.
void orb_exec(const std::string &sql);
void quillon_exec(const std::string &sql);

// Adds `count` users u00001@domain, u00002@domain, ... (PID 10001 on) to
// enterprise `account`.
void add_users(int account, const std::string &domain, int count);

// A raw client's lock on the row of t_other_msg with ID `id`, taken in the
// middle of the row's fan-out: once the row names an addressee reached and
// still waits.  The fan-out's next step then waits for it.  `pause` runs
// between tries (a sleep, or a nap that lets the in-process core run); a try
// never waits for the fan-out's own lock.
class FanOutHold {
public:
    FanOutHold(const std::string &id, const std::function<void()> &pause, int timeout_ms = 30000);
    ~FanOutHold() { release(); }
    FanOutHold(const FanOutHold &) = delete;
    FanOutHold &operator=(const FanOutHold &) = delete;

    bool ok() const { return c_ != nullptr; }
    const std::string &error() const { return error_; }
    // The holding session's ID on the server (0 once released).
    unsigned long session() const;
    // Ends the transaction, and the lock, by closing the session.
    void release();

private:
    st_mysql *c_ = nullptr;
    std::string error_;
};

// The module's configuration block on this program's databases: pools of the
// given sizes, domainhost im.test (unless with_host is false) and `extra`.
std::string ledgra_block(int orb_connections = 1, int quillon_connections = 1, const std::string &extra = "",
                         bool with_host = true);
// An <orbdb> element for a pool of `connections` on this program's orb5.
std::string orbdb_element(int connections);

// A didazura process with the storage module on this program's databases;
// `services` (elements of the configuration's root, such as the client
// connector) goes beside the xdb section.
class Didazura {
public:
    // `program` and `module`: the didazura and libledgra.so to run (a
    // benchmark compares two builds).
    explicit Didazura(const std::string &block, const std::string &services = "",
                      const std::string &program = DIDAZURA, const std::string &module = LEDGRA_SO);
    ~Didazura();
    Didazura(const Didazura &) = delete;
    Didazura &operator=(const Didazura &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    pid_t pid() const { return pid_; }
    const std::string &socket() const { return socket_; }
    std::string log() const;

    // Sends one packet with xdbsend; the answer line.
    std::string send(const std::string &packet) const;

    // Signals, as an operator does (kill -s USR1 -q PRIORITY PID), that
    // messages of that priority wait.
    bool signal(int priority) const;

    // Sends the process `signo` (SIGTERM stops it, SIGKILL ends it at once);
    // waits for nothing.
    bool kill(int signo) const;
    // Waits up to `timeout_ms` for the process to end and reaps it; true when
    // it has ended.
    bool wait_ended(int timeout_ms);
    // How the ended process ended: its exit code, or 128 + the signal that
    // ended it; -1 while it was not reaped.
    int exit_code() const { return exit_code_; }

private:
    std::string dir_, socket_, config_;
    pid_t pid_ = -1;
    int exit_code_ = -1;
    std::string error_;
};

// One connection to didazura's socket.
class Connection {
public:
    explicit Connection(const std::string &socket);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool ok() const { return fd_ >= 0; }
    // Sends a packet; its answer is read later (lines()).
    void send(const std::string &packet);
    // Sends a packet and returns the next line ("" when none came in time).
    std::string call(const std::string &packet, int timeout_ms = 5000);
    // Lines until `count` have come or `timeout_ms` passed since the last one.
    std::vector<std::string> lines(size_t count, int timeout_ms = 5000);
    // Every line that comes within `quiet_ms` of the previous one.
    std::vector<std::string> drain(int quiet_ms = 300);
    // Reads at most `max_bytes` of what came (waiting up to `timeout_ms` for
    // some) into the lines that lines() and drain() then return; how many
    // bytes it read.  A slow reader calls it at its pace.
    size_t read_bytes(size_t max_bytes, int timeout_ms);
    // Bytes the server wrote that wait in the socket, not read yet.
    size_t unread_bytes() const;

protected:
    void close_now();

private:
    bool read_line(std::string *line, int timeout_ms);
    int fd_ = -1;
    std::string buffer_;
};

// A connection that receives every packet the server delivers on its own
// (not as an answer).
class Listener : public Connection {
public:
    explicit Listener(const std::string &socket);
};

// A listener that reads slowly: `listener` is read at `bytes_per_second` on
// a thread of its own (the listener is that thread's meanwhile) until the
// reader is destroyed.
class PacedReader {
public:
    PacedReader(Connection *listener, size_t bytes_per_second);
    ~PacedReader();
    PacedReader(const PacedReader &) = delete;
    PacedReader &operator=(const PacedReader &) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Attribute `name` of the root of an XML line ("" when absent); the text of
// its child element `child` ("" when absent).
std::string attr(const std::string &line, const std::string &name);
std::string child_text(const std::string &line, const std::string &child);

// Local Unix time of a date and time.
long long local_time(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

}  // namespace jobs_test
