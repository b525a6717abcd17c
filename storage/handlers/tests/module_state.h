// The module state that handler sources linked into a test without the module
// core expect (g_pxdb, the dispatch registration), and a suite's share of it:
// the organisation loaded into private databases and a state with a
// configuration block and a connection factory, pools left to each case.
#pragma once

#include <string>

class CDBConnectPool;

namespace handler_test {

// Loads the organisation into orb5<suffix>/quillondb<suffix> and makes the
// module state with the configuration block `cfg`; false with `error` set
// when the organisation did not load.
bool make_module_state(const std::string &suffix, const char *cfg, std::string *error);
// A pool of `size` connections to a database of the test server, of the
// given rank; null when one did not open.
CDBConnectPool *pool_of(const std::string &database, int size, int rank = 0);
// Frees the state (and any pool still in it) and drops the databases.
void free_module_state(const std::string &suffix);

}  // namespace handler_test
