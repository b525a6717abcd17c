// The console's database core against a real MariaDB: factories on the one work
// connection, the failure log, the result readers, transactions, the session
// hold between threads, hostile values and a server restarted under the console.
#include "console_dbtest.h"
#include "uEntity.h"
#include "uSqlExecute.h"
#include "uSqlText.h"

#include <QRegularExpression>

#include <chrono>
#include <cstdlib>
#include <future>

namespace qt = quillon::testing;

namespace {

class DatabaseTest : public ConsoleDatabaseTest<DatabaseTest> {
public:
    static constexpr const char* kStem = "_kvcore";
    static std::string Prepare(const std::string&) { return ""; }

protected:
    // First cell of a query run through the factory, read as the console reads it.
    static QString Cell(TMySqlDBFac& factory, const QString& sql, TDataModule1* dm = nullptr)
    {
        QString text;
        if (!factory.Connect() || !factory.Execute->Query(sql))
            return "<failed>";
        TEntity(dm).GetField(0, text);
        return text;
    }

    QStringList LogLines() const
    {
        const QString text = FromAnsi(ReadBytes(Path(QLDebugLogFile)));
        QStringList lines = text.split("\r\n");
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
};

}  // namespace

TEST_F(DatabaseTest, FactoriesSwitchTheOneConnectionBetweenTheirDatabases)
{
    auto org = Factory("orb5");
    auto im = Factory("quillondb");
    auto sms = Factory("smsdb");
    const QString firstSession = Cell(*org, "select connection_id()");
    EXPECT_EQ(DBState, 1);
    EXPECT_EQ(S(Cell(*org, "select database()")), S(Db("orb5")));
    EXPECT_EQ(S(Cell(*im, "select database()")), S(Db("quillondb")));
    EXPECT_EQ(S(Cell(*sms, "select database()")), S(Db("smsdb")));
    EXPECT_EQ(S(Cell(*org, "select connection_id()")), S(firstSession)) << "no second connection";
    // The session speaks utf8mb4 and keeps backslash escapes.
    EXPECT_EQ(S(Cell(*org, "select @@character_set_client")), "utf8mb4");
    EXPECT_EQ(S(Cell(*org, "select @@session.sql_mode")), "NO_ENGINE_SUBSTITUTION");
}

TEST_F(DatabaseTest, ConnectWithWrongSettingsFailsQuietlyWithState2)
{
    config_.DBPsw = "wrong";
    auto org = Factory("orb5");
    EXPECT_FALSE(org->Connect());
    EXPECT_EQ(DBState, 2);
    EXPECT_FALSE(DataModule1->UniConn_MySql.Connected());
    EXPECT_FALSE(QFile::exists(Path(QLDebugLogFile))) << "connection failures are not logged";
    // A statement without a connection: false, nothing logged, no connection made.
    EXPECT_FALSE(org->Execute->Query("select 1"));
    EXPECT_FALSE(org->Execute->ExecSQL("delete from t_user"));
    EXPECT_FALSE(DataModule1->UniConn_MySql.Connected());
    EXPECT_FALSE(QFile::exists(Path(QLDebugLogFile)));
}

TEST_F(DatabaseTest, PortThatIsNoNumberMeans3310)
{
    const struct {
        QString text;
        int port;
    } cases[] = {{"3307", 3307}, {" 3311 ", 3311}, {"", 3310}, {"abc", 3310}, {"33a", 3310}};
    for (const auto& c : cases)
        EXPECT_EQ(PortOrDefault(c.text), c.port) << S(c.text);
}

TEST_F(DatabaseTest, RootConfiguresFactoriesFromDBConfigAndTestsTypedSettings)
{
    QDir().mkpath(Path(WebConfFolder));
    ASSERT_TRUE(SaveDBConfig(config_.IP, config_.Port, config_.DBUserName, config_.DBPsw));
    CreateIMRoot();
    IMRoot->SetupDBFactories();
    EXPECT_EQ(S(IMRoot->ConfigDB->IP), S(config_.IP));
    EXPECT_EQ(S(IMRoot->OrgFac->DatabaseName), "orb5");
    EXPECT_EQ(S(IMRoot->IMFac->DatabaseName), "quillondb");
    EXPECT_EQ(S(IMRoot->SMSFac->DatabaseName), "smsdb");
    EXPECT_FALSE(IMRoot->SMSFac->ConnStr.isEmpty());

    IMRoot->ReconnectDatabases();
    EXPECT_EQ(DBState, 1);
    EXPECT_EQ(S(Cell(*IMRoot->OrgFac, IMRoot->OrgFac->SqlText->SelectUserByLoginName("admin"))),
              "1");

    IMRoot->ReconnectDatabases();
    ASSERT_TRUE(IMRoot->SMSFac->Execute->Query("select database()"));
    QString current;
    IMRoot->Entity->GetField(0, current);
    EXPECT_EQ(S(current), "smsdb") << "the work connection ends on the SMS database";

    DBState = 0;
    EXPECT_TRUE(
        IMRoot->TestDBConnection(config_.IP, config_.DBUserName, "", config_.Port, config_.DBPsw));
    EXPECT_TRUE(IMRoot->TestDBConnection("localhost", config_.DBUserName, "", config_.Port,
                                         config_.DBPsw))
        << "localhost is reached by host and port, as any other server";
    EXPECT_TRUE(IMRoot->TestDBConnection(config_.IP, config_.DBUserName, Db("orb5"), config_.Port,
                                         config_.DBPsw));
    EXPECT_FALSE(
        IMRoot->TestDBConnection(config_.IP, config_.DBUserName, "", config_.Port, "wrong"));
    EXPECT_FALSE(IMRoot->TestDBConnection(config_.IP, config_.DBUserName, "no_such_db",
                                          config_.Port, config_.DBPsw));
    EXPECT_EQ(DBState, 0) << "a test connection leaves the state alone";
}

TEST_F(DatabaseTest, ConnectionsOfTheDataModuleSendTheServerNoLocalFile)
{
    // The server takes LOAD DATA LOCAL from a client that offers it.
    const QString file = Path("secret.txt");
    WriteBytes(file, "not for the server\n");
    ASSERT_EQ(qt::exec(S(Db("orb5")), "create table local_file_probe (v varchar(40))"), "");
    const std::string load = "load data local infile '" + S(file) + "' into table local_file_probe";
    MYSQL* offering = qt::raw_connect(S(Db("orb5")));
    ASSERT_NE(offering, nullptr);
    const unsigned on = 1;
    mysql_optionsv(offering, MYSQL_OPT_LOCAL_INFILE, &on);
    EXPECT_EQ(mysql_real_query(offering, load.data(), load.size()), 0) << mysql_error(offering);
    mysql_close(offering);
    ASSERT_EQ(qt::scalar(S(Db("orb5")), "select count(*) from local_file_probe"), "1");

    TConnectSettings settings;
    settings.Server = config_.IP;
    settings.User = config_.DBUserName;
    settings.Password = config_.DBPsw;
    settings.Database = Db("orb5");
    settings.Port = config_.Port.toInt();
    const struct {
        const char* what;
        TMySqlConnection& connection;
    } cases[] = {{"work connection", DataModule1->UniConn_MySql},
                 {"test connection", DataModule1->UniConn_MySqlTest}};
    for (const auto& c : cases) {
        ASSERT_TRUE(c.connection.Connect(settings)) << c.what << ": " << S(c.connection.LastError);
        EXPECT_FALSE(c.connection.Run(Q(load))) << c.what;
        EXPECT_FALSE(c.connection.LastError.isEmpty()) << c.what;
        TResultRows rows;
        ASSERT_TRUE(c.connection.Run("select count(*) from local_file_probe", &rows))
            << c.what << ": " << S(c.connection.LastError);
        EXPECT_EQ(S(rows.Rows.at(0).at(0).value_or("")), "1") << c.what;
    }
}

TEST_F(DatabaseTest, FailedStatementsAppendOneLineEachToQLDebugLog)
{
    auto org = Factory("orb5");
    ASSERT_TRUE(org->Connect());
    EXPECT_FALSE(org->Execute->Query("selec PID from t_user"));
    EXPECT_EQ(TEntity().GetRecordCount(), 0) << "a failed query leaves nothing to read";
    ASSERT_TRUE(org->Connect());
    EXPECT_FALSE(org->Execute->ExecSQL("update no_such_table set x = 1"));
    const QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), 2) << S(lines.join('\n'));
    const QRegularExpression query(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| Query Exception: You have an error in your SQL syntax.*'selec PID from t_user'.*$)");
    EXPECT_TRUE(query.match(lines[0]).hasMatch()) << S(lines[0]);
    const QRegularExpression exec(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| ExecSQL Exception: Table '.*no_such_table' doesn't exist$)");
    EXPECT_TRUE(exec.match(lines[1]).hasMatch()) << S(lines[1]);
    // A refused value gives an empty statement: refused by the server, logged.
    ASSERT_TRUE(org->Connect());
    EXPECT_FALSE(org->Execute->Query(org->SqlText->SelectUserDetail("1 or 1=1")));
    ASSERT_EQ(LogLines().size(), 3);
    EXPECT_TRUE(LogLines()[2].endsWith("| Query Exception: Query was empty")) << S(LogLines()[2]);
}

// Each reader on a failed query, no row, one row and several rows; and whether the
// query is left open.
TEST_F(DatabaseTest, ReadersFollowTheRowCountRules)
{
    auto org = Factory("orb5");
    ASSERT_TRUE(org->Connect());
    ASSERT_TRUE(org->Execute->ExecSQL("drop table if exists reader_rows"));
    ASSERT_TRUE(org->Connect());
    ASSERT_TRUE(org->Execute->ExecSQL(
        "create table reader_rows (PID varchar(8), AccountID int, userid varchar(32), n int)"));
    ASSERT_TRUE(org->Connect());
    ASSERT_TRUE(org->Execute->ExecSQL(
        "insert into reader_rows values ('7', 70, 'a', 1), ('8', 80, '', 2), ('9', 90, 'b', 2), "
        "('x', 0, null, 3)"));

    const char* closed = "select PID, AccountID, userid from reader_rows where nope = 1";
    const char* none = "select PID, AccountID, userid from reader_rows where n = 0";
    const char* one = "select PID, AccountID, userid from reader_rows where n = 1";
    const char* several = "select PID, AccountID, userid from reader_rows where n < 3 order by PID";
    const char* letters = "select PID, AccountID from reader_rows where n = 3";
    TEntity entity;
    const struct {
        const char* reader;
        const char* sql;
        std::function<std::string()> read;
        std::string expected;
        bool staysOpen;
    } cases[] = {
        {"IsEmpty", closed, [&] { return entity.IsEmpty() ? "true" : "false"; }, "false", false},
        {"IsEmpty", none, [&] { return entity.IsEmpty() ? "true" : "false"; }, "true", false},
        {"IsEmpty", one, [&] { return entity.IsEmpty() ? "true" : "false"; }, "false", false},
        {"IsEmpty", several, [&] { return entity.IsEmpty() ? "true" : "false"; }, "false", false},
        {"GetField", closed,
         [&] {
             QString t = "old";
             entity.GetField(1, t);
             return S(t);
         },
         "", false},
        {"GetField", none,
         [&] {
             QString t = "old";
             entity.GetField(1, t);
             return S(t);
         },
         "", false},
        {"GetField", one,
         [&] {
             QString t;
             entity.GetField(1, t);
             return S(t);
         },
         "70", false},
        {"GetField", several,
         [&] {
             QString t = "old";
             entity.GetField(1, t);
             return S(t);
         },
         "", false},
        {"GetRecordCount", closed, [&] { return std::to_string(entity.GetRecordCount()); }, "0",
         false},
        {"GetRecordCount", none, [&] { return std::to_string(entity.GetRecordCount()); }, "0",
         false},
        {"GetRecordCount", one, [&] { return std::to_string(entity.GetRecordCount()); }, "1",
         false},
        {"GetRecordCount", several, [&] { return std::to_string(entity.GetRecordCount()); }, "3",
         false},
        {"GetFirstInt", closed, [&] { return std::to_string(entity.GetFirstInt()); }, "0", false},
        {"GetFirstInt", none, [&] { return std::to_string(entity.GetFirstInt()); }, "0", true},
        {"GetFirstInt", one, [&] { return std::to_string(entity.GetFirstInt()); }, "7", false},
        {"GetFirstInt", several, [&] { return std::to_string(entity.GetFirstInt()); }, "7", false},
        {"GetFirstInt", letters, [&] { return std::to_string(entity.GetFirstInt()); }, "0", true},
        {"ReadPIDAndAccountID", closed,
         [&] {
             QString p = "o", a = "o";
             entity.ReadPIDAndAccountID(p, a);
             return S(p + '/' + a);
         },
         "/", false},
        {"ReadPIDAndAccountID", none,
         [&] {
             QString p = "o", a = "o";
             entity.ReadPIDAndAccountID(p, a);
             return S(p + '/' + a);
         },
         "/", true},
        {"ReadPIDAndAccountID", one,
         [&] {
             QString p, a;
             entity.ReadPIDAndAccountID(p, a);
             return S(p + '/' + a);
         },
         "7/70", false},
        {"ReadPIDAndAccountID", several,
         [&] {
             QString p = "o", a = "o";
             entity.ReadPIDAndAccountID(p, a);
             return S(p + '/' + a);
         },
         "/", false},
        {"ReadUserIdList", closed,
         [&] {
             QString t = "o";
             entity.ReadUserIdList(t);
             return S(t);
         },
         "", false},
        {"ReadUserIdList", none,
         [&] {
             QString t = "o";
             entity.ReadUserIdList(t);
             return S(t);
         },
         "", true},
        {"ReadUserIdList", one,
         [&] {
             QString t;
             entity.ReadUserIdList(t);
             return S(t);
         },
         "a", false},
        {"ReadUserIdList", several,
         [&] {
             QString t;
             entity.ReadUserIdList(t);
             return S(t);
         },
         "a\r\nb", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(org->Connect());
        org->Execute->Query(c.sql);
        EXPECT_EQ(c.read(), c.expected) << c.reader << " on " << c.sql;
        EXPECT_EQ(DataModule1->UniQuery_MySql.Active(), c.staysOpen) << c.reader << " on " << c.sql;
        EXPECT_FALSE(DataModule1->Hold.HeldByMe()) << c.reader << " gives the session back";
    }
}

TEST_F(DatabaseTest, RecordReadersFillFromTheConsoleStatements)
{
    auto org = Factory("orb5");
    const TMySqlText& sql = *org->SqlText;

    TEditUser user;
    ASSERT_TRUE(org->Connect());
    ASSERT_TRUE(org->Execute->Query(sql.SelectUserDetail("1")));
    TEntity().ReadEditUser(user);
    EXPECT_EQ(S(user.LoginName), "admin");
    EXPECT_EQ(S(user.JID), "admin@quillon.local");
    EXPECT_EQ(user.IsAdmin, 1);
    EXPECT_EQ(user.superadmin, 1);
    EXPECT_FALSE(user.DepartmentPath.isEmpty()) << "the stored function gives the department path";
    EXPECT_EQ(S(user.DeptName), "默认企业") << "the seeded department, read back as it was written";

    // No user: the record stays as it was. Two users: the first one.
    ASSERT_TRUE(org->Connect());
    ASSERT_TRUE(org->Execute->Query(sql.SelectUserDetail("999")));
    TEntity().ReadEditUser(user);
    EXPECT_EQ(S(user.LoginName), "admin");
    EXPECT_TRUE(DataModule1->UniQuery_MySql.Active());
    ASSERT_TRUE(org->Connect());
    ASSERT_TRUE(
        org->Execute->ExecSQL("insert into t_user (PID, AccountID, JID, LoginName, IsAdmin) values "
                              "(2, 1, 'zoe@quillon.local', "
                              "'zoe', 0)"));
    ASSERT_TRUE(org->Connect());
    ASSERT_TRUE(org->Execute->Query(sql.SelectUserDetail("1").replace(
        "WHERE a.PID = 1", "WHERE a.PID in (2, 1) ORDER BY a.PID DESC")));
    TEditUser first;
    TEntity().ReadEditUser(first);
    EXPECT_EQ(S(first.LoginName), "zoe");
    EXPECT_EQ(first.superadmin, 0) << "superadmin NULL or '0' reads as 0";
    EXPECT_FALSE(DataModule1->UniQuery_MySql.Active());

    TEntInfo info;
    ASSERT_TRUE(org->Connect());
    ASSERT_TRUE(org->Execute->Query(sql.SelectEnterpriseInfo("1")));
    TEntity().ReadEntInfo(info);
    EXPECT_EQ(S(info.Domain), "quillon.local");
    EXPECT_FALSE(info.AccountName.isEmpty());
    EXPECT_GT(info.CreateDate, 0);
    // An enterprise without a row clears what an earlier read left.
    ASSERT_TRUE(org->Connect());
    ASSERT_TRUE(org->Execute->Query(sql.SelectEnterpriseInfo("999")));
    TEntity().ReadEntInfo(info);
    EXPECT_TRUE(info.Domain.isEmpty());
    EXPECT_TRUE(info.AccountName.isEmpty());
    EXPECT_EQ(info.CreateDate, 0);
    // Two rows are no answer either.
    ASSERT_TRUE(org->Connect());
    ASSERT_TRUE(org->Execute->Query(sql.SelectEnterpriseInfo("1") + " union all "
                                    + sql.SelectEnterpriseInfo("1")));
    info.Domain = "stale";
    TEntity().ReadEntInfo(info);
    EXPECT_TRUE(info.Domain.isEmpty());

    // A result without the reader's columns raises, and gives the session back.
    ASSERT_TRUE(org->Connect());
    ASSERT_TRUE(org->Execute->Query("select 1 as PID"));
    TEditUser partial;
    EXPECT_THROW(TEntity().ReadEditUser(partial), ESqlFieldError);
    EXPECT_EQ(S(partial.PID), "1") << "fields before the missing one keep their values";
    EXPECT_FALSE(DataModule1->Hold.HeldByMe());
}

// A change of several statements commits only when every one ran.
TEST_F(DatabaseTest, TransactionRollsBackUnlessEveryStatementRan)
{
    auto sms = Factory("smsdb");
    ASSERT_TRUE(sms->Connect());
    ASSERT_TRUE(sms->Execute->ExecSQL(
        "create table if not exists tx_rows (id int primary key) engine=InnoDB"));
    const auto count = [&] { return S(Cell(*sms, "select count(*) from tx_rows")); };
    const struct {
        const char* name;
        std::vector<const char*> statements;
        bool commit;
        bool committed;
        std::string rowsAfter;
    } cases[] = {
        {"all ran",
         {"insert into tx_rows values (1)", "insert into tx_rows values (2)"},
         true,
         true,
         "2"},
        {"second fails",
         {"insert into tx_rows values (3)", "insert into tx_rows values (1)",
          "insert into tx_rows values (4)"},
         true,
         false,
         "2"},
        {"no commit", {"insert into tx_rows values (5)"}, false, false, "2"},
    };
    for (const auto& c : cases) {
        {
            TTransaction t(*sms);
            ASSERT_FALSE(t.Failed()) << c.name;
            for (const char* statement : c.statements)
                t.ExecSQL(statement);
            if (c.commit) {
                EXPECT_EQ(t.Commit(), c.committed) << c.name;
            }
        }
        EXPECT_FALSE(DataModule1->Hold.HeldByMe()) << c.name;
        EXPECT_EQ(count(), c.rowsAfter) << c.name;
    }
    EXPECT_EQ(S(Cell(*sms, "select count(*) from tx_rows where id = 4")), "0")
        << "no statement runs after a failed one";
    // A transaction whose connection cannot be made fails at once.
    config_.DBPsw = "wrong";
    sms->Disconnect();
    TTransaction refused(*sms);
    EXPECT_TRUE(refused.Failed());
    EXPECT_FALSE(refused.Commit());
}

// A statement and the read of its result belong together: another thread on the
// same data module waits; a worker with a data module of its own does not.
TEST_F(DatabaseTest, AnotherThreadWaitsUntilTheResultHasBeenRead)
{
    auto org = Factory("orb5");
    ASSERT_TRUE(org->Connect());
    ASSERT_TRUE(org->Execute->Query("select AccountID from t_enterprise"));

    TDataModule1 own;
    auto workerOwn = Factory("orb5", &own);
    auto separate =
        std::async(std::launch::async, [&] { return Cell(*workerOwn, "select 5", &own); });
    ASSERT_EQ(separate.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(S(separate.get()), "5");

    auto shared = std::async(std::launch::async, [&] { return Cell(*org, "select 6"); });
    EXPECT_EQ(shared.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the worker ran a statement between a query and its read";
    QString first;
    TEntity().GetField(0, first);
    EXPECT_EQ(S(first), "1");
    ASSERT_EQ(shared.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(S(shared.get()), "6");
}

// Values that try to leave their literal: stored and read back as they are, and
// the statement touches only its own row; a login name or password cannot pass
// the administrator check.
TEST_F(DatabaseTest, HostileValuesRoundTripAndChangeNothingElse)
{
    const QString gbkBackslash = FromAnsi(QByteArray("\xbf\x5c"));  // its second byte is '\'
    // Bytes 0xbf 0x27 are no GBK character: the text holds a replacement character
    // and the quote, which a gbk session cannot store as they are.
    const QString gbkLeadQuote = FromAnsi(QByteArray("\xbf\x27 or 1=1 -- "));
    enum { Utf8Only, RoundTrip, Harmless };  // on a gbk session
    const struct {
        const char* name;
        QString value;
        int gbk;
    } values[] = {
        {"quote", "a'b", RoundTrip},
        {"backslash at the end", "a\\", RoundTrip},
        {"backslash-quote", "x\\' or 1=1 -- ", RoundTrip},
        {"backslash-quote at the end", "tulip904\\'", RoundTrip},
        {"GBK character ending in a backslash", gbkBackslash + "' or '1'='1", RoundTrip},
        {"GBK character ending in a backslash, then backslash-quote", gbkBackslash + "\\'", RoundTrip},
        {"GBK lead byte before a quote", gbkLeadQuote, Harmless},
        {"four-byte character", QString::fromUtf8("\xF0\x9F\x98\x80 ok"), Utf8Only},
        {"percent", "100%", RoundTrip},
        {"underscore", "a_b", RoundTrip},
        {"placeholder", "%s %1", RoundTrip},
        {"Chinese", QString::fromUtf8("短信账号"), RoundTrip},
    };
    for (const bool gbk : {false, true}) {
        auto sms = Factory("smsdb");
        auto org = Factory("orb5");
        if (gbk) {
            TConnectSettings settings;
            settings.Server = config_.IP;
            settings.Port = config_.Port.toInt();
            settings.User = config_.DBUserName;
            settings.Password = config_.DBPsw;
            settings.CharSet = "gbk";
            ASSERT_TRUE(DataModule1->UniConn_MySql.Connect(settings));
            EXPECT_EQ(S(Cell(*sms, "select @@character_set_client")), "gbk");
        }
        const TMySqlText& sql = *sms->SqlText;
        for (const auto& v : values) {
            if (gbk && v.gbk == Utf8Only)
                continue;
            const std::string name = std::string(v.name) + (gbk ? " (gbk)" : " (utf8mb4)");
            ASSERT_TRUE(sms->Connect());
            ASSERT_TRUE(sms->Execute->ExecSQL(sql.UpdateSmsParam("password", "kept")));
            ASSERT_TRUE(sms->Connect());
            EXPECT_TRUE(sms->Execute->ExecSQL(sql.UpdateSmsParam("username", v.value))) << name;
            if (!gbk || v.gbk == RoundTrip) {
                EXPECT_EQ(S(Cell(*sms, sql.SelectSmsParam("username"))), S(v.value)) << name;
            }
            EXPECT_EQ(S(Cell(*sms, sql.SelectSmsParam("password"))), "kept") << name;
            // A comparison with text a gbk session cannot hold is refused by the server.
            const bool refused = gbk && v.gbk == Harmless;
            const std::string none = refused ? "<failed>" : "";
            EXPECT_EQ(S(Cell(*sms, sql.SelectSmsParam(v.value))), none) << name;

            EXPECT_EQ(S(Cell(*org, sql.SelectUserPIDByLoginName("1", v.value))), none) << name;
            EXPECT_EQ(S(Cell(*org, sql.CheckLoginPassword("1", v.value))), none) << name;
            EXPECT_EQ(S(Cell(*org, sql.CheckUserPassword("1", v.value))), none) << name;
            if (refused) {
                for (const QString& line : LogLines())
                    EXPECT_TRUE(line.contains("Illegal mix of collations")) << S(line);
                QFile::remove(Path(QLDebugLogFile));
            }
        }
        EXPECT_EQ(S(Cell(*org, sql.CheckLoginPassword("1", "tulip904"))), "1");
        EXPECT_FALSE(QFile::exists(Path(QLDebugLogFile))) << S(LogLines().join('\n'));
        DataModule1->UniConn_MySql.Disconnect();
    }
}

// The server goes away and comes back between two uses: the next Connect notices
// it, connects again on the factory's database and says so in QLDebug.log.
TEST_F(DatabaseTest, ServerRestartedUnderTheConsoleIsReconnectedAtTheNextUse)
{
    const std::string script = qt::source_dir() + "/db/testdb.sh";
    const std::string dir = dir_.path().toStdString() + "/own-server";
    ASSERT_EQ(std::system((script + " start " + dir + " >/dev/null").c_str()), 0);
    struct StopServer {
        std::string command;
        ~StopServer() { std::system(command.c_str()); }
    } stop{script + " stop " + dir};
    config_.Port = FromAnsi(ReadBytes(Q(dir + "/port"))).trimmed();
    config_.DBUserName = "quillon";
    config_.DBPsw = "quillon";
    auto im = Factory("quillondb");
    im->SetDatabaseName("quillondb");
    auto org = Factory("orb5");
    org->SetDatabaseName("orb5");

    const QString before = Cell(*im, "select connection_id()");
    ASSERT_NE(S(before), "<failed>");
    ASSERT_EQ(std::system((script + " restart " + dir + " >/dev/null").c_str()), 0);

    EXPECT_EQ(S(Cell(*org, org->SqlText->PingOrgDatabase())), "1");
    EXPECT_EQ(DBState, 1);
    EXPECT_EQ(S(Cell(*org, "select database()")), "orb5");
    EXPECT_EQ(S(Cell(*org, "select @@session.sql_mode")), "NO_ENGINE_SUBSTITUTION");
    const QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), 1) << S(lines.join('\n'));
    EXPECT_TRUE(lines[0].contains("| Connection lost: ")) << S(lines[0]);
    EXPECT_TRUE(lines[0].endsWith("; reconnected to orb5")) << S(lines[0]);

    // A server that stays away: the next use fails with state 2 and says so.
    std::system(stop.command.c_str());
    EXPECT_FALSE(im->Connect());
    EXPECT_EQ(DBState, 2);
    ASSERT_EQ(LogLines().size(), 2);
    EXPECT_TRUE(LogLines()[1].contains("; reconnect failed: ")) << S(LogLines()[1]);
}
