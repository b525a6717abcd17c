// ledgra: module entry, configuration, namespace dispatch and clean-up; the
// system-information handler, the domain check and the user purge.
#include "ledgra.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "BaseMutex.h"
#include "DBConnectFactory.h"
#include "DBConnectPool.h"
#include "DBWait.h"
#include "DataRecordSet.h"
#include "MsgWorker.h"
#include "ldsql_mysql.h"
#include "trans_data.h"

pxdbdata g_pxdb = nullptr;

namespace {

HASHTABLE call_hashtable = nullptr;  // namespace -> mcall; keys not copied
pool hash_pool = nullptr;            // the table's pool; never freed

const char kSysInfoNs[] = "jabber:iq:getsysinfo";

// The pools' order: a request that would hold connections of both takes its
// quillondb connection first.  The handlers hold one pool's connection only
// while they use it and give it back before they take the other's.
constexpr int kQuillonRank = 0;
constexpr int kOrbRank = 1;
// The claims' connection is taken for a statement or two, by a worker that
// may hold an orb5 connection meanwhile: after both.
constexpr int kClaimRank = 2;
// How long the clean-up waits for outside-message jobs to settle what they
// handed out (within the IM server's stop bound, after its listeners' flush).
constexpr int kOutsideJobsWaitMs = 10000;
// At a stop, how long each pool's close lets the statements still running
// finish before it ends them (a row lock's wait may last the server's lock
// wait), and how long it waits for their holders to answer and give the
// connections back: within the IM server's stop bound, after the above.
constexpr int kStopStatementsEndAfterMs = 500;
constexpr int kStopCloseWaitSeconds = 2;

int hash_ns(const void *key) { return str_hash_code(static_cast<const char *>(key)); }
int cmp_ns(const void *a, const void *b) {
    return j_strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

// Start-up failure: one line on standard output, exit code 1.  A detail that
// says why goes to standard error after it.
[[noreturn]] void fail_load(const char *line, const std::string &detail = std::string()) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (!detail.empty()) {
        std::fputs(detail.c_str(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    std::exit(1);
}

int cfg_int(const char *key, int def) {
    return j_atoi(xmlnode_get_tag_data(g_pxdb->cfg, key), def);
}

// The keys ip, port, user, pass, database, connnect of a pool block.
struct PoolSettings {
    std::string ip, user, pass, database;
    int port, count;
};

PoolSettings pool_settings(xmlnode e) {
    auto text = [e](const char *key) {
        const char *v = xmlnode_get_tag_data(e, key);
        return std::string(v ? v : "");
    };
    return {text("ip"), text("user"), text("pass"), text("database"),
            j_atoi(xmlnode_get_tag_data(e, "port"), 0), j_atoi(xmlnode_get_tag_data(e, "connnect"), 5)};
}

// Opens a pool of the given rank from a block.  -1 when a connection did not open.
int open_pool(xmlnode e, CDBConnectPool **slot, std::string *dbname, int rank) {
    *slot = new CDBConnectPool(g_pxdb->pFactory);
    (*slot)->SetRank(rank);
    const PoolSettings s = pool_settings(e);
    *dbname = s.database;
    return (*slot)->CreateConnect(s.ip, s.port, s.user, s.pass, s.database, s.count, DB_CONNECT_MYSQL);
}

// The claims' connection, on the server of an <orbdb> block, with no
// database of its own: user locks are the server's, and the database keeps
// the sessions of its configured pools.  Null when it did not open.
CDBConnectPool *open_claim_pool(xmlnode e) {
    auto *claims = new CDBConnectPool(g_pxdb->pFactory);
    claims->SetRank(kClaimRank);
    const PoolSettings s = pool_settings(e);
    if (claims->CreateConnect(s.ip, s.port, s.user, s.pass, "", 1, DB_CONNECT_MYSQL) == 0) return claims;
    delete claims;
    return nullptr;
}

int g_closeWaitSeconds = 0;  // ledgra_set_close_wait; 0: the pool's own default

// Closes and destroys a pool, waiting for the connections still held as
// ledgra_set_close_wait says.  At the server's stop the wait is short, and a
// statement that runs on past kStopStatementsEndAfterMs is ended, so that
// its request is answered with an error and the stop ends in its bound.
void close_pool(CDBConnectPool *pool) {
    if (!pool) return;
    if (g_closeWaitSeconds > 0) pool->m_nCloseWaitSeconds = g_closeWaitSeconds;
    if (jabberd_stopping()) {
        pool->m_nCloseWaitSeconds = std::min(pool->m_nCloseWaitSeconds, kStopCloseWaitSeconds);
        pool->m_nEndStatementsAfterMs = kStopStatementsEndAfterMs;
    }
    delete pool;
}

// Frees a state that the clean-up closed, once nothing runs on it.
void free_state(pxdbdata d) {
    delete d->pFactory;
    delete d->pcachemutex;
    delete d->ponlinemutex;
    for (auto &e : d->m_mapEntInfo) delete e.second;
    for (online_user_status *s : d->m_listOnlineStatus) delete s;
    for (auto &e : d->m_mapKeyValueCache)
        if (e.second) pool_free(e.second->p);
    xmlnode_free(d->cfg);
    if (g_pxdb == d) g_pxdb = nullptr;  // beats and queued jobs that still run find no state
    delete d;
}

// A request, beat or clean-up running on the module state: the state lives
// until the last of them ends.  Empty (nothing kept) when the module is not
// loaded or was cleaned up.
class StateUse {
public:
    StateUse() : d_(g_pxdb && !g_pxdb->bClosed ? g_pxdb : nullptr) {
        if (d_) ++d_->nInUse;
    }
    ~StateUse() {
        if (d_ && --d_->nInUse == 0 && d_->bClosed) free_state(d_);
    }
    StateUse(const StateUse &) = delete;
    StateUse &operator=(const StateUse &) = delete;

    explicit operator bool() const { return d_ != nullptr; }
    pxdbdata get() const { return d_; }

private:
    pxdbdata d_;
};

// A periodic job run only while the module state is open, which keeps it.
template <result (*Job)(void *)>
result while_loaded(void *arg) {
    StateUse use;
    return use ? Job(arg) : r_DONE;
}

// Why a pool of the block did not open: where it connects and MariaDB's answer
// to one more connection with the same settings (the pool keeps no error).
std::string pool_failure(xmlnode e) {
    const PoolSettings s = pool_settings(e);
    constexpr unsigned int kProbeSeconds = 10;
    LDSQL_MYSQL::sql_socket probe{};
    const int rc = LDSQL_MYSQL::sql_init_socket(&probe, s.ip.c_str(), s.port, s.user.c_str(), s.pass.c_str(),
                                                s.database.c_str(), kProbeSeconds);
    std::string why;
    if (rc == 0)
        why = "one connection opens now, but not all " + std::to_string(s.count) + " of the pool did";
    else if (probe.conn && probe.conn->inited)
        why = mysql_error(&probe.conn->conn);
    else
        why = "the MariaDB client could not be set up";
    LDSQL_MYSQL::sql_destroy_socket(&probe);
    return "ledgra: cannot connect to MariaDB at " + s.ip + " port " + std::to_string(s.port) + " as " + s.user +
           ", database " + s.database + ": " + why;
}

// Steps of the load that build the module state, both pools and the
// conference tables.
void init_connectpool(instance i, xmlnode cfg) {
    g_pxdb = new ledgra_data;
    g_pxdb->i = i;
    g_pxdb->cfg = cfg;
    g_pxdb->p = i->p;
    log_debug(ZONE, "init_data_connectpool");

    g_pxdb->pFactory = new CDBConnectFactory;
    g_pxdb->pcachemutex = new CBaseMutex;
    g_pxdb->ponlinemutex = new CBaseMutex;
    g_pxdb->m_mapKeyValueCache.clear();

    if (xmlnode e = xmlnode_get_tag(cfg, "orbdb")) {
        if (open_pool(e, &g_pxdb->pDbConnectPool, &g_pxdb->orb5name, kOrbRank) == -1) {
            log_debug(ZONE, "init_data_connectpool failed !");
            fail_load("ledgra 297 init_data_connectpool Fail......", pool_failure(e));
        }
        // Without it, outside messages for one user or the users online wait,
        // and fan-outs do not start: none goes out unclaimed.
        g_pxdb->pClaimPool = open_claim_pool(e);
        if (!g_pxdb->pClaimPool)
            log_warn("ledgra", "the connection for the claims of outside messages did not open: they wait");
        log_debug(ZONE, "init_data_connectpool complete");
    }
    if (xmlnode e = xmlnode_get_tag(cfg, "quillondb")) {
        if (open_pool(e, &g_pxdb->pQuillonDBPool, &g_pxdb->quillondbname, kQuillonRank) == -1) {
            log_debug(ZONE, "init_data_connectpool failed !");
            fail_load("ledgra 338 init_data_connectpool Fail......", pool_failure(e));
        }
        log_debug(ZONE, "init_data_connectpool complete");
    }

    // Conference tables: created (and the old rooms copied) when missing; a
    // roles table lost after the rooms table was made is created again.
    // Two hosts loading at once both find the tables missing: the one whose
    // creation finds the rooms table made by the other copies no rooms.
    bool created = true;
    if (check_con_version() == 0) {
        const int made = create_con_table();
        created = made != 4;
        if (made == 5) do_TransData();
    } else if (check_con_roles() == 0) {
        created = create_con_roles_table() != 4;
    }
    if (created && upgrade_con_tables() == 4)
        log_debug(ZONE, "conference tables kept in their older form\n");
    if (!created) {
        log_debug(ZONE, "create table t_conference_info or t_conference_roels error\n");
        fail_load("ledgra 360 create table t_conference_info or t_conference_roels error");
    }
}

// Owner key: user@server of the addressee without resource, else the host.
const char *owner_key(dpacket dp) {
    if (dp->id && dp->id->user) return spools(dp->p, dp->id->user, "@", dp->id->server, NULL);
    return dp->host;
}

mcall find_handler(const char *ns) {
    if (!ns || !call_hashtable) return nullptr;
    return reinterpret_cast<mcall>(ghash_get(call_hashtable, ns));
}

CBaseConnect *take(CDBConnectPool *p) { return p ? p->GetConnect() : nullptr; }

// A value for a single-quoted literal: the module's escaping.

}  // namespace

CBaseConnect *GetConnect() { return g_pxdb ? take(g_pxdb->pDbConnectPool) : nullptr; }

extern "C" {

void xdb_callback_register(const char *ns, mcall f, void *arg) {
    if (ns && f && call_hashtable) ghash_put(call_hashtable, ns, reinterpret_cast<void *>(f));
}

result xdb_api_call(const char *ns, xmlnode x, void *arg) {
    StateUse use;
    mcall f = use ? find_handler(ns) : nullptr;
    if (!f) return r_ERR;
    return f(x, static_cast<const char *>(arg));
}

void init_register_interface_other(void) { xdb_callback_register(kSysInfoNs, get_sys_info, 0); }

void init_register_operation(void) {
    init_register_interface_personal();
    init_register_interface_roster();
    init_register_interface_conference();
    init_register_interface_msg();
    xdb_callback_register(kSysInfoNs, get_sys_info, 0);
}

void ClearDataCache(void) {}

void ledgra_set_close_wait(int seconds) { g_closeWaitSeconds = seconds > 0 ? seconds : 0; }

void CreatConnectPool(xmlnode e, pool p) {
    StateUse use;
    if (!e || !use) return;
    pxdbdata d = use.get();
    // The new pool takes the old one's place once all its connections are
    // open; the old one is closed once the requests that hold its
    // connections gave them back.  One that cannot open leaves the old one.
    CDBConnectPool *fresh = nullptr;
    std::string name;
    if (open_pool(e, &fresh, &name, kOrbRank) == -1) {
        close_pool(fresh);
        log_debug(ZONE, "init_data_connectpool failed !");
        const std::string why = pool_failure(e);
        std::fprintf(stderr, "%s\n", why.c_str());
        std::fflush(stderr);
        return;
    }
    if (d->bClosed) {  // cleaned up while the connections opened
        close_pool(fresh);
        return;
    }
    CDBConnectPool *old = d->pDbConnectPool;
    d->pDbConnectPool = fresh;
    d->orb5name = name;
    log_debug(ZONE, "init_data_connectpool %s complete", name.c_str());
    close_pool(old);
}

result xdb_packets(instance i, dpacket dp, void *arg) {
    xmlnode x = dp->x;
    log_debug(ZONE, "handling xdb request %s", xmlnode2str(x));
    StateUse use;
    if (!use) return r_ERR;  // cleaned up
    mcall f = find_handler(xmlnode_get_attrib(x, "ns"));
    if (!f) return r_ERR;

    // An answer goes back to the sender: a request that names none, or that
    // is itself an answer, would come back to this module.
    const char *from = xmlnode_get_attrib(x, "from");
    const char *type = xmlnode_get_attrib(x, "type");
    if (!from || j_strcmp(type, "result") == 0 || j_strcmp(type, "error") == 0) return r_ERR;

    result r = f(x, owner_key(dp));
    if (r != r_DONE) return r;

    xmlnode_put_attrib(x, "type", "result");
    xmlnode_put_attrib(x, "to", from);
    xmlnode_put_attrib(x, "from", jid_full(dp->id));
    log_debug(ZONE, "handling xdb request %s", xmlnode2str(x));
    dpacket answer = dpacket_new(x, NULL);
    if (!answer) return r_ERR;
    deliver(answer, NULL);
    return r_DONE;
}

void ledgra_cleanup(void *arg) {
    log_debug(ZONE, "ledgra_cleanup");
    StateUse use;  // the state is freed when this and every request on it ended
    pxdbdata d = use.get();
    if (!d) return;
    // Outside-message jobs settle what they handed out while the pools serve
    // (at a stop the host has written it out or cut its listeners off).
    AwaitOutsideMessageJobs(kOutsideJobsWaitMs);
    d->bClosed = true;  // requests, beats and jobs that come now find no module
    d->p = nullptr;     // freed by the core after this

    // The pools are closed once the requests that hold their connections gave
    // them back; a connection held past the wait is left to its holder with
    // its session ended, so the holder's statement fails.
    CDBConnectPool *orb = d->pDbConnectPool;
    CDBConnectPool *quillon = d->pQuillonDBPool;
    CDBConnectPool *claims = d->pClaimPool;  // its session's end ends the claims left
    d->pDbConnectPool = nullptr;
    d->pQuillonDBPool = nullptr;
    d->pClaimPool = nullptr;
    close_pool(orb);
    close_pool(quillon);
    close_pool(claims);
    // At a stop, the requests whose statements the closes ended answer their
    // errors before the process ends: a request that gives its connection
    // back lets this thread run before it has answered.
    if (!jabberd_stopping()) return;
    const auto until = db_wait::Clock::now() + std::chrono::seconds(kStopCloseWaitSeconds);
    while (d->nInUse > 1 && db_wait::Clock::now() < until)
        db_wait::ForRelease(std::min(until, db_wait::Clock::now() + std::chrono::milliseconds(20)));
}

void ledgra(instance i, xmlnode x) {
    log_debug(ZONE, "ledgra loading");
    xmlnode cfg = xdb_get(xdb_cache(i), jid_new(xmlnode_pool(x), "config@-internal"),
                          "jabber:config:ledgra");
    init_connectpool(i, cfg);

    // The table lives for the life of the process; a later load into the same
    // process (after the earlier one was cleaned up) starts a fresh one.
    if (hash_pool) pool_free(hash_pool);
    hash_pool = pool_new();
    call_hashtable = ghash_create_pool(hash_pool, 5000, hash_ns, cmp_ns);

    init_register_interface_personal();
    init_register_interface_roster();
    init_register_interface_conference();
    init_register_interface_msg();
    xdb_callback_register(kSysInfoNs, get_sys_info, 0);
    init_register_interface_sipinfo();

    LoadEntInfo();
    clear_online_status();

    register_phandler(i, o_DELIVER, xdb_packets, NULL);
    // The core's waits ask which pooled connections their thread holds.
    register_hold_probe(i, [] { return CDBConnectPool::HeldByThisThread(); });

    register_beat(cfg_int("msgcleartime", 3600), while_loaded<xdb_clear_offline_msg>, NULL);
    register_beat(cfg_int("pingtime", 3600), while_loaded<ledgra_reconnect>, NULL);
    register_beat(cfg_int("checkhost", 300), while_loaded<auto_check_domain>, NULL);
    register_beat(300, while_loaded<check_data_cache>, NULL);
    register_beat(30, while_loaded<addto_mysql_db>, NULL);
    register_beat(cfg_int("psigncleartime", 300), while_loaded<Clear_User_Psign>, NULL);

    g_pxdb->nPSignTime = cfg_int("psigntime", 300);
    pool_cleanup(i->p, ledgra_cleanup, NULL);
    // Outside messages an earlier run left waiting, or in the middle of their
    // fan-out, go as soon as a listener takes them (now, when one is
    // attached) rather than with the next signal.
    register_listen_hook(i, TakeUpOnListener, NULL);
    TakeUpWaitingMsgs();
}

result get_sys_info(xmlnode x, const char *owner) {
    log_debug(ZONE, "checkdomain: %s", xmlnode2str(x));
    xmlnode type = xmlnode_get_tag(x, "type");
    const char *name = xmlnode_get_data(type);
    if (!type || !name) return r_ERR;
    CBaseConnect *c = g_pxdb ? take(g_pxdb->pQuillonDBPool) : nullptr;
    if (!c) return r_ERR;
    CConnectLock lock(c);

    RecordSet rs;
    std::string s = std::string("select data from ") + strimsytinfotable + " where type = '" +
                    sql_text(name) + "'";
    // A failed read is an error; only a type without a row answers nothing.
    const int n = c->Select(s.c_str(), &rs);
    if (n <= 0) return n == 0 ? r_DONE : r_ERR;
    std::string value = rs[0][0];
    xmlnode data = xmlnode_new_tag("data");
    if (!value.empty()) xmlnode_insert_cdata(data, value.c_str(), (int)value.size());
    xmlnode_insert_tag_node(type, data);
    xmlnode_free(data);
    return r_DONE;
}

result checkdomain(xmlnode x) {
    log_debug(ZONE, "checkdomain: %s", xmlnode2str(x));
    xmlnode domain = xmlnode_get_tag(x, "domain");
    const char *text = xmlnode_get_data(domain);
    if (!domain || !text) return r_ERR;
    StateUse use;
    CBaseConnect *c = use ? take(g_pxdb->pDbConnectPool) : nullptr;
    if (!c) return r_ERR;
    CConnectLock lock(c);

    std::string d = text;
    for (xmlnode f = xmlnode_get_firstchild(xmlnode_get_tag(g_pxdb->cfg, "domainfilter")); f;
         f = xmlnode_get_nextsibling(f)) {
        const char *prefix = xmlnode_get_type(f) == NTYPE_TAG ? xmlnode_get_data(f) : nullptr;
        if (!prefix) continue;
        if (std::strstr(text, prefix)) {
            d = std::string(text + std::strlen(prefix));
            break;
        }
    }
    xmlnode_hide(domain);

    RecordSet rs;
    std::string s = std::string("select Host from ") + strenterprisetable + " where Domain = '" +
                    sql_text(d) + "'";
    const int n = c->Select(s.c_str(), &rs);
    if (n <= 0) return n == 0 ? r_DONE : r_ERR;
    std::string host = rs[0][0];
    if (j_strcmp(host.c_str(), xmlnode_get_tag_data(g_pxdb->cfg, "domainhost")) == 0)
        xmlnode_insert_cdata(xmlnode_insert_tag(x, "host"), host.c_str(), (int)host.size());
    return r_DONE;
}

result Clear_User(void *arg) {
    if (std::time(nullptr) == (time_t)-1) return r_DONE;
    StateUse use;
    CBaseConnect *c = use ? GetConnect() : nullptr;
    if (!c) return r_DONE;
    CConnectLock lock(c);

    CTransaction transaction(c);
    RecordSet rs;
    // ExecQuery reads every result of the routine, so an error raised by a
    // later statement of it counts as a failed call.
    if (c->ExecQuery("CALL delete_user_proc()", &rs) == -1) return r_DONE;
    return transaction.Commit() == -1 ? r_ERR : r_DONE;
}

}  // extern "C"
