// Editing the other servers' XML settings in place: the IM server's config.xml
// (database block and client listeners), the file servers' settings and the
// importer's tarnwick.xml.
#include "console_test.h"
#include "system_fake.h"
#include "uXMLCtrl.h"

#include <libxml/tree.h>

#include <sys/stat.h>

namespace {

const char* const ConfigXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<jabber>
  <service id="sessions"><jsm><tarnwick>0</tarnwick></jsm></service>
  <service id="c2s">
    <pthcsock xmlns="jabber:config:pth-csock">
      <ssl port="1">old-a</ssl>
      <ssl port="1">old-b</ssl>
      <ip port="2"></ip>
    </pthcsock>
  </service>
  <io><ssl><key ip="old">server.pem</key></ssl></io>
  <xdb id="other"><ledgra><orbdb><ip>untouched</ip></orbdb></ledgra></xdb>
  <xdb id="xdb">
    <ledgra xmlns="jabber:config:ledgra">
      <orbdb><ip>x</ip><port>x</port><user>x</user><pass>x</pass><database>orb5</database></orbdb>
      <quillondb><ip>x</ip><port>x</port><user>x</user><pass>x</pass></quillondb>
    </ledgra>
  </xdb>
</jabber>
)";

class XmlConfigTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        WriteAnsi(ConsoleFolder + DBConfigFile,
                  "[DBConfig]\nIP=10.0.0.2\nPort=3311\nDBUserName=quillon\nDBPsw=p<&>\"'w\n");
        WriteAnsi(ConsoleFolder + ClientConfigFile,
                  "[jabber]\njabber_ip=10.0.0.5\njabber_port1=5223\njabber_port2=5222\n"
                  "[appservice]\nIsOpenTarnwick=1\n");
    }
    QString Core(const QString& name) const { return ServerCoreFolder() + name; }
    TRecordingSystem system_;
    TSystemScope scope_{&system_};
};

// "text@first attribute" of each child element of that name.
QString Values(TXMLCtrl& xml, const QString& path, const QString& name)
{
    QStringList out;
    TXmlElement parent = xml.SelectNode(path);
    for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE || QString::fromUtf8(reinterpret_cast<const char*>(n->name)) != name)
            continue;
        QString attribute;
        if (n->properties) {
            xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNode*>(n->properties));
            attribute = QString::fromUtf8(reinterpret_cast<const char*>(v));
            xmlFree(v);
        }
        out << TXMLCtrl::Text(n) + "@" + attribute;
    }
    return out.join(' ');
}

}  // namespace

TEST_F(XmlConfigTest, ServerCoreFolderIsBesideTheConsoleFolder)
{
    EXPECT_TRUE(ServerCoreFolder().endsWith("/QuillonDIDazura/"));
    EXPECT_FALSE(ServerCoreFolder().contains("QuillonAppServer"));
    ConsoleFolder = "/opt/quillonappserver/";
    EXPECT_EQ(ServerCoreFolder(), "QuillonDIDazura/") << "the name is matched with its letter case";
}

TEST_F(XmlConfigTest, ConfigXmlTakesTheDatabaseAndOneListenerPerAddress)
{
    WriteBytes(Core("config.xml"), ConfigXml);
    chmod(QFile::encodeName(Core("config.xml")).constData(), 0600);
    system_.localIPs = {"192.168.1.10", "10.1.1.1"};
    ASSERT_TRUE(UpdateDIDazuraConfigXml("config.xml"));

    TXMLCtrl xml;
    ASSERT_TRUE(xml.LoadFromFile(Core("config.xml")));
    for (const char* pool : {"orbdb", "quillondb"}) {
        const QString block = QString("jabber/xdb[@id=\"xdb\"]/ledgra/") + pool;
        EXPECT_EQ(TXMLCtrl::Text(xml.SelectNode(block + "/ip")), "10.0.0.2");
        EXPECT_EQ(TXMLCtrl::Text(xml.SelectNode(block + "/port")), "3311");
        EXPECT_EQ(TXMLCtrl::Text(xml.SelectNode(block + "/user")), "quillon");
        EXPECT_EQ(TXMLCtrl::Text(xml.SelectNode(block + "/pass")), "p<&>\"'w");
    }
    EXPECT_EQ(TXMLCtrl::Text(xml.SelectNode("jabber/xdb[@id=\"other\"]/ledgra/orbdb/ip")), "untouched");
    const QString c2s = "jabber/service[@id=\"c2s\"]/pthcsock";
    EXPECT_EQ(Values(xml, c2s, "ssl"), "192.168.1.10@5223 10.1.1.1@5223");
    EXPECT_EQ(Values(xml, c2s, "ip"), "@5222");
    EXPECT_EQ(Values(xml, "jabber/io/ssl", "key"), "server.pem@192.168.1.10 server.pem@10.1.1.1");
    // The new listeners stay in the connector's namespace, declared once.
    const QByteArray saved = ReadBytes(Core("config.xml"));
    EXPECT_EQ(saved.count("xmlns=\"jabber:config:pth-csock\""), 1) << saved.constData();
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(Core("config.xml")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the password file stays the owner's only";
}

TEST_F(XmlConfigTest, WithoutAddressesOnlyTheFirstListenerTakesTheServerAddress)
{
    QByteArray text = ConfigXml;
    text.replace("<key ip=\"old\">", "<key>");
    WriteBytes(Core("config.xml"), text);
    ASSERT_TRUE(UpdateDIDazuraConfigXml("config.xml"));
    TXMLCtrl xml;
    ASSERT_TRUE(xml.LoadFromFile(Core("config.xml")));
    EXPECT_EQ(Values(xml, "jabber/service[@id=\"c2s\"]/pthcsock", "ssl"), "10.0.0.5@5223 old-b@1");
    EXPECT_EQ(Values(xml, "jabber/io/ssl", "key"), "server.pem@10.0.0.5");
}

TEST_F(XmlConfigTest, FilesThatAreMissingOrDoNotParseAreLeftAlone)
{
    EXPECT_FALSE(UpdateDIDazuraConfigXml("config.xml"));
    EXPECT_FALSE(QFileInfo::exists(Core("config.xml"))) << "never created";
    EXPECT_FALSE(UpdateTarnwickXml());
    EXPECT_FALSE(UpdateTarnwickSwitch());
    WriteBytes(Core("config.xml"), "<jabber><xdb id=\"xdb\">");
    WriteBytes(Core("tarnwick.xml"), "not xml");
    EXPECT_FALSE(UpdateDIDazuraConfigXml("config.xml"));
    EXPECT_FALSE(UpdateTarnwickXml());
    EXPECT_EQ(ReadBytes(Core("config.xml")), "<jabber><xdb id=\"xdb\">");
    EXPECT_EQ(ReadBytes(Core("tarnwick.xml")), "not xml");
    EXPECT_FALSE(UpdateDIDazuraConfigXml(""));
}

TEST_F(XmlConfigTest, ConfigWithoutDatabaseBlockChangesOnlyItsListeners)
{
    const QByteArray text = "<jabber><service id=\"c2s\"><pthcsock><ssl/></pthcsock></service>"
                            "<other>kept</other></jabber>";
    WriteBytes(Core("config.xml"), text);
    system_.localIPs = {"192.168.1.10"};
    ASSERT_TRUE(UpdateDIDazuraConfigXml("config.xml"));
    TXMLCtrl xml;
    ASSERT_TRUE(xml.LoadFromFile(Core("config.xml")));
    EXPECT_EQ(TXMLCtrl::Text(xml.SelectNode("jabber/other")), "kept");
    EXPECT_EQ(Values(xml, "jabber/service[@id=\"c2s\"]/pthcsock", "ssl"), "192.168.1.10@5223");
    EXPECT_EQ(xml.SelectNode("jabber/xdb"), nullptr) << "nothing of the console's own is added";
}

TEST_F(XmlConfigTest, AttributesMatchWithoutRegardToCase)
{
    WriteBytes(Core("a.xml"), "<r><e PORT=\"1\"/><f/></r>");
    TXMLCtrl xml;
    ASSERT_TRUE(xml.LoadFromFile(Core("a.xml")));
    EXPECT_TRUE(xml.SetAttribute("r/e", "port", false, nullptr, "2"));
    EXPECT_FALSE(xml.SetAttribute("r/f", "port", true, nullptr, "3"));
    EXPECT_FALSE(xml.SetAttribute("r/g", "port", true, nullptr, "3"));
    EXPECT_FALSE(xml.SetAttribute("  ", "port", true, nullptr, "3"));
    xml.Save();
    EXPECT_TRUE(ReadBytes(Core("a.xml")).contains("<r><e PORT=\"2\"/><f port=\"3\"/></r>"));
    TXmlElement odd = xml.AddElement("n", "t", QString(), {"a", "1", "b"}, xml.SelectNode("r"));
    EXPECT_EQ(odd->properties, nullptr) << "an odd list adds no attribute";
}

TEST_F(XmlConfigTest, FileServersTakeTheirPortsFolderAndDatabase)
{
    const QByteArray shipped =
        "<FileZillaServer><Settings><Item name=\"Serverports\">0</Item><Item name=\"Admin port\">0</Item>"
        "<Item name=\"mysql password\">x</Item><Item name=\"mysql port\">0</Item>"
        "<Item name=\"logfile path\">x</Item></Settings>"
        "<Users><User><Permissions><Permission/></Permissions></User></Users></FileZillaServer>";
    WriteBytes(ConsoleFolder + "netfilesServer/FileZilla Server.xml", shipped);
    WriteBytes(ConsoleFolder + "offlineServer/FileZilla Server.xml", shipped);
    IniWriteString(ConsoleFolder + ClientConfigFile, "appservice", "FileArk_port", "not a number");
    IniWriteString(ConsoleFolder + ClientConfigFile, "appservice", "Offline_port", "6030");
    IniWriteString(ConsoleFolder + ClientConfigFile, "appservice", "wjgfilepath", ConsoleFolder + "files");

    ASSERT_TRUE(UpdateFileServerXml("QuillonFileArkServer"));
    ASSERT_TRUE(UpdateFileServerXml("QuillonOfflineServer"));
    EXPECT_FALSE(UpdateFileServerXml("QuillonApache"));
    const struct {
        const char* folder;
        const char* port;
        const char* admin;
        QString dir;
    } cases[] = {{"netfilesServer", "6026", "14147", ConsoleFolder + "files"},
                 {"offlineServer", "6030", "14148", ConsoleFolder + "files/AOfflineFiles"}};
    for (const auto& c : cases) {
        TXMLCtrl xml;
        ASSERT_TRUE(xml.LoadFromFile(ConsoleFolder + c.folder + "/FileZilla Server.xml"));
        const QString item = "FileZillaServer/Settings/Item[@name=\"%1\"]";
        EXPECT_EQ(TXMLCtrl::Text(xml.SelectNode(item.arg("Serverports"))), c.port) << c.folder;
        EXPECT_EQ(TXMLCtrl::Text(xml.SelectNode(item.arg("Admin port"))), c.admin);
        EXPECT_EQ(TXMLCtrl::Text(xml.SelectNode(item.arg("mysql password"))), "p<&>\"'w");
        EXPECT_EQ(TXMLCtrl::Text(xml.SelectNode(item.arg("mysql port"))), "3311");
        EXPECT_EQ(TXMLCtrl::Text(xml.SelectNode(item.arg("logfile path"))),
                  ConsoleFolder + c.folder + "/Errorlog");
        EXPECT_TRUE(QFileInfo(ConsoleFolder + c.folder + "/Errorlog").isDir());
        TXmlElement permission = xml.SelectNode("FileZillaServer/Users/User/Permissions/Permission");
        ASSERT_NE(TXMLCtrl::FindAttribute(permission, "Dir"), nullptr);
    }
    EXPECT_TRUE(QFileInfo(ConsoleFolder + "files/AOfflineFiles").isDir());
}

TEST_F(XmlConfigTest, ImporterSettingsAndArchiveSwitch)
{
    WriteBytes(Core("tarnwick.xml"), "<dbconfig><msg_db><ip/><port/><user/><pass/><database>quillonmsg</database>"
                                     "<path>msg_backup</path></msg_db></dbconfig>");
    ASSERT_TRUE(UpdateTarnwickXml());
    TXMLCtrl xml;
    ASSERT_TRUE(xml.LoadFromFile(Core("tarnwick.xml")));
    EXPECT_EQ(TXMLCtrl::Text(xml.SelectNode("dbconfig/msg_db/ip")), "10.0.0.2");
    EXPECT_EQ(TXMLCtrl::Text(xml.SelectNode("dbconfig/msg_db/pass")), "p<&>\"'w");
    EXPECT_EQ(TXMLCtrl::Text(xml.SelectNode("dbconfig/msg_db/database")), "quillonmsg");
    EXPECT_EQ(TXMLCtrl::Text(xml.SelectNode("dbconfig/msg_db/path")), ServerCoreFolder() + "msg_backup");
    EXPECT_EQ(xml.SelectNode("dbconfig/user_db"), nullptr);

    WriteBytes(Core("config.xml"), ConfigXml);
    ASSERT_TRUE(UpdateTarnwickSwitch());
    ASSERT_TRUE(xml.LoadFromFile(Core("config.xml")));
    EXPECT_EQ(TXMLCtrl::Text(xml.SelectNode("jabber/service[@id=\"sessions\"]/jsm/tarnwick")), "1");
    EXPECT_EQ(xml.SelectNode("jabber/service[@id=\"conference\"]"), nullptr);
}

TEST_F(XmlConfigTest, ADocumentThatWouldNotLoadAgainInItsEncodingIsNotWritten)
{
    // An encoder of UTF-7 writes even the markup encoded.
    const QByteArray text = "<?xml version=\"1.0\" encoding=\"utf-7\"?>\n"
                            "<dbconfig><msg_db><ip>old</ip></msg_db></dbconfig>";
    WriteBytes(Core("tarnwick.xml"), text);
    EXPECT_THROW(UpdateTarnwickXml(), EXmlError);
    EXPECT_EQ(ReadBytes(Core("tarnwick.xml")), text);
}
