// Waits until any of a set of connections can take more bytes: what a send worker blocks on
// while the sockets of its connections are full.
#pragma once

#include <span>
#include <vector>

#include "net/socket.hpp"
#include "platform/writable_waiter.hpp"

namespace orvex::net {

class WritableWaiter {
  public:
    // Waits at most timeoutMs (-1: no limit) until one of `handles` can take more bytes (or
    // failed: a write then reports the failure) or Wake is called, and appends the ready
    // handles to `ready`. Called by one thread at a time.
    void Wait(std::span<const Handle> handles, int timeoutMs, std::vector<Handle>& ready) {
        sockets_.clear();
        for (const Handle handle : handles) sockets_.push_back(SocketOf(handle));
        indexes_.clear();
        waiter_.Wait(sockets_, timeoutMs, indexes_);
        for (const size_t index : indexes_) ready.push_back(handles[index]);
    }

    // Makes a Wait in progress (or the next one) return at once. Any thread may call it.
    void Wake() { waiter_.Wake(); }

  private:
    platform::WritableWaiter waiter_;
    std::vector<platform::Socket> sockets_;  // Wait's thread only
    std::vector<size_t> indexes_;            // Wait's thread only
};

}  // namespace orvex::net
