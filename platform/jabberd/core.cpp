// The core: instances and their packet handlers, packets and delivery, beats,
// the worker queue, configuration lookup and served domains.  Everything runs
// on GNU Pth threads of one process, so no state here needs a lock.
#include "host.h"
#include "jabberd.h"

#include <dlfcn.h>
#include <pth.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

using jabberd::host::ReplyTo;

struct xdbcache_struct {
    instance i;
    xmlnode section;
};

struct mtq_struct {
    bool running = false;  // a job of this queue runs: the next one waits
    bool dead = false;     // its pool was freed
    int queued = 0;
};

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned kStack = 8u << 20;
#else
constexpr unsigned kStack = 2u << 20;
#endif
constexpr int kMaxWorkers = 16;

struct Handler {
    order o;
    phandler f;
    void* arg;
    bool active;
};

struct Instance {
    instance_struct pub{};
    xdbcache_struct cache{};
    std::vector<Handler> handlers;
};

struct Beat {
    int freq;
    beathandler f;
    void* arg;
    std::chrono::steady_clock::time_point due{};  // of its next call
    bool in_call = false;
    bool stop = false;
    bool orphan = false;  // the core let go of it while in a call: the call's thread frees it
};

struct Job {
    mtq q;
    mtq_callback f;
    void* arg;
};

struct Request {
    std::shared_ptr<ReplyTo> reply;
    bool answered = false;
};

struct Core {
    std::atomic<bool> pth_ready{false};
    pthread_t pth_thread{};  // the process thread Pth runs on, once pth_ready
    bool started = false;
    bool stopping = false;
    bool stop_begun = false;  // the host began its stop (begin_stop)
    jabberd::host::Options options;
    xmlnode config = nullptr;
    std::vector<std::unique_ptr<Instance>> instances;
    std::vector<Beat*> beats;
    pth_t beat_timer = nullptr;
    pth_mutex_t beat_mutex;
    pth_cond_t beat_changed;  // a beat came, or a call ended
    std::deque<Job> jobs;
    int workers = 0;
    int idle_workers = 0;
    int busy_workers = 0;
    pth_mutex_t mutex;
    pth_cond_t cond;
    std::unordered_map<pool, std::shared_ptr<Request>> pending;
    std::vector<pool> to_free;
    std::set<pool> to_free_set;
    jabberd::host::LineSink unsolicited;
    unsigned long long unsolicited_count = 0;  // numbers the packets delivered outside any request
    std::shared_ptr<jabberd::host::Outlet> outlet;
    pth_mutex_t out_mutex;
    pth_cond_t out_changed;  // a listener wrote lines or went
    struct ListenHook {
        instance i;
        listenhook f;
        void* arg;
    };
    std::vector<ListenHook> listen_hooks;
    struct HoldProbe {
        instance i;
        holdprobe f;
    };
    std::vector<HoldProbe> hold_probes;
    std::vector<std::string> hosts;
};

Core& core() {
    static Core* c = [] {
        auto* k = new Core;  // lives for the process: threads may outlast any scope
        pth_mutex_init(&k->mutex);
        pth_cond_init(&k->cond);
        pth_mutex_init(&k->beat_mutex);
        pth_cond_init(&k->beat_changed);
        pth_mutex_init(&k->out_mutex);
        pth_cond_init(&k->out_changed);
        return k;
    }();
    return *c;
}

void ensure_pth() {
    Core& c = core();
    if (c.pth_ready.load(std::memory_order_acquire)) return;
    pth_init();  // fails harmlessly when the program already did it
    c.pth_thread = pthread_self();
    c.pth_ready.store(true, std::memory_order_release);
}

Instance* instance_of(instance i) { return i ? static_cast<Instance*>(i->core) : nullptr; }

void defer_free(pool p) {
    Core& c = core();
    if (p && c.to_free_set.insert(p).second) c.to_free.push_back(p);
}

// --------------------------------------------------------------- requests

void request_pool_freed(void* arg) {
    Core& c = core();
    auto it = c.pending.find(static_cast<pool>(arg));
    if (it == c.pending.end()) return;
    std::shared_ptr<Request> req = it->second;
    c.pending.erase(it);
    req->reply->finished();
}

// ------------------------------------------------------------------ queue

bool take_job(Core& c, Job& out) {
    for (auto it = c.jobs.begin(); it != c.jobs.end(); ++it) {
        if (it->q && it->q->running) continue;
        out = *it;
        c.jobs.erase(it);
        if (out.q) {
            out.q->running = true;
            --out.q->queued;
        }
        return true;
    }
    return false;
}

void* worker_main(void*) {
    Core& c = core();
    for (;;) {
        Job job{};
        bool got = false;
        pth_mutex_acquire(&c.mutex, FALSE, nullptr);
        while (!c.stopping && !(got = take_job(c, job))) {
            ++c.idle_workers;
            pth_cond_await(&c.cond, &c.mutex, nullptr);
            --c.idle_workers;
        }
        pth_mutex_release(&c.mutex);
        if (!got) break;
        ++c.busy_workers;
        job.f(job.arg);
        --c.busy_workers;
        if (job.q) {
            job.q->running = false;
            if (job.q->dead && job.q->queued == 0) delete job.q;
            else if (job.q->queued > 0) pth_cond_notify(&c.cond, TRUE);
        }
        jabberd::host::reap();
    }
    --c.workers;
    return nullptr;
}

void queue_freed(void* arg) {
    Core& c = core();
    auto* q = static_cast<mtq>(arg);
    q->dead = true;
    c.jobs.erase(std::remove_if(c.jobs.begin(), c.jobs.end(), [q](const Job& j) { return j.q == q; }),
                 c.jobs.end());
    q->queued = 0;
    if (!q->running) delete q;
}

// ------------------------------------------------------------------ beats
//
// One thread keeps the time of every beat.  A beat that is due is called on a
// thread of its own, so that a long call holds up neither the timer nor the
// other beats; it is due again its period after that call ended.  (A thread
// per beat, napping between calls, would cost every scheduling round.)

using BeatClock = std::chrono::steady_clock;

void* beat_call_main(void* arg) {
    auto* b = static_cast<Beat*>(arg);
    Core& c = core();
    result r = b->f(b->arg);
    b->in_call = false;
    jabberd::host::reap();
    if (b->orphan) {
        delete b;
        return nullptr;
    }
    if (r == r_UNREG) b->stop = true;
    b->due = BeatClock::now() + std::chrono::seconds(b->freq);
    pth_cond_notify(&c.beat_changed, TRUE);
    return nullptr;
}

void* beat_timer_main(void*) {
    Core& c = core();
    while (!c.stopping) {
        const auto now = BeatClock::now();
        auto next = BeatClock::time_point::max();
        for (Beat* b : c.beats) {
            if (b->stop || b->in_call) continue;
            if (b->due <= now) {
                b->in_call = true;
                jabberd::host::spawn("beat", beat_call_main, b);
            } else {
                next = std::min(next, b->due);
            }
        }
        pth_event_t at = nullptr;
        if (next != BeatClock::time_point::max()) {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
            at = pth_event(PTH_EVENT_TIME,
                           pth_timeout(static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)));
        }
        pth_mutex_acquire(&c.beat_mutex, FALSE, nullptr);
        pth_cond_await(&c.beat_changed, &c.beat_mutex, at);
        pth_mutex_release(&c.beat_mutex);
        if (at) pth_event_free(at, PTH_FREE_THIS);
    }
    return nullptr;
}

void start_beat(Beat* b) {
    Core& c = core();
    b->due = BeatClock::now() + std::chrono::seconds(b->freq);
    if (!c.beat_timer) c.beat_timer = static_cast<pth_t>(jabberd::host::spawn("beats", beat_timer_main, nullptr));
    pth_cond_notify(&c.beat_changed, TRUE);
}

// ------------------------------------------------------------ configuration

std::string trim(const char* s) {
    std::string t = s ? s : "";
    size_t a = t.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = t.find_last_not_of(" \t\r\n");
    return t.substr(a, b - a + 1);
}

typedef void (*module_entry)(instance, xmlnode);

bool load_section(Core& c, xmlnode section, const std::string& base_dir, std::string* error) {
    auto inst = std::make_unique<Instance>();
    const char* id = xmlnode_get_attrib(section, "id");
    inst->pub.p = pool_new();
    inst->pub.id = pstrdup(inst->pub.p, id ? id : "xdb");
    inst->pub.xc = &inst->cache;
    inst->pub.type = p_XDB;
    inst->pub.core = inst.get();
    inst->cache.i = &inst->pub;
    inst->cache.section = section;
    Instance* raw = inst.get();
    c.instances.push_back(std::move(inst));

    xmlnode load = xmlnode_get_tag(section, "load");
    for (xmlnode m = xmlnode_get_firstchild(load); m; m = xmlnode_get_nextsibling(m)) {
        if (xmlnode_get_type(m) != NTYPE_TAG) continue;
        std::string name = xmlnode_get_name(m);
        std::string path = trim(xmlnode_get_data(m));
        if (!path.empty() && path[0] != '/' && !base_dir.empty()) {
            std::string candidate = base_dir + "/" + path;
            struct stat st;
            if (::stat(candidate.c_str(), &st) == 0) path = candidate;
        }
        if (path.empty()) {
            *error = "cannot load module " + name + ": no library named in its load entry";
            return false;
        }
        auto fail = [&](const char* why) {
            std::string reason = why ? why : "entry " + name + " not found";
            if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);  // names the path once
            *error = "cannot load module " + name + " from " + path + ": " + reason;
            return false;
        };
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!h) return fail(dlerror());
        dlerror();
        auto entry = reinterpret_cast<module_entry>(dlsym(h, name.c_str()));
        if (!entry) return fail(dlerror());
        log_debug(ZONE, "loading module %s from %s into instance %s", name.c_str(), path.c_str(), raw->pub.id);
        entry(&raw->pub, section);
    }
    return true;
}

}  // namespace

// =============================================================== host API

namespace jabberd::host {

JAPI void* spawn(const char* name, void* (*fn)(void*), void* arg, bool joinable) {
    ensure_pth();
    pth_attr_t a = pth_attr_new();
    pth_attr_set(a, PTH_ATTR_NAME, name ? name : "core");
    pth_attr_set(a, PTH_ATTR_STACK_SIZE, kStack);
    pth_attr_set(a, PTH_ATTR_JOINABLE, joinable ? TRUE : FALSE);
    pth_t t = pth_spawn(a, fn, arg);
    pth_attr_destroy(a);
    return t;
}

JAPI bool start(xmlnode config, const std::string& base_dir, const Options& options, std::string* error) {
    Core& c = core();
    std::string ignored;
    if (!error) error = &ignored;
    if (c.started) {
        *error = "the core is already running";
        xmlnode_free(config);
        return false;
    }
    if (!config || j_strcmp(xmlnode_get_name(config), "jabber") != 0) {
        *error = std::string("the configuration's root element is ") +
                 (config ? xmlnode_get_name(config) : "missing") + ", not jabber";
        xmlnode_free(config);
        return false;
    }
    ensure_pth();
    c.started = true;
    c.stopping = false;
    c.stop_begun = false;
    c.options = options;
    c.config = config;
    for (xmlnode s = xmlnode_get_firstchild(config); s; s = xmlnode_get_nextsibling(s)) {
        if (xmlnode_get_type(s) != NTYPE_TAG || j_strcmp(xmlnode_get_name(s), "xdb") != 0) continue;
        if (!load_section(c, s, base_dir, error)) {
            shutdown();
            return false;
        }
    }
    return true;
}

JAPI bool running() {
    Core& c = core();
    return c.started && !c.stopping;
}

JAPI void begin_stop() {
    Core& c = core();
    c.stop_begun = true;
    outlet_changed();
}

JAPI void dispatch(xmlnode packet, std::shared_ptr<ReplyTo> reply) {
    if (!packet || !reply) return;
    Core& c = core();
    pool p = xmlnode_pool(packet);
    auto req = std::make_shared<Request>();
    req->reply = std::move(reply);
    c.pending[p] = req;
    pool_cleanup(p, request_pool_freed, p);

    bool taken = false;
    result outcome = r_ERR;
    dpacket dp = running() ? dpacket_new(packet, nullptr) : nullptr;
    for (size_t n = 0; dp && !taken && n < c.instances.size(); ++n) {
        Instance* inst = c.instances[n].get();
        std::vector<Handler> chain = inst->handlers;  // handlers may register more
        for (const Handler& h : chain) {
            if (!h.active) continue;
            result r = h.f(&inst->pub, dp, h.arg);
            if (r == r_UNREG) {
                for (Handler& live : inst->handlers)
                    if (live.f == h.f && live.arg == h.arg && live.o == h.o) live.active = false;
                continue;
            }
            if (r == r_PASS || r == r_NONE) continue;
            taken = true;
            outcome = r;
            break;
        }
    }
    if (!taken || outcome == r_ERR) {
        auto it = c.pending.find(p);
        // still ours (not freed by the module) and not answered by a delivery
        if (it != c.pending.end() && it->second == req && !req->answered) {
            xmlnode_put_attrib(packet, "type", "error");
            req->answered = true;
            req->reply->answer(one_line(packet));
            defer_free(p);
        }
    }
    reap();
}

JAPI void set_unsolicited_sink(LineSink sink) { core().unsolicited = std::move(sink); }

JAPI void set_outlet(std::shared_ptr<Outlet> outlet) { core().outlet = std::move(outlet); }

JAPI void outlet_changed() {
    Core& c = core();
    if (c.pth_ready.load(std::memory_order_acquire)) pth_cond_notify(&c.out_changed, TRUE);
}

JAPI void listener_attached() {
    Core& c = core();
    if (!c.started || c.stopping) return;
    std::vector<Core::ListenHook> hooks = c.listen_hooks;  // a hook may register more
    for (const auto& h : hooks) h.f(h.arg);
    reap();
}

JAPI unsigned long long unsolicited_count() { return core().unsolicited_count; }

JAPI void reap() {
    Core& c = core();
    while (!c.to_free.empty()) {
        std::vector<pool> batch;
        batch.swap(c.to_free);
        c.to_free_set.clear();
        for (pool p : batch) pool_free(p);
    }
}

JAPI bool queue_idle() {
    Core& c = core();
    return c.jobs.empty() && c.busy_workers == 0;
}

JAPI size_t beat_count() { return core().beats.size(); }

JAPI int beat_period(size_t index) {
    Core& c = core();
    return index < c.beats.size() ? c.beats[index]->freq : 0;
}

JAPI int fire_beat(size_t index) {
    Core& c = core();
    if (index >= c.beats.size()) return -1;
    Beat* b = c.beats[index];
    result r = b->f(b->arg);
    reap();
    return r;
}

JAPI std::vector<std::string> served_hosts() { return core().hosts; }

JAPI void shutdown() {
    Core& c = core();
    if (!c.started) return;
    c.stopping = true;
    c.listen_hooks.clear();
    c.hold_probes.clear();
    for (Beat* b : c.beats) {
        b->stop = true;
        if (b->in_call) {
            b->orphan = true;  // ends after its call
            continue;
        }
        delete b;
    }
    if (c.beat_timer) pth_abort(c.beat_timer);  // parked in its wait: end it now
    c.beat_timer = nullptr;
    c.beats.clear();
    c.jobs.clear();
    pth_cond_notify(&c.cond, TRUE);
    reap();
    for (auto it = c.instances.rbegin(); it != c.instances.rend(); ++it) {
        pool p = (*it)->pub.p;
        (*it)->pub.p = nullptr;
        pool_free(p);
        (*it)->handlers.clear();
    }
    reap();
    c.instances.clear();
    xmlnode_free(c.config);
    c.config = nullptr;
    c.hosts.clear();
    c.started = false;
}

}  // namespace jabberd::host

// ========================================================= module interface

extern "C" {

JAPI dpacket dpacket_new(xmlnode x, const char* to) {
    if (!x || xmlnode_get_type(x) != NTYPE_TAG) return nullptr;
    const char* addr = to ? to : xmlnode_get_attrib(x, "to");
    pool p = xmlnode_pool(x);
    jid id = jid_new(p, addr);
    if (!id) return nullptr;
    auto* d = static_cast<dpacket>(pmalloco(p, sizeof(dpacket_struct)));
    d->x = x;
    d->p = p;
    d->id = id;
    d->host = id->server;
    const char* name = xmlnode_get_name(x);
    if (std::strcmp(name, "xdb") == 0) d->type = p_XDB;
    else if (std::strcmp(name, "log") == 0) d->type = p_LOG;
    else if (std::strcmp(name, "route") == 0) d->type = p_ROUTE;
    else d->type = p_NORM;
    return d;
}

JAPI void deliver(dpacket p, instance i) {
    (void)i;
    if (!p || !p->x) return;
    Core& c = core();
    pool owner = xmlnode_pool(p->x);
    std::string line = jabberd::host::one_line(p->x);
    auto it = c.pending.find(owner);
    if (it != c.pending.end() && !it->second->answered) {
        std::shared_ptr<Request> req = it->second;
        req->answered = true;
        req->reply->answer(line);
    } else if (c.unsolicited) {
        ++c.unsolicited_count;
        c.unsolicited(line);
    } else {
        ++c.unsolicited_count;
        log_debug(ZONE, "no listener; dropped %s", line.c_str());
    }
    defer_free(owner);
}

JAPI void register_phandler(instance id, order o, phandler f, void* arg) {
    Instance* inst = instance_of(id);
    if (!inst || !f) return;
    auto pos = std::upper_bound(inst->handlers.begin(), inst->handlers.end(), o,
                                [](order v, const Handler& h) { return v < h.o; });
    inst->handlers.insert(pos, Handler{o, f, arg, true});
}

JAPI int listeners_attached(void) {
    Core& c = core();
    if (c.outlet) return c.outlet->attached();
    return c.unsolicited ? 1 : 0;
}

JAPI void register_listen_hook(instance i, listenhook f, void* arg) {
    if (!i || !f) return;
    core().listen_hooks.push_back(Core::ListenHook{i, f, arg});
}

JAPI unsigned long long deliver_count(void) { return core().unsolicited_count; }

JAPI int jabberd_stopping(void) { return core().stop_begun ? 1 : 0; }

JAPI int deliver_await(unsigned long long first, unsigned long long last, int timeout_ms,
                       unsigned long long* left) {
    if (timeout_ms > 0) jabberd_wait_check("deliver_await");  // a look without a wait holds nobody up
    Core& c = core();
    unsigned long long ignored = 0;
    if (!left) left = &ignored;
    if (first == 0) first = 1;
    if (last < first) {
        *left = last;
        return 1;
    }
    if (!c.outlet) {  // the sink takes every line at once
        *left = c.unsolicited ? last : first - 1;
        return 1;
    }
    ensure_pth();
    if (timeout_ms < 0) timeout_ms = 0;
    pth_event_t limit = pth_event(PTH_EVENT_TIME, pth_timeout(timeout_ms / 1000, (timeout_ms % 1000) * 1000));
    int settled_now = 0;
    for (;;) {
        bool settled = false;
        *left = c.outlet->left_through(first, last, &settled);
        if (*left >= last || settled) {
            settled_now = 1;
            break;
        }
        if (!limit || pth_event_status(limit) == PTH_STATUS_OCCURRED) break;
        // Pth switches threads only in waits: no change comes between the
        // look above and this wait.
        pth_mutex_acquire(&c.out_mutex, FALSE, nullptr);
        pth_cond_await(&c.out_changed, &c.out_mutex, limit);
        pth_mutex_release(&c.out_mutex);
    }
    if (limit) pth_event_free(limit, PTH_FREE_THIS);
    return settled_now;
}

JAPI void register_beat(int freq, beathandler f, void* arg) {
    if (!f) return;
    Core& c = core();
    auto* b = new Beat{freq < 1 ? 1 : freq, f, arg};
    c.beats.push_back(b);
    if (c.started && !c.stopping && !c.options.manual_beats) start_beat(b);
}

JAPI mtq mtq_new(pool p) {
    auto* q = new mtq_struct;
    if (p) pool_cleanup(p, queue_freed, q);
    return q;
}

JAPI void mtq_send(mtq q, pool p, mtq_callback f, void* arg) {
    (void)p;
    if (!f || (q && q->dead)) return;
    Core& c = core();
    ensure_pth();
    c.jobs.push_back(Job{q, f, arg});
    if (q) ++q->queued;
    if (static_cast<int>(c.jobs.size()) > c.idle_workers && c.workers < kMaxWorkers) {
        ++c.workers;
        if (!jabberd::host::spawn("queue", worker_main, nullptr)) --c.workers;
    }
    pth_cond_notify(&c.cond, TRUE);
}

JAPI xmlnode xdb_get(xdbcache xc, jid owner, const char* ns) {
    if (!xc || !owner || !ns) return nullptr;
    if (j_strcmp(owner->user, "config") != 0 || j_strcmp(owner->server, "-internal") != 0) return nullptr;
    for (xmlnode n = xmlnode_get_firstchild(xc->section); n; n = xmlnode_get_nextsibling(n)) {
        if (xmlnode_get_type(n) == NTYPE_TAG && j_strcmp(xmlnode_get_attrib(n, "xmlns"), ns) == 0)
            return xmlnode_dup(n);
    }
    return nullptr;
}

JAPI int checkhost(const char* host, const char* type) {
    if (!host || !*host) return -1;
    Core& c = core();
    if (std::find(c.hosts.begin(), c.hosts.end(), host) != c.hosts.end()) return 0;
    c.hosts.emplace_back(host);
    log_notice(host, "now serving %s as %s", host, type ? type : "-");
    return 1;
}

JAPI void jabberd_yield(void) {
    ensure_pth();
    pth_yield(nullptr);
}

JAPI int jabberd_core_thread(void) {
    Core& c = core();
    return c.pth_ready.load(std::memory_order_acquire) && pthread_equal(c.pth_thread, pthread_self()) ? 1 : 0;
}

JAPI void register_hold_probe(instance i, holdprobe f) {
    if (!i || !f) return;
    core().hold_probes.push_back(Core::HoldProbe{i, f});
}

JAPI void jabberd_wait_check(const char* what) {
    static const bool enforced = [] {
        const char* rule = std::getenv("JABBERD_WAIT_RULE");
        return rule && std::strcmp(rule, "abort") == 0;
    }();
    if (!enforced) return;
    int held = 0;
    for (const auto& h : core().hold_probes) held += h.f();
    if (held == 0) return;
    // Straight to standard error, whatever log sink is set: the process ends now.
    std::fprintf(stderr, "wait rule broken: %s on a thread that holds %d pooled connection(s)\n",
                 what ? what : "a wait", held);
    std::fflush(stderr);
    std::abort();
}

JAPI void jabberd_pause(int ms) {
    jabberd_wait_check("pause");
    if (ms <= 0) return;
    if (jabberd_core_thread())
        pth_nap(pth_time(ms / 1000, (ms % 1000) * 1000));
    else
        usleep(static_cast<useconds_t>(ms) * 1000);
}

}  // extern "C"
