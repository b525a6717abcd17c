// A small module for the core's tests.  Configuration (namespace "test:config"):
//   <beat>SECONDS</beat>   a beat that delivers <message to='beat@test' n='COUNT'/>
//   <marker>FILE</marker>  written ("cleaned") when the instance pool is freed
//   <loadwait>MS</loadwait> the load takes that long
// Requests by `ns`:
//   test:echo      answered with <echo owner='OWNER' host='HOST' order='...'/>
//   test:error     r_ERR;  test:pass: r_PASS (no one else takes it)
//   test:job       answered later by a queue job that yields (pth_yield) until test:poke came
//                  (attribute poked='yes'), or 5 s passed (poked='no')
//   test:poke      sets the flag test:job waits for; answered at once
//   test:hold      kept and never answered
//   test:announce  delivers <message to='auth-server/announce/online'>TEXT</message>
//                  (TEXT from the request's attribute text), then answers
//   test:host      checkhost(attribute host, "auth-server"), the result in attribute r
//   test:config    answers with the configuration block; checks that xdb_get
//                  hands out copies (attribute copies='yes')
//   test:wait      waits 10 ms (attribute wait: 'await' in deliver_await, else
//                  'pause' in jabberd_pause), holding a thing its hold probe
//                  counts while attribute held='yes', then answers
#include "jabberd.h"

#include <pth.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

bool g_poked = false;
int g_held = 0;  // what the module's hold probe answers
int g_beats = 0;
xmlnode g_cfg = nullptr;

void answer(instance i, dpacket dp) {
    xmlnode x = dp->x;
    const char* from = xmlnode_get_attrib(x, "from");
    xmlnode_put_attrib(x, "type", "result");
    xmlnode_put_attrib(x, "to", from ? from : "");
    xmlnode_put_attrib(x, "from", jid_full(dp->id));
    deliver(dpacket_new(x, nullptr), i);
}

struct Job {
    instance i;
    dpacket dp;
};

void job_main(void* arg) {
    auto* job = static_cast<Job*>(arg);
    std::time_t until = std::time(nullptr) + 5;
    int yields = 0;
    while (!g_poked && std::time(nullptr) < until) {
        pth_yield(nullptr);  // the module calls GNU Pth itself
        ++yields;
    }
    xmlnode_put_attrib(job->dp->x, "poked", g_poked ? "yes" : "no");
    answer(job->i, job->dp);
}

result precond(instance i, dpacket dp, void* arg) {
    xmlnode_put_attrib(dp->x, "seen", "precond");
    return r_PASS;
}

result handle(instance i, dpacket dp, void* arg) {
    const char* ns = xmlnode_get_attrib(dp->x, "ns");
    std::string n = ns ? ns : "";
    if (n == "test:echo") {
        xmlnode e = xmlnode_insert_tag(dp->x, "echo");
        std::string owner = dp->id->user ? std::string(dp->id->user) + "@" + dp->id->server : dp->host;
        xmlnode_put_attrib(e, "owner", owner.c_str());
        xmlnode_put_attrib(e, "host", dp->host);
        xmlnode_put_attrib(e, "instance", i->id);
        answer(i, dp);
        return r_DONE;
    }
    if (n == "test:error") return r_ERR;
    if (n == "test:hold") return r_DONE;  // the packet stays with the module
    if (n == "test:job") {
        g_poked = false;
        Job* job = static_cast<Job*>(pmalloco(dp->p, sizeof(Job)));
        job->i = i;
        job->dp = dp;
        mtq_send(nullptr, dp->p, job_main, job);
        return r_DONE;
    }
    if (n == "test:poke") {
        g_poked = true;
        answer(i, dp);
        return r_DONE;
    }
    if (n == "test:announce") {
        xmlnode m = xmlnode_new_tag("message");
        xmlnode_put_attrib(m, "to", ANNOUNCE_ONLINE_ADDR);
        const char* text = xmlnode_get_attrib(dp->x, "text");
        xmlnode_insert_cdata(m, text ? text : "", -1);
        deliver(dpacket_new(m, nullptr), i);
        answer(i, dp);
        return r_DONE;
    }
    if (n == "test:wait") {
        g_held = j_strcmp(xmlnode_get_attrib(dp->x, "held"), "yes") == 0 ? 1 : 0;
        if (j_strcmp(xmlnode_get_attrib(dp->x, "wait"), "await") == 0) {
            unsigned long long left = 0;
            deliver_await(deliver_count() + 1, deliver_count() + 1, 10, &left);
        } else {
            jabberd_pause(10);
        }
        g_held = 0;
        answer(i, dp);
        return r_DONE;
    }
    if (n == "test:host") {
        char r[16];
        ap_snprintf(r, sizeof r, "%d", checkhost(xmlnode_get_attrib(dp->x, "host"), "auth-server"));
        xmlnode_put_attrib(dp->x, "r", r);
        answer(i, dp);
        return r_DONE;
    }
    if (n == "test:config") {
        jid owner = jid_new(dp->p, "config@-internal");
        xmlnode a = xdb_get(xdb_cache(i), owner, "test:config");
        xmlnode_put_attrib(a, "changed", "1");
        xmlnode b = xdb_get(xdb_cache(i), owner, "test:config");
        xmlnode_put_attrib(dp->x, "copies", xmlnode_get_attrib(b, "changed") ? "no" : "yes");
        xmlnode_insert_tag_node(dp->x, b);
        xmlnode_free(a);
        xmlnode_free(b);
        answer(i, dp);
        return r_DONE;
    }
    return r_PASS;
}

result beat(void* arg) {
    xmlnode m = xmlnode_new_tag("message");
    xmlnode_put_attrib(m, "to", "beat@test");
    char n[16];
    ap_snprintf(n, sizeof n, "%d", ++g_beats);
    xmlnode_put_attrib(m, "n", n);
    deliver(dpacket_new(m, nullptr), nullptr);
    return r_DONE;
}

void cleanup(void* arg) {
    const char* file = xmlnode_get_tag_data(g_cfg, "marker");
    if (file) {
        if (FILE* f = std::fopen(file, "w")) {
            std::fputs("cleaned\n", f);
            std::fclose(f);
        }
    }
    xmlnode_free(g_cfg);
    g_cfg = nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void testmod(instance i, xmlnode x) {
    log_debug(ZONE, "testmod loading");
    g_cfg = xdb_get(xdb_cache(i), jid_new(xmlnode_pool(x), "config@-internal"), "test:config");
    g_beats = 0;
    register_phandler(i, o_DELIVER, handle, nullptr);
    register_phandler(i, o_PRECOND, precond, nullptr);  // runs first although registered later
    register_hold_probe(i, [] { return g_held; });
    if (const char* b = xmlnode_get_tag_data(g_cfg, "beat")) register_beat(j_atoi(b, 1), beat, nullptr);
    if (const char* w = xmlnode_get_tag_data(g_cfg, "loadwait")) {
        const long ms = j_atoi(w, 0);
        timespec t{ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&t, &t) != 0) {
        }
    }
    pool_cleanup(i->p, cleanup, nullptr);
}
