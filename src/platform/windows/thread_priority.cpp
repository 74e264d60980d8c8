// Thread priorities on Windows.
//
// Within its process's priority class a thread has seven levels (idle, lowest, below
// normal, normal, above normal, highest, time critical); any process may set any of them
// for its own threads, so nothing is refused. Levels 0..kHighestLevel are spread evenly from
// the thread's own level when it first changed its level up to time critical, the highest.
#include <windows.h>

#include <algorithm>
#include <array>

#include "platform/thread_priority.hpp"

namespace orvex::platform {
namespace {

constexpr std::array<int, 7> kSteps = {
    THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,  THREAD_PRIORITY_BELOW_NORMAL,
    THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
    THREAD_PRIORITY_TIME_CRITICAL};

int CurrentPriority() {
    const int priority = GetThreadPriority(GetCurrentThread());
    return priority == THREAD_PRIORITY_ERROR_RETURN ? THREAD_PRIORITY_NORMAL : priority;
}

// The step of level 0: the thread's own when it first changed its level (the nearest step
// not above it, for values outside the seven, which only real-time classes have).
int BaseStep() {
    thread_local const int base = [] {
        const int priority = CurrentPriority();
        int step = 0;
        for (int i = 0; i < static_cast<int>(kSteps.size()); ++i) {
            if (kSteps[i] <= priority) step = i;
        }
        return step;
    }();
    return base;
}

}  // namespace

PriorityOutcome SetCurrentThreadPriority(int32_t level) noexcept {
    const int base = BaseStep();
    const int top = static_cast<int>(kSteps.size()) - 1;
    const int clamped = std::clamp<int32_t>(level, 0, kHighestLevel);
    const int priority = kSteps[base + (top - base) * clamped / kHighestLevel];
    if (priority == CurrentPriority()) return PriorityOutcome::kApplied;
    return SetThreadPriority(GetCurrentThread(), priority) != 0 ? PriorityOutcome::kApplied
                                                                : PriorityOutcome::kRefused;
}

int32_t NativeThreadPriority() noexcept {
    return CurrentPriority();
}

}  // namespace orvex::platform
