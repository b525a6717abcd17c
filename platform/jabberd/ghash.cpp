// Chained hash tables whose keys and values are the caller's pointers.
#include "jabberd.h"

#include <vector>

namespace {
// One link of a bucket's chain. The key is borrowed, so it must stay valid and keep its hash for
// as long as the entry is in the table.
struct Entry {
    const void* key;
    void* value;
    Entry* next;
};
}  // namespace

struct ghash_struct {
    std::vector<Entry*> buckets;
    KEYHASHFUNC hash;
    KEYCOMPAREFUNC cmp;
    bool pool_owned = false;
};

namespace {

void clear(HASHTABLE t) {
    for (Entry*& head : t->buckets) {
        while (head) {
            Entry* next = head->next;
            delete head;
            head = next;
        }
    }
}

void destroy_from_pool(void* arg) {
    auto* t = static_cast<HASHTABLE>(arg);
    clear(t);
    delete t;
}

// Returns the address of the link that points to the matching entry, or of the null link ending
// the chain. Put can thus append and remove can unlink through it, with no special case for the
// head.
Entry** slot(HASHTABLE t, const void* key) {
    // Unsigned keeps the index in range for negative hashes: -1 becomes 4294967295, which modulo
    // 101 gives bucket 67.
    unsigned h = static_cast<unsigned>(t->hash(key));
    Entry** e = &t->buckets[h % t->buckets.size()];
    while (*e && t->cmp((*e)->key, key) != 0) e = &(*e)->next;
    return e;
}

}  // namespace

extern "C" {

JAPI int str_hash_code(const char* s) {
    if (!s) return 0;
    unsigned h = 2166136261u;  // FNV-1a
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(s); *c; ++c) {
        h ^= *c;
        h *= 16777619u;
    }
    return static_cast<int>(h & 0x7fffffffu);
}

JAPI HASHTABLE ghash_create(int buckets, KEYHASHFUNC hash, KEYCOMPAREFUNC cmp) {
    if (!hash || !cmp) return nullptr;
    auto* t = new ghash_struct;
    // The count is never zero, which slot() needs for its modulo, and it stays fixed, so chains
    // lengthen as entries are added.
    t->buckets.assign(buckets > 0 ? static_cast<size_t>(buckets) : 101, nullptr);
    t->hash = hash;
    t->cmp = cmp;
    return t;
}

JAPI HASHTABLE ghash_create_pool(pool p, int buckets, KEYHASHFUNC hash, KEYCOMPAREFUNC cmp) {
    HASHTABLE t = ghash_create(buckets, hash, cmp);
    if (t && p) {
        t->pool_owned = true;
        pool_cleanup(p, destroy_from_pool, t);
    }
    return t;
}

JAPI void ghash_destroy(HASHTABLE tbl) {
    if (!tbl) return;
    // The registered clean-up still holds this pointer, so deleting here would free the table
    // twice.
    if (tbl->pool_owned) {  // the pool frees it; only empty it now
        clear(tbl);
        return;
    }
    clear(tbl);
    delete tbl;
}

JAPI void* ghash_get(HASHTABLE tbl, const void* key) {
    if (!tbl || !key) return nullptr;
    Entry* e = *slot(tbl, key);
    // A stored null value looks the same as an absent key.
    return e ? e->value : nullptr;
}

JAPI int ghash_put(HASHTABLE tbl, const void* key, void* value) {
    if (!tbl || !key) return 0;
    Entry** e = slot(tbl, key);
    // The key pointer is replaced too, so the entry no longer refers to the old key's memory.
    if (*e) {
        (*e)->key = key;
        (*e)->value = value;
    } else {
        *e = new Entry{key, value, nullptr};
    }
    return 1;
}

JAPI int ghash_remove(HASHTABLE tbl, const void* key) {
    if (!tbl || !key) return 0;
    Entry** e = slot(tbl, key);
    if (!*e) return 0;
    Entry* gone = *e;
    *e = gone->next;
    delete gone;
    return 1;
}

// Pairs come in bucket order, not insertion order.
JAPI int ghash_walk(HASHTABLE tbl, ghash_walker w, void* user_data) {
    if (!tbl || !w) return 0;
    for (Entry* head : tbl->buckets) {
        for (Entry* e = head; e;) {
            Entry* next = e->next;  // the walker may remove the entry it is given
            if (!w(user_data, e->key, e->value)) return 0;
            e = next;
        }
    }
    return 1;
}

}  // extern "C"
