// The poller on poll(2): portable POSIX, and the model for a port on WSAPoll.
//
// The watched sockets live in a table under a mutex; each Wait copies the armed ones into a
// pollfd array, polls without the lock, and then marks the connections it reports as
// disarmed. A change made while a Wait polls (Watch, Rearm) writes to a self-pipe that the
// Wait also polls: the Wait then copies the table again and polls on for the rest of its
// time, so the change takes effect at once. Wake writes to the same pipe and also sets a flag,
// which makes the Wait return.
//
// Every watch gets a new generation number. A result is taken only when its table entry
// still has the generation of the copy that was polled, so that a socket that was unwatched,
// closed and replaced by another one under the same key while the Wait polled is not
// reported for the old one.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "platform/poller.hpp"

namespace orvex::platform {
namespace {

// Where the system can tell a peer's end of the stream from plain data, ask for it: the
// owner then need not look at the socket on every read. Elsewhere every readable connection
// may be a close.
#ifdef POLLRDHUP
constexpr short kConnectionEvents = POLLIN | POLLRDHUP;
constexpr short kEndOfStream = POLLRDHUP;
#else
constexpr short kConnectionEvents = POLLIN;
constexpr short kEndOfStream = POLLIN;
#endif

Readiness::Kind KindOf(short revents) {
    if ((revents & (POLLHUP | POLLERR)) != 0) return Readiness::Kind::kHungUp;
    if ((revents & kEndOfStream) != 0) return Readiness::Kind::kMaybeClosed;
    return Readiness::Kind::kReadable;
}

bool MakePipe(int ends[2]) {
    if (pipe(ends) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        fcntl(ends[i], F_SETFD, FD_CLOEXEC);
        fcntl(ends[i], F_SETFL, fcntl(ends[i], F_GETFL) | O_NONBLOCK);
    }
    return true;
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

    int wakeRead = -1;  // self-pipe
    int wakeWrite = -1;

    // The copy of one Wait (only the waiting thread touches these): the wake pipe first,
    // then one pollfd per armed socket with its key and generation in `polled`.
    std::vector<pollfd> fds;
    std::vector<Polled> polled;

    // Stores a watch and says whether a Wait in progress must hear of it.
    bool Store(int32_t key, const Entry& entry) {
        std::scoped_lock guard(lock);
        Entry& stored = entries[key];
        stored = entry;
        stored.generation = ++nextGeneration;
        return polling;
    }

    // Makes the Wait in progress look at the table again.
    void Interrupt() noexcept {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t r = write(wakeWrite, &byte, 1);
    }

    // Copies the armed sockets into fds and polled; the lock is held.
    void CopyTable();
    // Takes what one poll found (the lock is held); true when the pipe was readable.
    bool Collect(std::vector<Readiness>& ready);
};

Poller::Poller() noexcept : state_(new (std::nothrow) State) {
    if (!state_) return;
    int ends[2];
    if (MakePipe(ends)) {
        state_->wakeRead = ends[0];
        state_->wakeWrite = ends[1];
    }
}

Poller::~Poller() {
    if (!state_) return;
    if (state_->wakeRead >= 0) close(state_->wakeRead);
    if (state_->wakeWrite >= 0) close(state_->wakeWrite);
}

bool Poller::Valid() const noexcept {
    return state_ && state_->wakeRead >= 0;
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
    // A Wait in progress may still report the socket; its generation check drops that.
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
    fds.push_back({wakeRead, POLLIN, 0});
    for (const auto& [key, entry] : entries) {
        if (!entry.armed) continue;
        fds.push_back({static_cast<int>(entry.socket),
                       entry.listener ? short{POLLIN} : kConnectionEvents, 0});
        polled.push_back({key, entry.generation});
    }
}

bool Poller::State::Collect(std::vector<Readiness>& ready) {
    const bool interrupted = fds[0].revents != 0;
    if (interrupted) {
        char drain[64];
        while (read(wakeRead, drain, sizeof drain) > 0) {
        }
    }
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
    int pollMs = timeoutMs;
    for (;;) {
        {
            std::scoped_lock guard(s.lock);
            s.CopyTable();
            s.polling = true;
        }
        const int count = poll(s.fds.data(), s.fds.size(), pollMs);
        const bool failed = count < 0 && errno != EINTR;

        std::scoped_lock guard(s.lock);
        s.polling = false;
        if (count <= 0) return !failed;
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
    return "poll";
}

}  // namespace orvex::platform
