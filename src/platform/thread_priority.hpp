// Priorities of threads.
#pragma once

#include <cstdint>

namespace orvex::platform {

// The scale of the levels: 0 is the priority a thread had when it first changed its level,
// kHighestLevel the highest the OS has. Levels in between are spread evenly over the OS's
// steps; levels below 0 count as 0 (an unprivileged thread that lowered its priority could
// not raise it back).
inline constexpr int32_t kHighestLevel = 32;

enum class PriorityOutcome {
    kApplied,      // the OS runs the thread at the level's priority now
    kRefused,      // the OS refused (raising needs a privilege); the priority did not change
    kUnsupported,  // the OS has no priority per thread here; nothing changed
};

// Gives the calling thread the priority of `level`. Only for the calling thread; does not
// block.
PriorityOutcome SetCurrentThreadPriority(int32_t level) noexcept;

// The OS's own priority value of the calling thread (a nice value on POSIX systems: lower
// runs first; a thread priority on Windows: higher runs first), for diagnostics and tests.
// Does not block.
int32_t NativeThreadPriority() noexcept;

// Whether native value `a` runs before native value `b`.
inline constexpr bool RunsBefore(int32_t a, int32_t b) noexcept {
#if defined(_WIN32)
    return a > b;
#else
    return a < b;
#endif
}

}  // namespace orvex::platform
