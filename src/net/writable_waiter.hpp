// Waits until any of a set of connections can take more bytes: what a send worker blocks on
// while the sockets of its connections are full.
#pragma once

#include <span>
#include <vector>

#include "net/socket.hpp"

namespace orvex::net {

class WritableWaiter {
  public:
    WritableWaiter();
    ~WritableWaiter();
    WritableWaiter(const WritableWaiter&) = delete;
    WritableWaiter& operator=(const WritableWaiter&) = delete;

    // Waits at most timeoutMs (-1: no limit) until one of `handles` can take more bytes (or
    // failed: a write then reports the failure) or Wake is called, and appends the ready
    // handles to `ready`. Called by one thread at a time.
    void Wait(std::span<const Handle> handles, int timeoutMs, std::vector<Handle>& ready);

    // Makes a Wait in progress (or the next one) return at once. Any thread may call it.
    void Wake();

  private:
    int wake_[2] = {-1, -1};  // a pipe: Wake writes a byte, Wait watches the read end
};

}  // namespace orvex::net
