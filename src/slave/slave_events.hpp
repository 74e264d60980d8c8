// Slave events: the polled event queue, and the callback queue with its callback thread
// (an event pump, core/event_pump.hpp).
//
// An event goes to the callback queue when a callback is set at the moment it is produced,
// otherwise to the event queue that the application polls. The producer does not wake the
// callback thread: the slave wakes it after every connect and close and at the end of every
// receive batch, when it has something to do. While a receive batch runs (Hold), the
// callback thread delivers one callback per wake, which leaves the processor to the receive
// path; the batch's end (Release) wakes it, so everything queued is delivered then. Stop
// ends the thread without delivering what is still queued.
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

#include "Orvex.h"
#include "core/event_pump.hpp"
#include "core/text.hpp"

namespace orvex {

// The event types a slave produces (the numbers are part of the interface).
enum SlaveEventType : int32_t {
    kSlaveEventClosed = 1,           // a master's connection closed or was removed
    kSlaveEventConnected = 2,        // a master connected (or took over a slot)
    kSlaveEventJobList = 3,          // a master asked for the job list
    kSlaveEventJobAccepted = 4,      // a job request was queued; text: the job's name
    kSlaveEventJobCount = 5,         // a master asked for the job count
    kSlaveEventWorkerCount = 6,      // a master asked for the worker count
    kSlaveEventUnknownMessage = 7,   // a message of an unrecognised type arrived
    kSlaveEventPing = 8,             // a master pinged
    kSlaveEventReceiveFailed = 255,  // a packet was not read completely; master 0
};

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
    void Stop() { callbacks_.Stop(); }

    void SetCallback(OrvexSlaveEventCallback callback, intptr_t userData);
    void SetEnabled(bool enabled) { enabled_.store(enabled); }

    // Queues an event (empty text = none). Nothing happens while events are disabled.
    void Produce(int32_t type, int32_t master, TextView text = {});
    // Produce for an event whose delivery someone waits for: with a callback set, `delivered`
    // runs on the callback thread once the callback has returned, and the result is true;
    // without one (polled, or events off) nothing waits and the result is false.
    bool ProduceAwaited(int32_t type, int32_t master, std::function<void()> delivered);

    // Wake-ups and the hold of the receive path. The end of a receive batch wakes the
    // callback thread only when it has something to do: callbacks to deliver, or a delivery
    // that waits for this batch to end. A batch without events (a stream block, a job request
    // while events are off) costs it no wake-up.
    void Wake() {
        ReportDrops();
        callbacks_.Wake();
    }
    void Hold() { callbacks_.Hold(); }
    void Release() {
        ReportDrops();
        callbacks_.Release();
    }

    // Reports drops not reported yet through the reporter (also done by Wake and Release).
    void ReportDrops();
    // Events dropped so far because the polled queue or the callback queue was full.
    uint64_t DroppedPolled() const { return queue_.Drops().Total(); }
    uint64_t DroppedCallbacks() const { return callbacks_.Drops().Total(); }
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

    void Deliver(CallbackItem& item);
    // Appends under the pump's lock; a full queue drops its oldest entry first. A dropped
    // callback item whose delivery someone waits for is handed back in `orphan` (run it
    // without the lock: nobody will deliver it).
    void AppendCallback(CallbackItem item, std::function<void()>& orphan);

    OrvexSlave* const handle_;
    const Reporter reporter_;
    std::atomic<bool> enabled_{true};  // Orvex_Slave_LogEvents: events are produced
    std::mutex reportLock_;  // held while reporting, so a later count is never overwritten
                             // by an earlier one; taken without the pump's lock

    EventPump<CallbackItem> callbacks_;
    // Guarded by the pump's lock (callbacks_.Lock()):
    OrvexSlaveEventCallback callback_ = nullptr;
    intptr_t userData_ = 0;
    CountedFifo<Event> queue_{"event queue"};

    // The current polled event; used by the application's polling thread only.
    int32_t currentType_ = 0;
    int32_t currentMaster_ = 0;
    std::optional<Text> currentText_;
};

}  // namespace orvex
