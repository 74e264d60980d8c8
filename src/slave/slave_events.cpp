/*
 * Sends each produced event to the callback pump when a callback is set, or otherwise to the
 * polled queue. The choice is made under the pump's lock, so a producer never sees a half-changed
 * callback and userData pair. A full callback queue evicts its oldest item. If that item had a
 * waiter, the waiter's function is run after the lock is released. Next moves the oldest polled
 * event into the current fields, and Deliver runs on the pump's thread.
 */
#include "slave/slave_events.hpp"

#include <string>
#include <utility>

namespace orvex {

SlaveEvents::SlaveEvents(OrvexSlave* handle, Reporter reporter)
    : handle_(handle),
      reporter_(std::move(reporter)),
      callbacks_("callback queue", EventPump<CallbackItem>::Full::kDropOldest,
                 EventPump<CallbackItem>::LeftOnStop::kKeep) {}

SlaveEvents::~SlaveEvents() {
    Stop();
}

void SlaveEvents::Start() {
    // The pump calls Deliver for each item it takes; the other three slots are left empty.
    callbacks_.Start({[this](CallbackItem& item) { Deliver(item); }, {}, {}, {}});
}

void SlaveEvents::SetCallback(OrvexSlaveEventCallback callback, intptr_t userData) {
    // Taking the pump's lock keeps the callback and userData consistent with what a concurrent
    // producer reads.
    std::scoped_lock guard(callbacks_.Lock());
    callback_ = callback;
    userData_ = userData;
}

void SlaveEvents::Produce(int32_t type, int32_t master, TextView text) {
    if (!enabled_.load()) return;
    // An empty view stores no text, so Deliver passes the empty string and CurrentText returns
    // null.
    Event event{type, master, text.empty() ? std::nullopt : std::optional<Text>(Text(text))};
    std::function<void()> orphan;
    {
        std::scoped_lock guard(callbacks_.Lock());
        if (callback_ != nullptr) {
            AppendCallback({callback_, userData_, std::move(event), {}}, orphan);
        } else {
            queue_.Append(std::move(event));
        }
    }
    // Runs only after the lock is released, as AppendCallback requires, so the waiter of an
    // evicted item is still released.
    if (orphan) orphan();
}

bool SlaveEvents::ProduceAwaited(int32_t type, int32_t master, std::function<void()> delivered) {
    if (!enabled_.load()) return false;
    std::function<void()> orphan;
    {
        std::scoped_lock guard(callbacks_.Lock());
        if (callback_ == nullptr) {
            // Without a callback nobody will deliver, so `delivered` is discarded and the caller
            // learns this from false.
            queue_.Append(Event{type, master, std::nullopt});
            return false;
        }
        AppendCallback(
            {callback_, userData_, Event{type, master, std::nullopt}, std::move(delivered)},
            orphan);
    }
    if (orphan) orphan();
    return true;
}

void SlaveEvents::AppendCallback(CallbackItem item, std::function<void()>& orphan) {
    // AppendLocked hands back the evicted oldest item when the queue was full; only its waiter
    // function is kept.
    if (auto dropped = callbacks_.AppendLocked(std::move(item))) {
        orphan = std::move(dropped->delivered);
    }
}

int32_t SlaveEvents::QueuedPolled() {
    std::scoped_lock guard(callbacks_.Lock());
    return queue_.Count();
}

// One text per queue that dropped since the last report; the count is the total since the
// slave started.
void SlaveEvents::ReportDrops() {
    // Checking the unreported marks first means a batch without drops takes no lock and reports
    // nothing.
    if (!reporter_ || (!queue_.Drops().Unreported() && !callbacks_.Drops().Unreported())) {
        return;
    }
    std::scoped_lock guard(reportLock_);
    if (auto text = queue_.TakeDropReport()) reporter_(*text);
    if (auto text = callbacks_.TakeDropReport()) reporter_(*text);
}

bool SlaveEvents::Next() {
    Event event;
    {
        std::scoped_lock guard(callbacks_.Lock());
        auto taken = queue_.Take();
        if (!taken) return false;
        event = std::move(*taken);
    }
    currentType_ = event.type;
    currentMaster_ = event.master;
    currentText_ = std::move(event.text);
    return true;
}

// On the callback thread. The text is never null: an event without one gets the empty text.
void SlaveEvents::Deliver(CallbackItem& item) {
    // Static, so the pointer stays valid after Deliver returns.
    static const Char kEmpty[1] = {0};
    const Char* text = item.event.text ? item.event.text->c_str() : kEmpty;
    item.callback(handle_, item.event.master, text, item.event.type, item.userData);
    if (item.delivered) item.delivered();
}

}  // namespace orvex
