// Helpers of the console's database tests: private copies of the suite's
// databases for one test suite, a data module of the test's own and connection
// settings that point at the private MariaDB server.
#pragma once

#include "console_test.h"
#include "testdb.h"
#include "uCommon.h"
#include "uDBFactory.h"
#include "uDataM.h"
#include "uIMRoot.h"

#include <memory>
#include <string>

inline std::string S(const QString& s)
{
    return s.toStdString();
}

inline QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Suite supplies kStem (the databases' suffix stem) and Prepare(suffix) -> error
// text, which adds the suite's own rows or tables.
template <class Suite>
class ConsoleDatabaseTest : public ConsoleFolderTest {
protected:
    static void SetUpTestSuite()
    {
        suffix_ = quillon::testing::unique_name(Suite::kStem);
        std::string error;
        if (quillon::testing::fresh_databases(suffix_, &error))
            error = Suite::Prepare(suffix_);
        ready_ = error.empty();
        error_ = error;
    }
    static void TearDownTestSuite() { quillon::testing::drop_databases(suffix_); }

    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        ASSERT_TRUE(ready_) << error_;
        DBState = 0;
        DataModule1 = new TDataModule1;
        const quillon::testing::TestDb& db = quillon::testing::testdb();
        config_.IP = Q(db.host);
        config_.Port = QString::number(db.port);
        config_.DBUserName = Q(db.user);
        config_.DBPsw = Q(db.password);
    }
    void TearDown() override
    {
        delete IMRoot;  // frees the data module with it
        IMRoot = nullptr;
        delete DataModule1;
        DataModule1 = nullptr;
        ConsoleFolderTest::TearDown();
    }

    // This suite's copy of a database.
    static QString Db(const char* name) { return Q(name + suffix_); }

    // A factory of this suite's copy of a database, over the console's data module
    // or the one given.
    std::unique_ptr<TMySqlDBFac> Factory(const char* database, TDataModule1* dm = nullptr)
    {
        auto factory = std::make_unique<TMySqlDBFac>(dm);
        factory->SetDatabaseName(Db(database));
        factory->ConfigDB = &config_;
        return factory;
    }

    // The root object with its organisation and conference factories on this
    // suite's databases; the current enterprise is the seeded one.
    void CreateRootOnTestDatabases()
    {
        IMRoot = new TIMRoot;
        PointRootAtTestDatabases();
        CurAccountID = "1";
    }
    // The root object's organisation and conference factories on this suite's
    // databases again (the main window's creation points them at the stored settings).
    void PointRootAtTestDatabases()
    {
        const std::pair<TMySqlDBFac*, const char*> factories[] = {
            {IMRoot->OrgFac.get(), "orb5"}, {IMRoot->IMFac.get(), "quillondb"}};
        for (auto [fac, name] : factories) {
            fac->SetDatabaseName(Db(name));
            fac->ConfigDB = &config_;
        }
    }

    TConfigDB config_;
    static inline std::string suffix_;
    static inline bool ready_ = false;
    static inline std::string error_;
};
