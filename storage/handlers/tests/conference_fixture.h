// Conference tests: the profile tests' organisation served by a real
// didazura, with helpers that send conference requests through xdbsend and
// read the conference tables of the private quillondb.
#pragma once

#include "profile_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace conference_test {

using profile_test::Answer;
using Rows = std::vector<std::vector<std::string>>;

class ConferenceSuite : public ::testing::Test {
protected:
    // Starts the server on fresh databases with the given suffix.
    static void start(const std::string &suffix);
    static void stop();
    // Every test starts with empty conference tables and no area counts.
    void SetUp() override;

    // A configuration of `roomid` (children of the <room> element).
    static Answer configure(const std::string &roomid, const std::string &children);
    // A <room> payload with the given xdbns, attributes and children, sent
    // under namespace `ns` to `roomid`.
    static Answer change(const char *ns, const std::string &roomid, const std::string &xdbns,
                         const std::string &attributes = "", const std::string &children = "");
    // A get request to `to` in namespace ns with `body`.
    static Answer get(const std::string &to, const char *ns, const std::string &body = "");

    // Rows of a query on the private quillondb (throws on failure).
    static Rows rows(const std::string &sql);
    static std::string scalar(const std::string &sql);
    // Runs a statement on the private quillondb; fails the test when it fails.
    static void exec(const std::string &sql);

    static profile_test::ProfileServer *server_;
};

// The basic children of a room configuration: name and creator.
std::string basic_config(const std::string &name, const std::string &creator);

// Attribute `name` of every child element of `parent` named `child`, in order.
std::vector<std::string> attributes(xmlnode parent, const char *child, const char *name);

}  // namespace conference_test
