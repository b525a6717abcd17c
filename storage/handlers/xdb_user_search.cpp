// The user directory: free-text search with paging and a total count, and the
// lookups between login names, PIDs, JIDs and user names.  All on the orbdb
// pool; nothing is written.
#include "xdb_user.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace xdb_user;

namespace {

const char *const kSearchColumns =
    "c.LoginName,c.UserName,c.JID,a.NickName,a.Email,a.Title,b.AccountName,b.Domain,d.Name,e.gender,"
    "e.p_sign";

std::string search_tables() {
    return std::string(struserinfotable) + " a," + strenterprisetable + " b," + strusertable + " c," +
           strDepartment + " d ," + strvcardtable + " e";
}

// The leading signed decimal number of a text, 0 when it has none; values
// beyond the int range are clamped to it.
int leading_int(const char *text) {
    if (text == nullptr) return 0;
    errno = 0;
    long long v = strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// The group of text conditions for a search name.
std::string name_conditions(const std::string &name, const std::string &jid_pattern) {
    std::string n = like_text(name);
    return " and ( (c.UserName like  '%" + n + "%' or c.JID like '%" + like_text(jid_pattern) +
           "%' or c.LoginName like  '%" + n + "%')" + " or " + " a.NickName like '%" + n + "%'" +
           " or " + " e.p_sign like '%" + n + "%'" + " or " + " a.Title like '%" + n + "%'" + " or " +
           " a.TitleDesc like '%" + n + "%'" + " or " + " a.Email like '%" + n + "%'" + ")";
}

// The PIDs (as `m`) of the users whose texts match the name, each table
// searched on its own: the same conditions as the group above, split by the
// table they test.  Every row the group passes has its user here, since the
// search joins the tables on that user's PID; joined first, the set keeps the
// search from testing every user of the domain through three tables.
std::string matching_users(const std::string &name, const std::string &jid_pattern) {
    std::string n = like_text(name);
    return "(select c.PID from " + strusertable + " c where c.UserName like  '%" + n + "%' or c.JID like '%" +
           like_text(jid_pattern) + "%' or c.LoginName like  '%" + n + "%'" + " union select a.PID from " +
           struserinfotable + " a where a.NickName like '%" + n + "%' or a.Title like '%" + n +
           "%' or a.TitleDesc like '%" + n + "%' or a.Email like '%" + n + "%'" + " union select e.PID from " +
           strvcardtable + " e where e.p_sign like '%" + n + "%') m";
}

// The two-character pieces of a search name that every text it matches holds:
// the pairs of neighbouring characters (UTF-8 sequences) within each run
// between LIKE's wildcards "%" and "_", each once, at most `limit`, those that
// do not overlap first.  None for a name without two characters in a run.
std::vector<std::string> name_pieces(const std::string &name, std::size_t limit) {
    std::vector<std::string> near, overlapping;
    std::vector<std::size_t> starts;  // of the characters of the current run
    auto close_run = [&](std::size_t end) {
        for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
            const std::size_t to = i + 2 < starts.size() ? starts[i + 2] : end;
            std::string piece = name.substr(starts[i], to - starts[i]);
            auto &list = i % 2 == 0 ? near : overlapping;
            if (std::find(near.begin(), near.end(), piece) == near.end() &&
                std::find(overlapping.begin(), overlapping.end(), piece) == overlapping.end())
                list.push_back(std::move(piece));
        }
        starts.clear();
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '%' || c == '_') {
            close_run(i);
        } else if ((c & 0xC0) != 0x80) {
            starts.push_back(i);
        }
    }
    close_run(name.size());
    near.insert(near.end(), overlapping.begin(), overlapping.end());
    if (near.size() > limit) near.resize(limit);
    return near;
}

// The PIDs (as `m`) of the users that hold every piece of the search name in
// one of their texts: each piece is a key of the pieces table, so the server
// starts from the rarest piece and looks the others up per user ("distinct"
// keeps the set a table of its own, so the search's join order, which starts
// from it, does not decide the order of the pieces).  Every user a text of
// whom matches the name holds all of them.
std::string users_with_pieces(const std::vector<std::string> &pieces) {
    std::string sql = "(select distinct g0.PID from " + strsearchgramtable + " g0 where g0.gram = '" +
                      sql_text(pieces[0]) + "'";
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const std::string g = "g" + std::to_string(i);
        sql += " and exists (select 1 from " + strsearchgramtable + " " + g + " where " + g + ".gram = '" +
               sql_text(pieces[i]) + "' and " + g + ".PID = g0.PID)";
    }
    return sql + ") m";
}

// True when the triggers that keep the pieces table are all in place (a dump
// of the tables restored without them leaves the table behind the texts).
bool pieces_kept(CBaseConnect *conn) {
    std::string tables, names;
    for (const std::string &table : {strusertable, struserinfotable, strvcardtable}) {
        tables += (tables.empty() ? "'" : ",'") + table + "'";
        for (const char *event : {"ins", "upd", "del"})
            names += (names.empty() ? "'" : ",'") + table + "_search_grams_" + event + "'";
    }
    // The tables named, so that the server reads the triggers of those alone.
    RecordSet rs;
    return conn->Select("select count(*) as n from information_schema.TRIGGERS where TRIGGER_SCHEMA = database() "
                        "and EVENT_OBJECT_TABLE in (" + tables + ") and TRIGGER_NAME in (" + names + ")",
                        &rs) > 0 &&
           cell(rs, 0, "n") == "9";
}

// The count of a search's matches; "" when there is no row, nullopt when it
// cannot be read.
std::optional<std::string> count_matches(CBaseConnect *conn, const char *select, const std::string &from,
                                         const std::string &filter) {
    const std::string sql = select + std::string("count(*) as totalnum from ") + from + " " + filter;
    log_debug(ZONE, "user_search: %s", sql.c_str());
    RecordSet total;
    const int n = conn->Select(sql, &total);
    if (n < 0) return std::nullopt;
    return n > 0 ? cell(total, 0, "totalnum") : "";
}

void append_items(xmlnode answer, RecordSet &rs, int rows) {
    for (int i = 0; i < rows; ++i) {
        xmlnode item = xmlnode_insert_tag(answer, "item");
        xmlnode_put_attrib(item, "jid", cell(rs, i, "JID").c_str());
        append_text(item, "loginname", cell(rs, i, "LoginName"));
        append_text(item, "name", cell(rs, i, "UserName"));
        append_text(item, "nick", cell(rs, i, "NickName"));
        append_text(item, "email", cell(rs, i, "Email"));
        append_text(item, "Domain", cell(rs, i, "Domain"));
        append_text(item, "company", cell(rs, i, "AccountName"));
        append_text(item, "ORGUNIT", cell(rs, i, "Name"));
        const std::pair<const char *, const char *> optional[] = {
            {"TITLE", "Title"}, {"GENDER", "gender"}, {"PSIGN", "p_sign"}};
        for (const auto &[element, column] : optional) {
            std::string v = cell(rs, i, column);
            if (!v.empty()) append_text(item, element, v);
        }
    }
}

// What a search asks, as its <query> says.
struct SearchRequest {
    explicit SearchRequest(xmlnode query)
        : domain(xmlnode_get_tag_data(query, "domain")),
          name_text(xmlnode_get_tag_data(query, "name")),
          name(name_text ? name_text : ""),
          startno(xmlnode_get_attrib(query, "startno")),
          requestnum(xmlnode_get_attrib(query, "requestnum")),
          paged(startno != nullptr),
          jid_pattern(paged && domain != nullptr ? name + "@" + domain : name),
          // The first page counts its matches in the same statement.
          counted(paged && j_strcmp(startno, "0") == 0) {}

    const char *domain;
    const char *name_text;
    std::string name;
    const char *startno;
    const char *requestnum;
    bool paged;
    std::string jid_pattern;
    bool counted;
};

// The conditions of a search, from "where" on, before the join on the users
// that may match its name.
std::string search_filter(const SearchRequest &r) {
    // The paged form sets two blanks after "where" and ends with a blank.
    std::string filter = r.paged ? "where  " : "where ";
    if (r.domain != nullptr)
        filter += std::string("b.Domain ='") + sql_text(r.domain) + "'and a.AccountID = b.AccountID and c.PID =a.PID";
    else
        filter += "a.AccountID = b.AccountID and c.PID =a.PID";
    if (r.name_text != nullptr) filter += name_conditions(r.name, r.jid_pattern);
    return filter + " and " + " d.ID = c.DepartmentID  and e.owner_jid = c.JID and e.PID = c.PID" +
           (r.paged ? " " : "");
}

// With a name, the users that may match are found first and joined on their
// PIDs (the filter is kept whole, so exactly its rows come back): those
// holding every piece of the name, or, for a name without pieces or while the
// pieces are not kept, those whose texts match, table by table.  Sets `from`
// and completes `filter`.
void join_matching_users(CBaseConnect *conn, const SearchRequest &r, std::string &from, std::string &filter) {
    from = search_tables();
    if (r.name_text == nullptr) return;
    const std::vector<std::string> pieces = name_pieces(r.name, 6);
    const bool by_pieces = !pieces.empty() && pieces_kept(conn);
    from = (by_pieces ? users_with_pieces(pieces) : matching_users(r.name, r.jid_pattern)) + "," + from;
    filter += " and c.PID = m.PID";
}

// The answer in place of the request's <query>.
void write_answer(xmlnode x, xmlnode query, const SearchRequest &r, const std::optional<std::string> &total,
                  RecordSet &rs, int rows) {
    xmlnode_hide(query);
    xmlnode answer = xmlnode_insert_tag(x, "query");
    xmlnode_put_attrib(answer, "xmlns", "jabber:iq:search");
    if (r.paged) {
        xmlnode_put_attrib(answer, "startno", r.startno);
        xmlnode_put_attrib(answer, "requestnum", r.requestnum);
    }
    if (total && !total->empty()) xmlnode_put_attrib(answer, "totalnum", total->c_str());
    append_items(answer, rs, rows);
}

}  // namespace

extern "C" result user_search(xmlnode x, const char *owner) {
    log_debug(ZONE, "user_search: %s", xmlnode2str(x));
    xmlnode query = xmlnode_get_tag(x, "query");
    if (query == nullptr) return r_DONE;
    const SearchRequest r(query);
    std::string filter = search_filter(r);

    // A search that cannot run is an error, never "nobody found".
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);

    std::string from;
    join_matching_users(conn, r, from, filter);
    const char *select = r.name_text != nullptr ? "select straight_join " : "select ";
    std::string sql = select + std::string(kSearchColumns) + (r.counted ? ",count(*) over () as totalnum" : "") +
                      " from " + from + " " + filter;
    if (r.paged) {
        sql += " order by c.UserName limit " + std::to_string(leading_int(r.startno)) + "," +
               std::to_string(leading_int(r.requestnum));
    }
    log_debug(ZONE, "user_search: %s", sql.c_str());

    RecordSet rs;
    int rows = conn->Select(sql, &rs);
    // A page the request's offset or size makes malformed matches nothing.
    if (rows < 0 && !(r.paged && statement_malformed(conn))) return r_ERR;
    rows = std::max(rows, 0);
    std::optional<std::string> total;
    if (r.counted) {
        // A page without rows carries no count: the count is asked on its own.
        total = rows > 0 ? cell(rs, 0, "totalnum") : count_matches(conn, select, from, filter);
        if (!total) return r_ERR;
    }
    write_answer(x, query, r, total, rs, rows);
    return r_DONE;
}

extern "C" result get_jid_by_loginname(xmlnode x, const char *owner) {
    log_debug(ZONE, "get_jid_by_loginname: %s", xmlnode2str(x));
    xmlnode search = xmlnode_get_tag(x, "search");
    if (search == nullptr) return r_DONE;
    const char *login = xmlnode_get_attrib(search, "loginname");
    if (login == nullptr) return r_ERR;

    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    RecordSet rs;
    std::string sql = std::string("select jid from ") + strusertable + " where loginname = '" +
                      sql_text(login) + "'";
    int n = conn->Select(sql, &rs);
    if (n < 0) return r_ERR;
    for (int i = 0; i < n; ++i) append_text(search, "jid", cell(rs, i, 0));
    return r_DONE;
}

extern "C" result get_user_jid(xmlnode x, const char *owner) {
    jid id = owner ? jid_new(xmlnode_pool(x), owner) : nullptr;
    if (id == nullptr || id->user == nullptr || *id->user == '\0') return r_ERR;

    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    RecordSet rs;
    std::string sql = std::string("select JID from ") + strusertable + " where PID = '" +
                      sql_text(id->user) + "'";
    const int n = conn->Select(sql, &rs);
    if (n < 0) return r_ERR;
    if (n > 0) append_text(x, "jid", cell(rs, 0, "JID"));
    return r_DONE;
}

extern "C" result GetUserName(xmlnode x, const char *owner) {
    xmlnode temp = xmlnode_get_tag(x, "temp");
    const char *jid_text = temp ? xmlnode_get_attrib(temp, "jid") : nullptr;
    if (jid_text == nullptr || *jid_text == '\0') return r_ERR;

    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);
    RecordSet rs;
    std::string sql = std::string("select UserName from ") + strusertable + " where JID = '" +
                      sql_text(jid_text) + "'";
    const int n = conn->Select(sql, &rs);
    if (n < 0) return r_ERR;
    if (n > 0)
        xmlnode_put_attrib(temp, "UserName", cell(rs, 0, "UserName").c_str());
    return r_DONE;
}

extern "C" result get_vcard_contactdetails(xmlnode x, const char *owner) {
    log_debug(ZONE, "get_vcard: %s", xmlnode2str(x));
    CBaseConnect *conn = orb_connect();
    if (conn == nullptr) return r_ERR;
    CConnectLock lock(conn);

    xmlnode card = xmlnode_get_tag(x, "vCard");
    if (card == nullptr) card = xmlnode_get_tag(x, "VCARD");
    if (card == nullptr) return r_ERR;
    const char *group = xmlnode_get_attrib(card, "group");
    if (group == nullptr) return r_ERR;
    if (j_strcmp(group, "list") != 0) return r_DONE;

    std::string list;
    for (xmlnode c = xmlnode_get_firstchild(card); c; c = xmlnode_get_nextsibling(c)) {
        if (xmlnode_get_type(c) != NTYPE_TAG || j_strcmp(xmlnode_get_name(c), "item") != 0) continue;
        const char *jid_text = xmlnode_get_data(c);
        if (jid_text == nullptr) return r_ERR;
        list += "\"" + sql_text(jid_text) + "\",";
    }
    if (list.empty()) {
        xmlnode_hide(card);
        return r_DONE;
    }

    list.pop_back();
    RecordSet rs;
    std::string sql = std::string("select ") + "a.Tel,a.Mobile,a.Fax,a.Email,b.JID" + " from " +
                      struserinfotable + " a," + strusertable + " b" +
                      " where a.PID = b.PID and b.JID in (" + list + ")";
    int n = conn->Select(sql, &rs);
    if (n < 0) return r_ERR;
    xmlnode_hide(card);
    xmlnode answer = xmlnode_insert_tag(x, "vCard");
    for (int i = 0; i < n; ++i) {
        xmlnode item = xmlnode_insert_tag(answer, "item");
        xmlnode_put_attrib(item, "jid", cell(rs, i, "JID").c_str());
        append_text(item, "Email", cell(rs, i, "Email"));
        append_text(item, "Mobile", cell(rs, i, "Mobile"));
    }
    return r_DONE;
}
