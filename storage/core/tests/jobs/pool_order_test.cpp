// Requests that need connections of both pools, in a real didazura with small
// pools, while a second client holds a table: none of them holds a connection
// of one pool while it waits for the other's, so each answers within seconds
// of the table's release (not after the statement limit), with its data.
#include <gtest/gtest.h>
#include <mysql.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jobs_fixture.h"
#include "testdb.h"

namespace {

using namespace jobs_test;
namespace qt = quillon::testing;
using Clock = std::chrono::steady_clock;

const void *const g_env = private_organisation("_poolorder");

// Well below the statement limit (60 s), which a request stalled by another
// one's connection would wait out.
constexpr auto kPromptly = std::chrono::seconds(10);

std::string vcard_set(const std::string &owner, const std::string &name) {
    return "<xdb type='set' to='" + owner + "' from='sm' ns='vcard-temp' id='v'><vCard><FN>" + name +
           "</FN><ORG><PSIGN>" + name + "</PSIGN></ORG></vCard></xdb>";
}

std::string roster_get(const std::string &owner) {
    return "<xdb type='get' to='" + owner + "' from='sm' ns='jabber:iq:roster' id='r'/>";
}

std::string offline_get(const std::string &owner) {
    return "<xdb type='get' to='" + owner + "' from='sm' ns='jabber:x:offline' id='o'/>";
}

// A request no handler takes: answered at once, without a connection.
const char kUnknown[] = "<xdb type='get' to='alice@acme.test' from='sm' ns='quillon:none' id='n'/>";

// A query's value once `done` holds for it, or its last value after `limit`.
template <class Done>
std::string eventually(const std::string &sql, Done done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    std::string value;
    while (!done(value = qt::scalar("", sql)) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return value;
}

class PoolOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(reset_organisation(), "");
        // Cards for alice, bob and carol; alice and bob have each other as contacts.
        orb_exec("DELETE FROM t_user_info");
        orb_exec("DELETE FROM t_syn_vcard_temp");
        orb_exec("INSERT INTO t_user_info (PID, AccountID) VALUES (101, 10), (102, 10), (103, 10)");
        orb_exec("INSERT INTO t_syn_vcard_temp (PID, owner_jid, vcard_version) VALUES "
                 "(101, 'alice@acme.test', 1), (102, 'bob@acme.test', 1), (103, 'carol@acme.test', 1)");
        quillon_exec("DELETE FROM t_syn_roster_item");
        quillon_exec("INSERT INTO t_syn_roster_item (owner_jid, item_jid, itemnode) VALUES "
                     "('alice@acme.test', 'bob@acme.test', '<item jid=\"bob@acme.test\" subscription=\"both\"/>'), "
                     "('bob@acme.test', 'alice@acme.test', '<item jid=\"alice@acme.test\" subscription=\"both\"/>')");
        holder_ = qt::raw_connect(quillondb());
        ASSERT_NE(holder_, nullptr);
    }
    void TearDown() override {
        if (holder_) mysql_close(holder_);
    }

    void Start(int orb_connections, int quillon_connections) {
        server_ = std::make_unique<Didazura>(ledgra_block(orb_connections, quillon_connections));
        ASSERT_TRUE(server_->ok()) << server_->error();
    }
    void Hold(const char *sql) { ASSERT_EQ(mysql_query(holder_, sql), 0) << mysql_error(holder_); }
    // True once a statement of the module like `info` waits on quillondb.
    bool Waiting(const std::string &info) {
        return eventually("select count(*) from information_schema.processlist where db = '" + quillondb() +
                              "' and info like '" + info + "'",
                          [](const std::string &n) { return n != "0"; }, std::chrono::seconds(5)) != "0";
    }
    // Every request sent so far was read: a request that needs no connection,
    // sent after them, is answered.
    void Barrier() {
        Connection c(server_->socket());
        EXPECT_EQ(attr(c.call(kUnknown), "type"), "error");
    }

    MYSQL *holder_ = nullptr;
    std::unique_ptr<Didazura> server_;
};

// A roster get holds its quillondb connection while the contacts' table is
// held; a vCard set comes meanwhile.  Taken in opposite orders, each would
// hold the connection the other waits for until the statement limit.  The
// set stores its card at once and its signature's history once the get is
// done.
TEST_F(PoolOrderTest, RosterGetAndCardSetAnswerSoonAfterTheTableIsReleased) {
    Start(1, 1);
    Hold("LOCK TABLES t_syn_roster_item WRITE");
    Connection roster(server_->socket());
    roster.send(roster_get("alice@acme.test"));
    ASSERT_TRUE(Waiting("select item_jid%t_syn_roster_item%"));
    Connection card(server_->socket());
    card.send(vcard_set("bob@acme.test", "Bob Stored"));
    Barrier();
    // The set needs quillondb only for the signature's history, after its
    // card is stored on orb5: the roster get, which waits on quillondb and
    // holds no orb5 connection meanwhile, keeps neither the card nor its
    // counter waiting.  Only the history row waits for the table.
    EXPECT_EQ(eventually("select UserName from " + orb5() + ".t_user where PID = 102",
                         [](const std::string &v) { return v == "Bob Stored"; }, std::chrono::seconds(10)),
              "Bob Stored");
    EXPECT_EQ(qdb("select count(*) from t_syn_user_psign where JID = 'bob@acme.test'"), "0");

    Hold("UNLOCK TABLES");
    const auto released = Clock::now();
    const int limit_ms = static_cast<int>(std::chrono::milliseconds(kPromptly).count());
    const std::vector<std::string> listed_lines = roster.lines(1, limit_ms);
    const std::vector<std::string> stored_lines = card.lines(1, limit_ms);
    const std::string listed = listed_lines.empty() ? "" : listed_lines[0];
    const std::string stored = stored_lines.empty() ? "" : stored_lines[0];
    EXPECT_LT(Clock::now() - released, kPromptly);
    EXPECT_EQ(attr(listed, "type"), "result") << listed;
    EXPECT_NE(listed.find("bob@acme.test"), std::string::npos) << listed;
    EXPECT_EQ(attr(stored, "type"), "result") << stored;
    EXPECT_EQ(orb("select UserName from t_user where PID = 102"), "Bob Stored");
    EXPECT_EQ(qdb("select Content from t_syn_user_psign where JID = 'bob@acme.test'"), "Bob Stored");
}

// More clients than connections, each sending requests that need one or both
// pools while the contacts' table is held: once it is released every request
// is answered promptly, and every card set is stored.
TEST_F(PoolOrderTest, AMixedLoadOfMoreClientsThanConnectionsIsAnsweredSoonAfterTheRelease) {
    Start(2, 1);
    Hold("LOCK TABLES t_syn_roster_item WRITE");
    const std::vector<std::string> owners = {"alice@acme.test", "bob@acme.test", "carol@acme.test"};
    std::vector<std::unique_ptr<Connection>> clients;
    std::vector<std::string> sets;
    for (int round = 0; round < 3; ++round) {
        for (const std::string &owner : owners) {
            SCOPED_TRACE(owner);
            clients.push_back(std::make_unique<Connection>(server_->socket()));
            clients.back()->send(roster_get(owner));
            clients.push_back(std::make_unique<Connection>(server_->socket()));
            sets.push_back("Card " + std::to_string(round) + " of " + owner);
            clients.back()->send(vcard_set(owner, sets.back()));
            clients.push_back(std::make_unique<Connection>(server_->socket()));
            clients.back()->send(offline_get(owner));
        }
    }
    ASSERT_TRUE(Waiting("select item_jid%t_syn_roster_item%"));
    Barrier();

    Hold("UNLOCK TABLES");
    const auto released = Clock::now();
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(i);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kPromptly - (Clock::now() - released));
        const std::vector<std::string> lines = clients[i]->lines(1, static_cast<int>(std::max<long long>(left.count(), 1)));
        ASSERT_EQ(lines.size(), 1u) << "no answer within " << kPromptly.count() << " s of the release";
        EXPECT_EQ(attr(lines[0], "type"), "result") << lines[0];
    }
    EXPECT_LT(Clock::now() - released, kPromptly);
    EXPECT_EQ(orb("select count(*) from t_user where UserName like 'Card % of %'"), "3");
}

}  // namespace
