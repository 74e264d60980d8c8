// FIFO list: items pass in arrival order; prepend puts one ahead of all others.
//
// The list holds values (usually pointers) and never owns what they point to. It has no lock:
// each owner guards its list with a mutex of its own.
//
// The items live in a ring of slots that doubles when full, so that a list that items pass
// through all the time allocates nothing once it has grown to its working size. A ring that
// grew past kKeptSlots is given back when it runs empty, so that a burst does not hold its
// memory for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvex {

template <typename T>
class FifoList {
  public:
    static constexpr size_t kFirstSlots = 16;
    static constexpr size_t kKeptSlots = 1024;

    void Append(T item) {
        Reserve();
        slots_[(head_ + count_) & (slots_.size() - 1)] = std::move(item);
        ++count_;
    }
    void Prepend(T item) {
        Reserve();
        head_ = (head_ + slots_.size() - 1) & (slots_.size() - 1);
        slots_[head_] = std::move(item);
        ++count_;
    }

    // Removes and returns the oldest item; a value-initialised T when the list is empty.
    T Take() {
        if (count_ == 0) return T{};
        T item = std::move(slots_[head_]);
        slots_[head_] = T{};  // what the item held goes with it, not with the slot
        head_ = (head_ + 1) & (slots_.size() - 1);
        if (--count_ == 0) {
            head_ = 0;
            if (slots_.size() > kKeptSlots) std::vector<T>().swap(slots_);
        }
        return item;
    }

    bool IsEmpty() const { return count_ == 0; }
    int32_t Count() const { return static_cast<int32_t>(count_); }

    // Oldest item without removing it; the list must not be empty.
    T& Front() { return slots_[head_]; }

  private:
    // Makes room for one more item: the ring doubles, its items moved to the front in order.
    void Reserve() {
        if (count_ < slots_.size()) return;
        std::vector<T> grown(slots_.empty() ? kFirstSlots : slots_.size() * 2);
        for (size_t i = 0; i < count_; ++i) {
            grown[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
        }
        slots_.swap(grown);
        head_ = 0;
    }

    std::vector<T> slots_;  // empty, or a power of two in size
    size_t head_ = 0;       // slot of the oldest item
    size_t count_ = 0;
};

}  // namespace orvex
