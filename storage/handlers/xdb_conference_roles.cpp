// Conference store: changes of one room chosen by the payload's xdbns (its
// configuration, admins, members, owner, last activity, deletion with the
// area's room count) and the clean-up of idle non-persistent rooms.
//
// The room key is always the owner key.  Every request is answered with the
// request unchanged (r_DONE), whatever the statements did.
#include "xdb_conference.h"

#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"

#include <ctime>
#include <string>

using xdb_user::first_element;
using xdb_user::is_digits;
using xdb_user::quillon_connect;
using xdb_user::sql_text;
using xdb_user::text_of;
using xdb_conference::dq;

namespace {

// Adds (handle "staff_insert") or removes the role `role` ("0" admin, "1"
// member) of the payload's first <item> in room `key` (already quoted).
void change_role(CBaseConnect *conn, xmlnode payload, const std::string &key, const char *role) {
    const char *handle = xmlnode_get_attrib(payload, "handle");
    if (handle == nullptr) return;
    const std::string user = dq(text_of(xmlnode_get_tag(payload, "item")));
    const std::string where =
        " where roomid = " + key + " and role = " + dq(role) + " and userid = " + user + " ";
    if (j_strcmp(handle, "staff_insert") != 0) {
        conn->Delete("delete from " + strrolestable + where);
        return;
    }
    RecordSet rs;
    if (conn->Select("select * from " + strrolestable + where, &rs) > 0) return;
    conn->Insert("insert into  " + strrolestable + "(roomid, userid, role) values(" + key + "," + user + "," +
                 dq(role) + " )");
}

// Sets the room's owner (handle "staff_insert", only for a room with a row)
// or removes the room's row, leaving its roles and the area's count.
void change_owner(CBaseConnect *conn, xmlnode payload, const std::string &key) {
    const char *handle = xmlnode_get_attrib(payload, "handle");
    if (handle == nullptr) return;
    if (j_strcmp(handle, "staff_insert") != 0) {
        conn->Delete("delete from " + strConferecinfoTable + " where roomid = " + key + "  ");
        return;
    }
    RecordSet rs;
    if (conn->Select("select * from " + strConferecinfoTable + " where roomid = " + key + " ", &rs) <= 0) return;
    conn->UpDate("update " + strConferecinfoTable + " set owner=" + dq(text_of(xmlnode_get_tag(payload, "item"))) +
                 " where roomid = " + key);
}

// Stamps the room's last activity with the current time; a room the select
// finds without a row is left alone (a failed select still stamps).
void stamp_last_time(CBaseConnect *conn, const std::string &key) {
    RecordSet rs;
    if (conn->Select("select ID from " + strConferecinfoTable + " where roomid= " + key, &rs) == 0) return;
    conn->UpDate("update " + strConferecinfoTable + " set last_time = '" + itoa(static_cast<int>(std::time(nullptr))) +
                 "' where roomid = " + key);
}

// Deletes the room's row and roles, then lowers the room count of the
// creator's area by one, not below 0.  Without a creator that parses as a
// JID there is no area and no count is touched.  The count is lowered in one
// statement, so deletes that run at the same time each take their unit.
void delete_room(CBaseConnect *conn, xmlnode payload, const std::string &key) {
    const std::string creator = text_of(xmlnode_get_tag(payload, "creator"));
    jid id = creator.empty() ? nullptr : jid_new(xmlnode_pool(payload), creator.c_str());
    conn->Delete("delete from " + strConferecinfoTable + " where roomid = " + key);
    conn->Delete("delete from " + strrolestable + " where roomid = " + key);
    if (id == nullptr || id->server == nullptr || *id->server == '\0') return;
    const std::string area = dq(id->server);
    RecordSet rs;
    if (conn->Select("select actial_num from " + strconferencecounttable + " where ent_area= " + area, &rs) != 1) return;
    conn->UpDate("update " + strconferencecounttable +
                 " set actial_num = if(actial_num > 0, actial_num - 1, 0) where ent_area = " + area);
}

}  // namespace

extern "C" result set_conference_info(xmlnode x, const char *owner) {
    log_debug(ZONE, "set_conference_info: %s", xmlnode2str(x));
    if (x == nullptr || owner == nullptr) return r_DONE;
    xmlnode payload = first_element(x);
    const char *xdbns = xmlnode_get_attrib(payload, "xdbns");
    if (xdbns == nullptr) return r_DONE;

    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_DONE;
    CConnectLock lock(conn);
    const std::string key = dq(owner);
    const std::string action = xdbns;
    if (action == "muc:list:config")
        add_conference_info(payload, owner, conn);
    else if (action == "muc:list:admin")
        change_role(conn, payload, key, "0");
    else if (action == "muc:list:member")
        change_role(conn, payload, key, "1");
    else if (action == "muc:list:owner")
        change_owner(conn, payload, key);
    else if (action == "muc:list:lasttime")
        stamp_last_time(conn, key);
    else if (action == "muc:list:delete")
        delete_room(conn, payload, key);
    return r_DONE;
}

extern "C" result remove_timeout_chatroom(xmlnode x, const char *) {
    const std::string idle = get_tag_stringdata(x, "ActiveTime");
    // Spliced without quotes: only a plain number may go in.
    if (!is_digits(idle.c_str())) return r_DONE;
    const std::string condition = "where unix_timestamp()-last_time>" + idle + " and persistant='0'";
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_DONE;
    CConnectLock lock(conn);
    conn->Delete("delete from " + strrolestable + " where roomid in(select roomid from " + strConferecinfoTable + " " +
                 condition + ")");
    conn->Delete("delete from " + strConferecinfoTable + " " + condition);
    return r_DONE;
}
