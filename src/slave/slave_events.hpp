// Slave events: the polled event queue, the callback queue and the callback thread.
//
// An event goes to the callback queue when a callback is set at the moment it is produced,
// otherwise to the event queue that the application polls. The producer does not wake the
// callback thread: the slave signals the wake after every connect and close and at the end
// of every receive batch. While a receive batch runs (hold set), the callback thread
// delivers one callback per wake, which leaves the processor to the receive path; the
// batch's end clears the hold and wakes it, so everything queued is delivered then.
//
// Bounds. Each queue holds at most ORVEX_MAX_QUEUED_EVENTS events: an application that never
// polls (or a callback that cannot keep up with a master that floods the slave) must not let
// remote input grow the slave's memory. A full queue drops its oldest event to make room for
// the new one and counts the drop. The drops are reported through the reporter (the slave's
// last error) when the producer wakes the callback thread or ends its batch, so a flood costs
// one report per receive batch, not one per event, and the count in the text is exact once
// the batch has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Orvex.h"
#include "core/bounded_fifo.hpp"
#include "core/sync.hpp"
#include "core/text.hpp"

namespace orvex {

class SlaveEvents {
  public:
    // Most events each queue holds.
    static constexpr int32_t kMaxQueued = BoundedFifo<int>::kMaxQueued;
    // Receives the text that reports dropped events.
    using Reporter = std::function<void(const std::string& text)>;

    SlaveEvents(OrvexSlave* handle, Reporter reporter);
    ~SlaveEvents();
    SlaveEvents(const SlaveEvents&) = delete;
    SlaveEvents& operator=(const SlaveEvents&) = delete;

    // Starts the callback thread.
    void Start();
    // Ends the callback thread without delivering what is still queued (DeInit).
    void Stop();

    void SetCallback(OrvexSlaveEventCallback callback, intptr_t userData);
    void SetEnabled(bool enabled) { enabled_.store(enabled); }

    // Queues an event (empty text = none). Nothing happens while events are disabled.
    void Produce(int32_t type, int32_t master, TextView text = {});
    // Produce for an event whose delivery someone waits for: with a callback set, `delivered`
    // runs on the callback thread once the callback has returned, and the result is true; without one (polled, or events off) nothing
    // waits and the result is false.
    bool ProduceAwaited(int32_t type, int32_t master, std::function<void()> delivered);

    // Wake-ups and the hold of the receive path. The end of a receive batch wakes the
    // callback thread only when it has something to do: callbacks to deliver, or a delivery
    // that waits for this batch to end. A batch without events (a stream block, a job request
    // while events are off) costs it no wake-up.
    void Wake() {
        ReportDrops();
        wake_.Signal();
    }
    void Hold() { hold_.store(true); }
    void Release() {
        ReportDrops();
        hold_.store(false);
        if (waitsForRelease_.load() || queuedCallbacks_.load() > 0) wake_.Signal();
    }

    // Reports drops not reported yet through the reporter (also done by Wake and Release).
    void ReportDrops();
    // Events dropped so far because the polled queue or the callback queue was full.
    uint64_t DroppedPolled() const { return droppedPolled_.load(); }
    uint64_t DroppedCallbacks() const { return droppedCallbacks_.load(); }
    int32_t QueuedPolled();

    // Polling: makes the oldest queued event current; false when none is queued.
    bool Next();
    int32_t CurrentType() const { return currentType_; }
    int32_t CurrentMaster() const { return currentMaster_; }
    const Char* CurrentText() const { return currentText_ ? currentText_->c_str() : nullptr; }

  private:
    struct Event {
        int32_t type;
        int32_t master;
        std::optional<Text> text;
    };
    struct CallbackItem {
        OrvexSlaveEventCallback callback;
        intptr_t userData;
        Event event;
        std::function<void()> delivered;  // may be empty
    };

    void CallbackLoop();
    bool TakeCallback(CallbackItem& item);
    // Appends under lock_; a full queue drops its oldest entry first. A dropped callback item
    // whose delivery someone waits for is handed back in `orphan` (run it without the lock:
    // nobody will deliver it).
    void AppendEvent(Event event);
    void AppendCallback(CallbackItem item, std::function<void()>& orphan);

    OrvexSlave* const handle_;
    const Reporter reporter_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> hold_{false};
    std::atomic<bool> stopping_{false};
    // The callback thread waits for the running batch's end (set before it tests hold_ again,
    // so that Release either sees it or the thread sees the release).
    std::atomic<bool> waitsForRelease_{false};
    std::atomic<int32_t> queuedCallbacks_{0};  // callbacks_.Count(); changed under lock_
    // Drop counts since the slave started (changed under lock_), and what was reported of them
    // (reportLock_).
    std::atomic<uint64_t> droppedPolled_{0};
    std::atomic<uint64_t> droppedCallbacks_{0};
    std::atomic<bool> unreported_{false};
    std::mutex reportLock_;  // guards the two counts below and the reports; taken without lock_
    uint64_t reportedPolled_ = 0;
    uint64_t reportedCallbacks_ = 0;
    Semaphore wake_;

    // Guards callback_, userData_, queue_ and callbacks_.
    std::mutex lock_;
    OrvexSlaveEventCallback callback_ = nullptr;
    intptr_t userData_ = 0;
    BoundedFifo<Event> queue_;
    BoundedFifo<CallbackItem> callbacks_;

    // The current polled event; used by the application's polling thread only.
    int32_t currentType_ = 0;
    int32_t currentMaster_ = 0;
    std::optional<Text> currentText_;

    std::thread callbackThread_;
};

}  // namespace orvex
