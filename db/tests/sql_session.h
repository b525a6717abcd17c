// Helpers for the database-script tests: statements on one connection with
// their rows and warnings, and a run of db/load.sh with its output.
#pragma once

#include <mysql.h>

#include <string>
#include <vector>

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

// Runs db/load.sh --suffix SUFFIX against the fixture server, with further
// client options after the fixture's option file; returns its combined standard
// output and error, and its exit status in *status.
std::string run_load_script(const std::string& suffix, int* status,
                            const std::vector<std::string>& client_options = {});

}  // namespace quillon::dbtest
