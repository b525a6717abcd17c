// Online status ("jabber:online:status") and daily online counts
// ("jabber:update:online").  A status change is only queued here; the
// periodic flush writes the queue.  Online counts keep the peak of each
// calendar day, for the whole server in t_online_counts and per enterprise
// in the table the module state names.  Neither handler adds anything to the
// request.
#include "xdb_user.h"

#include "BaseMutex.h"
#include "DBConnectPool.h"
#include "DataRecordSet.h"

#include <ctime>
#include <string>

using namespace xdb_user;

namespace {

// One report: its count, its local date and the attribute texts.
struct Report {
    int n = 0;
    std::string year, month, day;
    std::string counts, time;  // escaped for a quoted SQL text
    time_t when = 0;

    bool read(xmlnode e) {
        const char *c = xmlnode_get_attrib(e, "onlinecounts");
        const char *t = xmlnode_get_attrib(e, "time");
        if (c == nullptr || t == nullptr) return false;
        n = j_atoi(c, 0);
        when = static_cast<time_t>(j_atoi(t, 0));
        struct tm tm {};
        localtime_r(&when, &tm);
        year = std::to_string(tm.tm_year + 1900);
        month = std::to_string(tm.tm_mon + 1);
        day = std::to_string(tm.tm_mday);
        counts = sql_text(c);
        time = sql_text(t);
        return true;
    }

    std::string day_condition() const {
        return " day_year ='" + year + "' and day_month= '" + month + "' and day_day = '" + day + "'";
    }
};

result total_online(xmlnode total) {
    Report r;
    const bool complete = r.read(total);
    CBaseConnect *conn = quillon_connect();
    if (conn == nullptr) return r_DONE;
    CConnectLock lock(conn);
    if (!complete) return r_ERR;
    RecordSet rs;
    int rows = conn->Select("select day_count from " + strOnlineCounttable + " where" + r.day_condition(), &rs);
    if (rows > 0) {
        if (r.n > j_atoi(cell(rs, 0, 0).c_str(), 0))
            conn->UpDate("update " + strOnlineCounttable + " set day_count = '" + r.counts + "', add_time = '" +
                         r.time + "'" + " where " + r.day_condition());
        return r_DONE;
    }
    int rc = conn->Insert("insert into " + strOnlineCounttable + "  " +
                          "(day_year,day_month,day_day,day_count,add_time )" + " values " + "('" + r.year +
                          "','" + r.month + "','" + r.day + "','" + r.counts + "','" + r.time + "')");
    return rc == -1 ? r_ERR : r_DONE;
}

// The enterprise of a domain: from the map, else looked up in t_enterprise
// and added to the map.  Null when no enterprise has the domain or no
// connection was free.
enterprise_info *enterprise_of(const std::string &domain) {
    auto it = g_pxdb->m_mapEntInfo.find(domain);
    if (it != g_pxdb->m_mapEntInfo.end()) return it->second;
    CBaseConnect *orb = orb_connect();
    if (orb == nullptr) return nullptr;
    CConnectLock lock(orb);
    RecordSet rs;
    if (orb->Select("select  AccountID,AccountName from " + strenterprisetable + " where Domain= '" +
                        sql_text(domain) + "'",
                    &rs) <= 0 ||
        g_pxdb == nullptr)
        return nullptr;
    // While the lookup waited, another report may have put the domain in.
    auto [entry, added] = g_pxdb->m_mapEntInfo.emplace(domain, nullptr);
    if (!added) return entry->second;
    auto *e = new enterprise_info;
    e->strEntID = cell(rs, 0, "AccountID");
    e->cEntName = cell(rs, 0, "AccountName");
    entry->second = e;
    return e;
}

// The enterprise's login date: the local time of its first report of the day.
void set_login_date(const enterprise_info &e, time_t when) {
    CBaseConnect *orb = orb_connect();
    if (orb == nullptr) return;
    CConnectLock lock(orb);
    orb->UpDate("update  " + strenterprisetable + " set LoginDate=\"" + timestamp(when) +
                "\" where AccountID = '" + sql_text(e.strEntID) + "'");
}

// The day's peak the map knows for the domain's enterprise (-1 when it is
// not in the map), and the same set when it is in the map.
int known_peak(const std::string &domain) {
    if (g_pxdb == nullptr) return -1;
    auto it = g_pxdb->m_mapEntInfo.find(domain);
    return it != g_pxdb->m_mapEntInfo.end() && it->second != nullptr ? it->second->nMaxOnline : -1;
}

void set_known_peak(const std::string &domain, int n) {
    if (g_pxdb == nullptr) return;
    auto it = g_pxdb->m_mapEntInfo.find(domain);
    if (it != g_pxdb->m_mapEntInfo.end() && it->second != nullptr) it->second->nMaxOnline = n;
}

// Writes a report to the day's row of its enterprise on `conn`: raises the
// stored count, or inserts the row when the day has none.  The stored peak
// (the report's count once written), -1 when a statement failed; `inserted`
// tells whether the row was new.
int write_day(CBaseConnect *conn, const std::string &table, const Report &r, const enterprise_info &ent,
              const std::string &domain, bool &inserted) {
    const std::string id = sql_text(ent.strEntID);
    const std::string field = sql_text(domain);
    RecordSet rs;
    const int rows =
        conn->Select("select day_count from " + table + " where" + r.day_condition() + " and c_id = '" + id + "'", &rs);
    if (rows < 0) return -1;
    if (rows > 0) {
        const int stored = j_atoi(cell(rs, 0, 0).c_str(), 0);
        if (stored >= r.n) return stored;
        return conn->UpDate("update " + table + " set day_count = '" + r.counts + "', add_time = '" + r.time + "'" +
                            " where field = '" + field + "' and" + r.day_condition()) == -1
                   ? -1
                   : r.n;
    }
    inserted = true;
    return conn->Insert("insert into " + table + "  " +
                        "(c_id,field ,company_name,day_year,day_month,day_day,day_count,add_time )" + " values " +
                        "('" + id + "','" + field + "','" + sql_text(ent.cEntName) + "','" + r.year + "','" +
                        r.month + "','" + r.day + "','" + r.counts + "','" + r.time + "')") == -1
               ? -1
               : r.n;
}

// One enterprise's report, on one quillondb connection taken before the
// module changes what it remembers: a report whose take fails (every
// connection busy) or whose statement fails leaves the known peak as it
// was, so the next report of the day writes the row.  Meanwhile the known
// peak is the report's count, so that a report of no more that comes while
// this one waits returns early.  The connection is given back before an orb5
// one is taken for the login date of the day's first report.
void enterprise_online(xmlnode child) {
    Report r;
    if (!r.read(child)) return;
    std::string domain = xmlnode_get_name(child);
    enterprise_info *e = enterprise_of(domain);
    if (e == nullptr) return;
    if (r.n <= e->nMaxOnline && g_pxdb->nDataDay == j_atoi(r.day.c_str(), 0)) return;
    // The statements below wait for the server, and meanwhile the daily reload
    // may replace the map and free this entry: what they need is copied now,
    // and the known peak is set through the map.
    const enterprise_info ent = *e;
    const std::string table = g_pxdb->strOnlineTableName;
    bool inserted = false;
    {
        CBaseConnect *conn = quillon_connect();
        if (conn == nullptr) return;
        CConnectLock lock(conn);
        const int before = known_peak(domain);
        set_known_peak(domain, r.n);
        const int stored = write_day(conn, table, r, ent, domain, inserted);
        // A later report may have set a peak of its own meanwhile: only this
        // report's own is put back or corrected.
        if (known_peak(domain) == r.n) set_known_peak(domain, stored < 0 ? before : stored);
        if (stored < 0) return;
    }
    if (inserted) set_login_date(ent, r.when);
}

}  // namespace

extern "C" result set_online_status(xmlnode x, const char *owner) {
    if (no_owner(owner)) return r_ERR;
    log_debug(ZONE, "set_online_status");
    xmlnode s = xmlnode_get_tag(x, "OnlineStatus");
    // Without a state there is nothing to record: a bad request.
    if (s == nullptr || g_pxdb == nullptr) return r_ERR;
    auto *rec = new online_user_status;
    rec->jid = owner;
    // The decimal integer at the start of the text (leading blanks and a sign
    // allowed); 0 when it starts with no digit.
    rec->status = j_atoi(xmlnode_get_data(s), 0);
    CMutexWaiter waiter(g_pxdb->ponlinemutex);
    g_pxdb->m_listOnlineStatus.push_back(rec);
    return r_DONE;
}

extern "C" result update_online_count(xmlnode x, const char *owner) {
    if (x == nullptr) return r_ERR;
    xmlnode per_enterprise = xmlnode_get_tag(x, "maxusercount");
    xmlnode total = xmlnode_get_tag(x, "maxtotalonline");
    if (per_enterprise == nullptr && total == nullptr) return r_DONE;
    if (g_pxdb == nullptr) return r_DONE;
    if (total != nullptr) return total_online(total);

    for (xmlnode child = xmlnode_get_firstchild(per_enterprise); child != nullptr;
         child = xmlnode_get_nextsibling(child)) {
        if (xmlnode_get_type(child) == NTYPE_TAG) enterprise_online(child);
    }
    return r_DONE;
}
