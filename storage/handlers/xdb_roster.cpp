// The roster store ("jabber:iq:roster"): a set replaces the owner's whole
// roster in one transaction and then raises the owner's roster_version; a get
// answers every stored contact with the roster version and each contact's
// current vCard version.  Also the registration of the roster namespaces.
#include "xdb_roster.h"

#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"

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
    return conn->UpDate("update " + strvcardtable + " set roster_version = roster_version+1  where owner_jid ='" +
                        sql_text(bare) + "'") != -1;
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

extern "C" result get_roster_version(xmlnode x, const char *owner) {
    std::string bare;
    if (bare_jid(xmlnode_pool(x), owner, bare) != Jid::ok) return r_ERR;
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    const std::optional<std::string> version = roster_version_on(conn, bare);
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

extern "C" result set_roster(xmlnode x, const char *owner, const char *) {
    if (owner == nullptr) return r_ERR;
    std::string bare;
    if (bare_jid(xmlnode_pool(x), owner, bare) != Jid::ok) return r_ERR;
    const std::string owner_sql = sql_text(bare);
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    // The version's connection is taken before anything is written (the
    // pools' order allows it): a set that could not raise it stores nothing.
    CBaseConnect *orb = orb_connect();
    if (orb == nullptr) return r_ERR;
    CConnectLock orb_lock(orb);
    // Without a transaction the deletes would stand alone: refuse instead.
    CTransaction transaction(conn);
    if (transaction.Failed()) return r_ERR;

    std::string sql = "delete from " + strrosteritemtable + " where owner_jid ='" + owner_sql + "'";
    log_debug(ZONE, "set_roster: sql = %s", sql.c_str());
    if (conn->Delete(sql) == -1 ||
        conn->Delete("delete from " + strrostergrouptable + " where owner_jid ='" + owner_sql + "'") == -1)
        return r_ERR;
    xmlnode query = xmlnode_get_tag(x, "query");
    if (query == nullptr) return r_DONE;  // the deletes are rolled back
    for (xmlnode item = xmlnode_get_firstchild(query); item; item = xmlnode_get_nextsibling(item)) {
        if (xmlnode_get_type(item) != NTYPE_TAG) continue;
        xmlnode_hide_attrib(item, "vcardver");
        std::string text = sql_text(xmlnode2str(item));
        std::string contact;
        if (const char *attr = xmlnode_get_attrib(item, "jid")) {
            Jid k = bare_jid(xmlnode_pool(x), attr, contact);
            if (k == Jid::invalid) continue;
            if (k == Jid::too_long) return r_ERR;
        }
        sql = "insert into  " + strrosteritemtable + "  " + "(owner_jid,item_jid ,itemnode )" + " values " + "('" +
              owner_sql + "','" + sql_text(contact) + "','" + text + "')";
        log_debug(ZONE, "set_roster: sql = %s", sql.c_str());
        if (conn->Insert(sql) == -1) return r_ERR;
    }
    // The version counts stored changes only: raised once the roster is in.
    // A raise that failed is no success: clients would keep the old roster
    // (a set again replaces it as well and raises the version).
    if (transaction.Commit() == -1) return r_ERR;
    return raise_roster_version_on(orb, bare) ? r_DONE : r_ERR;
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
    // A roster that cannot be read is an error, never "no contacts": a client
    // that took it for one could store an empty roster over the real one.
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    // The versions are read on one orb5 connection held to the end (the
    // pools' order allows it); versions that cannot be read are an error,
    // never "0": the client would take its stored roster for current.
    CBaseConnect *orb = orb_connect();
    if (orb == nullptr) return r_ERR;
    CConnectLock orb_lock(orb);
    // A counter read as the empty text (NULL) stays empty.
    const std::optional<std::string> version = roster_version_on(orb, bare);
    if (!version) return r_ERR;

    xmlnode query = xmlnode_insert_tag(x, "query");
    xmlnode_put_attrib(query, "xmlns", "jabber:iq:roster");
    RecordSet items;
    std::string sql = kRosterColumns + strrosteritemtable + "  where owner_jid ='" + owner_sql + "'";
    log_debug(ZONE, "get_roster: sql = %s", sql.c_str());
    const int n = conn->Select(sql, &items);
    if (n < 0) {
        xmlnode_hide(query);
        return r_ERR;
    }
    if (n == 0) {
        log_debug(ZONE, "get_roster: %s", xmlnode2str(x));
        return r_DONE;
    }
    xmlnode_put_attrib(query, "ver", version->c_str());
    RecordSet group_set;
    const int g = conn->Select("select item_group,item_jid from  " + strrostergrouptable + "  where owner_jid ='" +
                                   owner_sql + "'",
                               &group_set);
    if (g == -1) {
        xmlnode_hide(query);
        return r_ERR;
    }
    const GroupRows groups = group_rows(group_set, g);

    std::list<std::string> contacts;
    for (int i = 0; i < n; ++i) contacts.push_back(cell(items, i, 0));
    std::map<std::string, std::string> versions;
    if (!teams_vcard_versions_on(orb, contacts, versions)) {
        xmlnode_hide(query);
        return r_ERR;
    }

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
