// Daily online peaks ("jabber:update:online") through a real didazura: the
// whole server's peak per day in t_online_counts, each enterprise's peak per
// day in t_online_users, and the enterprise's login date.
#include <gtest/gtest.h>
#include <mysql.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "jobs_fixture.h"
#include "testdb.h"
#include "wait_until.h"

namespace {

using namespace jobs_test;
using Rows = std::vector<std::vector<std::string>>;

const void *const g_env = private_organisation("_jobs_counts");

class OnlineCountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(reset_organisation(), "");
        start();
    }
    void start() {
        server_ = std::make_unique<Didazura>(ledgra_block(1, 1));
        ASSERT_TRUE(server_->ok()) << server_->error();
    }

    std::string update(const std::string &body) {
        return server_->send("<xdb type='set' to='im.test' from='sm' ns='jabber:update:online' id='7'>" + body +
                             "</xdb>");
    }
    static std::string counts(const std::string &name, int n, long long when) {
        return "<" + name + " onlinecounts='" + std::to_string(n) + "' time='" + std::to_string(when) + "'/>";
    }
    std::string total(int n, long long when) { return update(counts("maxtotalonline", n, when)); }
    std::string per_enterprise(const std::string &children) {
        return update("<maxusercount>" + children + "</maxusercount>");
    }

    std::unique_ptr<Didazura> server_;
};

// "Y-M-D" of the local day of a time.
std::string local_date(long long when) {
    time_t t = static_cast<time_t>(when);
    struct tm tm {};
    localtime_r(&t, &tm);
    return std::to_string(tm.tm_year + 1900) + "-" + std::to_string(tm.tm_mon + 1) + "-" + std::to_string(tm.tm_mday);
}

TEST_F(OnlineCountsTest, TheServerKeepsThePeakOfEachDay) {
    const long long d1 = local_time(2024, 6, 1, 9), d2 = local_time(2024, 6, 2, 9);
    for (auto [n, when] : {std::pair{5, d1}, {8, d1 + 60}, {3, d1 + 120}, {2, d2}}) {
        std::string line = total(n, when);
        EXPECT_EQ(attr(line, "type"), "result") << line;
    }
    EXPECT_EQ(quillon_rows("select day_year, day_month, day_day, day_count, add_time from t_online_counts"
                           " order by day_day"),
              (Rows{{"2024", "6", "1", "8", std::to_string(d1 + 60)}, {"2024", "6", "2", "2", std::to_string(d2)}}));
}

TEST_F(OnlineCountsTest, ServerReportsThatAreIncompleteOrOddlyTimed) {
    const std::string d3 = std::to_string(local_time(2024, 6, 3));
    const struct {
        const char *name;
        std::string body;
        const char *type;
        std::vector<std::string> rows;  // "Y-M-D:count" of t_online_counts afterwards
    } cases[] = {
        {"no count", "<maxtotalonline time='" + d3 + "'/>", "error", {}},
        {"no time", "<maxtotalonline onlinecounts='4'/>", "error", {}},
        {"neither child", "<other/>", "result", {}},
        // Only the server total is written when both come.
        {"both children",
         "<maxtotalonline onlinecounts='6' time='" + d3 + "'/><maxusercount>" + counts("acme.test", 9, 1) +
             "</maxusercount>",
         "result",
         {"2024-6-3:6"}},
        // A time that is no number dates the report to the local day of the epoch.
        {"time not a number", "<maxtotalonline onlinecounts='1' time='soon'/>", "result", {local_date(0) + ":1"}},
        {"quotes in the count", "<maxtotalonline onlinecounts=\"2'&quot;\\\" time='" + d3 + "'/>", "result",
         {"2024-6-3:2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        quillon_exec("truncate t_online_counts");
        std::string line = update(c.body);
        EXPECT_EQ(attr(line, "type"), c.type) << line;
        std::vector<std::string> got;
        for (const auto &r : quillon_rows("select concat(day_year, '-', day_month, '-', day_day, ':', day_count)"
                                          " from t_online_counts"))
            got.push_back(r[0]);
        EXPECT_EQ(got, c.rows) << line;
    }
    EXPECT_EQ(qdb("select count(*) from t_online_users"), "0");
}

TEST_F(OnlineCountsTest, EachEnterpriseKeepsThePeakOfEachDayAndItsLoginDate) {
    const long long t = local_time(2024, 6, 5, 10);
    auto rows = [] {
        return quillon_rows(
            "select c_id, field, company_name, concat(day_year, '-', day_month, '-', day_day), day_count, add_time"
            " from t_online_users order by c_id, day_day");
    };
    EXPECT_EQ(attr(per_enterprise(counts("acme.test", 4, t) + counts("beta.test", 2, t)), "type"), "result");
    EXPECT_EQ(rows(), (Rows{{"10", "acme.test", "Acme", "2024-6-5", "4", std::to_string(t)},
                            {"11", "beta.test", "Beta", "2024-6-5", "2", std::to_string(t)}}));
    // The first report of the day set the login date of its own enterprise.
    EXPECT_EQ(orb_rows("select AccountID, ifnull(LoginDate, '-') from t_enterprise order by AccountID"),
              (Rows{{"10", "2024-06-05 10:00:00"},
                    {"11", "2024-06-05 10:00:00"},
                    {"12", "-"},
                    {"14", "-"},
                    {"15", "-"}}));

    // Lower: unchanged; higher: count and time; another day: a row of its own.
    per_enterprise(counts("acme.test", 3, t + 60));
    per_enterprise(counts("acme.test", 7, t + 120) + "text between" + counts("beta.test", 1, t + 120));
    per_enterprise(counts("acme.test", 2, t + 86400));
    EXPECT_EQ(rows(), (Rows{{"10", "acme.test", "Acme", "2024-6-5", "7", std::to_string(t + 120)},
                            {"10", "acme.test", "Acme", "2024-6-6", "2", std::to_string(t + 86400)},
                            {"11", "beta.test", "Beta", "2024-6-5", "2", std::to_string(t)}}));
    EXPECT_EQ(orb("select LoginDate from t_enterprise where AccountID = 10"), "2024-06-06 10:00:00");
    EXPECT_EQ(orb("select LoginDate from t_enterprise where AccountID = 11"), "2024-06-05 10:00:00");
}

TEST_F(OnlineCountsTest, ReportsOfDomainsOutsideTheMap) {
    const long long t = local_time(2024, 6, 7, 8);
    orb_exec("update t_enterprise set AccountName = 'O''Neil \\\\ Sons' where AccountID = 12");
    // An enterprise of another host is looked up and kept; an unknown domain
    // and an incomplete report are skipped; the others still count.
    std::string line = per_enterprise(counts("nowhere.test", 9, t) + "<beta.test onlinecounts='3'/>" +
                                      counts("else.test", 5, t) + counts("u_der.test", 1, t));
    EXPECT_EQ(attr(line, "type"), "result") << line;
    EXPECT_EQ(quillon_rows("select c_id, field, company_name, day_count from t_online_users order by c_id"),
              (Rows{{"12", "else.test", "O'Neil \\ Sons", "5"}, {"14", "u_der.test", "Under", "1"}}));
    per_enterprise(counts("else.test", 6, t + 5));
    EXPECT_EQ(qdb("select day_count from t_online_users where c_id = 12"), "6");
}

TEST_F(OnlineCountsTest, AfterARestartAStoredHigherPeakStays) {
    const long long t = local_time(2024, 6, 8, 8);
    per_enterprise(counts("acme.test", 9, t));
    server_.reset();
    start();
    per_enterprise(counts("acme.test", 4, t + 30));
    EXPECT_EQ(quillon_rows("select day_count, add_time from t_online_users"), (Rows{{"9", std::to_string(t)}}));
    per_enterprise(counts("acme.test", 10, t + 60));
    EXPECT_EQ(quillon_rows("select day_count, add_time from t_online_users"), (Rows{{"10", std::to_string(t + 60)}}));
}

// An enterprise's first report of the day waits for its login date (the
// enterprise's row held by another client) while a request takes the
// quillondb pool's only connection and keeps it (its insert waits on a table
// another client locked).  The report took no second connection for its day
// row after the first: the row is there, and the day's later, lower report
// leaves it.  (A report whose one take fails remembers nothing either, so the
// next report of the day writes the row.)
TEST_F(OnlineCountsTest, AReportWhoseConnectionIsTakenMeanwhileKeepsItsDayRow) {
    namespace qt = quillon::testing;
    MYSQL *tables = qt::raw_connect(quillondb());
    MYSQL *enterprise = qt::raw_connect(orb5());
    ASSERT_TRUE(tables && enterprise);
    auto waiting = [](const std::string &db, const std::string &info) {
        return qt::wait_until([&] {
            return qt::scalar("", "select count(*) from information_schema.processlist where db = '" + db +
                                      "' and info like '" + info + "'") != "0";
        });
    };
    ASSERT_EQ(mysql_query(enterprise, "start transaction"), 0);
    ASSERT_EQ(mysql_query(enterprise, "select * from t_enterprise where AccountID = 10 for update"), 0);
    mysql_free_result(mysql_store_result(enterprise));
    const long long now = static_cast<long long>(std::time(nullptr));
    Connection report(server_->socket());
    report.send("<xdb type='set' to='im.test' from='sm' ns='jabber:update:online' id='r'><maxusercount>" +
                counts("acme.test", 5, now) + "</maxusercount></xdb>");
    EXPECT_TRUE(waiting(orb5(), "update  t_enterprise set LoginDate%"));
    // The offline store that takes the only quillondb connection and keeps it.
    EXPECT_EQ(mysql_query(tables, "LOCK TABLES t_syn_offline_msg WRITE"), 0) << mysql_error(tables);
    Connection store(server_->socket());
    store.send("<xdb type='set' to='carol@acme.test' from='sm' ns='jabber:x:offline' id='o'><message "
               "from='alice@acme.test/pc' to='carol@acme.test' id='m'><body>text</body></message></xdb>");
    EXPECT_TRUE(waiting(quillondb(), "insert into%t_syn_offline_msg%"));
    mysql_query(enterprise, "rollback");
    // Answered once its take, if it made one, was given up (a minute).
    EXPECT_EQ(report.lines(1, 90000).size(), 1u);
    mysql_query(tables, "UNLOCK TABLES");
    EXPECT_EQ(store.lines(1, 10000).size(), 1u);
    mysql_close(tables);
    mysql_close(enterprise);

    EXPECT_EQ(attr(per_enterprise(counts("acme.test", 3, now + 1)), "type"), "result");
    EXPECT_EQ(qdb("select group_concat(day_count) from t_online_users where c_id = 10"), "5");
}

}  // namespace
