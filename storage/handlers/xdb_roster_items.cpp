// Single contacts of a roster: one contact read ("jabber:iq:roster:item"),
// contacts removed ("jabber:iq:roster:remvoe") and contacts rewritten
// ("jabber:iq:roster:sub").  A change runs in one transaction and raises the
// owner's roster_version once it is committed.
#include "xdb_roster.h"

#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"

#include <functional>
#include <string>

using namespace xdb_user;
using namespace xdb_roster;

extern "C" result get_roster_item(xmlnode x, const char *owner) {
    xmlnode data = xmlnode_get_tag(x, "data");
    const char *contact_text = data ? xmlnode_get_data(data) : nullptr;
    if (contact_text == nullptr) return r_ERR;
    std::string contact, bare;
    if (bare_jid(xmlnode_pool(x), contact_text, contact) != Jid::ok) return r_ERR;
    if (bare_jid(xmlnode_pool(x), owner, bare) != Jid::ok) return r_ERR;
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);

    const std::string where = "  where owner_jid ='" + sql_text(bare) + "' and item_jid ='" + sql_text(contact) + "'";
    std::string sql = kRosterColumns + strrosteritemtable + where;
    log_debug(ZONE, "get_roster_item: sql = %s", sql.c_str());
    RecordSet items;
    const int n = conn->Select(sql, &items);
    if (n < 0) return r_ERR;
    // The items replace <data> once all are read: an error answer gives the
    // request back as it came.  The group rows are read once, by the first
    // row that needs them.
    xmlnode found = xmlnode_new_tag("found");
    bool groups_read = false;
    GroupRows groups;
    for (int i = 0; i < n; ++i) {
        xmlnode item = parsed_item(items, i);
        if (item == nullptr) {
            if (!groups_read) {
                RecordSet group_set;
                int g = conn->Select("select item_group,item_jid from  " + strrostergrouptable + where, &group_set);
                if (g == -1) {
                    xmlnode_free(found);
                    return r_ERR;
                }
                groups = group_rows(group_set, g);
                groups_read = true;
            }
            item = rebuilt_item(items, i, groups);
        }
        xmlnode_insert_tag_node(found, item);
        xmlnode_free(item);
    }
    xmlnode_hide(data);
    xmlnode_insert_node(x, found);
    xmlnode_free(found);
    log_debug(ZONE, "get_roster: %s", xmlnode2str(x));
    return r_DONE;
}

namespace {

// What a change does for one listed contact, on the open transaction: false
// when a statement failed.  `owner_sql` and `contact_sql` are the escaped
// bare JIDs.
using ContactChange =
    std::function<bool(CBaseConnect *conn, const std::string &owner_sql, const std::string &contact_sql)>;

// The frame of both changing handlers: the owner's bare JID, then in the
// frame of every roster change `change` for every child of `items` that is an
// element with a `jid` (children whose jid is no JID are passed over).  An
// overlong bare JID refuses the whole request.  `before_parse` runs on each
// such child before its jid is read.
result change_contacts(xmlnode x, const char *owner, const std::function<void(xmlnode)> &before_parse,
                       const ContactChange &change) {
    std::string bare;
    if (bare_jid(xmlnode_pool(x), owner, bare) != Jid::ok) return r_ERR;
    const std::string owner_sql = sql_text(bare);
    return change_roster(bare, [&](CBaseConnect *conn) {
        xmlnode items = xmlnode_get_tag(x, "items");
        for (xmlnode c = xmlnode_get_firstchild(items); c; c = xmlnode_get_nextsibling(c)) {
            if (xmlnode_get_type(c) != NTYPE_TAG || xmlnode_get_attrib(c, "jid") == nullptr) continue;
            before_parse(c);
            std::string contact;
            Jid k = bare_jid(xmlnode_pool(x), xmlnode_get_attrib(c, "jid"), contact);
            if (k == Jid::invalid) continue;
            if (k == Jid::too_long || !change(conn, owner_sql, sql_text(contact))) return Change::failed;
        }
        return Change::made;
    });
}

}  // namespace

extern "C" result remove_roster_item(xmlnode x, const char *owner) {
    if (x == nullptr || owner == nullptr) return r_ERR;
    return change_contacts(
        x, owner, [](xmlnode) {},
        [](CBaseConnect *conn, const std::string &owner_sql, const std::string &contact_sql) {
            const std::string where = " where owner_jid =  '" + owner_sql + "' and  item_jid = '" + contact_sql + "'";
            std::string sql = "delete from  " + strrosteritemtable + " " + where;
            log_debug(ZONE, "remove_roster_item: sql = %s", sql.c_str());
            return conn->Delete(sql) != -1 && conn->Delete("delete from  " + strrostergrouptable + " " + where) != -1;
        });
}

extern "C" result change_roster_sub(xmlnode x, const char *owner) {
    if (owner == nullptr) return r_ERR;
    // The text is taken with any vcardver the element carries; only the node
    // sent back loses it.
    std::string text;  // of the child being handled
    return change_contacts(
        x, owner,
        [&text](xmlnode c) {
            text = sql_text(xmlnode2str(c));
            xmlnode_hide_attrib(c, "vcardver");
        },
        [&text](CBaseConnect *conn, const std::string &owner_sql, const std::string &contact_sql) {
            std::string sql = "delete from  " + strrosteritemtable + "  where owner_jid =  '" + owner_sql +
                              "' and  item_jid = '" + contact_sql + "'";
            log_debug(ZONE, "change_roster_sub: sql = %s", sql.c_str());
            if (conn->Delete(sql) == -1) return false;
            sql = "insert into  " + strrosteritemtable + "  " + "(owner_jid,item_jid,itemnode)" + " values " + "('" +
                  owner_sql + "','" + contact_sql + "','" + text + "')";
            log_debug(ZONE, "change_roster_sub: sql = %s", sql.c_str());
            return conn->Insert(sql) != -1;
        });
}
