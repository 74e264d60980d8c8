// The poller on WSAPoll, built after the poll(2) backend (posix/poller_poll.cpp).
//
// Why WSAPoll and not I/O completion ports: the poller reports readiness and the library
// reads in its own threads when it is told a socket is ready, which is what WSAPoll gives.
// Completion ports report finished reads instead; on them the contract would need a
// zero-byte overlapped read per armed socket and a second path for listeners, for no gain at
// the connection counts of a master or a slave.
//
// The design is the poll(2) backend's: a table of watched sockets under a mutex, each Wait
// polls a copy of the armed ones without the lock and disarms the connections it reports; a
// change while a Wait polls (Watch, Rearm) makes the wake socket readable, and the Wait
// copies the table again and polls on for the rest of its time; Wake also sets a flag that
// makes the Wait return. Generations keep a socket that was replaced under the same key while
// the Wait polled from being reported for the old one. The wake socket is a UDP socket
// connected to itself (windows/winsock.hpp): WSAPoll watches sockets only.
//
// WSAPoll has no POLLRDHUP: every readable connection is reported as one that may be closed,
// and its owner looks (PeekClosed).
#include <winsock2.h>

#include <chrono>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "platform/poller.hpp"
#include "platform/windows/winsock.hpp"

namespace orvex::platform {
namespace {

Readiness::Kind KindOf(short revents) {
    if ((revents & (POLLHUP | POLLERR)) != 0) return Readiness::Kind::kHungUp;
    return Readiness::Kind::kMaybeClosed;
}

}  // namespace

struct Poller::State {
    struct Entry {
        Socket socket;
        bool listener;
        bool armed;
        uint64_t generation;
    };
    struct Polled {
        int32_t key;
        uint64_t generation;
    };

    std::mutex lock;  // guards entries, nextGeneration, polling and woken
    std::unordered_map<int32_t, Entry> entries;
    uint64_t nextGeneration = 0;
    bool polling = false;  // a Wait polls a copy of the table: changes must wake it
    bool woken = false;    // Wake was called: the Wait in progress, or the next, returns

    SOCKET wake = INVALID_SOCKET;

    // The copy of one Wait (only the waiting thread touches these): the wake socket first,
    // then one entry per armed socket with its key and generation in `polled`.
    std::vector<WSAPOLLFD> fds;
    std::vector<Polled> polled;

    bool Store(int32_t key, const Entry& entry) {
        std::scoped_lock guard(lock);
        Entry& stored = entries[key];
        stored = entry;
        stored.generation = ++nextGeneration;
        return polling;
    }

    void Interrupt() noexcept { windows::Nudge(wake); }

    void CopyTable();
    bool Collect(std::vector<Readiness>& ready);
};

Poller::Poller() noexcept : state_(new (std::nothrow) State) {
    if (state_) state_->wake = windows::MakeWakeSocket();
}

Poller::~Poller() {
    if (state_ && state_->wake != INVALID_SOCKET) closesocket(state_->wake);
}

bool Poller::Valid() const noexcept {
    return state_ && state_->wake != INVALID_SOCKET;
}

bool Poller::WatchListener(Socket socket, int32_t key) noexcept {
    if (!Valid() || socket == kInvalidSocket) return false;
    try {
        if (state_->Store(key, {socket, true, true, 0})) state_->Interrupt();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool Poller::Watch(Socket socket, int32_t key) noexcept {
    if (!Valid() || socket == kInvalidSocket) return false;
    try {
        if (state_->Store(key, {socket, false, true, 0})) state_->Interrupt();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool Poller::Rearm(Socket socket, int32_t key) noexcept {
    if (!Valid()) return false;
    bool wake;
    {
        std::scoped_lock guard(state_->lock);
        const auto it = state_->entries.find(key);
        if (it == state_->entries.end() || it->second.socket != socket) return false;
        it->second.armed = true;
        wake = state_->polling;
    }
    if (wake) state_->Interrupt();
    return true;
}

void Poller::Unwatch(Socket, int32_t key) noexcept {
    if (!Valid()) return;
    std::scoped_lock guard(state_->lock);
    state_->entries.erase(key);
}

void Poller::Wake() noexcept {
    if (!Valid()) return;
    {
        std::scoped_lock guard(state_->lock);
        state_->woken = true;
    }
    state_->Interrupt();
}

void Poller::State::CopyTable() {
    fds.clear();
    polled.clear();
    fds.push_back({wake, POLLRDNORM, 0});
    for (const auto& [key, entry] : entries) {
        if (!entry.armed) continue;
        fds.push_back({static_cast<SOCKET>(entry.socket), POLLRDNORM, 0});
        polled.push_back({key, entry.generation});
    }
}

bool Poller::State::Collect(std::vector<Readiness>& ready) {
    const bool interrupted = fds[0].revents != 0;
    if (interrupted) windows::Drain(wake);
    for (size_t i = 1; i < fds.size(); ++i) {
        const short revents = fds[i].revents;
        if (revents == 0) continue;
        const Polled& copy = polled[i - 1];
        const auto it = entries.find(copy.key);
        if (it == entries.end() || it->second.generation != copy.generation) continue;
        Entry& entry = it->second;
        if ((revents & POLLNVAL) != 0) {
            // Closed without Unwatch: nothing is left to report.
            entries.erase(it);
            continue;
        }
        if (entry.listener) {
            ready.push_back({Readiness::Kind::kAcceptable, copy.key});
            continue;
        }
        if (!entry.armed) continue;
        entry.armed = false;
        ready.push_back({KindOf(revents), copy.key});
    }
    return interrupted;
}

bool Poller::Wait(int timeoutMs, std::vector<Readiness>& ready) {
    if (!Valid()) return false;
    State& s = *state_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int pollMs = timeoutMs < 0 ? -1 : timeoutMs;
    for (;;) {
        {
            std::scoped_lock guard(s.lock);
            s.CopyTable();
            s.polling = true;
        }
        const int count = WSAPoll(s.fds.data(), static_cast<ULONG>(s.fds.size()), pollMs);

        std::scoped_lock guard(s.lock);
        s.polling = false;
        if (count <= 0) return count == 0;
        const size_t before = ready.size();
        const bool interrupted = s.Collect(ready);
        const bool woken = std::exchange(s.woken, false);
        if (woken) ready.push_back({Readiness::Kind::kWoken, -1});
        // Only the table changed: poll on with the new one for the time that is left.
        if (!interrupted || woken || ready.size() != before || timeoutMs == 0) return true;
        if (timeoutMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return true;
            pollMs = static_cast<int>(left.count());
        }
    }
}

const char* Poller::Backend() noexcept {
    return "wsapoll";
}

}  // namespace orvex::platform
