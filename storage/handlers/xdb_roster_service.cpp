// Service addresses ("jabber:iq:service": the type of an address and the
// domains of that type) and service contacts: the holders of an active
// account of the product 2 ("jabber:iq:roster:service", get_service_auth) and
// the holders of a role of the role group 114 (get_service_items).  Nothing
// here writes to a database; a lookup that cannot be read answers r_ERR.
#include "xdb_roster.h"

#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"

#include <cstdlib>
#include <string>

using namespace xdb_user;

namespace {

// <item jid=.. name=.. subscription="both" group_type="service"><group>..</group></item>
// appended to parent; `name` is left out when null.
void add_service_contact(xmlnode parent, const std::string &jid_text, const char *name, const std::string &group) {
    // The item is built as a node of its own and inserting it puts a copy under the parent, so the
    // original has to be freed at the end.
    xmlnode item = xmlnode_new_tag("item");
    xmlnode_put_attrib(item, "jid", jid_text.c_str());
    xmlnode_put_attrib(item, "name", name);
    xmlnode_put_attrib(item, "subscription", "both");
    xmlnode_put_attrib(item, "group_type", "service");
    append_text(item, "group", group);
    xmlnode_insert_tag_node(parent, item);
    xmlnode_free(item);
}

// The user part of a JID text, null when it has none or is no JID.
const char *node_part(pool p, const std::string &jid_text) {
    jid id = jid_new(p, jid_text.c_str());
    return id ? id->user : nullptr;
}

}  // namespace

// Two lookups on one quillondb connection: the address gives its type, then the type gives its
// domains. The owner key is the service address here and is compared as passed, without being cut
// to a bare JID. An address without a row answers r_DONE and leaves the request as it came.
extern "C" result get_service(xmlnode x, const char *owner) {
    if (owner == nullptr) return r_ERR;
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    RecordSet rs;
    const int found = conn->Select(
        "select service_type from  " + strservicetable + "  where service_jid ='" + sql_text(owner) + "'", &rs);
    if (found <= 0) return found == 0 ? r_DONE : r_ERR;
    const std::string type = cell(rs, 0, 0);
    RecordSet domains;
    int n = 0;
    // Type "0" skips the domain query: n stays 0 and the answer is a servicenode without items.
    if (type != "0") {
        n = conn->Select(
            "select domain from  " + strdomainservicetable + "  where service_type ='" + sql_text(type) + "'", &domains);
        if (n < 0) return r_ERR;
    }
    // Added once the reads have succeeded, so an r_ERR answer carries no half-filled servicenode.
    xmlnode node = xmlnode_insert_tag(x, "servicenode");
    xmlnode_put_attrib(node, "service_type", type.c_str());
    for (int i = 0; i < n; ++i) append_text(node, "item", cell(domains, i, 0));
    return r_DONE;
}

// Appends at most one contact, straight under the request and without a query element around it.
// The limit comes without an order, so the database decides which holder is returned. The
// requester's own JID is excluded, so a holder is not offered as a contact of their own.
extern "C" result get_service_roster(xmlnode x, const char *owner) {
    if (owner == nullptr) return r_DONE;
    const std::string sql =
        "select t1.JID as service_jid,t2.Name as service_group from t_user t1,t_product t2,t_user_account t3 "
        " where t1.PID=t3.PID and t3.Status='1' and t2.ProductID='2' and t2.ProductID=t3.ProductID and t1.JID!='" +
        sql_text(j_string(owner)) + "'limit 1";
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    RecordSet rs;
    const int n = conn->Select(sql, &rs);
    if (n <= 0) return n == 0 ? r_DONE : r_ERR;
    const std::string service_jid = cell(rs, 0, "service_jid");
    add_service_contact(x, service_jid, node_part(xmlnode_pool(x), service_jid), cell(rs, 0, "service_group"));
    return r_DONE;
}

// The owner is tested for null but plays no part in the statement, so the list does not depend on
// who asks. A user holding two of the group's roles gets two items, one under each role name. No
// rows still gives an empty query element and r_DONE.
extern "C" result get_service_items(xmlnode x, const char *owner) {
    if (owner == nullptr) return r_ERR;
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    RecordSet rs;
    int n = conn->Select(
        "SELECT d.UserID,e.JID,b.RoleName FROM t_auth_intro a,t_auth_roles b ,t_auth_roles_mapping c,t_auth_multiple d,"
        " t_user e WHERE  d.RoleId =c.RoleId AND c.IntroId = a.Id AND a.Id = 114 AND c.RoleId = b.Id AND e.PID = "
        "d.UserID",
        &rs);
    if (n < 0) return r_ERR;
    xmlnode query = xmlnode_insert_tag(x, "query");
    xmlnode_put_attrib(query, "xmlns", "jabber:iq:service");
    for (int i = 0; i < n; ++i) {
        const std::string role = cell(rs, i, "RoleName");
        const std::string jid_text = cell(rs, i, "JID");
        add_service_contact(query, jid_text, role.c_str(), role);
    }
    return r_DONE;
}

extern "C" result get_service_auth(xmlnode x, const char *owner) {
    if (owner == nullptr) return r_DONE;
    const std::string sql =
        "select t1.Status,t3.Name from t_user_account t1,t_user t2,t_product t3 where t1.PID=t2.PID and t2.JID='" +
        sql_text(j_string(owner)) + "' and t1.ProductID='2' and t3.ProductID=t1.ProductID";
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    RecordSet rs;
    const int n = conn->Select(sql, &rs);
    if (n <= 0) return n == 0 ? r_DONE : r_ERR;
    // The statement does not filter on Status, so the test is made here on the first row: "1" goes
    // on, while "0" or an empty cell becomes 0 and ends without a contact.
    if (std::atoi(cell(rs, 0, 0).c_str()) != 1) return r_DONE;
    add_service_contact(x, owner, node_part(xmlnode_pool(x), owner), cell(rs, 0, 1));
    return r_DONE;
}
