// Memory pools: every allocation lives until the pool is freed; clean-up
// functions registered on a pool run (newest first) when it is freed.
#include "jabberd.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

struct Block {
    Block* next;
    size_t size;
    size_t used;
    // payload follows
    char* data() { return reinterpret_cast<char*>(this + 1); }
};

struct Cleaner {
    pool_cleaner f;
    void* arg;
    Cleaner* next;
};

constexpr size_t kAlign = 16;
constexpr size_t kDefaultBlock = 4096;

size_t round_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// gcc says __SANITIZE_ADDRESS__, clang __has_feature(address_sanitizer).
#if defined(__SANITIZE_ADDRESS__)
#define POOL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_UNDER_ASAN 1
#endif
#endif
#if defined(POOL_UNDER_ASAN)
constexpr bool kOwnAllocation = true;  // each piece its own malloc, so overruns are caught
#else
constexpr bool kOwnAllocation = false;
#endif

}  // namespace

struct pool_struct {
    size_t block_size;
    size_t handed_out;
    Block* blocks;
    Cleaner* cleaners;
};

static void out_of_memory() {
    static const char msg[] = "jabberd: out of memory\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    abort();
}

static Block* new_block(size_t payload) {
    static_assert(sizeof(Block) % kAlign == 0 || kAlign % alignof(Block) == 0);
    size_t header = round_up(sizeof(Block));
    auto* b = static_cast<Block*>(std::malloc(header + payload));
    if (!b) out_of_memory();
    b->next = nullptr;
    b->size = header + payload - sizeof(Block);
    b->used = header - sizeof(Block);  // keeps data() + used aligned
    return b;
}

extern "C" {

JAPI pool _pool_new(const char* zone) {
    (void)zone;
    auto* p = static_cast<pool_struct*>(std::calloc(1, sizeof(pool_struct)));
    if (!p) out_of_memory();
    p->block_size = kDefaultBlock;
    return p;
}

JAPI pool pool_heap(int size) {
    pool p = _pool_new(nullptr);
    if (size > 0) p->block_size = static_cast<size_t>(size);
    return p;
}

JAPI void* pmalloc(pool p, size_t size) {
    if (!p) {
        void* m = std::malloc(size ? size : 1);
        if (!m) out_of_memory();
        return m;  // no pool: plain heap memory the caller owns
    }
    if (size == 0) size = 1;
    p->handed_out += size;
    size_t need = round_up(size);
    if (kOwnAllocation || need > p->block_size / 2) {
        Block* b = new_block(need);
        b->used = b->size;
        char* r = b->data() + (b->size - need);
        if (p->blocks) {  // keep the current block first so its free space stays in use
            b->next = p->blocks->next;
            p->blocks->next = b;
        } else {
            p->blocks = b;
        }
        return r;
    }
    Block* b = p->blocks;
    if (!b || b->size - b->used < need) {
        b = new_block(p->block_size);
        b->next = p->blocks;
        p->blocks = b;
    }
    char* r = b->data() + b->used;
    b->used += need;
    return r;
}

JAPI void* pmalloco(pool p, size_t size) {
    void* m = pmalloc(p, size);
    std::memset(m, 0, size ? size : 1);
    return m;
}

JAPI char* pstrdup(pool p, const char* src) {
    if (!src) return nullptr;
    size_t n = std::strlen(src);
    auto* r = static_cast<char*>(pmalloc(p, n + 1));
    std::memcpy(r, src, n + 1);
    return r;
}

JAPI void pool_cleanup(pool p, pool_cleaner f, void* arg) {
    if (!p || !f) return;
    auto* c = static_cast<Cleaner*>(std::malloc(sizeof(Cleaner)));
    if (!c) out_of_memory();
    c->f = f;
    c->arg = arg;
    c->next = p->cleaners;
    p->cleaners = c;
}

JAPI void pool_free(pool p) {
    if (!p) return;
    // Clean-ups may register further clean-ups on the same pool; run until none is left.
    while (Cleaner* c = p->cleaners) {
        p->cleaners = c->next;
        c->f(c->arg);
        std::free(c);
    }
    for (Block* b = p->blocks; b;) {
        Block* next = b->next;
        std::free(b);
        b = next;
    }
    std::free(p);
}

JAPI int pool_size(pool p) {
    if (!p) return 0;
    return p->handed_out > INT32_MAX ? INT32_MAX : static_cast<int>(p->handed_out);
}

JAPI char* spools(pool p, ...) {
    va_list ap;
    size_t total = 0;
    va_start(ap, p);
    for (;;) {
        const char* s = va_arg(ap, const char*);
        if (!s || static_cast<const void*>(s) == static_cast<const void*>(p)) break;
        total += std::strlen(s);
    }
    va_end(ap);
    auto* r = static_cast<char*>(pmalloc(p, total + 1));
    char* w = r;
    va_start(ap, p);
    for (;;) {
        const char* s = va_arg(ap, const char*);
        if (!s || static_cast<const void*>(s) == static_cast<const void*>(p)) break;
        size_t n = std::strlen(s);
        std::memcpy(w, s, n);
        w += n;
    }
    va_end(ap);
    *w = '\0';
    return r;
}

}  // extern "C"
