// Conference store: registration of its namespaces, storing a room's
// configuration, and the room records of a conference host or of one room.
//
// A room record:
//   <conference>
//     <room xdbns="muc:list:config" name="roomid"> name, secret (only when
//       set), description, introduction, subject, creator, created, private,
//       notice (leave, join, rename), public ... logging, last_time </room>
//     <list xdbns="muc:list:owner"><item jid="owner"/></list>
//     <list xdbns="muc:list:admin"> item per role 0 row, newest row first </list>
//     <list xdbns="muc:list:member"> item per role 1 row, newest row first </list>
//   </conference>
#include "xdb_conference.h"

#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

using xdb_user::cell;
using xdb_user::like_text;
using xdb_user::quillon_connect;
using xdb_user::sql_text;
using xdb_conference::dq;

namespace {

// One stored configuration value: its column as written in the statements,
// the element (path below the configuration) it is read from, and whether an
// empty value stores "0".  In the order of the update's assignments and of
// the insert's columns (the insert puts roomid after the first).
struct StoredField {
    const char *column;
    const char *element;
    bool number;
};
constexpr StoredField kStored[] = {
    {"owner", "creator", false},         {"roomname", "name", false},
    {"secret", "secret", false},         {"introduction", "introduction", false},
    {"description", "description", false}, {"subject", "subject", false},
    {"private", "private", true},        {"`leave`", "notice/leave", false},
    {"`join`", "notice/join", false},    {"`rename`", "notice/rename", false},
    {"public", "public", true},          {"subjectlock", "subjectlock", true},
    {"maxusers", "maxusers", true},      {"persistant", "persistant", true},
    {"moderated", "moderated", true},    {"defaulttype", "defaulttype", true},
    {"privmsg", "privmsg", false},       {"invitation", "invitation", true},
    {"invites", "invites", true},        {"legacy", "legacy", true},
    {"visible", "visible", true},        {"logformat", "logformat", true},
    {"locknicks", "locknicks", true},    {"version", "version", true},
    {"logging", "logging", true},        {"add_time", "created", false},
};

// Answered configuration elements before last_time, in answer order; the
// three notice texts go into one <notice>.
struct AnsweredField {
    const char *element;
    const char *column;
    bool in_notice;
};
constexpr AnsweredField kAnswered[] = {
    {"name", "roomname", false},   {"secret", "secret", false},
    {"description", "description", false}, {"introduction", "introduction", false},
    {"subject", "subject", false}, {"creator", "owner", false},
    {"created", "add_time", false}, {"private", "private", false},
    {"leave", "leave", true},      {"join", "join", true},
    {"rename", "rename", true},    {"public", "public", false},
    {"subjectlock", "subjectlock", false}, {"maxusers", "maxusers", false},
    {"persistant", "persistant", false}, {"moderated", "moderated", false},
    {"defaulttype", "defaulttype", false}, {"privmsg", "privmsg", false},
    {"invitation", "invitation", false}, {"invites", "invites", false},
    {"legacy", "legacy", false},   {"visible", "visible", false},
    {"logformat", "logformat", false}, {"locknicks", "locknicks", false},
    {"version", "version", false}, {"logging", "logging", false},
};

std::string now_text() { return itoa(static_cast<int>(std::time(nullptr))); }

xmlnode list_element(xmlnode conference, const char *xdbns) {
    xmlnode list = xmlnode_insert_tag(conference, "list");
    xmlnode_put_attrib(list, "xdbns", xdbns);
    return list;
}

// The admin (role "0") or member (role "1") list of a room, its items from
// the last row to the first; false when the roles could not be read.
bool append_role_list(CBaseConnect *conn, xmlnode conference, const std::string &roomid, const char *role,
                      const char *xdbns) {
    RecordSet rs;
    int n = conn->Select(" select userid from " + strrolestable + " where roomid = " + dq(roomid) +
                             " and role = " + role + " ",
                         &rs);
    if (n < 0) return false;
    xmlnode list = list_element(conference, xdbns);
    for (int i = n - 1; i >= 0; --i) xmlnode_put_attrib(xmlnode_insert_tag(list, "item"), "jid", cell(rs, i, 0).c_str());
    return true;
}

// The <conference> record of row `row` of a select * on t_conference_info,
// appended to `parent`; null, with nothing appended, when the room's roles
// could not be read (a room without its admins and members would read as one
// that has none).  A
// listing (`fill_times`) stores 0 into an empty add_time and the current time
// into an empty last_time, and answers that time; a single-room answer writes
// nothing and answers the cells as stored.
xmlnode append_room(CBaseConnect *conn, RecordSet &rs, int row, xmlnode parent, bool fill_times) {
    const std::string roomid = cell(rs, row, "roomid");
    xmlnode conference = xmlnode_insert_tag(parent, "conference");
    xmlnode room = xmlnode_insert_tag(conference, "room");
    xmlnode_put_attrib(room, "xdbns", "muc:list:config");
    xmlnode_put_attrib(room, "name", roomid.c_str());
    xmlnode notice = nullptr;
    for (const AnsweredField &f : kAnswered) {
        const std::string value = cell(rs, row, f.column);
        if (j_strcmp(f.element, "secret") == 0 && value.empty()) continue;
        if (f.in_notice && notice == nullptr) notice = xmlnode_insert_tag(room, "notice");
        xdb_user::append_text(f.in_notice ? notice : room, f.element, value);
    }
    std::string last_time = cell(rs, row, "last_time");
    if (fill_times) {
        const std::string created = cell(rs, row, "add_time");
        if (created.empty())
            conn->UpDate("update " + strConferecinfoTable + " set add_time =" + dq(created) +
                         " where roomid = " + dq(roomid));
        if (last_time.empty()) {
            last_time = now_text();
            conn->UpDate("update " + strConferecinfoTable + " set last_time =" + dq(last_time) +
                         " where roomid = " + dq(roomid));
        }
    }
    xdb_user::append_text(room, "last_time", last_time);
    xmlnode owner = list_element(conference, "muc:list:owner");
    xmlnode_put_attrib(xmlnode_insert_tag(owner, "item"), "jid", cell(rs, row, "owner").c_str());
    if (!append_role_list(conn, conference, roomid, "0", "muc:list:admin") ||
        !append_role_list(conn, conference, roomid, "1", "muc:list:member")) {
        xmlnode_hide(conference);
        return nullptr;
    }
    return conference;
}

}  // namespace

namespace xdb_conference {

std::string dq(const std::string &value) { return "\"" + sql_text(value) + "\""; }

void trace(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    std::fflush(stdout);
}

}  // namespace xdb_conference

extern "C" void init_register_interface_conference(void) {
    xdb_callback_register("jabber:iq:conference:info", get_conference_info, nullptr);
    xdb_callback_register("jabber:iq:conference:signel:info", get_signel_conference_info, nullptr);
    xdb_callback_register("jabber:iq:conference:config", set_conference_info, nullptr);
    xdb_callback_register("jabber:iq:conference:admin", set_conference_info, nullptr);
    xdb_callback_register("jabber:iq:conference:member", set_conference_info, nullptr);
    xdb_callback_register("jabber:iq:conference:delete", set_conference_info, nullptr);
    xdb_callback_register("jabber:iq:conference:owner", set_conference_info, nullptr);
    xdb_callback_register("jabber:iq:conference:lasttime", set_conference_info, nullptr);
    xdb_callback_register("jabber:iq:conference;search", get_conference_search, nullptr);
    xdb_callback_register("jabber:iq:conference:count", get_conference_no, nullptr);
    xdb_callback_register("jabber:iq:conference:user:info", get_conference_user, nullptr);
}

std::string safe_string(const char *text) { return text ? text : ""; }

extern "C" int add_conference_info(xmlnode node, const char *roomid, CBaseConnect *pConnect) {
    if (node == nullptr || roomid == nullptr) return r_DONE;
    log_debug(ZONE, "add_conference_info: %s", xmlnode2str(node));
    if (pConnect == nullptr) return r_DONE;

    std::string values[std::size(kStored)];
    for (size_t i = 0; i < std::size(kStored); ++i)
        values[i] = kStored[i].number ? get_tag_intdata(node, kStored[i].element)
                                      : get_tag_stringdata(node, kStored[i].element);
    const std::string now = now_text();
    const std::string key = dq(roomid);

    RecordSet rs;
    int found = pConnect->Select("select ID from " + strConferecinfoTable + " where roomid = " + key, &rs);
    if (found < 0) return r_DONE;

    std::string sql;
    if (found > 0) {
        sql = "update  " + strConferecinfoTable + " set ";
        for (size_t i = 0; i < std::size(kStored); ++i) sql += std::string(kStored[i].column) + " = " + dq(values[i]) + ",";
        sql += "last_time = " + dq(now) + " where roomid = " + key + " ";
        return pConnect->UpDate(sql) == -1 ? r_ERR : r_DONE;
    }
    sql = "insert into " + strConferecinfoTable +
          "  (owner,roomid,roomname,secret,introduction,description,subject ,private,`leave`,`join`,`rename`,public,"
          "subjectlock,maxusers,persistant,moderated,defaulttype,privmsg,invitation,invites,legacy,visible,logformat,"
          "locknicks,version,logging,add_time,last_time) values (" +
          dq(values[0]) + "," + key;
    for (size_t i = 1; i < std::size(kStored); ++i) sql += "," + dq(values[i]);
    sql += "," + dq(now) + ")";
    return pConnect->Insert(sql) == -1 ? r_ERR : r_DONE;
}

extern "C" result get_conference_info(xmlnode x, const char *owner) {
    xdb_conference::trace("xdb_conference 14 get_conference_info");
    log_debug(ZONE, "get_conference_info: %s", xmlnode2str(x));
    // Rooms that cannot be read are an error, never "no rooms".
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);

    std::string sql = "select * from " + strConferecinfoTable;
    if (j_strcmp(owner, "conference") != 0) sql += " where roomid like '%" + like_text(safe_string(owner)) + "'";
    RecordSet rs;
    int n = conn->Select(sql, &rs);
    if (n < 0) return r_ERR;

    // Built in place; a room whose roles cannot be read takes the whole
    // listing back.
    xmlnode found = xmlnode_insert_tag(x, "foo");
    xmlnode_put_attrib(found, "xmlns", "jabber:iq:conference:info");
    for (int i = 0; i < n; ++i) {
        if (cell(rs, i, "owner").empty()) continue;
        xmlnode conference = append_room(conn, rs, i, found, true);
        if (conference == nullptr) {
            xmlnode_hide(found);
            return r_ERR;
        }
        log_debug(ZONE, "get_conference_info: %s", xmlnode2str(conference));
    }
    return r_DONE;
}

extern "C" result get_signel_conference_info(xmlnode x, const char *owner) {
    xdb_conference::trace("xdb_conference 264 get_signel_conference_info");
    if (owner == nullptr) return r_DONE;
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);

    RecordSet rs;
    const int n = conn->Select("select * from " + strConferecinfoTable + " where roomid='" + sql_text(owner) + "'", &rs);
    if (n <= 0) return n == 0 ? r_DONE : r_ERR;
    if (cell(rs, 0, "owner").empty()) return r_DONE;
    return append_room(conn, rs, 0, x, false) ? r_DONE : r_ERR;
}
