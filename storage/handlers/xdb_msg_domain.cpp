// Domain lookups: the enterprise domains served by this host
// ("jabber:get:domain") and the users of one domain ("jabber:get:domain:jid").
#include "xdb_msg.h"

#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"

#include <string>

using namespace xdb_user;
using namespace xdb_msg;

namespace {

// Appends <name><item>value</item>...</name> to parent for the non-empty
// cells of the first column.
void append_items(xmlnode parent, const char *name, RecordSet &rs, int rows) {
    xmlnode list = xmlnode_insert_tag(parent, name);
    for (int i = 0; i < rows; ++i) {
        const std::string value = cell(rs, i, 0);
        if (!value.empty()) append_text(list, "item", value);
    }
}

}  // namespace

extern "C" result get_domain(xmlnode x, const char *) {
    log_debug(ZONE, "get_domain: %s", xmlnode2str(x));
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    const char *host = xmlnode_get_tag_data(g_pxdb->cfg, "domainhost");
    if (host == nullptr || *host == '\0') return r_DONE;
    RecordSet rs;
    const int n = conn->Select("select Domain from " + strenterprisetable + " where host = '" + sql_text(host) + "'", &rs);
    if (n == -1) return r_ERR;
    if (n > 0) append_items(x, "Domain", rs, n);
    return r_DONE;
}

extern "C" result get_domain_jid(xmlnode x, const char *) {
    log_debug(ZONE, "get_domain_jid: %s", xmlnode2str(x));
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    xmlnode domain = xmlnode_get_tag(x, "domain");
    const std::string name = text_of(domain);
    if (name.empty()) return r_ERR;
    RecordSet rs;
    // The domain matches only itself: "%" or "_" in it are no wildcards.
    const int n = conn->Select("select JID from " + strusertable + " where JID like '%@" + like_literal(name) + "'", &rs);
    if (n == -1) return r_ERR;
    if (n > 0) append_items(domain, "jid", rs, n);
    return r_DONE;
}
