// Connection handles: small non-negative numbers that stand for sockets.
//
// The net layer gives every socket it opens or accepts the lowest number that is free, and
// frees the number when the socket is closed. Numbers therefore behave alike on every system
// (a Windows SOCKET is a large value, a POSIX descriptor is shared with files), and the
// owners' tables that are keyed by handle see a number come back only after its socket was
// closed.
//
// Threads. Issue and Release take the table's lock; Find takes none: the sockets sit in
// chunks that are allocated once and never move, each slot an atomic. A slot is cleared
// before its number goes back on the free list, so Find never sees a socket under a number
// that was issued again for another one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include "platform/types.hpp"

namespace orvex::net {

class HandleTable {
  public:
    // Numbers at most kCapacity - 1 are issued.
    static constexpr int32_t kChunkSize = 256;
    static constexpr int32_t kMaxChunks = 4096;
    static constexpr int32_t kCapacity = kChunkSize * kMaxChunks;

    HandleTable() = default;
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // The lowest free number, now standing for `socket`; -1 when the table is full or memory
    // is short (the socket is then still the caller's).
    int32_t Issue(platform::Socket socket) noexcept;

    // The socket of a number that is issued; kInvalidSocket for any other number.
    platform::Socket Find(int32_t handle) const noexcept;

    // Frees the number and returns its socket (kInvalidSocket when the number was not issued);
    // the socket is now the caller's to close.
    platform::Socket Release(int32_t handle) noexcept;

  private:
    // A number's socket: atomic so that Find reads it without the lock while Issue and
    // Release change it under the lock.
    using Slot = std::atomic<platform::Socket>;

    // Chunks of slots, allocated on demand under the lock and never freed before the table:
    // atomic so that Find reaches a published chunk without the lock.
    std::atomic<Slot*> chunks_[kMaxChunks] = {};
    std::mutex lock_;  // guards free_, next_ and the allocation of chunks
    std::priority_queue<int32_t, std::vector<int32_t>, std::greater<>> free_;  // released ones
    int32_t next_ = 0;  // numbers below it have been issued at least once
};

// The table of the process, used by every function of net/socket.hpp.
HandleTable& Handles() noexcept;

}  // namespace orvex::net
