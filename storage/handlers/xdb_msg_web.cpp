// Delivery of the web application's notices ("broadcast"), votes ("voting")
// and web messages (any other kind) to IM users: the fan-out of an item's
// group rows, the fan-out of an item to one department, the hand-over of
// pending web documents and the delivery marks.
#include "xdb_msg.h"

#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"

#include <set>
#include <string>
#include <vector>

using namespace xdb_user;
using namespace xdb_msg;

namespace {

// The tables and columns of one kind of item.
struct Kind {
    const std::string &group_table;  // addressed groups of an item
    const char *item_column;         // the item's id in the group table
    const char *type_column;         // "0" department, "1" single user
    const char *copy_type_column;    // the same as the copy statement spells it
    const char *user_select_end;     // what ends the select of single users
    const std::string &user_table;   // one row per user and item to deliver
    const char *user_column;         // the user's PID in the per-user table
    const char *copy_columns;        // per-user columns the group fan-out writes
    const char *copy_values;         // their values, taken from the group row
    const char *department_columns;  // per-user columns the department fan-out writes
};

const Kind kNotice = {strNoticeGroupTable, "notice_id", "gtype", "gtype", "", strNoticeUserTable, "user_id",
                      "(user_id,notice_id,send_state,send_time)", "group_id,notice_id",
                      "(user_id,notice_id,group_id,send_state,send_time) "};
const Kind kVote = {strVoteGroupTable, "voter_id", "type", "`type`", " ", strVoteSendTable, "pid",
                    "(pid,voter_id,send_state,send_time)", "group_id,voter_id",
                    "(pid,voter_id,group_id,send_state,send_time) "};
const Kind kWebMessage = {strWebMsgGroupTable, "id", "type", "`type`", " ", strWebMsgUserTable, "user_id",
                          "(id,user_id,msg_id,send_state,send_time)", "xml_id,group_id,id",
                          "(user_id,msg_id,group_id,send_state,send_time) "};

const Kind &kind_of(const char *protocolid) {
    if (j_strcmp(protocolid, "broadcast") == 0) return kNotice;
    if (j_strcmp(protocolid, "voting") == 0) return kVote;
    return kWebMessage;
}

// The item element of a fan-out or status request (its first element child)
// when it names a kind; null otherwise.
xmlnode item_of(xmlnode x) {
    xmlnode item = first_element(x);
    return xmlnode_get_attrib(item, "protocolid") ? item : nullptr;
}

// The department IDs a department reaches, in row order with repeats.  A
// department other than "0" (the whole enterprise) without a path of its own
// reaches none.  `failed` (when given) is set when a statement failed: the
// list is then incomplete.
std::vector<std::string> reached_departments(const std::string &department, const std::string &enterprise,
                                             CBaseConnect *conn, bool *failed = nullptr) {
    std::vector<std::string> found;
    if (conn == nullptr || department.empty() || enterprise.empty()) return found;
    auto failure = [&found, failed] {
        if (failed) *failed = true;
        return found;
    };
    log_debug(ZONE, "get last groupid from accountid:%s, department: %s ", enterprise.c_str(), department.c_str());
    std::string sql = "select distinct departmentMapping from t_user where AccountID = '" + sql_text(enterprise) + "' ";
    if (department != "0") {
        RecordSet rs;
        const int n = conn->Select("select Mapping from t_enterprise_dept where ID = '" + sql_text(department) + "' ", &rs);
        if (n < 0) return failure();
        if (n == 0) return found;
        const std::string mapping = cell(rs, 0, "Mapping");
        if (mapping.empty()) return found;
        sql += " and DepartmentMapping like '" + like_literal(mapping) + "%'";
    }
    RecordSet rs;
    const int n = conn->Select(sql, &rs);
    if (n < 0) return failure();
    for (int i = 0; i < n; ++i) {
        std::string path = cell(rs, i, 0);
        if (path.empty()) continue;
        path.pop_back();
        const size_t comma = path.rfind(',');
        std::string id = comma == std::string::npos ? path : path.substr(comma + 1);
        if (!id.empty()) found.push_back(id);
    }
    return found;
}

}  // namespace

void get_last_dep_groupid(std::string department, std::string enterprise, CBaseConnect *conn,
                          std::set<std::string> &departments) {
    for (std::string &id : reached_departments(department, enterprise, conn)) departments.insert(id);
}

void get_last_dep_groupid(std::string department, std::string enterprise, CBaseConnect *conn, xmlnode node) {
    for (const std::string &id : reached_departments(department, enterprise, conn)) append_text(node, "item", id);
}

extern "C" result get_extmsg(xmlnode x, const char *) {
    log_debug(ZONE, "get_extmsg: %s", xmlnode2str(x));
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    RecordSet rs;
    const int n = conn->Select("select id,send_xml from " + strSendXmlTable + " where send_stat='0'", &rs);
    if (n < 1) return n == -1 ? r_ERR : r_DONE;
    xmlnode extmsg = xmlnode_insert_tag(x, "extmsg");
    std::string read;
    for (int i = 0; i < n; ++i) {
        read += (i ? "," : "") + std::string("'") + sql_text(cell(rs, i, 0)) + "'";
        const std::string text = cell(rs, i, 1);
        log_debug(ZONE, "get_extmsg from mysql1111: %s", text.c_str());
        if (text.empty()) continue;
        xmlnode item = xmlnode_insert_tag(extmsg, "item");
        xmlnode doc = xmlnode_str(text.c_str(), static_cast<int>(text.size()));
        if (doc == nullptr) continue;
        log_debug(ZONE, "get_extmsg from mysql: %s", xmlnode2str(doc));
        xmlnode_insert_tag_node(item, doc);
        xmlnode_free(doc);
    }
    // Only the documents read are taken: one written meanwhile stays pending.
    conn->UpDate("update " + strSendXmlTable + " set send_stat='1' where send_stat='0' and id in (" + read + ")");
    return r_DONE;
}

extern "C" result set_extmsg_status(xmlnode x, const char *) {
    xmlnode item = item_of(x);
    if (item == nullptr) return r_ERR;
    const Kind &k = kind_of(xmlnode_get_attrib(item, "protocolid"));
    const std::string t = k.user_table;
    std::string list;
    for (xmlnode c = xmlnode_get_firstchild(item); c; c = xmlnode_get_nextsibling(c)) {
        const std::string jid_text = text_of(c);
        if (jid_text.empty()) continue;
        list += (list.empty() ? " '" : ", '") + sql_text(jid_text) + "' ";
    }
    if (list.empty()) return r_ERR;
    const std::string sql = "update t_user," + t + " set " + t + ".send_state='1' where " + t + "." + k.user_column +
                            "=t_user.PID and t_user.JID in( " + list + " )";
    // A mark that cannot be written is no success.
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    return conn->UpDate(sql) == -1 ? r_ERR : r_DONE;
}

extern "C" result get_groupid(xmlnode x, const char *) {
    log_debug(ZONE, "get_groupid: %s", xmlnode2str(x));
    xmlnode item = item_of(x);
    if (item == nullptr) return r_ERR;
    const Kind &k = kind_of(xmlnode_get_attrib(item, "protocolid"));
    const std::string id = sql_text(xmlnode_get_attrib(item, "textid"));
    const std::string now = now_text();
    // Without a connection the item is not fanned out: an empty answer would
    // say it reaches nobody.
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);

    const std::string of_item = " where " + std::string(k.item_column) + "='" + id + "'";
    RecordSet groups;
    const int g = conn->Select("select group_id,AccountID from " + k.group_table + of_item + " and send_state='0' and " +
                                   k.type_column + " = '0'",
                               &groups);
    if (g == -1) return r_ERR;
    // Every department is walked before the answer is built: the group rows
    // are marked as fanned out below, so a department a failed walk missed
    // would never be reached.
    std::set<std::string> departments;
    bool walk_failed = false;
    for (int i = 0; i < g; ++i) {
        const std::string group = cell(groups, i, "group_id");
        if (group.empty()) continue;
        for (std::string &d : reached_departments(group, cell(groups, i, "AccountID"), conn, &walk_failed))
            departments.insert(std::move(d));
    }
    if (walk_failed) return r_ERR;
    if (g > 0) {
        xmlnode list = xmlnode_insert_tag(item, "GroupID");
        for (const std::string &d : departments) append_text(list, "item", d);
    }

    RecordSet users;
    const int u = conn->Select("select t2.JID from " + k.group_table + " t1,t_user t2 where t1." + k.item_column + "='" +
                                   id + "' and t1.send_state='0' and t1." + k.type_column +
                                   " = '1' and t1.group_id=t2.PID" + k.user_select_end,
                               &users);
    if (u == -1) return r_ERR;
    // The copy and the mark stand or fall together: an item is marked as
    // fanned out only once its users have their rows.
    CTransaction transaction(conn);
    if (transaction.Failed()) return r_ERR;
    if (u > 0) {
        xmlnode list = xmlnode_insert_tag(item, "JID");
        for (int i = 0; i < u; ++i) {
            const std::string j = cell(users, i, "JID");
            if (!j.empty()) append_text(list, "item", j);
        }
        // Rows fanned out before are not copied again.
        if (conn->Insert("insert into " + k.user_table + k.copy_columns + " select " + k.copy_values + ",'0','" + now +
                         "' from " + k.group_table + of_item + " and " + k.copy_type_column +
                         " = '1' and send_state='0'") == -1)
            return r_ERR;
    }
    if (conn->UpDate("update " + k.group_table + " set send_state='1'" + of_item) == -1) return r_ERR;
    return transaction.Commit() == -1 ? r_ERR : r_DONE;
}

extern "C" result get_group_jid(xmlnode x, const char *) {
    log_debug(ZONE, "get_group_jid: %s", xmlnode2str(x));
    xmlnode item = item_of(x);
    if (item == nullptr) return r_ERR;
    const Kind &k = kind_of(xmlnode_get_attrib(item, "protocolid"));
    const char *department = xmlnode_get_attrib(item, "groupid");
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    if (department == nullptr) return r_ERR;
    const std::string id = sql_text(xmlnode_get_attrib(item, "textid"));
    const std::string dept = sql_text(department);

    const std::string of_department = " from " + strusertable + " where DepartmentID='" + dept + "'";
    RecordSet rs;
    const int n = conn->Select("select JID" + of_department, &rs);
    if (n == -1) return r_ERR;
    if (n == 0) return r_DONE;
    xmlnode list = xmlnode_insert_tag(item, "jid");
    for (int i = 0; i < n; ++i) {
        const std::string j = cell(rs, i, "JID");
        if (!j.empty()) append_text(list, "item", j);
    }
    if (conn->Insert("insert into " + k.user_table + k.department_columns + " select PID,'" + id + "','" + dept +
                     "','0','" + now_text() + "'" + of_department + " ") == -1)
        return r_ERR;
    // The author of a notice gets no row of it.
    if (&k == &kNotice)
        conn->Delete(" DELETE FROM " + strNoticeUserTable + " WHERE notice_id ='" + id +
                     "' AND send_state='0'  AND user_id =(SELECT user_id FROM t_xms_notice WHERE id='" + id +
                     "' LIMIT 1)");
    return r_DONE;
}
