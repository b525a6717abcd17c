// The organisation of the profile tests, extended for the message tests, and
// helpers to compare answers and to hold rows in an open transaction.
//
// Added to the organisation (enterprise 10, acme.test):
//   department 22 "Sales East" below Sales (20), path "20,22,"
//   department 9  "Nine", path "9,"
//   department 23 "Empty" below Sales, path "20,23,", no users
//   PID 107 east@acme.test  Sales East      PID 108 nina@acme.test  Nine
//   PID 109 sub@mail.acme.test  Sales East  (a domain that only ends in acme.test)
#pragma once

#include "profile_fixture.h"

#include <mysql.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace msg_test {

using profile_test::Answer;
using profile_test::ProfileServer;

// didazura on fresh databases with the extended organisation; check ok().
std::unique_ptr<ProfileServer> start_server(const std::string &suffix, const std::string &extra_config = "");

// An XML text parsed and serialised again, so that texts written by hand
// compare with the server's answers ("" when it does not parse).
std::string canon(const std::string &xml);

// Serialised element of an answer at a path ("" when absent).
inline std::string at(const Answer &a, const char *path) { return a.at(path); }

// Waits until a session runs a statement on one of `databases` that names one
// of `tables` (a statement waiting for an open transaction stays listed), or
// until `answered` holds: a request sent on another thread has begun its
// statements.  False when neither is seen within 10 s.
bool wait_for_statements(const std::vector<std::string> &databases, const std::vector<std::string> &tables,
                         const std::function<bool()> &answered);

// A transaction on a connection of its own that has run one statement and
// stays open until commit() or the end of the object (rolled back).
class OpenTransaction {
public:
    OpenTransaction(const std::string &database, const std::string &sql);
    ~OpenTransaction();
    OpenTransaction(const OpenTransaction &) = delete;
    OpenTransaction &operator=(const OpenTransaction &) = delete;
    const std::string &error() const { return error_; }
    bool commit();

private:
    MYSQL *conn_ = nullptr;
    std::string error_;
};

}  // namespace msg_test
