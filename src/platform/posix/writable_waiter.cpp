/*
 * Waits until any of a set of sockets would take writes, with a self-pipe that another thread can
 * make readable to end the wait early. The constructor opens a non-blocking pipe, Wait polls its
 * read end beside the sockets and drains it, and Wake writes one byte to its write end. Ready
 * sockets are appended to `ready` as indexes into `sockets`.
 */
#include "platform/writable_waiter.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace orvex::platform {

WritableWaiter::WritableWaiter() noexcept {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        wake_[0] = ends[0];
        wake_[1] = ends[1];
    }
}

WritableWaiter::~WritableWaiter() {
    if (wake_[0] >= 0) close(static_cast<int>(wake_[0]));
    if (wake_[1] >= 0) close(static_cast<int>(wake_[1]));
}

void WritableWaiter::Wait(std::span<const Socket> sockets, int timeoutMs,
                          std::vector<size_t>& ready) {
    std::vector<pollfd> entries;
    entries.reserve(sockets.size() + 1);
    entries.push_back({static_cast<int>(wake_[0]), POLLIN, 0});
    for (const Socket socket : sockets) entries.push_back({static_cast<int>(socket), POLLOUT, 0});
    int count;
    do {
        count = poll(entries.data(), entries.size(), timeoutMs < 0 ? -1 : timeoutMs);
    } while (count < 0 && errno == EINTR);
    // On a time-out, or a failure other than EINTR, `ready` is left unchanged.
    if (count <= 0) return;
    if (entries[0].revents != 0) {
        char drain[64];
        // All wake bytes are drained so that later Waits do not return at once. The non-blocking
        // read stops when the pipe is empty.
        while (read(entries[0].fd, drain, sizeof drain) > 0) {
        }
    }
    for (size_t i = 1; i < entries.size(); ++i) {
        // The index is shifted by one because entry 0 is the pipe: revents on entries[3] adds
        // index 2. POLLERR and POLLHUP count as ready too.
        if (entries[i].revents != 0) ready.push_back(i - 1);
    }
}

void WritableWaiter::Wake() noexcept {
    const char one = 1;
    // The result is ignored. A full pipe refuses the byte, but it is already readable, so the wake
    // is still seen.
    [[maybe_unused]] const ssize_t r = write(static_cast<int>(wake_[1]), &one, 1);
}

}  // namespace orvex::platform
