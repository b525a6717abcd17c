// Offline messages ("jabber:x:offline"): a set stores each element of the
// request for the owner and keeps every sender under the per-sender limit; a
// get answers the owner's stored messages in storing order together with the
// pending web notices, votes and web documents, then removes or marks exactly
// the rows it answered.  Also the registration of the message, notice and
// domain namespaces.
#include "xdb_msg.h"

#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DBWait.h"
#include "DataRecordSet.h"
#include "MysqlConnect.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace xdb_user;
using namespace xdb_msg;

extern "C" void init_register_interface_msg(void) {
    xdb_callback_register("jabber:x:offline", offline_opreation, nullptr);
    xdb_callback_register("jabber:get:extmsg:status", set_extmsg_status, nullptr);
    xdb_callback_register("jabber:get:groupid", get_groupid, nullptr);
    xdb_callback_register("jabber:get:group:jid", get_group_jid, nullptr);
    xdb_callback_register("jabber:get:domain", get_domain, nullptr);
    xdb_callback_register("jabber:get:domain:jid", get_domain_jid, nullptr);
    xdb_callback_register("jabber:get:extmsg", get_extmsg, nullptr);
}

namespace xdb_msg {

std::string now_text() {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(std::time(nullptr)));
    return buf;
}

}  // namespace xdb_msg

extern "C" result offline_opreation(xmlnode x, const char *owner) {
    if (j_strcmp(xmlnode_get_attrib(x, "type"), "set") == 0) return insert_offline_msg(x, owner);
    return get_offline_msg(x, owner);
}

namespace {

// Removes the oldest rows of one sender for the owner beyond the limit.  A
// failed count leaves the rows as they are.
void trim_sender(CBaseConnect *conn, const std::string &owner_sql, const std::string &sender, int limit) {
    const std::string where =
        " where owner_jid = '" + owner_sql + "'" + " and from_id = '" + sql_text(sender) + "'";
    RecordSet rs;
    if (conn->Select("select count(*) from " + strofflinemsgtable + where, &rs) == -1) return;
    const int excess = j_atoi(cell(rs, 0, 0).c_str(), 0) - limit;
    if (excess <= 0) return;
    conn->Delete("delete from " + strofflinemsgtable + where + " order by msg_time,msg_index limit " +
                 std::to_string(excess));
}

}  // namespace

namespace {

// One row of a store: the values its insert wrote, as given and escaped.
struct StoredRow {
    std::string sender, sender_sql, time, xml_sql;
};

// Longest time a store whose statement's fate is unknown waits for that
// statement's server session to end, and the pause between looks.
constexpr auto kUnknownFateWait = std::chrono::seconds(5 * LDSQL_MYSQL::statement_limit_seconds);
constexpr auto kUnknownFatePause = std::chrono::milliseconds(300);

// `text` as the table keeps it: a column shorter than the text keeps its
// start (the sessions run without strict mode).
bool kept_as(const std::string &text, const std::string &stored) {
    return text.compare(0, stored.size(), stored) == 0;
}

// Whether every row of the store is in the table: 1 every one, 0 not every
// one, -1 unknown (a statement failed).  A row is found by its time and text,
// and counts when its owner and sender are the store's, cut to the columns.
int rows_stored(CBaseConnect *conn, const std::string &owner, const std::vector<StoredRow> &rows) {
    for (const StoredRow &r : rows) {
        RecordSet rs;
        // A table lock held elsewhere makes this look fail after a second
        // instead of holding the wait up.
        const int n = conn->Select("SET STATEMENT lock_wait_timeout=1 FOR select owner_jid,from_id from " +
                                       strofflinemsgtable + " where msg_time = '" + r.time + "' and xml = '" +
                                       r.xml_sql + "'",
                                   &rs);
        if (n < 0) return -1;
        bool found = false;
        for (int i = 0; i < n && !found; ++i)
            found = kept_as(owner, cell(rs, i, 0)) && kept_as(r.sender, cell(rs, i, 1));
        if (!found) return 0;
    }
    return 1;
}

// The module stops: its quillondb pool is gone or going.
bool module_stopping() { return g_pxdb == nullptr || g_pxdb->bClosed || g_pxdb->pQuillonDBPool == nullptr; }

// A store whose insert (standing alone) or COMMIT was given up at the time
// limit: the server may have completed it or may still do so.  An error would
// make the core offer the messages again and store them twice, so the answer
// waits until the statement's session no longer runs it (ended by a kill that
// checks it is still that statement's, so no other session is ever ended),
// then says what the table holds: done when every row is in, an error when it
// is not.  Rows that are in before that answer done at once.  The wait holds
// no connection: each look takes one of the pool for its statements only (the
// kill runs on a connection of its own, `ender` holding the settings).  When
// that connection is refused (the account at its connection limit, the
// pool's own connections counted), the look and the kill run on the pool's
// connection, before its look at the rows.
result settle_unknown_fate(const CMysqlConnect &ender, const GivenUpStatement &given, const std::string &owner,
                           const std::vector<StoredRow> &rows) {
    const auto until = std::chrono::steady_clock::now() + kUnknownFateWait;
    for (;;) {
        bool gone = ender.EndStatement(given) == 0;
        int stored = -1;
        if (CBaseConnect *conn = module_stopping() ? nullptr : quillon_connect()) {
            CConnectLock lock(conn);
            auto *mysql = dynamic_cast<CMysqlConnect *>(conn);
            if (!gone && mysql != nullptr) gone = mysql->EndStatementHere(given) == 0;
            stored = rows_stored(conn, owner, rows);
        }
        if (stored == 1) return r_DONE;
        if (stored == 0 && gone) return r_ERR;
        // The module stops, or the wait is over: nothing more can be known.
        if (module_stopping() || std::chrono::steady_clock::now() >= until) return r_ERR;
        const auto next = std::chrono::steady_clock::now() + kUnknownFatePause;
        if (db_wait::Cooperative())
            while (std::chrono::steady_clock::now() < next) db_wait::ForRelease(next);
        else
            std::this_thread::sleep_for(kUnknownFatePause);
    }
}

// The statement the connection's last statement was, when it was given up at
// the time limit; its session 0 otherwise.  (A statement whose connection was
// lost answers an error at once: its session ended with the connection, most
// often before the statement could finish.)
GivenUpStatement fate_unknown(CBaseConnect *conn) {
    auto *mysql = dynamic_cast<CMysqlConnect *>(conn);
    return mysql != nullptr ? mysql->LastGivenUp() : GivenUpStatement{};
}

// Stores one row per message on `conn`, several together in one transaction,
// and fills `rows` and the `sender` of the last message.  r_DONE, r_ERR, or
// r_PASS when the insert standing alone or the COMMIT was given up at the
// time limit: `given` then names that statement, whose fate is unknown.
result store_rows(CBaseConnect *conn, xmlnode x, const char *owner, const std::vector<xmlnode> &messages,
                  std::vector<StoredRow> &rows, std::string &sender, GivenUpStatement &given) {
    // Several messages go in together, so that a retry cannot store twice
    // the ones that went in before a failure.
    std::optional<CTransaction> together;
    if (messages.size() > 1 && together.emplace(conn).Failed()) return r_ERR;

    const std::string owner_sql = sql_text(owner);
    rows.reserve(messages.size());
    for (xmlnode m : messages) {
        // An element without from keeps the sender of the one before it; a
        // from that is no JID gives the empty sender.
        if (const char *from = xmlnode_get_attrib(m, "from")) bare_jid(xmlnode_pool(x), from, sender);
        const StoredRow &r =
            rows.emplace_back(StoredRow{sender, sql_text(sender), now_text(), sql_text(xmlnode2str(m))});
        const std::string sql = "insert into  " + strofflinemsgtable + " " + "(owner_jid,from_id,msg_time,xml)" +
                                " values " + "('" + owner_sql + "','" + r.sender_sql + "','" + r.time + "','" +
                                r.xml_sql + "')";
        if (conn->Insert(sql) == -1) {
            // An insert of an open transaction never lands without its COMMIT.
            if (!together) given = fate_unknown(conn);
            return given.session != 0 ? r_PASS : r_ERR;
        }
    }
    if (together && together->Commit() == -1) {
        given = fate_unknown(conn);
        together->Rollback();  // the lost session's transaction is the server's to end
        return given.session != 0 ? r_PASS : r_ERR;
    }
    return r_DONE;
}

// The limit is applied once, for the sender of the last element.
void apply_limit(CBaseConnect *conn, const char *owner, const std::string &sender) {
    trim_sender(conn, sql_text(owner), sender, j_atoi(xmlnode_get_tag_data(g_pxdb->cfg, "maxofflinecount"), 100));
}

}  // namespace

extern "C" result insert_offline_msg(xmlnode x, const char *owner) {
    log_debug(ZONE, "insert_offline_msg: %s", xmlnode2str(x));
    if (no_owner(owner)) return r_ERR;

    std::vector<xmlnode> messages;
    for (xmlnode c = xmlnode_get_firstchild(x); c; c = xmlnode_get_nextsibling(c))
        if (xmlnode_get_type(c) == NTYPE_TAG) messages.push_back(c);
    if (messages.empty()) return r_DONE;

    // Without a connection or with a failed insert nothing is kept: the
    // error lets the core offer the messages again.
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_ERR;
    std::vector<StoredRow> rows;
    std::string sender;
    GivenUpStatement given;
    CMysqlConnect ender;
    {
        CConnectLock lock(conn);
        const result stored = store_rows(conn, x, owner, messages, rows, sender, given);
        if (stored == r_DONE) apply_limit(conn, owner, sender);
        if (stored != r_PASS) return stored;
        ender.Init(conn->m_strHost, conn->m_nPort, conn->m_strUser, conn->m_strPassword, conn->m_strDatabase);
    }
    // The connection is given back: other requests use it while the fate of
    // the given-up statement is looked for.
    if (settle_unknown_fate(ender, given, owner, rows) != r_DONE) return r_ERR;
    // After the wait the limit needs a connection again; without one it is
    // applied at the sender's next store.
    if (CBaseConnect *again = module_stopping() ? nullptr : quillon_connect()) {
        CConnectLock lock(again);
        apply_limit(again, owner, sender);
    }
    return r_DONE;
}

namespace {

// The two kinds whose pending rows the get reports as a count.
struct CountedKind {
    const char *protocolid;
    const std::string &table;
    const char *user_column;
};
const CountedKind kCountedKinds[] = {
    {"broadcast", strNoticeUserTable, "user_id"},
    {"voting", strVoteSendTable, "pid"},
};

// <extmsg id="rvt_1" protocolid=kind to=owner needreply="flase"><msg count=n/></extmsg>
void add_pending_count(xmlnode foo, const char *kind, const char *owner, const std::string &count) {
    xmlnode e = xmlnode_insert_tag(foo, "extmsg");
    xmlnode_put_attrib(e, "id", "rvt_1");
    xmlnode_put_attrib(e, "protocolid", kind);
    xmlnode_put_attrib(e, "to", owner);
    xmlnode_put_attrib(e, "needreply", "flase");
    xmlnode_put_attrib(xmlnode_insert_tag(e, "msg"), "count", count.c_str());
}

// Pending notices and votes: a count each, then every row of the kind marked.
void add_pending_counts(CBaseConnect *orb, xmlnode foo, const char *owner, const std::string &owner_sql) {
    for (const CountedKind &k : kCountedKinds) {
        const std::string t = k.table;
        RecordSet rs;
        const std::string sql = "select count(*) from t_user," + t + " where t_user.PID=" + t + "." + k.user_column +
                                " and t_user.JID='" + owner_sql + "' and " + t + ".send_state='0' ";
        if (orb->Select(sql, &rs) < 1) continue;
        const std::string count = cell(rs, 0, 0);
        if (count == "0") continue;
        add_pending_count(foo, k.protocolid, owner, count);
        orb->UpDate("update t_user," + t + " set " + t + ".send_state='1' where " + t + "." + k.user_column +
                    "=t_user.PID and t_user.JID='" + owner_sql + "'");
    }
}

// Pending web documents, each addressed to the owner; only the rows of the
// documents answered are marked.
void add_web_documents(CBaseConnect *orb, xmlnode foo, const char *owner, const std::string &owner_sql) {
    RecordSet ids;
    const std::string sql =
        "select t_xms_msg_user.id as xml_id from t_user,t_xms_msg_user where t_user.PID=t_xms_msg_user.user_id "
        "and t_user.JID='" +
        owner_sql + "' and t_xms_msg_user.send_state='0' ";
    const int n = orb->Select(sql, &ids);
    if (n < 1) return;
    log_debug(ZONE, "get webmsg sql:%s,size:%d", sql.c_str(), n);
    std::set<std::string> done;
    for (int i = 0; i < n; ++i) {
        const std::string id = cell(ids, i, 0);
        if (id.empty() || !done.insert(id).second) continue;
        RecordSet doc;
        const std::string doc_sql = "select send_xml from t_xms_send_xml where id='" + sql_text(id) + "'";
        const int found = orb->Select(doc_sql, &doc);
        log_debug(ZONE, "get strxmlid sql:%s,xmlid:%s", doc_sql.c_str(), id.c_str());
        if (found < 1) continue;
        const std::string text = cell(doc, 0, 0);
        if (xmlnode parsed = xmlnode_str(text.c_str(), static_cast<int>(text.size()))) {
            xmlnode_put_attrib(parsed, "to", owner);
            xmlnode_insert_tag_node(foo, parsed);
            xmlnode_free(parsed);
        }
        orb->UpDate("update t_user,t_xms_msg_user set t_xms_msg_user.send_state='1' where "
                    "t_xms_msg_user.user_id=t_user.PID and t_user.JID='" +
                    owner_sql + "' and t_xms_msg_user.id='" + sql_text(id) + "'");
    }
}

}  // namespace

namespace {

// Reads the owner's stored messages into `foo` and removes the rows read, on
// a quillondb connection held for these statements only; false when they
// could not be read.
bool take_stored_messages(xmlnode foo, const std::string &owner_sql) {
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return false;
    CConnectLock lock(conn);
    RecordSet rs;
    const int n = conn->Select("select msg_index,msg_time,xml from " + strofflinemsgtable + " where owner_jid = '" +
                                   owner_sql + "'  ORDER BY msg_index",
                               &rs);
    if (n < 0) return false;
    // Only the rows read go: a message stored after the read waits for
    // the next get.
    std::string read;
    for (int i = 0; i < n; ++i) {
        read += (i ? "," : "") + std::string("'") + sql_text(cell(rs, i, 0)) + "'";
        const std::string text = cell(rs, i, 2);
        xmlnode m = xmlnode_str(text.c_str(), static_cast<int>(text.size()));
        if (m == nullptr) continue;
        log_debug(ZONE, "%s", xmlnode2str(m));
        xmlnode_insert_tag_node(foo, m);
        xmlnode_free(m);
    }
    if (n > 0)
        conn->Delete("delete from " + strofflinemsgtable + "  where owner_jid = '" + owner_sql +
                     "' and msg_index in (" + read + ")");
    return true;
}

}  // namespace

extern "C" result get_offline_msg(xmlnode x, const char *owner) {
    log_debug(ZONE, "get_offline_msg: %s", xmlnode2str(x));
    if (no_owner(owner)) return r_ERR;
    // Stored messages that cannot be read are an error, never "nothing
    // waiting"; the web side is then left pending as well, for the next get.
    // Each pool's connection is held only for its own statements: the
    // quillondb one is given back before the orb5 one is taken.
    const std::string owner_sql = sql_text(owner);
    xmlnode foo = xmlnode_new_tag("foo");
    if (!take_stored_messages(foo, owner_sql)) {
        xmlnode_free(foo);
        return r_ERR;
    }
    xmlnode_put_attrib(foo, "xmlns", "jabber:x:offline");

    if (CBaseConnect *orb = orb_connect()) {
        CConnectLock orb_lock(orb);
        add_pending_counts(orb, foo, owner, owner_sql);
        add_web_documents(orb, foo, owner, owner_sql);
    }
    xmlnode_insert_tag_node(x, foo);
    xmlnode_free(foo);
    return r_DONE;
}
