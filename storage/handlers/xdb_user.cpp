// Account and profile store: registration of its namespaces, add_xmlnode and
// the routines its handlers share.
#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"
#include "MysqlConnect.h"

#include <mysqld_error.h>

#include <cstring>

std::map<std::string, psign_data> g_arrPSign;
std::mutex g_PSignMutex;

// Ties the namespaces of this store to their handlers. The two jabber:iq:auth namespaces share
// auth_opreation; the others each have a handler of their own.
extern "C" void init_register_interface_personal(void) {
    xdb_callback_register("jabber:iq:auth", auth_opreation, nullptr);
    xdb_callback_register("jabber:iq:auth:crypt", auth_opreation, nullptr);
    xdb_callback_register("jabber:iq:access:auth", get_access_auth, nullptr);
    xdb_callback_register("jabber:iq:access:account", get_access_account, nullptr);
    xdb_callback_register("jabber:iq:access:fee", get_access_fee, nullptr);
    xdb_callback_register("jabber:iq:permission", get_user_permission, nullptr);
    xdb_callback_register("jabber:iq:search", user_search, nullptr);
    xdb_callback_register("vcard-temp:contactdetails", get_vcard_contactdetails, nullptr);
    xdb_callback_register("jabber:iq:jid", get_user_jid, nullptr);
    xdb_callback_register("vcard-temp:photo", photo_opreation, nullptr);
    xdb_callback_register("vcard-psign", psign_opreation, nullptr);
    xdb_callback_register("jabber:iq:search:jid", get_jid_by_loginname, nullptr);
    xdb_callback_register("vcard-temp", vcard_opreation, nullptr);
    xdb_callback_register("jabber:iq:private", private_opreation, nullptr);
    xdb_callback_register("jabber:update:online", update_online_count, nullptr);
    xdb_callback_register("jabber:iq:last", last_opreation, nullptr);
    xdb_callback_register("jabber:online:status", set_online_status, nullptr);
    xdb_callback_register("jabber:iq:access:register", SetAccessPwd, nullptr);
    xdb_callback_register("get:jid:username", GetUserName, nullptr);
}

// A null text gives an element without a text child. The node is built apart and copied into the
// parent, so it is freed here; append_text creates its element in place instead.
extern "C" void add_xmlnode(xmlnode parent, const char *text, const char *name) {
    xmlnode built = xmlnode_new_tag(name);
    if (text != nullptr) xmlnode_insert_cdata(built, text, static_cast<int>(strlen(text)));
    xmlnode_insert_tag_node(parent, built);
    xmlnode_free(built);
}

namespace xdb_user {

// LIKE reads a backslash as an escape of its own, on top of the quoted text's escaping, so it
// needs both treatments. The doubling must come before sql_text: done afterwards, it would also
// double the backslashes that sql_text adds.
std::string like_text(const std::string &value) {
    std::string doubled;
    doubled.reserve(value.size() + 4);
    for (char c : value) {
        if (c == '\\') doubled += '\\';
        doubled += c;
    }
    return sql_text(doubled);
}

// Signs, blanks and decimal points fail. The length is not limited, so a text that passes can
// still be too large for an integer type.
bool is_digits(const char *text) {
    if (text == nullptr || *text == '\0') return false;
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

bool is_number_list(const char *text) {
    if (text == nullptr || *text == '\0') return false;
    // Tells whether the current run has a digit yet; a comma is accepted after a digit and resets
    // it. "12,7" ends with it true and passes; ",7" and "1,,2" fail at a comma, and "12," fails at
    // the end because the last run is empty.
    bool digit_seen = false;
    for (const char *p = text; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            digit_seen = true;
        } else if (*p == ',' && digit_seen) {
            digit_seen = false;
        } else {
            return false;
        }
    }
    return digit_seen;
}

std::string text_of(xmlnode node) {
    const char *t = node ? xmlnode_get_data(node) : nullptr;
    return t ? t : "";
}

xmlnode first_element(xmlnode node) {
    for (xmlnode c = xmlnode_get_firstchild(node); c; c = xmlnode_get_nextsibling(c))
        if (xmlnode_get_type(c) == NTYPE_TAG) return c;
    return nullptr;
}

// The returned element is part of the parent's tree, so callers may add attributes to it, as
// get_sip_info does, but must not free it.
xmlnode append_text(xmlnode parent, const char *name, const std::string &text) {
    xmlnode child = xmlnode_insert_tag(parent, name);
    if (!text.empty()) xmlnode_insert_cdata(child, text.c_str(), static_cast<int>(text.size()));
    return child;
}

// Callers have to test for null before using the result; the handlers then pass it to a
// CConnectLock at once, ahead of their other returns.
CBaseConnect *orb_connect() {
    if (g_pxdb == nullptr || g_pxdb->pDbConnectPool == nullptr) return nullptr;
    return g_pxdb->pDbConnectPool->GetConnect();
}

CBaseConnect *quillon_connect() {
    if (g_pxdb == nullptr || g_pxdb->pQuillonDBPool == nullptr) return nullptr;
    return g_pxdb->pQuillonDBPool->GetConnect();
}

// SET STATEMENT ... FOR limits the setting to this one statement, so a pooled connection keeps its
// usual lock wait afterwards. With 2 seconds the text starts "SET STATEMENT
// innodb_lock_wait_timeout=2 FOR ", followed by the update unchanged.
std::string bounded_raise(const std::string &update, int lock_wait_seconds) {
    return "SET STATEMENT innodb_lock_wait_timeout=" + std::to_string(lock_wait_seconds) + " FOR " + update;
}

// Rows 3, 7 and 9 give "3,7,9". The cells are neither quoted nor escaped, which suits numeric
// keys. Callers must test for "" before building "in (...)", as an empty list is not valid SQL.
std::optional<std::string> key_list(CBaseConnect *conn, const std::string &sql) {
    RecordSet rs;
    const int n = conn->Select(sql, &rs);
    if (n < 0) return std::nullopt;
    std::string keys;
    for (int i = 0; i < n; ++i) keys += (i > 0 ? "," : "") + cell(rs, i, 0);
    return keys;
}

// A null connection, or one that is not a CMysqlConnect, counts as unreachable. Both this and
// statement_malformed look at the last statement's outcome, so ask before running another one on
// the connection.
bool database_unreachable(CBaseConnect *conn) {
    auto *mysql = dynamic_cast<CMysqlConnect *>(conn);
    return mysql == nullptr || mysql->LastResult() == 1;
}

bool statement_malformed(CBaseConnect *conn) {
    auto *mysql = dynamic_cast<CMysqlConnect *>(conn);
    // The error number is looked at only when LastResult is -1, so a failure that
    // database_unreachable reports, with result 1, is never called malformed too.
    return mysql != nullptr && mysql->LastResult() == -1 && LDSQL_MYSQL::sql_errno(mysql->m_pSQLSocket) == ER_PARSE_ERROR;
}

std::string cell(RecordSet &rs, int row, const char *column) { return rs.GetFieldValue(row, column); }

// No bounds are tested here: callers keep the row below the count that Select returned.
std::string cell(RecordSet &rs, int row, int column) { return rs[row][column]; }

Jid bare_jid(pool p, const char *text, std::string &bare) {
    jid id = (p != nullptr && text != nullptr) ? jid_new(p, text) : nullptr;
    if (id == nullptr) {
        bare.clear();
        return Jid::invalid;
    }
    bare = id->user ? std::string(id->user) + "@" + id->server : std::string(id->server);
    return bare.size() > kMaxBareJid ? Jid::too_long : Jid::ok;
}

}  // namespace xdb_user
