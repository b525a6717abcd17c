// Import speed of tarnwick: records per second for one archive of 200,000
// records, against LOAD DATA LOCAL INFILE of the same rows into the same table
// in the same run, and against the raw client sending the same 20-row INSERTs.
// The three are measured in turn, ROUNDS times, and the best time of each is
// kept, so that a busy machine disturbs the ratios less.
//
//   tarnwick_bench [RECORDS [ROUNDS]]
// Uses the private server named by QUILLON_TESTDB_DIR, or starts one of its own
// with db/testdb.sh (and stops it at the end).
#include <mysql.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive_gen.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Yields the first line without its newline, or an empty string when the file can't be opened;
// main reads the server's port, user and password this way, one file each.
std::string line_of(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

// Turns the raw wait status into the command's exit code, so a script ending with exit 3 gives 3;
// a shell killed by a signal gives -1, which callers comparing with 0 also take as failure.
int sh(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Where the database server is and how to log in; dir also holds the my.cnf handed to the load
// script.
struct Server {
    std::string dir;
    // True only when main started the server itself, and then main stops it at the end; a server
    // named by the environment is left running.
    bool own = false;
    unsigned port = 0;
    std::string user, password;
};

// Opens a TCP connection that the caller must close. An empty db selects no default database,
// which the clean-up relies on when it drops the databases by name.
MYSQL* connect(const Server& s, const std::string& db) {
    MYSQL* m = mysql_init(nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // LOAD DATA LOCAL needs the client's consent as well as the server's, and the option has to be
    // set before connecting.
    unsigned int local = 1;
    mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &local);
    if (!mysql_real_connect(m, "127.0.0.1", s.user.c_str(), s.password.c_str(), db.c_str(), s.port, nullptr, 0))
        throw std::runtime_error(std::string("connect: ") + mysql_error(m));
    return m;
}

void run(MYSQL* m, const std::string& sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0)
        throw std::runtime_error(std::string(mysql_error(m)) + " in: " + sql.substr(0, 200));
    // A result set has to be taken off the connection before the next statement can be sent; an
    // INSERT has none and gives null here.
    if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
}

long count_rows(MYSQL* m, const std::string& table) {
    std::string sql = "select count(*) from " + table;
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(m));
    MYSQL_RES* r = mysql_store_result(m);
    MYSQL_ROW row = mysql_fetch_row(r);
    long n = row && row[0] ? std::atol(row[0]) : -1;
    mysql_free_result(r);
    return n;
}

// Writes the table's rows as a tab-separated file for LOAD DATA.
void dump_rows(MYSQL* m, const std::string& table, const std::string& path) {
    std::string sql = "select owner_jid, owner_name, from_id, from_name, msg_time, msg_body from " + table;
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(m));
    // Rows are streamed instead of held in memory, so the loop must read to the last one before
    // this connection can run another statement.
    MYSQL_RES* r = mysql_use_result(m);
    std::ofstream out(path, std::ios::binary);
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
        for (int i = 0; i < 6; ++i) {
            if (i) out << '\t';
            for (const char* c = row[i]; c && *c; ++c) {
                // LOAD DATA by default splits fields at tabs and rows at newlines, and takes a
                // backslash as the escape, so these three get a backslash in front and stay part
                // of the value.
                if (*c == '\t' || *c == '\n' || *c == '\\') out << '\\';
                out << *c;
            }
        }
        out << '\n';
    }
    mysql_free_result(r);
}

// The table's rows as the statements an importer of 20-row batches sends:
// one multi-row INSERT per 20 rows, values escaped by the client library.
std::vector<std::string> batch_statements(MYSQL* m, const std::string& table) {
    std::string sql = "select owner_jid, owner_name, from_id, from_name, msg_time, msg_body from " + table;
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(m));
    MYSQL_RES* r = mysql_store_result(m);
    std::vector<std::string> out;
    std::string stmt, buf;
    int n = 0;
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
        unsigned long* len = mysql_fetch_lengths(r);
        stmt += n ? ",(" : "insert into " + table + "(owner_jid,owner_name,from_id,from_name,msg_time,msg_body) values (";
        for (int i = 0; i < 6; ++i) {
            // Escaping can at most double a value, plus a closing NUL. For it's, 4 bytes, the
            // buffer gets 9, and the second resize cuts it to the 5 bytes written.
            buf.resize(len[i] * 2 + 1);
            buf.resize(mysql_real_escape_string(m, buf.data(), row[i] ? row[i] : "", len[i]));
            stmt += (i ? ",'" : "'") + buf + "'";
        }
        stmt += ')';
        // A full batch is closed here, and n back at 0 makes the next row open a new INSERT.
        // 200,000 rows give 10,000 statements.
        if (++n == 20) {
            out.push_back(std::move(stmt));
            // A moved-from string has unspecified contents, so it is cleared before the next
            // statement is appended to it.
            stmt.clear();
            n = 0;
        }
    }
    // The rest that did not fill a batch: 45 rows end as statements of 20, 20 and 5.
    if (n) out.push_back(std::move(stmt));
    mysql_free_result(r);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    Server s;
    // The variable counts only if its folder has a port file; otherwise a private server is
    // started.
    if (const char* d = std::getenv("QUILLON_TESTDB_DIR"); d && *d && fs::exists(std::string(d) + "/port")) {
        s.dir = d;
    } else {
        s.dir = (fs::temp_directory_path() / ("tarnwick-bench-db-" + std::to_string(getpid()))).string();
        s.own = true;
        if (sh("'" QUILLON_SOURCE "/db/testdb.sh' start '" + s.dir + "' >/dev/null") != 0) {
            std::fprintf(stderr, "could not start a private MariaDB\n");
            return 1;
        }
    }
    s.port = static_cast<unsigned>(std::stoul(line_of(s.dir + "/port")));
    s.user = line_of(s.dir + "/user");
    s.password = line_of(s.dir + "/password");

    // The process id keeps this run's databases and work folder apart from those of other runs on
    // the same server; the clean-up drops exactly the names built with this suffix.
    const std::string suffix = "_twbench" + std::to_string(getpid());
    const std::string work = (fs::temp_directory_path() / ("tarnwick-bench-" + std::to_string(getpid()))).string();
    int status = 0;
    try {
        if (sh("'" QUILLON_SOURCE "/db/load.sh' --suffix " + suffix + " --defaults-file='" + s.dir +
               "/my.cnf' >/dev/null") != 0)
            throw std::runtime_error("loading the databases failed");
        fs::create_directories(work + "/msg_backup");
        const std::string table = "msg_bench";
        // The temporary stream is closed at the end of the statement, so the configuration is
        // fully written before the importer starts.
        std::ofstream(work + "/tarnwick.xml")
            << "<dbconfig><msg_db><ip>127.0.0.1</ip><port>" << s.port << "</port><user>" << s.user
            << "</user><pass>" << s.password << "</pass><database>quillonmsg" << suffix
            << "</database><connnect>2</connnect><path>" << work << "/msg_backup</path></msg_db>"
            << "<user_db><ip>127.0.0.1</ip><port>" << s.port << "</port><user>" << s.user << "</user><pass>"
            << s.password << "</pass><database>orb5" << suffix << "</database><connnect>2</connnect></user_db>"
            << "</dbconfig>\n";

        // Built once, outside the timed part, so that each round imports identical bytes.
        const std::string archive = tarnwick::gen::archive(tarnwick::gen::numbered(records, 50));
        MYSQL* m = connect(s, "quillonmsg" + suffix);
        double import_s = 1e9, import_cpu = 0, batch_s = 1e9, load_s = 1e9;
        std::vector<std::string> batches;
        for (int round = 0; round < rounds; ++round) {
            // Each round the importer makes the table anew from a fresh copy of the archive.
            run(m, "drop table if exists " + table);
            if (!tarnwick::gen::write_file(work + "/msg_backup/msg-bench", archive))
                throw std::runtime_error("cannot write the archive");
            // RUSAGE_CHILDREN adds up children that have ended and been waited for, so the
            // difference between the two readings is this import alone, its shell included.
            rusage before{};
            getrusage(RUSAGE_CHILDREN, &before);
            auto t0 = Clock::now();
            int rc = sh("cd '" + work + "' && '" TARNWICK_BIN "' >/dev/null 2>'" + work + "/err.txt'");
            double took = std::chrono::duration<double>(Clock::now() - t0).count();
            rusage after{};
            getrusage(RUSAGE_CHILDREN, &after);
            if (rc != 0) throw std::runtime_error("tarnwick failed, see " + work + "/err.txt");
            auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
            // The CPU figure goes with the fastest round by wall time; it is not a minimum of its
            // own.
            if (took < import_s) {
                import_s = took;
                import_cpu = secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) -
                             secs(before.ru_stime);
            }
            // Counted after the clock has stopped; a partial import would otherwise pass as a fast
            // one.
            long imported = count_rows(m, table);
            if (imported != records) throw std::runtime_error("imported " + std::to_string(imported) + " rows");
            // Both baselines replay the rows the importer stored in the first round, and preparing
            // them falls outside all three timings.
            if (round == 0) {
                dump_rows(m, table, work + "/rows.tsv");
                batches = batch_statements(m, table);
            }

            // Empties the table but keeps the definition the importer gave it, so the baselines
            // write into the same structure.
            run(m, "truncate table " + table);
            auto t2 = Clock::now();
            for (const std::string& b : batches) run(m, b);
            batch_s = std::min(batch_s, std::chrono::duration<double>(Clock::now() - t2).count());
            long batched = count_rows(m, table);
            if (batched != records)
                throw std::runtime_error("batch inserts stored " + std::to_string(batched) + " rows");

            run(m, "truncate table " + table);
            auto t1 = Clock::now();
            // The column list has to match the field order of dump_rows. With LOCAL, bad or
            // duplicate rows become warnings instead of errors, which is why the count is checked
            // below.
            run(m, "load data local infile '" + work + "/rows.tsv' into table " + table +
                       " (owner_jid, owner_name, from_id, from_name, msg_time, msg_body)");
            load_s = std::min(load_s, std::chrono::duration<double>(Clock::now() - t1).count());
            long loaded = count_rows(m, table);
            if (loaded != records) throw std::runtime_error("LOAD DATA stored " + std::to_string(loaded) + " rows");
        }
        mysql_close(m);

        double import_rps = records / import_s, load_rps = records / load_s, batch_rps = records / batch_s;
        std::printf("records                          %d (best of %d rounds)\n", records, rounds);
        std::printf("tarnwick import                  %.3f s  %.0f records/s  (its CPU %.3f s)\n", import_s, import_rps,
                    import_cpu);
        std::printf("LOAD DATA LOCAL INFILE (base)    %.3f s  %.0f records/s\n", load_s, load_rps);
        std::printf("same 20-row INSERTs, raw client  %.3f s  %.0f records/s\n", batch_s, batch_rps);
        // A ratio of rates, so higher is better for the importer: 2.0 s against 1.0 s for LOAD
        // DATA gives 0.50, just meeting the goal.
        std::printf("ratio import / LOAD DATA         %.2f (goal >= 0.5)\n", import_rps / load_rps);
        std::printf("ratio import / raw INSERTs       %.2f\n", import_rps / batch_rps);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick_bench: %s\n", e.what());
        status = 1;
    }
    // Runs after a failed measurement too; an error here is printed but leaves the exit status as
    // it was.
    try {
        MYSQL* m = connect(s, "");
        for (const char* db : {"orb5", "quillondb", "smsdb", "quillonmsg"})
            run(m, std::string("drop database if exists `") + db + suffix + "`");
        mysql_close(m);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick_bench: clean-up: %s\n", e.what());
    }
    std::error_code ec;
    // After a failure the work folder stays, since the error message may point to err.txt inside
    // it.
    if (status == 0) fs::remove_all(work, ec);
    if (s.own) sh("'" QUILLON_SOURCE "/db/testdb.sh' stop '" + s.dir + "' >/dev/null");
    return status;
}
