#include "master/event_queues.hpp"

#include <chrono>
#include <mutex>

#include "core/memory.hpp"

namespace orvex {

EventQueues::EventQueues()
    : callbacks_("callback queue", CallbackPump::Full::kDropOldest,
                 CallbackPump::LeftOnStop::kKeep) {}

EventQueues::~EventQueues() {
    callbacks_.Stop();
    while (auto event = events_.Take()) FreeBlock(event->memory);
    while (auto item = callbacks_.Take()) FreeBlock(item->event.memory);
}

void EventQueues::SetEventCallback(MasterCallback callback, intptr_t userData) {
    std::scoped_lock guard(callbacks_.Lock());
    eventCallback_ = callback;
    eventCallbackData_ = userData;
}

void EventQueues::Route(const MasterEvent& event, bool keep) {
    {
        std::scoped_lock guard(callbacks_.Lock());
        if (eventCallback_ != nullptr) {
            AppendCallbackLocked(CallbackItem{eventCallback_, event, eventCallbackData_}, keep);
        } else if (auto dropped = events_.Append(event, keep)) {
            FreeBlock(dropped->memory);
        }
    }
    changed_.notify_all();
}

void EventQueues::AppendCallback(const CallbackItem& item, bool keep) {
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
    return events_.Take();
}

void EventQueues::WaitForAny(int32_t timeoutMs) {
    std::unique_lock guard(callbacks_.Lock());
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
    if (auto text = events_.TakeDropReport()) reports.push_back(std::move(*text));
    if (auto text = callbacks_.TakeDropReport()) reports.push_back(std::move(*text));
    return reports;
}

}  // namespace orvex
