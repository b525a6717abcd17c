// The database server and private databases of a benchmark built on the
// jobs tests' fixture: the running test server named by QUILLON_TESTDB_DIR,
// else one started with db/testdb.sh in a temporary folder (stopped again
// at the end); databases orb5<suffix> and quillondb<suffix> made fresh and
// dropped at the end.  Define QUILLON_SOURCE.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "jobs_fixture.h"
#include "testdb.h"

class BenchDatabases {
public:
    // `program` names the temporary folder; the error, if any, in error().
    BenchDatabases(const std::string &program, std::string suffix) : suffix_(std::move(suffix)) {
        if (!std::getenv("QUILLON_SOURCE_DIR")) setenv("QUILLON_SOURCE_DIR", QUILLON_SOURCE, 1);
        if (!std::getenv("QUILLON_TESTDB_DIR")) {
            own_dir_ = "/tmp/" + program + "." + std::to_string(getpid());
            if (std::system(("'" + std::string(QUILLON_SOURCE) + "/db/testdb.sh' start " + own_dir_ + " >/dev/null")
                                .c_str()) != 0) {
                error_ = "no database server";
                return;
            }
            setenv("QUILLON_TESTDB_DIR", own_dir_.c_str(), 1);
        }
        if (!quillon::testing::fresh_databases(suffix_, &error_)) return;
        jobs_test::use_databases(suffix_);
    }
    ~BenchDatabases() {
        if (error_.empty()) quillon::testing::drop_databases(suffix_);
        if (!own_dir_.empty())
            std::system(("'" + std::string(QUILLON_SOURCE) + "/db/testdb.sh' stop " + own_dir_).c_str());
    }
    BenchDatabases(const BenchDatabases &) = delete;
    BenchDatabases &operator=(const BenchDatabases &) = delete;

    const std::string &error() const { return error_; }

private:
    std::string suffix_, own_dir_, error_;
};
