// The slave's priority levels: the level a thread asked for is kept whatever the system did,
// and a refusal is recorded.
#include <gtest/gtest.h>

#include <thread>

#include "platform/thread_priority.hpp"
#include "slave/thread_priority.hpp"

namespace orvex {
namespace {

TEST(ThreadPriority, TheLevelIsKeptAndARefusalRecorded) {
    std::thread([] {
        const int32_t base = platform::NativeThreadPriority();
        const int64_t refusalsBefore = ThreadPriorityRefusals();
        EXPECT_EQ(SetThreadPriorityLevel(kThreadPriorityHighest), kThreadPriorityNormal);
        EXPECT_EQ(ThreadPriorityLevel(), kThreadPriorityHighest);
        const bool applied = platform::RunsBefore(platform::NativeThreadPriority(), base);
        EXPECT_EQ(ThreadPriorityApplied(), applied);
        EXPECT_EQ(ThreadPriorityRefusals() > refusalsBefore, !applied);

        EXPECT_EQ(SetThreadPriorityLevel(kThreadPriorityNormal), kThreadPriorityHighest);
        EXPECT_EQ(ThreadPriorityLevel(), kThreadPriorityNormal);
        EXPECT_TRUE(ThreadPriorityApplied());
        EXPECT_EQ(platform::NativeThreadPriority(), base);
    }).join();
}

}  // namespace
}  // namespace orvex
