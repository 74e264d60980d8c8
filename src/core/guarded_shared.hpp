// GuardedShared: a shared pointer that several threads read, replace and take.
//
// A reader takes its own reference under a small lock and then uses the object without it, so
// the object stays alive while that reference is held even when another thread has replaced
// or taken the pointer in the meantime; the object goes when its last holder lets go.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace orvex {

template <typename T>
class GuardedShared {
  public:
    GuardedShared() = default;
    GuardedShared(const GuardedShared&) = delete;
    GuardedShared& operator=(const GuardedShared&) = delete;

    // The pointer now (null when none is set).
    std::shared_ptr<T> Get() const {
        std::scoped_lock guard(lock_);
        return value_;
    }
    void Set(std::shared_ptr<T> value) {
        std::scoped_lock guard(lock_);
        value_ = std::move(value);
    }
    // The pointer, leaving null behind.
    std::shared_ptr<T> Take() {
        std::scoped_lock guard(lock_);
        return std::move(value_);
    }

  private:
    mutable std::mutex lock_;  // guards value_
    std::shared_ptr<T> value_;
};

}  // namespace orvex
