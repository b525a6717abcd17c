// Connections of the storage module's build against the private MariaDB.
#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "db_test_util.h"
#include "wait_until.h"
#include "ledgra_text.h"

using dbtest::connection;
namespace qt = quillon::testing;

namespace {

class MysqlConnectTest : public dbtest::ScratchConnectionTest {
protected:
    void ExpectSessionSettings() {
        RecordSet rs;
        ASSERT_EQ(conn_->Select("select @@character_set_client, @@session.sql_mode", &rs), 1);
        EXPECT_EQ(rs[0][0], "utf8mb4");
        EXPECT_EQ(rs[0][1], "NO_ENGINE_SUBSTITUTION");
    }
};

TEST_F(MysqlConnectTest, EveryColumnTypeAndNullReadAsText) {
    struct Col {
        const char* def;
        const char* value;
        const char* text;
        E_DB_DATA_TYPE type;
    };
    const std::vector<Col> cols = {
        {"c_tiny TINYINT", "-7", "-7", DBDATA_TYPE_TINY},
        {"c_short SMALLINT", "300", "300", DBDATA_TYPE_SHORT},
        {"c_long INT", "70000", "70000", DBDATA_TYPE_LONG},
        {"c_float FLOAT", "1.5", "1.5", DBDATA_TYPE_FLOAT},
        {"c_double DOUBLE", "2.25", "2.25", DBDATA_TYPE_DOUBLE},
        {"c_ts TIMESTAMP NULL", "'2024-02-29 23:59:58'", "2024-02-29 23:59:58", DBDATA_TYPE_TIMESTAMP},
        {"c_longlong BIGINT", "9007199254740993", "9007199254740993", DBDATA_TYPE_LONGLONG},
        {"c_int24 MEDIUMINT", "-8388608", "-8388608", DBDATA_TYPE_INT24},
        {"c_date DATE", "'1999-12-31'", "1999-12-31", DBDATA_TYPE_DATE},
        {"c_time TIME", "'-01:02:03'", "-01:02:03", DBDATA_TYPE_TIME},
        {"c_datetime DATETIME", "'2000-01-02 03:04:05'", "2000-01-02 03:04:05", DBDATA_TYPE_DATETIME},
        {"c_year YEAR", "2031", "2031", DBDATA_TYPE_YEAR},
        {"c_bit BIT(8)", "b'01000001'", "A", DBDATA_TYPE_BIT},
        {"c_decimal DECIMAL(10,3)", "12.5", "12.500", DBDATA_TYPE_NEWDECIMAL},
        {"c_varchar VARCHAR(20)", "'张三 O''Brien'", "张三 O'Brien", DBDATA_TYPE_VAR_STRING},
        {"c_char CHAR(3)", "'ab'", "ab", DBDATA_TYPE_STRING},
        {"c_enum ENUM('x','y')", "'y'", "y", DBDATA_TYPE_STRING},
        {"c_text TEXT", "'long text'", "long text", DBDATA_TYPE_BLOB},
        {"c_blob MEDIUMBLOB", "x'00ff'", "", DBDATA_TYPE_BLOB},  // cut at its zero byte
        {"c_empty VARCHAR(5)", "''", "", DBDATA_TYPE_VAR_STRING},
    };
    std::string defs, names, values, nulls;
    for (const Col& c : cols) {
        std::string name = std::string(c.def).substr(0, std::string(c.def).find(' '));
        defs += (defs.empty() ? "" : ",") + std::string(c.def);
        names += (names.empty() ? "" : ",") + name;
        values += (values.empty() ? "" : ",") + std::string(c.value);
        nulls += nulls.empty() ? "NULL" : ",NULL";
    }
    db_->run("CREATE TABLE types (" + defs + ")");
    db_->run("INSERT INTO types (" + names + ") VALUES (" + values + "),(" + nulls + ")");

    RecordSet rs;
    ASSERT_EQ(conn_->Select("select " + names + " from types", &rs), 2);
    ASSERT_EQ(rs.GetFieldNum(), static_cast<int>(cols.size()));
    ASSERT_EQ(rs.GetRecordCount(), 2);
    for (std::size_t i = 0; i < cols.size(); ++i) {
        SCOPED_TRACE(cols[i].def);
        EXPECT_EQ(rs.GetFieldType(static_cast<int>(i)), cols[i].type);
        EXPECT_EQ(rs[0][static_cast<int>(i)], cols[i].text);
        EXPECT_EQ(rs[1][static_cast<int>(i)], "");
        EXPECT_TRUE(rs[1].IsNull(static_cast<int>(i)));
        EXPECT_EQ(rs[0][rs.GetFieldName(static_cast<int>(i))], cols[i].text);
    }
}

TEST_F(MysqlConnectTest, ResultShapesAndSingleValues) {
    db_->run("CREATE TABLE shapes (id INT PRIMARY KEY, v VARCHAR(10))");

    RecordSet empty;
    EXPECT_EQ(conn_->Select("select id, v from shapes", &empty), 0);
    EXPECT_EQ(empty.GetRecordCount(), 0);
    EXPECT_TRUE(empty.IsEof());
    ASSERT_EQ(empty.GetFieldNum(), 2);
    EXPECT_STREQ(empty.GetFieldName(1), "v");

    RecordSet zero;
    ASSERT_EQ(conn_->Select("select concat('ab', char(0), 'cd') as z", &zero), 1);
    EXPECT_EQ(zero[0][0], "ab");

    RecordSet untouched;
    EXPECT_EQ(conn_->ExecQuery("update shapes set v = 'x'", &untouched), 0);
    EXPECT_EQ(untouched.GetFieldNum(), 0);
    EXPECT_TRUE(untouched.m_field.m_name.empty());

    RecordSet bad;
    EXPECT_EQ(conn_->Select("select nosuchcolumn from shapes", &bad), -1);
    EXPECT_EQ(conn_->UpDate("update nosuchtable set a = 1"), -1);
    EXPECT_EQ(conn_->Insert("insert into shapes values (1, 'a')"), 0);
    EXPECT_EQ(conn_->Insert("insert into shapes values (1, 'dup')"), -1);
    EXPECT_EQ(conn_->Delete("delete from shapes where id = 1"), 0);

    struct Case {
        const char* sql;
        const char* value;
    };
    for (const Case& c : std::vector<Case>{
             {"select count(*) from shapes", "0"},
             {"select id from shapes where id = 42", "-1"},
             {"select NULL", "-1"},
             {"select ''", "-1"},
             {"select 'x', 'y'", "x"},
             {"select * from nosuchtable", "-1"},
             {"update shapes set v = 'y'", "-1"},
         }) {
        EXPECT_EQ(conn_->ExecQueryGetSingValue(c.sql), c.value) << c.sql;
    }
    EXPECT_TRUE(std::regex_match(conn_->GetSysTime(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));

    EXPECT_EQ(conn_->Create_db("anything"), -1);  // "CREATE MyDataBase ..." is no statement
    EXPECT_EQ(conn_->Table_exist("shapes"), 0);
    EXPECT_EQ(conn_->Create_table("create table made (a int)"), 0);
    EXPECT_EQ(conn_->Create_table("create table made (a int)"), -1);
    EXPECT_EQ(conn_->Ping(), 0);
}

// Every result of a statement is read, so a stored routine's call leaves the
// connection ready; an error in a later result is a failure, not a success.
TEST_F(MysqlConnectTest, StoredRoutineResultsAreDrained) {
    db_->run("CREATE PROCEDURE two_sets() BEGIN SELECT 1 AS a UNION SELECT 2; SELECT 'second'; END");
    db_->run(
        "CREATE PROCEDURE fails_late() BEGIN SELECT 1 AS a; "
        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'late failure'; END");

    RecordSet rs;
    EXPECT_EQ(conn_->Select("call two_sets()", &rs), 2);
    EXPECT_EQ(rs.GetFieldNum(), 1);
    EXPECT_EQ(conn_->ExecQueryGetSingValue("select 'next'"), "next");

    RecordSet rs2;
    EXPECT_EQ(conn_->ExecQuery("call two_sets()", &rs2), 2);
    EXPECT_EQ(conn_->UpDate("call two_sets()"), 0);
    EXPECT_EQ(conn_->ExecQueryGetSingValue("select 'after update'"), "after update");

    RecordSet rs3;
    EXPECT_EQ(conn_->Select("call fails_late()", &rs3), -1);
    EXPECT_EQ(conn_->UpDate("call fails_late()"), -1);
    EXPECT_EQ(conn_->ExecQueryGetSingValue("select 'still usable'"), "still usable");
}

// The socket functions walk every result of a statement row by row.
TEST_F(MysqlConnectTest, SocketFetchWalksEveryResult) {
    using namespace LDSQL_MYSQL;
    db_->run("CREATE PROCEDURE three_rows() BEGIN SELECT 'a' UNION SELECT 'b'; SELECT 'c'; END");
    sql_socket* s = conn_->m_pSQLSocket;
    const std::string call = "call three_rows()";
    ASSERT_EQ(sql_select_query(s, call.c_str(), call.size()), 0);
    EXPECT_EQ(sql_num_rows(s), 2);
    std::string seen;
    for (int guard = 0; guard < 10; ++guard) {
        ASSERT_EQ(sql_fetch_row(s), 0);
        if (!s->row) break;
        seen += s->row[0];
    }
    EXPECT_EQ(seen, "abc");
    EXPECT_EQ(sql_finish_select_query(s), 0);
    const std::string next = "select 1";
    ASSERT_EQ(sql_query(s, next.c_str(), next.size()), 0);
    EXPECT_EQ(sql_num_fields(s), 1);
    EXPECT_EQ(sql_finish_query(s), 0);
    const std::string bad = "select * from no_such_table";
    EXPECT_EQ(sql_query(s, bad.c_str(), bad.size()), -1);
    EXPECT_NE(std::string(sql_error(s)).find("no_such_table"), std::string::npos);

    sql_socket unconnected{};
    EXPECT_EQ(sql_query(&unconnected, next.c_str(), next.size()), 1);
    EXPECT_EQ(sql_fetch_row(&unconnected), 1);
    EXPECT_STREQ(sql_error(&unconnected), "Ldsql_mysql: no connection to db");
    EXPECT_EQ(sql_check_error(2006), 1);
    EXPECT_EQ(sql_check_error(2013), 1);
    EXPECT_EQ(sql_check_error(1146), -1);
    EXPECT_EQ(sql_check_error(0), 0);
}

TEST_F(MysqlConnectTest, TransactionsCommitAndRollBack) {
    db_->run("CREATE TABLE tx (id INT PRIMARY KEY) ENGINE=InnoDB");
    auto count = [&] { return qt::scalar(db_->name(), "select count(*) from tx"); };

    ASSERT_EQ(conn_->Start_Transaction(), 0);
    ASSERT_EQ(conn_->Insert("insert into tx values (1)"), 0);
    EXPECT_EQ(count(), "0");  // not visible to another session yet
    ASSERT_EQ(conn_->Rollback(), 0);
    EXPECT_EQ(count(), "0");

    ASSERT_EQ(conn_->Start_Transaction(), 0);
    ASSERT_EQ(conn_->Insert("insert into tx values (2)"), 0);
    ASSERT_EQ(conn_->Insert("insert into tx values (3)"), 0);
    ASSERT_EQ(conn_->Commit(), 0);
    EXPECT_EQ(count(), "2");
}

// A session ended by the server: a statement of an open transaction fails as
// "no connection" (its earlier work is gone), and the next use opens the
// session again with utf8mb4 and the lenient sql_mode.
TEST_F(MysqlConnectTest, KilledConnectionInTransactionFailsAsLostThenReconnects) {
    db_->run("CREATE TABLE lost_tx (i INT) ENGINE=InnoDB");
    ASSERT_EQ(conn_->Start_Transaction(), 0);
    ASSERT_EQ(conn_->Insert("insert into lost_tx values (1)"), 0);
    dbtest::kill_session(*conn_);

    EXPECT_EQ(conn_->Insert("insert into lost_tx values (2)"), -1);
    EXPECT_EQ(conn_->LastResult(), 1);  // no connection, not an ordinary error
    EXPECT_EQ(conn_->Commit(), -1);     // nothing of the transaction is left to commit
    EXPECT_EQ(qt::scalar(db_->name(), "select count(*) from lost_tx"), "0");

    EXPECT_EQ(conn_->Insert("insert into lost_tx values (3)"), 0);
    EXPECT_EQ(qt::scalar(db_->name(), "select group_concat(i) from lost_tx"), "3");
    ExpectSessionSettings();
}

// The session ends between the last statement of a transaction and its
// COMMIT (or ROLLBACK): the end fails as "no connection", and the connection
// serves the next statement on a new session instead of failing it unsent.
TEST_F(MysqlConnectTest, SessionLostAtTheEndOfATransactionServesTheNextStatement) {
    db_->run("CREATE TABLE lost_end (i INT) ENGINE=InnoDB");
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "COMMIT" : "ROLLBACK");
        ASSERT_EQ(conn_->Start_Transaction(), 0);
        ASSERT_EQ(conn_->Insert("insert into lost_end values (1)"), 0);
        dbtest::kill_session(*conn_);
        EXPECT_EQ(commit ? conn_->Commit() : conn_->Rollback(), -1);
        EXPECT_EQ(conn_->LastResult(), 1);

        EXPECT_EQ(conn_->ExecQueryGetSingValue("select count(*) from lost_end"), "0");
        ExpectSessionSettings();
    }
}

// Outside a transaction a statement on an ended session either fails as "no
// connection" or runs once on a new session; never twice, never hanging.
TEST_F(MysqlConnectTest, KilledConnectionOutsideTransactionRunsEachStatementAtMostOnce) {
    db_->run("CREATE TABLE lost (i INT)");
    dbtest::kill_session(*conn_);
    int first = conn_->Insert("insert into lost values (1)");
    if (first != 0) {
        EXPECT_EQ(first, -1);
        EXPECT_EQ(conn_->LastResult(), 1);
    }
    EXPECT_EQ(conn_->Insert("insert into lost values (2)"), 0);
    EXPECT_EQ(qt::scalar(db_->name(), "select group_concat(i order by i) from lost"),
              first == 0 ? "1,2" : "2");
    ExpectSessionSettings();

    dbtest::kill_session(*conn_);
    EXPECT_EQ(conn_->Ping(), 0);  // the keep-alive opens the session again
    EXPECT_EQ(conn_->ExecQueryGetSingValue("select 5"), "5");
}

TEST_F(MysqlConnectTest, LenientSessionStoresEmptyTextInIntegerColumnAsZero) {
    db_->run("CREATE TABLE lenient (i INT, s VARCHAR(20))");
    EXPECT_EQ(conn_->Insert("insert into lenient values ('', \"a\\\\b\")"), 0);
    EXPECT_EQ(qt::scalar(db_->name(), "select concat(i, '|', s) from lenient"), "0|a\\b");
}

TEST_F(MysqlConnectTest, EscapedValuesRoundTripThroughInsertAndSelect) {
    db_->run("CREATE TABLE esc (id INT PRIMARY KEY, v VARCHAR(100))");
    const std::vector<std::string> values = {
        "plain",
        "O'Brien",
        "say \"hi\"",
        "C:\\path\\",
        "\\'",
        "\\\"'\\",
        "'; drop table esc; --",
        "中文 测试 “引号”",
        "emoji 😀",
        "tab\tnewline\n",
    };
    int id = 0;
    for (const std::string& v : values) {
        ++id;
        const std::string e = ReplaceQuotationMarks(ReplaceSlashMarks(v));
        const std::string quote = id % 2 ? "'" : "\"";
        ASSERT_EQ(conn_->Insert("insert into esc values (" + std::to_string(id) + ", " + quote + e +
                                quote + ")"),
                  0)
            << v;
        RecordSet rs;
        ASSERT_EQ(conn_->Select("select v from esc where v = '" + e + "'", &rs), 1) << v;
        EXPECT_EQ(rs[0]["v"], v);
    }
    EXPECT_EQ(qt::scalar(db_->name(), "select count(*) from esc"), std::to_string(values.size()));
}

TEST(MysqlConnect, ConnectionThatDidNotOpenFailsEveryStatement) {
    CMysqlConnect never;  // no Init, no Connect
    RecordSet rs;
    EXPECT_EQ(never.Select("select 1", &rs), -1);
    EXPECT_EQ(never.UpDate("update t set a = 1"), -1);
    EXPECT_EQ(never.Ping(), -1);
    EXPECT_EQ(never.ExecQueryGetSingValue("select 1"), "-1");
    EXPECT_STREQ(never.Get_server_info(), "");

    auto wrong = connection("", "not-the-password");
    EXPECT_EQ(wrong->Connect(), -1);
    EXPECT_EQ(wrong->Insert("select 1"), -1);
    EXPECT_EQ(wrong->Select("select 1", &rs), -1);
    wrong->CloseConnect();
    EXPECT_EQ(wrong->Select("select 1", &rs), -1);
}

TEST(MysqlConnect, ChangeDataTypeMapsClientCodes) {
    CMysqlConnect c;
    const std::vector<std::pair<int, E_DB_DATA_TYPE>> cases = {
        {0, DBDATA_TYPE_DECIMAL},     {1, DBDATA_TYPE_TINY},       {15, DBDATA_TYPE_VARCHAR},
        {16, DBDATA_TYPE_BIT},        {17, DBDATA_TYPE_NULL},      {100, DBDATA_TYPE_NULL},
        {245, DBDATA_TYPE_NULL},      {246, DBDATA_TYPE_NEWDECIMAL}, {252, DBDATA_TYPE_BLOB},
        {253, DBDATA_TYPE_VAR_STRING}, {255, DBDATA_TYPE_GEOMETRY}, {256, DBDATA_TYPE_NULL},
        {-1, DBDATA_TYPE_NULL},
    };
    for (auto [code, type] : cases) EXPECT_EQ(c.ChangeDataType(code), type) << code;
}

// A raw client connection, closed however the test ends.
using RawClient = std::unique_ptr<MYSQL, decltype(&mysql_close)>;

}  // namespace

// A statement given up at its time limit is ended on the server, so that its
// write cannot land after its failure was reported.  When the kill's own
// connection is refused (here the account is at its connection limit), the
// kill is tried again before the connection's next use.
TEST(MysqlConnectGivenUp, AStatementWhoseKillWasRefusedIsEndedByALaterTry) {
    dbtest::ScratchDb db("givenup");
    db.run("CREATE TABLE given_up (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
    db.run("INSERT INTO given_up VALUES (1, 0)");
    const auto& t = qt::testdb();
    struct Account {
        explicit Account(const std::string& database) {
            qt::exec("", "DROP USER IF EXISTS 'given_up'@'%'");
            EXPECT_EQ(qt::exec("", "CREATE USER 'given_up'@'%' IDENTIFIED BY 'pw' WITH MAX_USER_CONNECTIONS 2"), "");
            EXPECT_EQ(qt::exec("", "GRANT ALL ON `" + database + "`.* TO 'given_up'@'%'"), "");
        }
        ~Account() { qt::exec("", "DROP USER IF EXISTS 'given_up'@'%'"); }
    } account(db.name());

    CMysqlConnect conn;
    conn.m_nTimeLimit = 2;
    conn.Init(t.host, static_cast<int>(t.port), "given_up", "pw", db.name());
    ASSERT_EQ(conn.Connect(), 0);
    RawClient holder(qt::raw_connect(db.name()), mysql_close);
    ASSERT_NE(holder, nullptr);
    for (const char* sql : {"START TRANSACTION", "SELECT v FROM given_up WHERE id = 1 FOR UPDATE"}) {
        ASSERT_EQ(mysql_query(holder.get(), sql), 0) << mysql_error(holder.get());
        mysql_free_result(mysql_store_result(holder.get()));
    }
    // The account's second connection: the kill's connection is refused.
    RawClient second(mysql_init(nullptr), mysql_close);
    ASSERT_NE(mysql_real_connect(second.get(), t.host.c_str(), "given_up", "pw", db.name().c_str(), t.port, nullptr,
                                 0),
              nullptr)
        << mysql_error(second.get());

    EXPECT_EQ(conn.UpDate("update given_up set v = 1 where id = 1"), -1);
    EXPECT_EQ(conn.LastResult(), 1);
    const std::string waiting =
        "select count(*) from information_schema.processlist where info like 'update given_up%'";
    EXPECT_EQ(qt::scalar("", waiting), "1") << "the given-up statement should still wait";

    const std::string second_session = std::to_string(mysql_thread_id(second.get()));
    second.reset();
    // The server counts the closed connection until its session has ended.
    EXPECT_TRUE(qt::wait_until([&] {
        return qt::scalar("", "select count(*) from information_schema.processlist where id = " + second_session) ==
               "0";
    })) << "the account's second session did not end";
    conn.Ping();  // tries the kill again first
    std::string left = "1";
    for (int i = 0; i < 500 && (left = qt::scalar("", waiting)) != "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(left, "0") << "the given-up statement was not ended";
    ASSERT_EQ(mysql_query(holder.get(), "COMMIT"), 0);
    holder.reset();
    EXPECT_EQ(qt::scalar(db.name(), "select v from given_up where id = 1"), "0");
}

namespace {

// The client library looks for option files in MYSQL_HOME as it was when the
// library started: this program names a folder of its own before any
// connection, removed at its end.  Its my.cnf holds what a test writes, while
// that test runs (OptionFile).
class OptionFolder {
public:
    OptionFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "optionsXXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        dir_ = pattern;
        unsetenv("MARIADB_HOME");  // read in place of MYSQL_HOME
        setenv("MYSQL_HOME", dir_.c_str(), 1);
    }
    ~OptionFolder() {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    OptionFolder(const OptionFolder&) = delete;
    OptionFolder& operator=(const OptionFolder&) = delete;

    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};
const OptionFolder g_options;

// The option file's text while the object lives; the file and every file
// named by path() are gone afterwards, however the test ends.
class OptionFile {
public:
    explicit OptionFile(const std::string& text) {
        if (g_options.dir().empty()) return;
        ok_ = static_cast<bool>(std::ofstream(path("my.cnf")) << text);
    }
    ~OptionFile() {
        for (const std::string& f : made_) std::remove(f.c_str());
    }
    OptionFile(const OptionFile&) = delete;
    OptionFile& operator=(const OptionFile&) = delete;

    bool ok() const { return ok_; }
    // A file of the option folder, removed with the option file.
    std::string path(const std::string& name) {
        made_.push_back(g_options.dir() + "/" + name);
        return made_.back();
    }

private:
    bool ok_ = false;
    std::vector<std::string> made_;
};

}  // namespace

// The client reads the option file's group "Didazura" (its init-command sets a
// session variable the connection reads back).  LOAD DATA LOCAL lets the
// server read a file of the client's: the layer's connections refuse it even
// where that group turns it on (a plain client with it on shows the server
// takes it).
TEST(MysqlConnectLocalFiles, LoadDataLocalIsRefusedWhateverTheOptionFileSays) {
    dbtest::ScratchDb db("localfile");
    db.run("CREATE TABLE loaded (line VARCHAR(64))");
    OptionFile options("[Didazura]\nlocal-infile=1\ninit-command=SET @option_group='Didazura'\n");
    ASSERT_TRUE(options.ok());
    const std::string data = options.path("data.txt");
    std::ofstream(data) << "secret\n";
    const std::string load = "LOAD DATA LOCAL INFILE '" + data + "' INTO TABLE loaded";

    MYSQL* plain = qt::raw_connect(db.name());
    ASSERT_NE(plain, nullptr);
    unsigned int on = 1;
    mysql_options(plain, MYSQL_OPT_LOCAL_INFILE, &on);
    const bool server_takes_it = mysql_query(plain, load.c_str()) == 0;
    mysql_close(plain);
    db.run("DELETE FROM loaded");

    auto conn = dbtest::connection(db.name());
    ASSERT_EQ(conn->Connect(), 0);
    EXPECT_EQ(conn->ExecQueryGetSingValue("select @option_group"), "Didazura") << "the option file was not read";
    EXPECT_EQ(conn->Insert(load), -1);
    EXPECT_EQ(qt::scalar(db.name(), "select count(*) from loaded"), "0");
    EXPECT_EQ(conn->ExecQueryGetSingValue("select 5"), "5");  // the connection serves on
    if (!server_takes_it) GTEST_SKIP() << "the test server refuses LOAD DATA LOCAL itself";
}

// The client's default socket file leads to no server here, and the option
// files name another protocol or another host: the layer's connection to
// "localhost", or to no address, goes over TCP to the port it is given, as
// the console's does, and meets the server on that port (which sees it come
// over TCP).
TEST(MysqlConnectAddress, LocalhostAndNoAddressMeanTheServerOnThePortGiven) {
    const std::string nowhere = "socket=" + g_options.dir() + "/no-server-here.sock\n";
    const std::vector<std::string> files = {
        "[client]\n" + nowhere,
        "[client]\nprotocol=socket\n" + nowhere,
        "[client-server]\nprotocol=SOCKET\n" + nowhere,
        "[client-mariadb]\nprotocol=pipe\n" + nowhere,
        "[Didazura]\nprotocol=socket\n" + nowhere,
        "[Didazura]\nprotocol=memory\n" + nowhere,
        "[client]\nhost=no-such-host.invalid\n",
        "[client]\nhost=localhost\nprotocol=socket\n" + nowhere,
    };
    const auto& t = qt::testdb();
    for (const std::string& file : files) {
        OptionFile options(file);
        ASSERT_TRUE(options.ok());
        for (const char* host : {"localhost", "", "127.0.0.1"}) {
            SCOPED_TRACE("address '" + std::string(host) + "', option file:\n" + file);
            CMysqlConnect c;
            c.Init(host, static_cast<int>(t.port), t.user, t.password, "");
            ASSERT_EQ(c.Connect(), 0);
            EXPECT_EQ(c.ExecQueryGetSingValue("select @@port"), std::to_string(t.port));
            EXPECT_EQ(c.ExecQueryGetSingValue("select host like '127.0.0.1:%' from information_schema.processlist "
                                              "where id = connection_id()"),
                      "1");
            c.CloseConnect();
        }
    }
}
