// The console's INI stores and the copies it publishes for the web application.
#include "console_test.h"
#include "uZLibStream.h"

#include <QRandomGenerator>

#include <atomic>
#include <csignal>
#include <thread>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the INI readers and writers on real files in a test folder and compares values as well as
// raw bytes. Writing to DBConfig.db also rebuilds its ConnStr and publishes a compressed copy for
// the web application, which this helper unpacks; writing to ClientConfig.db publishes a plain
// copy. The merge tests check which keys come from a backup, which get defaults and that nothing
// is published. The last tests set threads and a killed process against each other to show that no
// key is lost and no half-written file is seen.
QString Inflated(const QString& path)
{
    QByteArray plain;
    EXPECT_TRUE(ApplyToBytes(InflateStream, ReadBytes(path), &plain)) << path.toStdString();
    return FromAnsi(plain);
}

// Both are relative to the test's console folder and are resolved through Path().
const char* const kWebClientConfig = "xampp/htdocs/xms/www/conf/ClientConfig.db";
const char* const kWebDBConfig = "xampp/htdocs/xms/www/conf/DBConfig.db";

}  // namespace

class IniStore : public ConsoleFolderTest {
protected:
    void InstallDBConfig()
    {
        // "ConnStr=old" is a marker: it shows whether a write has rebuilt the connection string.
        // SqlStr1 is there to be left alone.
        WriteAnsi(Path("DBConfig.db"),
                  "[DBConfig]\r\nIP=192.168.1.10\r\nPort=3310\r\nDBUserName=root\r\nDBPsw=密码1\r\n"
                  "[MySqlConn]\r\nConnStr=old\r\nSqlStr1=select 1\r\n");
        // The web application's folder exists up to its conf folder's parent.
        QDir().mkpath(Path("xampp/htdocs/xms/www"));
    }
};

TEST_F(IniStore, ReadIniValue)
{
    WriteAnsi(Path("ClientConfig.db"),
              "; installed\r\n[appservice]\r\nWLan_ip = 8.8.4.4 \r\nmysql_port=3310\r\n"
              "wjgfilepath=D:\\文件柜\r\n[jabber]\r\n");
    // Section and key names match in any letter case. The default stands in for a missing section
    // or key, but not for a missing file.
    const struct {
        const char* file;
        const char* section;
        const char* key;
        const char* def;
        const char* expected;
    } cases[] = {
        {"Missing.db", "jabber", "jabber_port1", "5223", ""},  // missing file: empty, not the default
        {"ClientConfig.db", "jabber", "jabber_port1", "5223", "5223"},
        {"ClientConfig.db", "nosection", "jabber_port1", "5223", "5223"},
        {"ClientConfig.db", "APPSERVICE", "wlan_ip", "", "8.8.4.4"},
        {"ClientConfig.db", "appservice", "wjgfilepath", "", "D:\\文件柜"},
        {"ClientConfig.db", "appservice", "mysql_port", "1", "3310"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadIniValue(c.file, c.section, c.key, c.def), QString::fromUtf8(c.expected))
            << c.file << " [" << c.section << "] " << c.key;
}

TEST_F(IniStore, WritesGBKAndKeepsOtherLines)
{
    WriteAnsi(Path("ClientConfig.db"), "; installed file\r\n[jabber]\r\njabber_port1=5223\r\n");
    ASSERT_TRUE(WriteIniValue("ClientConfig.db", "appservice", "wjgfilepath", "D:\\上海分公司"));
    const QByteArray bytes = ReadBytes(Path("ClientConfig.db"));
    // These are the five characters of the folder name in GBK, two bytes each; UTF-8 would need
    // fifteen.
    EXPECT_TRUE(bytes.contains(QByteArray::fromHex("c9cfbaa3b7d6b9abcbbe"))) << bytes.toStdString();
    // The new section goes after the old content, whose comment line and line ends stay byte for
    // byte.
    EXPECT_TRUE(bytes.startsWith("; installed file\r\n[jabber]\r\njabber_port1=5223\r\n"));
    EXPECT_EQ(ReadIniValue("ClientConfig.db", "appservice", "wjgfilepath"), "D:\\上海分公司");
}

TEST_F(IniStore, PublishesTheCopiesForTheWebApplication)
{
    InstallDBConfig();
    ASSERT_TRUE(WriteIniValue("DBConfig.db", "DBConfig", "Port", "3311"));
    // Only Port was written; the address, user and password are taken from the other keys, and
    // "old" is gone.
    EXPECT_EQ(ReadIniValue("DBConfig.db", "MySqlConn", "ConnStr"),
              "Driver={MySQL ODBC 5.1 Driver};Server=192.168.1.10;Port=3311;User=root;"
              "Password=密码1;Option=3;");
    // The compressed copy holds the whole file, each line ended by CR LF.
    const QString copy = Inflated(Path(kWebDBConfig));
    // The copy equals the file including the new ConnStr, so it has to be made after the string is
    // rebuilt.
    EXPECT_EQ(copy, FromAnsi(ReadBytes(Path("DBConfig.db"))));
    EXPECT_TRUE(copy.endsWith("\r\n"));
    // Each store publishes only its own copy.
    EXPECT_FALSE(QFile::exists(Path(kWebClientConfig)));

    // A later change refreshes the copy.
    ASSERT_TRUE(WriteIniValue("DBConfig.db", "DBConfig", "IP", "10.1.1.1"));
    EXPECT_TRUE(Inflated(Path(kWebDBConfig)).contains("Server=10.1.1.1;Port=3311;"));

    // ClientConfig.db: a plain copy, its folders created as needed.
    QDir(Path("xampp")).removeRecursively();
    ASSERT_TRUE(WriteIniValue("ClientConfig.db", "appservice", "WLan_ip", "8.8.8.8"));
    EXPECT_EQ(ReadBytes(Path(kWebClientConfig)), ReadBytes(Path("ClientConfig.db")));
    EXPECT_FALSE(QFile::exists(Path(kWebDBConfig)));
}

TEST_F(IniStore, OnlyTheExactFileNamesPublish)
{
    InstallDBConfig();
    // File names are case-sensitive here, so this writes a separate file, and the real DBConfig.db
    // keeps its marker.
    ASSERT_TRUE(WriteIniValue("dbconfig.db", "DBConfig", "Port", "3311"));
    EXPECT_EQ(ReadIniValue("DBConfig.db", "MySqlConn", "ConnStr"), "old");
    ASSERT_TRUE(WriteIniValue("clientconfig.db", "jabber", "jabber_ip", "1.2.3.4"));
    EXPECT_FALSE(QDir(Path("xampp/htdocs/xms/www/conf")).exists());
}

TEST_F(IniStore, RefusedWritesChangeNothing)
{
    InstallDBConfig();
    // The snapshot is compared as bytes, which would also reveal a rewrite that keeps the values
    // but changes the layout.
    const QByteArray before = ReadBytes(Path("DBConfig.db"));
    // An empty file, section or key name gives false, whereas text that cannot be encoded and a
    // folder that does not exist throw. Callers have to handle both.
    EXPECT_FALSE(WriteIniValue("", "DBConfig", "IP", "1.1.1.1"));
    EXPECT_FALSE(WriteIniValue("DBConfig.db", "", "IP", "1.1.1.1"));
    EXPECT_FALSE(WriteIniValue("DBConfig.db", "DBConfig", "", "1.1.1.1"));
    // A character the code page cannot hold is an error, not a '?'.
    EXPECT_THROW(WriteIniValue("DBConfig.db", "DBConfig", "DBPsw", "pass\U0001F600"), EIniFileError);
    // The file is unchanged after the exception, so encoding has to fail before anything is
    // written.
    EXPECT_EQ(ReadBytes(Path("DBConfig.db")), before);
    EXPECT_THROW(WriteIniValue("NoFolder/x.ini", "a", "b", "c"), EIniFileError);
    EXPECT_FALSE(QFile::exists(Path("NoFolder")));
}

TEST_F(IniStore, CompressedCopyNeedsTheWebFolder)
{
    // Only the conf folder itself is created for the compressed copy.
    WriteAnsi(Path("DBConfig.db"), "[DBConfig]\r\nIP=1.1.1.1\r\n");
    // Publishing fails because the web folder is missing, but the key is already stored by then. A
    // caller must not take this exception to mean that nothing was written.
    EXPECT_THROW(WriteIniValue("DBConfig.db", "DBConfig", "Port", "3312"), EIniFileError);
    EXPECT_EQ(ReadIniValue("DBConfig.db", "DBConfig", "Port"), "3312");
}

TEST_F(IniStore, SaveDBConfigWritesKeysConnStrAndCopy)
{
    InstallDBConfig();
    // The password holds a quote to show that it goes into both the key and ConnStr without
    // escaping.
    ASSERT_TRUE(SaveDBConfig("10.0.0.5", "3320", "quillon", "p'w"));
    const struct {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"DBConfig", "IP", "10.0.0.5"},
        {"DBConfig", "Port", "3320"},
        {"DBConfig", "DBUserName", "quillon"},
        {"DBConfig", "DBPsw", "p'w"},
        {"MySqlConn", "ConnStr",
         "Driver={MySQL ODBC 5.1 Driver};Server=10.0.0.5;Port=3320;User=quillon;Password=p'w;Option=3;"},
        {"MySqlConn", "SqlStr1", "select 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadIniValue("DBConfig.db", c.section, c.key), c.expected) << c.key;
    EXPECT_TRUE(Inflated(Path(kWebDBConfig)).contains("Server=10.0.0.5;Port=3320;"));
    EXPECT_FALSE(QFile::exists(Path(kWebClientConfig)));
}

TEST_F(IniStore, SetServerIPsBySection)
{
    // These six keys change together for "appservice"; for the other sections they must stay
    // absent, which reads as empty.
    const char* const appKeys[] = {"p2p_ip", "transfer_ip", "FileArk_ip", "Offline_ip",
                                   "configserver_ip", "apache22_ip"};
    const struct {
        const char* section;
        bool jabberChanged;
        bool appChanged;
    } cases[] = {{"jabber", true, false}, {"appservice", false, true}, {"other", false, false}};
    for (const auto& c : cases) {
        // The store is reset and the published tree removed for each case, so a copy found below
        // can only come from this call.
        WriteAnsi(Path("ClientConfig.db"), "[jabber]\r\njabber_ip=1.1.1.1\r\n");
        QDir(Path("xampp")).removeRecursively();
        EXPECT_TRUE(SetServerIPs(c.section, "10.2.2.2")) << c.section;
        EXPECT_EQ(ReadIniValue("ClientConfig.db", "jabber", "jabber_ip"),
                  c.jabberChanged ? "10.2.2.2" : "1.1.1.1")
            << c.section;
        for (const char* key : appKeys)
            EXPECT_EQ(ReadIniValue("ClientConfig.db", "appservice", key),
                      c.appChanged ? "10.2.2.2" : "")
                << c.section << " " << key;
        // Even "other", which changes no address, returns true and still publishes the copy.
        EXPECT_EQ(ReadBytes(Path(kWebClientConfig)), ReadBytes(Path("ClientConfig.db"))) << c.section;
    }
}

TEST_F(IniStore, MergeClientConfigCarriesKeysAndDefaults)
{
    // The backup lacks the ports, WLan_ip and cfgmgrver, so those keys show what the merge does
    // when it has nothing to carry over.
    WriteAnsi(Path("backup/ClientConfig.db"),
              "[jabber]\r\njabber_ip=10.0.0.9\r\njabber_user=admin\r\n[onetime]\r\nfirsttime=false\r\n"
              "[CheckButonState]\r\nBtn_IM=-1\r\n");
    WriteAnsi(Path("ClientConfig.db"),
              "[appservice]\r\nWLan_ip=8.8.8.8\r\nnewkey=kept\r\n[version]\r\ncfgmgrver=2.0\r\n");
    // The relative path is given with a backslash and still has to be found.
    ASSERT_TRUE(MergeClientConfig("backup\\ClientConfig.db"));
    // Keys in the backup win, and missing ports get their defaults. WLan_ip and cfgmgrver are
    // emptied although the current file had values, while "newkey" keeps its own.
    const struct {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"jabber", "jabber_ip", "10.0.0.9"},   {"jabber", "jabber_user", "admin"},
        {"jabber", "jabber_port1", "5223"},    {"jabber", "jabber_port2", "5222"},
        {"appservice", "mysql_port", "3310"},  {"appservice", "p2p_port", "7800"},
        {"appservice", "transfer_port", "7801"}, {"appservice", "FileArk_port", "6026"},
        {"appservice", "Offline_port", "6028"}, {"appservice", "configserver_port", "5526"},
        {"appservice", "apache22_port0", "14130"}, {"appservice", "apache22_port1", "14131"},
        {"appservice", "apache22_port2", "14132"}, {"appservice", "WLan_ip", ""},
        {"appservice", "newkey", "kept"},      {"version", "cfgmgrver", ""},
        {"onetime", "firsttime", "false"},     {"CheckButonState", "Btn_IM", "-1"},
    };
    // The default "absent" tells a key that is present but empty from one that is not there, which
    // "" alone could not.
    for (const auto& c : cases)
        EXPECT_EQ(ReadIniValue("ClientConfig.db", c.section, c.key, "absent"), c.expected) << c.key;
    EXPECT_FALSE(QDir(Path("xampp")).exists()) << "a merge publishes nothing";
    EXPECT_FALSE(MergeClientConfig(""));
    EXPECT_FALSE(MergeClientConfig("backup/none.db"));
}

TEST_F(IniStore, MergeDBConfigCopiesKeysAsTheyAre)
{
    WriteAnsi(Path("backup/DBConfig.db"),
              "[DBConfig]\r\nIP=10.0.0.9\r\nDBUserName=root\r\nDBPsw=x\r\n"
              "[MySqlConn]\r\nConnStr=kept as is\r\nSqlStr2=select 2\r\n");
    // SqlStr3 exists only in the current file and must survive the merge.
    WriteAnsi(Path("DBConfig.db"), "[MySqlConn]\r\nSqlStr3=select 3\r\n");
    ASSERT_TRUE(MergeDBConfig("backup\\DBConfig.db"));
    EXPECT_EQ(ReadIniValue("DBConfig.db", "DBConfig", "IP"), "10.0.0.9");
    EXPECT_EQ(ReadIniValue("DBConfig.db", "DBConfig", "Port"), "3310");
    // Unlike WriteIniValue, the merge does not rebuild ConnStr, even though IP and the user have
    // changed.
    EXPECT_EQ(ReadIniValue("DBConfig.db", "MySqlConn", "ConnStr"), "kept as is");
    // SqlStr1 is in neither file, yet the merge writes it as an empty key; otherwise "absent"
    // would come back.
    EXPECT_EQ(ReadIniValue("DBConfig.db", "MySqlConn", "SqlStr1", "absent"), "");
    EXPECT_EQ(ReadIniValue("DBConfig.db", "MySqlConn", "SqlStr2"), "select 2");
    EXPECT_EQ(ReadIniValue("DBConfig.db", "MySqlConn", "SqlStr3"), "select 3");
    EXPECT_FALSE(QDir(Path("xampp")).exists());
    EXPECT_FALSE(MergeDBConfig("backup/none.db"));
}

TEST_F(IniStore, PublishedServerListAndMySqlPort)
{
    WriteAnsi(Path("xampp/htdocs/uc/www/update/DIDazuraCfg.inf"),
              "[SmartORBWs]\r\nQuillonURL=http://%s/x\r\n[MD5Login]\r\nMD5Enable=1\r\n");
    EXPECT_EQ(ReadPublishedServerCfg("md5login", "md5enable", "0"), "1");
    // The file has no LDAP section, so the given default is returned.
    EXPECT_EQ(ReadPublishedServerCfg("LDAP", "LDAPAuthEnable", "0"), "0");

    const QString myIni = Path("mysql/my.ini");
    // The same key stands in two sections, which shows that only the one under [mysqld] is
    // changed.
    WriteAnsi(myIni, "[client]\r\nport=3310\r\n[mysqld]\r\nport=3310\r\n");
    SetMySqlPort(myIni, 3311);
    EXPECT_EQ(IniReadString(myIni, "mysqld", "port"), "3311");
    EXPECT_EQ(IniReadString(myIni, "client", "port"), "3310");
    // A missing file is left missing rather than created with just a port.
    SetMySqlPort(Path("mysql/missing.ini"), 3311);
    EXPECT_FALSE(QFile::exists(Path("mysql/missing.ini")));
}

TEST_F(IniStore, ConcurrentWritersLoseNothing)
{
    InstallDBConfig();
    WriteAnsi(Path("ClientConfig.db"), "[fixed]\r\nstable=yes\r\n");
    constexpr int kWrites = 60;
    std::atomic<bool> torn{false};
    std::atomic<bool> done{false};
    // Without a default, a missing, emptied or cut-off file reads as "" here, so anything but
    // "yes" means the reader caught a rewrite halfway. The thread only sets a flag, and the check
    // follows after the join.
    std::thread reader([&] {
        while (!done)
            if (ReadIniValue("ClientConfig.db", "fixed", "stable") != "yes")
                torn = true;
    });
    // The prefixes keep the two writers' keys apart: a0 to a59 and b0 to b59 make 120. If one
    // writer saved an older reading of the file over the other's work, the count would fall short.
    auto writer = [&](const char* prefix) {
        for (int i = 0; i < kWrites; ++i)
            WriteIniValue("ClientConfig.db", "keys", QString("%1%2").arg(prefix).arg(i), "v");
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    // The reader is stopped only after both writers have finished, so it overlaps all their
    // writes.
    done = true;
    reader.join();

    EXPECT_FALSE(torn) << "a reader saw a file being rewritten";
    EXPECT_EQ(IniReadSectionKeys(Path("ClientConfig.db"), "keys").size(), 2 * kWrites);
    // The copy must match the final file, so a slower writer may not publish an older state over a
    // newer one.
    EXPECT_EQ(ReadBytes(Path(kWebClientConfig)), ReadBytes(Path("ClientConfig.db")));
}

TEST_F(IniStore, ConcurrentWritersKeepConnStrAndCopyInStep)
{
    InstallDBConfig();
    // Rounds of two writers, each changing one key that ConnStr is built from;
    // after each round ConnStr and the compressed copy match the keys.
    for (int round = 0; round < 40; ++round) {
        auto dbWriter = [&](const char* key, const char* prefix) {
            for (int i = 0; i < 3; ++i)
                WriteIniValue("DBConfig.db", "DBConfig", key, QString("%1%2.%3").arg(prefix).arg(round).arg(i));
        };
        std::thread c(dbWriter, "IP", "10.0."), d(dbWriter, "DBUserName", "user");
        c.join();
        d.join();
        // Whichever writer finishes last has to build the string from the other's final key as
        // well; one built from an earlier reading would show here.
        ASSERT_EQ(ReadIniValue("DBConfig.db", "MySqlConn", "ConnStr"),
                  BuildConnStr(QString("10.0.%1.2").arg(round), "3310",
                               QString("user%1.2").arg(round), "密码1"))
            << "round " << round;
        ASSERT_EQ(Inflated(Path(kWebDBConfig)), FromAnsi(ReadBytes(Path("DBConfig.db"))))
            << "round " << round;
    }
}

TEST_F(IniStore, WriterKilledMidWayLeavesAWholeFile)
{
    // A writer process is killed at random moments while it adds keys; each time
    // the file still holds every line it held before and its last key is whole.
    WriteAnsi(Path("ClientConfig.db"), "[fixed]\r\nstable=yes\r\n");
    // Long values make each write larger: 400 characters take 800 bytes in GBK.
    const QString value = QString("值").repeated(400);
    // The fixed seed repeats the same delays from run to run, though where the kill lands still
    // depends on scheduling.
    QRandomGenerator rng(1605);
    for (int round = 0; round < 15; ++round) {
        // The child goes on numbering from this count, so the keys stay k0, k1 and so on without a
        // gap across rounds.
        const int before = IniReadSectionKeys(Path("ClientConfig.db"), "keys").size();
        // The writer says when its first key is in, so that a slow start on a
        // busy machine still leaves it keys to be killed in the middle of.
        int first_written[2];
        ASSERT_EQ(pipe(first_written), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(first_written[0]);
            // The loop has no end: the child leaves it only by being killed and so never returns
            // into the test framework.
            for (int i = before;; ++i) {
                WriteIniValue("ClientConfig.db", "keys", QString("k%1").arg(i), value);
                if (i == before) {
                    const char one = 1;
                    (void)!write(first_written[1], &one, 1);
                    close(first_written[1]);
                }
            }
        }
        // With its own write end closed, the parent is also woken when the child goes away early,
        // instead of waiting the full ten seconds.
        close(first_written[1]);
        pollfd started{first_written[0], POLLIN, 0};
        const bool wrote = poll(&started, 1, 10000) == 1;
        close(first_written[0]);
        // The kill comes up to 20 ms after the first key, at a point the writer cannot foresee.
        if (wrote)
            usleep(rng.bounded(20000));
        // SIGKILL cannot be caught, so the writer has no chance to finish or tidy up the file.
        kill(child, SIGKILL);
        int status = 0;
        // Waiting here ensures that the child is gone, and writes nothing more, before the file is
        // examined.
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
        // This is checked only after the child is reaped, so a failure leaves no writer running.
        ASSERT_TRUE(wrote) << "round " << round << ": the writer added no key within 10 s";

        ASSERT_EQ(ReadIniValue("ClientConfig.db", "fixed", "stable"), "yes") << "round " << round;
        const QStringList keys = IniReadSectionKeys(Path("ClientConfig.db"), "keys");
        // The kill may cost the key being written but none that was there before the round.
        ASSERT_GE(keys.size(), before) << "round " << round;
        // The names must follow one another without a gap, which would expose a key lost or
        // damaged in the middle.
        for (int i = 0; i < keys.size(); ++i)
            ASSERT_EQ(keys[i], QString("k%1").arg(i)) << "round " << round;
        if (!keys.isEmpty()) {
            // The last key is the likeliest to be cut short, so its value is compared in full.
            ASSERT_EQ(ReadIniValue("ClientConfig.db", "keys", keys.last()), value) << "round " << round;
        }
        ASSERT_TRUE(ReadBytes(Path("ClientConfig.db")).endsWith("\r\n")) << "round " << round;
    }
    // Guards against a run in which no key was stored and the loop above had nothing to compare.
    EXPECT_GT(IniReadSectionKeys(Path("ClientConfig.db"), "keys").size(), 0);
}
