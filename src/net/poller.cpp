#include "net/poller.hpp"

#include <algorithm>

#include "core/spin_wait.hpp"

namespace orvex::net {
namespace {

// A listener whose pending connections cannot be accepted (the process is out of descriptors
// or memory) is not watched for this long, instead of waking the waiting thread at once,
// again and again, for connections it cannot take.
constexpr auto kListenerPause = std::chrono::milliseconds(50);

}  // namespace

bool Poller::AddListener(Handle listener) {
    return poller_.WatchListener(SocketOf(listener), listener);
}

bool Poller::Add(Handle connection) {
    return poller_.Watch(SocketOf(connection), connection);
}

bool Poller::Rearm(Handle connection) {
    return poller_.Rearm(SocketOf(connection), connection);
}

void Poller::Remove(Handle handle) {
    {
        std::scoped_lock guard(pausedLock_);
        std::erase_if(paused_, [&](const PausedListener& p) { return p.listener == handle; });
    }
    poller_.Unwatch(SocketOf(handle), handle);
}

void Poller::PauseListener(Handle listener) {
    std::scoped_lock guard(pausedLock_);
    poller_.Unwatch(SocketOf(listener), listener);
    paused_.push_back({listener, std::chrono::steady_clock::now() + kListenerPause});
}

// Watches paused listeners again once their pause is over; shortens the wait to the end of
// the earliest pause still running.
int Poller::ResumeListeners(int timeoutMs) {
    std::scoped_lock guard(pausedLock_);
    if (paused_.empty()) return timeoutMs;
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(paused_, [&](const PausedListener& p) {
        if (now < p.until) return false;
        poller_.WatchListener(SocketOf(p.listener), p.listener);
        return true;
    });
    for (const PausedListener& p : paused_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.until - now).count();
        const int ms = static_cast<int>(std::max<int64_t>(left, 0));
        timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
    }
    return timeoutMs;
}

bool Poller::Wait(int timeoutMs, std::vector<PollEvent>& events) {
    timeoutMs = ResumeListeners(timeoutMs);
    ready_.clear();
    // Asked to after light work: look again for a moment before blocking (see
    // core/spin_wait.hpp); a wake-up taken meanwhile ends the wait as it would have.
    if (spinNext_.exchange(false, std::memory_order_relaxed) && timeoutMs != 0) {
        bool failed = false;
        SpinUntil([&] {
            failed = !poller_.Wait(0, ready_);
            return failed || !ready_.empty();
        });
        if (failed) return false;
    }
    if (ready_.empty() && !poller_.Wait(timeoutMs, ready_)) return false;
    for (const platform::Readiness& ready : ready_) {
        switch (ready.kind) {
            case platform::Readiness::Kind::kAcceptable:
                AcceptAll(ready.key, events);
                break;
            case platform::Readiness::Kind::kReadable:
                // The common case needs no look at the socket: one call less on every message.
                events.push_back({PollEvent::Type::kData, ready.key, kInvalidHandle});
                break;
            case platform::Readiness::Kind::kMaybeClosed:
                CheckConnection(ready.key, false, events);
                break;
            case platform::Readiness::Kind::kHungUp:
                CheckConnection(ready.key, true, events);
                break;
            case platform::Readiness::Kind::kWoken:
                break;
        }
    }
    return true;
}

void Poller::AcceptAll(Handle listener, std::vector<PollEvent>& events) {
    for (;;) {
        const Handle connection = Accept(listener);
        if (connection == kInvalidHandle) {
            // Nothing pending, or connections wait that cannot be accepted now.
            if (WaitReadable(listener, 0)) PauseListener(listener);
            return;
        }
        if (!Add(connection)) {
            Close(connection);
            continue;
        }
        events.push_back({PollEvent::Type::kConnect, connection, listener});
    }
}

void Poller::CheckConnection(Handle connection, bool hungUp, std::vector<PollEvent>& events) {
    // Data is delivered before a close, so that bytes a peer sent right before closing are
    // still read; the close shows up on the re-armed connection once they are consumed.
    bool hasData = false;
    const bool closed = PeekClosed(connection, hasData);
    if (hasData) {
        events.push_back({PollEvent::Type::kData, connection, kInvalidHandle});
    } else if (closed || hungUp) {
        Remove(connection);
        events.push_back({PollEvent::Type::kClose, connection, kInvalidHandle});
    } else {
        Rearm(connection);  // woken without anything to read yet
    }
}

}  // namespace orvex::net
