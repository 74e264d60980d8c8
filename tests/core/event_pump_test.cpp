#include "core/event_pump.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace orvex {
namespace {

constexpr int32_t kMax = BoundedFifo<int>::kMaxQueued;
constexpr int kWaitMs = 5000;

using Pump = EventPump<int>;

// Records what the worker does; every hook raises a semaphore so that a test waits for the
// worker's step itself instead of sleeping.
struct Recorder {
    std::mutex lock;
    std::vector<int> delivered;          // guarded by lock
    std::vector<size_t> deliveredAtEnd;  // delivered.size() at each round's end; guarded by lock
    std::atomic<int> rounds{0};
    std::atomic<int> pauses{0};
    Semaphore deliveredOne, roundEnded, paused;

    Pump::Hooks Hooks() {
        return {[this](int& item) {
                    {
                        std::scoped_lock guard(lock);
                        delivered.push_back(item);
                    }
                    deliveredOne.Signal();
                },
                [] {},
                [this] {
                    {
                        std::scoped_lock guard(lock);
                        deliveredAtEnd.push_back(delivered.size());
                    }
                    ++rounds;
                    roundEnded.Signal();
                },
                [this] {
                    ++pauses;
                    paused.Signal();
                }};
    }
    std::vector<int> Delivered() {
        std::scoped_lock guard(lock);
        return delivered;
    }
};

std::vector<int> Range(int from, int to) {
    std::vector<int> values;
    for (int i = from; i < to; ++i) values.push_back(i);
    return values;
}

std::vector<int> TakeAll(Pump& pump) {
    std::vector<int> values;
    while (auto item = pump.Take()) values.push_back(*item);
    return values;
}

// A full queue drops the oldest ordinary item or the new one, counts each drop once, and
// never drops a kept item; the report names the total once and then stays quiet.
TEST(EventPumpTest, FullQueueDropsByPolicyAndReportsOnce) {
    struct Case {
        Pump::Full full;
        int firstLeft;  // the oldest ordinary item still queued
    };
    for (const Case& c : {Case{Pump::Full::kDropOldest, 3}, Case{Pump::Full::kDropNewest, 0}}) {
        Pump pump("callback queue", c.full, Pump::LeftOnStop::kKeep);  // no worker started
        EXPECT_FALSE(pump.Append(-1, true));
        for (int i = 0; i < kMax + 3; ++i) {
            const auto dropped = pump.Append(i);
            if (i < kMax) {
                EXPECT_FALSE(dropped) << i;
            } else {
                ASSERT_TRUE(dropped);
                EXPECT_EQ(*dropped, c.full == Pump::Full::kDropOldest ? i - kMax : i);
            }
        }
        EXPECT_FALSE(pump.Append(-2, true)) << "kept items never drop";
        EXPECT_EQ(pump.Drops().Total(), 3u);
        EXPECT_EQ(pump.TakeDropReport(), DroppedEventsText(3, "callback queue"));
        EXPECT_FALSE(pump.TakeDropReport());

        std::vector<int> expected{-1};
        for (int v : Range(c.firstLeft, c.firstLeft + kMax)) expected.push_back(v);
        expected.push_back(-2);
        EXPECT_EQ(TakeAll(pump), expected);
    }

    // A new item that would be dropped is not even built.
    Pump pump("statistics queue", Pump::Full::kDropNewest, Pump::LeftOnStop::kKeep);
    std::optional<int> dropped;
    int built = 0;
    const auto make = [&] { return ++built; };
    for (int i = 0; i < kMax + 2; ++i) {
        std::scoped_lock guard(pump.Lock());
        EXPECT_EQ(pump.AppendMadeLocked(make, false, dropped), i < kMax);
    }
    std::scoped_lock guard(pump.Lock());
    EXPECT_TRUE(pump.AppendMadeLocked(make, true, dropped));
    EXPECT_EQ(built, kMax + 1);
    EXPECT_EQ(pump.Drops().Total(), 2u);
}

// While held, each wake-up delivers one item and the worker pauses; the release delivers
// the rest in the same round.
TEST(EventPumpTest, HeldPumpDeliversOnePerWakeAndTheRestOnRelease) {
    Recorder recorder;
    Pump pump("callback queue", Pump::Full::kDropOldest, Pump::LeftOnStop::kKeep);
    pump.Start(recorder.Hooks());
    pump.Hold();
    for (int i = 0; i < 5; ++i) pump.Append(i);
    pump.Wake();
    ASSERT_TRUE(recorder.paused.WaitFor(kWaitMs));
    EXPECT_EQ(recorder.Delivered(), Range(0, 1));
    pump.Wake();
    ASSERT_TRUE(recorder.paused.WaitFor(kWaitMs));
    EXPECT_EQ(recorder.Delivered(), Range(0, 2));
    EXPECT_EQ(recorder.rounds.load(), 0);

    pump.Release();
    ASSERT_TRUE(recorder.roundEnded.WaitFor(kWaitMs));
    EXPECT_EQ(recorder.Delivered(), Range(0, 5));
    EXPECT_EQ(recorder.pauses.load(), 2);
}

// Wake-ups with nothing to do, and a wake-up for queued items while a batch holds the pump,
// signal nothing (a worker woken would run a round or deliver within the window); the
// release then runs one round for the item.
TEST(EventPumpTest, WakesOnlyWhenThereIsSomethingToDo) {
    Recorder recorder;
    Pump pump("callback queue", Pump::Full::kDropOldest, Pump::LeftOnStop::kKeep);
    pump.Start(recorder.Hooks());
    pump.Wake();
    pump.WakeUnlessHeld();
    pump.Hold();
    pump.Release();  // a batch that queued nothing
    pump.Hold();
    pump.Append(7);
    pump.WakeUnlessHeld();
    EXPECT_FALSE(recorder.deliveredOne.WaitFor(50));
    EXPECT_EQ(recorder.rounds.load(), 0);

    pump.Release();
    ASSERT_TRUE(recorder.roundEnded.WaitFor(kWaitMs));
    EXPECT_EQ(recorder.Delivered(), std::vector<int>{7});
    EXPECT_EQ(recorder.rounds.load(), 1);
    EXPECT_EQ(recorder.pauses.load(), 0);
}

// Stop ends a worker that waits in the middle of a round: what is left stays queued for the
// owner, or is delivered first, in the round under way.
TEST(EventPumpTest, StopKeepsOrDeliversWhatIsLeft) {
    for (const auto left : {Pump::LeftOnStop::kKeep, Pump::LeftOnStop::kDeliver}) {
        Recorder recorder;
        Pump pump("statistics queue", Pump::Full::kDropNewest, left);
        pump.Start(recorder.Hooks());
        pump.Hold();
        for (int i = 0; i < 4; ++i) pump.Append(i);
        pump.Wake();
        ASSERT_TRUE(recorder.paused.WaitFor(kWaitMs));
        pump.Stop();
        if (left == Pump::LeftOnStop::kKeep) {
            EXPECT_EQ(recorder.Delivered(), Range(0, 1));
            // The worker had taken all four at once: the rest of its run comes first, then
            // what was queued behind it.
            pump.Append(4);
            EXPECT_EQ(TakeAll(pump), Range(1, 5));
        } else {
            EXPECT_EQ(recorder.Delivered(), Range(0, 4));
            EXPECT_TRUE(TakeAll(pump).empty());
            // The interrupted round ends after the rest; the final one finds nothing.
            std::scoped_lock guard(recorder.lock);
            EXPECT_EQ(recorder.deliveredAtEnd, (std::vector<size_t>{4, 4}));
        }
        pump.Stop();  // a second stop returns at once
    }
}

// Producers on several threads while another holds and releases as receive batches do:
// every kept item arrives, each producer's in its order (the sanitizer build checks the
// hand-offs).
TEST(EventPumpTest, ConcurrentProducersAndBatchesLoseNothingKept) {
    constexpr int kProducers = 4;
    constexpr int kEach = 5000;
    Recorder recorder;
    Pump pump("callback queue", Pump::Full::kDropOldest, Pump::LeftOnStop::kKeep);
    pump.Start(recorder.Hooks());
    std::atomic<bool> done{false};
    std::thread batches([&] {
        while (!done.load()) {
            pump.Hold();
            pump.Wake();
            pump.Release();
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&pump, p] {
            for (int i = 0; i < kEach; ++i) {
                pump.Append(p * kEach + i, true);
                if (i % 64 == 0) pump.WakeUnlessHeld();
            }
        });
    }
    for (auto& producer : producers) producer.join();
    done = true;
    batches.join();
    pump.Release();
    for (int n = 0; n < kProducers * kEach; ++n)
        ASSERT_TRUE(recorder.deliveredOne.WaitFor(kWaitMs));

    std::vector<int> next(kProducers, 0);
    for (int value : recorder.Delivered()) {
        const int p = value / kEach;
        EXPECT_EQ(value % kEach, next[p]++) << "producer " << p;
    }
    EXPECT_EQ(pump.Drops().Total(), 0u);
}

}  // namespace
}  // namespace orvex
