// Helpers shared by the access-layer tests: a scratch database on the private
// server and connections to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MysqlConnect.h"
#include "testdb.h"

namespace dbtest {

using quillon::testing::testdb;

// A database of its own for one test program, dropped at the end.
class ScratchDb {
public:
    explicit ScratchDb(const std::string& stem) : name_(quillon::testing::unique_name(stem)) {
        quillon::testing::exec("", "DROP DATABASE IF EXISTS `" + name_ + "`");
        std::string err = quillon::testing::exec(
            "", "CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
        if (!err.empty()) ADD_FAILURE() << err;
    }
    ~ScratchDb() { quillon::testing::exec("", "DROP DATABASE IF EXISTS `" + name_ + "`"); }
    const std::string& name() const { return name_; }
    // Runs a statement with the test harness's own client; fails the test on error.
    void run(const std::string& sql) const {
        std::string err = quillon::testing::exec(name_, sql);
        ASSERT_TRUE(err.empty()) << err << " in: " << sql;
    }

private:
    std::string name_;
};

// A connection of the layer, Init'ed with the fixture server's settings.
inline std::unique_ptr<CMysqlConnect> connection(const std::string& database,
                                                 const std::string& password = "") {
    auto c = std::make_unique<CMysqlConnect>();
    const auto& t = testdb();
    c->Init(t.host, static_cast<int>(t.port), t.user, password.empty() ? t.password : password,
            database);
    return c;
}

// One scratch database per test suite and a connected connection per test.
class ScratchConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { db_ = new ScratchDb("dbtest"); }
    static void TearDownTestSuite() {
        delete db_;
        db_ = nullptr;
    }
    void SetUp() override {
        conn_ = connection(db_->name());
        ASSERT_EQ(conn_->Connect(), 0);
    }
    inline static ScratchDb* db_ = nullptr;
    std::unique_ptr<CMysqlConnect> conn_;
};

// Ends the server session of a connection from a second client, as an
// operator's KILL would.
inline void kill_session(CBaseConnect& c) {
    std::string id = c.ExecQueryGetSingValue("select connection_id()");
    ASSERT_NE(id, "-1");
    std::string err = quillon::testing::exec("", "KILL " + id);
    ASSERT_TRUE(err.empty()) << err;
}

}  // namespace dbtest
