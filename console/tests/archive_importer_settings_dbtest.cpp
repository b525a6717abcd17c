// The tarnwick.xml the console writes is the one the importer then reads: the
// shipped file, pointed by the console at the database settings of DBConfig.db
// and at the IM server's archive folder, lets the importer move an archive into
// the message database.
#include "archive_gen.h"
#include "console_dbtest.h"
#include "uXMLCtrl.h"

#include <QProcess>

namespace {

struct ImporterSuite {
    static constexpr const char* kStem = "cfgimport";
    static std::string Prepare(const std::string&) { return {}; }
};

class ArchiveImporterSettingsTest : public ConsoleDatabaseTest<ImporterSuite> {};

}  // namespace

TEST_F(ArchiveImporterSettingsTest, ImporterRunsWithTheSettingsTheConsoleWrote)
{
    QByteArray shipped = ReadBytes(QString::fromStdString(quillon::testing::source_dir()) + "/importer/tarnwick.xml");
    ASSERT_FALSE(shipped.isEmpty());
    // As shipped, with an address, port and password that reach nothing.
    shipped.replace("@QUILLON_DB_PORT@", "1").replace("@QUILLON_DB_PASSWORD@", "stale");
    shipped.replace("<ip>127.0.0.1</ip>", "<ip>192.0.2.1</ip>").replace("<path>msg_backup</path>", "<path>x</path>");
    shipped.replace("<database>quillonmsg</database>", "<database>" + Db("quillonmsg").toUtf8() + "</database>");
    shipped.replace("<database>orb5</database>", "<database>" + Db("orb5").toUtf8() + "</database>");
    const QString core = ServerCoreFolder();
    WriteBytes(core + "tarnwick.xml", shipped);
    WriteAnsi(ConsoleFolder + DBConfigFile, QString("[DBConfig]\nIP=%1\nPort=%2\nDBUserName=%3\nDBPsw=%4\n")
                                                .arg(config_.IP, config_.Port, config_.DBUserName, config_.DBPsw));

    ASSERT_TRUE(UpdateTarnwickXml());

    QDir().mkpath(core + "msg_backup");
    ASSERT_TRUE(tarnwick::gen::write_file((core + "msg_backup/msg-cfg1").toStdString(),
                                          tarnwick::gen::archive(tarnwick::gen::numbered(3))));
    QProcess importer;
    importer.setWorkingDirectory(core);
    importer.start(TARNWICK_BIN, {});
    ASSERT_TRUE(importer.waitForFinished(60000));
    EXPECT_EQ(importer.exitCode(), 0) << importer.readAllStandardError().toStdString();
    EXPECT_EQ(quillon::testing::scalar(S(Db("quillonmsg")), "SELECT COUNT(*) FROM msg_cfg1"), "3")
        << importer.readAllStandardError().toStdString();
}
