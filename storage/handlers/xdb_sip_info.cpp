// SIP cards: the seven SIP texts of t_user_info, read and written by the
// user's JID, and the lookup of users by SIP link code.
#include "xdb_sip_info.h"

#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"

#include <cstdio>
#include <string>

using namespace xdb_user;

namespace {

// Longest owner text a card read takes, in characters.
constexpr size_t kMaxOwner = 255;

// The card's elements with their columns, in answer order.
const char *const kCardColumns[] = {"sipcode", "sippwd", "calldef", "siplinkcode", "siplinkpwd", "sipsmscode"};

// The two user tables as every statement here joins them.
std::string user_tables() { return struserinfotable + " a," + strusertable + " b"; }

}  // namespace

extern "C" void init_register_interface_sipinfo(void) {}

// A request without a type attribute counts as a read, because j_strcmp does not answer 0 for a
// null text. A null request also takes that way and is refused by the null test in get_sip_info.
extern "C" result sip_opreation(xmlnode x, const char *owner) {
    std::fprintf(stderr, "sip_opreation node:%s\n", x ? xmlnode2str(x) : "");
    if (j_strcmp(xmlnode_get_attrib(x, "type"), "set") == 0) return set_sip_info(x, owner);
    return get_sip_info(x, owner);
}

extern "C" result get_sip_info(xmlnode x, const char *owner) {
    jid id = (x != nullptr && owner != nullptr) ? jid_new(xmlnode_pool(x), owner) : nullptr;
    // A key without a user part names no user.
    if (id == nullptr || id->user == nullptr) return r_ERR;
    const std::string owner_text = std::string(id->user) + "@" + id->server;
    if (owner_text.size() > kMaxOwner) return r_ERR;
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    xmlnode query = xmlnode_get_tag(x, "query");
    const std::string sql =
        "select sipcode,sippwd,calldef,siplinkcode,siplinkpwd,sipsmscode,sipsmsnotify from  " + user_tables() +
        "  where a.PID = b.PID and b.JID ='" + sql_text(owner_text) + "'";
    log_debug(ZONE, "get_sip_info: sql = %s", sql.c_str());
    RecordSet rs;
    if (conn->Select(sql, &rs) <= 0) return r_ERR;
    // Tested after the select, so a request without a query element still learns from the result
    // whether the user has a row.
    if (query == nullptr) return r_DONE;
    xmlnode card = xmlnode_insert_tag(query, "sipCard");
    xmlnode sms = nullptr;
    // After the loop sms points to the element appended last. The notify attribute belongs on
    // sipsmscode, so that name has to stay the last one in kCardColumns.
    for (const char *column : kCardColumns) sms = append_text(card, column, cell(rs, 0, column));
    xmlnode_put_attrib(sms, "notify", cell(rs, 0, "sipsmsnotify").c_str());
    return r_DONE;
}

// Updates just the columns the request has a value for, in one joined update over both user
// tables. The owner is compared as passed, not parsed as in get_sip_info, so callers have to give
// the JID in the form t_user stores it.
extern "C" result set_sip_info(xmlnode x, const char *owner) {
    if (x == nullptr || owner == nullptr) return r_ERR;
    xmlnode query = xmlnode_get_tag(x, "query");
    auto text = [query](const char *name) { return xmlnode_get_data(xmlnode_get_tag(query, name)); };
    const char *sipcode = text("sipcode");
    const char *sippwd = text("sippwd");
    // A request must carry either a siplinkcode element, even one without text, or texts for both
    // sipcode and sippwd.
    if (xmlnode_get_tag(query, "siplinkcode") == nullptr && (sipcode == nullptr || sippwd == nullptr)) return r_ERR;
    const std::pair<const char *, const char *> values[] = {
        {"sipcode", sipcode},
        {"sippwd", sippwd},
        {"calldef", text("calldef")},
        {"sipsmscode", text("sipsmscode")},
        {"sipsmsnotify", xmlnode_get_attrib(xmlnode_get_tag(query, "sipsmscode"), "notify")},
        {"siplinkcode", text("siplinkcode")},
        {"siplinkpwd", text("siplinkpwd")},
    };
    std::string assignments;
    // A null value leaves its column as it is. With sipcode "100" and sippwd "x" the list becomes
    // " a.sipcode = '100' , a.sippwd = 'x' ". The column names come from the table above; request
    // text enters only as an escaped value.
    for (const auto &[column, value] : values) {
        if (value == nullptr) continue;
        if (!assignments.empty()) assignments += ",";
        assignments += std::string(" a.") + column + " = '" + sql_text(value) + "' ";
    }
    // Nothing to write: the statement could only fail.
    if (assignments.empty()) return r_ERR;
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_DONE;
    CConnectLock lock(conn);
    if (conn->UpDate("update " + user_tables() + " set " + assignments + " where b.JID  ='" + sql_text(owner) +
                     "' and  a.PID = b.PID ") == -1)
        return r_ERR;
    // Follows the card's own update, so a failed write raises no version. There is no where
    // clause, so it reaches every row of t_enterprise, and its result does not change the answer.
    conn->UpDate("update t_enterprise set OrganizeVersion = OrganizeVersion + 1");
    return r_DONE;
}

// Collects the codes into one quoted "in" list and looks them all up with a single statement.
// Codes nobody holds leave no gap in the answer and the rows have no set order, so the returned
// JIDs cannot be matched to the codes by position.
extern "C" result sip_get_jid(xmlnode x, const char *) {
    if (x == nullptr) return r_ERR;
    xmlnode list = xmlnode_get_tag(x, "userlist");
    std::string codes;
    for (xmlnode c = xmlnode_get_firstchild(list); c; c = xmlnode_get_nextsibling(c)) {
        if (xmlnode_get_type(c) != NTYPE_TAG || j_strcmp(xmlnode_get_name(c), "item") != 0) continue;
        const char *code = xmlnode_get_data(c);
        // An item without text refuses the whole request, at a point where the request has not
        // been altered yet.
        if (code == nullptr) return r_ERR;
        codes += "\"" + sql_text(code) + "\",";
    }
    xmlnode_hide(list);
    if (codes.empty()) return r_ERR;
    // Each code was added with a comma behind it, so codes 10 and 11 stand as "10","11", and lose
    // the last comma here. The emptiness test has to come first, since pop_back needs a character
    // to remove.
    codes.pop_back();
    xmlnode answer = xmlnode_insert_tag(x, "userlist");
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    const std::string sql = "select b.JID from  " + user_tables() + "  where a.PID = b.PID and a.siplinkcode  in (" +
                            codes + ")";
    log_debug(ZONE, "sip_get_jid: sql = %s", sql.c_str());
    RecordSet rs;
    int n = conn->Select(sql, &rs);
    if (n <= 0) return r_ERR;
    for (int i = 0; i < n; ++i) append_text(answer, "item", cell(rs, i, 0));
    return r_DONE;
}
