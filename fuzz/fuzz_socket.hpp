// Small blocking helpers over the library's non-blocking sockets, for the network targets.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "net/socket.hpp"

namespace orvex::fuzz {

// Milliseconds left until `deadline` (at least 0).
inline int LeftMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Writes every byte (waiting while the socket is full, at most timeoutMs in all); false on
// failure or time-out.
inline bool WriteAll(net::Handle handle, std::span<const uint8_t> bytes, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!bytes.empty()) {
        const net::ByteSlice part{bytes.data(), bytes.size()};
        const int32_t r = net::WriteSome(handle, &part, 1);
        if (r < 0) return false;
        if (r > 0) {
            bytes = bytes.subspan(static_cast<size_t>(r));
            continue;
        }
        const int left = LeftMs(deadline);
        if (left == 0) return false;
        net::WaitWritable(handle, left);
    }
    return true;
}

// Reads and drops everything until the peer closes the connection. False when it is still
// open after timeoutMs.
inline bool ReadUntilClosed(net::Handle handle, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t scratch[16384];
    for (;;) {
        const int32_t r = net::Read(handle, scratch, sizeof scratch);
        if (r == net::kClosed) return true;
        if (r > 0) continue;
        const int left = LeftMs(deadline);
        if (left == 0) return false;
        net::WaitReadable(handle, left);
    }
}

// Reads and drops whatever has arrived, without waiting.
inline void DrainInput(net::Handle handle) {
    uint8_t scratch[16384];
    while (net::Read(handle, scratch, sizeof scratch) > 0) {
    }
}

// Accepts the connection that a client has just made to `listener`, waiting at most timeoutMs.
inline net::Handle AcceptOne(net::Handle listener, int timeoutMs = 5000) {
    net::Handle accepted = net::Accept(listener);
    if (accepted == net::kInvalidHandle && net::WaitReadable(listener, timeoutMs)) {
        accepted = net::Accept(listener);
    }
    return accepted;
}

}  // namespace orvex::fuzz
