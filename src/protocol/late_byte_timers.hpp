// The deadlines of connections whose packet in progress waits for late bytes (see
// framing.hpp). The thread that polls the connections waits at most until the earliest one
// and then runs a receive pass on each connection that is due; the pass gives the packet up
// or, when bytes came meanwhile, schedules it again.
//
// Entries are not removed when bytes arrive: a pass on a connection whose deadline moved
// only finds that it is not due yet. So a stale entry costs one pass at most.
#pragma once

#include <algorithm>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "net/socket.hpp"

namespace orvex::protocol {

class LateByteTimers {
  public:
    using Time = std::chrono::steady_clock::time_point;

    // Any thread. True when this deadline is now the earliest (a polling thread that waits
    // longer has to be woken).
    bool Schedule(net::Handle connection, Time deadline) {
        std::scoped_lock guard(lock_);
        const bool earliest = heap_.empty() || deadline < heap_.front().first;
        heap_.emplace_back(deadline, connection);
        std::push_heap(heap_.begin(), heap_.end(), Later);
        return earliest;
    }

    // Milliseconds until the earliest deadline (rounded up), at most capMs; capMs (which may
    // be -1, "no limit") when nothing is scheduled.
    int WaitMs(int capMs) const {
        std::scoped_lock guard(lock_);
        if (heap_.empty()) return capMs;
        const auto left = heap_.front().first - std::chrono::steady_clock::now();
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        const int wait = ms <= 0 ? 0 : static_cast<int>(std::min<int64_t>(ms, INT32_MAX));
        return capMs < 0 ? wait : std::min(wait, capMs);
    }

    // Moves the connections whose deadline has passed to `due`, each connection once however
    // many of its entries are due: every pass schedules at most one entry, so a connection
    // never collects more than one pass per round.
    void TakeDue(std::vector<net::Handle>& due) {
        const Time now = std::chrono::steady_clock::now();
        const size_t first = due.size();
        {
            std::scoped_lock guard(lock_);
            while (!heap_.empty() && heap_.front().first <= now) {
                due.push_back(heap_.front().second);
                std::pop_heap(heap_.begin(), heap_.end(), Later);
                heap_.pop_back();
            }
        }
        std::sort(due.begin() + static_cast<std::ptrdiff_t>(first), due.end());
        due.erase(std::unique(due.begin() + static_cast<std::ptrdiff_t>(first), due.end()), due.end());
    }

    bool Empty() const {
        std::scoped_lock guard(lock_);
        return heap_.empty();
    }

  private:
    using Entry = std::pair<Time, net::Handle>;
    static bool Later(const Entry& a, const Entry& b) { return a.first > b.first; }

    mutable std::mutex lock_;  // guards heap_
    std::vector<Entry> heap_;  // min-heap on the deadline
};

}  // namespace orvex::protocol
