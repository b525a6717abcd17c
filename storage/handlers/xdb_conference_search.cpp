// Conference store, read side: room search (paged by room name and creator,
// or the requester's own rooms and rooms with a role), the room count of a
// conference host with its area's maximum, a user's role in a room, a room's
// creator, and the group-chat history insert.  A read that cannot take a
// connection or whose statement fails answers r_ERR, never an empty answer.
#include "xdb_conference.h"

#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"

#include <cstdio>
#include <ctime>
#include <string>

using xdb_user::cell;
using xdb_user::database_unreachable;
using xdb_user::first_element;
using xdb_user::like_text;
using xdb_user::quillon_connect;
using xdb_user::sql_text;
using xdb_user::statement_malformed;
using xdb_user::text_of;
using xdb_conference::trace;

namespace {

constexpr const char *kRoomColumns = "roomid,roomname,secret,introduction,subject,owner,public,persistant";

// The paged search statement: rows `startno` to `endno` (counted from 1) of
// the rooms whose name and whose creator's name or JID contain the given
// texts (either filter may be absent).  `domain` is the requester's server.
std::string paged_search(const char *roomname, const char *creatername, const char *startno, const char *endno,
                         const std::string &domain) {
    const long long s = j_atoi(startno, 0);
    const long long e = j_atoi(endno, 0);
    char limit[64];
    std::snprintf(limit, sizeof limit, "limit %lld,%lld", s - 1, e - s + 1);
    const std::string d = like_text(domain);
    const std::string rn = like_text(safe_string(roomname));
    const std::string cn = like_text(safe_string(creatername));
    const std::string plain = std::string("select ") + kRoomColumns + " from " + strConferecinfoTable + " ";
    const std::string joined = std::string("select ") + kRoomColumns + " from " + strConferecinfoTable + " a," +
                               (g_pxdb ? g_pxdb->orb5name : std::string()) + "." + strusertable + " b";
    const std::string by_name = " ( roomname like '%" + rn + "%' and roomid like '%@conference." + d + "' )";
    const std::string creator_match =
        "( b.UserName like '%" + cn + "%' " + " or b.JID like '%" + cn + "%@" + d + "%' ))";
    if (roomname && creatername)
        return joined + " where " + by_name + " and " + "  ( a.owner = b.JID and " + creator_match + " " + limit + " ";
    if (creatername)
        return joined + " where " + "  ( a.owner = b.JID and b.JID like '%@" + d + "%' and " + creator_match + " " +
               limit + " ";
    if (roomname) return plain + " where " + by_name + " " + limit + " ";
    return plain + " " + limit + " ";
}

// The requester's own rooms and the rooms where the requester holds a role.
std::string own_rooms(const std::string &requester) {
    const std::string k = sql_text(requester);
    const std::string select = "select t1.roomid,t1.roomname,t1.secret,t1.introduction,t1.subject,t1.owner,t1.public,"
                               "t1.persistant from " + strConferecinfoTable + " t1 ";
    return select + " where t1.owner='" + k + "'" + " UNION " + select + " RIGHT JOIN  " + strrolestable +
           " t2\tON t1.roomid = t2.roomid " + " where t2.userid='" + k + "'";
}

// One search result for row `row`, with the room's admins, newest row first;
// false, with nothing appended, when the admins could not be read.
bool append_found_room(CBaseConnect *conn, RecordSet &rs, int row, xmlnode parent) {
    const std::string roomid = cell(rs, row, "roomid");
    RecordSet admins;
    int n = conn->Select("select userid from " + strrolestable + " where roomid='" + sql_text(roomid) +
                             "' and role='0' ",
                         &admins);
    if (n < 0) return false;
    xmlnode item = xmlnode_insert_tag(parent, "item");
    xmlnode_put_attrib(item, "category", "conference");
    xmlnode_put_attrib(item, "jid", roomid.c_str());
    for (int i = n - 1; i >= 0; --i) xdb_user::append_text(item, "admin", cell(admins, i, 0));
    xmlnode_put_attrib(item, "name", cell(rs, row, "roomname").c_str());
    xmlnode_put_attrib(item, "password", cell(rs, row, "secret").empty() ? "0" : "1");
    xmlnode_put_attrib(item, "introduction", cell(rs, row, "introduction").c_str());
    xmlnode_put_attrib(item, "subject", cell(rs, row, "subject").c_str());
    xmlnode_put_attrib(item, "owner", cell(rs, row, "owner").c_str());
    xmlnode_put_attrib(item, "type", cell(rs, row, "public") == "1" ? "public" : "private");
    const std::string persistant = cell(rs, row, "persistant");
    xmlnode_put_attrib(item, "conferencetype", persistant.empty() ? "0" : persistant.c_str());
    return true;
}

}  // namespace

extern "C" result get_conference_search(xmlnode x, const char *owner) {
    trace("get_conference_search: %s owner=%s", xmlnode2str(x), safe_string(owner).c_str());
    if (owner == nullptr) return r_DONE;
    // A requester that is no JID has no domain to search in.
    jid requester = jid_new(xmlnode_pool(x), owner);
    if (requester == nullptr || requester->server == nullptr) return r_DONE;
    xmlnode query = first_element(x);
    const char *startno = xmlnode_get_attrib(query, "startno");
    const char *endno = xmlnode_get_attrib(query, "endno");
    const std::string sql = startno && endno ? paged_search(xmlnode_get_attrib(query, "roomname"),
                                                            xmlnode_get_attrib(query, "creatername"), startno, endno,
                                                            requester->server)
                                             : own_rooms(owner);
    // A search that cannot run is an error, never "no rooms".
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    trace("get_conference_search: %s", sql.c_str());
    RecordSet rs;
    int n = conn->Select(sql, &rs);
    // A page whose bounds make the statement malformed (an offset below 0, a
    // count below 0) finds no room.
    if (n < 0 && !statement_malformed(conn)) return r_ERR;
    for (int i = 0; i < n; ++i)
        if (!append_found_room(conn, rs, i, query)) return r_ERR;
    trace("get_conference_search: %s", xmlnode2str(x));
    return r_DONE;
}

extern "C" result get_conference_no(xmlnode x, const char *owner) {
    trace("get_conference_no");
    if (owner == nullptr) return r_DONE;
    log_debug(ZONE, "get_conference_no: %s", xmlnode2str(x));
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);

    const std::string key = owner;
    RecordSet counted;
    int n = conn->Select("select count(*) from " + strconferencetable + " where roomid like '%" + like_text(key) +
                             "' and roomtype = 1 limit 1",
                         &counted);
    // Without the database no answer at all; a count the database refuses
    // (as for a missing table) leaves the count out, the maximum still comes.
    if (n < 0 && database_unreachable(conn)) return r_ERR;
    // The area is the host without "conference."; a shorter key has none.
    const bool has_area = key.size() >= xdb_conference::kConferencePrefix;
    RecordSet quota;
    int q = 0;
    if (has_area) {
        q = conn->Select("select actial_num, default_num from " + strconferencecounttable + " where ent_area = '" +
                             sql_text(key.substr(xdb_conference::kConferencePrefix)) + "'",
                         &quota);
        if (q < 0) return r_ERR;
    }
    if (n >= 0) {
        xmlnode found = xmlnode_insert_tag(x, "foo");
        xmlnode_put_attrib(found, "xmlns", "jabber:iq:conference:count");
        if (n > 0) xdb_user::append_text(found, "count", cell(counted, 0, 0));
    }
    if (q > 0) {
        // Into the request's first foo (the count's, unless the request
        // brought one of its own), or a new one without namespace.
        xmlnode found = xmlnode_get_tag(x, "foo");
        if (found == nullptr) found = xmlnode_insert_tag(x, "foo");
        xdb_user::append_text(found, "maxcount", cell(quota, 0, "default_num"));
    }
    return r_DONE;
}

extern "C" result get_conference_user(xmlnode x, const char *owner) {
    if (owner == nullptr) return r_DONE;
    trace("get_conference_user: %s", xmlnode2str(x));
    xmlnode query = first_element(x);
    const char *user = xmlnode_get_data(query);
    if (user == nullptr) return r_DONE;
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);

    const std::string room = sql_text(owner);
    const std::string who = sql_text(user);
    RecordSet rs;
    const int owned =
        conn->Select("select * from " + strConferecinfoTable + " where roomid='" + room + "' and owner='" + who + "'", &rs);
    if (owned < 0) return r_ERR;
    if (owned > 0) {
        xmlnode_put_attrib(query, "role", "owner");
        return r_DONE;
    }
    RecordSet roles;
    const int n =
        conn->Select("select role from " + strrolestable + " where roomid='" + room + "' and userid='" + who + "'", &roles);
    if (n <= 0) return n == 0 ? r_DONE : r_ERR;
    const std::string role = cell(roles, 0, "role");
    if (!role.empty()) xmlnode_put_attrib(query, "role", role == "0" ? "admin" : "member");
    return r_DONE;
}

extern "C" result get_conference_creator(xmlnode x, const char *owner) {
    log_debug(ZONE, "get_conference_creator: %s", xmlnode2str(x));
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    RecordSet rs;
    const int n = conn->Select(
        "select owner from " + strConferecinfoTable + " where roomid='" + sql_text(safe_string(owner)) + "'", &rs);
    if (n < 0) return r_ERR;
    if (n > 0) xdb_user::append_text(x, "creator", cell(rs, 0, "owner"));
    return r_DONE;
}

extern "C" result save_conference_chat_msg(xmlnode x, const char *) {
    xmlnode message = xmlnode_get_tag(x, "message");
    const char *body = xmlnode_get_tag_data(message, "body");
    if (body == nullptr) return r_DONE;
    if (j_strcmp(xmlnode_get_attrib(message, "type"), "groupchat") != 0) return r_DONE;
    char now[16];
    std::snprintf(now, sizeof now, "%d", static_cast<int>(std::time(nullptr)));
    const std::string sql = "insert into " + strConChatMsgTable + "  (msg_type,from_id,to_id,msg_body,msg_font,msg_time)" +
                            " values ('1','" + sql_text(xmlnode_get_attrib(message, "SenderJID")) + "','" +
                            sql_text(xmlnode_get_attrib(message, "to")) + "','" + sql_text(body) + "','" +
                            sql_text(text_of(xmlnode_get_tag(message, "rtf"))) + "','" + now + "')";
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_DONE;
    CConnectLock lock(conn);
    conn->Insert(sql);
    return r_DONE;
}
