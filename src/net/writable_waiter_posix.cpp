/*
 * Waits until any of a set of connections can take more bytes, or until another thread calls Wake:
 * poll watches each handle for POLLOUT, together with the read end of a pipe that Wake writes one
 * byte to.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "net/writable_waiter.hpp"

namespace orvex::net {

WritableWaiter::WritableWaiter() {
    // When the pipe cannot be made, both ends stay -1: poll ignores a negative descriptor and
    // Wake's write fails, so waits end only on readiness or time-out.
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

WritableWaiter::~WritableWaiter() {
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
}

void WritableWaiter::Wait(std::span<const Handle> handles, int timeoutMs,
                          std::vector<Handle>& ready) {
    std::vector<pollfd> entries;
    entries.reserve(handles.size() + 1);
    entries.push_back({wake_[0], POLLIN, 0});
    for (const Handle handle : handles) entries.push_back({handle, POLLOUT, 0});
    int count;
    do {
        count = poll(entries.data(), entries.size(), timeoutMs);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) return;
    // The pipe is drained so that an earlier Wake does not also end the next wait at once.
    if (entries[0].revents != 0) {
        char drain[64];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
    }
    for (size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].revents != 0) ready.push_back(entries[i].fd);
    }
}

void WritableWaiter::Wake() {
    const char one = 1;
    [[maybe_unused]] const ssize_t r = write(wake_[1], &one, 1);
}

}  // namespace orvex::net
