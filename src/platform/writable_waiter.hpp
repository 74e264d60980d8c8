// Waiting until any of a set of sockets can take more bytes: what a send worker blocks on
// while the sockets of its connections are full.
#pragma once

#include <span>
#include <vector>

#include "platform/types.hpp"

namespace orvex::platform {

class WritableWaiter {
  public:
    WritableWaiter() noexcept;
    ~WritableWaiter();
    WritableWaiter(const WritableWaiter&) = delete;
    WritableWaiter& operator=(const WritableWaiter&) = delete;

    // Blocks at most timeoutMs (< 0: without limit) until one of `sockets` can take more
    // bytes (or failed: a write then reports it) or Wake is called; appends the indexes of the
    // ready sockets to `ready`. One thread at a time.
    void Wait(std::span<const Socket> sockets, int timeoutMs, std::vector<size_t>& ready);

    // Makes a Wait in progress (or the next one) return at once. Any thread; does not block.
    void Wake() noexcept;

  private:
    Socket wake_[2] = {kInvalidSocket, kInvalidSocket};  // Wake's byte goes in [1], out of [0]
};

}  // namespace orvex::platform
