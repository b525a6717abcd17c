// Passwords for the server core's login, the access services keyed by login
// name, and the conference permission of a user.  All on the orbdb pool.
#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"

#include <iterator>
#include <string>

using namespace xdb_user;

// Answers password and access requests by running SQL on a pooled connection and writing what it
// finds back into the request tree x. The "type" attribute picks the path for a user's own
// password: "set" writes it, and anything else, a missing type included, is a read. The access
// handlers take their key from the request body instead, a login name or a PID, while the
// permission check goes by owner. Handlers check their input before they take a connection, and a
// failed select ends in r_ERR, so that a caller can tell it from an empty result.
extern "C" result auth_opreation(xmlnode x, const char *owner) {
    if (j_strcmp(xmlnode_get_attrib(x, "type"), "set") == 0) return set_auth(x, owner);
    return get_auth(x, owner);
}

// Changes the password of the user whose JID is owner. A missing password element, an empty text
// or a missing owner is refused before a connection is taken, so a blank password never reaches
// the table.
extern "C" result set_auth(xmlnode x, const char *owner) {
    log_debug(ZONE, "set_auth");
    xmlnode pw = xmlnode_get_tag(x, "password");
    const char *text = pw ? xmlnode_get_data(pw) : nullptr;
    if (pw == nullptr || no_owner(owner) || text == nullptr || *text == '\0') return r_ERR;

    std::string password = sql_text(text);
    // Password and IMPassword get the same text in one statement, because get_auth reads
    // IMPassword while get_access_auth reads Password. Writing just one of them would leave the
    // two logins with different passwords.
    std::string sql = std::string("update ") + strusertable + " set " + " Password = '" + password +
                      "'," + " IMPassword = '" + password + "' " + "  where JID ='" + sql_text(owner) +
                      "'";
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    if (conn->UpDate(sql) == -1) return r_ERR;
    return r_DONE;
}

// Adds the stored IMPassword to x as a password element. When no row has the JID, x stays as it
// was and the result is still r_DONE, so the caller knows an unknown user by the missing element.
extern "C" result get_auth(xmlnode x, const char *owner) {
    log_debug(ZONE, "get_auth");
    if (no_owner(owner)) return r_ERR;
    // A password that cannot be read is an error, never "no such user".
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) {
        log_debug(ZONE, "get_auth  can not get db connect ,please check the db server ");
        return r_ERR;
    }
    // Declared after the null check and before the select, so the connection stays held while the
    // statement runs and its result is read.
    CConnectLock lock(conn);
    RecordSet rs;
    std::string sql = std::string("select IMPassword from ") + strusertable + " where JID ='" +
                      sql_text(owner) + "'";
    const int n = conn->Select(sql, &rs);
    if (n < 0) return r_ERR;
    if (n > 0) {
        xmlnode pw = append_text(x, "password", cell(rs, 0, 0));
        xmlnode_put_attrib(pw, "xmlns", "jabber:iq:auth");
    }
    return r_DONE;
}

// Changes a password by login name. The login is the text of the request's first element and the
// new password is that element's "pwd" attribute; both must be non-empty.
extern "C" result SetAccessPwd(xmlnode x, const char *owner) {
    xmlnode user = first_element(x);
    std::string login = text_of(user);
    const char *pwd = user ? xmlnode_get_attrib(user, "pwd") : nullptr;
    if (login.empty() || pwd == nullptr || *pwd == '\0') return r_ERR;
    log_debug(ZONE, "SetAccessPwd user : %s", login.c_str());

    // A password change that cannot be written is no success.
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);

    std::string name = sql_text(login);
    RecordSet rs;
    std::string check = std::string("select Password from ") + strusertable + " where LoginName ='" +
                        name + "'";
    // Below 1 covers both a failed select (negative) and a login without a row (0). The update's
    // own check looks just for -1, so this select is what turns an unknown login into an error.
    if (conn->Select(check, &rs) < 1) return r_ERR;

    std::string password = sql_text(pwd);
    std::string sql = std::string("update ") + strusertable + " set " + " Password = '" + password +
                      "'," + " IMPassword = '" + password + "' " + " where  LoginName ='" + name + "'";
    if (conn->UpDate(sql) == -1) return r_ERR;
    return r_DONE;
}

// Looks up Password by login name and answers with a reponse element holding the request's first
// element and the password. An empty login and an unknown one both give r_DONE with nothing added.
extern "C" result get_access_auth(xmlnode x, const char *owner) {
    std::string login = text_of(xmlnode_get_tag(x, "loginName"));
    log_debug(ZONE, "access_auth");
    if (login.empty()) return r_DONE;

    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) {
        log_debug(ZONE, "access_auth  can not get db connect ,please check the db server ");
        return r_ERR;
    }
    CConnectLock lock(conn);
    RecordSet rs;
    // With "binary" the names are compared byte by byte, so "Anna" does not match a row stored as
    // "anna", whatever the column's collation.
    std::string sql = std::string("select Password from ") + strusertable +
                      " where binary LoginName ='" + sql_text(login) + "'";
    const int n = conn->Select(sql, &rs);
    if (n < 0) return r_ERR;
    if (n > 0) {
        xmlnode first = first_element(x);
        // The request's first element is hidden at the top level and put inside reponse, so the
        // answer shows it once, beside the password.
        if (first) xmlnode_hide(first);
        xmlnode reponse = xmlnode_new_tag("reponse");
        if (first) xmlnode_insert_tag_node(reponse, first);
        xmlnode pw = append_text(reponse, "password", cell(rs, 0, 0));
        xmlnode_put_attrib(pw, "xmlns", "jabber:iq:access:auth");
        xmlnode_insert_tag_node(x, reponse);
        xmlnode_free(reponse);
    }
    return r_DONE;
}

// Answers a login name with a Message element describing the user, the enterprise and the modules
// ordered. It needs two selects: the second uses the PID and AccountID that the first one
// returned.
extern "C" result get_access_account(xmlnode x, const char *owner) {
    std::string login = text_of(xmlnode_get_tag(x, "loginName"));
    log_debug(ZONE, "get_access_account");
    if (login.empty()) return r_ERR;

    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);

    RecordSet rs;
    // The joins also filter: a user whose enterprise has a Status other than 0, or who has no
    // t_user_info row, yields no row and looks the same as an unknown login.
    std::string sql =
        std::string("select t1.PID, t1.AccountID, 0, t1.JID, t1.Password, t1.Status, t2.AccountName, "
                    "t2.Domain, t2.EnterpriseId, ") +
        "t1.UserName, t1.IsAdmin,t3.Email, t1.superadmin, t2.AssistantURL, t2.Host, t2.FirstChanel, "
        "t2.VisableChanels, t1.IMPassword " +
        "from t_user t1, t_enterprise t2,t_user_info t3 " + "where LoginName ='" + sql_text(login) + "'" +
        " and t2.Status = 0 and t1.AccountID = t2.AccountID  and t1.PID = t3.PID ";
    const int found = conn->Select(sql, &rs);
    if (found < 0) return r_ERR;
    if (xmlnode first = first_element(x)) xmlnode_hide(first);
    xmlnode message = xmlnode_insert_tag(x, "Message");
    // An empty Message with r_DONE is the answer for "no such account"; a failed select has
    // already returned r_ERR.
    if (found == 0) return r_DONE;

    std::string pid = cell(rs, 0, "PID");
    std::string account = cell(rs, 0, "AccountID");
    // Two columns fold into one level: superadmin "1" gives "2" whatever IsAdmin holds, otherwise
    // IsAdmin is passed on. A row with superadmin 1 and IsAdmin 0 is thus reported as "2".
    std::string is_admin = cell(rs, 0, "superadmin") == "1" ? "2" : cell(rs, 0, "IsAdmin");
    std::string first_chanel = cell(rs, 0, "FirstChanel");
    std::string visable_chanels = cell(rs, 0, "VisableChanels");
    // The children are written in the order of this array. Cells are read by column name, so
    // reordering the select list does not disturb them. An empty FirstChanel or VisableChanels is
    // sent as "0".
    const std::pair<const char *, std::string> children[] = {
        {"PID", pid},
        {"AccountID", account},
        {"JID", cell(rs, 0, "JID")},
        {"UserName", cell(rs, 0, "UserName")},
        {"IsAdmin", is_admin},
        {"Email", cell(rs, 0, "Email")},
        {"AccountName", cell(rs, 0, "AccountName")},
        {"Domain", cell(rs, 0, "Domain")},
        {"EnterpriseId", cell(rs, 0, "EnterpriseId")},
        {"AssistantURL", cell(rs, 0, "AssistantURL")},
        {"Host", cell(rs, 0, "Host")},
        {"FirstChanel", first_chanel.empty() ? "0" : first_chanel},
        {"VisableChanels", visable_chanels.empty() ? "0" : visable_chanels},
        {"IMPwd", cell(rs, 0, "IMPassword")},
    };
    for (const auto &[name, text] : children) append_text(message, name, text);

    RecordSet modules;
    // The union drops duplicates, so a module ordered by both the enterprise and the user is
    // listed once. The condition OrderTypeID <> 1 belongs to the second select alone; type 1 can
    // still come from the enterprise's rows.
    std::string list_sql = std::string("SELECT distinct OrderTypeID from t_enterprise_assoc_channels ") +
                           " where AccountID = '" + sql_text(account) +
                           "' union SELECT OrderTypeID from t_user_assoc_channels " + " where pid = '" +
                           sql_text(pid) + "' and OrderTypeID <> 1";
    int n = conn->Select(list_sql, &modules);
    // "No ModuleIDList" says no module is ordered: not for a failed read.
    if (n < 0) return r_ERR;
    if (n > 0) {
        std::string list;
        // Walks the rows from last to first and ends each number with "#": rows 3, 5, 8 become
        // "8#5#3#". The closing "#" is part of the format.
        for (int i = n - 1; i >= 0; --i) list += cell(modules, i, 0) + "#";
        append_text(message, "ModuleIDList", list);
    }
    return r_DONE;
}

// Lists the channel accounts for the requested modules, first those assigned to the user, then
// those of the user's enterprise. A module found in both places appears twice.
extern "C" result get_access_fee(xmlnode x, const char *owner) {
    const char *module_list = xmlnode_get_tag_data(x, "Msg/ModuleID");
    const char *pid_text = xmlnode_get_tag_data(x, "Msg/PID");
    log_debug(ZONE, "get_access_fee");
    if (module_list == nullptr || *module_list == '\0' || pid_text == nullptr || *pid_text == '\0')
        return r_ERR;
    // The list goes into an SQL "in" list unquoted: module numbers only.  The
    // PID is a number too: a text such as "101x" would be read as user 101.
    if (!is_number_list(module_list) || !is_digits(pid_text)) return r_ERR;
    // Both texts go into the statements without sql_text, relying on the digit checks above. If
    // those checks are loosened, escaping has to be added here.
    std::string modules = module_list;
    std::string pid = pid_text;

    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);

    // Both statements return their five columns in the same order, since the loop below reads
    // cells by position for either result. Each is limited to 10 rows, so an answer has at most 20
    // modules.
    const std::string statements[] = {
        std::string("select t2.OrderTypeID, t1.Ext5, t1.Ext6, t1.Ext1, t1.Ext2 ") +
            "from t_supplier_channels t1, t_user_assoc_channels t2 " + "where t2.PID = '" + pid +
            "' and t1.IsDelete = 0 and t2.ChannelID = t1.ID " + " and t2.OrderTypeID in (" + modules +
            ") LIMIT 10",
        std::string("select t1.OrderTypeID, t1.Ext5, t1.Ext6, t1.Ext1, t1.Ext2 ") +
            "from t_enterprise_assoc_channels t1, t_user t2  " + "where t2.PID = '" + pid +
            "' and t2.AccountID = t1.AccountID" + " and t1.OrderTypeID in (" + modules + ") LIMIT 10",
    };
    RecordSet found[std::size(statements)];
    // Both selects finish before x is changed, so a failure in the second one leaves the request
    // untouched rather than half answered.
    for (size_t s = 0; s < std::size(statements); ++s)
        if (conn->Select(statements[s], &found[s]) < 0) return r_ERR;
    if (xmlnode first = first_element(x)) xmlnode_hide(first);
    xmlnode message = xmlnode_new_tag("Message");
    for (RecordSet &rs : found) {
        const int n = rs.GetRecordCount();
        for (int i = 0; i < n; ++i) {
            xmlnode module = xmlnode_insert_tag(message, "Module");
            append_text(module, "ModuleID", cell(rs, i, 0));
            append_text(module, "ModuleAccount", cell(rs, i, 1));
            append_text(module, "ModulePasswd", cell(rs, i, 2));
            append_text(module, "ModuleAccountEx1", cell(rs, i, 3));
            append_text(module, "ModuleAccountEX2", cell(rs, i, 4));
            append_text(module, "Memo", "");
        }
    }
    xmlnode_insert_tag_node(x, message);
    xmlnode_free(message);
    log_debug(ZONE, " request %s", xmlnode2str(x));
    return r_DONE;
}

// Writes the user's conference permission as text into the query element. A class other than
// "conference" is answered "0" without a select.
extern "C" result get_user_permission(xmlnode x, const char *owner) {
    xmlnode query = xmlnode_get_tag(x, "query");
    if (query == nullptr) return r_ERR;
    const char *klass = xmlnode_get_attrib(query, "class");

    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);

    // "0" also stands when the user has no t_user_account row for product 1; a row found replaces
    // it with its Status.
    std::string answer = "0";
    if (j_strcmp(klass, "conference") == 0) {
        RecordSet rs;
        std::string sql = std::string("select t2.Status from t_user t1,t_user_account t2 where t1.JID='") +
                          sql_text(owner) + "' and t1.PID=t2.PID and t2.ProductID='1' ";
        const int n = conn->Select(sql, &rs);
        if (n < 0) return r_ERR;
        if (n > 0) answer = cell(rs, 0, 0);
    }
    // A row whose Status reads as empty adds no text, so the query element then goes back without
    // an answer value.
    if (!answer.empty()) xmlnode_insert_cdata(query, answer.c_str(), static_cast<int>(answer.size()));
    return r_DONE;
}
