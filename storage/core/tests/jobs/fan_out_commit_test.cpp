// A message to every user whose fan-out step cannot commit: every COMMIT of
// the database server is held back (BACKUP STAGE BLOCK_COMMIT, as a backup
// does) from before the first step.  The test holds back the COMMITs of the
// whole server, so it runs alone.
#include <gtest/gtest.h>

#include <mysql.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jobs_fixture.h"
#include "testdb.h"
#include "wait_until.h"

namespace {

using namespace jobs_test;
namespace qt = quillon::testing;

const void *const g_env = private_organisation("_jobs_fanout_commit");

// Every COMMIT of the server waits while this session holds its backup stage.
class CommitsHeld {
public:
    CommitsHeld() : c_(qt::raw_connect("")) {
        if (c_ && (mysql_query(c_, "BACKUP STAGE START") != 0 || mysql_query(c_, "BACKUP STAGE BLOCK_COMMIT") != 0))
            release();
    }
    ~CommitsHeld() { release(); }
    CommitsHeld(const CommitsHeld &) = delete;
    CommitsHeld &operator=(const CommitsHeld &) = delete;
    bool ok() const { return c_ != nullptr; }
    void release() {
        if (c_) {
            mysql_query(c_, "BACKUP STAGE END");
            mysql_close(c_);
        }
        c_ = nullptr;
    }

private:
    MYSQL *c_;
};

// COMMITs of this program's orb5 that wait at the moment.
int commits_waiting() {
    return std::atoi(qt::scalar("", "select count(*) from information_schema.processlist where db = '" + orb5() +
                                        "' and info like 'commit%'")
                         .c_str());
}

// Copies per addressee, read from `listener` until each addressee of `rows`
// has one or no line came for 30 s.
void read_copies(Listener *listener, const std::vector<std::vector<std::string>> &rows,
                 std::map<std::string, int> *got) {
    auto missing = [&] {
        size_t m = 0;
        for (const auto &r : rows) m += got->count(r[0]) ? 0 : 1;
        return m;
    };
    for (size_t left = missing(); left > 0; left = missing()) {
        std::vector<std::string> more = listener->lines(left, 30000);
        if (more.empty()) break;
        for (const auto &l : more) ++(*got)[attr(l, "to")];
    }
    for (const auto &l : listener->drain(500)) ++(*got)[attr(l, "to")];
}

// The step's COMMIT is held back past the statement limit (the module gives
// it up) and then let go: the fan-out goes on without sending that step's
// copies again.  A stop that comes while the COMMIT is held back ends within
// its bound; the next host hands out the rest, the step whose COMMIT never
// landed at most once more.
TEST(FanOutCommitTest, AHeldBackCommitSendsNoCopyTwice) {
    const struct {
        const char *name;
        bool stop;
        size_t twice_at_most;
    } cases[] = {
        {"let go after the statement limit", false, 0},
        {"the host stopped while it is held", true, 20},
    };
    const int kStopBoundMs = 20000 + 5000;  // the host's stop bound, and a margin
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(reset_organisation(), "");
        add_users(10, "acme.test", 200);
        auto server = std::make_unique<Didazura>(ledgra_block(2, 1));
        ASSERT_TRUE(server->ok()) << server->error();
        // Loaded (its load commits too) before the COMMITs are held.
        ASSERT_TRUE(qt::wait_until(
            [&] { return server->log().find("serving xdb packets") != std::string::npos; }, 30000));
        orb_exec("insert into t_other_msg (msg_from, msg_time, msg_type, msg_to, msg_to_type, msg_body, msg_pri,"
                 " msg_state) values ('notice', 1717200000, 'n', 0, 0, 'broadcast', 3, 1)");
        const std::vector<std::vector<std::string>> rows = orb_rows("select JID from t_user");
        std::map<std::string, int> got;

        CommitsHeld held;
        ASSERT_TRUE(held.ok());
        // The row goes to the listener, taken up as it attaches or with the
        // signal.
        auto listener = std::make_unique<Listener>(server->socket());
        ASSERT_TRUE(listener->ok());
        ASSERT_TRUE(server->signal(3));
        ASSERT_TRUE(qt::wait_until([] { return commits_waiting() >= 1; }, 30000)) << "no COMMIT waits";
        if (!c.stop) {
            // The module gives the COMMIT up at its statement limit, and tries
            // again.
            ASSERT_TRUE(qt::wait_until(
                [&] { return server->log().find("not committed") != std::string::npos; }, 150000))
                << server->log();
            held.release();
        } else {
            ASSERT_TRUE(server->kill(SIGTERM));
            const auto asked = std::chrono::steady_clock::now();
            EXPECT_TRUE(server->wait_ended(kStopBoundMs)) << "the stop does not end within its bound";
            EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(kStopBoundMs));
            ASSERT_TRUE(server->wait_ended(180000));
            for (const auto &l : listener->drain(500)) ++got[attr(l, "to")];
            held.release();
            server = std::make_unique<Didazura>(ledgra_block(2, 1));
            ASSERT_TRUE(server->ok()) << server->error();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            listener = std::make_unique<Listener>(server->socket());
            ASSERT_TRUE(listener->ok());
        }
        read_copies(listener.get(), rows, &got);

        std::vector<std::string> never, twice;
        for (const auto &r : rows)
            if (!got.count(r[0])) never.push_back(r[0]);
        for (const auto &[to, n] : got)
            if (n != 1) twice.push_back(to + " x" + std::to_string(n));
        EXPECT_EQ(never.size(), 0u) << "never delivered, the first: " << never.front();
        EXPECT_LE(twice.size(), c.twice_at_most) << "the first sent more than once: " << twice.front();
        EXPECT_EQ(got.size(), rows.size()) << "copies to others than the addressees";
        EXPECT_TRUE(qt::wait_until([] { return orb("select msg_state from t_other_msg") == "2"; }, 30000));
    }
}

}  // namespace
