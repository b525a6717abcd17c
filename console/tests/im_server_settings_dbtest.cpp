// The config.xml the console writes is the one the IM server then runs with:
// the shipped configuration, pointed by the console at the database settings of
// DBConfig.db, loads the storage module in a real didazura that answers a
// storage request from the database.
#include "console_test.h"
#include "ledgra_test_util.h"
#include "system_fake.h"
#include "testdb.h"
#include "uXMLCtrl.h"

#include <fstream>
#include <sstream>

namespace {

const auto* const databases = ledgra_test::private_databases("_imcfg");

std::string ShippedConfig()
{
    std::ifstream in(quillon::testing::source_dir() + "/storage/core/config.xml.in");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Replace(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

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
    std::string config = ShippedConfig();
    ASSERT_FALSE(config.empty());
    Replace(config, "@QUILLON_DB_PORT@", "1");
    Replace(config, "@QUILLON_DB_PASSWORD@", "stale");
    Replace(config, "<ip>127.0.0.1</ip>", "<ip>192.0.2.1</ip>");
    Replace(config, "<user>quillon</user>", "<user>nobody</user>");
    Replace(config, "./libledgra.so", LEDGRA_SO);
    Replace(config, "<database>orb5</database>", "<database>" + ledgra_test::orb5() + "</database>");
    Replace(config, "<database>quillondb</database>", "<database>" + ledgra_test::quillondb() + "</database>");
    // The test opens no client listeners on the machine's ports.
    Replace(config, "<service id=\"c2s\">", "<service id=\"c2s-off\">");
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
