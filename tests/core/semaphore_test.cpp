#include "core/sync.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;

// A one-shot hand-off whose waiter frees the semaphore as soon as Wait returns: the signalling
// thread must be done with it by then (the sanitizer builds report a use after free otherwise).
TEST(SemaphoreTest, WaiterMayDestroyItRightAfterTheWakeUp) {
    for (int i = 0; i < 2000; ++i) {
        auto done = std::make_unique<Semaphore>();
        Semaphore* raw = done.get();
        std::thread signaller([raw] { raw->Signal(); });
        done->Wait();
        done.reset();
        signaller.join();
    }
}

TEST(SemaphoreTest, CountsSignalsAndTimedWaitsEndOnTheEvent) {
    Semaphore sem(1);
    EXPECT_TRUE(sem.TryWait());
    EXPECT_FALSE(sem.TryWait());
    sem.Signal();
    sem.Signal();
    EXPECT_TRUE(sem.WaitFor(0));
    EXPECT_TRUE(sem.TryWait());
    EXPECT_FALSE(sem.TryWait());

    // Nothing signalled: the wait lasts its whole time and fails.
    auto start = Clock::now();
    EXPECT_FALSE(sem.WaitFor(30));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));

    // A signal 5 ms into a 10 s wait ends it at once, not at the next poll of a sleep loop.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sem.Signal();
    });
    start = Clock::now();
    EXPECT_TRUE(sem.WaitFor(10000));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    late.join();
}

}  // namespace
}  // namespace orvex
