// Thread priorities: a raise is applied or refused, never half-done, and level 0 always
// brings the thread back to where it started.
#include <gtest/gtest.h>

#include <thread>

#include "platform/thread_priority.hpp"

namespace orvex::platform {
namespace {

TEST(ThreadPriority, RaisingIsAppliedOrRefusedAndLevelZeroRestores) {
    // On a thread of its own: level 0 is the priority a thread had at its first change.
    std::thread([] {
        const int32_t base = NativeThreadPriority();
        const PriorityOutcome raised = SetCurrentThreadPriority(kHighestLevel);
        const int32_t atHighest = NativeThreadPriority();
        if (raised == PriorityOutcome::kApplied) {
            EXPECT_TRUE(RunsBefore(atHighest, base)) << atHighest << " vs " << base;
        } else {
            EXPECT_EQ(raised, PriorityOutcome::kRefused);  // unprivileged
            EXPECT_EQ(atHighest, base);
        }
        EXPECT_EQ(SetCurrentThreadPriority(0), PriorityOutcome::kApplied);
        EXPECT_EQ(NativeThreadPriority(), base);
        // Below 0 counts as 0: a lowered thread might never be allowed back up.
        EXPECT_EQ(SetCurrentThreadPriority(-32), PriorityOutcome::kApplied);
        EXPECT_EQ(NativeThreadPriority(), base);
    }).join();
}

}  // namespace
}  // namespace orvex::platform
