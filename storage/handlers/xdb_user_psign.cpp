// Personal signature history ("vcard-psign") in quillondb.t_syn_user_psign,
// and the signature window that keeps a user who retypes a signature from
// filling the history: a change inside the window rewrites the newest row.
// History rows are keyed by the lower-cased JID on every path.
#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"

#include <ctime>
#include <string>

using namespace xdb_user;

// Turns signature changes into history statements and serves reads and deletions of that history.
// The remembered time of a user's latest change, in g_arrPSign under g_PSignMutex, decides between
// rewriting a row and inserting one, so deletions must keep it in step with the table. This
// function only builds the text: the caller runs it and must pass a signature already escaped,
// since it is spliced in as it stands.
std::string psign_statement(const char *owner, const std::string &escaped) {
    time_t now = time(nullptr);
    std::string key = strtolower(owner ? owner : "");
    bool replace = false;
    time_t previous = 0;
    {
        std::lock_guard<std::mutex> guard(g_PSignMutex);
        auto it = g_arrPSign.find(key);
        if (it != g_arrPSign.end()) {
            // The old time must be saved before it is overwritten, as it is what finds the row to
            // rewrite. With 10:00:00 remembered and a call at 10:00:20, the update looks for
            // CreateTime 10:00:00 and moves that row to 10:00:20, where the next call will look.
            previous = it->second.lTime;
            it->second.lTime = static_cast<int32_t>(now);
            replace = g_pxdb != nullptr && g_pxdb->nPSignTime > 0;
        } else {
            g_arrPSign.emplace(key, psign_data{key, static_cast<int32_t>(now)});
        }
    }
    std::string jid = sql_text(key);
    std::string now_text = timestamp(now);
    if (replace)
        return "update t_syn_user_psign set  CreateTime = '" + now_text + "', Content = '" + escaped +
               "' where jid = '" + jid + "' and CreateTime ='" + timestamp(previous) + "'";
    return "insert into t_syn_user_psign ( JID,CreateTime,Content) values ('" + jid + "','" + now_text + "','" +
           escaped + "')";
}

extern "C" result psign_opreation(xmlnode x, const char *owner) {
    // Any type other than "set" is answered as a get.
    if (j_strcmp(xmlnode_get_attrib(x, "type"), "set") == 0) return set_psign(x, owner);
    return get_psign(x, owner);
}

extern "C" result get_psign(xmlnode x, const char *owner) {
    log_debug(ZONE, "get_psign: %s", xmlnode2str(x));
    xmlnode p = xmlnode_get_tag(x, "psign");
    if (p == nullptr) return r_DONE;
    const char *jid_text = xmlnode_get_attrib(p, "jid");
    const char *start = xmlnode_get_attrib(p, "start");
    const char *ncount = xmlnode_get_attrib(p, "ncount");
    if (start == nullptr) start = "0";
    if (ncount == nullptr) ncount = "10";
    // Whose history, and a page of two non-negative integers: else a bad request.
    if (jid_text == nullptr || *jid_text == '\0' || !is_digits(start) || !is_digits(ncount)) return r_ERR;

    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    RecordSet rs;
    // The page numbers stand unquoted in the limit clause, so the digit check above must come
    // first. A start of 20 with ncount 10 skips the 20 newest rows and returns up to 10 after
    // them.
    std::string sql = "select CreateTime,Content from   t_syn_user_psign where jid = '" +
                      sql_text(strtolower(jid_text)) + "' order by CreateTime DESC limit " + start + "," +
                      ncount;
    int n = conn->Select(sql, &rs);
    if (n < 0) return r_ERR;
    for (int i = 0; i < n; ++i) {
        xmlnode item = append_text(p, "item", cell(rs, i, "Content"));
        xmlnode_put_attrib(item, "time", cell(rs, i, "CreateTime").c_str());
    }
    return r_DONE;
}

extern "C" result set_psign(xmlnode x, const char *owner) {
    log_debug(ZONE, "set_psign: %s", xmlnode2str(x));
    if (no_owner(owner)) return r_ERR;
    xmlnode p = xmlnode_get_tag(x, "psign");
    if (p == nullptr) return r_DONE;

    std::string key = strtolower(owner);
    std::string list = "(";
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(g_PSignMutex);
        auto entry = g_arrPSign.find(key);
        for (xmlnode c = xmlnode_get_firstchild(p); c; c = xmlnode_get_nextsibling(c)) {
            if (j_strcmp(xmlnode_get_name(c), "item") != 0) continue;
            const char *t = xmlnode_get_data(c);
            if (t == nullptr) continue;
            if (count > 0) list += ",";
            list += "'" + sql_text(t) + "'";
            ++count;
            // Deleting the remembered row must also forget its time; otherwise the next change
            // could try to update a row that is gone, and its signature would be lost.
            if (entry != g_arrPSign.end() && timestamp(entry->second.lTime) == t) {
                g_arrPSign.erase(entry);
                // The erased iterator is invalid, and later items, duplicates included, still test
                // it.
                entry = g_arrPSign.end();
            }
        }
    }
    list += ")";
    // Without a usable item the list would be "()", which is not valid SQL.
    if (count == 0) return r_DONE;

    // A delete that cannot run is no success.
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    std::string sql = "delete from t_syn_user_psign where jid ='" + sql_text(key) + "' and CreateTime in " + list;
    return conn->Delete(sql) == -1 ? r_ERR : r_DONE;
}
