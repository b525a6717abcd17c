// The storage module in the in-process core: owner keys and answer addresses
// of the dispatch, direct handler calls, the beats it registers, the domain
// check, the user purge, and calls that come after the clean-up.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jabberd_test.h"
#include "ledgra.h"
#include "MsgWorker.h"
#include "ledgra_test_util.h"
#include "testdb.h"

namespace {

namespace tdb = quillon::testing;
using jabberd::testing::Host;
using namespace ledgra_test;

// Initialised at namespace scope, so private_databases runs before main and before load() or a
// fixture asks for orb5() or quillondb(). The tests share the databases it names: rows or routines
// one test leaves behind are seen by the next.
const void *const g_env = private_databases("_lmod");

// Both pools get one connection, the count the pool test starts from. `extra` goes into the
// module's own configuration block. A failed load is only an EXPECT, so the caller gets the Host
// either way and must keep it for as long as it calls the module.
std::unique_ptr<Host> load(const std::string &extra = "") {
    auto h = std::make_unique<Host>(Host::config(
        "ledgra", LEDGRA_SO,
        ledgra_block({orb5(), "connnect", "1"}, {quillondb(), "connnect", "1"}, extra)));
    EXPECT_TRUE(h->ok()) << h->error();
    return h;
}

xmlnode node(const std::string &text) { return xmlnode_str(text.c_str(), (int)text.size()); }

// The string is copied out of the node's pool, so it stays valid after xmlnode_free. A null node
// gives "".
std::string text_of(xmlnode x) { return x ? xmlnode2str(x) : ""; }

// ------------------------------------------------------------------ dispatch

// A handler that answers with the owner key it was given.
result echo_owner(xmlnode x, const char *owner) {
    // A length of -1 makes the library measure the text itself. A null owner is written out as
    // "(null)", so it shows up in a comparison instead of being dereferenced.
    xmlnode_insert_cdata(xmlnode_insert_tag(x, "owner"), owner ? owner : "(null)", -1);
    return r_DONE;
}
// Marks the node before failing, so a test can tell from the error answer that this handler was
// the one that ran.
result refuse(xmlnode x, const char *owner) {
    xmlnode_insert_tag(x, "refused");
    return r_ERR;
}

TEST(LedgraDispatch, OwnerKeyAndAnswerAddresses) {
    auto host = load();
    xdb_callback_register("test:owner", echo_owner, nullptr);
    const struct {
        const char *to, *owner;
    } cases[] = {
        {"Alice@Corp.CN/desk", "Alice@Corp.CN"},  // resource dropped, case kept
        {"bob@corp.cn", "bob@corp.cn"},
        {"corp.cn", "corp.cn"},                    // no user part: the host
        {"corp.cn/res", "corp.cn"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.to);
        std::string line = host->send(std::string("<xdb type='get' to='") + c.to +
                                      "' from='sm@corp.cn/x' ns='test:owner' id='9'/>");
        Answer a = parse_answer(line);
        EXPECT_EQ(a.attr("type"), "result") << line;
        EXPECT_EQ(a.attr("to"), "sm@corp.cn/x");
        EXPECT_EQ(a.attr("from"), c.to);
        EXPECT_EQ(answer_text(line, "owner"), c.owner);
    }
}

TEST(LedgraDispatch, RegistrationReplacesAndIgnoresNulls) {
    auto host = load();
    xdb_callback_register("test:swap", echo_owner, nullptr);
    xdb_callback_register("test:swap", refuse, nullptr);
    // Neither a null handler nor a null namespace may change the table: if this call cleared the
    // entry, `refuse` would not run and its element would be missing below.
    xdb_callback_register("test:swap", nullptr, nullptr);
    xdb_callback_register(nullptr, echo_owner, nullptr);
    std::string line = host->send("<xdb type='get' to='a@b' from='sm' ns='test:swap' id='1'/>");
    // The later registration holds; its r_ERR is passed on and nothing answers.
    EXPECT_EQ(parse_answer(line).attr("type"), "error") << line;
    EXPECT_EQ(answer_text(line, "refused"), "") << line;
    EXPECT_EQ(answer_text(line, "owner"), "<none>") << line;
}

TEST(LedgraDispatch, ApiCallRunsTheHandlerWithoutDelivering) {
    auto host = load();
    xdb_callback_register("test:owner", echo_owner, nullptr);
    // Drops whatever loading delivered, so the check at the end of the test counts only what the
    // direct calls caused.
    host->take_delivered();

    xmlnode x = node("<q/>");
    // The handler works on the caller's node in place: the result is read from `x` itself, which
    // the caller still owns and frees.
    EXPECT_EQ(xdb_api_call("test:owner", x, (void *)"carol@corp.cn"), r_DONE);
    EXPECT_EQ(text_of(x), "<q><owner>carol@corp.cn</owner></q>");
    xmlnode_free(x);

    x = node("<q><type>serverversion</type></q>");
    EXPECT_EQ(xdb_api_call("jabber:iq:getsysinfo", x, nullptr), r_DONE);
    EXPECT_EQ(text_of(x), "<q><type>serverversion<data>1.0</data></type></q>");
    xmlnode_free(x);

    x = node("<q/>");
    // An unknown namespace and a null one both give r_ERR.
    EXPECT_EQ(xdb_api_call("test:none", x, nullptr), r_ERR);
    EXPECT_EQ(xdb_api_call(nullptr, x, nullptr), r_ERR);
    xmlnode_free(x);
    EXPECT_TRUE(host->take_delivered().empty());
}

// --------------------------------------------------------------------- beats

TEST(LedgraBeats, RegisteredInOrderWithTheirPeriods) {
    // Periods are compared by position, so the order of registration counts, not the order of the
    // tags. In the configured case psigncleartime stands before psigntime, yet 9 lands fifth and
    // 70 last. The fourth beat stays at 300 in both cases, as no tag given here changes it.
    const struct {
        const char *name;
        std::string extra;
        std::vector<int> periods;
    } cases[] = {
        {"defaults", "", {3600, 3600, 300, 300, 30, 300}},
        {"configured",
         "<msgcleartime>100</msgcleartime><pingtime>200</pingtime><checkhost>50</checkhost>"
         "<psigncleartime>70</psigncleartime><psigntime>9</psigntime>",
         {100, 200, 50, 300, 30, 70}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto host = load(c.extra);
        std::vector<int> got;
        for (size_t n = 0; n < host->beat_count(); ++n) got.push_back(host->beat_period(n));
        EXPECT_EQ(got, c.periods);
        for (size_t n = 0; n < host->beat_count(); ++n) EXPECT_EQ(host->fire_beat(n), r_DONE);
    }
}

// -------------------------------------------------------------- domain check

struct DomainCase {
    const char *name;
    std::string request;
    result code;
    const char *host;  // text of the answer's host element, nullptr: none
};

// One host serves all the cases of a call, so they share its configuration. The ASSERT leaves only
// this helper, not the test that called it.
void run_domain_cases(const std::string &config, const std::vector<DomainCase> &cases) {
    auto host = load(config);
    for (const DomainCase &c : cases) {
        SCOPED_TRACE(c.name);
        xmlnode x = node(c.request);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(checkdomain(x), c.code);
        if (c.code == r_DONE) {
            // On r_DONE the domain element is gone even when no host was found. An unserved domain
            // is therefore not an error: it is r_DONE without a host element, and r_ERR is
            // expected only for a missing or empty domain.
            EXPECT_EQ(xmlnode_get_tag(x, "domain"), nullptr) << text_of(x);
            const char *h = xmlnode_get_tag_data(x, "host");
            EXPECT_EQ(h ? std::string(h) : "<none>", c.host ? c.host : "<none>") << text_of(x);
        }
        xmlnode_free(x);
    }
}

// `d` goes into the XML as it stands, so the caller escapes it: "o&apos;q.cn" reaches the check as
// o'q.cn.
DomainCase domain(const char *name, const std::string &d, const char *host) {
    return {name, "<xdb><domain>" + d + "</domain></xdb>", r_DONE, host};
}

class LedgraCheckDomain : public ::testing::Test {
protected:
    // Runs once for the three tests below. Two rows carry the host the tests configure as
    // domainhost and one carries another, so a domain can be known and still get no host.
    static void SetUpTestSuite() {
        ASSERT_EQ(tdb::exec(orb5(), "insert into t_enterprise(AccountName, Domain, Host) values "
                                    "('one', 'ent1.cn', 'im.host.cn'), ('two', 'other.cn', 'elsewhere'), "
                                    "('three', 'o''q.cn', 'im.host.cn')"),
                  "");
    }
};

TEST_F(LedgraCheckDomain, WithoutFilter) {
    run_domain_cases("<domainhost>im.host.cn</domainhost>",
                     {
                         domain("served_here", "ent1.cn", "im.host.cn"),
                         domain("prefix_not_removed", "im.ent1.cn", nullptr),
                         domain("served_elsewhere", "other.cn", nullptr),
                         domain("quote_in_domain", "o&apos;q.cn", "im.host.cn"),
                         domain("unknown", "nowhere.cn", nullptr),
                         {"no_domain", "<xdb><other/></xdb>", r_ERR, nullptr},
                         {"empty_domain", "<xdb><domain/></xdb>", r_ERR, nullptr},
                     });
}

TEST_F(LedgraCheckDomain, WithFilter) {
    run_domain_cases("<domainhost>im.host.cn</domainhost>"
                     "<domainfilter><a>im.</a><b/><c>www.</c></domainfilter>",
                     {
                         domain("first_prefix", "im.ent1.cn", "im.host.cn"),
                         domain("second_prefix", "www.ent1.cn", "im.host.cn"),
                         domain("no_prefix", "ent1.cn", "im.host.cn"),
                         // A filter text found inside still cuts that many characters from the front.
                         domain("text_inside", "xim.ent1.cn", nullptr),
                     });
}

TEST_F(LedgraCheckDomain, WithoutDomainHost) {
    run_domain_cases("", {domain("found_but_no_host", "ent1.cn", nullptr)});
}

// ---------------------------------------------------------------- user purge

// Open InnoDB transactions of the module's connections to orb5.
std::string open_transactions() {
    // Transactions are tied to a database through their connection's current database.
    return tdb::scalar("", "select count(*) from information_schema.innodb_trx t join "
                           "information_schema.processlist p on p.id = t.trx_mysql_thread_id "
                           "where p.db = '" + orb5() + "'");
}

TEST(LedgraUserPurge, CommitsWhatTheRoutineDidOrRollsItBack) {
    // The failing bodies delete before they signal, so a row that survives proves a rollback and
    // not a delete that never ran. In commit_fails the routine commits the delete itself, then
    // opens an XA transaction in which a plain COMMIT is refused: hence r_ERR although the row is
    // gone.
    const std::string del = "DELETE FROM t_user WHERE IsDelete <> 0 AND JID LIKE '%@purge.cn'; ";
    const struct {
        const char *name;
        std::string body;  // empty: the routine the database scripts create
        result code;
        bool purged;
    } cases[] = {
        {"shipped_routine", "", r_DONE, true},
        {"fails", "BEGIN " + del + "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no'; END", r_DONE, false},
        // The error comes only after a first result has been read.
        {"fails_after_a_result",
         "BEGIN SELECT 1; " + del + "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no'; END", r_DONE, false},
        {"several_results", "BEGIN SELECT 1; " + del + "SELECT 2; END", r_DONE, true},
        // The routine leaves the session where COMMIT cannot run: reported, not taken as done.
        {"commit_fails", "BEGIN " + del + "COMMIT; XA START 'purge'; END", r_ERR, true},
    };
    // The third column of SHOW CREATE PROCEDURE is the full statement. It is taken before a case
    // replaces the routine and run again at the end.
    const std::string shipped = tdb::query(orb5(), "show create procedure delete_user_proc").at(0).at(2);
    auto host = load();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tdb::exec(orb5(), "insert into t_user(AccountID, JID, LoginName, IsDelete) values "
                                    "(1, 'gone@purge.cn', 'gone', 1), (1, 'live@purge.cn', 'live', 0)"),
                  "");
        // An empty body uses the routine as it stands, so that case has to come before those that
        // replace it.
        if (!c.body.empty()) {
            ASSERT_EQ(tdb::exec(orb5(), "CREATE OR REPLACE PROCEDURE delete_user_proc() " + c.body), "");
        }

        EXPECT_EQ(Clear_User(nullptr), c.code);
        EXPECT_EQ(tdb::scalar(orb5(), "select count(*) from t_user where JID = 'gone@purge.cn'"),
                  c.purged ? "0" : "1");
        EXPECT_EQ(tdb::scalar(orb5(), "select count(*) from t_user where JID = 'live@purge.cn'"), "1");
        // Left out for the failed commit, whose routine opens a transaction of its own.
        if (c.code == r_DONE) {
            EXPECT_EQ(open_transactions(), "0");
        }
        ASSERT_EQ(tdb::exec(orb5(), "delete from t_user where JID like '%@purge.cn'"), "");
    }
    // The module is stopped first, so nothing of it can call the routine while it is dropped and
    // created again. The drop is needed because the saved statement is a plain CREATE.
    host->shutdown();
    EXPECT_EQ(tdb::exec(orb5(), "drop procedure delete_user_proc"), "");
    EXPECT_EQ(tdb::exec(orb5(), shipped), "");
}

// ------------------------------------------------------------- pool opening

TEST(LedgraPools, OpeningAPoolReplacesTheOrganisationPool) {
    auto host = load();
    ASSERT_EQ(wait_for_connections(orb5(), 1), 1);
    // A null configuration leaves the existing pool alone, so the count stays at 1.
    CreatConnectPool(nullptr, nullptr);
    EXPECT_EQ(connections_to(orb5()), 1);

    const tdb::TestDb &t = tdb::testdb();
    xmlnode e = node("<orbdb><ip>" + t.host + "</ip><port>" + std::to_string(t.port) + "</port><user>" + t.user +
                     "</user><pass>" + t.password + "</pass><database>" + orb5() +
                     "</database><connnect>3</connnect></orbdb>");
    CreatConnectPool(e, nullptr);
    // Freed before the new pool is counted and used, so the pool may not depend on the node.
    xmlnode_free(e);
    // Exactly 3: with the old connection kept beside the new ones it would be 4.
    EXPECT_EQ(wait_for_connections(orb5(), 3), 3);
    // The new pool serves: the user purge runs on it.
    EXPECT_EQ(Clear_User(nullptr), r_DONE);
}

// ------------------------------------------------------------------ clean-up

TEST(LedgraCleanup, CallsAfterTheCleanUpReturnAtOnce) {
    auto host = load();
    // Only the module is shut down. The Host lives to the end of the test, so its functions can
    // still be called, with no connection left to either database.
    host->shutdown();
    EXPECT_EQ(wait_for_connections(orb5(), 0), 0);
    EXPECT_EQ(wait_for_connections(quillondb(), 0), 0);

    // Periodic jobs report r_DONE, as there is nothing left to do, while calls that owe an answer
    // report r_ERR. The int return type lets handlers and a void function share one table.
    const struct {
        const char *name;
        std::function<int()> call;
        int want;
    } cases[] = {
        {"xdb_clear_offline_msg", [] { return xdb_clear_offline_msg(nullptr); }, r_DONE},
        {"ledgra_reconnect", [] { return ledgra_reconnect(nullptr); }, r_DONE},
        {"auto_check_domain", [] { return auto_check_domain(nullptr); }, r_DONE},
        {"check_data_cache", [] { return check_data_cache(nullptr); }, r_DONE},
        {"addto_mysql_db", [] { return addto_mysql_db(nullptr); }, r_DONE},
        {"Clear_User_Psign", [] { return Clear_User_Psign(nullptr); }, r_DONE},
        {"Clear_User", [] { return Clear_User(nullptr); }, r_DONE},
        {"checkdomain",
         [] {
             xmlnode x = node("<xdb><domain>ent1.cn</domain></xdb>");
             int r = checkdomain(x);
             xmlnode_free(x);
             return r;
         },
         r_ERR},
        {"get_sys_info",
         [] {
             // The same request gives r_DONE while the module is up, so the r_ERR here comes from
             // the clean-up and not from the request.
             xmlnode x = node("<xdb><type>serverversion</type></xdb>");
             int r = get_sys_info(x, "a@b");
             xmlnode_free(x);
             return r;
         },
         r_ERR},
        {"xdb_api_call",
         [] {
             xmlnode x = node("<xdb><type>serverversion</type></xdb>");
             int r = xdb_api_call("jabber:iq:getsysinfo", x, (void *)"a@b");
             xmlnode_free(x);
             return r;
         },
         r_ERR},
        // A signal after the clean-up queues no worker.
        {"ThirdPartMsg",
         [] {
             siginfo_t info{};
             info.si_code = 1;
             ThirdPartMsg(SIGUSR1, &info, nullptr);
             // ThirdPartMsg returns nothing, so this case passes once the call comes back.
             return static_cast<int>(r_DONE);
         },
         r_DONE},
        {"xdb_packets",
         [] {
             xmlnode x = node("<xdb type='get' to='a@b' from='sm' ns='jabber:iq:getsysinfo'>"
                              "<type>serverversion</type></xdb>");
             // The packet is allocated in the node's pool, so freeing `x` frees both. The caller
             // may do that here because r_ERR leaves the packet with it.
             int r = xdb_packets(nullptr, dpacket_new(x, nullptr), nullptr);
             xmlnode_free(x);
             return r;
         },
         r_ERR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.want);
    }
}

}  // namespace
