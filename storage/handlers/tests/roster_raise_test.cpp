// The roster version of a stored change whose raise cannot land at once: the
// organisation pool's only connection held by another request on the core,
// past the time a take waits for it, or by the caller itself.  The change is
// answered after one try and the raise it owes is made by the owner's next
// roster request.  In process, on real pools of one connection.
#include "DBConnectPool.h"
#include "host.h"
#include "ledgra.h"
#include "module_state.h"
#include "profile_fixture.h"
#include "testdb.h"
#include "xdb_roster.h"

#include <gtest/gtest.h>
#include <pth.h>

#include <chrono>
#include <functional>
#include <string>

namespace {

using profile_test::Node;
namespace qt = quillon::testing;

const std::string kSuffix = "_roster_raise";
const std::string kOrb5 = "orb5" + kSuffix;
const std::string kQuillon = "quillondb" + kSuffix;

// How long a take of these pools waits for a connection given back.
constexpr int kTakeWaitSeconds = 1;

// Waits on the core's thread, letting its other threads run, until `done`
// holds; false when it still does not after `ms`.
bool core_wait_until(const std::function<bool()> &done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        pth_nap(pth_time(0, 10000));
    }
    return true;
}

// A request handled for `owner` on a thread of its own of the server core.
class CoreRequest {
public:
    CoreRequest(mcall handler, const char *request, const char *owner)
        : handler_(handler), owner_(owner), x_(xmlnode_str(request, -1)) {
        thread_ = static_cast<pth_t>(jabberd::host::spawn("request", &CoreRequest::Run, this, true));
    }
    ~CoreRequest() {
        if (thread_) pth_join(thread_, nullptr);
    }
    CoreRequest(const CoreRequest &) = delete;
    CoreRequest &operator=(const CoreRequest &) = delete;

    bool ok() const { return thread_ != nullptr && x_ != nullptr; }
    bool Answered(int ms) { return core_wait_until([this] { return done_; }, ms); }
    result outcome() const { return outcome_; }

private:
    static void *Run(void *arg) {
        auto *self = static_cast<CoreRequest *>(arg);
        self->outcome_ = self->handler_(self->x_.get(), self->owner_);
        self->done_ = true;
        return nullptr;
    }
    mcall handler_;
    const char *owner_;
    Node x_;
    pth_t thread_ = nullptr;
    result outcome_ = r_PASS;
    bool done_ = false;
};

// Pools of one connection in the module state for a scope.
class Pools {
public:
    Pools() {
        g_pxdb->pQuillonDBPool = handler_test::pool_of(kQuillon, 1, 0);
        g_pxdb->pDbConnectPool = handler_test::pool_of(kOrb5, 1, 1);
        for (CDBConnectPool *pool : {g_pxdb->pQuillonDBPool, g_pxdb->pDbConnectPool})
            if (pool) pool->m_nWaitSeconds = kTakeWaitSeconds;
    }
    ~Pools() {
        for (CDBConnectPool **pool : {&g_pxdb->pQuillonDBPool, &g_pxdb->pDbConnectPool}) {
            delete *pool;
            *pool = nullptr;
        }
    }
    bool ok() const { return g_pxdb->pQuillonDBPool && g_pxdb->pDbConnectPool; }
};

class RosterRaiseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        handler_test::make_module_state(kSuffix, "<ledgra><domainhost>acme.test</domainhost></ledgra>",
                                        &setup_error_);
        // This thread becomes the core's: requests run on threads of it.
        pth_join(static_cast<pth_t>(jabberd::host::spawn("start", [](void *) -> void * { return nullptr; },
                                                         nullptr, true)),
                 nullptr);
    }
    static void TearDownTestSuite() { handler_test::free_module_state(kSuffix); }
    void SetUp() override { ASSERT_EQ(setup_error_, ""); }

    // The owner's stored roster (item_jids in order) and roster version.
    static std::string roster(const std::string &owner) {
        return qt::scalar(kQuillon, "select ifnull(group_concat(item_jid order by item_jid), '') from "
                                    "t_syn_roster_item where owner_jid = '" + owner + "'");
    }
    static int version(const std::string &owner) {
        return std::stoi(
            qt::scalar(kOrb5, "select roster_version from t_syn_vcard_temp where owner_jid = '" + owner + "'"));
    }
    static void reset(const std::string &owner) {
        ASSERT_EQ(qt::exec(kOrb5, "update t_syn_vcard_temp set roster_version = 3 where owner_jid = '" + owner + "'"),
                  "");
        ASSERT_EQ(qt::exec(kQuillon, "delete from t_syn_roster_item where owner_jid = '" + owner + "'"), "");
        // Raises an earlier case left owed, where their table exists.
        qt::exec(kQuillon, "delete from t_syn_roster_unraised where owner_jid = '" + owner + "'");
        ASSERT_EQ(qt::exec(kQuillon, "insert into t_syn_roster_item (owner_jid, item_jid, itemnode) values ('" +
                                         owner + "', 'bob@acme.test', '<item jid=\"bob@acme.test\"/>')"),
                  "");
    }

    static std::string setup_error_;
};
std::string RosterRaiseTest::setup_error_;

// Every roster change, its stored roster afterwards.
const struct Change {
    const char *name;
    mcall handler;
    const char *request;
    const char *roster;
} kChanges[] = {
    {"set", roster_opreation, "<xdb type='set'><query><item jid='dave@acme.test'/></query></xdb>", "dave@acme.test"},
    {"removal", remove_roster_item, "<xdb><items><item jid='bob@acme.test'/></items></xdb>", ""},
    {"change", change_roster_sub, "<xdb><items><item jid='carol@acme.test'/></items></xdb>",
     "bob@acme.test,carol@acme.test"},
};

// Another request holds the organisation pool's only connection for longer
// than a take waits: the change is stored and answered after that one take's
// wait, the raise owed; once the connection came back, the owner's next
// roster read makes the raise before it answers the version.
TEST_F(RosterRaiseTest, RaiseThatFindsNoConnectionIsOwedAndMadeByTheNextRead) {
    const char *owner = "alice@acme.test";
    for (const Change &c : kChanges) {
        SCOPED_TRACE(c.name);
        reset(owner);
        Pools pools;
        ASSERT_TRUE(pools.ok());
        CBaseConnect *held = g_pxdb->pDbConnectPool->GetConnect();
        ASSERT_NE(held, nullptr);
        CoreRequest request(c.handler, c.request, owner);
        ASSERT_TRUE(request.ok());
        // One take's wait and a margin for a busy machine; the raise's own
        // retries, when there were any, went on for as long as it was held.
        const bool answered_while_held = request.Answered((kTakeWaitSeconds + 4) * 1000);
        const int version_while_held = version(owner);
        held->Release();
        ASSERT_TRUE(answered_while_held) << "the answer waited for the held connection";
        EXPECT_EQ(request.outcome(), r_DONE);
        EXPECT_EQ(roster(owner), c.roster);
        EXPECT_EQ(version_while_held, 3);

        Node read(xmlnode_str("<xdb/>", -1));
        ASSERT_EQ(get_roster_version(read.get(), owner), r_DONE);
        EXPECT_STREQ(xmlnode_get_tag_data(read.get(), "version"), "4");
        EXPECT_EQ(version(owner), 4);
    }
}

// A caller that holds the organisation pool's connection itself cannot have
// the version raised: the change is stored and answered as stored, and the
// owner's next roster request raises the version before it answers one
// (a read that cannot raise it answers an error).
TEST_F(RosterRaiseTest, RaiseLeftUndoneIsMadeByTheOwnersNextRosterRequest) {
    const char *owner = "bob@acme.test";
    for (const Change &c : kChanges) {
        SCOPED_TRACE(c.name);
        reset(owner);
        Pools pools;
        ASSERT_TRUE(pools.ok());
        CBaseConnect *held = g_pxdb->pDbConnectPool->GetConnect();
        ASSERT_NE(held, nullptr);
        Node x(xmlnode_str(c.request, -1));
        EXPECT_EQ(c.handler(x.get(), owner), r_DONE);
        Node read(xmlnode_str("<xdb/>", -1));
        EXPECT_EQ(get_roster_version(read.get(), owner), r_ERR);
        held->Release();
        EXPECT_EQ(roster(owner), c.roster);

        for (int i = 0; i < 2; ++i) {  // raised once, by the first
            Node v(xmlnode_str("<xdb/>", -1));
            ASSERT_EQ(get_roster_version(v.get(), owner), r_DONE);
            const char *text = xmlnode_get_tag_data(v.get(), "version");
            EXPECT_STREQ(text, "4");
        }
        EXPECT_EQ(version(owner), 4);
    }
}

}  // namespace
