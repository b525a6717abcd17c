// A private copy of the suite's databases, a scratch folder with tarnwick.xml
// and an archive folder, and ways to run the importer over them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive_gen.h"
#include "testdb.h"

namespace twtest {

namespace fs = std::filesystem;

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// One database block of tarnwick.xml; an element set to nullopt is left out.
struct Block {
    std::map<std::string, std::optional<std::string>> values;
    bool present = true;
};

class ImporterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static std::string msgdb() { return "quillonmsg" + suffix_; }
    static std::string orb5() { return "orb5" + suffix_; }

    // Blocks pointing at the private databases and this test's archive folder.
    Block msg_block() const;
    Block user_block() const;
    void write_config(const Block& msg, const Block& user, const std::string& root = "dbconfig") const;
    void write_config() const { write_config(msg_block(), user_block()); }

    // A table suffix no other test of this program uses.
    static std::string new_suffix();
    std::string archive_path(const std::string& suffix) const { return archive_ + "/msg-" + suffix; }
    std::string position_path(const std::string& suffix) const { return archive_ + "/log-" + suffix; }
    void write_archive(const std::string& suffix, const std::vector<tarnwick::gen::Message>& msgs) const;

    // The program as a process in the scratch folder.
    RunResult run_program() const;
    // The run inside this process (statement tracing); returns the exit code.
    int run_in_process() const;

    std::vector<std::vector<std::string>> rows(const std::string& sql) const {
        return quillon::testing::query(msgdb(), sql);
    }
    std::string scalar(const std::string& sql) const { return quillon::testing::scalar(msgdb(), sql); }
    void exec_ok(const std::string& db, const std::string& sql) const {
        std::string e = quillon::testing::exec(db, sql);
        ASSERT_TRUE(e.empty()) << e << " in: " << sql;
    }

    static std::string suffix_;
    std::string dir_;      // scratch folder, the importer's working directory
    std::string archive_;  // archive folder inside it
};

// Offset behind the first `n` records of an archive of these messages.
long offset_after(const std::vector<tarnwick::gen::Message>& msgs, std::size_t n);
int32_t read_position(const std::string& path);
std::string read_file(const std::string& path);

}  // namespace twtest
