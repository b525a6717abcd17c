#include "MsgWorker.h"


#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../handlers/xdb_user.h"
#include "DBConnectPool.h"
#include "DataRecordSet.h"
#include "MysqlConnect.h"

using xdb_user::is_digits;
using xdb_user::sql_text;

namespace {

// Hands a message addressed by its `to` to the core; false, with the message
// still the caller's, when the address is no JID.
bool deliver_message(xmlnode msg) {
    dpacket p = dpacket_new(msg, nullptr);
    if (!p) return false;
    deliver(p, nullptr);
    return true;
}

// The module is loaded and not cleaned up: its pools serve.
bool module_open() { return g_pxdb && !g_pxdb->bClosed; }

// The module is open and the host has not begun its stop: new work is
// handed out.  Once the stop began, what was handed out is settled.
bool module_running() { return module_open() && !jabberd_stopping(); }

// Outside-message jobs running now (not those only queued): the module's
// clean-up waits for them, so that what they handed out is settled on a pool
// that still serves.
int &active_jobs() {
    static int n = 0;
    return n;
}
struct ActiveJob {
    ActiveJob() { ++active_jobs(); }
    ~ActiveJob() { --active_jobs(); }
    ActiveJob(const ActiveJob &) = delete;
    ActiveJob &operator=(const ActiveJob &) = delete;
};

// Single rows a worker of this process claimed: from its mark until the row
// is settled.  No other worker of this process takes them meanwhile: one
// that waited for the row's lock looks again once it has it.
std::set<std::string> &live_rows() {
    static std::set<std::string> rows;
    return rows;
}

// Claims that every host on the database sees: a MariaDB user lock per row,
// held on this host's claim connection (pClaimPool).  A worker claims a
// single row from its mark until the row is settled (its message may be
// waited for with the mark rolled back), a fan-out job its row for the
// whole job; a worker that finds a row claimed elsewhere leaves it to that
// host.  A host that dies loses its claims with its session: its rows wait
// for the next signal or listener (a message may then go twice).  When the
// connection was opened again (a server restart, an ended session), its
// claims are gone: its next use takes every claim this host holds again;
// one that another host took meanwhile stays that host's, and that message
// may go twice.
struct Claims {
    std::set<std::string> held;  // rows claimed on the server
    unsigned long session = 0;   // the claim connection's session they are held on
};
Claims &claims() {
    static Claims c;
    return c;
}

// The claim of row `id`: unique per database and row on the server (user
// locks are the server's), at most 64 characters.
std::string claim_name(const std::string &id) {
    const std::string db = g_pxdb ? g_pxdb->orb5name : "";
    constexpr size_t kLongest = 64;
    const std::string name = "ledgra-out-" + db + "-" + id;
    if (name.size() <= kLongest) return name;
    uint64_t hash = 14695981039346656037ull;  // FNV-1a: every host gets the same
    for (unsigned char c : db) hash = (hash ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return "ledgra-out-" + std::string(hex) + "-" + id;
}

// A select of `function` of the claim of row `id` (and `more` arguments).
std::string claim_sql(const char *function, const std::string &id, const char *more = "") {
    return std::string("select ") + function + "('" + sql_text(claim_name(id)) + "'" + more + ")";
}

// After a statement on the claim connection: a session other than the one
// the claims were taken on has none of them, and takes them again.
void retake_if_reopened(CBaseConnect *conn) {
    auto *mysql = dynamic_cast<CMysqlConnect *>(conn);
    const unsigned long now = mysql ? mysql->LastSession() : 0;
    Claims &c = claims();
    if (now == 0 || now == c.session) return;
    const bool reopened = c.session != 0;
    c.session = now;
    // The session lasts while its host waits, idle, for a listener that
    // lags: the server's wait_timeout would end it, and the claims with it.
    if (conn->UpDate("set session wait_timeout = 31536000") == -1)
        log_warn("ledgra", "outside messages: the claims' session may end when idle: its claims with it");
    if (!reopened || c.held.empty()) return;
    int again = 0;
    const std::vector<std::string> rows(c.held.begin(), c.held.end());
    for (const std::string &id : rows)
        if (c.held.count(id) && conn->ExecQueryGetSingValue(claim_sql("get_lock", id, ", 0")) == "1") ++again;
    log_warn("ledgra", "outside messages: the claims' connection was opened again: %d of %d claims taken again",
             again, static_cast<int>(rows.size()));
}

// The one value `sql` answers on the claim connection; "-1" when it could
// not be asked (no connection, a failed statement).
std::string on_claim_connection(const std::string &sql) {
    CDBConnectPool *pool = module_open() ? g_pxdb->pClaimPool : nullptr;
    CBaseConnect *conn = pool ? pool->GetConnect() : nullptr;
    if (!conn) return "-1";
    CConnectLock lock(conn);
    const std::string value = conn->ExecQueryGetSingValue(sql);
    retake_if_reopened(conn);
    return value;
}

// Claims row `id` on the server, without waiting: 1 claimed now, 0 claimed
// by another host, -1 when it could not be asked (logged).
int take_claim(const std::string &id) {
    const std::string v = on_claim_connection(claim_sql("get_lock", id, ", 0"));
    if (v == "1") {
        claims().held.insert(id);
        return 1;
    }
    if (v == "0") return 0;
    log_warn("ledgra", "outside message %s could not be claimed: it waits for the next signal", id.c_str());
    return -1;
}

void end_claim(const std::string &id) {
    if (claims().held.erase(id)) on_claim_connection(claim_sql("release_lock", id));
}

// A single row's claim over one take, in this process (live_rows) and on
// the server: ended when the scope ends unless kept (the caller then ends
// it with end_row_claim once the row is settled).
class RowClaim {
public:
    explicit RowClaim(const std::string &id) : id_(id) {
        live_rows().insert(id_);
        state_ = take_claim(id_);
        if (state_ != 1) live_rows().erase(id_);
    }
    ~RowClaim() {
        if (state_ == 1 && !kept_) end_row_claim(id_);
    }
    RowClaim(const RowClaim &) = delete;
    RowClaim &operator=(const RowClaim &) = delete;
    bool taken() const { return state_ == 1; }
    void keep() { kept_ = true; }
    static void end_row_claim(const std::string &id) {
        end_claim(id);
        live_rows().erase(id);
    }

private:
    std::string id_;
    int state_ = -1;
    bool kept_ = false;
};

// How long a delivery waits, once the module is being cleaned up (a stop),
// for listeners to write out copies it handed out before the stop.
constexpr int kStopWaitMs = 5000;

// Waits until the unsolicited packets first..last (numbers of
// deliver_count) have left the process, or no listener can write more of
// them; returns the highest n such that first..n have left.  It waits as
// long as a listener holds some of them unwritten (a listener that does not
// read holds the delivery back; at a stop the host writes them out or cuts
// the listener off within its flush), or `limit_ms` when given; once the
// module is cleaned up, kStopWaitMs more at most.
unsigned long long await_left(unsigned long long first, unsigned long long last, int limit_ms = -1) {
    unsigned long long left = first - 1;
    int waited = 0, waited_stopping = 0;
    for (;;) {
        const int slice = limit_ms < 0 ? 250 : std::min(250, limit_ms - waited);
        if (deliver_await(first, last, slice, &left)) return left;
        waited += slice;
        if (limit_ms >= 0 && waited >= limit_ms) return left;
        if (!module_open() && (waited_stopping += slice) >= kStopWaitMs) return left;
    }
}

// Every one of the packets numbered `numbers` (0: one that reaches nobody)
// has left the process already: a look, no wait, so a caller may hold a row.
bool left_already(const std::vector<unsigned long long> &numbers) {
    for (unsigned long long n : numbers) {
        unsigned long long left = 0;
        if (n != 0 && (deliver_await(n, n, 0, &left), left < n)) return false;
    }
    return true;
}

// How many of the packets numbered `numbers` (in the order they were handed
// out; 0 for one that reaches nobody and counts as gone) left the process,
// counted from the first up to the first that did not; each is waited for
// by its own number, as await_left waits.
size_t copies_left(const std::vector<unsigned long long> &numbers) {
    size_t k = 0;
    for (; k < numbers.size(); ++k)
        if (numbers[k] != 0 && await_left(numbers[k], numbers[k]) < numbers[k]) break;
    return k;
}

// The message of one row: from msg_from@xdb, notify = msg_type, the body.
xmlnode build_message(const std::string &from, const std::string &type, const std::string &body) {
    xmlnode m = xmlnode_new_tag("message");
    xmlnode_put_attrib(m, "from", (from + "@xdb").c_str());
    xmlnode_put_attrib(m, "notify", type.c_str());
    xmlnode b = xmlnode_insert_tag(m, "body");
    if (!body.empty()) xmlnode_insert_cdata(b, body.c_str(), static_cast<int>(body.size()));
    return m;
}

// The JIDs a select returned, in order, without empty ones; false when it
// failed or found none.
bool collect_jids(CBaseConnect *conn, const std::string &sql, std::vector<std::string> *out) {
    RecordSet rs;
    int n = conn->Select(sql, &rs);
    if (n <= 0) return false;
    out->reserve(static_cast<size_t>(n));
    for (int row = 0; row < n; ++row) {
        std::string jid = rs.GetFieldValue(row, "JID");
        if (!jid.empty()) out->push_back(std::move(jid));
    }
    return !out->empty();
}

// Rows whose fan-out job is queued or running in this process: a signal in
// the middle of a fan-out queues no second job for them.  Touched only by
// the core's queue jobs.
std::set<std::string> &live_fan_outs() {
    static std::set<std::string> rows;
    return rows;
}

// Queues a fan-out job of row `row` for the addressees; the message goes with
// it (freed here when the row has a job already).  The job goes through them
// in byte order, each once, so that a later job knows from the last one
// reached which are left.
void queue_fan_out(xmlnode msg, std::vector<std::string> to, const std::string &row) {
    if (!live_fan_outs().insert(row).second) {
        xmlnode_free(msg);
        return;
    }
    std::sort(to.begin(), to.end());
    to.erase(std::unique(to.begin(), to.end()), to.end());
    auto *job = new msg_data;
    job->row = row;
    job->message = msg;
    job->m_arrTo = std::move(to);
    mtq_send(nullptr, g_pxdb ? g_pxdb->p : nullptr, msg_process, job);
}

// A connection of the module's orb5 pool as it stands; a pool replaced while
// the caller waited for one of its connections sends the caller to its
// successor.  Null once the module is cleaned up or when none came free.
CBaseConnect *orb_connect() {
    for (;;) {
        CDBConnectPool *pool = g_pxdb && !g_pxdb->bClosed ? g_pxdb->pDbConnectPool : nullptr;
        if (!pool) return nullptr;
        if (CBaseConnect *conn = pool->GetConnect()) return conn;
        if (!g_pxdb || g_pxdb->bClosed || g_pxdb->pDbConnectPool == pool) return nullptr;
    }
}

// Addressing of every user (0) and of an enterprise's users (2): a fan-out.
bool is_fan_out(int to_type) { return to_type == 0 || to_type == 2; }

// Marks row `id` delivered in the caller's transaction; false when another
// worker had taken it or the statement failed.
bool mark_taken(CBaseConnect *conn, const std::string &id) {
    if (conn->UpDate("update t_other_msg set msg_state = 2 where ID = " + id + " and msg_state = 1") == -1)
        return false;
    return conn->ExecQueryGetSingValue("select row_count()") == "1";
}

// What became of a step of a fan-out.
enum class Step {
    kNext,        // committed, addressees are left
    kEnded,       // committed the last copy, the row is another job's, or a stop began
    kFailed,      // no connection, a failed statement or COMMIT: try again
    kNoListener,  // nothing attached to take the copies: the row waits for one
    kPending,     // copies handed out and not all left: waited for with the row let go
};

// Writes the progress of a step whose copies have left (the job's `sent`)
// to the row, in the caller's transaction, and commits.  False when the
// statement or the COMMIT failed: whether it landed is then unknown.
bool write_progress(CBaseConnect *conn, CTransaction *t, const msg_data &job) {
    return conn->UpDate("update t_other_msg set msg_last_to = '" + sql_text(job.sent) + "'" +
                        (job.sent_done ? ", msg_state = 2" : "") + " where ID = " + job.row) != -1 &&
           t->Commit() == 0;
}

// Learns what became of the progress of a step whose copies left but whose
// write or COMMIT failed: the row names the job's last copy when it landed;
// it still names what it named at the step when it did not, and the
// progress is written again (the copies are not sent again); anything else
// means another job moved the row on.
Step settle_on(CBaseConnect *conn, msg_data *job, std::string *reached) {
    CTransaction t(conn);
    if (t.Failed()) return Step::kFailed;
    RecordSet rs;
    const int found =
        conn->Select("select msg_state, msg_last_to from t_other_msg where ID = " + job->row + " for update", &rs);
    if (found == 0) return Step::kEnded;  // the row is gone
    if (found != 1) return Step::kFailed;
    const std::string last = rs.GetFieldValue(0, "msg_last_to");
    const bool waiting = rs.GetFieldValue(0, "msg_state") == "1";
    if (last == job->sent && waiting != job->sent_done) {  // it had landed
        log_notice("ledgra", "outside message %s: the progress of its last step had been committed", job->row.c_str());
    } else if (!waiting || last != job->before) {
        return Step::kEnded;  // another job moved the row on
    } else if (!write_progress(conn, &t, *job)) {
        return Step::kFailed;
    }
    job->unsure = false;
    *reached = job->sent;
    return job->sent_done ? Step::kEnded : Step::kNext;
}

Step settle_progress(msg_data *job, std::string *reached) {
    CBaseConnect *conn = orb_connect();
    if (!conn) return Step::kFailed;
    CConnectLock lock(conn);
    return settle_on(conn, job, reached);
}

// The copies of a step (job->pending), handed out with the row let go: waits
// for them holding neither the lock nor a connection, then writes the
// progress of those that left (as settle_progress does, only where the row
// still names what it named at the step).
Step finish_pending(msg_data *job, std::string *reached) {
    const std::vector<unsigned long long> &number = job->pending_numbers;
    const size_t k = copies_left(number);
    job->pending = false;
    if (k == 0) return listeners_attached() == 0 ? Step::kNoListener : Step::kFailed;
    if (k < number.size())
        log_warn("ledgra", "outside message %s: %d of %d copies of a step did not leave: they go again",
                 job->row.c_str(), static_cast<int>(number.size() - k), static_cast<int>(number.size()));
    job->sent = job->m_arrTo[job->pending_first + k - 1];
    job->sent_done = job->pending_first + k == job->m_arrTo.size();
    job->unsure = true;  // nothing written yet: settle_progress writes it
    return settle_progress(job, reached);
}

// One step of a fan-out: under the row's lock, the next kCopiesPerStep
// copies after the addressee the row names as reached are handed out.  When
// every copy left at once, the last addressee is written back under the same
// lock (with the mark, when it was the last addressee).  Otherwise the lock,
// the transaction and the connection are let go at once, and the copies are
// waited for holding nothing (finish_pending), then the last addressee whose
// copy left is written back if the row still names what it named at the step.
// `reached` is what this job committed last ("" before its first step).  A
// step whose write or COMMIT fails keeps what it sent (`job->sent`) and
// learns the write's fate before anything else (settle_progress): its
// copies never go twice from this job.
Step fan_out_step(msg_data *job, std::string *reached) {
    if (job->pending) return finish_pending(job, reached);
    if (job->unsure) return settle_progress(job, reached);
    if (listeners_attached() == 0) return Step::kNoListener;
    CBaseConnect *conn = orb_connect();
    if (!conn) return Step::kFailed;
    CConnectLock lock(conn);
    CTransaction t(conn);
    if (t.Failed()) return Step::kFailed;
    RecordSet rs;
    const int found =
        conn->Select("select msg_state, msg_last_to from t_other_msg where ID = " + job->row + " for update", &rs);
    if (found == 0) return Step::kEnded;  // the row is gone
    if (found != 1) return Step::kFailed;
    if (rs.GetFieldValue(0, "msg_state") != "1") return Step::kEnded;  // another job finished it
    const std::string last = rs.GetFieldValue(0, "msg_last_to");
    // Another job moved the row on since this one's last step: it goes on alone.
    if (!reached->empty() && last != *reached) return Step::kEnded;
    if (!module_running()) return Step::kEnded;  // a stop began: the rest waits for the next load
    if (listeners_attached() == 0) return Step::kNoListener;

    const std::vector<std::string> &to = job->m_arrTo;
    auto from = last.empty() ? to.begin() : std::upper_bound(to.begin(), to.end(), last);
    auto end = from + std::min<std::ptrdiff_t>(kCopiesPerStep, to.end() - from);
    job->before = last;
    std::vector<unsigned long long> number;  // of each copy; 0: no JID, it reaches nobody
    for (auto it = from; it != end; ++it) {
        xmlnode copy = xmlnode_dup(job->message);
        xmlnode_put_attrib(copy, "to", it->c_str());
        if (deliver_message(copy)) {
            number.push_back(deliver_count());
        } else {
            xmlnode_free(copy);
            number.push_back(0);
        }
    }
    if (left_already(number)) {
        // Every socket took its copies at once (or none was left to hand
        // out): the progress is written under the same lock, so another
        // server's job never hands them out again.
        job->sent = from == end ? last : *(end - 1);
        job->sent_done = end == to.end();
        if (!write_progress(conn, &t, *job)) {
            job->unsure = true;
            log_warn("ledgra", "outside message %s: the progress of a step whose copies left was not committed: "
                     "it is looked up and written again", job->row.c_str());
            return Step::kFailed;
        }
        *reached = job->sent;
        return job->sent_done ? Step::kEnded : Step::kNext;
    }
    // A listener lags: the copies are waited for with the row, the
    // transaction and the connection let go (finish_pending).
    t.Rollback();
    job->pending = true;
    job->pending_first = static_cast<size_t>(from - to.begin());
    job->pending_numbers = std::move(number);
    return Step::kPending;
}

// Waits `ms` milliseconds, or less once the module is cleaned up.
void pause_unless_stopped(int ms) {
    for (int waited = 0; waited < ms && module_open(); waited += 50) jabberd_pause(50);
}

// Queue function of the take-up: a worker for every priority that has rows
// waiting, one after another.
void take_up_waiting(void *) {
    ActiveJob active;
    std::vector<int> priorities;
    {
        if (listeners_attached() == 0 || !module_running()) return;  // the rows wait for a listener
        CBaseConnect *conn = orb_connect();
        if (!conn) return;
        CConnectLock lock(conn);
        RecordSet rs;
        const int n = conn->Select("select distinct msg_pri from t_other_msg where msg_state = 1", &rs);
        for (int row = 0; row < n; ++row) priorities.push_back(j_atoi(rs.GetFieldValue(row, "msg_pri").c_str(), 0));
    }
    for (int priority : priorities) {
        CMsgWorker worker;
        worker.SetMsgPriortiy(priority);
        worker.Process();
    }
    log_notice("ledgra", "outside messages left waiting: %d priorities taken up", static_cast<int>(priorities.size()));
}

// Marks row `id` delivered, on a connection of its own, after a COMMIT of the
// mark failed once its message had left the process: until it lands (the
// row then no longer waits) or the module is cleaned up (the row waits for
// the next load, and its message goes once more).
void settle_mark(const std::string &id) {
    for (int pause_ms = 100; module_open(); pause_ms = std::min(pause_ms * 2, 3200)) {
        if (CBaseConnect *conn = orb_connect()) {
            CConnectLock lock(conn);
            CTransaction t(conn);
            if (!t.Failed() &&
                conn->UpDate("update t_other_msg set msg_state = 2 where ID = " + id + " and msg_state = 1") != -1 &&
                t.Commit() == 0)
                return;
        }
        pause_unless_stopped(pause_ms);
    }
    log_warn("ledgra", "outside message %s sent, but its mark was not committed: it goes out again", id.c_str());
}

// The domain of enterprise `key`, or "" with false.
bool enterprise_domain(CBaseConnect *conn, const char *key, std::string *domain) {
    // The key is spliced as a number.
    if (!is_digits(key)) return false;
    RecordSet rs;
    if (conn->Select("select Domain from " + strenterprisetable + " where AccountID =" + key, &rs) <= 0)
        return false;
    *domain = rs.GetFieldValue(0, "Domain");
    return true;
}

}  // namespace

CMsgWorker::CMsgWorker() : m_nMsgPriority(0) {}

CMsgWorker::~CMsgWorker() = default;

void CMsgWorker::SetMsgPriortiy(int priority) { m_nMsgPriority = priority; }

// The worker holds a connection only while it reads the waiting rows or
// takes one of them; each comes from the orb5 pool as it stands, so a pool
// replaced after the signal or in the middle of the batch leaves no row
// waiting.  Once the module is cleaned up, the rows not taken yet wait for
// the next load.
void CMsgWorker::Process() {
    ActiveJob active;
    RecordSet rs;
    int n = 0;
    {
        if (!module_running()) return;  // a stop began: the rows wait for the next load
        CBaseConnect *conn = orb_connect();
        if (!conn) return;  // the rows wait for the next signal or load
        CConnectLock lock(conn);
        n = conn->Select("select ID,msg_from,msg_time,msg_type,msg_to,msg_to_type, msg_body from t_other_msg "
                         "where msg_pri = " +
                             std::to_string(m_nMsgPriority) + " and msg_state = 1",
                         &rs);
    }
    for (int row = 0; row < n; ++row) {
        // Nothing attached to take the messages: the rows wait for a listener.
        if (listeners_attached() == 0 || !module_running()) return;
        const std::string id = rs.GetFieldValue(row, "ID");
        CBaseConnect *conn = orb_connect();
        if (!conn) return;
        int outcome = 0;
        unsigned long long number = 0;
        {
            CConnectLock lock(conn);
            outcome = TakeAndDeliver(conn, rs, row, &number);
        }
        if (outcome == 2) {
            // Its message was handed out and the mark rolled back, the row
            // claimed: it is waited for by its own number with the row and
            // the connection let go, then marked, then the claim ends.
            if (await_left(number, number) >= number)
                settle_mark(id);
            else
                log_warn("ledgra", "outside message %s did not leave the process: it waits", id.c_str());
        }
        if (outcome == 1) settle_mark(id);
        if (outcome != 0) RowClaim::end_row_claim(id);
        jabberd_yield();
    }
}

// One row at a time, so that a stop between rows leaves the others waiting.
// A row counts as this worker's only when its mark changed it from waiting
// and no worker of this process or host on the database claims it; a second
// worker waits for the row's lock and then finds it taken or claimed.  A
// single message is handed out under the mark and the worker's claim; when
// it did not leave at once, the mark is rolled back with the claim kept: the
// caller waits for the message holding nothing and marks the row once it
// left, so a stop or a kill before that leaves the row waiting (its message
// may then go twice).  A fan-out's row is not marked
// here: its job takes it step by step under the same lock, and marks it with
// its last copy.
int CMsgWorker::TakeAndDeliver(CBaseConnect *conn, const RecordSet &rs, int row, unsigned long long *number) {
    std::string id = rs.GetFieldValue(row, "ID");
    if (!is_digits(id.c_str())) return 0;
    // A row another worker of this process waits on goes on with that worker.
    if (live_rows().count(id)) return 0;
    const int type = j_atoi(rs.GetFieldValue(row, "msg_to_type").c_str(), 0);
    CTransaction t(conn);
    if (t.Failed()) return 0;  // the row waits for the next signal
    if (!is_fan_out(type) && !mark_taken(conn, id)) return 0;
    // The mark waited for the row's lock: a worker of this process that held
    // it may have claimed the row as it let the lock go.
    if (!is_fan_out(type) && live_rows().count(id)) return 0;
    // A fan-out whose job runs already goes on with that job.
    if (is_fan_out(type) && live_fan_outs().count(id)) return 0;
    // A single message goes out claimed; a row another host claimed (it
    // waits for the message it handed out) goes on with that host.
    std::optional<RowClaim> claim;
    if (!is_fan_out(type) && !claim.emplace(id).taken()) return 0;
    const unsigned long long before = deliver_count();

    xmlnode msg = build_message(rs.GetFieldValue(row, "msg_from"), rs.GetFieldValue(row, "msg_type"),
                                rs.GetFieldValue(row, "msg_body"));
    std::string to = rs.GetFieldValue(row, "msg_to");
    int sent = -1;
    switch (type) {
        case 0: sent = SendToAllUser(msg, conn, id); break;
        case 1:
            xmlnode_put_attrib(msg, "to", ANNOUNCE_ONLINE_ADDR);
            sent = deliver_message(msg) ? 0 : -1;
            break;
        case 2: sent = SendToAllDesDomainUser(msg, conn, to.c_str(), id); break;
        case 3: sent = SendToAllDesDomainOnlineUser(msg, conn, to.c_str()); break;
        case 4: sent = SendToDesUser(msg, conn, to.c_str()); break;
        default: break;  // no such addressing: the row stays taken
    }
    if (sent != 0) xmlnode_free(msg);
    // An addressee lookup that failed (the statement, not an empty answer)
    // leaves the row waiting for the next signal: rolled back here.
    auto *mysql = dynamic_cast<CMysqlConnect *>(conn);
    if (sent != 0 && mysql != nullptr && mysql->LastResult() != 0) return 0;
    // A queued fan-out marks its row itself; one that reaches nobody is
    // taken here.
    if (is_fan_out(type) && (sent == 0 || !mark_taken(conn, id))) return 0;
    // The message counts once it has left the process.  One that did not
    // leave at once (a listener lags) is not waited for here: the row is
    // claimed, then the mark rolled back; the caller writes it once the
    // message left.
    if (!is_fan_out(type) && deliver_count() > before && !left_already({deliver_count()})) {
        *number = deliver_count();
        claim->keep();
        t.Rollback();
        return 2;
    }
    if (t.Commit() == 0) return 0;
    // A refused COMMIT: the mark is written again on its own (the message is
    // not sent again), under the claim.
    if (claim) claim->keep();
    return 1;
}

int CMsgWorker::SendToAllUser(xmlnode msg, CBaseConnect *conn, const std::string &row) {
    std::vector<std::string> to;
    if (!collect_jids(conn, "select JID from " + strusertable, &to)) return -1;
    queue_fan_out(msg, std::move(to), row);
    return 0;
}

int CMsgWorker::SendToAllOnlineUser(xmlnode msg) {
    xmlnode_put_attrib(msg, "to", ANNOUNCE_ONLINE_ADDR);
    return deliver_message(msg) ? 0 : -1;
}

int CMsgWorker::SendToAllDesDomainUser(xmlnode msg, CBaseConnect *conn, const char *key, const std::string &row) {
    std::string domain;
    if (!enterprise_domain(conn, key, &domain)) return -1;
    std::vector<std::string> to;
    if (!collect_jids(conn, "select JID from " + strusertable + " where JID like '%@" + like_literal(domain) + "'",
                      &to))
        return -1;
    queue_fan_out(msg, std::move(to), row);
    return 0;
}

int CMsgWorker::SendToAllDesDomainOnlineUser(xmlnode msg, CBaseConnect *conn, const char *key) {
    std::string domain;
    if (!enterprise_domain(conn, key, &domain)) return -1;
    xmlnode_put_attrib(msg, "to", ANNOUNCE_ONLINE_ADDR);
    xmlnode_put_attrib(msg, "des", domain.c_str());
    return deliver_message(msg) ? 0 : -1;
}

int CMsgWorker::SendToDesUser(xmlnode msg, CBaseConnect *conn, const char *key) {
    if (!is_digits(key)) return -1;  // spliced as a number
    RecordSet rs;
    if (conn->Select("select JID from  " + strusertable + "  where PID = " + key, &rs) <= 0) return -1;
    xmlnode_put_attrib(msg, "to", rs.GetFieldValue(0, "JID").c_str());
    return deliver_message(msg) ? 0 : -1;
}

void msg_process(void *arg) {
    auto *job = static_cast<msg_data *>(arg);
    if (!job) return;
    std::string reached;
    // A step that failed goes again after a pause that grows up to a few
    // seconds, from the last addressee committed, until it succeeds or the
    // module is cleaned up (the row then waits for the next load).
    ActiveJob active;
    int pause_ms = 0;
    // One job at a time hands out the row's copies, of whichever host: the
    // job claims the row for its whole run.  A job that finds it claimed
    // leaves it to the other host's job.
    const int claim = module_running() ? take_claim(job->row) : -1;
    const bool claimed = claim == 1;
    if (claim == 0) log_notice("ledgra", "outside message %s: its fan-out runs on another host", job->row.c_str());
    // Once a stop began, a step whose copies were handed out is settled
    // before the job ends; no new step begins.
    while (claimed && module_open() && (module_running() || job->pending || job->unsure)) {
        const Step step = fan_out_step(job, &reached);
        if (step == Step::kEnded || step == Step::kNoListener) break;

        if (step == Step::kNext || step == Step::kPending) {
            pause_ms = 0;
            jabberd_yield();
            continue;
        }
        pause_ms = std::min(pause_ms == 0 ? 100 : pause_ms * 2, 3200);
        log_warn("ledgra", "outside message %s: a step of its fan-out failed, tried again in %d ms", job->row.c_str(),
                 pause_ms);
        pause_unless_stopped(pause_ms);
    }
    if (claimed) end_claim(job->row);
    live_fan_outs().erase(job->row);
    xmlnode_free(job->message);
    delete job;
}

void AwaitOutsideMessageJobs(int limit_ms) {
    for (int waited = 0; active_jobs() > 0 && waited < limit_ms; waited += 20) jabberd_pause(20);
}

void ThirdMsg_process(void *arg) {
    auto *worker = static_cast<CMsgWorker *>(arg);
    if (!worker) return;
    worker->Process();
    delete worker;
}

void TakeUpWaitingMsgs() {
    if (module_running() && listeners_attached() > 0) mtq_send(nullptr, g_pxdb->p, take_up_waiting, nullptr);
}

void TakeUpOnListener(void *) { TakeUpWaitingMsgs(); }

extern "C" void ThirdPartMsg(int signo, siginfo_t *info, void *context) {
    log_debug(ZONE, "handle signal %d over;", signo);
    if (!info || !g_pxdb) return;
    auto *worker = new CMsgWorker;
    worker->SetMsgPriortiy(info->si_code);
    mtq_send(nullptr, g_pxdb->p, ThirdMsg_process, worker);
}
