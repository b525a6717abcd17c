// Access-layer benchmark against a private MariaDB, each figure with its
// baseline measured in the same run:
//  (a) GetConnect + one-row Select + release, per second, against the raw
//      client doing the same mysql_real_query + mysql_store_result;
//  (b) filling a 100,000-row record set, against raw fetching of the same
//      rows, and the memory the filled set holds per cell.
// Server: QUILLON_TESTDB_DIR (a running db/testdb.sh folder), else one started
// here with db/testdb.sh in a temporary folder.
#include <malloc.h>
#include <mysql.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "DBConnectPool.h"
#include "MysqlConnect.h"

namespace {

using Clock = std::chrono::steady_clock;

// The address and login both sides of the benchmark use. start() fills dir, own and port, while
// the host and login keep their defaults; own tells stop() whether this run has a server to shut
// down.
struct Server {
    std::string dir;
    bool own = false;
    std::string host = "127.0.0.1";
    int port = 0;
    std::string user = "quillon", password = "quillon";
};

// A file that cannot be opened gives an empty string, which start() reads as "no server runs in
// this folder".
std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

// QUILLON_SOURCE_DIR in the environment takes precedence over the source path compiled in.
std::string script() {
    const char* src = std::getenv("QUILLON_SOURCE_DIR");
    return std::string(src ? src : QUILLON_SOURCE) + "/db/testdb.sh";
}

bool start(Server& s) {
    if (const char* d = std::getenv("QUILLON_TESTDB_DIR")) s.dir = d;
    // A folder from the environment counts only if its port file has a first line. Otherwise a new
    // server goes into a folder named after the process id, so that runs at the same time do not
    // share one.
    if (s.dir.empty() || first_line(s.dir + "/port").empty()) {
        s.dir = "/tmp/db_access_bench." + std::to_string(getpid());
        s.own = true;
        std::string cmd = script() + " start " + s.dir + " >/dev/null";
        if (std::system(cmd.c_str()) != 0) return false;
    }
    // atoi gives 0 for a missing or unreadable port, so the test below turns that into a failed
    // start.
    s.port = std::atoi(first_line(s.dir + "/port").c_str());
    return s.port > 0;
}

// A server found through QUILLON_TESTDB_DIR belongs to the caller and is left running.
void stop(const Server& s) {
    if (!s.own) return;
    std::string cmd = script() + " stop " + s.dir;
    (void)std::system(cmd.c_str());
}

// db may be null: main() connects that way because its database does not exist yet. A failed
// connection ends the program, so callers use the handle without a check; they close it
// themselves.
MYSQL* raw(const Server& s, const char* db) {
    MYSQL* m = mysql_init(nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), db, s.port, nullptr,
                            CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS)) {
        std::fprintf(stderr, "connect: %s\n", mysql_error(m));
        std::exit(1);
    }
    return m;
}

void must(MYSQL* m, const std::string& sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), mysql_error(m));
        std::exit(1);
    }
    // Every result has to be taken off the connection before the next statement, or the client
    // library refuses it as out of sync. Statements without rows give a null result and need no
    // freeing.
    do {
        if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
    } while (mysql_next_result(m) == 0);
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Only differences between two readings are used. mallinfo2 counts in size_t, so large heaps do
// not wrap as they can in the int fields of mallinfo.
size_t heap_in_use() { return mallinfo2().uordblks; }

const char* kOneRow = "select id, name, flag from bench_one where id = 1";

// CPU time of the calling thread only: waiting for the server adds nothing to it, which separates
// the client's own work from the round trip.
double thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// (a) one round trip per iteration: pool + Select + release vs raw query.
// The two sides take turns in short slices (the first side alternating), so
// that a busy machine slows both alike; the ratio is the median of the slices'.
void round_trips(const Server& s, const std::string& db) {
    // 60 slices of 400 calls make 24,000 calls for each side.
    const int kSlices = 60, kPerSlice = 400;
    CDBConnectFactory factory;
    CDBConnectPool pool(&factory);
    if (pool.CreateConnect(s.host, s.port, s.user, s.password, db, 5, DB_CONNECT_MYSQL) != 0) {
        std::fprintf(stderr, "pool did not open\n");
        std::exit(1);
    }
    MYSQL* m = raw(s, db.c_str());
    // The lock and the record set live for one iteration, so each call also pays for their
    // destruction. The set goes first, being declared last.
    auto layer = [&] {
        for (int k = 0; k < kPerSlice; ++k) {
            CBaseConnect* c = pool.GetConnect();
            CConnectLock lock(c);
            RecordSet rs;
            if (!c || c->Select(kOneRow, &rs) != 1) std::exit(1);
        }
    };
    // The baseline keeps one connection open throughout and frees each result, as the next query
    // needs the connection clear.
    auto client = [&] {
        for (int k = 0; k < kPerSlice; ++k) {
            if (mysql_real_query(m, kOneRow, std::strlen(kOneRow)) != 0) std::exit(1);
            MYSQL_RES* r = mysql_store_result(m);
            if (!r || !mysql_fetch_row(r)) std::exit(1);
            mysql_free_result(r);
        }
    };
    double layer_s = 0, raw_s = 0, layer_cpu = 0, raw_cpu = 0;
    std::vector<double> ratios;
    for (int slice = 0; slice < kSlices; ++slice) {
        double took[2] = {0, 0};
        for (int turn = 0; turn < 2; ++turn) {
            // Even slices run the layer first, odd ones the raw client. In slice 1, turn 0
            // compares true with false and picks the client; turn 1 compares false with false and
            // picks the layer.
            const bool is_layer = (turn == 0) == (slice % 2 == 0);
            const double c0 = thread_cpu();
            const auto t0 = Clock::now();
            if (is_layer) layer();
            else client();
            const double wall = seconds_since(t0), cpu = thread_cpu() - c0;
            took[is_layer ? 0 : 1] = wall;
            (is_layer ? layer_s : raw_s) += wall;
            (is_layer ? layer_cpu : raw_cpu) += cpu;
        }
        // Both sides make the same number of calls, so raw time over layer time equals layer rate
        // over raw rate: 0.045 s raw against 0.050 s for the layer gives 0.9.
        ratios.push_back(took[1] / took[0]);  // layer rate over raw rate
    }
    mysql_close(m);
    std::sort(ratios.begin(), ratios.end());
    const double calls = static_cast<double>(kSlices) * kPerSlice;
    std::printf("(a) GetConnect + one-row Select + release: %.0f per second (client CPU %.1f us per call)\n",
                calls / layer_s, layer_cpu / calls * 1e6);
    std::printf("    raw mysql_real_query + mysql_store_result: %.0f per second (client CPU %.1f us per call)\n",
                calls / raw_s, raw_cpu / calls * 1e6);
    // With 60 sorted ratios the index is 30, the upper of the two middle values. A few disturbed
    // slices hardly move it, whereas the overall ratio takes in all the time spent.
    std::printf("    ratio layer/raw: %.3f median of %d alternating slices, %.3f overall (goal >= 0.9)\n",
                ratios[ratios.size() / 2], kSlices, raw_s / layer_s);
}

// (b) 100,000 rows x 4 columns into a record set vs raw fetching.
void big_fill(const Server& s, const std::string& db) {
    const char* kAll = "select id, name, note, flag from bench_big";
    MYSQL* m = raw(s, db.c_str());
    CMysqlConnect conn;
    conn.Init(s.host, s.port, s.user, s.password, db);
    if (conn.Connect() != 0) std::exit(1);

    // The best of three rounds counts for time, which drops rounds slowed by other load; the byte
    // counts are those of the last round.
    double layer_best = 1e9, raw_best = 1e9;
    size_t set_bytes = 0, result_bytes = 0;
    long cells = 0;
    for (int round = 0; round < 3; ++round) {
        auto t0 = Clock::now();
        {
            // The inner block destroys the set before the raw side takes its own heap reading, so
            // neither side's memory is counted in the other's.
            size_t before = heap_in_use();
            RecordSet rs;
            if (conn.Select(kAll, &rs) != 100000) std::exit(1);
            layer_best = std::min(layer_best, seconds_since(t0));
            set_bytes = heap_in_use() - before;
            // 100,000 rows of 4 fields give 400,000 cells, the divisor for the bytes per cell
            // below.
            cells = static_cast<long>(rs.GetRecordCount()) * rs.GetFieldNum();
        }

        t0 = Clock::now();
        size_t before = heap_in_use();
        if (mysql_real_query(m, kAll, std::strlen(kAll)) != 0) std::exit(1);
        MYSQL_RES* r = mysql_store_result(m);
        if (!r) std::exit(1);
        unsigned nf = mysql_num_fields(r);
        // Summing the lengths makes the loop look at every cell, and the check after it keeps the
        // sum in use. NULL cells add 0.
        size_t touched = 0;
        while (MYSQL_ROW row = mysql_fetch_row(r)) {
            unsigned long* len = mysql_fetch_lengths(r);
            for (unsigned i = 0; i < nf; ++i) touched += row[i] ? len[i] : 0;
        }
        // Read before the result is freed, while the client still holds all the rows.
        result_bytes = heap_in_use() - before;
        mysql_free_result(r);
        raw_best = std::min(raw_best, seconds_since(t0));
        if (touched == 0) std::exit(1);
    }
    mysql_close(m);
    std::printf("(b) fill 100,000-row record set (%ld cells): %.1f ms\n", cells, layer_best * 1e3);
    std::printf("    raw store + fetch of the same rows: %.1f ms\n", raw_best * 1e3);
    std::printf("    time ratio set/raw: %.2f\n", layer_best / raw_best);
    std::printf("    filled set holds %.1f bytes per cell; the client's stored result %.1f bytes per cell\n",
                double(set_bytes) / cells, double(result_bytes) / cells);
    // The peak is the sum of the two separate measurements, not a reading of its own.
    std::printf("    peak while filling (both alive) %.1f bytes per cell\n",
                double(set_bytes + result_bytes) / cells);
}

}  // namespace

int main() {
    Server s;
    if (!start(s)) {
        std::fprintf(stderr, "no MariaDB server for the benchmark\n");
        return 1;
    }
    // The process id keeps runs on a shared server out of each other's database.
    const std::string db = "bench_db_" + std::to_string(getpid());
    MYSQL* m = raw(s, nullptr);
    must(m, "CREATE DATABASE " + db + " CHARACTER SET utf8mb4");
    must(m, "USE " + db);
    must(m, "CREATE TABLE bench_one (id INT PRIMARY KEY, name VARCHAR(64), flag INT)");
    must(m, "INSERT INTO bench_one VALUES (1, 'someone@example.com', 1)");
    must(m, "CREATE TABLE bench_big (id INT PRIMARY KEY, name VARCHAR(64), note VARCHAR(64), flag INT)");
    // seq_1_to_100000 is a virtual table of MariaDB's sequence engine. Every third note is NULL,
    // so both fills meet empty cells too: row 3 has no note and flag 3.
    must(m,
         "INSERT INTO bench_big SELECT seq, concat('user', seq, '@example.com'), "
         "if(seq % 3 = 0, NULL, 'a short note'), seq % 7 FROM seq_1_to_100000");

    round_trips(s, db);
    big_fill(s, db);

    // The server may outlive this run, so the database is dropped here, before the connection
    // closes and stop() is called.
    must(m, "DROP DATABASE " + db);
    mysql_close(m);
    stop(s);
    return 0;
}
