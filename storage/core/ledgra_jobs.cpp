// Periodic jobs of the module and the shared state they keep: enterprise
// map, online-state queue, key/value cache, signature-window sweep.  Every
// job returns r_DONE on every path, and at once when the module has been
// cleaned up.
#include "ledgra_jobs.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "../handlers/xdb_user.h"
#include "BaseMutex.h"
#include "DBConnectPool.h"
#include "DataRecordSet.h"

using xdb_user::is_digits;
using xdb_user::sql_text;

namespace {

std::atomic<time_t (*)(void)> g_clock{nullptr};

CBaseConnect *orb_connection() {
    return g_pxdb && g_pxdb->pDbConnectPool ? g_pxdb->pDbConnectPool->GetConnect() : nullptr;
}

CBaseConnect *quillon_connection() {
    return g_pxdb && g_pxdb->pQuillonDBPool ? g_pxdb->pQuillonDBPool->GetConnect() : nullptr;
}

const char *cfg_text(const char *key) {
    return g_pxdb ? xmlnode_get_tag_data(g_pxdb->cfg, key) : nullptr;
}

int local_day(time_t t) {
    struct tm tm;
    if (!localtime_r(&t, &tm)) return -1;
    return tm.tm_mday;
}

// A text between double quotes, escaped.
std::string dq(const std::string &v) { return "\"" + sql_text(v) + "\""; }

void free_map(std::map<std::string, enterprise_info *> &m) {
    for (auto &e : m) delete e.second;
    m.clear();
}

// Reads the enterprises of `host` into a new map and puts it in place of the
// module's map; false, with the old map left as it was, when no connection
// was free or the statement failed.
bool reload_enterprises(const char *host) {
    CBaseConnect *c = orb_connection();
    if (!c) return false;
    CConnectLock lock(c);
    RecordSet rs;
    int n = c->Select("select  AccountID,AccountName,Domain from " + strenterprisetable +
                          " where host= '" + sql_text(host) + "'",
                      &rs);
    if (n < 0) return false;
    std::map<std::string, enterprise_info *> fresh;
    for (int row = 0; row < n; ++row) {
        std::string domain = rs.GetFieldValue(row, "Domain");
        if (fresh.count(domain)) continue;  // the first one returned stays
        auto *e = new enterprise_info;
        e->strEntID = rs.GetFieldValue(row, "AccountID");
        e->cEntDomain = domain;
        e->cEntName = rs.GetFieldValue(row, "AccountName");
        fresh.emplace(domain, e);
    }
    free_map(g_pxdb->m_mapEntInfo);
    g_pxdb->m_mapEntInfo.swap(fresh);
    return true;
}

// Name of the table of the day's per-enterprise online counts; false when no
// connection was free.
bool reload_online_table() {
    CBaseConnect *c = quillon_connection();
    if (!c) return false;
    CConnectLock lock(c);
    RecordSet rs;
    int n = c->Select("select table_name from " + stronlineroutetable +
                          " order by start_time desc limit 0,1 ",
                      &rs);
    g_pxdb->strOnlineTableName = n > 0 ? rs.GetFieldValue(0, "table_name") : stronlinestable;
    return true;
}

// The enterprise map and the online-count table of this host, and the day
// they were loaded for.  The day is set only when both were read, so a run
// that could not read them is tried again by the next check.
bool load_enterprises() {
    if (!g_pxdb) return false;
    const char *host = cfg_text("domainhost");
    if (!host) return false;
    bool map_read = reload_enterprises(host);
    if (!reload_online_table() || !map_read) return false;
    g_pxdb->nDataDay = local_day(ledgra_now());
    return true;
}

// Frees a cache entry (its record and its copy live in its pool).
void drop_entry(xdb_cache *e) {
    if (e) pool_free(e->p);
}

}  // namespace

time_t ledgra_now() {
    time_t (*f)(void) = g_clock.load();
    return f ? f() : time(nullptr);
}

extern "C" {

void ledgra_set_clock(time_t (*now)(void)) { g_clock.store(now); }

namespace {

// Rows the offline expiry removes with one statement.
constexpr int kExpiryBatch = 500;

// One batch of the expiry: the keys of up to kExpiryBatch rows stored before
// `cutoff`, found through the time index by a read that locks nothing, then
// those rows deleted by their keys, so that the delete locks no row it keeps
// and waits for no open store of newer messages.  The rows deleted, -1 when a
// statement failed or no connection was free.
int expire_offline_batch(long long cutoff) {
    CBaseConnect *c = quillon_connection();
    if (!c) return -1;
    CConnectLock lock(c);
    const std::string older = " msg_time < " + std::to_string(cutoff);
    RecordSet rs;
    const int n = c->Select("select msg_index from " + strofflinemsgtable + " where" + older +
                                " order by msg_time limit " + std::to_string(kExpiryBatch),
                            &rs);
    if (n <= 0) return n;
    std::string keys;
    for (int row = 0; row < n; ++row)
        keys += (row ? "," : "") + std::to_string(j_atoi(xdb_user::cell(rs, row, 0).c_str(), 0));
    if (c->Delete("delete from  " + strofflinemsgtable + "  where msg_index in (" + keys + ") and" + older) == -1)
        return -1;
    return n;
}

}  // namespace

result xdb_clear_offline_msg(void *arg) {
    if (!g_pxdb) return r_DONE;
    const char *configured = cfg_text("maxofflinetime");
    std::string limit = configured ? configured : "86400";
    // Spliced as a number: anything but digits would make a broken statement.
    if (!is_digits(limit.c_str())) {
        log_debug(ZONE, "maxofflinetime '%s' is not a number: no offline message expires", limit.c_str());
        return r_DONE;
    }
    // A row expires when it was stored more than the limit before now.  A
    // limit beyond any number expires nothing.
    errno = 0;
    const long long seconds = std::strtoll(limit.c_str(), nullptr, 10);
    if (errno == ERANGE) return r_DONE;
    // Each batch takes a connection for its own statements only.
    const long long cutoff = static_cast<long long>(ledgra_now()) - seconds;
    while (expire_offline_batch(cutoff) == kExpiryBatch) {
    }
    return r_DONE;
}

result ledgra_reconnect(void *arg) {
    CBaseConnect *c = orb_connection();
    if (!c) return r_DONE;
    CConnectLock lock(c);
    c->Ping();
    return r_DONE;
}

result auto_check_domain(void *arg) {
    CBaseConnect *c = orb_connection();
    if (!c) return r_DONE;
    CConnectLock lock(c);
    const char *host = cfg_text("domainhost");
    if (!host) return r_DONE;
    RecordSet rs;
    int n = c->Select("select  b.Domain from " + strenterprisetable + " a," + t_auto_domain + " b" +
                          " where a.Domain=b.Domain and a.host='" + sql_text(host) + "'",
                      &rs);
    for (int row = 0; row < n; ++row) {
        std::string d = rs.GetFieldValue(row, "Domain");
        if (d.size() >= 2) checkhost(d.c_str(), "auth-server");
        c->Delete("delete from " + t_auto_domain + " where Domain='" + sql_text(d) + "'");
    }
    return r_DONE;
}

result check_data_cache(void *arg) {
    if (!g_pxdb) return r_DONE;
    time_t now = ledgra_now();
    if (now == static_cast<time_t>(-1)) return r_DONE;
    int day = local_day(now);
    if (g_pxdb->nDataDay == -1 || g_pxdb->nDataDay != day) {
        if (!cfg_text("domainhost")) {
            // Nothing to load: the day's peaks start again from nothing.
            g_pxdb->nDataDay = day;
            ClearEntInfo();
        } else {
            // The map is replaced only once the new one has been read; a
            // failed reload keeps the old map and is tried again next run.
            load_enterprises();
        }
    }
    check_alive_data();
    return r_DONE;
}

result addto_mysql_db(void *arg) {
    log_debug(ZONE, "addto_mysql_db");
    if (!g_pxdb) return r_DONE;
    // The queue is taken as it stands and written without its mutex, so that
    // states reported while the statements wait are queued at once; they go
    // behind the states kept for the next flush.
    std::list<online_user_status *> queued;
    {
        CMutexWaiter waiter(g_pxdb->ponlinemutex);
        queued.swap(g_pxdb->m_listOnlineStatus);
    }
    std::list<online_user_status *> kept;
    std::set<std::string> waiting;  // users with a kept state: their later states wait too
    bool no_connection = false;
    for (online_user_status *s : queued) {
        if (no_connection || waiting.count(s->jid)) {
            kept.push_back(s);
            continue;
        }
        CBaseConnect *c = orb_connection();
        if (!c) {
            // Kept for the next flush, in order, with every state after it.
            no_connection = true;
            kept.push_back(s);
            continue;
        }
        CConnectLock lock(c);
        std::string jid = sql_text(s->jid);
        RecordSet rs;
        int n = c->Select("select JID from t_user_online where JID = '" + jid + "' ", &rs);
        if (n < 0) {
            // Whether the row exists is unknown: an insert could duplicate it.
            waiting.insert(s->jid);
            kept.push_back(s);
            continue;
        }
        std::string status = std::to_string(s->status);
        if (n > 0)
            c->UpDate("update t_user_online set Status = " + dq(status) + "  where JID = " + dq(s->jid) + " ");
        else
            c->Insert("insert into t_user_online(JID, Status) values( " + dq(s->jid) + "," + dq(status) + " )");
        if (s->status == 1)
            c->UpDate("update t_user set LoginDate = now()  where JID = " + dq(s->jid) + " ");
        delete s;
    }
    if (!g_pxdb) {  // cleaned up while a statement waited
        for (online_user_status *s : kept) delete s;
        return r_DONE;
    }
    CMutexWaiter waiter(g_pxdb->ponlinemutex);
    g_pxdb->m_listOnlineStatus.splice(g_pxdb->m_listOnlineStatus.begin(), kept);
    return r_DONE;
}

result Clear_User_Psign(void *arg) {
    if (!g_pxdb) return r_DONE;
    time_t now = ledgra_now();
    int limit = g_pxdb->nPSignTime;
    std::lock_guard<std::mutex> guard(g_PSignMutex);
    for (auto it = g_arrPSign.begin(); it != g_arrPSign.end();) {
        if (now - it->second.lTime > limit)
            it = g_arrPSign.erase(it);
        else
            ++it;
    }
    return r_DONE;
}

void add_cache_data(const char *key, xmlnode x, int alivetime) {
    if (!g_pxdb || !key || !x) return;
    CMutexWaiter waiter(g_pxdb->pcachemutex);
    auto &cache = g_pxdb->m_mapKeyValueCache;
    auto old = cache.find(key);
    if (old != cache.end()) {
        drop_entry(old->second);
        cache.erase(old);
    }
    pool p = pool_new();
    auto *e = static_cast<xdb_cache *>(pmalloco(p, sizeof(xdb_cache)));
    if (!e) {
        pool_free(p);
        return;
    }
    e->p = p;
    e->data = xmlnode_dup_pool(p, x);
    e->alivetime = alivetime;
    e->lasttime = static_cast<int>(ledgra_now());
    cache[key] = e;
}

xmlnode get_cache_data(const char *key) {
    if (!g_pxdb || !key) return nullptr;
    CMutexWaiter waiter(g_pxdb->pcachemutex);
    auto it = g_pxdb->m_mapKeyValueCache.find(key);
    if (it == g_pxdb->m_mapKeyValueCache.end() || !it->second) return nullptr;
    it->second->lasttime = static_cast<int>(ledgra_now());
    return xmlnode_dup(it->second->data);
}

void removecache_data(const char *key) {
    if (!g_pxdb || !key) return;
    CMutexWaiter waiter(g_pxdb->pcachemutex);
    auto it = g_pxdb->m_mapKeyValueCache.find(key);
    if (it == g_pxdb->m_mapKeyValueCache.end()) return;
    drop_entry(it->second);
    g_pxdb->m_mapKeyValueCache.erase(it);
}

void clear_cache_data(void) {
    if (!g_pxdb) return;
    CMutexWaiter waiter(g_pxdb->pcachemutex);
    for (auto &e : g_pxdb->m_mapKeyValueCache) drop_entry(e.second);
    g_pxdb->m_mapKeyValueCache.clear();
}

}  // extern "C"

void LoadEntInfo() { load_enterprises(); }

void clear_online_status() {
    CBaseConnect *c = orb_connection();
    if (!c) return;
    CConnectLock lock(c);
    c->Delete(" delete from t_user_online ");
}

void ClearEntInfo() {
    if (!g_pxdb) return;
    free_map(g_pxdb->m_mapEntInfo);
}

void check_alive_data() {
    if (!g_pxdb) return;
    CMutexWaiter waiter(g_pxdb->pcachemutex);
    long long now = ledgra_now();
    auto &cache = g_pxdb->m_mapKeyValueCache;
    for (auto it = cache.begin(); it != cache.end();) {
        log_debug(ZONE, "check_alive_data");
        xdb_cache *e = it->second;
        if (e && now - e->lasttime > e->alivetime) {
            drop_entry(e);
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
}
