#include "MsgWorker.h"

#include <cstdlib>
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

// Queues a fan-out job for the addressees; the message goes with it.
void queue_fan_out(xmlnode msg, std::vector<std::string> to) {
    auto *job = new msg_data;
    job->message = msg;
    job->m_arrTo = std::move(to);
    mtq_send(nullptr, g_pxdb ? g_pxdb->p : nullptr, msg_process, job);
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

CMsgWorker::CMsgWorker() : m_pConnectPool(nullptr), m_nMsgPriority(0) {}

CMsgWorker::~CMsgWorker() = default;

void CMsgWorker::AttachConnectPool(CDBConnectPool *pool) { m_pConnectPool = pool; }

void CMsgWorker::SetMsgPriortiy(int priority) { m_nMsgPriority = priority; }

void CMsgWorker::Process() {
    // The module was cleaned up, or its pool replaced, after the signal: the
    // pool this worker was given is gone and the rows wait for the next one.
    if (!m_pConnectPool || !g_pxdb || g_pxdb->pDbConnectPool != m_pConnectPool) return;
    CBaseConnect *conn = m_pConnectPool->GetConnect();
    if (!conn) return;  // the rows wait for the next signal
    CConnectLock lock(conn);

    RecordSet rs;
    int n = conn->Select("select ID,msg_from,msg_time,msg_type,msg_to,msg_to_type, msg_body from t_other_msg "
                         "where msg_pri = " +
                             std::to_string(m_nMsgPriority) + " and msg_state = 1",
                         &rs);
    if (n <= 0) return;

    for (int row = 0; row < n; ++row) {
        TakeAndDeliver(conn, rs, row);
        jabberd_yield();
        // The module was cleaned up (or its pool replaced) meanwhile: the
        // connection goes back to its pool, which closes it; the rows not
        // taken yet wait for the next signal.
        if (!g_pxdb || g_pxdb->pDbConnectPool != m_pConnectPool) return;
    }
}

// One row at a time, so that a stop between rows leaves the others waiting:
// the mark and the delivery run in one transaction, committed before the
// worker yields.  A row counts as this worker's only when its mark changed
// it from waiting; a second worker (of this or another server) waits for the
// row's lock and then finds it taken.  A host that dies before the COMMIT
// leaves the row waiting, so that row alone may be delivered twice.
void CMsgWorker::TakeAndDeliver(CBaseConnect *conn, const RecordSet &rs, int row) {
    std::string id = rs.GetFieldValue(row, "ID");
    if (!is_digits(id.c_str())) return;
    CTransaction t(conn);
    if (t.Failed()) return;  // the row waits for the next signal
    if (conn->UpDate("update t_other_msg set msg_state = 2 where ID = " + id + " and msg_state = 1") == -1) return;
    if (conn->ExecQueryGetSingValue("select row_count()") != "1") return;

    xmlnode msg = build_message(rs.GetFieldValue(row, "msg_from"), rs.GetFieldValue(row, "msg_type"),
                                rs.GetFieldValue(row, "msg_body"));
    std::string to = rs.GetFieldValue(row, "msg_to");
    int type = j_atoi(rs.GetFieldValue(row, "msg_to_type").c_str(), 0);
    int sent = -1;
    switch (type) {
        case 0: sent = SendToAllUser(msg, conn); break;
        case 1:
            xmlnode_put_attrib(msg, "to", ANNOUNCE_ONLINE_ADDR);
            sent = deliver_message(msg) ? 0 : -1;
            break;
        case 2: sent = SendToAllDesDomainUser(msg, conn, to.c_str()); break;
        case 3: sent = SendToAllDesDomainOnlineUser(msg, conn, to.c_str()); break;
        case 4: sent = SendToDesUser(msg, conn, to.c_str()); break;
        default: break;  // no such addressing: the row stays taken
    }
    if (sent != 0) xmlnode_free(msg);
    // An addressee lookup that failed (the statement, not an empty answer)
    // leaves the row waiting for the next signal: rolled back here.
    auto *mysql = dynamic_cast<CMysqlConnect *>(conn);
    if (sent != 0 && mysql != nullptr && mysql->LastResult() != 0) return;
    // A refused COMMIT rolls the mark back: the message, delivered or queued
    // already, waits again and goes out a second time with a later signal.
    if (t.Commit() != 0)
        log_warn("ledgra", "outside message %s sent, but its mark was not committed: it goes out again", id.c_str());
}

int CMsgWorker::SendToAllUser(xmlnode msg, CBaseConnect *conn) {
    std::vector<std::string> to;
    if (!collect_jids(conn, "select JID from " + strusertable, &to)) return -1;
    queue_fan_out(msg, std::move(to));
    return 0;
}

int CMsgWorker::SendToAllOnlineUser(xmlnode msg) {
    xmlnode_put_attrib(msg, "to", ANNOUNCE_ONLINE_ADDR);
    return deliver_message(msg) ? 0 : -1;
}

int CMsgWorker::SendToAllDesDomainUser(xmlnode msg, CBaseConnect *conn, const char *key) {
    std::string domain;
    if (!enterprise_domain(conn, key, &domain)) return -1;
    std::vector<std::string> to;
    if (!collect_jids(conn, "select JID from " + strusertable + " where JID like '%@" + like_literal(domain) + "'",
                      &to))
        return -1;
    queue_fan_out(msg, std::move(to));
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
    for (const std::string &to : job->m_arrTo) {
        xmlnode copy = xmlnode_dup(job->message);
        xmlnode_put_attrib(copy, "to", to.c_str());
        jabberd_yield();
        if (!deliver_message(copy)) xmlnode_free(copy);
    }
    xmlnode_free(job->message);
    delete job;
}

void ThirdMsg_process(void *arg) {
    auto *worker = static_cast<CMsgWorker *>(arg);
    if (!worker) return;
    worker->Process();
    delete worker;
}

extern "C" void ThirdPartMsg(int signo, siginfo_t *info, void *context) {
    log_debug(ZONE, "handle signal %d over;", signo);
    if (!info || !g_pxdb) return;
    auto *worker = new CMsgWorker;
    worker->AttachConnectPool(g_pxdb->pDbConnectPool);
    worker->SetMsgPriortiy(info->si_code);
    mtq_send(nullptr, g_pxdb->p, ThirdMsg_process, worker);
}
