#include "master/event_queues.hpp"

#include <chrono>

#include "core/memory.hpp"

namespace orvex {

EventQueues::~EventQueues() {
    while (auto event = events_.Take()) FreeBlock(event->memory);
    while (auto item = callbacks_.Take()) FreeBlock(item->event.memory);
}

void EventQueues::SetEventCallback(MasterCallback callback, intptr_t userData) {
    std::scoped_lock guard(lock_);
    eventCallback_ = callback;
    eventCallbackData_ = userData;
}

void EventQueues::Route(const MasterEvent& event, bool keep) {
    {
        std::scoped_lock guard(lock_);
        if (eventCallback_ != nullptr) {
            AppendCallbackLocked(CallbackItem{eventCallback_, event, eventCallbackData_}, keep);
        } else if (auto dropped = events_.Append(event, keep)) {
            FreeBlock(dropped->memory);
            ++droppedEvents_;
        }
    }
    changed_.notify_all();
}

void EventQueues::AppendCallback(const CallbackItem& item, bool keep) {
    {
        std::scoped_lock guard(lock_);
        AppendCallbackLocked(item, keep);
    }
    changed_.notify_all();
}

void EventQueues::AppendCallbackLocked(const CallbackItem& item, bool keep) {
    if (auto dropped = callbacks_.Append(item, keep)) {
        FreeBlock(dropped->event.memory);
        ++droppedCallbacks_;
    }
}

std::optional<CallbackItem> EventQueues::TakeCallback() {
    std::scoped_lock guard(lock_);
    return callbacks_.Take();
}

bool EventQueues::HasCallbacks() {
    std::scoped_lock guard(lock_);
    return !callbacks_.IsEmpty();
}

std::optional<MasterEvent> EventQueues::TakeEvent() {
    std::scoped_lock guard(lock_);
    return events_.Take();
}

void EventQueues::WaitForAny(int32_t timeoutMs) {
    std::unique_lock guard(lock_);
    const auto ready = [this] { return !events_.IsEmpty() || !callbacks_.IsEmpty(); };
    if (timeoutMs == 0) {
        changed_.wait(guard, ready);
    } else {
        // "More than timeout milliseconds": the wait ends after timeout + 1 at the latest.
        changed_.wait_for(guard, std::chrono::milliseconds(int64_t{timeoutMs} + 1), ready);
    }
}

std::vector<std::string> EventQueues::TakeDropReports() {
    std::vector<std::string> reports;
    std::scoped_lock guard(lock_);
    if (droppedEvents_ != reportedEvents_) {
        reportedEvents_ = droppedEvents_;
        reports.push_back(DroppedEventsText(droppedEvents_, "event queue"));
    }
    if (droppedCallbacks_ != reportedCallbacks_) {
        reportedCallbacks_ = droppedCallbacks_;
        reports.push_back(DroppedEventsText(droppedCallbacks_, "callback queue"));
    }
    return reports;
}

uint64_t EventQueues::DroppedEvents() {
    std::scoped_lock guard(lock_);
    return droppedEvents_;
}

uint64_t EventQueues::DroppedCallbacks() {
    std::scoped_lock guard(lock_);
    return droppedCallbacks_;
}

}  // namespace orvex
