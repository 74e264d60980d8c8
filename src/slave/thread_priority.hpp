// Thread priorities for urgent tasks.
//
// Levels follow the thread layer's scale, on which 32 is the highest and 0 the priority a
// thread normally runs at. Each thread keeps the level it asked for, and the platform layer
// maps it onto the system's priorities (on Linux the thread's nice value). Where the system
// refuses (an unprivileged process may not raise a priority) or has no priorities per thread,
// the thread runs on at its normal priority: the level is still recorded, so the
// raise-and-restore contract holds, and ThreadPriorityApplied says that the system did not
// follow. A task never fails because of its priority.
#pragma once

#include <cstdint>

namespace orvex {

inline constexpr int32_t kThreadPriorityNormal = 0;
inline constexpr int32_t kThreadPriorityHighest = 32;

// Sets the calling thread's priority level and returns the level it had before.
int32_t SetThreadPriorityLevel(int32_t level) noexcept;

// The calling thread's current level.
int32_t ThreadPriorityLevel() noexcept;

// Whether the system runs the calling thread at the priority of its current level.
bool ThreadPriorityApplied() noexcept;

// How many times, in the whole process, the system refused a level that a thread asked for.
int64_t ThreadPriorityRefusals() noexcept;

}  // namespace orvex
