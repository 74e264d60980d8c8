/*
 * Maps sockets to small reusable numbers. Issue hands out the lowest released number, or else the
 * next never-used one. Release clears the number's slot and puts the number back on a min-heap.
 * Find reads slots without the lock. Slots live in chunks of 256 that are allocated on first use
 * and freed only by the destructor.
 */
#include "net/handle_table.hpp"

#include <new>

namespace orvex::net {

HandleTable::~HandleTable() {
    for (auto& chunk : chunks_) delete[] chunk.load();
}

int32_t HandleTable::Issue(platform::Socket socket) noexcept {
    if (socket == platform::kInvalidSocket) return -1;
    std::scoped_lock guard(lock_);
    int32_t handle;
    const bool reused = !free_.empty();
    if (reused) {
        handle = free_.top();
    } else {
        // Past the last number the table is full, and the socket stays the caller's.
        if (next_ >= kCapacity) return -1;
        handle = next_;
    }
    // For example, handle 300 lives in chunk 1 at slot 44.
    std::atomic<Slot*>& chunk = chunks_[handle / kChunkSize];
    if (chunk.load(std::memory_order_relaxed) == nullptr) {
        // The chunk is allocated before free_ or next_ changes, so a failed allocation leaves the
        // table unchanged. New slots start invalid, so Find reports no socket for numbers not yet
        // issued.
        Slot* fresh = new (std::nothrow) Slot[kChunkSize];
        if (fresh == nullptr) return -1;
        for (int32_t i = 0; i < kChunkSize; ++i) fresh[i].store(platform::kInvalidSocket);
        chunk.store(fresh, std::memory_order_release);
    }
    if (reused) {
        free_.pop();
    } else {
        ++next_;
    }
    // The socket is stored last, with release order, so a Find that sees it also sees the chunk.
    chunk.load(std::memory_order_relaxed)[handle % kChunkSize].store(socket,
                                                                     std::memory_order_release);
    return handle;
}

platform::Socket HandleTable::Find(int32_t handle) const noexcept {
    if (handle < 0 || handle >= kCapacity) return platform::kInvalidSocket;
    const Slot* chunk = chunks_[handle / kChunkSize].load(std::memory_order_acquire);
    if (chunk == nullptr) return platform::kInvalidSocket;
    return chunk[handle % kChunkSize].load(std::memory_order_acquire);
}

platform::Socket HandleTable::Release(int32_t handle) noexcept {
    if (handle < 0 || handle >= kCapacity) return platform::kInvalidSocket;
    std::scoped_lock guard(lock_);
    Slot* chunk = chunks_[handle / kChunkSize].load(std::memory_order_relaxed);
    if (chunk == nullptr) return platform::kInvalidSocket;
    // The exchange makes a second Release of the same number return kInvalidSocket, so no number
    // enters the free list twice.
    const platform::Socket socket =
        chunk[handle % kChunkSize].exchange(platform::kInvalidSocket, std::memory_order_acq_rel);
    if (socket == platform::kInvalidSocket) return socket;
    try {
        free_.push(handle);
    } catch (const std::bad_alloc&) {
        // The number is lost for reuse; the socket is still given back to be closed.
    }
    return socket;
}

HandleTable& Handles() noexcept {
    // Never destroyed: threads of instances the application did not release may still close
    // connections while the process exits.
    static HandleTable* const table = new HandleTable;
    return *table;
}

}  // namespace orvex::net
