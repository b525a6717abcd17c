// The storage module loaded into the in-process server core, on the databases
// of a ProfileServer, so that a test can call the module's exported handlers
// directly (those no namespace reaches, or many at once from several threads).
#pragma once

#include "jabberd_test.h"
#include "profile_fixture.h"

#include <memory>
#include <string>

namespace module_host {

// The core with libledgra.so loaded on `server`'s databases, each pool with
// `connections` connections.  Check ok() on the result.
std::unique_ptr<jabberd::testing::Host> load(const profile_test::ProfileServer &server, int connections = 2);

// A parsed request node (freed with the Node).
profile_test::Node node(const std::string &xml);

}  // namespace module_host
