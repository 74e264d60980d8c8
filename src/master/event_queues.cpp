/*
 * Routes master events either to the event callback, through the callback pump, or to the polling
 * queue. Both the queue and the callback setting are guarded by the pump's lock, and changed_
 * wakes WaitForAny after appends. A thread-local chain of StagingScope objects lets a receive pass
 * collect its events and append them under a single lock acquisition. The scopes must end in
 * reverse order of creation, since each one restores the scope it hid.
 */
#include "master/event_queues.hpp"

#include <chrono>
#include <mutex>
#include <new>

#include "core/memory.hpp"

namespace orvex {

// Items left when the pump stops are kept, so that the destructor can free their memory blocks.
EventQueues::EventQueues()
    : callbacks_("callback queue", CallbackPump::Full::kDropOldest,
                 CallbackPump::LeftOnStop::kKeep) {}

EventQueues::~EventQueues() {
    // Delivery is stopped first, so the loops below free only items that were never delivered.
    callbacks_.Stop();
    while (auto event = events_.Take()) FreeBlock(event->memory);
    while (auto item = callbacks_.Take()) FreeBlock(item->event.memory);
}

void EventQueues::SetEventCallback(MasterCallback callback, intptr_t userData) {
    // Taken under the pump's lock so that RouteLocked always reads the callback and its user data
    // as a matching pair.
    std::scoped_lock guard(callbacks_.Lock());
    eventCallback_ = callback;
    eventCallbackData_ = userData;
}

namespace {
// The innermost staging scope open on this thread (a pointer only: nothing to destroy at
// thread exit).
thread_local EventQueues::StagingScope* currentScope = nullptr;
}  // namespace

EventQueues::StagingScope::StagingScope(EventQueues& queues)
    : queues_(queues), outer_(currentScope) {
    // The new scope becomes this thread's innermost one; outer_ keeps the scope it hides.
    currentScope = this;
}

EventQueues::StagingScope::~StagingScope() {
    try {
        // A destructor must not throw. Anything still staged after a failed flush is freed on the
        // next line.
        queues_.FlushStaged();
    } catch (...) {
    }
    // Only if the flush itself failed: the events' memory is freed rather than lost.
    for (const Staged& staged : staged_) FreeBlock(staged.item.event.memory);
    currentScope = outer_;
}

EventQueues::StagingScope* EventQueues::Staging() {
    // Searches from the innermost scope outward, so a nested scope for other queues does not hide
    // an outer one for these.
    for (StagingScope* scope = currentScope; scope != nullptr; scope = scope->outer_) {
        if (&scope->queues_ == this) return scope;
    }
    return nullptr;
}

bool EventQueues::Stage(const CallbackItem& item, bool keep) {
    StagingScope* scope = Staging();
    if (scope == nullptr) return false;
    try {
        scope->staged_.push_back({item, keep});
    } catch (const std::bad_alloc&) {
        // The earlier items are flushed first and then false is returned. The caller appends this
        // item directly, which keeps the order.
        FlushStaged();  // what was staged goes first, then this one directly
        return false;
    }
    if (scope->staged_.size() >= kMaxStaged) FlushStaged();
    return true;
}

void EventQueues::FlushStaged() {
    StagingScope* scope = Staging();
    if (scope == nullptr || scope->staged_.empty()) return;
    std::vector<StagingScope::Staged>& staged = scope->staged_;
    // Counts the items handed over, so a failure removes only those and leaves the rest staged.
    size_t appended = 0;
    try {
        std::scoped_lock guard(callbacks_.Lock());
        for (; appended < staged.size(); ++appended) {
            const StagingScope::Staged& next = staged[appended];
            // A null function marks an event to route. The choice between the event callback and
            // the queue is therefore made at flush time, not when the event was staged.
            if (next.item.function == nullptr) {
                RouteLocked(next.item.event, next.keep);
            } else {
                AppendCallbackLocked(next.item, next.keep);
            }
        }
    } catch (...) {
        // What was appended belongs to the queues now; the rest stays staged.
        staged.erase(staged.begin(), staged.begin() + static_cast<std::ptrdiff_t>(appended));
        // Waiters are woken even on failure, because part of the batch may already be queued.
        changed_.notify_all();
        throw;
    }
    staged.clear();
    changed_.notify_all();
}

void EventQueues::Route(const MasterEvent& event, bool keep) {
    if (Stage(CallbackItem{nullptr, event, 0}, keep)) return;
    {
        std::scoped_lock guard(callbacks_.Lock());
        RouteLocked(event, keep);
    }
    changed_.notify_all();
}

void EventQueues::RouteLocked(const MasterEvent& event, bool keep) {
    if (eventCallback_ != nullptr) {
        AppendCallbackLocked(CallbackItem{eventCallback_, event, eventCallbackData_}, keep);
    } else if (auto dropped = events_.Append(event, keep)) {
        FreeBlock(dropped->memory);
    }
}

void EventQueues::AppendCallback(const CallbackItem& item, bool keep) {
    // Items with a null function are never staged, because at flush time a null function would be
    // read as an event to route.
    if (item.function != nullptr && Stage(item, keep)) return;
    {
        std::scoped_lock guard(callbacks_.Lock());
        AppendCallbackLocked(item, keep);
    }
    changed_.notify_all();
}

void EventQueues::AppendCallbackLocked(const CallbackItem& item, bool keep) {
    if (auto dropped = callbacks_.AppendLocked(item, keep)) FreeBlock(dropped->event.memory);
}

std::optional<MasterEvent> EventQueues::TakeEvent() {
    std::scoped_lock guard(callbacks_.Lock());
    // events_ is guarded by the pump's lock, not by a lock of its own.
    return events_.Take();
}

void EventQueues::WaitForAny(int32_t timeoutMs) {
    std::unique_lock guard(callbacks_.Lock());
    // The predicate also returns at once when something is already queued, and it ignores spurious
    // wake-ups.
    const auto ready = [this] { return !events_.IsEmpty() || callbacks_.HasQueued(); };
    if (timeoutMs == 0) {
        changed_.wait(guard, ready);
    } else {
        // "More than timeout milliseconds": the wait ends after timeout + 1 at the latest.
        changed_.wait_for(guard, std::chrono::milliseconds(int64_t{timeoutMs} + 1), ready);
    }
}

std::vector<std::string> EventQueues::TakeDropReports() {
    std::vector<std::string> reports;
    // The event queue's report comes before the callback queue's, and each appears only when that
    // queue dropped something.
    if (auto text = events_.TakeDropReport()) reports.push_back(std::move(*text));
    if (auto text = callbacks_.TakeDropReport()) reports.push_back(std::move(*text));
    return reports;
}

}  // namespace orvex
