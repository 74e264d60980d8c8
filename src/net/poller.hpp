// Waits for network events on listening servers and connections.
//
// Events: kConnect (a listening server accepted a connection; the poller has already added it
// to the watched set), kData (a connection has bytes to read), kClose (the peer closed the
// connection or it failed; the poller has stopped watching it but has not closed it).
//
// A connection that reported kData is not reported again until Rearm: the owner runs one
// receive batch over it (perhaps in another thread) and re-arms it afterwards, so a batch in
// progress never causes a busy loop and two batches of one connection never overlap. Data
// that stays unread is reported again after Rearm.
//
// Threads: one thread waits; any thread may add, re-arm, remove and wake, also during a wait.
// The backend (epoll or poll) is the platform layer's, chosen when the library is built.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "net/socket.hpp"
#include "platform/poller.hpp"

namespace orvex::net {

struct PollEvent {
    enum class Type { kConnect, kData, kClose };
    Type type;
    Handle handle;    // the connection
    Handle listener;  // for kConnect: the listening server that accepted it; else kInvalidHandle
};

class Poller {
  public:
    Poller() = default;
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // False when the poller could not be created (Add* and Wait then fail).
    bool Valid() const { return poller_.Valid(); }

    bool AddListener(Handle listener);
    // Starts watching a connection (armed).
    bool Add(Handle connection);
    // Watches a connection again after its kData event was handled.
    bool Rearm(Handle connection);
    // Stops watching a connection (before the owner closes it).
    void Remove(Handle handle);

    // Waits at most timeoutMs (0: do not wait, -1: forever) for events and appends them to
    // `events`. Returns false when the poller failed.
    bool Wait(int timeoutMs, std::vector<PollEvent>& events);

    // Asks the next Wait to look for events for a moment (core/spin_wait.hpp) before it
    // blocks: for an owner whose last events brought little work, so that the answer to what
    // it just sent is likely to come within that moment. Any thread may call it.
    void SpinOnNextWait() { spinNext_.store(true, std::memory_order_relaxed); }

    // Makes a Wait in progress (or the next one) return at once. Any thread may call it.
    void Wake() { poller_.Wake(); }

  private:
    void AcceptAll(Handle listener, std::vector<PollEvent>& events);
    void PauseListener(Handle listener);
    int ResumeListeners(int timeoutMs);
    void CheckConnection(Handle connection, bool hungUp, std::vector<PollEvent>& events);

    platform::Poller poller_;
    std::vector<platform::Readiness> ready_;  // used by Wait only
    // SpinOnNextWait was called: the next Wait looks again for a moment before it blocks.
    std::atomic<bool> spinNext_{false};
    // Listeners not watched for a moment because their connections could not be accepted.
    struct PausedListener {
        Handle listener;
        std::chrono::steady_clock::time_point until;
    };
    std::mutex pausedLock_;  // guards paused_ (Remove may come from any thread)
    std::vector<PausedListener> paused_;
};

}  // namespace orvex::net
