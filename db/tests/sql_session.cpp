#include "sql_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "testdb.h"

namespace quillon::dbtest {

Session::Session(const std::string& database) : m_(quillon::testing::raw_connect(database)) {}

Session::~Session() {
    if (m_) mysql_close(m_);
}

Outcome Session::run(const std::string& sql) {
    Outcome out;
    if (!m_) {
        out.error = "no connection";
        return out;
    }
    if (mysql_real_query(m_, sql.data(), sql.size()) != 0) {
        out.error = mysql_error(m_);
        return out;
    }
    bool first = true;
    do {
        MYSQL_RES* r = mysql_store_result(m_);
        if (r && first) {
            unsigned n = mysql_num_fields(r);
            while (MYSQL_ROW row = mysql_fetch_row(r)) {
                unsigned long* len = mysql_fetch_lengths(r);
                std::vector<std::string> v;
                for (unsigned i = 0; i < n; ++i) v.push_back(row[i] ? std::string(row[i], len[i]) : "NULL");
                out.rows.push_back(std::move(v));
            }
        }
        if (r) {
            mysql_free_result(r);
            first = false;
        } else if (mysql_errno(m_) != 0) {
            out.error = mysql_error(m_);
            return out;
        }
    } while (mysql_next_result(m_) == 0);
    if (mysql_errno(m_) != 0) {
        out.error = mysql_error(m_);
        return out;
    }
    if (mysql_warning_count(m_) > 0) {
        const std::string show = "SHOW WARNINGS";
        if (mysql_real_query(m_, show.data(), show.size()) == 0) {
            if (MYSQL_RES* r = mysql_store_result(m_)) {
                while (MYSQL_ROW row = mysql_fetch_row(r))
                    out.warnings.push_back(std::string(row[0] ? row[0] : "") + " " + (row[1] ? row[1] : "") +
                                           " " + (row[2] ? row[2] : ""));
                mysql_free_result(r);
            }
        }
    }
    return out;
}

std::string Session::cell(const std::string& sql) {
    Outcome o = run(sql);
    EXPECT_EQ(o.error, "") << sql;
    if (o.rows.empty() || o.rows[0].empty()) return "";
    return o.rows[0][0];
}

namespace {
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
}  // namespace

std::vector<std::string> missing_columns(const std::vector<TableColumns>& named, const std::string& suffix) {
    std::set<std::string> databases;
    for (const auto& t : named) databases.insert(t.database);
    std::set<std::string> present;  // "database.table.column", lower case
    Session s("");
    for (const auto& d : databases) {
        Outcome o = s.run("SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" +
                          d + suffix + "'");
        EXPECT_EQ(o.error, "");
        for (const auto& r : o.rows) present.insert(lower(d + "." + r[0] + "." + r[1]));
    }
    std::vector<std::string> missing;
    for (const auto& t : named)
        for (const char* c : t.columns) {
            std::string key = lower(std::string(t.database) + "." + t.table + "." + c);
            if (!present.count(key)) missing.push_back(key);
        }
    return missing;
}

namespace {
std::string shell_quote(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}
}  // namespace

std::string run_load_script(const std::string& suffix, int* status, const std::vector<std::string>& client_options) {
    const auto& t = quillon::testing::testdb();
    std::string cmd = shell_quote(quillon::testing::source_dir() + "/db/load.sh") + " --suffix " + shell_quote(suffix) +
                      " " + shell_quote("--defaults-file=" + t.cnf);
    for (const auto& o : client_options) cmd += " " + shell_quote(o);
    cmd += " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return "cannot run db/load.sh";
    }
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    *status = pclose(p);
    return out;
}

}  // namespace quillon::dbtest
