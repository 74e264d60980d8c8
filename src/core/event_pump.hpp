// The event pump: a bounded queue with a worker thread that delivers its items in order.
//
// Design notes.
//   Users. The master's callbacks, the slave's event callbacks and the statistics log's
//   statements each run through one pump; a user keeps only what is its own (which queue an
//   item goes to, what delivering it means).
//   Wake-ups. The worker sleeps on a semaphore. Producers do not signal per item: the
//   owner wakes the worker at the points it knows of (the end of a receive batch, a connect
//   or close), and a wake-up is signalled only when there is something to do, so that a
//   batch that queued nothing costs the worker no wake-up.
//   Hold. While a receive batch runs the owner holds the pump: the worker delivers one item
//   per wake-up and then waits, leaving the processor to the receive path; Release wakes it
//   (when it waits or items are queued) and everything queued is delivered then.
//   Rounds. Each wake-up starts a round; the round's hooks let a user group what the items
//   of a round do (one transaction, one write of the sends its callbacks made).
//   Bound. At most ORVEX_MAX_QUEUED_EVENTS ordinary items wait (core/bounded_fifo.hpp). A
//   full queue drops its oldest item for the new one, or drops the new one (see Full); items
//   appended with `keep` are never dropped. Dropped items are handed back to the producer,
//   which frees what they hold, and counted once in the queue's DropCount, whose report text
//   is DroppedEventsText.
//   Stop. Stop ends the worker; what is left is either delivered first (LeftOnStop) or left
//   in the queue for the owner to take and free.
//   Lock. lock_ guards the queue only; it is held to append an item or to take a run of up
//   to kTakeAtOnce items, never while an item is delivered. The worker delivers such a run
//   from its own list, so that a busy producer and the worker do not meet on the lock for
//   every item; the items of a run can no longer be dropped, so at most kTakeAtOnce items
//   are held beyond the bound. An owner may guard a little routing state of its own with it
//   (Lock()), so that choosing a queue and appending cost one lock, not two.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/bounded_fifo.hpp"
#include "core/memory.hpp"
#include "core/spin_wait.hpp"
#include "core/sync.hpp"

namespace orvex {

// The drops of one queue and how many of them have been reported.
class DropCount {
  public:
    void Add() { dropped_.fetch_add(1, std::memory_order_relaxed); }
    uint64_t Total() const { return dropped_.load(std::memory_order_relaxed); }
    bool Unreported() const {
        return dropped_.load(std::memory_order_relaxed) !=
               reported_.load(std::memory_order_relaxed);
    }
    // "N events dropped: the <queueName> is full (limit M)" with the total since the start,
    // when there were drops since the last report. The reported count only grows: of two
    // threads reporting at once, the one with the smaller count reports nothing.
    std::optional<std::string> TakeReport(const char* queueName) {
        const uint64_t dropped = dropped_.load();
        uint64_t reported = reported_.load();
        while (reported < dropped) {
            if (reported_.compare_exchange_weak(reported, dropped)) {
                return DroppedEventsText(dropped, queueName);
            }
        }
        return std::nullopt;
    }

  private:
    std::atomic<uint64_t> dropped_{0};   // items dropped since the start (counted under the
                                         // queue's lock, read without it)
    std::atomic<uint64_t> reported_{0};  // the count named by the last report
};

// A bounded queue that counts its drops; no lock of its own (the owner guards it). The
// polled event queues use it as it is; the pump wraps one for its worker.
template <typename Item>
class CountedFifo {
  public:
    enum class Full {
        kDropOldest,  // the oldest ordinary item makes room for the new one
        kDropNewest,  // the new item is dropped; the queue keeps what it has
    };

    explicit CountedFifo(const char* name, Full full = Full::kDropOldest)
        : name_(name), full_(full) {}

    // Returns the item dropped (the oldest or this one), if any; it is counted.
    std::optional<Item> Append(Item item, bool keep = false) {
        if (DropsNew(keep)) return std::optional<Item>(std::move(item));
        return AppendRoom(std::move(item), keep);
    }
    // Appends make() unless the new item would be dropped (Full::kDropNewest, counted then),
    // so that an item is not built only to be dropped. True when it was appended; an oldest
    // item dropped for it (kDropOldest) goes to `dropped`.
    template <typename Make>
    bool AppendMade(Make make, bool keep, std::optional<Item>& dropped) {
        if (DropsNew(keep)) return false;
        dropped = AppendRoom(make(), keep);
        return true;
    }
    std::optional<Item> Take() { return fifo_.Take(); }
    bool IsEmpty() const { return fifo_.IsEmpty(); }
    int32_t Count() const { return fifo_.Count(); }

    const DropCount& Drops() const { return drops_; }
    std::optional<std::string> TakeDropReport() { return drops_.TakeReport(name_); }

  private:
    // Whether the new item is the one to drop (Full::kDropNewest with the queue full); the
    // drop is counted then.
    bool DropsNew(bool keep) {
        if (full_ != Full::kDropNewest || keep || !fifo_.IsFull()) return false;
        drops_.Add();
        return true;
    }
    // Appends an item that is not dropped itself; the oldest ordinary one may make room.
    std::optional<Item> AppendRoom(Item item, bool keep) {
        std::optional<Item> dropped = fifo_.Append(std::move(item), keep);
        if (dropped) drops_.Add();
        return dropped;
    }

    const char* const name_;
    const Full full_;
    BoundedFifo<Item> fifo_;
    DropCount drops_;
};

template <typename Item>
class EventPump {
  public:
    using Full = typename CountedFifo<Item>::Full;
    enum class LeftOnStop {
        kKeep,     // the worker ends at once; what is queued stays for the owner to free
        kDeliver,  // the worker delivers everything still queued (in the round under way)
    };
    // Run on the worker thread. `deliver` gets each item in queue order; the round hooks run
    // around the items of one wake-up; `pausing` runs before the worker waits for a wake-up
    // in the middle of a round (the pump is held).
    struct Hooks {
        std::function<void(Item&)> deliver;
        std::function<void()> roundStarted;
        std::function<void()> roundEnded;
        std::function<void()> pausing;
    };

    EventPump(const char* queueName, Full full, LeftOnStop leftOnStop)
        : queue_(queueName, full), leftOnStop_(leftOnStop) {}
    // Stops the worker; items still queued are destroyed with the pump.
    ~EventPump() { Stop(); }
    EventPump(const EventPump&) = delete;
    EventPump& operator=(const EventPump&) = delete;

    // Starts the worker (throws std::system_error when no thread can be created).
    void Start(Hooks hooks) {
        hooks_ = std::move(hooks);
        thread_ = std::thread([this] { Run(); });
    }
    // Ends the worker (see LeftOnStop); returns at once when it never started or has ended.
    void Stop() {
        if (!thread_.joinable()) return;
        stop_.store(true);
        held_.store(false);
        wake_.SignalAfterUnlock();
        thread_.join();
    }

    // Appends with the lock taken here; see AppendLocked.
    std::optional<Item> Append(Item item, bool keep = false) {
        std::scoped_lock guard(lock_);
        return AppendLocked(std::move(item), keep);
    }
    // Appends while the caller holds Lock(). Returns the dropped item (counted), which the
    // caller frees outside the lock when freeing it may take long or call out.
    std::optional<Item> AppendLocked(Item item, bool keep = false) {
        std::optional<Item> dropped = queue_.Append(std::move(item), keep);
        queued_.store(queue_.Count(), std::memory_order_relaxed);
        return dropped;
    }
    // AppendLocked for an item that is built only when it will be queued (see
    // CountedFifo::AppendMade).
    template <typename Make>
    bool AppendMadeLocked(Make make, bool keep, std::optional<Item>& dropped) {
        const bool appended = queue_.AppendMade(std::move(make), keep, dropped);
        queued_.store(queue_.Count(), std::memory_order_relaxed);
        return appended;
    }
    // Takes the oldest item; for an owner that frees what a stopped worker left (the rest of
    // the run it was delivering comes first).
    std::optional<Item> Take() {
        if (runNext_ < run_.size()) return TakeFromRun();
        std::scoped_lock guard(lock_);
        return TakeLocked();
    }
    std::mutex& Lock() { return lock_; }

    // Wakes the worker when there is something to do: items queued, or a worker that waits
    // for a wake-up in the middle of a round.
    void Wake() {
        if (HasQueued() || waitsForWake_.load()) wake_.SignalAfterUnlock();
    }
    // Wakes the worker for queued items unless a receive batch holds it (its end will).
    void WakeUnlessHeld() {
        if (!held_.load() && HasQueued()) wake_.SignalAfterUnlock();
    }
    void Hold() { held_.store(true); }
    void Release() {
        held_.store(false);
        Wake();
    }

    // Items queued or waiting in the worker's run.
    bool HasQueued() const { return queued_.load() > 0 || runLeft_.load() > 0; }
    const DropCount& Drops() const { return queue_.Drops(); }
    std::optional<std::string> TakeDropReport() { return queue_.TakeDropReport(); }

  private:
    std::optional<Item> TakeLocked() {
        std::optional<Item> item = queue_.Take();
        if (item) queued_.store(queue_.Count(), std::memory_order_relaxed);
        return item;
    }
    std::optional<Item> TakeFromRun() {
        std::optional<Item> item(std::move(run_[runNext_++]));
        runLeft_.store(static_cast<int32_t>(run_.size() - runNext_));
        if (runNext_ == run_.size()) {
            run_.clear();
            runNext_ = 0;
        }
        return item;
    }
    // The worker's next item: from its run, or from a new run of up to kTakeAtOnce items
    // taken from the queue under one lock.
    std::optional<Item> Next() {
        if (runNext_ < run_.size()) return TakeFromRun();
        {
            std::scoped_lock guard(lock_);
            while (run_.size() < kTakeAtOnce) {
                std::optional<Item> item = queue_.Take();
                if (!item) break;
                run_.push_back(std::move(*item));
            }
            // Counted as waiting in the run before they leave the queue's count, so that a
            // wake-up decided meanwhile still sees them.
            runLeft_.store(static_cast<int32_t>(run_.size()));
            queued_.store(queue_.Count(), std::memory_order_relaxed);
        }
        if (run_.empty()) return std::nullopt;
        return TakeFromRun();
    }

    void Run() {
        BlockCacheScope blockCache;
        int32_t delivered = 0;  // items the last round delivered
        while (!stop_.load()) {
            // After a round of a few items, the next wake-up is looked for a moment before the
            // worker blocks (core/spin_wait.hpp): items that come one at a time are then
            // delivered without a wake-up. After a long round, the next one comes anyway.
            if (!IsLight(delivered) || !SpinUntil([this] { return wake_.TryWait(); })) wake_.Wait();
            if (hooks_.roundStarted) hooks_.roundStarted();
            delivered = DeliverRound();
            if (stop_.load() && leftOnStop_ == LeftOnStop::kDeliver) DeliverAll();
            if (hooks_.roundEnded) hooks_.roundEnded();
        }
        if (leftOnStop_ == LeftOnStop::kDeliver) {
            // What was queued after the last round.
            if (hooks_.roundStarted) hooks_.roundStarted();
            DeliverAll();
            if (hooks_.roundEnded) hooks_.roundEnded();
        }
    }

    // Delivers until the queue is empty or the pump stops; while held, one item per wake-up.
    // Returns the number of items delivered.
    int32_t DeliverRound() {
        int32_t delivered = 0;
        while (!stop_.load()) {
            std::optional<Item> item = Next();
            if (!item) return delivered;
            hooks_.deliver(*item);
            ++delivered;
            item.reset();  // what it holds is freed before the worker waits
            if (stop_.load()) return delivered;
            if (held_.load()) {
                if (hooks_.pausing) hooks_.pausing();
                // Set before held_ is read again, so that Release either sees it and wakes
                // the worker or the worker sees the release and does not wait.
                waitsForWake_.store(true);
                if (held_.load()) wake_.Wait();
                waitsForWake_.store(false);
            }
        }
        return delivered;
    }

    void DeliverAll() {
        while (std::optional<Item> item = Next()) hooks_.deliver(*item);
    }

    static constexpr size_t kTakeAtOnce = 64;

    std::mutex lock_;  // guards queue_ (and what an owner guards with Lock())
    CountedFifo<Item> queue_;
    const LeftOnStop leftOnStop_;
    // queue_.Count(), stored under lock_ and read without it to decide wake-ups.
    std::atomic<int32_t> queued_{0};
    std::atomic<bool> held_{false};  // a receive batch runs: one item per wake-up
    std::atomic<bool> stop_{false};  // Stop was called: the worker ends
    // The worker waits for a wake-up in the middle of a round (it is held).
    std::atomic<bool> waitsForWake_{false};
    // Raised by Wake, Release and Stop; it lives as long as the worker, which the pump joins
    // before it is destroyed.
    Semaphore wake_;
    // The run of items the worker took and delivers in order (run_[runNext_] next). The
    // worker's alone while it runs; the owner's through Take once it has stopped.
    std::vector<Item> run_;
    size_t runNext_ = 0;
    // run_.size() - runNext_, stored by whoever takes from the run and read by wake-up
    // decisions on any thread.
    std::atomic<int32_t> runLeft_{0};
    Hooks hooks_;  // set before the worker starts, read by it only
    std::thread thread_;
};

}  // namespace orvex
