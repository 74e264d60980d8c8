/*
 * Keeps messages whose write failed in arrival order under a lock and sends each again on its link
 * when drained, dropping those whose link has closed; count_ lets Drain and IsEmpty see an empty
 * queue without taking the lock.
 */
#include "slave/resend_queue.hpp"

namespace orvex {

void ResendQueue::Unsent(std::weak_ptr<protocol::Connection> link, std::vector<uint8_t> body) {
    {
        std::scoped_lock guard(lock_);
        entries_.Append({std::move(link), std::move(body)});
        count_.store(entries_.Count());
    }
    if (wake_) wake_();
}

void ResendQueue::Drain() {
    if (count_.load() == 0) return;
    // Entries are moved out under the lock and sent only after it is released, so Unsent is not
    // blocked during the sends.
    FifoList<Entry> taken;
    {
        std::scoped_lock guard(lock_);
        while (!entries_.IsEmpty()) taken.Append(entries_.Take());
        count_.store(0);
    }
    while (!taken.IsEmpty()) {
        Entry entry = taken.Take();
        if (auto link = entry.link.lock()) link->Send(entry.body);
    }
}

void ResendQueue::Clear() {
    std::scoped_lock guard(lock_);
    while (!entries_.IsEmpty()) entries_.Take();
    count_.store(0);
}

}  // namespace orvex
