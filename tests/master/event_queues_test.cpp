#include "master/event_queues.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/sync.hpp"

namespace orvex {
namespace {

int32_t ORVEX_CALL JobCallback(OrvexMaster*, int32_t, int32_t, int32_t, void*, int32_t, intptr_t) {
    return 0;
}
int32_t ORVEX_CALL EventCallback(OrvexMaster*, int32_t, int32_t, int32_t, void*, int32_t,
                                 intptr_t) {
    return 0;
}

MasterEvent Notice(int32_t jobId) {
    return {1, jobId, 3, nullptr, 0};
}

// What a receive pass routes stays on its thread until the pass flushes it (or its scope
// ends), and another master's queues are not caught by the scope.
TEST(EventQueuesStaging, EventsAppearWhenThePassFlushes) {
    EventQueues queues;
    EventQueues other;
    {
        EventQueues::StagingScope staging(queues);
        queues.Route(Notice(10));
        EXPECT_FALSE(queues.TakeEvent());
        other.Route(Notice(20));
        ASSERT_TRUE(other.TakeEvent());

        queues.FlushStaged();
        const auto first = queues.TakeEvent();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->jobId, 10);
        queues.Route(Notice(11));
    }
    const auto second = queues.TakeEvent();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->jobId, 11);
    EXPECT_FALSE(queues.TakeEvent());
}

// Job callbacks and events routed to the event callback keep the order of the dispatch when
// they are staged, and the callback thread sees them once the pass has ended.
TEST(EventQueuesStaging, StagedCallbacksKeepDispatchOrder) {
    EventQueues queues;
    std::mutex lock;
    std::vector<int32_t> delivered;  // job ids, guarded by lock
    Semaphore roundEnded;
    queues.StartCallbacks({[&](CallbackItem& item) {
                               std::scoped_lock guard(lock);
                               delivered.push_back(item.event.jobId);
                           },
                           {},
                           [&] { roundEnded.Signal(); },
                           {}});
    queues.SetEventCallback(&EventCallback, 0);
    queues.BatchStarted();
    {
        EventQueues::StagingScope staging(queues);
        queues.AppendCallback({&JobCallback, Notice(1), 0});
        queues.Route(Notice(2));
        queues.AppendCallback({&JobCallback, Notice(3), 0}, true);
        queues.FlushStaged();
    }
    queues.BatchEnded();
    ASSERT_TRUE(roundEnded.WaitFor(5000));
    queues.StopCallbacks();
    std::scoped_lock guard(lock);
    EXPECT_EQ(delivered, (std::vector<int32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace orvex
