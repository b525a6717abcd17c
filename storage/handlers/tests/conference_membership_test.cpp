// Admins, members, owners, last activity and deletion of rooms through
// didazura and xdbsend, chosen by the payload's xdbns whatever the namespace;
// the area's room count lowered once per delete and never below 0, also when
// deletes run at the same time; the idle-room clean-up through the module's
// export in the in-process core, with numbers only as idle time.
#include "conference_fixture.h"
#include "module_host.h"
#include "xdb_conference.h"

#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using conference_test::ConferenceSuite;
using conference_test::Rows;
using conference_test::basic_config;
using profile_test::str;

const char *const kRoom = "sales@conference.acme.test";

class ConferenceMembershipTest : public ConferenceSuite {
protected:
    static void SetUpTestSuite() { start("_conf_members"); }
    static void TearDownTestSuite() { stop(); }

    // Ordered by ID, so the expected lists in the tests give the rows in the order they were
    // inserted.
    static Rows roles() { return rows("select userid, role from t_conference_roles order by ID"); }
    static std::string area_count(const std::string &area) {
        return scalar("select actial_num from t_conference_rooms where ent_area = '" + area + "'");
    }
};

TEST_F(ConferenceMembershipTest, AdminAndMemberListsFollowTheXdbnsNotTheNamespace) {
    const struct {
        const char *ns;
        const char *xdbns;
        const char *attributes;
        const char *item;
        Rows after;
    } steps[] = {
        {"jabber:iq:conference:admin", "muc:list:admin", "handle='staff_insert'", "bob@acme.test", {{"bob@acme.test", "0"}}},
        // The same admin again: still one row.
        {"jabber:iq:conference:admin", "muc:list:admin", "handle='staff_insert'", "bob@acme.test", {{"bob@acme.test", "0"}}},
        // A member payload under the admin namespace changes the member list.
        {"jabber:iq:conference:admin", "muc:list:member", "handle='staff_insert'", "bob@acme.test",
         {{"bob@acme.test", "0"}, {"bob@acme.test", "1"}}},
        {"jabber:iq:conference:count", "muc:list:member", "handle='staff_insert'", "carol@acme.test",
         {{"bob@acme.test", "0"}, {"bob@acme.test", "1"}}},  // count namespace: not a change handler
        {"jabber:iq:conference:member", "muc:list:member", "handle='staff_insert'", "carol@acme.test",
         {{"bob@acme.test", "0"}, {"bob@acme.test", "1"}, {"carol@acme.test", "1"}}},
        // Without handle, or with an xdbns of another case: nothing.
        {"jabber:iq:conference:admin", "muc:list:admin", "", "carol@acme.test",
         {{"bob@acme.test", "0"}, {"bob@acme.test", "1"}, {"carol@acme.test", "1"}}},
        {"jabber:iq:conference:admin", "MUC:list:admin", "handle='staff_insert'", "carol@acme.test",
         {{"bob@acme.test", "0"}, {"bob@acme.test", "1"}, {"carol@acme.test", "1"}}},
        // Removing the admin leaves the same user's member row.
        {"jabber:iq:conference:delete", "muc:list:admin", "handle='staff_remove'", "bob@acme.test",
         {{"bob@acme.test", "1"}, {"carol@acme.test", "1"}}},
        {"jabber:iq:conference:member", "muc:list:member", "handle=''", "carol@acme.test", {{"bob@acme.test", "1"}}},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const auto &s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const std::string payload = std::string("<item>") + s.item + "</item><item>extra@acme.test</item>";
        const auto a = change(s.ns, kRoom, s.xdbns, s.attributes, payload);
        // The count namespace is exempt because it does not lead to a change handler; for that
        // step only the unchanged role list matters.
        EXPECT_TRUE(a.is_result() || std::string(s.ns) == "jabber:iq:conference:count") << a.line;
        EXPECT_EQ(roles(), s.after);
    }
    EXPECT_EQ(scalar("select count(*) from t_conference_roles where roomid <> '" + std::string(kRoom) + "'"), "0");
}

// Follows one room through owner changes: set before the room exists, set on the stored room,
// owner removed, then the room deleted. Each stage relies on the rows the previous one left.
TEST_F(ConferenceMembershipTest, OwnerIsSetOnlyForAStoredRoomAndItsRemovalKeepsRoles) {
    // The request is answered as a result although there is no row to update, so the answer alone
    // does not tell whether an owner was stored.
    ASSERT_TRUE(change("jabber:iq:conference:owner", kRoom, "muc:list:owner", "handle='staff_insert'",
                       "<item>bob@acme.test</item>")
                    .is_result());
    EXPECT_EQ(scalar("select count(*) from t_conference_info"), "0") << "no room, nothing stored";

    ASSERT_TRUE(configure(kRoom, basic_config("Sales", "alice@acme.test")).is_result());
    // Written straight to the table for a user who is neither the old nor the new owner, so a role
    // added or lost by the owner change shows up in roles().
    exec("insert into t_conference_roles (roomid, userid, role) values ('" + std::string(kRoom) +
         "', 'carol@acme.test', 0)");
    const auto answer = change("jabber:iq:conference:owner", kRoom, "muc:list:owner", "handle='staff_insert'",
                               "<item>bob@acme.test</item>");
    ASSERT_TRUE(answer.is_result());
    EXPECT_EQ(answer.at("room"), "<room xdbns='muc:list:owner' handle='staff_insert'><item>bob@acme.test</item></room>");
    EXPECT_EQ(scalar("select owner from t_conference_info"), "bob@acme.test");
    EXPECT_EQ(roles(), (Rows{{"carol@acme.test", "0"}})) << "the old owner gets no role";

    exec("insert into t_conference_rooms (ent_area, actial_num) values ('acme.test', 3)");
    // Removing the owner takes the whole t_conference_info row with it, but neither the roles nor
    // the area count: the count stays 3 here and falls to 2 only with the delete below.
    ASSERT_TRUE(change("jabber:iq:conference:owner", kRoom, "muc:list:owner", "handle='staff_remove'").is_result());
    EXPECT_EQ(scalar("select count(*) from t_conference_info"), "0");
    EXPECT_EQ(roles(), (Rows{{"carol@acme.test", "0"}}));
    EXPECT_EQ(area_count("acme.test"), "3");

    // A later delete takes the roles and still lowers the count.
    ASSERT_TRUE(change("jabber:iq:conference:delete", kRoom, "muc:list:delete", "",
                       "<creator>alice@acme.test</creator>")
                    .is_result());
    EXPECT_EQ(roles(), Rows{});
    EXPECT_EQ(area_count("acme.test"), "2");
}

TEST_F(ConferenceMembershipTest, LastActivityIsStampedOnStoredRoomsOnly) {
    ASSERT_TRUE(change("jabber:iq:conference:lasttime", kRoom, "muc:list:lasttime").is_result());
    EXPECT_EQ(scalar("select count(*) from t_conference_info"), "0");

    ASSERT_TRUE(configure(kRoom, basic_config("Sales", "alice@acme.test")).is_result());
    ASSERT_TRUE(configure("ops@conference.acme.test", basic_config("Ops", "alice@acme.test")).is_result());
    // A value far from the current clock, so a row that was stamped by mistake cannot be confused
    // with one left alone.
    exec("update t_conference_info set last_time = 5");
    // Read before the request, with the upper bound read after it, so a second that ticks over in
    // between does not fail the test.
    const long before = std::time(nullptr);
    ASSERT_TRUE(change("jabber:iq:conference:lasttime", kRoom, "muc:list:lasttime").is_result());
    const long stamped = std::stol(scalar("select last_time from t_conference_info where roomid = '" +
                                          std::string(kRoom) + "'"));
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, static_cast<long>(std::time(nullptr)));
    EXPECT_EQ(scalar("select last_time from t_conference_info where roomid = 'ops@conference.acme.test'"), "5");
}

TEST_F(ConferenceMembershipTest, DeleteRemovesRoomAndRolesAndLowersTheAreaCountOnce) {
    const struct {
        const char *what;
        const char *areas;     // rows of t_conference_rooms to insert ("" for none)
        bool room_row;         // whether the room has a t_conference_info row
        const char *creator;   // payload's creator element ("" for none)
        Rows counts_after;     // ent_area, actial_num of every area row
    } cases[] = {
        {"seven becomes six", "('acme.test', 7), ('dormant.test', 7)", true, "<creator>alice@acme.test</creator>",
         {{"acme.test", "6"}, {"dormant.test", "7"}}},
        {"zero stays zero", "('acme.test', 0)", true, "<creator>alice@acme.test</creator>", {{"acme.test", "0"}}},
        {"no room row still lowers", "('acme.test', 2)", false, "<creator>alice@acme.test</creator>",
         {{"acme.test", "1"}}},
        {"area from the creator, not the room", "('acme.test', 4), ('dormant.test', 4)", true,
         "<creator>erin@dormant.test/desk</creator>", {{"acme.test", "4"}, {"dormant.test", "3"}}},
        {"no area row", "('dormant.test', 4)", true, "<creator>alice@acme.test</creator>", {{"dormant.test", "4"}}},
        {"two area rows: left alone", "('acme.test', 4), ('acme.test', 4)", true,
         "<creator>alice@acme.test</creator>", {{"acme.test", "4"}, {"acme.test", "4"}}},
        {"no creator", "('acme.test', 4)", true, "", {{"acme.test", "4"}}},
        {"empty creator", "('acme.test', 4)", true, "<creator/>", {{"acme.test", "4"}}},
        {"creator is no JID", "('acme.test', 4)", true, "<creator>a\"b@acme.test</creator>", {{"acme.test", "4"}}},
        // Spliced raw, "\t" would read as a tab and miss the row.
        {"backslash in the area", "('acme.test', 4), ('acme\\\\test', 4)", true,
         "<creator>bob@acme\\test</creator>", {{"acme.test", "4"}, {"acme\\test", "3"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp() runs once for the whole test, so each case has to clear the tables itself. The
        // ids keep growing after a plain delete, and ordering by id still gives insertion order.
        exec("delete from t_conference_info");
        exec("delete from t_conference_roles");
        exec("delete from t_conference_rooms");
        // `areas` is SQL text, so its backslashes are unescaped twice: the four in the C++ source
        // reach MySQL as two and are stored as one, equal to the single backslash in that case's
        // creator.
        if (*c.areas) exec(std::string("insert into t_conference_rooms (ent_area, actial_num) values ") + c.areas);
        if (c.room_row) {
            ASSERT_TRUE(configure(kRoom, basic_config("Sales", "alice@acme.test")).is_result());
        }
        // The second room and its role are the control: they must be all that is left after the
        // delete. The expected counts also rely on configure() not moving them, as 7 becomes 6
        // after two configurations and one delete.
        ASSERT_TRUE(configure("ops@conference.acme.test", basic_config("Ops", "alice@acme.test")).is_result());
        exec("insert into t_conference_roles (roomid, userid, role) values ('" + std::string(kRoom) +
             "', 'bob@acme.test', 0), ('" + kRoom + "', 'carol@acme.test', 1),"
             " ('ops@conference.acme.test', 'bob@acme.test', 1)");

        const auto a = change("jabber:iq:conference:delete", kRoom, "muc:list:delete", "", c.creator);
        ASSERT_TRUE(a.is_result()) << a.line;
        EXPECT_EQ(rows("select roomid from t_conference_info"), (Rows{{"ops@conference.acme.test"}}));
        EXPECT_EQ(rows("select roomid from t_conference_roles"), (Rows{{"ops@conference.acme.test"}}));
        EXPECT_EQ(rows("select ent_area, actial_num from t_conference_rooms order by id"), c.counts_after);
    }
}

// Deletes of different rooms of one area that run at the same time each take
// one unit of the area's count.
TEST_F(ConferenceMembershipTest, ConcurrentDeletesEachLowerTheCount) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 5;
    auto host = module_host::load(*server_, kThreads);
    ASSERT_TRUE(host->ok()) << host->error();
    // Starts well above the 30 deletes to come, so the count never gets near 0, where the lower
    // limit would hide a wrong total.
    exec("insert into t_conference_rooms (ent_area, actial_num) values ('acme.test', 100)");
    // Threads are joined at the end of each round, so up to six deletes overlap at a time and the
    // overlap is tried five times.
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        // `round` and `t` are captured by value because the loop goes on changing `t` while the
        // threads run.
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([round, t] {
                // Every delete names its own room, none of which has been configured: a delete
                // lowers the count without a room row, so no setup is needed.
                const std::string room = "r" + std::to_string(round) + "-" + std::to_string(t) + "@conference.acme.test";
                auto x = module_host::node(
                    "<xdb><room xdbns='muc:list:delete'><creator>alice@acme.test</creator></room></xdb>");
                // Called directly in this process, and its return value is not looked at: the
                // final count is the only check.
                set_conference_info(x.get(), room.c_str());  // one connection per thread
            });
        for (auto &th : threads) th.join();
    }
    // 100 - 6 * 5 = 70. Two deletes that read the same count and both wrote it back less one would
    // leave more than 70.
    EXPECT_EQ(area_count("acme.test"), std::to_string(100 - kThreads * kRounds));
}

TEST_F(ConferenceMembershipTest, IdleRoomCleanUpTakesOnlyNumbersAndKeepsPersistentRooms) {
    auto host = module_host::load(*server_);
    ASSERT_TRUE(host->ok()) << host->error();
    // Read once for all cases, so the real idle times grow slightly as the test runs. The busy
    // room, idle for 10 seconds, has 590 to spare under the limit of 600.
    const long now = std::time(nullptr);
    const struct {
        const char *room;
        long idle;
        // The kept room is idle for longer than any limit used below, so only this flag can save
        // it.
        int persistant;
    } rooms[] = {
        {"idle@conference.acme.test", 1000, 0},
        {"busy@conference.acme.test", 10, 0},
        {"kept@conference.acme.test", 100000, 1},
    };
    // Run before each case, because a case that removes rooms would otherwise leave too few for
    // the next. Each room gets exactly one role row, which lets the same expected list serve for
    // both tables.
    auto fill = [&] {
        exec("delete from t_conference_info");
        exec("delete from t_conference_roles");
        for (const auto &r : rooms) {
            exec("insert into t_conference_info (roomid, roomname, owner, persistant, last_time) values ('" +
                 std::string(r.room) + "', 'x', 'alice@acme.test', " + std::to_string(r.persistant) + ", " +
                 std::to_string(now - r.idle) + ")");
            exec("insert into t_conference_roles (roomid, userid, role) values ('" + std::string(r.room) +
                 "', 'bob@acme.test', 0)");
        }
    };
    // In alphabetical order, as the queries below sort by roomid.
    const Rows all = {{"busy@conference.acme.test"}, {"idle@conference.acme.test"}, {"kept@conference.acme.test"}};
    // With a limit of 600 only the room idle for 1000 seconds goes; with 5 the one idle for 10
    // goes as well. The other values are not plain numbers and must remove nothing: placed in the
    // SQL as they are, "0 or 1=1" would match every room.
    const struct {
        const char *request;
        Rows left;
    } cases[] = {
        {"<xdb><ActiveTime>600</ActiveTime></xdb>", {{"busy@conference.acme.test"}, {"kept@conference.acme.test"}}},
        {"<xdb><ActiveTime>5</ActiveTime></xdb>", {{"kept@conference.acme.test"}}},
        {"<xdb><ActiveTime>0 or 1=1</ActiveTime></xdb>", all},
        {"<xdb><ActiveTime>600 or persistant=1</ActiveTime></xdb>", all},
        {"<xdb><ActiveTime>-1</ActiveTime></xdb>", all},
        {"<xdb><ActiveTime/></xdb>", all},
        {"<xdb/>", all},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        fill();
        auto x = module_host::node(c.request);
        const std::string sent = str(x.get());
        // r_DONE is expected even when the value is refused or absent, so what was removed can be
        // told only from the tables.
        EXPECT_EQ(remove_timeout_chatroom(x.get(), nullptr), r_DONE);
        EXPECT_EQ(str(x.get()), sent);
        EXPECT_EQ(rows("select roomid from t_conference_info order by roomid"), c.left);
        // Roles must go together with their room: a role row left behind, or one lost from a
        // surviving room, breaks the match.
        EXPECT_EQ(rows("select roomid from t_conference_roles order by roomid"), c.left);
    }
}

}  // namespace
