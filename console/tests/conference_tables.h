// The conference tables of a test's databases, made the way the IM server makes
// them: by loading the storage module in a real didazura once.
#pragma once

#include "ledgra_test_util.h"

#include <string>

// Empty on success, else what went wrong.
inline std::string CreateConferenceTables(const std::string& serverName, const std::string& suffix)
{
    ledgra_test::Server server(serverName, ledgra_test::didazura_config(ledgra_test::ledgra_block(
                                               ledgra_test::PoolBlock("orb5" + suffix),
                                               ledgra_test::PoolBlock("quillondb" + suffix))));
    if (!server.ready())
        return "didazura did not load the storage module:\n" + server.out() + server.err();
    if (server.stop() != 0)
        return "didazura did not end cleanly:\n" + server.err();
    return "";
}
