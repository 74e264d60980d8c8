#include "slave/slave_events.hpp"

#include <string>
#include <utility>

namespace orvex {

SlaveEvents::SlaveEvents(OrvexSlave* handle, Reporter reporter)
    : handle_(handle), reporter_(std::move(reporter)) {}

SlaveEvents::~SlaveEvents() {
    Stop();
}

void SlaveEvents::Start() {
    callbackThread_ = std::thread([this] { CallbackLoop(); });
}

void SlaveEvents::Stop() {
    if (!callbackThread_.joinable()) return;
    stopping_.store(true);
    hold_.store(false);
    wake_.Signal();
    callbackThread_.join();
}

void SlaveEvents::SetCallback(OrvexSlaveEventCallback callback, intptr_t userData) {
    std::scoped_lock guard(lock_);
    callback_ = callback;
    userData_ = userData;
}

void SlaveEvents::Produce(int32_t type, int32_t master, TextView text) {
    if (!enabled_.load()) return;
    Event event{type, master, text.empty() ? std::nullopt : std::optional<Text>(Text(text))};
    std::function<void()> orphan;
    {
        std::scoped_lock guard(lock_);
        if (callback_ != nullptr) {
            AppendCallback({callback_, userData_, std::move(event), {}}, orphan);
        } else {
            AppendEvent(std::move(event));
        }
    }
    if (orphan) orphan();
}

bool SlaveEvents::ProduceAwaited(int32_t type, int32_t master, std::function<void()> delivered) {
    if (!enabled_.load()) return false;
    std::function<void()> orphan;
    {
        std::scoped_lock guard(lock_);
        if (callback_ == nullptr) {
            AppendEvent(Event{type, master, std::nullopt});
            return false;
        }
        AppendCallback({callback_, userData_, Event{type, master, std::nullopt}, std::move(delivered)},
                       orphan);
    }
    if (orphan) orphan();
    return true;
}

void SlaveEvents::AppendEvent(Event event) {
    if (queue_.Append(std::move(event))) {
        droppedPolled_.fetch_add(1);
        unreported_.store(true);
    }
}

void SlaveEvents::AppendCallback(CallbackItem item, std::function<void()>& orphan) {
    if (auto dropped = callbacks_.Append(std::move(item))) {
        orphan = std::move(dropped->delivered);
        droppedCallbacks_.fetch_add(1);
        unreported_.store(true);
    } else {
        queuedCallbacks_.fetch_add(1);
    }
}

int32_t SlaveEvents::QueuedPolled() {
    std::scoped_lock guard(lock_);
    return queue_.Count();
}

// One text per queue that dropped since the last report; the count is the total since the
// slave started.
void SlaveEvents::ReportDrops() {
    if (!unreported_.load() || !unreported_.exchange(false) || !reporter_) return;
    // Held while reporting, so that a later count never gets overwritten by an earlier one.
    std::scoped_lock guard(reportLock_);
    const uint64_t polled = droppedPolled_.load();
    if (polled != reportedPolled_) {
        reportedPolled_ = polled;
        reporter_(DroppedEventsText(polled, "event queue"));
    }
    const uint64_t callbacks = droppedCallbacks_.load();
    if (callbacks != reportedCallbacks_) {
        reportedCallbacks_ = callbacks;
        reporter_(DroppedEventsText(callbacks, "callback queue"));
    }
}

bool SlaveEvents::Next() {
    Event event;
    {
        std::scoped_lock guard(lock_);
        auto taken = queue_.Take();
        if (!taken) return false;
        event = std::move(*taken);
    }
    currentType_ = event.type;
    currentMaster_ = event.master;
    currentText_ = std::move(event.text);
    return true;
}

bool SlaveEvents::TakeCallback(CallbackItem& item) {
    std::scoped_lock guard(lock_);
    auto taken = callbacks_.Take();
    if (!taken) return false;
    item = std::move(*taken);
    queuedCallbacks_.fetch_sub(1);
    return true;
}

void SlaveEvents::CallbackLoop() {
    static const Char kEmpty[1] = {0};
    for (;;) {
        if (stopping_.load()) return;
        wake_.Wait();
        CallbackItem item{};
        while (!stopping_.load() && TakeCallback(item)) {
            const Char* text = item.event.text ? item.event.text->c_str() : kEmpty;
            item.callback(handle_, item.event.master, text, item.event.type, item.userData);
            if (item.delivered) item.delivered();
            item = CallbackItem{};
            if (stopping_.load()) return;
            if (hold_.load()) {
                waitsForRelease_.store(true);
                if (hold_.load()) wake_.Wait();
                waitsForRelease_.store(false);
            }
        }
    }
}

}  // namespace orvex
