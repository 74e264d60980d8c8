#include "net/poller.hpp"

namespace orvex::net {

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
    poller_.Unwatch(SocketOf(handle), handle);
}

bool Poller::Wait(int timeoutMs, std::vector<PollEvent>& events) {
    ready_.clear();
    if (!poller_.Wait(timeoutMs, ready_)) return false;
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
        }
    }
    return true;
}

void Poller::AcceptAll(Handle listener, std::vector<PollEvent>& events) {
    for (;;) {
        const Handle connection = Accept(listener);
        if (connection == kInvalidHandle) return;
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
