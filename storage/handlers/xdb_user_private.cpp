// Private XML ("jabber:iq:private": one stored element per owner and
// namespace) and the last logout time ("jabber:iq:last": one row per owner).
#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"

#include <string>

using namespace xdb_user;

extern "C" {
LEDGRA_API result set_private(xmlnode x, const char *owner);
LEDGRA_API result get_private(xmlnode x, const char *owner);
LEDGRA_API result set_last(xmlnode x, const char *owner);
LEDGRA_API result get_last(xmlnode x, const char *owner);
}

namespace {

// Longest logout text kept, in bytes (the reader's buffer holds it and its end).
constexpr size_t kMaxLast = 127;

// Longest owner key and namespace the tables hold, in characters: a longer
// text would be cut on insert and its row never found again.
constexpr size_t kMaxOwnerChars = 128;
constexpr size_t kMaxNsChars = 255;

// Characters of a UTF-8 text (bytes that start a character).
size_t utf8_chars(const char *text) {
    size_t n = 0;
    for (const char *p = text; *p; ++p)
        if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++n;
    return n;
}

bool owner_fits(const char *owner) { return owner != nullptr && utf8_chars(owner) <= kMaxOwnerChars; }

// The namespace of the request's first child carrying one, null when there is
// none or it is longer than the table holds.
const char *private_ns(xmlnode x, xmlnode *element) {
    *element = xmlnode_get_tag(x, "?xmlns");
    const char *ns = xmlnode_get_attrib(*element, "xmlns");
    return ns != nullptr && utf8_chars(ns) <= kMaxNsChars ? ns : nullptr;
}

}  // namespace

extern "C" result private_opreation(xmlnode x, const char *owner) {
    if (j_strcmp(xmlnode_get_attrib(x, "type"), "set") == 0) return set_private(x, owner);
    return get_private(x, owner);
}

extern "C" result set_private(xmlnode x, const char *owner) {
    if (!owner_fits(owner)) return r_ERR;
    log_debug(ZONE, "set_private: %s", xmlnode2str(x));
    xmlnode element;
    const char *ns = private_ns(x, &element);
    if (ns == nullptr) return r_ERR;
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_DONE;
    CConnectLock lock(conn);
    const std::string text = sql_text(xmlnode2str(element));
    const std::string owner_sql = sql_text(owner), ns_sql = sql_text(ns);
    // Without a transaction the delete would stand alone: refuse instead.
    CTransaction transaction(conn);
    if (transaction.Failed()) return r_ERR;
    conn->Delete("delete from " + strprivatetable + " where owner_jid = '" + owner_sql + "' and ns = '" + ns_sql + "'");
    if (conn->Insert("insert into " + strprivatetable + " (owner_jid,ns,xml) values ( '" + owner_sql + "','" + ns_sql +
                     "','" + text + "')") == -1)
        return r_ERR;
    return transaction.Commit() == -1 ? r_ERR : r_DONE;
}

extern "C" result get_private(xmlnode x, const char *owner) {
    if (!owner_fits(owner)) return r_ERR;
    xmlnode element;
    const char *ns = private_ns(x, &element);
    if (ns == nullptr) return r_ERR;
    // An element that cannot be read is an error, never "nothing stored".
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    RecordSet rs;
    const int n = conn->Select("select xml from " + strprivatetable + " where owner_jid = '" + sql_text(owner) +
                                   "' and ns='" + sql_text(ns) + "'",
                               &rs);
    if (n <= 0) return n == 0 ? r_DONE : r_ERR;
    const std::string text = rs.GetCurrentFieldValue("xml");
    xmlnode stored = xmlnode_str(text.c_str(), static_cast<int>(text.size()));
    xmlnode_hide(element);
    xmlnode_insert_tag_node(x, stored);
    xmlnode_free(stored);
    return r_DONE;
}

extern "C" result last_opreation(xmlnode x, const char *owner) {
    if (j_strcmp(xmlnode_get_attrib(x, "type"), "set") == 0) return set_last(x, owner);
    return get_last(x, owner);
}

extern "C" result set_last(xmlnode x, const char *owner) {
    log_debug(ZONE, "set_last: %s", xmlnode2str(x));
    const char *last = xmlnode_get_attrib(xmlnode_get_tag(x, "query"), "last");
    if (!owner_fits(owner) || last == nullptr) return r_ERR;
    if (std::string(last).size() > kMaxLast) return r_ERR;
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_DONE;
    CConnectLock lock(conn);
    const std::string owner_sql = sql_text(owner), last_sql = sql_text(last);
    const std::string select = "select logout_time from " + strlogouttable + " where owner_jid ='" + owner_sql + "'";
    const std::string update = "update  " + strlogouttable + "  set logout_time = '" + last_sql + "'" +
                               " where owner_jid ='" + owner_sql + "'";
    RecordSet rs;
    if (conn->Select(select, &rs) > 0) return conn->UpDate(update) == -1 ? r_ERR : r_DONE;
    if (conn->Insert("insert into  " + strlogouttable + "  (owner_jid, logout_time ) value (" + "'" + owner_sql + "'" +
                     "," + "'" + last_sql + "'" + ")") != -1)
        return r_DONE;
    // A set of the same owner may have inserted the row since the select:
    // the unique owner key refused a second row, so write into that one.
    RecordSet again;
    if (conn->Select(select, &again) > 0 && conn->UpDate(update) != -1) return r_DONE;
    return r_ERR;
}

extern "C" result get_last(xmlnode x, const char *owner) {
    log_debug(ZONE, "get_last: %s", xmlnode2str(x));
    if (!owner_fits(owner)) return r_ERR;
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    RecordSet rs;
    const int n =
        conn->Select("select logout_time from " + strlogouttable + " where owner_jid ='" + sql_text(owner) + "'", &rs);
    if (n == 0) return r_DONE;
    if (n != 1) return r_ERR;
    char value[kMaxLast + 1] = {};
    // A stored text too long for the answer is refused, not cut.
    if (!rs.GetCurrentFieldValue("logout_time", value, sizeof value)) return r_ERR;
    xmlnode query = xmlnode_new_tag("query");
    xmlnode_put_attrib(query, "xmlns", "jabber:iq:last");
    xmlnode_put_attrib(query, "last", value);
    xmlnode_insert_tag_node(x, query);
    xmlnode_free(query);
    return r_DONE;
}
