#include "slave/thread_priority.hpp"

#include <atomic>

#include "platform/thread_priority.hpp"

namespace orvex {
namespace {

static_assert(kThreadPriorityHighest == platform::kHighestLevel);

// The level each thread asked for, and whether the system follows it.
thread_local int32_t currentLevel = kThreadPriorityNormal;
thread_local bool currentApplied = true;

// Priority changes the system refused, over every thread: any worker may add to it while
// the statistics read it.
std::atomic<int64_t> refusals{0};

}  // namespace

int32_t SetThreadPriorityLevel(int32_t level) noexcept {
    const int32_t previous = currentLevel;
    if (level == previous) return previous;
    currentLevel = level;
    const platform::PriorityOutcome outcome = platform::SetCurrentThreadPriority(level);
    currentApplied = outcome == platform::PriorityOutcome::kApplied;
    if (outcome == platform::PriorityOutcome::kRefused) refusals.fetch_add(1);
    return previous;
}

int32_t ThreadPriorityLevel() noexcept {
    return currentLevel;
}

bool ThreadPriorityApplied() noexcept {
    return currentApplied;
}

int64_t ThreadPriorityRefusals() noexcept {
    return refusals.load();
}

}  // namespace orvex
