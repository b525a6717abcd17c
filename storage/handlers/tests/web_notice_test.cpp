// Web notices, votes and web messages through a real didazura: the fan-out of
// an item's group rows, the fan-out to one department, the delivery marks and
// the hand-over of pending web documents.
#include "msg_fixture.h"

#include "testdb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace qt = quillon::testing;
using namespace msg_test;

// The tables of one kind of item.
struct Kind {
    const char *protocolid;
    const char *group_table;
    const char *item_column;  // item id in the group table
    const char *type_column;  // "0" department, "1" single user
    const char *user_table;
    const char *user_column;       // PID in the per-user table
    const char *user_item_column;  // item id in the per-user table
};
const Kind kKinds[] = {
    {"broadcast", "t_xms_notice_group", "notice_id", "gtype", "t_xms_notice_user", "user_id", "notice_id"},
    {"voting", "t_xms_vote_group", "voter_id", "`type`", "t_xms_voter_send", "pid", "voter_id"},
    {"webmsg", "t_xms_msg_group", "id", "`type`", "t_xms_msg_user", "user_id", "msg_id"},
};
const Kind &kNotice = kKinds[0];

class WebNotices : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = start_server(qt::unique_name("_webn").substr(0, 20)).release(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server_->ok()) << server_->error(); }

    static Answer ask(const char *ns, const std::string &body) { return server_->request("get", "acme.test", ns, body); }
    static std::string orb5(const std::string &sql) { return qt::exec(server_->orb5(), sql); }
    // Rows of a query, each row's cells joined by "/", rows by " ".
    static std::string rows(const std::string &sql) {
        std::string out;
        for (auto &row : qt::query(server_->orb5(), sql)) {
            if (!out.empty()) out += " ";
            for (size_t i = 0; i < row.size(); ++i) out += (i ? "/" : "") + row[i];
        }
        return out;
    }
    // Group rows of an item: (group, enterprise, type, state) each.
    static void add_groups(const Kind &k, int item, const std::vector<std::vector<int>> &groups) {
        std::string sql = std::string("INSERT INTO ") + k.group_table + " (" + k.item_column +
                          ", group_id, AccountID, " + k.type_column + ", send_state" +
                          (k.group_table == std::string("t_xms_msg_group") ? ", xml_id" : "") + ") VALUES ";
        for (size_t i = 0; i < groups.size(); ++i) {
            const auto &g = groups[i];
            sql += (i ? ", (" : "(") + std::to_string(item) + ", " + std::to_string(g[0]) + ", " +
                   std::to_string(g[1]) + ", " + std::to_string(g[2]) + ", " + std::to_string(g[3]) +
                   (k.group_table == std::string("t_xms_msg_group") ? ", " + std::to_string(item + 1000) : "") + ")";
        }
        ASSERT_EQ("", orb5(sql));
    }
    // The per-user rows of an item: "user/state" in user order.
    static std::string user_rows(const Kind &k, int item) {
        return rows(std::string("select ") + k.user_column + ", send_state from " + k.user_table + " where " +
                    k.user_item_column + " = " + std::to_string(item) + " order by " + k.user_column);
    }
    static std::string item(const Kind &k, int id, const std::string &extra = "") {
        return std::string("<item protocolid='") + k.protocolid + "' textid='" + std::to_string(id) + "'" + extra +
               "/>";
    }

    static ProfileServer *server_;
};
ProfileServer *WebNotices::server_ = nullptr;

TEST_F(WebNotices, GroupFanOutListsDepartmentsAndCopiesSingleUsersOnce) {
    int id = 100;
    for (const Kind &k : kKinds) {
        SCOPED_TRACE(k.protocolid);
        ++id;
        // Sales and Sales East (below it), bob one by one, nina one by one but
        // fanned out before.
        add_groups(k, id, {{20, 10, 0, 0}, {22, 10, 0, 0}, {102, 10, 1, 0}, {108, 10, 1, 1}});
        Answer a = ask("jabber:get:groupid", item(k, id));
        ASSERT_TRUE(a.is_result()) << a.line;
        EXPECT_EQ(canon(item(k, id).substr(0, item(k, id).size() - 2) +
                        "><GroupID><item>20</item><item>22</item></GroupID>"
                        "<JID><item>bob@acme.test</item></JID></item>"),
                  at(a, "item"));
        EXPECT_EQ("102/0", user_rows(k, id));
        EXPECT_EQ("1", rows(std::string("select distinct send_state from ") + k.group_table + " where " +
                            k.item_column + " = " + std::to_string(id)));
        if (k.user_table == std::string("t_xms_msg_user")) {
            EXPECT_EQ(std::to_string(id + 1000), rows("select id from t_xms_msg_user where msg_id = " + std::to_string(id)));
        }

        // Once fanned out, the item has nothing left to fan out.
        Answer again = ask("jabber:get:groupid", item(k, id));
        ASSERT_TRUE(again.is_result()) << again.line;
        EXPECT_EQ(canon(item(k, id)), at(again, "item"));
        EXPECT_EQ("102/0", user_rows(k, id));
    }
}

TEST_F(WebNotices, DepartmentsReachedByAGroupRow) {
    struct Case {
        int department;
        int enterprise;
        const char *reached;  // GroupID items, in order
    };
    const Case cases[] = {
        {0, 10, "<item>20</item><item>21</item><item>22</item><item>9</item><item>99</item>"},  // whole enterprise
        {20, 10, "<item>20</item><item>22</item>"},                                           // with the one below
        {9, 10, "<item>9</item>"},
        {23, 10, ""},  // no users
        {77, 10, ""},  // no such department: nobody, not the whole enterprise
        {20, 11, ""},  // another enterprise's users
    };
    int id = 200;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.department);
        add_groups(kNotice, ++id, {{c.department, c.enterprise, 0, 0}});
        Answer a = ask("jabber:get:groupid", item(kNotice, id));
        ASSERT_TRUE(a.is_result()) << a.line;
        const std::string reached = *c.reached ? std::string("<GroupID>") + c.reached + "</GroupID>" : "<GroupID/>";
        EXPECT_EQ(canon("<item protocolid='broadcast' textid='" + std::to_string(id) + "'>" + reached + "</item>"),
                  at(a, "item"));
    }
}

TEST_F(WebNotices, FailedCopyLeavesTheItemToBeFannedOutAgain) {
    add_groups(kNotice, 301, {{102, 10, 1, 0}, {103, 10, 1, 0}});
    ASSERT_EQ("", orb5("CREATE TRIGGER refuse_copy BEFORE INSERT ON t_xms_notice_user FOR EACH ROW "
                       "BEGIN IF NEW.notice_id = 301 THEN SIGNAL SQLSTATE '45000'; END IF; END"));
    Answer refused = ask("jabber:get:groupid", item(kNotice, 301));
    ASSERT_EQ("", orb5("DROP TRIGGER refuse_copy"));
    EXPECT_TRUE(refused.is_error()) << refused.line;
    EXPECT_EQ("0/0", rows("select distinct 0, send_state from t_xms_notice_group where notice_id = 301"));
    EXPECT_EQ("", user_rows(kNotice, 301));

    Answer a = ask("jabber:get:groupid", item(kNotice, 301));
    ASSERT_TRUE(a.is_result()) << a.line;
    EXPECT_EQ("102/0 103/0", user_rows(kNotice, 301));
    EXPECT_EQ("1", rows("select distinct send_state from t_xms_notice_group where notice_id = 301"));
}

TEST_F(WebNotices, NoticeToADepartmentReachesItsUsersOnceAndNotTheAuthor) {
    // Notice 401 by alice (Sales); alice still holds a pending row of it from
    // an earlier fan-out.
    ASSERT_EQ("", orb5("INSERT INTO t_xms_notice (id, user_id) VALUES (401, 101)"));
    ASSERT_EQ("", orb5("INSERT INTO t_xms_notice_user (user_id, notice_id, send_state) VALUES (101, 401, 0)"));
    Answer a = ask("jabber:get:group:jid", item(kNotice, 401, " groupid='20' from='alice@acme.test'"));
    ASSERT_TRUE(a.is_result()) << a.line;
    EXPECT_EQ(canon("<item protocolid='broadcast' textid='401' groupid='20' from='alice@acme.test'><jid>"
                    "<item>alice@acme.test</item><item>jimbob@acme.test</item><item>carol@acme.test</item>"
                    "</jid></item>"),
              at(a, "item"));
    EXPECT_EQ("103/0/20 104/0/20",
              rows("select user_id, send_state, group_id from t_xms_notice_user where notice_id = 401 order by user_id"));

    // carol reads the notice count at login once; jimbob's client marks it.
    Answer login = server_->request("get", "carol@acme.test", "jabber:x:offline", "");
    EXPECT_EQ(canon("<foo xmlns='jabber:x:offline'><extmsg id='rvt_1' protocolid='broadcast' to='carol@acme.test' "
                    "needreply='flase'><msg count='1'/></extmsg></foo>"),
              at(login, "foo"));
    Answer status = ask("jabber:get:extmsg:status", "<item protocolid='broadcast'><item>jimbob@acme.test</item></item>");
    EXPECT_TRUE(status.is_result()) << status.line;
    EXPECT_EQ("103/1 104/1", user_rows(kNotice, 401));
    Answer again = server_->request("get", "carol@acme.test", "jabber:x:offline", "");
    EXPECT_EQ(canon("<foo xmlns='jabber:x:offline'/>"), at(again, "foo"));
}

TEST_F(WebNotices, DepartmentFanOutWritesTheKindsRowsAndKeepsOtherAuthors) {
    int id = 500;
    for (const Kind &k : kKinds) {
        SCOPED_TRACE(k.protocolid);
        ++id;
        // An author row under the same id exists for every kind; only a
        // notice's author loses the row.
        ASSERT_EQ("", orb5("INSERT INTO t_xms_notice (id, user_id) VALUES (" + std::to_string(id) + ", 108)"));
        Answer a = ask("jabber:get:group:jid", item(k, id, " groupid='9'"));
        ASSERT_TRUE(a.is_result()) << a.line;
        EXPECT_EQ(canon(item(k, id, " groupid='9'").substr(0, item(k, id, " groupid='9'").size() - 2) +
                        "><jid><item>nina@acme.test</item></jid></item>"),
                  at(a, "item"));
        EXPECT_EQ(&k == &kNotice ? "" : "108/0", user_rows(k, id));
    }
}

TEST_F(WebNotices, RefusedFanOutRequests) {
    struct Case {
        const char *name;
        const char *ns;
        std::string body;
        bool error;
    };
    const Case cases[] = {
        {"department fan-out without groupid", "jabber:get:group:jid", "<item protocolid='broadcast' textid='601'/>",
         true},
        {"fan-out without protocolid", "jabber:get:groupid", "<item textid='601'/>", true},
        {"department fan-out without protocolid", "jabber:get:group:jid", "<item textid='601' groupid='20'/>", true},
        {"no item at all", "jabber:get:groupid", "just text", true},
        {"status without protocolid", "jabber:get:extmsg:status", "<item><item>bob@acme.test</item></item>", true},
        {"status without users", "jabber:get:extmsg:status", "<item protocolid='broadcast'><item/></item>", true},
        {"department without users", "jabber:get:group:jid",
         "<item protocolid='broadcast' textid='601' groupid='23'/>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = ask(c.ns, c.body);
        EXPECT_EQ(c.error, a.is_error()) << a.line;
        if (!c.error) {
            EXPECT_EQ(canon(c.body), at(a, "item"));
        }
    }
    EXPECT_EQ("0", rows("select count(*) from t_xms_notice_user where notice_id = 601"));
}

TEST_F(WebNotices, QuotedIdsReachNoOtherItem) {
    // Item ids and departments that would widen every statement if they were
    // spliced as they come: they match nothing, and no other item is fanned
    // out, copied or marked.
    int id = 900;
    for (const Kind &k : kKinds) {
        SCOPED_TRACE(k.protocolid);
        add_groups(k, ++id, {{20, 10, 0, 0}, {102, 10, 1, 0}});
        const std::string pending =
            std::string("select count(*) from ") + k.group_table + " where send_state = 0";
        const std::string copies = std::string("select count(*) from ") + k.user_table;
        const std::string pending_before = rows(pending), copies_before = rows(copies);
        const std::string hostile = std::string("<item protocolid='") + k.protocolid +
                                    "' textid=\"0' or '1'='1\"";
        const struct {
            const char *ns;
            std::string body;
        } requests[] = {
            {"jabber:get:groupid", hostile + "/>"},
            {"jabber:get:group:jid", hostile + " groupid=\"77' or '1'='1\"/>"},
        };
        for (const auto &r : requests) {
            SCOPED_TRACE(r.ns);
            Answer a = ask(r.ns, r.body);
            ASSERT_TRUE(a.is_result()) << a.line;
            EXPECT_EQ(canon(r.body), at(a, "item"));
        }
        EXPECT_EQ(pending_before, rows(pending));
        EXPECT_EQ(copies_before, rows(copies));
    }
}

TEST_F(WebNotices, StatusMarksEveryRowOfTheListedUsersInTheKindsTable) {
    int id = 700;
    for (const Kind &k : kKinds) {
        SCOPED_TRACE(k.protocolid);
        const std::string first = std::to_string(++id), second = std::to_string(++id);
        ASSERT_EQ("", orb5(std::string("INSERT INTO ") + k.user_table + " (" + k.user_column + ", " +
                           k.user_item_column + ", send_state) VALUES (103, " + first + ", 0), (103, " + second +
                           ", 0), (104, " + first + ", 0), (102, " + first + ", 0)"));
        // Whitespace between the listed users, and a JID that tries to reach
        // every row.
        Answer a = ask("jabber:get:extmsg:status",
                       std::string("<item protocolid='") + k.protocolid +
                           "'>\n <item>jimbob@acme.test</item> <item>x' or '1'='1</item>"
                           "<item>carol@acme.test</item></item>");
        EXPECT_TRUE(a.is_result()) << a.line;
        EXPECT_EQ("102/0 103/1 104/1", user_rows(k, std::stoi(first)));
        EXPECT_EQ("103/1", user_rows(k, std::stoi(second)));
    }
}

TEST_F(WebNotices, PendingDocumentsAreHandedOverOnce) {
    ASSERT_EQ("", orb5("INSERT INTO t_xms_send_xml (id, send_xml, send_stat) VALUES"
                       " (801, '<message><body>one</body></message>', 0), (802, '', 0), (803, '<broken', 0),"
                       " (804, '<message><body>taken</body></message>', 1)"));
    OpenTransaction late(server_->orb5(),
                         "INSERT INTO t_xms_send_xml (id, send_xml, send_stat) VALUES (805, '<late/>', 0)");
    ASSERT_EQ("", late.error());
    auto handing = std::async(std::launch::async, [] { return ask("jabber:get:extmsg", ""); });
    ASSERT_TRUE(wait_for_statements({server_->orb5()}, {"t_xms_send_xml"}, [&] {
        return handing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    ASSERT_TRUE(late.commit());
    Answer a = handing.get();
    ASSERT_TRUE(a.is_result()) << a.line;
    Answer next = ask("jabber:get:extmsg", "");
    ASSERT_TRUE(next.is_result()) << next.line;
    // The empty document adds nothing; the one that does not parse an empty
    // item.  The row committed while the first hand-over ran goes with it
    // where its read came after the commit (a statement is listed before it
    // reads), else with the next: once either way.
    const std::string pending = "<item><message><body>one</body></message></item><item/>";
    if (at(a, "extmsg") == canon("<extmsg>" + pending + "<item><late/></item></extmsg>")) {
        EXPECT_EQ("", at(next, "extmsg"));
    } else {
        EXPECT_EQ(canon("<extmsg>" + pending + "</extmsg>"), at(a, "extmsg"));
        EXPECT_EQ(canon("<extmsg><item><late/></item></extmsg>"), at(next, "extmsg"));
    }
    EXPECT_EQ("801/1 802/1 803/1 804/1 805/1", rows("select id, send_stat from t_xms_send_xml order by id"));
    Answer none = ask("jabber:get:extmsg", "");
    ASSERT_TRUE(none.is_result()) << none.line;
    EXPECT_EQ("", at(none, "extmsg"));
}

}  // namespace
