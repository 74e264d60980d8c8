// The master's two event queues: events for polling (MasterEvent) and callbacks for the
// callback thread (CallbackItem), which the callback pump delivers (core/event_pump.hpp).
//
// The dispatch routes every event that has no job callback through Route: to the event
// callback when one is set, else to the event queue. The event queue and the callback
// setting are guarded by the pump's lock, so that routing and appending take one lock, and
// Orvex_Master_WaitEvent blocks on a single condition until either queue has something.
//
// The callback thread. Callbacks run after a receive batch has ended, one at a time and in
// queue order; while a new batch runs (the pump is held), the next callback waits for its
// end. The end of a batch wakes the thread only when it has something to do: callbacks to
// deliver, or a delivery that waits for this batch to end. A batch without callbacks
// (stream acknowledgements, query replies, events for polling) costs it no wake-up. Stop
// ends it without delivering what is left; the destructor frees that.
//
// Staging. While a receive pass runs, what its dispatch routes is collected on the pass's own
// thread (StagingScope) and appended in one go when the pass ends (FlushStaged), in the same
// order, instead of taking the lock and notifying waiters for every status notice. Nothing
// is lost by the wait: callbacks run only after the pass anyway. A long pass flushes every
// kMaxStaged events, so what is staged stays small.
//
// Bounds. A slave can make its master produce an event with every message it sends (unknown
// commands, notices for unknown jobs, state notices, job messages), and an application that
// does not poll would keep them all. So each queue keeps at most ORVEX_MAX_QUEUED_EVENTS of
// these; a full queue drops its oldest one for the new one (freeing its memory) and counts
// the drop. Events that end a job (its result, "job lost") and the removal of a slave are
// kept, never dropped: there is at most one per job the application sent and per
// connection, and the application may be waiting for exactly that one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Orvex.h"
#include "core/event_pump.hpp"
#include "master/master_types.hpp"

namespace orvex {

struct MasterEvent {
    int32_t slave = 0;
    int32_t jobId = 0;
    int32_t type = 0;
    void* memory = nullptr;  // library memory block or null
    int32_t memorySize = 0;
};

struct CallbackItem {
    MasterCallback function = nullptr;
    MasterEvent event;
    intptr_t userData = 0;
};

class EventQueues {
  public:
    using CallbackPump = EventPump<CallbackItem>;

    EventQueues();
    EventQueues(const EventQueues&) = delete;
    EventQueues& operator=(const EventQueues&) = delete;
    // Stops the callback thread and frees the memory of every event and callback item still
    // queued.
    ~EventQueues();

    // Starts and stops the callback thread, which runs the hooks (throws std::system_error
    // when it cannot be created).
    void StartCallbacks(CallbackPump::Hooks hooks) { callbacks_.Start(std::move(hooks)); }
    void StopCallbacks() { callbacks_.Stop(); }

    // Stages what this thread routes to these queues until FlushStaged or the scope's end
    // (which flushes what is left). One per receive pass, on the pass's thread.
    class StagingScope {
      public:
        explicit StagingScope(EventQueues& queues);
        ~StagingScope();
        StagingScope(const StagingScope&) = delete;
        StagingScope& operator=(const StagingScope&) = delete;

      private:
        friend class EventQueues;
        struct Staged {
            CallbackItem item;  // function is null for an event to route
            bool keep = false;
        };
        EventQueues& queues_;
        std::vector<Staged> staged_;
        StagingScope* outer_;  // the scope this one hides on its thread, if any
    };
    // Appends what the calling thread's scope for these queues staged (nothing when none).
    void FlushStaged();

    void SetEventCallback(MasterCallback callback, intptr_t userData);

    // To the event callback (with its user data) when one is set, else to the event queue.
    // The queue owns `memory` from here on. `keep`: the event ends a job or removes a slave
    // and is never dropped (see Bounds).
    void Route(const MasterEvent& event, bool keep = false);
    void AppendCallback(const CallbackItem& item, bool keep = false);

    std::optional<MasterEvent> TakeEvent();

    // Returns once either queue holds something, or after timeoutMs (0 = no limit).
    void WaitForAny(int32_t timeoutMs);

    // The hold of a receive batch and the wake-ups of the callback thread.
    void BatchStarted() { callbacks_.Hold(); }
    void BatchEnded() { callbacks_.Release(); }
    // For callbacks queued outside a receive batch (a running batch's end wakes it).
    void WakeCallbacks() { callbacks_.WakeUnlessHeld(); }

    // Texts for the drops not reported yet ("N events dropped: the event queue is full
    // (limit M)", the same for the callback queue); empty when there were none.
    std::vector<std::string> TakeDropReports();
    uint64_t DroppedEvents() const { return events_.Drops().Total(); }
    uint64_t DroppedCallbacks() const { return callbacks_.Drops().Total(); }

  private:
    static constexpr size_t kMaxStaged = 1024;

    void AppendCallbackLocked(const CallbackItem& item, bool keep);
    void RouteLocked(const MasterEvent& event, bool keep);
    // The calling thread's staging scope for these queues, or null.
    StagingScope* Staging();
    // Stages the item when a scope is open on this thread; false when it went nowhere.
    bool Stage(const CallbackItem& item, bool keep);

    CallbackPump callbacks_;
    std::condition_variable changed_;  // notified after every append, with the pump's lock
    // Guarded by the pump's lock:
    CountedFifo<MasterEvent> events_{"event queue"};
    MasterCallback eventCallback_ = nullptr;
    intptr_t eventCallbackData_ = 0;
};

}  // namespace orvex
