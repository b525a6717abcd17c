// JIDs: user@server/resource.  Parts are kept as written (no case change);
// comparisons ignore the case of user and server.
#include "jabberd.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr size_t kMaxPart = 1023;

// Nonempty, at most kMaxPart bytes, no control characters and none of `banned`.
bool valid_part(const char* s, size_t n, unsigned char lowest, const char* banned) {
    if (n == 0 || n > kMaxPart) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < lowest || c == 0x7f || std::strchr(banned, c)) return false;
    }
    return true;
}

bool valid_user(const char* s, size_t n) { return valid_part(s, n, 0x21, "\"&'/:<>@"); }
bool valid_server(const char* s, size_t n) { return valid_part(s, n, 0x21, "\"&'/<>@"); }
bool valid_resource(const char* s, size_t n) { return valid_part(s, n, 0x20, ""); }

char* pdup(pool p, const char* s, size_t n) {
    auto* r = static_cast<char*>(pmalloc(p, n + 1));
    std::memcpy(r, s, n);
    r[n] = '\0';
    return r;
}

int cmp_nocase(const char* a, const char* b) {
    if (!a && !b) return 0;
    if (!a || !b) return -1;
    return strcasecmp(a, b) == 0 ? 0 : -1;
}

int cmp_exact(const char* a, const char* b) {
    if (!a && !b) return 0;
    if (!a || !b) return -1;
    return std::strcmp(a, b) == 0 ? 0 : -1;
}

}  // namespace

extern "C" {

JAPI jid jid_new(pool p, const char* idstr) {
    if (!p || !idstr || !*idstr) return nullptr;
    const char* slash = std::strchr(idstr, '/');
    size_t head_len = slash ? static_cast<size_t>(slash - idstr) : std::strlen(idstr);
    const char* at = static_cast<const char*>(std::memchr(idstr, '@', head_len));
    const char* server = at ? at + 1 : idstr;
    size_t server_len = head_len - static_cast<size_t>(server - idstr);
    if (!valid_server(server, server_len)) return nullptr;
    if (at && !valid_user(idstr, static_cast<size_t>(at - idstr))) return nullptr;
    if (slash && !valid_resource(slash + 1, std::strlen(slash + 1))) return nullptr;

    auto* id = static_cast<jid>(pmalloco(p, sizeof(jid_struct)));
    id->p = p;
    id->server = pdup(p, server, server_len);
    if (at) id->user = pdup(p, idstr, static_cast<size_t>(at - idstr));
    if (slash) id->resource = pstrdup(p, slash + 1);
    return id;
}

JAPI void jid_set(jid id, const char* str, int item) {
    if (!id) return;
    size_t n = str ? std::strlen(str) : 0;
    switch (item) {
    case JID_RESOURCE:
        if (!str || !*str) id->resource = nullptr;
        else if (valid_resource(str, n)) id->resource = pstrdup(id->p, str);
        else return;
        break;
    case JID_USER:
        if (!str || !*str) id->user = nullptr;
        else if (valid_user(str, n)) id->user = pstrdup(id->p, str);
        else return;
        break;
    case JID_SERVER:
        if (str && valid_server(str, n)) id->server = pstrdup(id->p, str);
        else return;  // a JID always keeps a server
        break;
    default:
        return;
    }
    id->full = nullptr;
}

JAPI char* jid_full(jid id) {
    if (!id || !id->server) return nullptr;
    if (!id->full) {
        id->full = spools(id->p, id->user ? id->user : "", id->user ? "@" : "", id->server,
                          id->resource ? "/" : "", id->resource ? id->resource : "",
                          static_cast<char*>(nullptr));
    }
    return id->full;
}

JAPI int jid_cmpx(jid a, jid b, int parts) {
    if (!a || !b) return -1;
    if ((parts & JID_RESOURCE) && cmp_exact(a->resource, b->resource) != 0) return -1;
    if ((parts & JID_USER) && cmp_nocase(a->user, b->user) != 0) return -1;
    if ((parts & JID_SERVER) && cmp_nocase(a->server, b->server) != 0) return -1;
    return 0;
}

JAPI int jid_cmp(jid a, jid b) { return jid_cmpx(a, b, JID_USER | JID_SERVER | JID_RESOURCE); }

JAPI jid jid_user(jid a) {
    if (!a) return nullptr;
    auto* id = static_cast<jid>(pmalloco(a->p, sizeof(jid_struct)));
    id->p = a->p;
    id->user = a->user;
    id->server = a->server;
    return id;
}

}  // extern "C"
