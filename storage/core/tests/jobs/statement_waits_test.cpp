// The storage module in a real didazura while one of its statements waits
// for MariaDB (a table held by a second client, or commits held back):
// other requests and the client listener are served meanwhile, a transaction
// runs on one connection from its start to its commit, a connection lost
// in the middle of the wait is reported and serves the next request, and a
// stop ends the wait and answers its request.
#include <gtest/gtest.h>
#include <mysql.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jobs_fixture.h"
#include "stop_bound.h"
#include "testdb.h"
#include "wait_until.h"

namespace {

using namespace jobs_test;
namespace qt = quillon::testing;

const void *const g_env = private_organisation("_waits");

const char kSysInfo[] =
    "<xdb type='get' to='im.test' from='sm' ns='jabber:iq:getsysinfo' id='q'><type>serverversion</type></xdb>";
const char kUserName[] =
    "<xdb type='get' to='acme.test' from='sm' ns='get:jid:username' id='u'><temp jid='bob@acme.test'/></xdb>";

// An offline store of `messages` messages for carol (several go in together).
std::string store(const std::string &id, int messages) {
    std::string packet = "<xdb type='set' to='carol@acme.test' from='sm' ns='jabber:x:offline' id='" + id + "'>";
    for (int i = 0; i < messages; ++i)
        packet += "<message from='alice@acme.test/pc' to='carol@acme.test' id='" + id + std::to_string(i) +
                  "'><body>text</body></message>";
    return packet + "</xdb>";
}

std::string stored_rows() { return qdb("select count(*) from t_syn_offline_msg"); }

// A query's value once `done` holds for it, or its last value after 5 s.
template <class Done>
std::string eventually(const std::string &sql, Done done) {
    std::string value;
    for (int i = 0; i < 500 && !done(value = qt::scalar("", sql)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return value;
}

// The client listener takes a connection and closes it again within a second.
bool listener_answers(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool closed = false;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        pollfd p{fd, POLLIN, 0};
        char c;
        closed = ::poll(&p, 1, 1000) == 1 && ::read(fd, &c, 1) <= 0;
    }
    ::close(fd);
    return closed;
}

class StatementWaitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(reset_organisation(), "");
        holder_ = qt::raw_connect(quillondb());
        ASSERT_NE(holder_, nullptr);
    }
    void TearDown() override {
        if (holder_) mysql_close(holder_);
    }

    // didazura with pools of `connections`, and a client listener on `port`
    // when it is not 0.
    void Start(int connections, int port = 0) {
        std::string services;
        if (port)
            services = "<service id='c2s'><pthcsock><ip port='" + std::to_string(port) +
                       "'>127.0.0.1</ip></pthcsock></service>";
        server_ = std::make_unique<Didazura>(ledgra_block(connections, connections), services);
        ASSERT_TRUE(server_->ok()) << server_->error();
        writer_ = std::make_unique<Connection>(server_->socket());
        ASSERT_TRUE(writer_->ok());
    }
    // The second client runs the statements, then the writer's request goes
    // out; the server session of the module's statement matching `waiting`
    // (a LIKE pattern) once it waits, "" when none did within 5 s.
    std::string HoldAndSend(const std::vector<std::string> &hold, const std::string &request,
                            const std::string &waiting) {
        for (const std::string &sql : hold) {
            EXPECT_EQ(mysql_query(holder_, sql.c_str()), 0) << sql << ": " << mysql_error(holder_);
            mysql_free_result(mysql_store_result(holder_));
        }
        writer_->send(request);
        return eventually("select id from information_schema.processlist where db = '" + quillondb() +
                              "' and info like '" + waiting + "'",
                          [](const std::string &id) { return !id.empty(); });
    }
    void Release(const char *sql) { EXPECT_EQ(mysql_query(holder_, sql), 0) << mysql_error(holder_); }
    // The second client lets go; the writer's request is answered as stored
    // and `rows` messages are kept.
    void ReleaseAndExpectStored(const char *sql, const char *rows) {
        EXPECT_EQ(WriterAnswer(0), "") << "answered while its statement waits";
        Release(sql);
        const std::string stored = WriterAnswer();
        EXPECT_EQ(attr(stored, "type"), "result") << stored;
        EXPECT_EQ(stored_rows(), rows);
    }
    // The writer's answer: "" while none came within timeout_ms.
    std::string WriterAnswer(int timeout_ms = 10000) {
        auto lines = writer_->lines(1, timeout_ms);
        return lines.empty() ? "" : lines[0];
    }

    MYSQL *holder_ = nullptr;
    std::unique_ptr<Didazura> server_;
    std::unique_ptr<Connection> writer_;
};

TEST_F(StatementWaitsTest, OtherRequestsAndTheListenerAreServedWhileAStatementWaits) {
    // The port is free when chosen, but another program may take it before
    // didazura binds it: didazura then says so, and starts again on another.
    int port = 0;
    for (int tries = 0; tries < 5; ++tries) {
        port = qt::free_port();
        Start(2, port);
        std::string log;
        ASSERT_TRUE(qt::wait_until([&] {
            log = server_->log();
            return log.find("client listener on") != std::string::npos ||
                   log.find("cannot listen for clients") != std::string::npos;
        })) << log;
        if (log.find("cannot listen for clients") == std::string::npos) break;
    }
    ASSERT_NE(HoldAndSend({"LOCK TABLES t_syn_offline_msg WRITE"}, store("w", 1), "insert into%t_syn_offline_msg%"),
              "");
    Connection reader(server_->socket());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string info = reader.call(kSysInfo);
        EXPECT_EQ(attr(info, "type"), "result") << info;
        EXPECT_NE(info.find(">1.0<"), std::string::npos) << info;
        const std::string name = reader.call(kUserName);
        EXPECT_NE(name.find("UserName="), std::string::npos) << name;
    }
    EXPECT_TRUE(listener_answers(port));
    ReleaseAndExpectStored("UNLOCK TABLES", "1");
}

// The messages of one request go in together: every insert runs on the
// connection that started the transaction, which commits them, while other
// requests are served on the pool's other connection.  Each insert waits a
// moment in MariaDB (a trigger that notes the session and sleeps), so the
// other requests come in the middle of the transaction.
TEST_F(StatementWaitsTest, ATransactionRunsOnOneConnectionFromStartToCommit) {
    struct Trigger {
        Trigger() {
            EXPECT_EQ(qt::exec(quillondb(), "create table insert_sessions (session bigint) engine=Aria"), "");
            EXPECT_EQ(qt::exec(quillondb(), "create trigger offline_insert_session before insert on t_syn_offline_msg "
                                            "for each row begin insert into insert_sessions values (connection_id()); "
                                            "do sleep(0.3); end"),
                      "");
        }
        ~Trigger() {
            qt::exec(quillondb(), "drop trigger if exists offline_insert_session");
            qt::exec(quillondb(), "drop table if exists insert_sessions");
        }
    } trigger;
    Start(2);
    writer_->send(store("t", 3));
    ASSERT_NE(eventually("select count(*) from " + quillondb() + ".insert_sessions",
                         [](const std::string &n) { return n == "1"; }),
              "0");
    Connection reader(server_->socket());
    int served = 0;
    std::string stored;
    while ((stored = WriterAnswer(0)).empty() && served < 20) {
        const std::string info = reader.call(kSysInfo);
        EXPECT_EQ(attr(info, "type"), "result") << info;
        ++served;
    }
    EXPECT_GT(served, 1) << "other requests were not served while the transaction ran";
    if (stored.empty()) stored = WriterAnswer();
    EXPECT_EQ(attr(stored, "type"), "result") << stored;
    EXPECT_EQ(stored_rows(), "3");
    EXPECT_EQ(qdb("select count(distinct session) from insert_sessions"), "1");
    EXPECT_EQ(qdb("select count(*) from insert_sessions"), "3");
}

// Pools of one connection: the one whose session ends while its statement
// waits answers that request with an error (nothing was stored), and serves
// the next requests.
TEST_F(StatementWaitsTest, AConnectionLostDuringAWaitIsReportedAndServesTheNextRequest) {
    Start(1);
    const std::string session =
        HoldAndSend({"LOCK TABLES t_syn_offline_msg WRITE"}, store("lost", 1), "insert into%t_syn_offline_msg%");
    ASSERT_NE(session, "");
    ASSERT_EQ(qt::exec("", "KILL CONNECTION " + session), "");
    const std::string lost = WriterAnswer();
    Release("UNLOCK TABLES");
    EXPECT_EQ(attr(lost, "type"), "error") << lost;
    EXPECT_EQ(stored_rows(), "0");

    const std::string stored = writer_->call(store("next", 1));
    EXPECT_EQ(attr(stored, "type"), "result") << stored;
    EXPECT_EQ(stored_rows(), "1");
    const std::string info = writer_->call(kSysInfo);
    EXPECT_EQ(attr(info, "type"), "result") << info;
}

// A stop (SIGTERM) while a roster set's delete waits on the owner's rows,
// held by another client for longer than the stop may take: the statement is
// ended, the set answered with an error (nothing stored), and the server
// ends within its bound with exit code 0.
TEST_F(StatementWaitsTest, AStopEndsAStatementWaitingOnARowLockAndAnswersItsRequest) {
    quillon_exec("delete from t_syn_roster_item where owner_jid = 'alice@acme.test'");
    quillon_exec("insert into t_syn_roster_item (owner_jid, item_jid, itemnode) values ('alice@acme.test', "
                 "'bob@acme.test', '<item jid=\"bob@acme.test\"/>')");
    Start(1);
    const std::string set = "<xdb type='set' to='alice@acme.test' from='sm' ns='jabber:iq:roster' id='s'>"
                            "<query xmlns='jabber:iq:roster'><item jid='dave@acme.test'/></query></xdb>";
    ASSERT_NE(HoldAndSend({"start transaction",
                           "select * from t_syn_roster_item where owner_jid = 'alice@acme.test' for update"},
                          set, "delete from t_syn_roster_item%"),
              "");
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(server_->kill(SIGTERM));
    const std::string answer = WriterAnswer(kImServerStopSeconds * 1000);
    const bool ended = server_->wait_ended((kImServerStopSeconds + 5) * 1000);
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - signalled);
    Release("rollback");
    EXPECT_EQ(attr(answer, "type"), "error") << "the waiting request was not answered: " << answer << server_->log();
    ASSERT_TRUE(ended);
    EXPECT_EQ(server_->exit_code(), 0) << server_->log();
    EXPECT_LT(took.count(), kImServerStopSeconds);
    EXPECT_EQ(qdb("select group_concat(item_jid) from t_syn_roster_item where owner_jid = 'alice@acme.test'"),
              "bob@acme.test");
}

}  // namespace
