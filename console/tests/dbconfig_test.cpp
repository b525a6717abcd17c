// Connection settings of DBConfig.db and the dormant ODBC path of the factories.
#include "console_test.h"
#include "uCommon.h"
#include "uDBFactory.h"
#include "uIMRoot.h"
#include "uZLibStream.h"

namespace {

using DBConfigTest = ConsoleFolderTest;

const char* const kSettings =
    "[MySqlConn]\r\nConnStr=Driver=x;Server=10.0.0.5\r\n"
    "[DBConfig]\r\nIP=10.0.0.5\r\nPort=3306\r\nDBUserName=root\r\nDBPsw=p\r\n";

}  // namespace

TEST_F(DBConfigTest, LoadsThePlainFileWhateverTheLetterCaseOfItsName)
{
    WriteAnsi(Path("dbconfig.DB"), kSettings);
    TConfigDB config;
    config.SetPackedFileName(Path("DBConfig.db"));
    EXPECT_TRUE(config.Load());
    EXPECT_EQ(config.IP.toStdString(), "10.0.0.5");
    EXPECT_EQ(config.Port.toStdString(), "3306");
    EXPECT_EQ(config.DBUserName.toStdString(), "root");
    EXPECT_EQ(config.DBPsw.toStdString(), "p");
    EXPECT_EQ(config.ConnStr.toStdString(), "Driver=x;Server=10.0.0.5");
}

TEST_F(DBConfigTest, MissingFileOrKeysLeaveTheSettingsEmpty)
{
    TConfigDB config;
    config.SetPackedFileName(Path("DBConfig.db"));
    EXPECT_FALSE(config.Load());
    EXPECT_FALSE(config.LoadFromIni(Path("DBConfig.db")));
    EXPECT_TRUE(config.IP.isEmpty());

    WriteAnsi(Path("other.db"), "[DBConfig]\r\nIP=1.2.3.4\r\n");
    EXPECT_TRUE(config.LoadFromIni(Path("other.db")));
    EXPECT_EQ(config.IP.toStdString(), "1.2.3.4");
    EXPECT_TRUE(config.Port.isEmpty());
    EXPECT_TRUE(config.ConnStr.isEmpty());
}

// Without a plain file the packed one is inflated into a temporary file, read,
// and the temporary file deleted again.
TEST_F(DBConfigTest, ReadsAPackedFileAndLeavesNoTemporaryFile)
{
    WriteCompressedFile(Path("packed.db"), QByteArray(kSettings));
    TConfigDB config;
    config.SetPackedFileName(Path("packed.db"));
    EXPECT_TRUE(config.Load());
    EXPECT_EQ(config.IP.toStdString(), "10.0.0.5");
    EXPECT_EQ(FilesIn(""), QStringList{"packed.db"});
}

// This system has no ODBC driver: the path installs and opens nothing, keeps its
// connection text and reports state 3 (or stops when its installer is missing).
TEST_F(DBConfigTest, OdbcPathReportsThatItCannotOpenItsConnection)
{
    TMySqlDBFac factory;
    factory.SetConnStr("Driver=x");
    DBState = 1;
    EXPECT_FALSE(factory.InstallOdbcFromMsi());
    EXPECT_FALSE(factory.InstallOdbcFromScript());
    EXPECT_EQ(DBState, 1) << "no installer: the state stays";

    WriteBytes(Path("mysql-connector-odbc-5.1.8-win32.msi"), "x");
    EXPECT_FALSE(factory.InstallOdbcFromMsi());
    EXPECT_EQ(DBState, 3);
    EXPECT_FALSE(factory.OdbcConnected);
    EXPECT_EQ(factory.ConnStr.toStdString(), "Driver=x");
    DBState = 0;
}
