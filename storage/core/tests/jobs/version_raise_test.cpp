// A roster set and a vCard set through a real didazura while another client
// holds the row of the version the set raises (the owner's roster_version,
// an enterprise's OrganizeVersion): the set is answered within the raise's
// lock wait, and so is the next request on its connection; the raise it
// owes is made by the next read once the row is let go, also when the server
// was stopped and started again in between.  A card read meanwhile is
// answered at once, its side raise waiting for no lock.
#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "jabberd.h"
#include "jobs_fixture.h"
#include "testdb.h"

namespace {

using namespace jobs_test;
namespace qt = quillon::testing;

const void *const g_env = private_organisation("_raise");

// The longest a version raise waits for its row, and what a busy machine
// may add to an answer that comes after it.
constexpr int kRaiseLockWaitMs = 2000;
constexpr int kSlackMs = 3000;

const char kUserName[] =
    "<xdb type='get' to='acme.test' from='sm' ns='get:jid:username' id='u'><temp jid='bob@acme.test'/></xdb>";

std::string packet(const char *type, const char *ns, const std::string &body) {
    return std::string("<xdb type='") + type + "' to='alice@acme.test' from='sm' ns='" + ns + "' id='v'>" + body +
           "</xdb>";
}

// Attribute `name` of the element at `path` below an answer's root ("" when
// absent).
std::string child_attr(const std::string &line, const char *path, const char *name) {
    xmlnode x = xmlnode_str(line.c_str(), static_cast<int>(line.size()));
    xmlnode at = x ? xmlnode_get_tag(x, path) : nullptr;
    const char *v = at ? xmlnode_get_attrib(at, name) : nullptr;
    std::string r = v ? v : "";
    xmlnode_free(x);
    return r;
}

// What a case holds and sends, and what its read answers once the raise
// landed.
struct Case {
    const char *name;
    const char *hold;  // locks the row of the version on orb5
    std::string set, read;
    const char *versioned;  // the element of the read that carries `ver`
    const char *version;    // the version it answers
    const char *shows;      // a text of the read that shows the set
    const char *counter;    // the raised counter as a query
    const char *raised;     // its value once the raise landed
    bool read_needs_the_raise;  // a read while the row is held is an error
};

const Case kCases[] = {
    {"roster", "select roster_version from t_syn_vcard_temp where owner_jid = 'alice@acme.test' for update",
     packet("set", "jabber:iq:roster", "<query xmlns='jabber:iq:roster'><item jid='dave@acme.test'/></query>"),
     packet("get", "jabber:iq:roster", ""), "query", "4", "dave@acme.test",
     "select roster_version from t_syn_vcard_temp where owner_jid = 'alice@acme.test'", "4", true},
    {"vCard", "select OrganizeVersion from t_enterprise where AccountID = 11 for update",
     packet("set", "vcard-temp", "<vCard ver='6'><NICKNAME>Ally</NICKNAME></vCard>"), packet("get", "vcard-temp", ""),
     "vCard", "6", ">Ally<", "select group_concat(OrganizeVersion order by AccountID) from t_enterprise",
     "8,8,8,8,8", false},
};

class VersionRaiseTest : public ::testing::TestWithParam<bool> {
protected:
    // The organisation with alice's card and versions, nothing owed, and a
    // server started on it.
    void Prepare() {
        LetGo();
        server_.reset();
        ASSERT_EQ(reset_organisation(), "");
        orb_exec("update t_enterprise set OrganizeVersion = 7");
        orb_exec("delete from t_syn_vcard_temp where PID = 101");
        orb_exec("insert into t_syn_vcard_temp (PID, owner_jid, vcard_version, roster_version) values "
                 "(101, 'alice@acme.test', 5, 3)");
        orb_exec("delete from t_user_info where PID = 101");
        orb_exec("insert into t_user_info (PID, AccountID, NickName) values (101, 10, 'al')");
        orb_exec("delete from t_enterprise_info where AccountID = 10");
        orb_exec("insert into t_enterprise_info (AccountID, Province, City, Addr) values (10, 'P', 'C', 'A')");
        quillon_exec("delete from t_syn_roster_item where owner_jid = 'alice@acme.test'");
        // Raises a case left owed (the tables' rows), where the tables exist.
        qt::exec(orb5(), "delete from t_enterprise_unraised");
        qt::exec(quillondb(), "delete from t_syn_roster_unraised");
        Start();
    }
    void TearDown() override {
        if (holder_) mysql_close(holder_);
    }
    void Start() {
        server_ = std::make_unique<Didazura>(ledgra_block(2, 2));
        ASSERT_TRUE(server_->ok()) << server_->error();
    }
    void Hold(const char *sql) {
        holder_ = qt::raw_connect(orb5());
        ASSERT_NE(holder_, nullptr);
        ASSERT_EQ(mysql_query(holder_, "start transaction"), 0) << mysql_error(holder_);
        ASSERT_EQ(mysql_query(holder_, sql), 0) << mysql_error(holder_);
        mysql_free_result(mysql_store_result(holder_));
    }
    // The row is free when this returns: a closed connection's transaction
    // ends on the server some time after the close, and a read meanwhile
    // would find the row still held.
    void LetGo() {
        if (holder_) {
            EXPECT_EQ(mysql_query(holder_, "rollback"), 0) << mysql_error(holder_);
            mysql_close(holder_);
        }
        holder_ = nullptr;
    }

    std::unique_ptr<Didazura> server_;
    MYSQL *holder_ = nullptr;
};

// The parameter: the server is stopped while the row is held and started
// again once it is let go.
TEST_P(VersionRaiseTest, ASetWhoseVersionRowIsHeldIsAnsweredAndReadLaterUnderANewVersion) {
    const bool restart = GetParam();
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Prepare());
        const std::string before = orb(c.counter);
        ASSERT_NO_FATAL_FAILURE(Hold(c.hold));
        Connection client(server_->socket());
        ASSERT_TRUE(client.ok());
        const auto sent = std::chrono::steady_clock::now();
        const std::string set = client.call(c.set, kRaiseLockWaitMs + kSlackMs);
        const std::string name = set.empty() ? "" : client.call(kUserName, kSlackMs);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        EXPECT_EQ(attr(set, "type"), "result") << "not answered while the row was held: " << set;
        EXPECT_NE(name.find("UserName="), std::string::npos) << "the next request on the connection waited: " << name;
        EXPECT_LT(ms.count(), kRaiseLockWaitMs + kSlackMs);
        EXPECT_EQ(orb(c.counter), before) << "raised through the held row";
        if (c.read_needs_the_raise) {
            const std::string read = Connection(server_->socket()).call(c.read, kRaiseLockWaitMs + kSlackMs);
            EXPECT_EQ(attr(read, "type"), "error") << "a version read while its raise is owed: " << read;
        } else {
            // A read that makes the owed raise on the side waits for no row
            // lock: the held row would hold up every such read.
            const auto asked = std::chrono::steady_clock::now();
            const std::string read = Connection(server_->socket()).call(c.read, kRaiseLockWaitMs + kSlackMs);
            const auto read_ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
            EXPECT_EQ(attr(read, "type"), "result") << read;
            EXPECT_LT(read_ms.count(), kRaiseLockWaitMs) << "a read waited for the held row";
        }

        if (restart) {
            ASSERT_TRUE(server_->kill(SIGTERM));
            ASSERT_TRUE(server_->wait_ended(20000));
            EXPECT_EQ(server_->exit_code(), 0) << server_->log();
        }
        LetGo();
        if (restart) {
            ASSERT_NO_FATAL_FAILURE(Start());
        }
        EXPECT_EQ(orb(c.counter), before) << "raised without a read";
        const std::string read = Connection(server_->socket()).call(c.read);
        EXPECT_EQ(attr(read, "type"), "result") << read;
        EXPECT_EQ(orb(c.counter), c.raised);
        EXPECT_EQ(child_attr(read, c.versioned, "ver"), c.version) << read;
        EXPECT_NE(read.find(c.shows), std::string::npos) << read;
        // Raised once: a second read finds nothing owed.
        Connection(server_->socket()).call(c.read);
        EXPECT_EQ(orb(c.counter), c.raised);
    }
}

INSTANTIATE_TEST_SUITE_P(StayingUpOrRestarted, VersionRaiseTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return std::string(p.param ? "Restarted" : "StayingUp");
                         });

}  // namespace
