// Helpers for the database-script tests: statements on one connection with
// their rows and warnings, and a run of db/load.sh with its output.
#pragma once

#include <gtest/gtest.h>
#include <mysql.h>

#include <string>
#include <vector>

#include "testdb.h"

namespace quillon::dbtest {

struct Outcome {
    std::string error;                            // empty when the statement ran
    std::vector<std::vector<std::string>> rows;   // first result set, NULL as "NULL"
    std::vector<std::string> warnings;            // texts of SHOW WARNINGS
};

// One open utf8mb4 connection to the fixture server, closed on destruction.
class Session {
public:
    explicit Session(const std::string& database);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool ok() const { return m_ != nullptr; }
    Outcome run(const std::string& sql);
    // Runs a statement that must succeed; its first cell ("" without a row).
    std::string cell(const std::string& sql);

private:
    MYSQL* m_ = nullptr;
};

// Columns of one table that a program names.
struct TableColumns {
    const char* database;  // without the test's suffix
    const char* table;
    std::vector<const char*> columns;
};

// "database.table.column" (lower case, database without suffix) of every listed
// column that the databases with this suffix lack; names compare without regard
// to letter case, as the server compares them.
std::vector<std::string> missing_columns(const std::vector<TableColumns>& named, const std::string& suffix);

// Runs db/load.sh --suffix SUFFIX against the fixture server, with further
// client options after the fixture's option file; returns its combined standard
// output and error, and its exit status in *status.
std::string run_load_script(const std::string& suffix, int* status,
                            const std::vector<std::string>& client_options = {});

// A test suite that works on private copies of the four databases, loaded once
// for the suite.  Suite supplies kStem (suffix stem) and
// prepare(suffix) -> error text, which adds the suite's own rows.
template <class Suite>
class SuiteDatabases : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suffix_ = quillon::testing::unique_name(Suite::kStem);
        std::string err;
        ready_ = quillon::testing::fresh_databases(suffix_, &err);
        if (ready_) err = Suite::prepare(suffix_);
        if (!err.empty()) ready_ = false;
        error_ = err;
    }
    static void TearDownTestSuite() { quillon::testing::drop_databases(suffix_); }
    void SetUp() override { ASSERT_TRUE(ready_) << error_; }

    static std::string db(const std::string& name) { return name + suffix_; }

    static inline std::string suffix_;
    static inline bool ready_ = false;
    static inline std::string error_;
};

}  // namespace quillon::dbtest
