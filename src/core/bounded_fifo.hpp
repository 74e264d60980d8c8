// The bounded queue behind every event queue that a peer can fill: items in arrival order,
// at most kMaxQueued of the ordinary ones (a full queue drops its oldest ordinary item for
// the new one and hands it back, so that its owner frees what it holds and counts the drop).
// Items appended with `keep` are never dropped: an owner uses it for the few that someone
// may be waiting for (at most one per job or per connection). Kept and ordinary items live
// in two lists; a sequence number restores their common order when items are taken.
// No lock of its own: the owner guards it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "Orvex.h"
#include "core/fifo_list.hpp"

namespace orvex {

template <typename Item>
class BoundedFifo {
  public:
    static constexpr int32_t kMaxQueued = ORVEX_MAX_QUEUED_EVENTS;

    // Returns the item dropped to make room, if any.
    std::optional<Item> Append(Item item, bool keep = false) {
        std::optional<Item> dropped;
        if (!keep && others_.Count() >= kMaxQueued) dropped = std::move(others_.Take().item);
        (keep ? kept_ : others_).Append(Entry{next_++, std::move(item)});
        return dropped;
    }
    std::optional<Item> Take() {
        if (IsEmpty()) return std::nullopt;
        const bool fromKept =
            others_.IsEmpty() ||
            (!kept_.IsEmpty() && kept_.Front().sequence < others_.Front().sequence);
        return std::move((fromKept ? kept_ : others_).Take().item);
    }
    bool IsEmpty() const { return kept_.IsEmpty() && others_.IsEmpty(); }
    // The next ordinary item appended would drop one.
    bool IsFull() const { return others_.Count() >= kMaxQueued; }
    int32_t Count() const { return kept_.Count() + others_.Count(); }

  private:
    struct Entry {
        uint64_t sequence = 0;
        Item item{};
    };
    FifoList<Entry> kept_;
    FifoList<Entry> others_;
    uint64_t next_ = 0;
};

// The last-error text that reports `dropped` events of a full queue ("event queue",
// "callback queue"): "N events dropped: the event queue is full (limit M)".
inline std::string DroppedEventsText(uint64_t dropped, const char* queue) {
    return std::to_string(dropped) + " events dropped: the " + queue + " is full (limit " +
           std::to_string(ORVEX_MAX_QUEUED_EVENTS) + ")";
}

}  // namespace orvex
