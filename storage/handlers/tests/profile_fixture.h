// A small organisation in private copies of orb5 and quillondb, and a real
// didazura with libledgra.so serving them on a Unix socket of its own.
// Requests go through xdbsend, as an operator would send them.
//
// The organisation (enterprise 10 "Acme", domain acme.test, in service;
// enterprise 11 "Dormant", domain dormant.test, Status 1):
//   PID 101 alice@acme.test   login "alice"  Sales  vCard row  super admin "0", IsAdmin 1
//   PID 102 bob@acme.test     login "Bob"    R&D    vCard row  super admin "1", IsAdmin 0
//   PID 103 jimbob@acme.test  login "jimbob" Sales  vCard row
//   PID 104 carol@acme.test   login "carol"  Sales  no vCard row
//   PID 105 dave@acme.test    login "dave"   no department row
//   PID 106 twin@acme.test    login "twin"   R&D    vCard row
//   PID 201 erin@dormant.test login "erin"   Ops    vCard row
//   PID 202 twin@dormant.test login "twin"   Ops    vCard row
#pragma once

#include "jabberd.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace profile_test {

struct NodeFree {
    void operator()(xmlnode x) const { xmlnode_free(x); }
};
using Node = std::unique_ptr<struct xmlnode_t, NodeFree>;

// One answer line of didazura, parsed.
struct Answer {
    std::string line;  // as xdbsend printed it
    Node x;            // null when the line is no XML

    bool is_result() const;  // type="result"
    bool is_error() const;   // type="error", or the server's <error> line
    // The serialised element at a path below the answer ("" when absent).
    std::string at(const char *path) const;
    // The text of the element at a path (nullptr when absent or empty).
    const char *text(const char *path) const;
    xmlnode tag(const char *path) const;
};

// Serialised XML of a node, "" for null.
std::string str(xmlnode x);

class ProfileServer {
public:
    // Fresh databases orb5<suffix>/quillondb<suffix> with the organisation,
    // then didazura with the storage module on them.  `extra` is added to the
    // module's configuration block (for example "<psigntime>0</psigntime>").
    explicit ProfileServer(const std::string &suffix, const std::string &extra = "");
    ~ProfileServer();
    ProfileServer(const ProfileServer &) = delete;
    ProfileServer &operator=(const ProfileServer &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }

    std::string orb5() const { return "orb5" + suffix_; }
    std::string quillondb() const { return "quillondb" + suffix_; }
    const std::string &socket_path() const { return socket_; }

    // Sends one packet through xdbsend and parses the answer.
    Answer send(const std::string &packet) const;

    // A get/set request in namespace ns addressed to `to`, body inside.
    Answer request(const char *type, const char *to, const char *ns, const std::string &body) const;

    // Stops didazura and starts it again on the same databases.
    bool restart();

private:
    bool start();
    void stop();

    std::string suffix_;
    std::string extra_;
    std::string dir_;
    std::string socket_;
    std::string config_;
    pid_t pid_ = -1;
    std::string error_;
};

// A test suite whose tests share one server, started by the suite's
// SetUpTestSuite with start_server() and stopped by its TearDownTestSuite.
class ServerSuite : public ::testing::Test {
protected:
    static void start_server(const std::string &suffix, const std::string &extra = "");
    static void stop_server();
    void SetUp() override;

    static ProfileServer *server_;
};

// Fresh databases orb5<suffix>, quillondb<suffix>, ... with the organisation
// above.  False with a message when that failed.
bool load_organisation(const std::string &suffix, std::string *error);

// Escapes a text for an XML attribute or element text.
std::string xml_escape(const std::string &text);

}  // namespace profile_test
