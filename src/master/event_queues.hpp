// The master's two event queues: events for polling (MasterEvent) and callbacks waiting for
// the callback thread (CallbackItem).
//
// The dispatch routes every event that has no job callback through Route: to the event
// callback when one is set, else to the event queue. Both queues share one mutex so that
// Orvex_Master_WaitEvent can block on a single condition until either of them has something.
//
// Bounds. A slave can make its master produce an event with every message it sends (unknown
// commands, notices for unknown jobs, state notices, job messages), and an application that
// does not poll would keep them all. So each queue keeps at most ORVEX_MAX_QUEUED_EVENTS of
// these (core/bounded_fifo.hpp); a full queue drops its oldest one for the new one (freeing
// its memory) and counts the drop. Events that end a job (its result, "job lost") and the
// removal of a slave are kept, never dropped: there is at most one per job the application
// sent and per connection, and the application may be waiting for exactly that one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Orvex.h"
#include "core/bounded_fifo.hpp"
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
    EventQueues() = default;
    EventQueues(const EventQueues&) = delete;
    EventQueues& operator=(const EventQueues&) = delete;
    // Frees the memory of every event and callback item still queued.
    ~EventQueues();

    void SetEventCallback(MasterCallback callback, intptr_t userData);

    // To the event callback (with its user data) when one is set, else to the event queue.
    // The queue owns `memory` from here on. `keep`: the event ends a job or removes a slave
    // and is never dropped (see Bounds).
    void Route(const MasterEvent& event, bool keep = false);
    void AppendCallback(const CallbackItem& item, bool keep = false);

    std::optional<CallbackItem> TakeCallback();
    bool HasCallbacks();
    std::optional<MasterEvent> TakeEvent();

    // Returns once either queue holds something, or after timeoutMs (0 = no limit).
    void WaitForAny(int32_t timeoutMs);

    // Texts for the drops not reported yet ("N events dropped: the event queue is full
    // (limit M)", the same for the callback queue); empty when there were none.
    std::vector<std::string> TakeDropReports();
    uint64_t DroppedEvents();
    uint64_t DroppedCallbacks();

  private:
    void AppendCallbackLocked(const CallbackItem& item, bool keep);

    std::mutex lock_;  // guards everything below
    std::condition_variable changed_;  // notified after every append
    BoundedFifo<MasterEvent> events_;
    BoundedFifo<CallbackItem> callbacks_;
    MasterCallback eventCallback_ = nullptr;
    intptr_t eventCallbackData_ = 0;
    uint64_t droppedEvents_ = 0;
    uint64_t droppedCallbacks_ = 0;
    uint64_t reportedEvents_ = 0;
    uint64_t reportedCallbacks_ = 0;
};

}  // namespace orvex
