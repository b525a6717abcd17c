// The console's database settings (DBConfig.db) read by the console's own
// reader (GetPrivateProfileString, GBK as the console runs): the address and
// account of each case of dbconfig_cases.txt, which judge_test.py gives
// quillon-judge too, so the install script reads them as the console does.
#include "win_profile.h"
#include "win_text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The text of a case with \r, \n, \t and \\ written out.
std::string unescaped(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

std::string read_value(const std::string &file, const char *key) {
    char value[256] = {};
    GetPrivateProfileStringA("DBConfig", key, "", value, sizeof value, file.c_str());
    return value;
}

TEST(ConsoleReader, DBConfigReadsAsTheCasesTheJudgeIsGiven) {
    SetProcessAnsiCodePage(CP_GBK);
    const fs::path dir = fs::temp_directory_path() / ("quillon-dbconfig-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "DBConfig.db").string();
    std::ifstream cases(DBCONFIG_CASES);
    ASSERT_TRUE(cases) << DBCONFIG_CASES;
    int n = 0;
    for (std::string line; std::getline(cases, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t first = line.find('\t'), second = line.find('\t', first + 1);
        ASSERT_NE(second, std::string::npos) << line;
        const std::string text = unescaped(line.substr(second + 1));
        SCOPED_TRACE(text);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(read_value(file, "IP"), line.substr(0, first));
        EXPECT_EQ(read_value(file, "DBUserName"), line.substr(first + 1, second - first - 1));
        ++n;
    }
    EXPECT_GT(n, 5);
    fs::remove_all(dir);
}

} // namespace
