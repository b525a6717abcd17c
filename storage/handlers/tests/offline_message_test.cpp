// Offline messages through a real didazura: storing with the per-sender
// limit, the login read with pending notices, votes and web documents, what a
// read removes and marks, failures that must not lose messages, and the
// expiry of old rows.
#include "msg_fixture.h"

#include "testdb.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace qt = quillon::testing;
using namespace msg_test;

const char *const kOffline = "jabber:x:offline";

class OfflineMessages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = start_server(qt::unique_name("_offl").substr(0, 20),
                               "<maxofflinecount>2</maxofflinecount>"
                               "<msgcleartime>1</msgcleartime><maxofflinetime>3600</maxofflinetime>")
                      .release();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server_->ok()) << server_->error(); }

    static Answer store(const char *owner, const std::string &body) {
        return server_->request("set", owner, kOffline, body);
    }
    static Answer fetch(const char *owner) { return server_->request("get", owner, kOffline, ""); }
    static std::string orb5(const std::string &sql) { return qt::exec(server_->orb5(), sql); }
    static std::string quillon(const std::string &sql) { return qt::exec(server_->quillondb(), sql); }
    // One column of the owner's stored rows in storing order.
    static std::vector<std::string> stored(const std::string &owner, const char *column) {
        std::string quoted;
        for (char c : owner) quoted += (c == '\\' || c == '\'') ? std::string("\\") + c : std::string(1, c);
        std::vector<std::string> out;
        for (auto &row : qt::query(server_->quillondb(), std::string("select ") + column +
                                                            " from t_syn_offline_msg where owner_jid = '" + quoted +
                                                            "' order by msg_index"))
            out.push_back(row[0]);
        return out;
    }

    static ProfileServer *server_;
};
ProfileServer *OfflineMessages::server_ = nullptr;

std::string message(const char *from, const char *id) {
    return std::string("<message from='") + from + "' to='bob@acme.test' id='" + id + "'><body>" + id +
           "</body></message>";
}

TEST_F(OfflineMessages, LoginReadAnswersMessagesInOrderThenNoticesVotesAndDocuments) {
    // bob (PID 102): two pending notices and one delivered, one pending vote,
    // three pending web documents (one of them does not parse); alice's rows
    // must not be touched.
    for (const char *sql : {
             "INSERT INTO t_xms_notice_user (user_id, notice_id, send_state) VALUES (102, 1, 0), (102, 2, 0),"
             " (102, 3, 1), (101, 1, 0)",
             "INSERT INTO t_xms_voter_send (pid, voter_id, send_state) VALUES (102, 5, 0), (101, 5, 0)",
             "INSERT INTO t_xms_send_xml (id, send_xml) VALUES"
             " (1, '<message to=\"someone@else.test\" from=\"web@acme.test\"><body>doc one</body></message>'),"
             " (2, '<message><body>doc two</body></message>'), (3, '<broken')",
             "INSERT INTO t_xms_msg_user (id, user_id, msg_id, send_state) VALUES (1, 102, 7, 0), (2, 102, 8, 0),"
             " (3, 102, 9, 0), (1, 101, 7, 0)",
         })
        ASSERT_EQ("", orb5(sql));

    // The other sender's message is the oldest: the limit of 2 per sender
    // must remove alice's first message, not carol's.
    ASSERT_TRUE(store("bob@acme.test", message("carol@acme.test/home", "c1")).is_result());
    for (const char *id : {"a1", "a2", "a3"})
        ASSERT_TRUE(store("bob@acme.test", message("alice@acme.test/pc", id)).is_result());
    EXPECT_EQ((std::vector<std::string>{"carol@acme.test", "alice@acme.test", "alice@acme.test"}),
              stored("bob@acme.test", "from_id"));

    Answer a = fetch("bob@acme.test");
    ASSERT_TRUE(a.is_result()) << a.line;
    EXPECT_EQ(canon("<foo xmlns='jabber:x:offline'>" + message("carol@acme.test/home", "c1") +
                    message("alice@acme.test/pc", "a2") + message("alice@acme.test/pc", "a3") +
                    "<extmsg id='rvt_1' protocolid='broadcast' to='bob@acme.test' needreply='flase'>"
                    "<msg count='2'/></extmsg>"
                    "<extmsg id='rvt_1' protocolid='voting' to='bob@acme.test' needreply='flase'>"
                    "<msg count='1'/></extmsg>"
                    "<message to='bob@acme.test' from='web@acme.test'><body>doc one</body></message>"
                    "<message to='bob@acme.test'><body>doc two</body></message></foo>"),
              at(a, "foo"));

    EXPECT_TRUE(stored("bob@acme.test", "msg_index").empty());
    auto states = [](const std::string &sql) {
        std::string out;
        for (auto &row : qt::query(server_->orb5(), sql)) out += row[0] + row[1] + " ";
        return out;
    };
    EXPECT_EQ("10211 10221 10231 10110 ",
              states("select user_id, concat(notice_id, send_state) from t_xms_notice_user order by user_id desc, "
                     "notice_id"));
    EXPECT_EQ("1021 1010 ", states("select pid, send_state from t_xms_voter_send order by pid desc"));
    // The document that does not parse is left out but taken all the same.
    EXPECT_EQ("10211 10221 10231 10110 ",
              states("select user_id, concat(id, send_state) from t_xms_msg_user order by user_id desc, id"));

    Answer again = fetch("bob@acme.test");
    ASSERT_TRUE(again.is_result()) << again.line;
    EXPECT_EQ(canon("<foo xmlns='jabber:x:offline'/>"), at(again, "foo"));
}

TEST_F(OfflineMessages, StoreKeepsEachElementWithItsBareSender) {
    struct Case {
        const char *owner;
        std::string body;
        std::vector<std::string> senders;  // from_id of each stored row
        std::vector<std::string> xml;      // stored elements
    };
    const Case cases[] = {
        {"s1@acme.test", "<message from='alice@acme.test/pc'><body>x</body></message>", {"alice@acme.test"},
         {"<message from='alice@acme.test/pc'><body>x</body></message>"}},
        // An element without from keeps the sender before it; text is not stored.
        {"s2@acme.test", "<message from='alice@acme.test/pc'/>loose text<message id='2'/>",
         {"alice@acme.test", "alice@acme.test"}, {"<message from='alice@acme.test/pc'/>", "<message id='2'/>"}},
        // Elements of any name; a sender without a user part.
        {"s3@acme.test", "<presence from='acme.test/res'/><iq type='get'/>", {"acme.test", "acme.test"},
         {"<presence from='acme.test/res'/>", "<iq type='get'/>"}},
        // No from at all, and a from that is no JID, give the empty sender.
        {"s4@acme.test", "<message/>", {""}, {"<message/>"}},
        {"s5@acme.test", "<message from='alice@acme.test'/><message from='not a jid@acme.test'/>",
         {"alice@acme.test", ""},
         {"<message from='alice@acme.test'/>", "<message from='not a jid@acme.test'/>"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.owner);
        Answer a = store(c.owner, c.body);
        ASSERT_TRUE(a.is_result()) << a.line;
        EXPECT_EQ(c.senders, stored(c.owner, "from_id"));
        std::vector<std::string> xml;
        for (const std::string &text : stored(c.owner, "xml")) xml.push_back(canon(text));
        std::vector<std::string> want;
        for (const std::string &text : c.xml) want.push_back(canon(text));
        EXPECT_EQ(want, xml);
    }
}

TEST_F(OfflineMessages, LimitIsCountedForTheLastSenderOfAStore) {
    // Limit 2.  Three from each of two senders in one request: the count is
    // taken for carol (the last element's sender) and only her oldest goes,
    // although alice's first is the owner's oldest row.  alice's next store
    // brings her down to her newest two.
    const struct {
        std::string body;
        std::vector<std::string> kept;  // ids of the stored rows in storing order
    } steps[] = {
        {message("alice@acme.test", "a1") + message("carol@acme.test", "c1") + message("alice@acme.test", "a2") +
             message("carol@acme.test", "c2") + message("alice@acme.test", "a3") + message("carol@acme.test", "c3"),
         {"a1", "a2", "c2", "a3", "c3"}},
        {message("alice@acme.test/pc", "a4"), {"c2", "a3", "c3", "a4"}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.kept.back());
        ASSERT_TRUE(store("lim@acme.test", step.body).is_result());
        std::vector<std::string> kept;
        for (const std::string &xml : stored("lim@acme.test", "xml")) kept.push_back(xml.substr(xml.find("id=") + 4, 2));
        EXPECT_EQ(step.kept, kept);
    }
}

TEST_F(OfflineMessages, HostileTextsStayInTheirOwnRows) {
    // Backslashes, quotes and wildcards in the owner, the body and the
    // sender are stored and answered as they are, for that owner only.
    const char *owner = "back\\slash%_@acme.test";
    const std::string body =
        "<message from='q\\u%@acme.test/r'><body>it's \"quoted\" \\ '); delete from t_syn_offline_msg; --"
        "</body></message>";
    ASSERT_TRUE(store("backslash@acme.test", message("alice@acme.test", "other")).is_result());
    ASSERT_TRUE(store(owner, body).is_result());
    EXPECT_EQ((std::vector<std::string>{"q\\u%@acme.test"}), stored(owner, "from_id"));

    Answer a = fetch(owner);
    ASSERT_TRUE(a.is_result()) << a.line;
    EXPECT_EQ(canon("<foo xmlns='jabber:x:offline'>" + body + "</foo>"), at(a, "foo"));
    EXPECT_EQ(1u, stored("backslash@acme.test", "msg_index").size());
}

TEST_F(OfflineMessages, FailedStoreAnswersErrorAndKeepsNothing) {
    // A trigger refuses one element of a request; a renamed table refuses all.
    ASSERT_EQ("", quillon("CREATE TRIGGER refuse_poison BEFORE INSERT ON t_syn_offline_msg FOR EACH ROW "
                          "BEGIN IF NEW.xml LIKE '%poison%' THEN SIGNAL SQLSTATE '45000'; END IF; END"));
    struct Case {
        const char *name;
        const char *setup;
        const char *undo;
        std::string body;
    };
    const Case cases[] = {
        {"second element refused", "", "",
         message("alice@acme.test", "fine") + message("alice@acme.test", "poison")},
        {"table missing", "RENAME TABLE t_syn_offline_msg TO t_offline_away",
         "RENAME TABLE t_offline_away TO t_syn_offline_msg", message("alice@acme.test", "fine")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.setup) {
            ASSERT_EQ("", quillon(c.setup));
        }
        Answer a = store("fail@acme.test", c.body);
        if (*c.undo) {
            ASSERT_EQ("", quillon(c.undo));
        }
        EXPECT_TRUE(a.is_error()) << a.line;
        EXPECT_TRUE(stored("fail@acme.test", "msg_index").empty());
    }
    ASSERT_EQ("", quillon("DROP TRIGGER refuse_poison"));
    // The same messages go in once offered again.
    EXPECT_TRUE(store("fail@acme.test", message("alice@acme.test", "fine")).is_result());
    EXPECT_EQ(1u, stored("fail@acme.test", "msg_index").size());
}

TEST_F(OfflineMessages, ReadLeavesRowsWrittenWhileItRuns) {
    // jimbob (PID 103) has one stored message and one pending document; a
    // message and a document row arrive in transactions that are still open
    // while the read runs and commit during it.
    ASSERT_TRUE(store("jimbob@acme.test", message("alice@acme.test", "early")).is_result());
    ASSERT_EQ("", orb5("INSERT INTO t_xms_send_xml (id, send_xml) VALUES (11, '<message><body>early doc</body>"
                       "</message>'), (12, '<message><body>late doc</body></message>')"));
    ASSERT_EQ("", orb5("INSERT INTO t_xms_msg_user (id, user_id, msg_id, send_state) VALUES (11, 103, 1, 0)"));
    OpenTransaction late_message(server_->quillondb(),
                                 "INSERT INTO t_syn_offline_msg (owner_jid, from_id, msg_time, xml) VALUES "
                                 "('jimbob@acme.test', 'alice@acme.test', UNIX_TIMESTAMP(), '<message id=\"late\"/>')");
    OpenTransaction late_document(server_->orb5(),
                                  "INSERT INTO t_xms_msg_user (id, user_id, msg_id, send_state) VALUES (12, 103, 2, 0)");
    ASSERT_EQ("", late_message.error());
    ASSERT_EQ("", late_document.error());

    auto reading = std::async(std::launch::async, [] { return fetch("jimbob@acme.test"); });
    // The documents are read after the messages: once that read is seen, both
    // transactions commit while the read runs (or after it, when it was quicker).
    // Only the read's own statements count (its select, and its mark, which
    // waits for the open document row): the process list may still show the
    // open transaction's insert for a moment after it answered.
    ASSERT_TRUE(wait_for_statements({server_->orb5()}, {"t_user,t_xms_msg_user"}, [&] {
        return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    ASSERT_TRUE(late_message.commit());
    ASSERT_TRUE(late_document.commit());
    Answer a = reading.get();
    ASSERT_TRUE(a.is_result()) << a.line;
    EXPECT_EQ(canon("<foo xmlns='jabber:x:offline'>" + message("alice@acme.test", "early") +
                    "<message to='jimbob@acme.test'><body>early doc</body></message></foo>"),
              at(a, "foo"));

    Answer next = fetch("jimbob@acme.test");
    EXPECT_EQ(canon("<foo xmlns='jabber:x:offline'><message id='late'/>"
                    "<message to='jimbob@acme.test'><body>late doc</body></message></foo>"),
              at(next, "foo"));
}

TEST_F(OfflineMessages, ExpiryRemovesOnlyOldRows) {
    const long now = static_cast<long>(std::time(nullptr));
    ASSERT_EQ("", quillon("INSERT INTO t_syn_offline_msg (owner_jid, from_id, msg_time, xml) VALUES"
                          " ('exp@acme.test', 'a@acme.test', " + std::to_string(now - 7200) + ", '<message id=\"old\"/>'),"
                          " ('exp@acme.test', 'a@acme.test', " + std::to_string(now - 60) + ", '<message id=\"new\"/>')"));
    // More old rows than one statement of the expiry removes.
    ASSERT_EQ("", quillon("INSERT INTO t_syn_offline_msg (owner_jid, from_id, msg_time, xml) SELECT 'many@acme.test',"
                          " 'a@acme.test', " + std::to_string(now - 7200) + " - seq, '<message/>' FROM seq_1_to_1234"));
    std::vector<std::string> left;
    EXPECT_TRUE(qt::wait_until([&] {
        left = stored("exp@acme.test", "xml");
        return left.size() == 1 && stored("many@acme.test", "xml").empty();
    }));
    EXPECT_EQ((std::vector<std::string>{"<message id=\"new\"/>"}), left);
    EXPECT_EQ(0u, stored("many@acme.test", "xml").size());
}

// The expiry runs every second here.  Beside a store of another user whose
// transaction stays open, it removes the old rows without waiting for that
// store, and reads and stores of other users answer at once meanwhile.
TEST_F(OfflineMessages, ExpiryBesideAnOpenStoreHoldsUpNoReadOrStore) {
    const long now = static_cast<long>(std::time(nullptr));
    ASSERT_EQ("", quillon("INSERT INTO t_syn_offline_msg (owner_jid, from_id, msg_time, xml) VALUES"
                          " ('expold@acme.test', 'a@acme.test', " + std::to_string(now - 7200) +
                          ", '<message id=\"old\"/>')"));
    ASSERT_TRUE(store("expread@acme.test", message("alice@acme.test", "waiting")).is_result());
    OpenTransaction open_store(server_->quillondb(),
                               "INSERT INTO t_syn_offline_msg (owner_jid, from_id, msg_time, xml) VALUES "
                               "('expopen@acme.test', 'alice@acme.test', UNIX_TIMESTAMP(), '<message id=\"open\"/>')");
    ASSERT_EQ("", open_store.error());

    EXPECT_TRUE(qt::wait_until([] { return stored("expold@acme.test", "xml").empty(); }, 15000))
        << "the old row was not removed while another store was open";
    // Longest an answer that waits for nothing may take on a busy machine.
    constexpr auto kPromptly = std::chrono::seconds(5);
    auto storing = std::async(std::launch::async,
                              [] { return store("expstore@acme.test", message("alice@acme.test", "new")); });
    auto reading = std::async(std::launch::async, [] { return fetch("expread@acme.test"); });
    const bool stored_promptly = storing.wait_for(kPromptly) == std::future_status::ready;
    const bool read_promptly = reading.wait_for(kPromptly) == std::future_status::ready;
    ASSERT_TRUE(open_store.commit());
    EXPECT_TRUE(stored_promptly) << "a store waited for the expiry";
    EXPECT_TRUE(read_promptly) << "a read waited for the expiry";
    EXPECT_TRUE(storing.get().is_result());
    Answer a = reading.get();
    ASSERT_TRUE(a.is_result()) << a.line;
    EXPECT_EQ(canon("<foo xmlns='jabber:x:offline'>" + message("alice@acme.test", "waiting") + "</foo>"),
              at(a, "foo"));
    EXPECT_EQ(1u, stored("expopen@acme.test", "xml").size());
}

TEST(OfflineLimit, DefaultsToAHundredPerSender) {
    auto server = start_server(qt::unique_name("_offd").substr(0, 20));
    ASSERT_TRUE(server->ok()) << server->error();
    std::string body;
    for (int i = 0; i < 101; ++i) body += "<message from='alice@acme.test' id='m" + std::to_string(i) + "'/>";
    ASSERT_TRUE(server->request("set", "bob@acme.test", kOffline, body).is_result());
    // The oldest one went: m0 is gone, m1 stays.
    auto count_of = [&](const char *id) {
        return qt::scalar(server->quillondb(),
                          std::string("select count(*) from t_syn_offline_msg where locate('''") + id +
                              "''', xml) > 0");
    };
    EXPECT_EQ("0", count_of("m0"));
    EXPECT_EQ("1", count_of("m1"));
    EXPECT_EQ("100", qt::scalar(server->quillondb(), "select count(*) from t_syn_offline_msg"));
}

}  // namespace
