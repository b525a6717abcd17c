// ledgra: the storage module of didazura.  Shared header of the module's
// source units: the handler type `mcall`, the module state `ledgra_data`
// (one instance, `g_pxdb`), the records of its enterprise map, online-state
// queue and key/value cache, the registration functions and every handler
// the namespace dispatch reaches.  Table-name constants and text helpers
// come from ledgra_text.h.
#pragma once

#include <jabberd.h>

#include <list>
#include <map>
#include <string>

#include "ledgra_text.h"

class CBaseConnect;
class CBaseMutex;
class CDBConnectFactory;
class CDBConnectPool;

// Symbols other modules of the server reach by name (libledgra.so is built
// with hidden visibility; only these are exported).
#define LEDGRA_API __attribute__((visibility("default")))

// A storage handler: (request node, owner key) -> r_DONE when the answer is
// in the request node, r_ERR for a bad request or when the database could not
// answer (no connection, or a statement failed): a read that finds nothing
// answers r_DONE, one that could not look answers r_ERR.
typedef result (*mcall)(xmlnode x, const char *owner);

// One enterprise served by this server (key of the map: cEntDomain).
typedef struct enterprise_info {
    std::string strEntID;    // t_enterprise.AccountID
    std::string cEntDomain;  // t_enterprise.Domain
    std::string cEntName;    // t_enterprise.AccountName
    int nMaxOnline = 0;      // highest online count known for the day
} *PENTINFO;

// One queued online-state change.
typedef struct online_user_status {
    std::string jid;  // bare JID (owner key of the request that queued it)
    int status = 0;   // state as reported; 1 also records the login time
} *PONLINESTATUS;

// One entry of the key/value cache.  The record and its copy of the node
// live in `p`; freeing `p` frees the entry.  (`xdb_cache(i)` with an
// argument is the core's configuration-cache macro; the record is only
// ever named without a parenthesis after it.)
typedef struct xdb_cache {
    int alivetime;  // lifetime in seconds, counted from lasttime
    int lasttime;   // last store or read, Unix seconds
    xmlnode data;   // the entry's own copy of the stored node
    pool p;
} *pcachedata;

// The module state.  Exists from the start of the module entry until the
// clean-up; containers other than those named are unguarded (cooperative
// threads).
typedef struct ledgra_data {
    instance i = nullptr;           // instance the module was loaded into
    xmlnode cfg = nullptr;          // configuration block; owned
    char *host = nullptr;           // never set or read
    pool p = nullptr;               // the instance's own pool
    CDBConnectFactory *pFactory = nullptr;
    CDBConnectPool *pDbConnectPool = nullptr;  // block orbdb (orb5)
    CDBConnectPool *pQuillonDBPool = nullptr;  // block quillondb
    // One connection of its own on block orbdb's server, outside the pools
    // requests use: the claims of outside-message rows (MsgWorker.cpp).
    // Null when it did not open.
    CDBConnectPool *pClaimPool = nullptr;
    int nPSignTime = 300;           // signature window, seconds (psigntime)
    std::map<std::string, enterprise_info *> m_mapEntInfo;       // by Domain; owns
    std::list<online_user_status *> m_listOnlineStatus;          // ponlinemutex; owns
    std::string strOnlineTableName = "0";  // table of the day's online counts
    int nDataDay = -1;                     // day of month of the last enterprise load
    std::map<std::string, xdb_cache *> m_mapKeyValueCache;       // pcachemutex
    CBaseMutex *pcachemutex = nullptr;
    CBaseMutex *ponlinemutex = nullptr;
    std::string orb5name;       // database of block orbdb
    std::string quillondbname;  // database of block quillondb
    // Requests, beats and the clean-up running on this state; once closed by
    // the clean-up, the last of them to end frees it (a statement of one may
    // still wait when the clean-up stops waiting for its connection).
    int nInUse = 0;
    bool bClosed = false;  // cleaned up: nothing new starts on it
} *pxdbdata;

// The one module state; null before load and after clean-up.
extern pxdbdata g_pxdb;

// A free connection of the orbdb pool, locked for the caller (hold it in a
// CConnectLock); null without module state or when every one is busy.
CBaseConnect *GetConnect();

extern "C" {

// ---- entry, dispatch, clean-up
LEDGRA_API void ledgra(instance i, xmlnode x);
LEDGRA_API result xdb_packets(instance i, dpacket dp, void *arg);
LEDGRA_API void ledgra_cleanup(void *arg);
// Enters `f` under `ns` (both non-null; a later registration replaces).
// `ns` is not copied: pass a text that lives as long as the module.
LEDGRA_API void xdb_callback_register(const char *ns, mcall f, void *arg);
// Runs the handler of `ns` directly with (x, arg as owner key); r_ERR when
// none is registered.  Nothing is delivered.
LEDGRA_API result xdb_api_call(const char *ns, xmlnode x, void *arg);
LEDGRA_API void init_register_interface_other(void);
LEDGRA_API void init_register_operation(void);
// Opens a pool from an <orbdb>-like block and puts it in place of the orbdb
// pool once all its connections are open; a pool that cannot be opened leaves
// the old one serving and says why in one line on standard error.
LEDGRA_API void CreatConnectPool(xmlnode e, pool p);
// How long the clean-up (and a pool replacement) waits for connections that
// requests still hold before it leaves them to their holders, ending their
// sessions; 0 gives back the default, the statement limit and 5 s.
LEDGRA_API void ledgra_set_close_wait(int seconds);
LEDGRA_API void ClearDataCache(void);

// ---- registration functions of the handler families (storage/handlers/),
// called by the entry in this order.
LEDGRA_API void init_register_interface_personal(void);    // 19 namespaces
LEDGRA_API void init_register_interface_roster(void);      // 7
LEDGRA_API void init_register_interface_conference(void);  // 11
LEDGRA_API void init_register_interface_msg(void);         // 7
LEDGRA_API void init_register_interface_sipinfo(void);     // none

// ---- handlers reached through the dispatch table, in registration order
// account and profile store
LEDGRA_API result auth_opreation(xmlnode x, const char *owner);  // jabber:iq:auth, jabber:iq:auth:crypt
LEDGRA_API result get_access_auth(xmlnode x, const char *owner);
LEDGRA_API result get_access_account(xmlnode x, const char *owner);
LEDGRA_API result get_access_fee(xmlnode x, const char *owner);
LEDGRA_API result get_user_permission(xmlnode x, const char *owner);
LEDGRA_API result user_search(xmlnode x, const char *owner);
LEDGRA_API result get_vcard_contactdetails(xmlnode x, const char *owner);
LEDGRA_API result get_user_jid(xmlnode x, const char *owner);
LEDGRA_API result photo_opreation(xmlnode x, const char *owner);
LEDGRA_API result psign_opreation(xmlnode x, const char *owner);
LEDGRA_API result get_jid_by_loginname(xmlnode x, const char *owner);
LEDGRA_API result vcard_opreation(xmlnode x, const char *owner);
LEDGRA_API result private_opreation(xmlnode x, const char *owner);
LEDGRA_API result update_online_count(xmlnode x, const char *owner);
LEDGRA_API result last_opreation(xmlnode x, const char *owner);
LEDGRA_API result set_online_status(xmlnode x, const char *owner);
LEDGRA_API result SetAccessPwd(xmlnode x, const char *owner);
LEDGRA_API result GetUserName(xmlnode x, const char *owner);
// roster store
LEDGRA_API result get_roster_version(xmlnode x, const char *owner);
LEDGRA_API result remove_roster_item(xmlnode x, const char *owner);
LEDGRA_API result change_roster_sub(xmlnode x, const char *owner);
LEDGRA_API result get_roster_item(xmlnode x, const char *owner);
LEDGRA_API result get_service(xmlnode x, const char *owner);
LEDGRA_API result roster_opreation(xmlnode x, const char *owner);
LEDGRA_API result get_service_roster(xmlnode x, const char *owner);
// conference store
LEDGRA_API result get_conference_info(xmlnode x, const char *owner);
LEDGRA_API result get_signel_conference_info(xmlnode x, const char *owner);
LEDGRA_API result set_conference_info(xmlnode x, const char *owner);  // six namespaces
LEDGRA_API result get_conference_search(xmlnode x, const char *owner);
LEDGRA_API result get_conference_no(xmlnode x, const char *owner);
LEDGRA_API result get_conference_user(xmlnode x, const char *owner);
// offline messages, web notices, domains
LEDGRA_API result offline_opreation(xmlnode x, const char *owner);
LEDGRA_API result set_extmsg_status(xmlnode x, const char *owner);
LEDGRA_API result get_groupid(xmlnode x, const char *owner);
LEDGRA_API result get_group_jid(xmlnode x, const char *owner);
LEDGRA_API result get_domain(xmlnode x, const char *owner);
LEDGRA_API result get_domain_jid(xmlnode x, const char *owner);
LEDGRA_API result get_extmsg(xmlnode x, const char *owner);
// system information (jabber:iq:getsysinfo)
LEDGRA_API result get_sys_info(xmlnode x, const char *owner);

// ---- domain check and user purge, for other modules of the server
LEDGRA_API result checkdomain(xmlnode x);
LEDGRA_API result Clear_User(void *arg);

// ---- periodic jobs (registered by the entry; bodies in ledgra_jobs.cpp)
LEDGRA_API result xdb_clear_offline_msg(void *arg);  // every msgcleartime s
LEDGRA_API result ledgra_reconnect(void *arg);       // every pingtime s
LEDGRA_API result auto_check_domain(void *arg);      // every checkhost s
LEDGRA_API result check_data_cache(void *arg);       // every 300 s
LEDGRA_API result addto_mysql_db(void *arg);         // every 30 s
LEDGRA_API result Clear_User_Psign(void *arg);       // every psigncleartime s

// ---- key/value cache, for other modules of the server
LEDGRA_API void add_cache_data(const char *key, xmlnode x, int alivetime);
LEDGRA_API xmlnode get_cache_data(const char *key);
LEDGRA_API void removecache_data(const char *key);
LEDGRA_API void clear_cache_data(void);

}  // extern "C"

// ---- shared module state operations (ledgra_jobs.cpp)
void LoadEntInfo();          // enterprise map of this host; online-count table
void clear_online_status();  // empties t_user_online at load
void ClearEntInfo();         // frees and empties the enterprise map
void check_alive_data();     // expires key/value cache entries

// ---- conference tables (trans_data.cpp), run at load on the quillondb pool
int check_con_version();  // 0: t_conference_info missing (or no pool), 1 otherwise
int create_con_table();   // 5 created, 1 the rooms table existed already, 4 failed
int do_TransData();       // 5 ran, 4 no connection
int insert_coninfo(const std::string &strroomid, const std::string &strroomconfig,
                   const std::string &strlast_time, CBaseConnect *pConnect);
int insert_conroles(const std::string &strroomid, const std::string &strroomadmin,
                    const std::string &strroommember, CBaseConnect *pConnect);
