// The database scripts the console fills from its templates and runs with the
// real mariadb clients: creating the suite's databases from the same creation
// scripts as ./run.sh, the schema update with its version record, dump and reload.
// The scripts name the suite's own databases, so this program works on orb5,
// quillondb, smsdb and quillonmsg of the private server and loads them anew from
// db/ at the end.
#include "config_files.h"
#include "console_dbtest.h"
#include "uConfigTemplates.h"

namespace {

// An account whose password a shell or an option file could misread.
const char* const Account = "cfgscript";
const QString Password = QStringLiteral("a'b\"c$(touch pwned)`id`\\d\\'e;$x mysql_ip 密");
const char* const Databases[] = {"orb5", "quillondb", "smsdb", "quillonmsg"};

std::string SqlText(const QString& s)
{
    QString out = s;
    out.replace("\\", "\\\\");
    out.replace("'", "\\'");
    return "'" + out.toStdString() + "'";
}

void DropSuiteDatabases()
{
    for (const char* db : Databases)
        quillon::testing::exec("", std::string("DROP DATABASE IF EXISTS `") + db + "`");
}

struct ScriptSuite {
    static constexpr const char* kStem = "dbscripts";
    static std::string Prepare(const std::string&)
    {
        DropSuiteDatabases();
        for (const char* host : {"%", "localhost"}) {
            const std::string user = std::string("'") + Account + "'@'" + host + "'";
            std::string error = quillon::testing::exec("", "CREATE OR REPLACE USER " + user +
                                                               " IDENTIFIED BY " + SqlText(Password));
            if (error.empty())
                error = quillon::testing::exec("", "GRANT ALL ON *.* TO " + user);
            if (!error.empty())
                return error;
        }
        return {};
    }
};

class DBScriptTest : public ConsoleDatabaseTest<ScriptSuite> {
protected:
    static void TearDownTestSuite()
    {
        // The suite's databases as the tests that share the server expect them.
        quillon::testing::fresh_databases("");
        for (const char* host : {"%", "localhost"})
            quillon::testing::exec("", std::string("DROP USER IF EXISTS '") + Account + "'@'" + host + "'");
        ConsoleDatabaseTest<ScriptSuite>::TearDownTestSuite();
    }
    void SetUp() override
    {
        ConsoleDatabaseTest<ScriptSuite>::SetUp();
        InstallShippedTemplates(ConsoleFolder);
        QDir().mkpath(ConsoleFolder + WebConfFolder);
        SaveDBConfig(config_.IP, config_.Port, Account, Password);
    }
    static std::string Tables(const char* database)
    {
        return quillon::testing::scalar(
            "", std::string("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema='") + database + "'");
    }
    bool Run(const QString& script) { return GenerateFromTemplate(script) && RunDBScript(script); }
};

}  // namespace

TEST_F(DBScriptTest, InitialisationScriptsCreateTheDatabasesFromTheCreationScripts)
{
    DropSuiteDatabases();
    for (const char* script : {"ORB5_DBInitialize.sh", "Quillondb_DBInitialize.sh", "SMSDB_DBInitialize.sh"})
        ASSERT_TRUE(Run(script)) << script;
    for (const char* db : Databases)
        EXPECT_NE(Tables(db), "0") << db;
    EXPECT_EQ(quillon::testing::scalar("orb5", "SELECT LoginName FROM t_user WHERE IsAdmin=1 LIMIT 1"), "admin");
    EXPECT_FALSE(QFileInfo::exists(ConsoleFolder + "dbscript/pwned")) << "the password ran as a command";
    // Running again keeps what is there.
    quillon::testing::exec("smsdb", "INSERT INTO t_smsparam (paramkey, paramvalue) VALUES ('kept', '1')");
    ASSERT_TRUE(Run("SMSDB_DBInitialize.sh"));
    EXPECT_EQ(quillon::testing::scalar("smsdb", "SELECT paramvalue FROM t_smsparam WHERE paramkey='kept'"), "1");
}

TEST_F(DBScriptTest, ScriptWithAWrongPasswordFailsAndSaysSo)
{
    SaveDBConfig(config_.IP, config_.Port, Account, "wrong");
    EXPECT_FALSE(Run("SMSDB_DBInitialize.sh"));
    EXPECT_FALSE(RunDBScript("missing.sh"));
}

TEST_F(DBScriptTest, DumpAndReloadBringTheDatabasesBack)
{
    ASSERT_TRUE(Run("ORB5_DBInitialize.sh"));
    ASSERT_TRUE(Run("Quillondb_DBInitialize.sh"));
    ASSERT_TRUE(Run("SMSDB_DBInitialize.sh"));
    quillon::testing::exec("smsdb", "INSERT INTO t_smsparam (paramkey, paramvalue) VALUES ('dumped', 'yes')");
    WriteIniValue(ClientConfigFile, "appservice", "DBBackupPath", ConsoleFolder + "bak");
    QDir().mkpath(ConsoleFolder + "bak");
    ASSERT_TRUE(Run("mysql_backup.sh"));
    const QString dump = ReadIniValue(ClientConfigFile, "appservice", "DBRestorePathName");
    ASSERT_TRUE(QFileInfo(dump).size() > 0) << dump.toStdString();

    quillon::testing::exec("", "DROP DATABASE smsdb");
    ASSERT_TRUE(Run("mysql_restore.sh"));
    EXPECT_EQ(quillon::testing::scalar("smsdb", "SELECT paramvalue FROM t_smsparam WHERE paramkey='dumped'"), "yes");
}

TEST_F(DBScriptTest, SchemaUpdateRecordsTheVersionOnlyWhenItRan)
{
    ASSERT_TRUE(Run("ORB5_DBInitialize.sh"));
    ASSERT_TRUE(Run("Quillondb_DBInitialize.sh"));
    IMRoot = new TIMRoot;
    WriteIniValue(SysVerFile, "Version", "OldsysVer", "1.0");
    WriteIniValue(SysVerFile, "Version", "NewsysVer", "2.0");
    const auto old = [] { return ReadIniValue(SysVerFile, "Version", "OldsysVer"); };

    // A table the update script brings back.
    quillon::testing::exec("quillondb", "DROP TABLE t_sys_im_sysinfo");
    RunSchemaUpdate();
    EXPECT_EQ(old(), "2.0");
    EXPECT_EQ(quillon::testing::scalar("", "SELECT COUNT(*) FROM information_schema.tables WHERE "
                                           "table_schema='quillondb' AND table_name='t_sys_im_sysinfo'"),
              "1");

    // An update that fails inside its script leaves the version as it was.
    WriteIniValue(SysVerFile, "Version", "NewsysVer", "3.0");
    QFile::rename(ConsoleFolder + "../share/db/quillondb.sql", ConsoleFolder + "../share/db/quillondb.sql.off");
    RunSchemaUpdate();
    EXPECT_EQ(old(), "2.0");
    QFile::rename(ConsoleFolder + "../share/db/quillondb.sql.off", ConsoleFolder + "../share/db/quillondb.sql");

    // A database that cannot be opened runs nothing.
    quillon::testing::exec("", "DROP DATABASE quillondb");
    RunSchemaUpdate();
    EXPECT_EQ(old(), "2.0");
    EXPECT_EQ(Tables("quillondb"), "0");

    // The second update needs no test and records nothing.
    quillon::testing::exec("", "DROP DATABASE IF EXISTS quillonmsg");
    RunReviewSchemaUpdate();
    EXPECT_NE(Tables("quillonmsg"), "0");
    EXPECT_EQ(old(), "2.0");
}
