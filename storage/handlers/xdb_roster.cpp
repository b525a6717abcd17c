// The roster store ("jabber:iq:roster"): a set replaces the owner's whole
// roster in one transaction, which also records that the owner's
// roster_version owes a raise, and then tries that raise once; a get makes
// the owed raises first and answers every stored contact with the roster
// version and each contact's current vCard version.  Also the registration
// of the roster namespaces.
#include "xdb_roster.h"

#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace xdb_user;
using namespace xdb_roster;

extern "C" void init_register_interface_roster(void) {
    xdb_callback_register("jabber:iq:roster:version", get_roster_version, nullptr);
    xdb_callback_register("jabber:iq:roster:remvoe", remove_roster_item, nullptr);
    xdb_callback_register("jabber:iq:roster:sub", change_roster_sub, nullptr);
    xdb_callback_register("jabber:iq:roster:item", get_roster_item, nullptr);
    xdb_callback_register("jabber:iq:service", get_service, nullptr);
    xdb_callback_register("jabber:iq:roster", roster_opreation, nullptr);
    xdb_callback_register("jabber:iq:roster:service", get_service_roster, nullptr);
}

extern "C" result roster_opreation(xmlnode x, const char *owner) {
    if (j_strcmp(xmlnode_get_attrib(x, "type"), "set") == 0) return set_roster(x, owner, nullptr);
    return get_roster(x, owner);
}

namespace xdb_roster {

std::optional<std::string> roster_version_on(CBaseConnect *conn, const std::string &bare) {
    RecordSet rs;
    const int n =
        conn->Select("select roster_version from " + strvcardtable + " where owner_jid ='" + sql_text(bare) + "'", &rs);
    if (n < 0) return std::nullopt;
    return n == 1 ? cell(rs, 0, 0) : std::string("0");
}

bool raise_roster_version_on(CBaseConnect *conn, const std::string &bare) {
    return conn->UpDate(bounded_raise("update " + strvcardtable +
                                      " set roster_version = roster_version+1  where owner_jid ='" +
                                      sql_text(bare) + "'")) != -1;
}

std::optional<std::string> owed_raises_on(CBaseConnect *quillon, const std::string &bare) {
    return key_list(quillon, "select ID from " + strrosterunraisedtable + " where owner_jid = '" + sql_text(bare) + "'");
}

bool teams_vcard_versions_on(CBaseConnect *conn, const std::list<std::string> &jids,
                             std::map<std::string, std::string> &versions) {
    if (jids.empty()) return true;
    std::string where = " where owner_jid in ( ";
    bool first = true;
    for (const std::string &j : jids) {
        if (!first) where += ",";
        first = false;
        where += "'" + sql_text(j) + "'";
    }
    where += ")";
    RecordSet rs;
    const int n = conn->Select("select owner_jid,vcard_version from " + strvcardtable + where, &rs);
    for (int i = 0; i < n; ++i) versions.emplace(strtolower(cell(rs, i, 0)), cell(rs, i, 1));
    return n >= 0;
}

}  // namespace xdb_roster

namespace {

// Deletes the owed raises `ids` (a key list; "" for none) once the raise that
// covers them landed, on a quillondb connection taken for it.  A row that
// stays (no connection, a failed delete) costs one more raise later, never a
// version that names an older roster.
void clear_owed(const std::string &ids) {
    if (ids.empty()) return;
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return;
    CConnectLock lock(conn);
    conn->Delete("delete from " + strrosterunraisedtable + " where ID in (" + ids + ")");
}

// Runs `read` on an orb5 connection taken for it and given back at once;
// false when no connection was free or the read failed.
bool read_orb5(const std::function<bool(CBaseConnect *orb)> &read) {
    CBaseConnect *orb = orb_connect();
    if (orb == nullptr) return false;
    CConnectLock lock(orb);
    return read(orb);
}

// The owner's roster_version, read once every raise the owner's stored
// changes still owe has landed: the owed rows are read on quillondb, the
// version raised (one try) and read on orb5, the rows then deleted.  Each
// connection is held only for its step.  nullopt when a read failed or an
// owed raise did not land: a client given the version would keep its old
// roster under it.
std::optional<std::string> version_after_owed_raises(const std::string &bare) {
    std::optional<std::string> owed;
    {
        CBaseConnect *conn = quillon_connect();
        if (conn == nullptr) return std::nullopt;
        CConnectLock lock(conn);
        owed = owed_raises_on(conn, bare);
    }
    if (!owed) return std::nullopt;
    std::optional<std::string> version;
    if (!read_orb5([&](CBaseConnect *orb) {
            return (owed->empty() || raise_roster_version_on(orb, bare)) &&
                   (version = roster_version_on(orb, bare)).has_value();
        }))
        return std::nullopt;
    clear_owed(*owed);
    return version;
}

}  // namespace

extern "C" result get_roster_version(xmlnode x, const char *owner) {
    std::string bare;
    if (bare_jid(xmlnode_pool(x), owner, bare) != Jid::ok) return r_ERR;
    const std::optional<std::string> version = version_after_owed_raises(bare);
    if (!version) return r_ERR;
    add_xmlnode(x, version->c_str(), "version");
    log_debug(ZONE, "get_roster: %s", xmlnode2str(x));
    return r_DONE;
}

bool updata_roster_version(const char *bare) {
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return false;
    CConnectLock lock(conn);
    return raise_roster_version_on(conn, bare);
}

void get_teams_vcard_version(std::list<std::string> jids, std::map<std::string, std::string> &versions) {
    if (jids.empty()) return;
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return;
    CConnectLock lock(conn);
    teams_vcard_versions_on(conn, jids, versions);
}

namespace xdb_roster {

result change_roster(const std::string &bare, const std::function<Change(CBaseConnect *conn)> &change) {
    std::optional<std::string> owed;
    {
        CBaseConnect *conn = quillon_connect();
        if (conn == nullptr) return r_ERR;
        CConnectLock lock(conn);
        // Without a transaction the deletes would stand alone: refuse instead.
        CTransaction transaction(conn);
        if (transaction.Failed()) return r_ERR;
        switch (change(conn)) {
        case Change::failed: return r_ERR;
        case Change::none: return r_DONE;
        case Change::made: break;
        }
        // The change owes its raise from the moment it is stored: the row
        // goes in with it, and with it the raises owed before.
        if (conn->Insert("insert into " + strrosterunraisedtable + " (owner_jid) values ('" + sql_text(bare) + "')") ==
                -1 ||
            !(owed = owed_raises_on(conn, bare)))
            return r_ERR;
        if (transaction.Commit() == -1) return r_ERR;
    }
    // The change is stored, so the answer is a success.  Its raise is tried
    // once: one that did not land stays owed, and the owner's next roster
    // read or change makes it first.
    if (read_orb5([&](CBaseConnect *orb) { return raise_roster_version_on(orb, bare); }))
        clear_owed(*owed);
    else
        log_warn("ledgra", "roster of %s stored; its version is raised by the next roster request", bare.c_str());
    return r_DONE;
}

}  // namespace xdb_roster

extern "C" result set_roster(xmlnode x, const char *owner, const char *) {
    if (owner == nullptr) return r_ERR;
    std::string bare;
    if (bare_jid(xmlnode_pool(x), owner, bare) != Jid::ok) return r_ERR;
    const std::string owner_sql = sql_text(bare);
    return change_roster(bare, [&](CBaseConnect *conn) {
        std::string sql = "delete from " + strrosteritemtable + " where owner_jid ='" + owner_sql + "'";
        log_debug(ZONE, "set_roster: sql = %s", sql.c_str());
        if (conn->Delete(sql) == -1 ||
            conn->Delete("delete from " + strrostergrouptable + " where owner_jid ='" + owner_sql + "'") == -1)
            return Change::failed;
        xmlnode query = xmlnode_get_tag(x, "query");
        if (query == nullptr) return Change::none;  // the deletes are rolled back
        for (xmlnode item = xmlnode_get_firstchild(query); item; item = xmlnode_get_nextsibling(item)) {
            if (xmlnode_get_type(item) != NTYPE_TAG) continue;
            xmlnode_hide_attrib(item, "vcardver");
            std::string text = sql_text(xmlnode2str(item));
            std::string contact;
            if (const char *attr = xmlnode_get_attrib(item, "jid")) {
                Jid k = bare_jid(xmlnode_pool(x), attr, contact);
                if (k == Jid::invalid) continue;
                if (k == Jid::too_long) return Change::failed;
            }
            sql = "insert into  " + strrosteritemtable + "  " + "(owner_jid,item_jid ,itemnode )" + " values " +
                  "('" + owner_sql + "','" + sql_text(contact) + "','" + text + "')";
            log_debug(ZONE, "set_roster: sql = %s", sql.c_str());
            if (conn->Insert(sql) == -1) return Change::failed;
        }
        return Change::made;
    });
}

namespace xdb_roster {

xmlnode rebuilt_item(RecordSet &rs, int row, const GroupRows &groups) {
    const std::string jid_text = cell(rs, row, 0);
    xmlnode item = xmlnode_new_tag("item");
    xmlnode_put_attrib(item, "jid", jid_text.c_str());
    xmlnode_put_attrib(item, "name", cell(rs, row, 1).c_str());
    xmlnode_put_attrib(item, "subscription", cell(rs, row, 2).c_str());
    std::string ask = cell(rs, row, 3);
    if (!ask.empty()) xmlnode_put_attrib(item, "ask", ask.c_str());
    auto g = groups.find(jid_text);
    if (g != groups.end())
        for (const std::string &name : g->second) append_text(item, "group", name);
    return item;
}

xmlnode parsed_item(RecordSet &rs, int row) {
    const std::string text = cell(rs, row, 4);
    return text.empty() ? nullptr : xmlnode_str(text.c_str(), static_cast<int>(text.size()));
}

GroupRows group_rows(RecordSet &rs, int n) {
    GroupRows groups;
    for (int i = 0; i < n; ++i) groups[cell(rs, i, 1)].push_back(cell(rs, i, 0));
    return groups;
}

xmlnode stored_item(RecordSet &rs, int row, const GroupRows &groups) {
    xmlnode item = parsed_item(rs, row);
    return item ? item : rebuilt_item(rs, row, groups);
}

}  // namespace xdb_roster

extern "C" result get_roster(xmlnode x, const char *owner) {
    std::string bare;
    if (bare_jid(xmlnode_pool(x), owner, bare) != Jid::ok) return r_ERR;
    const std::string owner_sql = sql_text(bare);
    // Each pool's connection is held only while it is read, so that a roster
    // waiting on quillondb keeps no orb5 request waiting.  The roster's
    // version is read before the roster: a change committed in between leaves
    // the answer's version older than its roster (the client fetches it
    // again), never newer.  Versions that cannot be read are an error, never
    // "0": the client would take its stored roster for current.  A counter
    // read as the empty text (NULL) stays empty.  A stored change whose raise
    // is still owed gets it first: a version that cannot be raised is not
    // answered.
    const std::optional<std::string> version = version_after_owed_raises(bare);
    if (!version) return r_ERR;

    // A roster that cannot be read is an error, never "no contacts": a client
    // that took it for one could store an empty roster over the real one.
    RecordSet items, group_set;
    int n = 0, g = 0;
    {
        CBaseConnect *conn = quillon_connect();
        if (conn == nullptr) return r_ERR;
        CConnectLock lock(conn);
        std::string sql = kRosterColumns + strrosteritemtable + "  where owner_jid ='" + owner_sql + "'";
        log_debug(ZONE, "get_roster: sql = %s", sql.c_str());
        n = conn->Select(sql, &items);
        if (n < 0) return r_ERR;
        if (n > 0)
            g = conn->Select("select item_group,item_jid from  " + strrostergrouptable + "  where owner_jid ='" +
                                 owner_sql + "'",
                             &group_set);
        if (g == -1) return r_ERR;
    }

    std::list<std::string> contacts;
    for (int i = 0; i < n; ++i) contacts.push_back(cell(items, i, 0));
    std::map<std::string, std::string> versions;
    if (n > 0 && !read_orb5([&](CBaseConnect *orb) { return teams_vcard_versions_on(orb, contacts, versions); }))
        return r_ERR;

    xmlnode query = xmlnode_insert_tag(x, "query");
    xmlnode_put_attrib(query, "xmlns", "jabber:iq:roster");
    if (n > 0) xmlnode_put_attrib(query, "ver", version->c_str());
    const GroupRows groups = group_rows(group_set, g);
    for (int i = 0; i < n; ++i) {
        xmlnode item = stored_item(items, i, groups);
        auto v = versions.find(strtolower(cell(items, i, 0)));
        if (v != versions.end()) xmlnode_put_attrib(item, "vcardver", v->second.c_str());
        xmlnode_insert_tag_node(query, item);
        xmlnode_free(item);
    }
    log_debug(ZONE, "get_roster: %s", xmlnode2str(x));
    return r_DONE;
}
