// Thread priorities on POSIX systems.
//
// Linux gives every thread its own nice value (setpriority on the thread id), which the
// ordinary scheduler honours; no real-time class is involved. Lowering a nice value (raising
// the priority) needs CAP_SYS_NICE or room under RLIMIT_NICE, so an unprivileged process is
// refused and keeps running at its normal priority. Raising a nice value is always allowed,
// which is what makes going back to level 0 safe. Other POSIX systems apply setpriority to
// the whole process, so there a thread has no priority of its own.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/thread_priority.hpp"

namespace orvex::platform {

#if defined(__linux__)
namespace {

constexpr int kHighestNice = -20;

id_t ThreadId() {
    return static_cast<id_t>(gettid());
}

int CurrentNice() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, ThreadId());
    return errno == 0 ? nice : 0;
}

// The nice value of level 0: the thread's own when it first changed its level.
int BaseNice() {
    thread_local const int base = CurrentNice();
    return base;
}

}  // namespace

PriorityOutcome SetCurrentThreadPriority(int32_t level) noexcept {
    const int base = BaseNice();
    const int clamped = std::clamp<int32_t>(level, 0, kHighestLevel);
    const int nice = base - (base - kHighestNice) * clamped / kHighestLevel;
    if (nice == CurrentNice()) return PriorityOutcome::kApplied;
    if (setpriority(PRIO_PROCESS, ThreadId(), nice) == 0) return PriorityOutcome::kApplied;
    return (errno == EACCES || errno == EPERM) ? PriorityOutcome::kRefused
                                               : PriorityOutcome::kUnsupported;
}

int32_t NativeThreadPriority() noexcept {
    return CurrentNice();
}

#else

PriorityOutcome SetCurrentThreadPriority(int32_t) noexcept {
    return PriorityOutcome::kUnsupported;
}

int32_t NativeThreadPriority() noexcept {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    return errno == 0 ? nice : 0;
}

#endif

}  // namespace orvex::platform
