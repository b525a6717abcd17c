// Converter of the server core's file spool (one XML file per user) into the
// tables of the older organisation schema: roster, vCard, last logout and
// offline messages.  The run does not start it; do_search_dir is its entry.
// Every value goes into the statements escaped.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "msg_sql.h"
#include "tarnwick.h"

using tarnwick::escape_sql;
using tarnwick::safe_string;

namespace {

// A single-quoted, escaped literal.
std::string quoted(const char* value) { return "'" + escape_sql(safe_string(value)) + "'"; }
std::string quoted(const std::string& value) { return "'" + escape_sql(value) + "'"; }

// A connection of the user-database pool for the length of one routine.
class UserConnection {
public:
    UserConnection() {
        pool_ = g_pimport ? g_pimport->pUserDbConnectPool : nullptr;
        conn_ = pool_ ? pool_->GetConnect() : nullptr;
        if (!conn_) std::fprintf(stderr, "connect mysql error!\n");
    }
    ~UserConnection() {
        if (conn_) pool_->ReleaseConnect(conn_);
    }
    UserConnection(const UserConnection&) = delete;
    UserConnection& operator=(const UserConnection&) = delete;
    CBaseConnect* operator->() const { return conn_; }
    CBaseConnect* get() const { return conn_; }
    explicit operator bool() const { return conn_ != nullptr; }

    // The user's key in t_subaccount; empty when the query fails or finds no row.
    std::string pid(const std::string& jid) {
        RecordSet rs;
        if (conn_->Select("select PID from t_subaccount where JID = " + quoted(jid), &rs) <= 0) return {};
        return rs[0][0];
    }

private:
    CDBConnectPool* pool_;
    CBaseConnect* conn_;
};

// The text of the element at `path` under `node`, when that element exists.
bool element_text(xmlnode node, const char* path, std::string& text) {
    xmlnode x = xmlnode_get_tag(node, path);
    if (!x) return false;
    text = safe_string(xmlnode_get_data(x));
    return true;
}

// "col = 'value'" for each element present, joined by ",".
class Assignments {
public:
    void add(const char* column, xmlnode node, const char* path) {
        std::string text;
        if (node && element_text(node, path, text)) add(column, text);
    }
    void add(const char* column, const std::string& text) {
        if (!list_.empty()) list_ += ",";
        list_ += std::string(column) + " = " + quoted(text);
    }
    const std::string& text() const { return list_; }

private:
    std::string list_;
};

}  // namespace

bool set_roster(xmlnode roster, const std::string& jid) {
    UserConnection conn;
    if (!conn) return false;
    const std::string pid = conn.pid(jid);
    if (pid.empty()) return false;
    const std::string owner = quoted(jid);
    const char* ver = xmlnode_get_attrib(roster, "ver");
    std::vector<std::string> statements = {
        "delete from t_roster_item where owner_jid =" + owner,
        "delete from t_roster_group where owner_jid =" + owner,
        "update t_vcard_temp set roster_version = " + quoted(ver ? ver : "0") + " where owner_jid =" + owner,
    };
    for (xmlnode item = xmlnode_get_firstchild(roster); item; item = xmlnode_get_nextsibling(item)) {
        if (xmlnode_get_type(item) != NTYPE_TAG || j_strcmp(xmlnode_get_name(item), "item") != 0) continue;
        const std::string item_jid = quoted(xmlnode_get_attrib(item, "jid"));
        statements.push_back("insert into t_roster_item (PID,owner_jid,item_jid,item_name,subscription,ask) values (" +
                             quoted(pid) + "," + owner + "," + item_jid + "," +
                             quoted(xmlnode_get_attrib(item, "name")) + "," +
                             quoted(xmlnode_get_attrib(item, "subscription")) + "," +
                             quoted(xmlnode_get_attrib(item, "ask")) + ")");
        for (xmlnode g = xmlnode_get_firstchild(item); g; g = xmlnode_get_nextsibling(g)) {
            if (xmlnode_get_type(g) != NTYPE_TAG || j_strcmp(xmlnode_get_name(g), "group") != 0) continue;
            statements.push_back("insert into t_roster_group (PID,owner_jid,item_jid,item_group) values (" +
                                 quoted(pid) + "," + owner + "," + item_jid + "," +
                                 quoted(xmlnode_get_data(g)) + ")");
        }
    }
    CTransaction transaction(conn.get());
    if (transaction.Failed()) return false;
    for (const std::string& sql : statements)
        if (conn->UpDate(sql) != 0) return false;
    return transaction.Commit() == 0;
}

bool set_vcard(xmlnode vcard, const std::string& jid) {
    UserConnection conn;
    if (!conn || conn.pid(jid).empty()) return false;
    xmlnode work_adr = xmlnode_get_parent(xmlnode_get_tag(vcard, "ADR/WORK"));
    xmlnode home_adr = xmlnode_get_parent(xmlnode_get_tag(vcard, "ADR/HOME"));
    // Column and element of each value taken from the card, its work
    // address or its home address.
    enum From { kCard, kWork, kHome };
    static const struct {
        const char* column;
        From from;
        const char* path;
    } pairs[] = {
        {"c.UserName", kCard, "FN"},          {"c.Title", kCard, "TITLE"},
        {"a.NickName", kCard, "NICKNAME"},    {"a.BirthDay", kCard, "BDAY"},
        {"a.Memo", kCard, "DESC"},            {"b.given", kCard, "N/GIVEN"},
        {"b.family", kCard, "N/FAMILY"},      {"b.Person_url", kCard, "URL"},
        {"b.role", kCard, "ROLE"},            {"b.gender", kCard, "GENDER"},
        {"b.work_url", kCard, "WORKURL"},     {"b.org_unit", kCard, "ORG/ORGUNIT"},
        {"a.Country", kWork, "COUNTRY"},      {"a.Province", kWork, "REGION"},
        {"a.City", kWork, "LOCALITY"},        {"a.District", kWork, "PCODE"},
        {"a.Addr", kWork, "STREET"},          {"b.person_street", kHome, "STREET"},
        {"b.person_region", kHome, "REGION"}, {"b.person_localcity", kHome, "LOCALITY"},
        {"b.person_pcode", kHome, "PCODE"},   {"b.person_country", kHome, "COUNTRY"},
    };
    const xmlnode nodes[] = {vcard, work_adr, home_adr};
    Assignments set;
    for (const auto& p : pairs) set.add(p.column, nodes[p.from], p.path);
    set.add("b.p_sign", vcard, xmlnode_get_tag(vcard, "PSIGN") ? "PSIGN" : "ORG/PSIGN");
    std::string email;
    if (element_text(vcard, "EMAIL", email)) {
        if (email.empty()) element_text(vcard, "EMAIL/USERID", email);
        set.add("a.Email", email);
    }
    // Telephone numbers: the NUMBER of each TEL, by place (HOME before WORK)
    // and kind (FAX, VOICE, CELL).
    static const char* const kinds[] = {"FAX", "VOICE", "CELL"};
    static const char* const work_columns[] = {"a.Fax", "a.Tel", "a.Mobile"};
    static const char* const home_columns[] = {"b.person_fax", "b.person_voice", "b.person_cell"};
    for (xmlnode tel = xmlnode_get_firstchild(vcard); tel; tel = xmlnode_get_nextsibling(tel)) {
        if (xmlnode_get_type(tel) != NTYPE_TAG || j_strcmp(xmlnode_get_name(tel), "TEL") != 0) continue;
        const bool home = xmlnode_get_tag(tel, "HOME") != nullptr;
        if (!home && !xmlnode_get_tag(tel, "WORK")) continue;
        for (int k = 0; k < 3; ++k) {
            if (!xmlnode_get_tag(tel, kinds[k])) continue;
            set.add(home ? home_columns[k] : work_columns[k], safe_string(xmlnode_get_tag_data(tel, "NUMBER")));
            break;
        }
    }
    if (const char* ver = xmlnode_get_attrib(vcard, "ver")) set.add("b.Vcard_version", ver);
    if (set.text().empty()) return true;  // nothing to write
    return conn->UpDate(std::string("update ") + "t_subaccountinfo a,t_vcard_temp b,t_subaccount c" + " set " +
                        set.text() + " where b.owner_jid  =" + quoted(jid) +
                        " and  a.PID = b.PID and c.PID = b.PID") == 0;
}

bool set_last(xmlnode last, const std::string& jid) {
    const char* when = xmlnode_get_attrib(last, "last");
    if (!when) return false;
    UserConnection conn;
    if (!conn) return false;
    const std::string pid = conn.pid(jid);
    if (pid.empty()) return false;
    const std::string owner = quoted(jid);
    RecordSet rs;
    int found = conn->Select("select logout_time from t_logout where owner_jid =" + owner, &rs);
    if (found < 0) return false;
    if (found > 0)
        return conn->UpDate("update t_logout set logout_time = " + quoted(when) + " where owner_jid =" + owner) == 0;
    return conn->Insert("insert into t_logout (PID,owner_jid, logout_time ) value (" + quoted(pid) + "," + owner +
                        "," + quoted(when) + ")") == 0;
}

bool insert_offline_msg(xmlnode offline, const std::string& jid) {
    UserConnection conn;
    if (!conn) return false;
    const std::string pid = conn.pid(jid);
    if (pid.empty()) return false;
    char now[20];
    std::snprintf(now, sizeof now, "%d", static_cast<int>(std::time(nullptr)));
    bool ok = true;
    for (xmlnode m = xmlnode_get_firstchild(offline); m; m = xmlnode_get_nextsibling(m)) {
        if (xmlnode_get_type(m) != NTYPE_TAG || j_strcmp(xmlnode_get_name(m), "message") != 0) continue;
        std::string sql = std::string("insert into t_offline_msg ") + "(PID,owner_jid,msg_time,xml)" + " values " +
                          "(" + quoted(pid) + "," + quoted(jid) + "," + quoted(now) + "," +
                          quoted(xmlnode2str(m)) + ")";
        if (conn->Insert(sql) != 0) ok = false;
    }
    return ok;
}

void deal_xmlfile(const char* file) {
    xmlnode root = xmlnode_file(file);
    if (!root) {
        std::fprintf(stderr, "can not read %s: the file is missing or not well-formed\n", file);
        return;
    }
    // The user is the file's base name at the host named by its folder.
    std::string path = file;
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    name = name.substr(0, name.rfind('.'));
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::size_t up = folder.rfind('/');
    std::string host = up == std::string::npos ? folder : folder.substr(up + 1);
    const std::string jid = name + "@" + host;

    xmlnode vcard = nullptr, roster = nullptr, last = nullptr, offline = nullptr;
    for (xmlnode c = xmlnode_get_firstchild(root); c; c = xmlnode_get_nextsibling(c)) {
        if (xmlnode_get_type(c) != NTYPE_TAG) continue;
        const char* ns = xmlnode_get_attrib(c, "xmlns");
        if (j_strcmp(ns, "vcard-temp") == 0) vcard = c;
        else if (j_strcmp(ns, "jabber:iq:roster") == 0) roster = c;
        else if (j_strcmp(ns, "jabber:iq:last") == 0) last = c;
        else if (j_strcmp(ns, "jabber:x:offline") == 0) offline = c;
    }
    if (roster) set_roster(roster, jid);
    if (vcard) set_vcard(vcard, jid);
    if (last) set_last(last, jid);
    if (offline) insert_offline_msg(offline, jid);
    xmlnode_free(root);
}

void do_search_dir(const char* path) {
    DIR* dir = opendir(safe_string(path));
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        const std::string entry = std::string(path) + "/" + e->d_name;
        if (entry.size() > 1023) {
            std::fprintf(stderr, "skip %s: path longer than 1023 characters\n", entry.c_str());
            continue;
        }
        struct stat st;
        if (stat(entry.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            do_search_dir(entry.c_str());
            continue;
        }
        const char* dot = std::strchr(e->d_name, '.');
        if (!dot || std::strcmp(dot, ".xml") != 0) continue;
        std::printf("%s\n", entry.c_str());
        deal_xmlfile(entry.c_str());
    }
    closedir(dir);
}
