// The send worker's wait on WSAPoll; Wake goes through a wake socket (windows/winsock.hpp).
#include "platform/writable_waiter.hpp"

#include <winsock2.h>

#include "platform/windows/winsock.hpp"

namespace orvex::platform {

// Wait polls the wake socket for input and every given socket for room to write, and Wake sends a
// byte into the wake socket. Both array slots hold the same socket, so the destructor closes it
// only once, and if MakeWakeSocket failed, Wake does nothing.
WritableWaiter::WritableWaiter() noexcept {
    // One socket both takes Wake's byte and reports it.
    wake_[0] = wake_[1] = static_cast<Socket>(windows::MakeWakeSocket());
}

WritableWaiter::~WritableWaiter() {
    if (wake_[0] != kInvalidSocket) closesocket(static_cast<SOCKET>(wake_[0]));
}

void WritableWaiter::Wait(std::span<const Socket> sockets, int timeoutMs,
                          std::vector<size_t>& ready) {
    std::vector<WSAPOLLFD> entries;
    entries.reserve(sockets.size() + 1);
    // The wake socket is entry 0, so socket i of the span is entry i + 1, which the loop below
    // undoes.
    entries.push_back({static_cast<SOCKET>(wake_[0]), POLLRDNORM, 0});
    for (const Socket socket : sockets) {
        entries.push_back({static_cast<SOCKET>(socket), POLLWRNORM, 0});
    }
    const int count = WSAPoll(entries.data(), static_cast<ULONG>(entries.size()),
                              timeoutMs < 0 ? -1 : timeoutMs);
    // On a timeout (0) or an error (-1), nothing is appended; `ready` is never cleared here.
    if (count <= 0) return;
    // Draining keeps a leftover byte from waking the next Wait at once.
    if (entries[0].revents != 0) windows::Drain(static_cast<SOCKET>(wake_[0]));
    for (size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].revents != 0) ready.push_back(i - 1);
    }
}

void WritableWaiter::Wake() noexcept {
    if (wake_[1] != kInvalidSocket) windows::Nudge(static_cast<SOCKET>(wake_[1]));
}

}  // namespace orvex::platform
