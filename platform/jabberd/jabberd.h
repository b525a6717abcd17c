/*
 * Server-core module interface of didazura: memory pools, XML nodes over
 * expat, JIDs, hash tables, small string helpers, packets and delivery,
 * packet-handler and beat registration, the worker queue, configuration
 * lookup, domain check and the debug log.
 *
 * C ABI; implemented in C++ inside libjabberd.so.  Threads are GNU Pth:
 * handlers, beats and queue jobs are cooperative threads of one process.
 * Pools, nodes, JIDs, hash tables, texts and the log may be used from any
 * thread (one thread per pool or table at a time); packets, delivery,
 * registration and the queue belong to the core's threads only.  Never hold a
 * process lock (a pthread mutex) across jabberd_yield() or any other wait
 * through Pth: the other threads run in the same process thread and would
 * wait for ever.
 */
#ifndef QUILLON_JABBERD_H
#define QUILLON_JABBERD_H

#include <stddef.h>
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define JAPI __attribute__((visibility("default")))
#define JPRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define JAPI
#define JPRINTF(f, a)
#endif

/* ------------------------------------------------------------------ pools */

typedef struct pool_struct *pool;
typedef void (*pool_cleaner)(void *arg);

/* A new pool.  `_pool_new` takes the creating site for diagnostics; the
 * macro `pool_new()` fills it in. */
JAPI pool _pool_new(const char *zone);
#define pool_new() _pool_new(NULL)
JAPI pool pool_heap(int size);
JAPI void *pmalloc(pool p, size_t size);
JAPI void *pmalloco(pool p, size_t size); /* zero-filled */
JAPI char *pstrdup(pool p, const char *src); /* NULL for NULL */
JAPI void pool_cleanup(pool p, pool_cleaner f, void *arg); /* run at pool_free, newest first */
JAPI void pool_free(pool p); /* harmless for NULL */
JAPI int pool_size(pool p);  /* bytes handed out */
/* Joins the texts that follow `p`, up to a NULL argument (or an argument equal
 * to `p` itself), into one pool text.  Use as spools(p, "a", b, "c", NULL); a
 * text that may be NULL must be replaced by "" first, or it ends the list. */
JAPI char *spools(pool p, ...);

/* ------------------------------------------------------------- xml nodes */

#define NTYPE_TAG 0
#define NTYPE_ATTRIB 1
#define NTYPE_CDATA 2

typedef struct xmlnode_t *xmlnode;

JAPI xmlnode xmlnode_new_tag(const char *name);             /* in a pool of its own */
JAPI xmlnode xmlnode_new_tag_pool(pool p, const char *name);
JAPI xmlnode xmlnode_insert_tag(xmlnode parent, const char *name); /* new last child */
JAPI xmlnode xmlnode_insert_cdata(xmlnode parent, const char *text, int size); /* size -1: strlen */
JAPI xmlnode xmlnode_insert_tag_node(xmlnode parent, xmlnode node); /* inserts a deep copy */
JAPI void xmlnode_insert_node(xmlnode parent, xmlnode node); /* copies node's children */
JAPI void xmlnode_put_attrib(xmlnode owner, const char *name, const char *value); /* NULL value: nothing */
JAPI char *xmlnode_get_attrib(xmlnode owner, const char *name);
JAPI void xmlnode_hide_attrib(xmlnode parent, const char *name);
/* First child element matching a name or a path: "a/b" descends,
 * "a?attr" needs the attribute, "a?attr=value" needs that value. */
JAPI xmlnode xmlnode_get_tag(xmlnode parent, const char *name);
JAPI char *xmlnode_get_tag_data(xmlnode parent, const char *name);
JAPI char *xmlnode_get_data(xmlnode node); /* first text child's text; a text node's own */
JAPI int xmlnode_get_datasz(xmlnode node);
JAPI xmlnode xmlnode_get_firstchild(xmlnode parent);
JAPI xmlnode xmlnode_get_lastchild(xmlnode parent);
JAPI xmlnode xmlnode_get_nextsibling(xmlnode sibling);
JAPI xmlnode xmlnode_get_prevsibling(xmlnode sibling);
JAPI xmlnode xmlnode_get_firstattrib(xmlnode parent);
JAPI xmlnode xmlnode_get_parent(xmlnode node);
JAPI char *xmlnode_get_name(xmlnode node);
JAPI int xmlnode_get_type(xmlnode node); /* NTYPE_*; -1 for NULL */
JAPI int xmlnode_has_children(xmlnode node);
JAPI void xmlnode_hide(xmlnode child); /* unlink from its parent */
JAPI xmlnode xmlnode_dup(xmlnode node); /* deep copy in a new pool */
JAPI xmlnode xmlnode_dup_pool(pool p, xmlnode node);
JAPI pool xmlnode_pool(xmlnode node);
JAPI void xmlnode_free(xmlnode node); /* frees the node's pool; harmless for NULL */
/* Parse exactly `len` bytes (len < 0: strlen).  NULL on empty or malformed text. */
JAPI xmlnode xmlnode_str(const char *text, int len);
JAPI xmlnode xmlnode_file(const char *file); /* NULL when missing or not well-formed */
JAPI char *xmlnode2str(xmlnode node);        /* serialised text in the node's pool */
JAPI int xmlnode2file(const char *file, xmlnode node); /* 1 ok, -1 error */
JAPI char *strescape(pool p, const char *buf); /* XML-escapes & < > ' " */

/* ------------------------------------------------------------------- jids */

typedef struct jid_struct {
    pool p;
    char *resource;
    char *user;
    char *server;
    char *full;
    struct jid_struct *next;
} *jid;

#define JID_RESOURCE 1
#define JID_USER 2
#define JID_SERVER 4

JAPI jid jid_new(pool p, const char *idstr); /* NULL when the text is no JID */
JAPI void jid_set(jid id, const char *str, int item); /* NULL str clears the item */
JAPI char *jid_full(jid id);
JAPI int jid_cmp(jid a, jid b);  /* 0 when equal */
JAPI int jid_cmpx(jid a, jid b, int parts);
JAPI jid jid_user(jid a); /* copy without resource */

/* ------------------------------------------------------------ hash tables */

typedef int (*KEYHASHFUNC)(const void *key);
typedef int (*KEYCOMPAREFUNC)(const void *key1, const void *key2);
typedef int (*ghash_walker)(void *user_data, const void *key, void *data);
typedef struct ghash_struct *HASHTABLE;

JAPI HASHTABLE ghash_create(int buckets, KEYHASHFUNC hash, KEYCOMPAREFUNC cmp);
JAPI HASHTABLE ghash_create_pool(pool p, int buckets, KEYHASHFUNC hash, KEYCOMPAREFUNC cmp);
JAPI void ghash_destroy(HASHTABLE tbl);
JAPI void *ghash_get(HASHTABLE tbl, const void *key);
JAPI int ghash_put(HASHTABLE tbl, const void *key, void *value); /* neither copied; replaces; 1 ok, 0 bad args */
JAPI int ghash_remove(HASHTABLE tbl, const void *key);             /* 1 removed, 0 absent */
/* Calls w for every pair; w returns nonzero to go on, 0 to stop (then the walk
 * returns 0, else 1).  w may remove the pair it is given, nothing else. */
JAPI int ghash_walk(HASHTABLE tbl, ghash_walker w, void *user_data);
JAPI int str_hash_code(const char *s);

/* ----------------------------------------------------------------- strings */

JAPI int j_strcmp(const char *a, const char *b);     /* 0 only when both exist and are equal */
JAPI int j_strcasecmp(const char *a, const char *b);
JAPI int j_strncmp(const char *a, const char *b, int i);
JAPI int j_strlen(const char *a);                    /* 0 for NULL */
JAPI int j_atoi(const char *a, int def);             /* def for NULL */
JAPI char *j_strdup(const char *str);                /* malloc'd; NULL for NULL */
/* New malloc'd text with every occurrence of `find` replaced; free() it.
 * NULL for a NULL text; a copy when `find` is NULL or empty. */
JAPI char *j_strreplace(const char *text, const char *find, const char *replacement);
/* Like snprintf, but returns the number of characters actually written. */
JAPI int ap_snprintf(char *buf, size_t len, const char *format, ...) JPRINTF(3, 4);
JAPI int ap_vsnprintf(char *buf, size_t len, const char *format, va_list ap);

/* ------------------------------------------------------------ debug log */

/* Debug output is on when didazura runs with --debug (or set_debug_flag). */
JAPI int get_debug_flag(void);
JAPI void set_debug_flag(int on);
/* "file:line" in a static per-thread buffer. */
JAPI char *zonestr(const char *file, int line);
#define ZONE zonestr(__FILE__, __LINE__)
JAPI void debug_log(const char *zone, const char *msgfmt, ...) JPRINTF(2, 3);
/* Writes a line to the core's log whatever the debug flag. */
JAPI void log_notice(const char *host, const char *msgfmt, ...) JPRINTF(2, 3);
JAPI void log_warn(const char *host, const char *msgfmt, ...) JPRINTF(2, 3);
JAPI void log_error(const char *host, const char *msgfmt, ...) JPRINTF(2, 3);
#define log_debug if (get_debug_flag()) debug_log

/* --------------------------------------------------- instances and packets */

typedef enum { r_UNREG = 0, r_NONE = 1, r_PASS = 2, r_LAST = 3, r_ERR = 4, r_DONE = 5 } result;
typedef enum { o_PRECOND = 0, o_COND = 1, o_PREDELIVER = 2, o_DELIVER = 3 } order;
typedef enum { p_NONE = 0, p_NORM = 1, p_XDB = 2, p_LOG = 3, p_ROUTE = 4 } ptype;

typedef struct xdbcache_struct *xdbcache;

typedef struct instance_struct {
    char *id;      /* the section's id attribute */
    pool p;        /* the instance's own pool, freed at shut-down */
    xdbcache xc;   /* configuration lookup (see xdb_get) */
    int type;      /* ptype of what it serves */
    void *core;    /* host-private */
} *instance;

/* The configuration cache of an instance, as the original interface names it. */
#define xdb_cache(i) ((i)->xc)

typedef struct dpacket_struct {
    char *host;  /* the addressee's server part */
    jid id;      /* addressee JID (the `to` of the node) */
    ptype type;
    pool p;      /* the node's pool */
    xmlnode x;
} *dpacket;

typedef result (*phandler)(instance id, dpacket p, void *arg);
typedef result (*beathandler)(void *arg);

/* A packet made of a node (the node's pool is the packet's).  NULL when the
 * node has no usable `to`.  `to` is taken from the node's attribute; the
 * second argument, when not NULL, overrides the addressee. */
JAPI dpacket dpacket_new(xmlnode x, const char *to);
/* Hands a packet to the core; the core owns it from then. */
JAPI void deliver(dpacket p, instance i);
JAPI void register_phandler(instance id, order o, phandler f, void *arg);
/* Runs f every `freq` seconds (at least 1) on a thread of its own. */
JAPI void register_beat(int freq, beathandler f, void *arg);

/* Listeners: what the packets delivered outside any request go to (the
 * host's listening clients).  Each such packet has a number, counted from 1
 * in the order the core handed them out; a packet has left the process once
 * a listener's socket took the whole of it. */
typedef void (*listenhook)(void *arg);
/* How many listeners are attached now. */
JAPI int listeners_attached(void);
/* Calls f(arg) on a core thread each time a listener attaches, until the
 * instance is freed. */
JAPI void register_listen_hook(instance i, listenhook f, void *arg);
/* The number of the last packet handed out so far (0 before the first). */
JAPI unsigned long long deliver_count(void);
/* Waits up to timeout_ms until packets first..last have each left the process
 * (every listener a packet was handed to wrote it) or no longer can (every
 * listener that had one and did not write it has gone or was cut off).
 * *left becomes the highest n (first - 1 when none) such that first..n have
 * all left.  Returns 1 when nothing more can change that, 0 when the time ran
 * out.  A timeout of 0 only looks: it never waits. */
JAPI int deliver_await(unsigned long long first, unsigned long long last, int timeout_ms,
                       unsigned long long *left);
/* 1 once the host began to stop: modules hand out nothing more, and what
 * they handed out before either leaves or is cut off within the host's stop
 * (deliver_await then settles), before their clean-ups run. */
JAPI int jabberd_stopping(void);

/* Worker queue. */
typedef struct mtq_struct *mtq;
typedef void (*mtq_callback)(void *arg);
JAPI mtq mtq_new(pool p);
/* Runs f(arg) later on a queue thread; q NULL: the shared queue. */
JAPI void mtq_send(mtq q, pool p, mtq_callback f, void *arg);

/* Configuration lookup: the element of namespace `ns` below the owner's
 * section ("config@-internal": the instance's own configuration node).
 * Returns a copy the caller frees with xmlnode_free, or NULL. */
JAPI xmlnode xdb_get(xdbcache xc, jid owner, const char *ns);

/* Makes the core serve a new domain with the given service type.  Returns 1
 * when the domain was added, 0 when it was already served, -1 on error. */
JAPI int checkhost(const char *host, const char *type);

/* The address a module sends to for "every user online". */
#define ANNOUNCE_ONLINE_ADDR "auth-server/announce/online"

/* Threads (GNU Pth): a cooperative yield for long jobs. */
JAPI void jabberd_yield(void);
/* Non-zero when the caller runs on the core's threads: the process thread the
 * core started GNU Pth on.  Such a caller waits through Pth (pth_wait on its
 * sockets, Pth conditions), so the core's other threads run meanwhile.  Zero
 * on every other process thread and before the core has started Pth: those
 * callers must block in the ordinary way. */
JAPI int jabberd_core_thread(void);

/* The wait rule: nothing waits on a listener, a pause or a retry while it
 * holds what others need (a database connection of a module's pool, a row
 * lock, an open transaction).  A module tells the core what the calling
 * thread holds with a probe; the core's waits (deliver_await,
 * jabberd_pause) ask every probe first.  Where the rule is enforced
 * (JABBERD_WAIT_RULE=abort in the environment, as the tests run the core),
 * a wait that finds something held logs what waited and ends the process
 * with abort(); elsewhere it goes on. */
typedef int (*holdprobe)(void); /* how many held things the calling thread holds */
/* Registers a probe until the instance is freed. */
JAPI void register_hold_probe(instance i, holdprobe f);
/* Called before any wait of its own (a retry's sleep, a pause) by the core
 * and by modules; `what` names the wait in the log. */
JAPI void jabberd_wait_check(const char *what);
/* Waits `ms` milliseconds after jabberd_wait_check("pause"): through Pth on
 * the core's threads, blocking elsewhere. */
JAPI void jabberd_pause(int ms);

#ifdef __cplusplus
}
#endif

#endif
