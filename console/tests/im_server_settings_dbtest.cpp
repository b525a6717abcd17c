// The config.xml the console writes is the one the IM server then runs with:
// the shipped configuration, pointed by the console at the database settings of
// DBConfig.db, loads the storage module in a real didazura that answers a
// storage request from the database.
#include "console_test.h"
#include "ledgra_test_util.h"
#include "server_config.h"
#include "system_fake.h"
#include "testdb.h"
#include "uXMLCtrl.h"

namespace {

const auto* const databases = ledgra_test::private_databases("_imcfg");

class IMServerSettingsTest : public ConsoleFolderTest {
protected:
    TRecordingSystem system_;
    TSystemScope scope_{&system_};
};

}  // namespace

TEST_F(IMServerSettingsTest, ServerRunsWithTheDatabaseSettingsTheConsoleWrote)
{
    const quillon::testing::TestDb& db = quillon::testing::testdb();
    // As shipped, with an address, port and password that reach nothing.
    std::string config = TestServerConfig();
    ASSERT_FALSE(config.empty());
    ReplaceAll(config, "<ip>127.0.0.1</ip>", "<ip>192.0.2.1</ip>");
    ReplaceAll(config, "<user>quillon</user>", "<user>nobody</user>");
    WriteBytes(ServerCoreFolder() + "config.xml", QByteArray::fromStdString(config));
    WriteAnsi(ConsoleFolder + DBConfigFile,
              QString("[DBConfig]\nIP=%1\nPort=%2\nDBUserName=%3\nDBPsw=%4\n")
                  .arg(QString::fromStdString(db.host))
                  .arg(db.port)
                  .arg(QString::fromStdString(db.user), QString::fromStdString(db.password)));

    ASSERT_TRUE(UpdateDIDazuraConfigXml("config.xml"));

    ledgra_test::Server server("console-config", ReadBytes(ServerCoreFolder() + "config.xml").toStdString());
    ASSERT_TRUE(server.ready()) << server.out() << server.err();
    const std::string line = ledgra_test::xdbsend(
        server.socket(), "<xdb type='get' to='a@quillon.local' from='sm' ns='jabber:iq:getsysinfo' id='1'>"
                         "<type>servername</type></xdb>");
    EXPECT_EQ(ledgra_test::answer_text(line, "type/data"), "Quillon IM Server") << line;
    EXPECT_EQ(server.stop(), 0);
}
