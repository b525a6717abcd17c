// The IM server's shipped config.xml as the console tests run it: the storage
// module built here on this program's private databases, database settings that
// reach nothing until the console writes its own, and no client listeners on the
// machine's ports. Needs LEDGRA_SO and the ledgra test helpers.
#pragma once

#include "ledgra_test_util.h"
#include "testdb.h"

#include <fstream>
#include <sstream>
#include <string>

inline void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// Empty when the shipped file cannot be read.
inline std::string TestServerConfig()
{
    std::ifstream in(quillon::testing::source_dir() + "/storage/core/config.xml.in");
    std::stringstream text;
    text << in.rdbuf();
    std::string config = text.str();
    ReplaceAll(config, "@QUILLON_DB_PORT@", "1");
    ReplaceAll(config, "@QUILLON_DB_PASSWORD@", "stale");
    ReplaceAll(config, "./libledgra.so", LEDGRA_SO);
    ReplaceAll(config, "<database>orb5</database>", "<database>" + ledgra_test::orb5() + "</database>");
    ReplaceAll(config, "<database>quillondb</database>",
               "<database>" + ledgra_test::quillondb() + "</database>");
    ReplaceAll(config, "<service id=\"c2s\">", "<service id=\"c2s-off\">");
    return config;
}
