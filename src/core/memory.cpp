#include "core/memory.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

// Under AddressSanitizer every block goes straight back to the C heap, so that a use after
// free is still caught instead of landing in a block that was kept for reuse.
#if defined(__SANITIZE_ADDRESS__)
#define ORVEX_BLOCK_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVEX_BLOCK_CACHE 0
#endif
#endif
#ifndef ORVEX_BLOCK_CACHE
#define ORVEX_BLOCK_CACHE 1
#endif

namespace orvex {
namespace {

// The header keeps the user bytes aligned for any fundamental type.
struct alignas(std::max_align_t) BlockHeader {
    int64_t size;
};

BlockHeader* HeaderOf(const void* block) {
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                          sizeof(BlockHeader));
}

void* UserBytes(BlockHeader* header) {
    return reinterpret_cast<char*>(header) + sizeof(BlockHeader);
}

// Small blocks come in size classes (header included): every one is allocated with the whole
// size of its class, so that any block of a class, wherever it was allocated, can serve any
// later request of that class.
constexpr std::array<size_t, 5> kClassBytes = {32, 64, 128, 256, 512};
constexpr int kClasses = static_cast<int>(kClassBytes.size());

// The class of a block of `size` user bytes; -1 for a block too large for any.
int ClassOf(int64_t size) {
    const auto total = static_cast<size_t>(size) + sizeof(BlockHeader);
    for (int c = 0; c < kClasses; ++c) {
        if (total <= kClassBytes[static_cast<size_t>(c)]) return c;
    }
    return -1;
}

// What the C heap is asked for a block of `size` user bytes of class `c` (ClassOf(size)).
size_t HeapBytes(int64_t size, int c) {
    return c >= 0 ? kClassBytes[static_cast<size_t>(c)]
                  : sizeof(BlockHeader) + static_cast<size_t>(size);
}

// The block cache. A library thread that jobs, events and packets pass through allocates
// small blocks on one thread and frees them on another (the slave's serving thread decodes a
// job's parameters, a job worker frees them), which the C heap serves slowly: each block
// goes back to the heap of the thread that allocated it, under that heap's lock. Such a
// thread keeps the small blocks it frees in a cache of its own (kThreadBlocks per class at
// most) and allocates from it; a cache that is full hands kBatch blocks to the depot, and
// one that is empty takes kBatch from it, so the depot's lock is taken once per kBatch
// blocks. The depot holds kDepotBatches per class at most; beyond that, blocks go back to
// the C heap. Threads that did not opt in (the application's) use the C heap directly.
constexpr int kBatch = 32;
constexpr int kThreadBlocks = 2 * kBatch;
constexpr int kDepotBatches = 32;

struct FreeNode {
    FreeNode* next;
};

// One thread's cache: trivially destructible, so that it may be used at any time, also while
// the thread's other thread-local objects are being destroyed.
struct ThreadCache {
    FreeNode* head[kClasses];
    int32_t count[kClasses];
    bool enabled;
};
// Read with a plain thread-pointer access where the platform allows it (the default model
// of a shared library calls into the dynamic linker on every access).
#if defined(__ELF__)
#define ORVEX_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define ORVEX_FAST_TLS
#endif
thread_local constinit ORVEX_FAST_TLS ThreadCache tCache{};

struct Depot {
    std::mutex lock;  // guards batches and count
    FreeNode* batches[kDepotBatches] = {};  // each a list of kBatch blocks
    int32_t count = 0;
};

// Never destroyed: threads may free blocks while the process ends.
Depot& DepotOf(int c) {
    alignas(Depot) static unsigned char storage[sizeof(Depot) * kClasses];
    static Depot* const depots = [] {
        Depot* first = reinterpret_cast<Depot*>(storage);
        for (int i = 0; i < kClasses; ++i) ::new (static_cast<void*>(first + i)) Depot();
        return first;
    }();
    return depots[c];
}

// Cuts the list after its first `keep` nodes (keep >= 1, the list at least that long) and
// returns the rest.
FreeNode* CutAfter(FreeNode* head, int keep) {
    FreeNode* last = head;
    for (int i = 1; i < keep; ++i) last = last->next;
    FreeNode* rest = last->next;
    last->next = nullptr;
    return rest;
}

void FreeList(FreeNode* node) {
    while (node != nullptr) {
        FreeNode* next = node->next;
        std::free(node);
        node = next;
    }
}

// Hands a list of kBatch blocks to the depot, or back to the C heap when the depot is full.
void GiveBatch(int c, FreeNode* batch) {
    Depot& depot = DepotOf(c);
    {
        std::scoped_lock guard(depot.lock);
        if (depot.count < kDepotBatches) {
            depot.batches[depot.count++] = batch;
            return;
        }
    }
    FreeList(batch);
}

FreeNode* TakeBatch(int c) {
    Depot& depot = DepotOf(c);
    std::scoped_lock guard(depot.lock);
    return depot.count > 0 ? depot.batches[--depot.count] : nullptr;
}

void* TakeCached(int c) {
    ThreadCache& cache = tCache;
    if (cache.count[c] == 0) {
        cache.head[c] = TakeBatch(c);
        if (cache.head[c] == nullptr) return nullptr;
        cache.count[c] = kBatch;
    }
    FreeNode* node = cache.head[c];
    cache.head[c] = node->next;
    --cache.count[c];
    std::memset(static_cast<void*>(node), 0, kClassBytes[static_cast<size_t>(c)]);
    return node;
}

void KeepCached(int c, void* memory) {
    ThreadCache& cache = tCache;
    if (cache.count[c] == kThreadBlocks) {
        // The oldest kBatch blocks (the tail of the list) go to the depot.
        GiveBatch(c, CutAfter(cache.head[c], kThreadBlocks - kBatch));
        cache.count[c] = kThreadBlocks - kBatch;
    }
    auto* node = static_cast<FreeNode*>(memory);
    node->next = cache.head[c];
    cache.head[c] = node;
    ++cache.count[c];
}

}  // namespace

BlockCacheScope::BlockCacheScope() noexcept { tCache.enabled = ORVEX_BLOCK_CACHE != 0; }

BlockCacheScope::~BlockCacheScope() {
    ThreadCache& cache = tCache;
    cache.enabled = false;
    for (int c = 0; c < kClasses; ++c) {
        // Whole batches go to the depot for other threads, the rest back to the C heap.
        while (cache.count[c] >= kBatch) {
            FreeNode* batch = cache.head[c];
            cache.head[c] = CutAfter(batch, kBatch);
            cache.count[c] -= kBatch;
            GiveBatch(c, batch);
        }
        FreeList(cache.head[c]);
        cache.head[c] = nullptr;
        cache.count[c] = 0;
    }
}

void* AllocateBlock(int64_t size) noexcept {
    if (size <= 0 || size > kMaxBlockSize) return nullptr;
    void* memory = nullptr;
    const int c = ClassOf(size);
    if (c >= 0 && tCache.enabled) memory = TakeCached(c);
    if (memory == nullptr) memory = std::calloc(1, HeapBytes(size, c));
    if (memory == nullptr) return nullptr;
    auto* header = static_cast<BlockHeader*>(memory);
    header->size = size;
    return UserBytes(header);
}

void FreeBlock(void* block) noexcept {
    if (block == nullptr) return;
    BlockHeader* header = HeaderOf(block);
    const int c = ClassOf(header->size);
    if (c >= 0 && tCache.enabled) {
        KeepCached(c, header);
    } else {
        std::free(header);
    }
}

int32_t BlockSize(const void* block) noexcept {
    return block == nullptr ? 0 : static_cast<int32_t>(HeaderOf(block)->size);
}

void* ResizeBlock(void* block, int64_t newSize) noexcept {
    if (block == nullptr) return AllocateBlock(newSize);
    if (newSize <= 0 || newSize > kMaxBlockSize) return nullptr;
    BlockHeader* old = HeaderOf(block);
    const int64_t oldSize = old->size;
    const size_t heapBytes = HeapBytes(newSize, ClassOf(newSize));
    auto* header = static_cast<BlockHeader*>(std::realloc(old, heapBytes));
    if (header == nullptr) return nullptr;
    header->size = newSize;
    void* bytes = UserBytes(header);
    if (newSize > oldSize) std::memset(static_cast<char*>(bytes) + oldSize, 0, newSize - oldSize);
    return bytes;
}

}  // namespace orvex
