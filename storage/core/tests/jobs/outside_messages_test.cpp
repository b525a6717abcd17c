// Messages that outside programs leave in t_other_msg, delivered by a real
// didazura when an operator signals it (kill -s USR1 -q PRIORITY PID).  A
// client listening on the server's socket receives what the server delivers.
#include <gtest/gtest.h>

#include <mysql.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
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

#ifndef DATABASE_STEM
#define DATABASE_STEM "_jobs_msgs"  // the program of the lagging-listener cases has its own
#endif
const void *const g_env = private_organisation(DATABASE_STEM);

const char kAnnounce[] = "auth-server/announce/online";
// A request that reads orb5.
const char kUserName[] =
    "<xdb type='get' to='acme.test' from='sm' ns='get:jid:username' id='u'><temp jid='bob@acme.test'/></xdb>";

// One delivered message, in a form that compares and prints well.
std::string describe(const std::string &line) {
    std::string d = attr(line, "to") + " | " + attr(line, "from") + " | " + attr(line, "notify") + " | " +
                    child_text(line, "body");
    if (!attr(line, "des").empty()) d += " | des=" + attr(line, "des");
    return d;
}

std::vector<std::string> describe_all(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (const auto &l : lines) out.push_back(describe(l));
    std::sort(out.begin(), out.end());
    return out;
}

// A text as a quoted SQL literal.
std::string quoted(const std::string &v) {
    std::string r = "'";
    for (char c : v) {
        if (c == '\\' || c == '\'') r += '\\';
        r += c;
    }
    return r + "'";
}

// Statements of this program's orb5 that another session runs at the moment
// and whose text starts as `prefix` (a LIKE pattern).
int running(const std::string &prefix) {
    return std::atoi(qt::scalar("", "select count(*) from information_schema.processlist where db = '" + orb5() +
                                        "' and info like '" + prefix + "%'")
                         .c_str());
}

// A raw client's transaction that holds a lock until it is let go: the
// server's statements that need it wait in the middle of their work.
class HeldLock {
public:
    // `begin` (such as "lock tables t_user write") runs in a new transaction.
    explicit HeldLock(const std::string &begin) : c_(qt::raw_connect(orb5())) {
        if (c_ && (mysql_query(c_, "start transaction") != 0 || mysql_query(c_, begin.c_str()) != 0)) release();
        if (c_) mysql_free_result(mysql_store_result(c_));
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    bool ok() const { return c_ != nullptr; }
    // Ends the transaction (and the table locks) by closing the session.
    void release() {
        if (c_) mysql_close(c_);
        c_ = nullptr;
    }

private:
    MYSQL *c_;
};

// How many times each body came in the delivered lines.
std::map<std::string, int> count_bodies(const std::vector<std::string> &lines) {
    std::map<std::string, int> n;
    for (const auto &l : lines) ++n[child_text(l, "body")];
    return n;
}

// Ends, with KILL CONNECTION, every session on this program's orb5 but the
// caller's own and `keep`; how many it ended.
int kill_orb_sessions(unsigned long keep) {
    int n = 0;
    for (const auto &r : qt::query("", "select id from information_schema.processlist where db = '" + orb5() +
                                           "' and id <> connection_id() and id <> " + std::to_string(keep)))
        if (qt::exec("", "kill connection " + r[0]).empty()) ++n;
    return n;
}

// Copies per addressee of a fan-out, as the lines delivered show them.
class Copies {
public:
    void take(const std::vector<std::string> &lines) {
        for (const auto &l : lines) ++got_[attr(l, "to")];
    }
    // Reads `listener` until every one of `addressees` has a copy, or no line
    // came for `quiet_ms`; then what still comes at once.
    void read_all(Listener *listener, const std::vector<std::vector<std::string>> &addressees, int quiet_ms = 30000) {
        for (size_t left = missing(addressees).size(); left > 0; left = missing(addressees).size()) {
            std::vector<std::string> more = listener->lines(left, quiet_ms);
            if (more.empty()) break;
            take(more);
        }
        take(listener->drain(500));
    }
    std::vector<std::string> missing(const std::vector<std::vector<std::string>> &addressees) const {
        std::vector<std::string> m;
        for (const auto &r : addressees)
            if (!got_.count(r[0])) m.push_back(r[0]);
        return m;
    }
    std::vector<std::string> twice() const {
        std::vector<std::string> t;
        for (const auto &[to, n] : got_)
            if (n != 1) t.push_back(to + " x" + std::to_string(n));
        return t;
    }
    size_t size() const { return got_.size(); }

private:
    std::map<std::string, int> got_;
};

class OutsideMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(reset_organisation(), "");
        ASSERT_NO_FATAL_FAILURE(start());
    }

    // A new server on the same databases, and a client listening to it.
    void start(int orb_connections = 2) {
        listener_.reset();
        ASSERT_NO_FATAL_FAILURE(launch(&server_, &listener_, orb_connections));
    }

    // A new server whose listener attaches `attach_after_ms` after the
    // server's socket answers; the test waits for nothing more (the rows left
    // waiting go to the listener when they go).
    void restart_listening_late(int attach_after_ms = 300, int orb_connections = 2) {
        listener_.reset();
        server_ = std::make_unique<Didazura>(ledgra_block(orb_connections, 1));
        ASSERT_TRUE(server_->ok()) << server_->error();
        std::this_thread::sleep_for(std::chrono::milliseconds(attach_after_ms));
        listener_ = std::make_unique<Listener>(server_->socket());
        ASSERT_TRUE(listener_->ok());
    }

    // A server and its listener.  The server takes up the rows left waiting
    // once a listener is there (or as it loads): the test waits until it has,
    // so that rows a test leaves later wait for its signal.  A row for the
    // users online left before the start shows it: once it is set delivered
    // (its line, where it came, is read off), it is removed again.
    static void launch(std::unique_ptr<Didazura> *server, std::unique_ptr<Listener> *listener,
                       int orb_connections = 2) {
        leave("ready", 1, 0, kReadyPriority);
        *server = std::make_unique<Didazura>(ledgra_block(orb_connections, 1));
        ASSERT_TRUE((*server)->ok()) << (*server)->error();
        *listener = std::make_unique<Listener>((*server)->socket());
        ASSERT_TRUE((*listener)->ok());
        const std::string ready = "select msg_state from t_other_msg where msg_pri = " + std::to_string(kReadyPriority);
        ASSERT_TRUE(qt::wait_until([&] { return orb(ready) == "2"; }, 30000))
            << "the server does not take up the rows left waiting";
        for (const auto &l : (*listener)->drain(300)) EXPECT_EQ(child_text(l, "body"), "ready");
        orb_exec("delete from t_other_msg where msg_pri = " + std::to_string(kReadyPriority));
        orb_exec("alter table t_other_msg auto_increment = 1");
    }
    static constexpr int kReadyPriority = 99;

    // A waiting row; its body names it.
    static void leave(const std::string &body, int to_type, const std::string &to, int priority = 3, int state = 1,
                      const std::string &from = "notice", const std::string &type = "n") {
        orb_exec("insert into t_other_msg (msg_from, msg_time, msg_type, msg_to, msg_to_type, msg_body, msg_pri,"
                 " msg_state) values (" + quoted(from) + ", 1717200000, " + quoted(type) + ", " + quoted(to) +
                 ", " + std::to_string(to_type) + ", " + quoted(body) + ", " + std::to_string(priority) + ", " +
                 std::to_string(state) + ")");
    }
    static void leave(const std::string &body, int to_type, int to, int priority = 3, int state = 1,
                      const std::string &from = "notice", const std::string &type = "n") {
        leave(body, to_type, std::to_string(to), priority, state, from, type);
    }
    static std::string states() {
        return orb("select group_concat(concat(msg_body, '=', msg_state) order by ID) from t_other_msg");
    }
    // A message of `body` to every user, signalled at priority 5, until the
    // listener's socket holds 100 KB it has not read: later messages lag.
    void fill_listener(const std::string &body) {
        leave(body, 0, 0, 5);
        ASSERT_TRUE(server_->signal(5));
        ASSERT_TRUE(qt::wait_until([&] { return listener_->unread_bytes() >= 100 * 1024; }, 30000))
            << "the listener's socket does not fill";
    }

    std::unique_ptr<Didazura> server_;
    std::unique_ptr<Listener> listener_;
};

TEST_F(OutsideMessagesTest, EachAddressingReachesItsRecipientsOnce) {
    leave("to bob", 4, 102);
    leave("to all online", 1, 0, 3, 1, "ops", "alarm");
    leave("to under", 2, 14);     // u_der.test: its underscore matches itself only
    leave("to beta online", 3, 11);
    leave("to everyone", 0, 0);
    leave("no such user", 4, 999);
    leave("no such enterprise", 2, 13);
    leave("unknown addressing", 7, 102);
    leave("other priority", 4, 101, 5);
    leave("taken before", 4, 101, 3, 2);

    ASSERT_TRUE(server_->signal(3));
    std::vector<std::string> got = describe_all(listener_->lines(11));
    std::vector<std::string> more = listener_->drain();
    EXPECT_TRUE(more.empty()) << more.front();
    EXPECT_EQ(got, (std::vector<std::string>{
                       "alice@acme.test | notice@xdb | n | to everyone",
                       std::string(kAnnounce) + " | notice@xdb | n | to beta online | des=beta.test",
                       std::string(kAnnounce) + " | ops@xdb | alarm | to all online",
                       "bob@acme.test | notice@xdb | n | to bob",
                       "bob@acme.test | notice@xdb | n | to everyone",
                       "carol@acme.test | notice@xdb | n | to everyone",
                       "dan@beta.test | notice@xdb | n | to everyone",
                       "erin@else.test | notice@xdb | n | to everyone",
                       "x@u_der.test | notice@xdb | n | to everyone",
                       "x@u_der.test | notice@xdb | n | to under",
                       "y@uxder.test | notice@xdb | n | to everyone",
                   }));
    // Every row of the priority is taken, delivered or not; others are left.
    EXPECT_EQ(states(), "to bob=2,to all online=2,to under=2,to beta online=2,to everyone=2,no such user=2,"
                        "no such enterprise=2,unknown addressing=2,other priority=1,taken before=2");

    // A second signal finds nothing waiting.
    ASSERT_TRUE(server_->signal(3));
    std::vector<std::string> again = listener_->drain(500);
    EXPECT_TRUE(again.empty()) << again.front();
}

TEST_F(OutsideMessagesTest, ASignalDeliversOnlyTheRowsOfItsPriority) {
    const struct {
        const char *name;
        std::string command;  // how the operator signals
        const char *delivered;
    } cases[] = {
        {"plain kill: priority 0", "/bin/kill -s USR1 ", "zero"},
        {"queued value 9", "/bin/kill -s USR1 -q 9 ", "nine"},
        {"queued value -2", "/bin/kill -s USR1 --queue=-2 ", "minus two"},
    };
    leave("zero", 4, 101, 0);
    leave("nine", 4, 101, 9);
    leave("minus two", 4, 101, -2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system((c.command + std::to_string(server_->pid())).c_str()), 0);
        std::vector<std::string> got = listener_->lines(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(child_text(got[0], "body"), c.delivered);
        std::vector<std::string> more = listener_->drain();
        EXPECT_TRUE(more.empty()) << more.front();
    }
    EXPECT_EQ(states(), "zero=2,nine=2,minus two=2");
}

// Another worker (here: the test, as a second server would) takes a row
// between this server's read of the waiting rows and its mark: the row is
// delivered by the one that took it, not a second time.
TEST_F(OutsideMessagesTest, ARowAnotherWorkerTookIsNotDeliveredAgain) {
    leave("for alice", 4, 101, 4);
    leave("for bob", 4, 102, 4);
    MYSQL *other = qt::raw_connect(orb5());
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(mysql_query(other, "start transaction"), 0);
    ASSERT_EQ(mysql_query(other, "update t_other_msg set msg_state = 2 where msg_body = 'for alice'"), 0);

    ASSERT_TRUE(server_->signal(4));
    // The server's mark of that row waits for the other transaction.
    bool waiting = false;
    for (int i = 0; i < 500 && !waiting; ++i) {
        waiting = qt::scalar("", "select count(*) from information_schema.processlist where db = '" + orb5() +
                                     "' and info like 'update t_other_msg set msg_state = 2 where ID = 1%'") == "1";
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waiting);
    ASSERT_EQ(mysql_query(other, "commit"), 0);
    mysql_close(other);

    std::vector<std::string> got = describe_all(listener_->drain(1500));
    EXPECT_EQ(got, (std::vector<std::string>{"bob@acme.test | notice@xdb | n | for bob"}));
    EXPECT_EQ(states(), "for alice=2,for bob=2");
}

TEST_F(OutsideMessagesTest, TextsOfTheRowTravelUnchanged) {
    const std::string body = "Q&A <today> \"at\" 5 o'clock \\ 50% off_now";
    leave(body, 4, 103, 6, 1, "sys'op", "it's");
    ASSERT_TRUE(server_->signal(6));
    std::vector<std::string> got = listener_->lines(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(describe(got[0]), "carol@acme.test | sys'op@xdb | it's | " + body);
}

// Where the outside program's table keeps the addressee key as text, a key
// that is not a plain number addresses nobody (it is never spliced into the
// lookups), and a plain one still reaches its user.
TEST_F(OutsideMessagesTest, AnAddresseeKeyThatIsNoNumberReachesNobody) {
    struct TextKeys {
        TextKeys() { orb_exec("alter table t_other_msg modify msg_to varchar(64) not null default '0'"); }
        ~TextKeys() { orb_exec("alter table t_other_msg modify msg_to int(11) not null default 0"); }
    } text_keys;
    leave("user or all", 4, "101 or 1=1", 8);
    leave("enterprise or all", 2, "10 or 1=1", 8);
    leave("online of a union", 3, "0 union select 'acme.test'", 8);
    leave("empty key", 4, "", 8);
    leave("plain", 4, "102", 8);

    ASSERT_TRUE(server_->signal(8));
    EXPECT_EQ(describe_all(listener_->drain(1500)),
              (std::vector<std::string>{"bob@acme.test | notice@xdb | n | plain"}));
    EXPECT_EQ(states(), "user or all=2,enterprise or all=2,online of a union=2,empty key=2,plain=2");
}

// The host ends in the middle of a batch, right after the first delivery,
// while the worker looks up the next addressee: no row is left taken that was
// not delivered, and the next load, without a new signal, delivers the rest:
// every message has come, at most one of them twice.
TEST_F(OutsideMessagesTest, AHostEndedInTheMiddleOfABatchLosesNoMessage) {
    const struct {
        const char *name;
        int signo;
        // A stop cleans the module up, which waits for the worker's
        // connection: the lookup is let go once the stop has begun.  A killed
        // host waits for nothing: the lookup is let go after its end.
        bool stop_waits_for_worker;
    } cases[] = {
        {"stopped, the module cleaned up", SIGTERM, true},
        {"killed", SIGKILL, false},
    };
    const std::vector<std::string> bodies = {"to all online", "to alice", "to bob", "to carol", "to dan"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(reset_organisation(), "");
        ASSERT_NO_FATAL_FAILURE(start());
        leave("to all online", 1, 0);  // needs no lookup
        leave("to alice", 4, 101);
        leave("to bob", 4, 102);
        leave("to carol", 4, 103);
        leave("to dan", 4, 201);

        HeldLock users("lock tables t_user write");
        ASSERT_TRUE(users.ok());
        ASSERT_TRUE(server_->signal(3));
        std::vector<std::string> seen = listener_->lines(1, 30000);
        ASSERT_EQ(seen.size(), 1u) << "nothing delivered before the first lookup";
        ASSERT_TRUE(qt::wait_until([] { return running("select JID from ") == 1; }, 30000))
            << "the worker does not look up the next addressee";

        ASSERT_TRUE(server_->kill(c.signo));
        if (c.stop_waits_for_worker) {
            // The host removes its socket as it begins to stop.
            const std::string socket = server_->socket();
            ASSERT_TRUE(qt::wait_until([&] { return ::access(socket.c_str(), F_OK) != 0; }, 30000));
            users.release();
        }
        ASSERT_TRUE(server_->wait_ended(120000)) << "the host does not end";
        users.release();

        for (const auto &l : listener_->drain()) seen.push_back(l);
        const std::map<std::string, int> before = count_bodies(seen);
        std::vector<std::string> stranded;
        for (const auto &row : orb_rows("select msg_body, msg_state from t_other_msg order by ID"))
            if (row[1] != "1" && !before.count(row[0])) stranded.push_back(row[0] + "=" + row[1]);
        EXPECT_EQ(stranded, std::vector<std::string>{}) << "taken, not delivered";

        // The rows left waiting go to a listener that attaches after the
        // new server answers.
        ASSERT_NO_FATAL_FAILURE(restart_listening_late());
        std::map<std::string, int> all = before;
        auto missing = [&] {
            std::vector<std::string> m;
            for (const auto &b : bodies)
                if (!all.count(b)) m.push_back(b);
            return m;
        };
        while (!missing().empty()) {
            std::vector<std::string> got = listener_->lines(1, 30000);
            if (got.empty()) break;
            ++all[child_text(got[0], "body")];
        }
        for (const auto &[body, n] : count_bodies(listener_->drain(500))) all[body] += n;
        EXPECT_EQ(missing(), std::vector<std::string>{}) << "never delivered";
        int twice = 0;
        for (const auto &[body, n] : all) twice += n - 1;
        EXPECT_LE(twice, 1) << "deliveries repeated";
        EXPECT_EQ(all.size(), bodies.size());
        EXPECT_EQ(states(), "to all online=2,to alice=2,to bob=2,to carol=2,to dan=2");
    }
}

// Two workers that run at once, of one server or of two servers on the same
// database, each find every row waiting and wait for the same row: each row,
// and each copy of a message to every user, is delivered once between them.
TEST_F(OutsideMessagesTest, TwoWorkersWaitingForTheSameRowsDeliverEachOnce) {
    const struct {
        const char *name;
        bool two_servers;
    } cases[] = {
        {"two signals to one server", false},
        {"one signal to each of two servers", true},
    };
    const int kRows = 12;
    const int kUsers[] = {101, 102, 103, 201};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(reset_organisation(), "");
        ASSERT_NO_FATAL_FAILURE(start());
        std::unique_ptr<Didazura> second;
        std::unique_ptr<Listener> second_listener;
        if (c.two_servers) {
            ASSERT_NO_FATAL_FAILURE(launch(&second, &second_listener));
        }
        const Didazura &other = c.two_servers ? *second : *server_;
        Listener &other_listener = c.two_servers ? *second_listener : *listener_;

        std::vector<std::string> expected;
        for (int i = 0; i < kRows; ++i) {
            expected.push_back("m" + std::to_string(i));
            leave(expected.back(), 4, kUsers[i % 4]);
        }
        leave("to everyone", 0, 0);
        const size_t copies = expected.size() + std::stoul(orb("select count(*) from t_user"));
        expected.resize(copies, "to everyone");

        // Both workers read every row as waiting, then wait to take the first.
        const std::string first_id = orb("select min(ID) from t_other_msg");
        const std::string take_first = "update t_other_msg set msg_state = 2 where ID = " + first_id + " ";
        HeldLock first_row("select ID from t_other_msg where ID = " + first_id + " for update");
        ASSERT_TRUE(first_row.ok());
        ASSERT_TRUE(server_->signal(3));
        ASSERT_TRUE(qt::wait_until([&] { return running(take_first) == 1; }, 30000));
        ASSERT_TRUE(other.signal(3));
        ASSERT_TRUE(qt::wait_until([&] { return running(take_first) == 2; }, 30000));
        first_row.release();

        std::vector<std::string> got;
        ASSERT_TRUE(qt::wait_until(
            [&] {
                for (Listener *l : {listener_.get(), &other_listener})
                    for (const auto &line : l->lines(copies, 10)) got.push_back(child_text(line, "body"));
                return got.size() >= copies;
            },
            60000))
            << got.size() << " delivered";
        for (Listener *l : {listener_.get(), &other_listener})
            for (const auto &line : l->drain(500)) got.push_back(child_text(line, "body"));
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
        EXPECT_EQ(orb("select count(*) from t_other_msg where msg_state <> 2"), "0");
    }
}

// A message to every user or to an enterprise's users whose host ends in the
// middle of the fan-out (a raw client holds the row once copies went out, so
// the next step waits): the row still waits, and the next load, without a
// signal, hands out the rest.  Every addressee has the message once: the
// step the host ended in had handed out nothing yet, or (stopped) finished.
TEST_F(OutsideMessagesTest, AFanOutCutShortByAStopOrAKillGoesOnAtTheNextLoad) {
    const struct {
        const char *name;
        int to_type, to;
        std::string addressees;  // their select
        int signo;
    } cases[] = {
        {"every user, stopped", 0, 0, "select JID from t_user", SIGTERM},
        {"every user, killed", 0, 0, "select JID from t_user", SIGKILL},
        {"an enterprise's users, stopped", 2, 10, "select JID from t_user where AccountID = 10", SIGTERM},
        {"an enterprise's users, killed", 2, 10, "select JID from t_user where AccountID = 10", SIGKILL},
    };
    const int kMoreUsers = 2000;  // so that the fan-out takes many steps
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(reset_organisation(), "");
        add_users(10, "acme.test", kMoreUsers);
        ASSERT_NO_FATAL_FAILURE(start());
        leave("broadcast", c.to_type, c.to);
        const std::string id = orb("select ID from t_other_msg");
        std::map<std::string, int> got;
        auto take = [&](const std::vector<std::string> &lines) {
            for (const auto &l : lines) ++got[attr(l, "to")];
        };

        ASSERT_TRUE(server_->signal(3));
        FanOutHold hold(id, [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
        ASSERT_TRUE(hold.ok()) << hold.error();
        // The listener reads meanwhile: a step whose copies have not left
        // waits for them, not for the row.
        ASSERT_TRUE(qt::wait_until(
            [&] {
                take(listener_->drain(20));
                return running("select msg_state, msg_last_to from t_other_msg where ID = " + id + " ") == 1;
            },
            30000))
            << "the next step does not wait for the row";
        take(listener_->drain(500));
        EXPECT_FALSE(got.empty());

        ASSERT_TRUE(server_->kill(c.signo));
        if (c.signo == SIGTERM) {
            // The stop waits for the step's connection: the row is let go once
            // the stop has begun (the host removes its socket first).
            const std::string socket = server_->socket();
            ASSERT_TRUE(qt::wait_until([&] { return ::access(socket.c_str(), F_OK) != 0; }, 30000));
            hold.release();
        }
        ASSERT_TRUE(server_->wait_ended(120000)) << "the host does not end";
        hold.release();
        take(listener_->drain());
        EXPECT_EQ(orb("select msg_state from t_other_msg"), "1") << "marked delivered with copies missing";

        // The new server's listener attaches after the server answers.
        ASSERT_NO_FATAL_FAILURE(restart_listening_late());
        const std::vector<std::vector<std::string>> rows = orb_rows(c.addressees);
        ASSERT_GT(rows.size(), static_cast<size_t>(kMoreUsers));
        auto missing = [&] {
            std::vector<std::string> m;
            for (const auto &r : rows)
                if (!got.count(r[0])) m.push_back(r[0]);
            return m;
        };
        for (size_t left = missing().size(); left > 0; left = missing().size()) {
            std::vector<std::string> more = listener_->lines(left, 30000);
            if (more.empty()) break;
            take(more);
        }
        take(listener_->drain(500));
        const std::vector<std::string> never = missing();
        EXPECT_EQ(never.size(), 0u) << "never delivered, the first: " << never.front();
        std::vector<std::string> twice;
        for (const auto &[to, n] : got)
            if (n != 1) twice.push_back(to + " x" + std::to_string(n));
        // A killed host may send the step it was killed in again; a stopped
        // one sends nothing twice.
        if (c.signo == SIGKILL) {
            EXPECT_LE(twice.size(), 20u) << "more than one step twice, the first: " << twice.front();
        } else {
            EXPECT_EQ(twice, std::vector<std::string>{});
        }
        EXPECT_EQ(got.size(), rows.size()) << "copies to others than the addressees";
        EXPECT_TRUE(qt::wait_until([&] { return orb("select msg_state from t_other_msg") == "2"; }, 30000));
    }
}

// A fan-out whose sessions are ended in the middle (the next step waits for
// the row, then the server ends every session of the module): the step goes
// again on new connections without a signal, and every addressee has the
// message once.
TEST_F(OutsideMessagesTest, AFanOutWhoseSessionsAreKilledGoesOnWithoutASignal) {
    const struct {
        const char *name;
        int to_type, to;
        std::string addressees;  // their select
    } cases[] = {
        {"every user", 0, 0, "select JID from t_user"},
        {"an enterprise's users", 2, 10, "select JID from t_user where AccountID = 10"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(reset_organisation(), "");
        add_users(10, "acme.test", 2000);
        ASSERT_NO_FATAL_FAILURE(start());
        leave("broadcast", c.to_type, c.to);
        const std::string id = orb("select ID from t_other_msg");
        Copies got;

        ASSERT_TRUE(server_->signal(3));
        FanOutHold hold(id, [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
        ASSERT_TRUE(hold.ok()) << hold.error();
        // The listener reads meanwhile: a step whose copies have not left
        // waits for them, not for the row.
        ASSERT_TRUE(qt::wait_until(
            [&] {
                got.take(listener_->drain(20));
                return running("select msg_state, msg_last_to from t_other_msg where ID = " + id + " ") == 1;
            },
            30000))
            << "the next step does not wait for the row";
        EXPECT_GE(kill_orb_sessions(hold.session()), 1);
        hold.release();

        const std::vector<std::vector<std::string>> rows = orb_rows(c.addressees);
        got.read_all(listener_.get(), rows);
        const std::vector<std::string> never = got.missing(rows);
        EXPECT_EQ(never.size(), 0u) << "never delivered, the first: " << never.front();
        EXPECT_EQ(got.twice(), std::vector<std::string>{});
        EXPECT_EQ(got.size(), rows.size()) << "copies to others than the addressees";
        EXPECT_TRUE(qt::wait_until([&] { return orb("select msg_state from t_other_msg") == "2"; }, 30000));
    }
}

// Signals that come while a fan-out runs queue no second job for its row:
// the addressees are not looked up again (a raw client holds t_user, so a
// lookup would keep the signal's worker from the marker row after it), and
// each addressee has one copy.
TEST_F(OutsideMessagesTest, SignalsInTheMiddleOfAFanOutLeaveItToItsJob) {
    ASSERT_EQ(reset_organisation(), "");
    add_users(10, "acme.test", 2000);
    ASSERT_NO_FATAL_FAILURE(start());
    leave("broadcast", 0, 0);
    const std::string id = orb("select ID from t_other_msg");
    Copies got;

    ASSERT_TRUE(server_->signal(3));
    FanOutHold hold(id, [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
    ASSERT_TRUE(hold.ok()) << hold.error();
    HeldLock users("lock tables t_user write");
    ASSERT_TRUE(users.ok());
    std::vector<std::string> lines = listener_->drain(300);
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE("signal " + std::to_string(i));
        const std::string marker = "after " + std::to_string(i);
        leave(marker, 1, 0);  // to the users online: no lookup
        ASSERT_TRUE(server_->signal(3));
        std::vector<std::string> more = listener_->lines(1, 30000);
        ASSERT_EQ(count_bodies(more)[marker], 1) << "the signal's worker did not come past the fan-out's row";
        EXPECT_EQ(running("select JID from t_user"), 0);
    }
    users.release();
    hold.release();

    std::vector<std::string> fan_out;
    for (const auto &l : lines)
        if (child_text(l, "body") == "broadcast") fan_out.push_back(l);
    got.take(fan_out);
    const std::vector<std::vector<std::string>> rows = orb_rows("select JID from t_user");
    got.read_all(listener_.get(), rows);
    EXPECT_EQ(got.missing(rows).size(), 0u);
    EXPECT_EQ(got.twice(), std::vector<std::string>{});
    EXPECT_EQ(got.size(), rows.size());
    EXPECT_TRUE(qt::wait_until([&] { return orb("select msg_state from t_other_msg where ID = " + id) == "2"; }, 30000));
}

// Servers each test starts itself, its listener attaching when the test
// says.
class OutsideMessagesListenerTest : public OutsideMessagesTest {
protected:
    void SetUp() override { ASSERT_EQ(reset_organisation(), ""); }
};

// Listeners that attach and go again at once (a probe, a client that
// reconnects) each queue a take-up that finds nothing attached: the orb5
// pool stays whole, a request answers, and a row then goes to a listener.
TEST_F(OutsideMessagesListenerTest, ListenersThatGoAtOnceLeaveThePoolWhole) {
    server_ = std::make_unique<Didazura>(ledgra_block(2, 1));
    ASSERT_TRUE(server_->ok()) << server_->error();
    for (int i = 0; i < 4; ++i) {
        Listener gone(server_->socket());
        ASSERT_TRUE(gone.ok());
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the take-ups run meanwhile
    {
        Connection asker(server_->socket());
        const std::string name = asker.call(kUserName, 10000);
        EXPECT_NE(name.find("UserName="), std::string::npos) << "the orb5 pool has no connection left: " << name;
    }
    listener_ = std::make_unique<Listener>(server_->socket());
    ASSERT_TRUE(listener_->ok());
    ASSERT_TRUE(qt::wait_until(
        [&] { return server_->log().find("serving xdb packets") != std::string::npos; }, 30000));
    leave("to bob", 4, 102);
    ASSERT_TRUE(server_->signal(3));
    EXPECT_EQ(describe_all(listener_->lines(1, 30000)),
              std::vector<std::string>{"bob@acme.test | notice@xdb | n | to bob"});
}

// Rows left waiting while nothing listens (before a start, or signalled
// before any listener attached) go to the first listener that attaches, even
// one that comes well after the server answers: a message to one user and a
// message to every user, each copy once.
TEST_F(OutsideMessagesListenerTest, RowsWaitingWhileNothingListensGoToTheFirstListener) {
    const struct {
        const char *name;
        bool left_before_start;  // else: left and signalled while no listener is attached
        int attach_after_ms;
    } cases[] = {
        {"left before the start, listener as the server answers", true, 0},
        {"left before the start, listener 300 ms later", true, 300},
        {"signalled before any listener", false, 300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        listener_.reset();
        server_.reset();
        ASSERT_EQ(reset_organisation(), "");
        if (c.left_before_start) {
            leave("to bob", 4, 102);
            leave("to everyone", 0, 0);
            ASSERT_NO_FATAL_FAILURE(restart_listening_late(c.attach_after_ms));
        } else {
            server_ = std::make_unique<Didazura>(ledgra_block(2, 1));
            ASSERT_TRUE(server_->ok()) << server_->error();
            // Signals are taken once the server serves (SIGUSR1 ends it before).
            ASSERT_TRUE(qt::wait_until(
                [&] { return server_->log().find("serving xdb packets") != std::string::npos; }, 30000));
            leave("to bob", 4, 102);
            leave("to everyone", 0, 0);
            ASSERT_TRUE(server_->signal(3));
            std::this_thread::sleep_for(std::chrono::milliseconds(c.attach_after_ms));
            listener_ = std::make_unique<Listener>(server_->socket());
            ASSERT_TRUE(listener_->ok());
        }
        std::vector<std::string> expected = {"bob@acme.test | notice@xdb | n | to bob"};
        for (const auto &r : orb_rows("select JID from t_user"))
            expected.push_back(r[0] + " | notice@xdb | n | to everyone");
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> got = listener_->lines(expected.size(), 30000);
        for (const auto &l : listener_->drain(500)) got.push_back(l);
        EXPECT_EQ(describe_all(got), expected);
        EXPECT_TRUE(qt::wait_until([] { return orb("select count(*) from t_other_msg where msg_state <> 2") == "0"; },
                                   30000))
            << states();
    }
}

// A listener that stops reading holds a fan-out back: the row names as
// reached no addressee whose copy has not left the server, and the fan-out
// goes on when the listener reads again.  A host stopped while its listener
// lags writes out, as it stops, what it handed out (the listener reads only
// once the stop has begun); one killed loses nothing either: the next host
// hands out the rest.  A second host on the database that attaches a
// listener and is signalled meanwhile leaves the fan-out to the first.
// Every addressee has the message once (killed: at most one step of them
// twice).
TEST_F(OutsideMessagesListenerTest, AListenerThatStopsReadingHoldsTheFanOutBack) {
    const struct {
        const char *name;
        int signo;             // 0: the host goes on
        int read_after_ms;     // SIGTERM: the listener reads again this long after the signal
        bool other_host = false;  // another host on the database, signalled while the listener lags
    } cases[] = {
        {"the listener reads again", 0, 0},
        {"the host is stopped while the listener lags", SIGTERM, 0},
        {"the host is stopped and the listener reads only after the stop's flush", SIGTERM, 7000},
        {"the host is killed while the listener lags", SIGKILL, 0},
        {"another host on the database is signalled while the listener lags", 0, 0, true},
    };
    // Long copies: many more bytes than a socket holds.
    const std::string body = "broadcast " + std::string(300, 'x');
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(reset_organisation(), "");
        add_users(10, "acme.test", 5000);
        std::unique_ptr<Didazura> other;
        std::unique_ptr<Listener> other_listener;
        if (c.other_host) {
            ASSERT_NO_FATAL_FAILURE(launch(&other, &other_listener, 1));
        }
        // The row goes with the signal, or with the take-up as the listener
        // attaches: either way once.  One orb5 connection: the halted fan-out
        // holds none of it.
        ASSERT_NO_FATAL_FAILURE(restart_listening_late(0, 1));
        ASSERT_TRUE(qt::wait_until(
            [&] { return server_->log().find("serving xdb packets") != std::string::npos; }, 30000));
        leave(body, 0, 0);
        ASSERT_TRUE(server_->signal(3));

        // The fan-out comes to a halt: its progress stays put for 2 s.
        std::string reached = orb("select ifnull(msg_last_to, '') from t_other_msg");
        auto still = std::chrono::steady_clock::now();
        ASSERT_TRUE(qt::wait_until(
            [&] {
                const std::string now = orb("select ifnull(msg_last_to, '') from t_other_msg");
                if (now != reached) {
                    reached = now;
                    still = std::chrono::steady_clock::now();
                }
                return !reached.empty() && std::chrono::steady_clock::now() - still > std::chrono::seconds(2);
            },
            120000))
            << "the fan-out does not start or does not halt";
        EXPECT_EQ(orb("select msg_state from t_other_msg"), "1") << "delivered while the listener read nothing";
        {
            Connection asker(server_->socket());
            const std::string name = asker.call(kUserName, 10000);
            EXPECT_NE(name.find("UserName="), std::string::npos)
                << "the halted fan-out holds the only orb5 connection: " << name;
        }

        const std::vector<std::vector<std::string>> rows = orb_rows("select JID from t_user");
        Copies got;
        if (other) {
            // What it hands out, its listener reads.
            ASSERT_TRUE(other->signal(3));
            got.take(other_listener->drain(2000));
        }
        if (c.signo == 0) {
            got.read_all(listener_.get(), rows);
            if (other) got.take(other_listener->drain(500));
        } else {
            ASSERT_TRUE(server_->kill(c.signo));
            if (c.signo == SIGTERM) {
                // The host removes its socket as it begins to stop.
                const std::string socket = server_->socket();
                ASSERT_TRUE(qt::wait_until([&] { return ::access(socket.c_str(), F_OK) != 0; }, 30000));
                std::this_thread::sleep_for(std::chrono::milliseconds(c.read_after_ms));
                got.take(listener_->drain(2000));
            }
            ASSERT_TRUE(server_->wait_ended(30000)) << "the host does not end";
            got.take(listener_->drain(1000));  // what had left the server
            std::vector<std::string> counted_not_got;
            for (const auto &m : got.missing(rows))
                if (m <= reached) counted_not_got.push_back(m);
            EXPECT_EQ(counted_not_got.size(), 0u)
                << "counted as reached, never received, the first: " << counted_not_got.front();
            ASSERT_NO_FATAL_FAILURE(restart_listening_late());
            got.read_all(listener_.get(), rows);
        }
        const std::vector<std::string> never = got.missing(rows);
        EXPECT_EQ(never.size(), 0u) << "never delivered, the first: " << never.front();
        if (c.signo == SIGKILL) {
            EXPECT_LE(got.twice().size(), 20u) << "more than one step twice, the first: " << got.twice().front();
        } else {
            EXPECT_EQ(got.twice(), std::vector<std::string>{});
        }
        EXPECT_EQ(got.size(), rows.size()) << "copies to others than the addressees";
        EXPECT_TRUE(qt::wait_until([&] { return orb("select msg_state from t_other_msg") == "2"; }, 30000));
    }
}

// The median time, in milliseconds, of the answers to `packet` on `asker`,
// asked one after another for `seconds` (at least 5 answers).
double median_answer_ms(Connection *asker, const std::string &packet, double seconds) {
    std::vector<double> ms;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (ms.size() < 5 || std::chrono::steady_clock::now() < until) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string answer = asker->call(packet, 10000);
        EXPECT_NE(answer.find("type='result'"), std::string::npos) << answer;  // answered, not refused
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Eight messages to every user go out to a listener that reads 256 KB/s: a
// request on another connection (a vCard get, a user-name lookup) answers
// within ten times its time with nothing running, since no fan-out step
// holds a connection or a row while it waits for its copies.
TEST_F(OutsideMessagesListenerTest, ARequestBesideASlowListenerAnswersInItsOwnTime) {
    add_users(10, "acme.test", 2000);
    server_ = std::make_unique<Didazura>(ledgra_block(5, 5));
    ASSERT_TRUE(server_->ok()) << server_->error();
    const struct {
        const char *name;
        std::string packet;
    } requests[] = {
        {"vCard get", "<xdb type='get' to='bob@acme.test' from='sm' ns='vcard-temp' id='v'/>"},
        {"user-name lookup", kUserName},
    };
    constexpr double kSeconds = 3;
    Connection asker(server_->socket());
    ASSERT_TRUE(asker.ok());
    double idle[2];
    for (int i = 0; i < 2; ++i) idle[i] = median_answer_ms(&asker, requests[i].packet, kSeconds);

    listener_ = std::make_unique<Listener>(server_->socket());
    ASSERT_TRUE(listener_->ok());
    PacedReader reader(listener_.get(), 256 * 1024);
    for (int i = 0; i < 8; ++i) leave("broadcast " + std::to_string(i) + " " + std::string(200, 'x'), 0, 0);
    ASSERT_TRUE(server_->signal(3));
    // Lines wait in its socket, more than it reads in a tick (a socket holds
    // far fewer bytes of short lines than of long ones).
    ASSERT_TRUE(qt::wait_until([&] { return listener_->unread_bytes() >= 32 * 1024; }, 30000))
        << "the listener does not lag";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(requests[i].name);
        const double beside = median_answer_ms(&asker, requests[i].packet, kSeconds);
        EXPECT_LE(beside, 10 * idle[i]) << "with nothing running: " << idle[i] << " ms";
    }
    EXPECT_NE(orb("select count(*) from t_other_msg where msg_state = 1"), "0")
        << "the fan-outs were over before the requests were timed";
}

// A message for one user whose listener lags behind a broadcast of long
// copies (its socket full), its priority signalled twice 200 ms apart, and a
// later long message to the users online signalled meanwhile: the user has
// the message once.  The same when the listener goes once it has read the
// message (the later line then never leaves), and when the host is stopped
// with that line unread and cut off: the message is set delivered, and the
// next listener, of the same or the next host, does not get it again.  A
// second host on the database, signalled while the first waits for the
// message, leaves the row to the first (it delivers a later row of the
// priority); once the first host is killed, the second one's next signal
// delivers the row.
TEST_F(OutsideMessagesTest, AMessageForOneUserGoesOnceWhileItsListenerLags) {
    enum class Then { kReadsOn, kListenerGoes, kHostStopped, kHostKilled };
    const struct {
        const char *name;
        Then then;
        bool other_host;  // signalled once this host handed the message out
    } cases[] = {
        {"the listener reads on", Then::kReadsOn, false},
        {"the listener goes once it has the message", Then::kListenerGoes, false},
        {"the host is stopped with later copies unread", Then::kHostStopped, false},
        {"another host on the database is signalled meanwhile", Then::kReadsOn, true},
        {"another host is signalled meanwhile, then this host is killed", Then::kHostKilled, true},
    };
    const std::string long_body = "long " + std::string(20 * 1024, 'x');
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(reset_organisation(), "");
        add_users(10, "acme.test", 200);
        ASSERT_NO_FATAL_FAILURE(start(4));  // a connection for each worker and the fan-out
        std::unique_ptr<Didazura> other;
        std::unique_ptr<Listener> other_listener;
        if (c.other_host) {
            ASSERT_NO_FATAL_FAILURE(launch(&other, &other_listener));
        }
        ASSERT_NO_FATAL_FAILURE(fill_listener(long_body));

        leave("to bob", 4, 102);
        leave(long_body, 1, 0, 6);
        ASSERT_TRUE(server_->signal(3));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(server_->signal(6));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(server_->signal(3));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past any wait of a worker on the row

        const std::string bob_row = "select msg_state from t_other_msg where msg_body = 'to bob'";
        int to_bob = 0;
        if (c.other_host) {
            // Its worker comes to the row, then to the later one.
            leave("to carol", 4, 103);
            ASSERT_TRUE(other->signal(3));
            int to_carol = 0, bob_there = 0;
            while (to_carol == 0) {
                const std::vector<std::string> more = other_listener->lines(1, 30000);
                if (more.empty()) break;
                std::map<std::string, int> n = count_bodies(more);
                to_carol += n["to carol"];
                bob_there += n["to bob"];
            }
            ASSERT_EQ(to_carol, 1) << "the other host does not deliver the later row";
            EXPECT_EQ(bob_there, 0) << "the other host delivered the message this host waits for";
            to_bob += bob_there;
        }
        if (c.then == Then::kHostKilled) {
            ASSERT_TRUE(server_->kill(SIGKILL));
            ASSERT_TRUE(server_->wait_ended(30000));
            to_bob += count_bodies(listener_->drain(1000))["to bob"];  // what had left the host
            // The claim ended with the host: a signal to the other host
            // delivers the row (once the database has seen the host go),
            // and sets it delivered; then no further copy comes.
            EXPECT_TRUE(qt::wait_until(
                [&] {
                    EXPECT_TRUE(other->signal(3));
                    to_bob += count_bodies(other_listener->drain(1000))["to bob"];
                    return orb(bob_row) == "2";
                },
                30000))
                << "the row stays claimed by the killed host";
            ASSERT_TRUE(other->signal(3));
            to_bob += count_bodies(other_listener->drain(1500))["to bob"];
            EXPECT_EQ(to_bob, 1);
            continue;
        }
        int bob_here = 0;
        while (bob_here == 0) {
            const std::vector<std::string> more = listener_->lines(1, 30000);
            if (more.empty()) break;
            bob_here += count_bodies(more)["to bob"];
        }
        ASSERT_EQ(bob_here, 1) << "the message never came";
        to_bob += bob_here;
        if (c.then == Then::kReadsOn) {
            to_bob += count_bodies(listener_->drain(2000))["to bob"];
            if (other) to_bob += count_bodies(other_listener->drain(500))["to bob"];
        } else if (c.then == Then::kListenerGoes) {
            EXPECT_TRUE(qt::wait_until([&] { return orb(bob_row) == "2"; }, 30000)) << "not set delivered";
            listener_.reset();
            listener_ = std::make_unique<Listener>(server_->socket());
            ASSERT_TRUE(listener_->ok());
            to_bob += count_bodies(listener_->drain(2000))["to bob"];
        } else {
            ASSERT_TRUE(server_->kill(SIGTERM));
            ASSERT_TRUE(server_->wait_ended(60000)) << "the host does not end";
            EXPECT_EQ(server_->exit_code(), 0) << "the stop did not end in its own time";
            EXPECT_EQ(orb(bob_row), "2") << "sent, read, and left waiting";
            listener_.reset();
            ASSERT_NO_FATAL_FAILURE(restart_listening_late());
            to_bob += count_bodies(listener_->drain(2000))["to bob"];
        }
        EXPECT_EQ(to_bob, 1);
        EXPECT_TRUE(qt::wait_until([&] { return orb(bob_row) == "2"; }, 30000));
    }
}

// Two listeners, one of which reads nothing: a message to every user is not
// set delivered while copies wait for that listener (a copy counts once
// every listener it was handed to wrote it), and after a kill the copies it
// never got go out at the next start.
TEST_F(OutsideMessagesTest, ACopyCountsOnceEveryListenerHandedItWroteIt) {
    add_users(10, "acme.test", 2000);
    Listener idle(server_->socket());
    ASSERT_TRUE(idle.ok());
    leave("broadcast " + std::string(300, 'x'), 0, 0);
    ASSERT_TRUE(server_->signal(3));

    // The fan-out comes to a halt behind the listener that reads nothing,
    // while the other reads all it gets: its progress stays put for 2 s.
    std::string reached;
    auto still = std::chrono::steady_clock::now();
    ASSERT_TRUE(qt::wait_until(
        [&] {
            listener_->drain(20);
            const std::string now = orb("select concat(msg_state, ifnull(msg_last_to, '')) from t_other_msg");
            if (now != reached) {
                reached = now;
                still = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - still > std::chrono::seconds(2);
        },
        120000))
        << "the fan-out does not halt";
    EXPECT_EQ(orb("select msg_state from t_other_msg"), "1") << "set delivered with copies waiting for a listener";

    ASSERT_TRUE(server_->kill(SIGKILL));
    ASSERT_TRUE(server_->wait_ended(30000));
    Copies got;
    got.take(idle.drain(1000));  // what had left the server for it
    listener_.reset();
    ASSERT_NO_FATAL_FAILURE(restart_listening_late());
    const std::vector<std::vector<std::string>> rows = orb_rows("select JID from t_user");
    got.read_all(listener_.get(), rows);
    const std::vector<std::string> never = got.missing(rows);
    EXPECT_EQ(never.size(), 0u) << "never delivered to the listener that lagged, the first: " << never.front();
    EXPECT_EQ(got.size(), rows.size()) << "copies to others than the addressees";
    EXPECT_TRUE(qt::wait_until([&] { return orb("select msg_state from t_other_msg") == "2"; }, 30000));
}

// A message for one user whose listener lags, on a database server that
// ends idle sessions after 3 s (wait_timeout): the claim outlasts the wait,
// so a second host signalled later leaves the row to the first, and the
// message arrives once.  It changes the server's global wait_timeout, so it
// runs on a server of its own (see CMakeLists.txt).
TEST_F(OutsideMessagesTest, AClaimOutlastsTheServersIdleTimeout) {
    struct IdleTimeout {
        explicit IdleTimeout(int seconds) { orb_exec("set global wait_timeout = " + std::to_string(seconds)); }
        ~IdleTimeout() { orb_exec("set global wait_timeout = default"); }
    } idle(3);
    const std::string long_body = "long " + std::string(20 * 1024, 'x');
    ASSERT_EQ(reset_organisation(), "");
    add_users(10, "acme.test", 200);
    ASSERT_NO_FATAL_FAILURE(start(4));
    std::unique_ptr<Didazura> other;
    std::unique_ptr<Listener> other_listener;
    ASSERT_NO_FATAL_FAILURE(launch(&other, &other_listener));
    ASSERT_NO_FATAL_FAILURE(fill_listener(long_body));
    leave("to bob", 4, 102);
    ASSERT_TRUE(server_->signal(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // handed out, waited for
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));  // past the idle timeout
    ASSERT_TRUE(other->signal(3));
    ASSERT_TRUE(other->signal(5));
    int to_bob = count_bodies(other_listener->drain(3000))["to bob"];
    EXPECT_EQ(to_bob, 0) << "the other host delivered the message this host waits for";
    while (to_bob < 2) {
        const std::vector<std::string> more = listener_->lines(1, 30000);
        if (more.empty()) break;
        to_bob += count_bodies(more)["to bob"];
    }
    to_bob += count_bodies(other_listener->drain(1000))["to bob"];
    EXPECT_EQ(to_bob, 1);
}

}  // namespace
