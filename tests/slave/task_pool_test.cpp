#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/sync.hpp"
#include "slave/task_pool.hpp"
#include "slave/thread_priority.hpp"

namespace orvex {
namespace {

// libstdc++ 12 has no futex to build std::latch and std::counting_semaphore on in the
// mingw-w64 builds, and a waiter on them was seen never to wake there (under wine): the tests
// wait on a mutex and a condition variable instead (Semaphore of core/sync.hpp, and this).
class Latch {
  public:
    explicit Latch(int count) : left_(count) {}
    void count_down() {
        std::scoped_lock guard(lock_);
        if (--left_ == 0) zero_.notify_all();
    }
    void wait() {
        std::unique_lock guard(lock_);
        zero_.wait(guard, [this] { return left_ <= 0; });
    }

  private:
    std::mutex lock_;  // guards left_
    std::condition_variable zero_;
    int left_;
};

using Order = std::vector<std::string>;

// A single-worker pool whose first task (the blocker) holds the worker until Finish, so the
// test can fill the queues while the worker is busy and then watch the order of service.
class OneWorker : public ::testing::Test {
  protected:
    void Record(const std::string& name) {
        std::scoped_lock lock(mutex_);
        order_.push_back(name);
    }

    // Enqueues the blocker and returns once the worker has taken it.
    void Block(const std::string& name, int32_t kind) {
        pool_.Enqueue(
            [this, name] {
                Record(name);
                started_.Signal();
                gate_.Wait();
            },
            kind);
        started_.Wait();
    }

    void Add(const std::string& name, int32_t kind) {
        pool_.Enqueue(
            [this, name] {
                Record(name);
                done_.Signal();
            },
            kind);
    }

    // Opens the gate, waits for the `added` tasks and returns the order in which all ran.
    Order Finish(int added) {
        gate_.Signal();
        for (int i = 0; i < added; ++i) done_.Wait();
        std::scoped_lock lock(mutex_);
        return order_;
    }

    Semaphore started_;
    Semaphore gate_;
    Semaphore done_;
    std::mutex mutex_;  // guards order_
    Order order_;
    // Last, so it is destroyed first: its worker may still be inside a task's Signal when the
    // test's Wait returns, and must be joined before the semaphores go.
    TaskPool pool_{1};
};

TEST_F(OneWorker, ServiceOrderAcrossQueuesAndUrgentEntries) {
    struct Case {
        const char* what;
        int32_t blockerKind;
        std::vector<std::pair<std::string, int32_t>> added;
        Order expected;
    };
    const Case cases[] = {
        {"higher queues first", 2, {{"A", 0}, {"B", 2}, {"C", 1}}, {"blocker", "B", "C", "A"}},
        {"urgent entries go to the head, newest first",
         2,
         {{"X", 2}, {"Y", 2}, {"U1", 3}, {"U2", 3}},
         {"blocker", "U2", "U1", "X", "Y"}},
        {"a worker drains the queue it started on",
         0,
         {{"P2", 0}, {"H", 2}},
         {"blocker", "P2", "H"}},
        {"only an urgent entry interrupts the drain",
         0,
         {{"P2", 0}, {"H", 3}},
         {"blocker", "H", "P2"}},
        {"kind 4 is urgent too", 0, {{"P2", 0}, {"R", 4}}, {"blocker", "R", "P2"}},
        {"kinds out of range are clamped, never urgent",
         2,
         {{"L", -5}, {"Z", 99}, {"M", 1}},
         {"blocker", "Z", "M", "L"}},
        {"a clamped high kind does not interrupt",
         0,
         {{"P2", 0}, {"Z", 99}},
         {"blocker", "P2", "Z"}},
    };
    // The same order whether the tasks come one by one or handed over together.
    for (const bool together : {false, true}) {
        for (const Case& c : cases) {
            order_.clear();
            Block("blocker", c.blockerKind);
            if (together) {
                std::vector<TaskPool::KindedTask> tasks;
                for (const auto& [name, kind] : c.added) {
                    tasks.push_back({Task([this, name = name] {
                                         Record(name);
                                         done_.Signal();
                                     }),
                                     kind});
                }
                pool_.EnqueueTasks(tasks);
                EXPECT_TRUE(tasks.empty());
            } else {
                for (const auto& [name, kind] : c.added) Add(name, kind);
            }
            EXPECT_EQ(Finish(static_cast<int>(c.added.size())), c.expected)
                << c.what << (together ? " (handed over together)" : "");
        }
    }
}

TEST_F(OneWorker, RaisedTaskRunsAtHighestLevelAndRestoresTheWorker) {
    std::atomic<int32_t> raised{-1}, urgent{-1}, after{-1};
    Block("blocker", 0);
    pool_.Enqueue([&] { after = ThreadPriorityLevel(); }, 0);
    pool_.Enqueue([&] { urgent = ThreadPriorityLevel(); }, kTaskUrgent);
    pool_.Enqueue([&] { raised = ThreadPriorityLevel(); }, kTaskUrgentRaised);
    Add("last", 0);
    Finish(1);
    EXPECT_EQ(raised, kThreadPriorityHighest);
    EXPECT_EQ(urgent, kThreadPriorityNormal);
    EXPECT_EQ(after, kThreadPriorityNormal);
}

TEST_F(OneWorker, CountersFollowQueuedRunningAndStartedTasks) {
    Block("blocker", 0);
    Add("A", 1);
    Add("B", 3);
    EXPECT_EQ(pool_.Pending(), 3);
    EXPECT_EQ(pool_.Running(), 1);
    EXPECT_EQ(pool_.Started(), 1);
    Finish(2);
    pool_.Stop();  // every task has started, so stop waits for all of them and drops none
    EXPECT_EQ(pool_.Pending(), 0);
    EXPECT_EQ(pool_.Running(), 0);
    EXPECT_EQ(pool_.Started(), 3);
}

TEST_F(OneWorker, ThrowingTaskDoesNotEndTheWorker) {
    pool_.Enqueue([] { throw std::runtime_error("job failed"); });
    Add("after", 0);
    Finish(1);
    EXPECT_EQ(order_, Order{"after"});
    EXPECT_EQ(pool_.Started(), 2);
}

TEST(TaskPool, PauseKeepsTasksQueuedUntilResume) {
    Latch done(5);  // outlives the pool, whose workers count it down
    TaskPool pool(3);
    EXPECT_TRUE(pool.Pause());
    EXPECT_FALSE(pool.Pause());
    for (int i = 0; i < 5; ++i) pool.Enqueue([&] { done.count_down(); }, i % 5);
    EXPECT_EQ(pool.Pending(), 5);
    EXPECT_EQ(pool.Started(), 0);
    EXPECT_TRUE(pool.Resume());
    EXPECT_FALSE(pool.Resume());
    done.wait();
    EXPECT_EQ(pool.Started(), 5);
}

// Counts how often its owner task's argument is released.
struct Argument {
    explicit Argument(std::atomic<int>* released) : released(released) {}
    ~Argument() { ++*released; }
    std::atomic<int>* released;
};

TEST(TaskPool, StopOnPausedPoolDiscardsQueuedTasksAndReleasesTheirArguments) {
    std::atomic<int> ran{0}, released{0};
    Semaphore started, gate;
    TaskPool pool(2);
    pool.Enqueue([&] {
        started.Signal();
        gate.Wait();
    });
    started.Wait();
    EXPECT_TRUE(pool.Pause());  // the running task finishes, nothing else starts
    for (int i = 0; i < 10; ++i) {
        pool.Enqueue([arg = std::make_unique<Argument>(&released), &ran] { ++ran; }, i % 5);
    }
    EXPECT_EQ(pool.Pending(), 11);
    gate.Signal();
    pool.Stop();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(released, 10);
    EXPECT_EQ(pool.Pending(), 0);
    EXPECT_EQ(pool.Started(), 1);

    // A stopped pool refuses work but still releases what the task owned.
    pool.Enqueue([arg = std::make_unique<Argument>(&released), &ran] { ++ran; });
    EXPECT_EQ(released, 11);
    std::vector<TaskPool::KindedTask> refused;
    for (int i = 0; i < 3; ++i) {
        refused.push_back(
            {Task([arg = std::make_unique<Argument>(&released), &ran] { ++ran; }), 0});
    }
    pool.EnqueueTasks(refused);
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(released, 14);
    EXPECT_EQ(pool.Pending(), 0);
    EXPECT_FALSE(pool.Pause());
    pool.Stop();  // a second stop returns at once
}

TEST(TaskPool, StopWithQueuedTasksWaitsForTheRunningOneAndLosesNothing) {
    constexpr int kQueued = 100;
    std::atomic<int> ran{0}, released{0};
    Semaphore started, gate;
    {
        TaskPool pool(1);
        pool.Enqueue([&] {
            started.Signal();
            gate.Wait();
        });
        started.Wait();
        for (int i = 0; i < kQueued; ++i) {
            pool.Enqueue([arg = std::make_unique<Argument>(&released), &ran] { ++ran; }, i % 3);
        }
        std::thread stopper([&] { pool.Stop(); });
        gate.Signal();
        stopper.join();
        EXPECT_EQ(pool.Pending(), 0);
        EXPECT_EQ(pool.Running(), 0);
        EXPECT_EQ(pool.Started(), 1 + ran);
    }
    // Each task either ran or was discarded, and every argument was released exactly once.
    EXPECT_LE(ran, kQueued);
    EXPECT_EQ(released, kQueued);
}

TEST(TaskPool, ManyProducersAndWorkersRunEveryTaskExactlyOnce) {
    constexpr int kTasks = 10000;
    constexpr int kFollowUps = kTasks / 10;  // tasks that enqueue into their own pool
    std::vector<std::atomic<int>> runs(kTasks + kFollowUps);
    Latch done(kTasks + kFollowUps);
    TaskPool pool(4);

    auto produce = [&](int first, int step) {
        for (int i = first; i < kTasks; i += step) {
            pool.Enqueue(
                [&, i] {
                    ++runs[static_cast<size_t>(i)];
                    if (i % 10 == 0) {
                        pool.Enqueue(
                            [&, i] {
                                ++runs[static_cast<size_t>(kTasks + i / 10)];
                                done.count_down();
                            },
                            i % 5);
                    }
                    done.count_down();
                },
                i % 6 - 1);  // every kind from -1 to 4
        }
    };
    std::atomic<bool> producing{true};
    std::thread toggler([&] {
        while (producing) {
            pool.Pause();
            pool.Resume();
        }
    });
    std::thread first(produce, 0, 2);
    std::thread second(produce, 1, 2);
    first.join();
    second.join();
    producing = false;
    toggler.join();  // its last call was Resume
    done.wait();
    pool.Stop();

    for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], 1) << "task " << i;
    EXPECT_EQ(pool.Started(), kTasks + kFollowUps);
    EXPECT_EQ(pool.Pending(), 0);
}

// One round of the wake-up stress test below. Its gatherers can only finish together: each
// waits (bounded) until every gatherer of the round has started, so the round completes in
// time only if each of them found a worker of its own while the others were running.
struct Round {
    Round(int gatherers, int total) : gatherers(gatherers), left(total), runs(total) {}

    // False if the other gatherers did not all arrive within `bound`.
    bool Gather(std::chrono::seconds bound) {
        std::unique_lock lock(mutex);
        if (++arrived == gatherers) changed.notify_all();
        return changed.wait_for(lock, bound, [this] { return arrived == gatherers; });
    }
    void Finish() {
        std::scoped_lock lock(mutex);
        if (--left == 0) changed.notify_all();
    }
    bool WaitFinished(std::chrono::seconds bound) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, bound, [this] { return left == 0; });
    }

    const int gatherers;
    std::mutex mutex;  // guards arrived and left
    std::condition_variable changed;
    int arrived = 0;
    int left;
    std::vector<std::atomic<int>> runs;
    std::atomic<int> missed{0};  // gatherers that gave up waiting for the others
};

// A lost wake-up leaves a queued task waiting while a worker sleeps. Several producers fill
// the queues with tasks of every kind, among them up to one gatherer per worker, so every
// worker must be woken even though the others are busy with tasks that do not end on their
// own; the gatherers then finish at once and all workers go back to the queues together.
// Every third round is queued while the pool is paused and must start in full on resume.
TEST(TaskPool, NoQueuedTaskWaitsWhileAWorkerSleeps) {
    constexpr int kWorkers = 12;
    constexpr int kProducers = 4;
    constexpr int kRounds = 150;
    static constexpr auto kBound = std::chrono::seconds(10);
    TaskPool pool(kWorkers);

    for (int r = 0; r < kRounds; ++r) {
        const int gatherers = 1 + r % kWorkers;
        const int total = 3 * gatherers;
        // Shared with the tasks, which may outlive a failed round until the pool stops.
        auto round = std::make_shared<Round>(gatherers, total);
        const bool paused = r % 3 == 0;
        if (paused) {
            ASSERT_TRUE(pool.Pause());
        }
        const int32_t startedBefore = pool.Started();
        {
            std::vector<std::jthread> producers;
            for (int p = 0; p < kProducers; ++p) {
                producers.emplace_back([&pool, round, p, total] {
                    for (int i = p; i < total; i += kProducers) {
                        pool.Enqueue(
                            [round, i] {
                                ++round->runs[static_cast<size_t>(i)];
                                if (i < round->gatherers && !round->Gather(kBound)) {
                                    ++round->missed;
                                }
                                round->Finish();
                            },
                            i % 5);
                    }
                });
            }
        }
        if (paused) {
            // The last round's tasks have all started, so Started is steady (Pending is not:
            // they leave it only after they have reported finishing).
            EXPECT_EQ(pool.Started(), startedBefore) << "round " << r;
            ASSERT_TRUE(pool.Resume());
        }
        ASSERT_TRUE(round->WaitFinished(2 * kBound)) << "round " << r << ": tasks left waiting";
        ASSERT_EQ(round->missed, 0) << "round " << r << ": a gatherer never got a worker";
        for (int i = 0; i < total; ++i) {
            ASSERT_EQ(round->runs[static_cast<size_t>(i)], 1) << "round " << r << ", task " << i;
        }
    }
    pool.Stop();
    EXPECT_EQ(pool.Pending(), 0);
}

TEST(TaskPool, IdleWorkersWakeForEveryTask) {
    // One task at a time: a lost wake-up would leave a task waiting. After a task, a worker
    // looks for the next a moment before it sleeps: the pauses between tasks let the next come
    // while it looks, as it gives up, and after it sleeps.
    Semaphore done;  // outlives the pool, whose workers signal it
    TaskPool pool(4);
    int tasks = 0;
    for (const int pauseUs : {0, 20, 45, 55, 100}) {
        for (int i = 0; i < 400; ++i, ++tasks) {
            pool.Enqueue([&] { done.Signal(); }, i % 5);
            ASSERT_TRUE(done.WaitFor(5000)) << "pause " << pauseUs << " us, task " << i;
            if (pauseUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
        }
    }
    EXPECT_EQ(pool.Started(), tasks);
}

TEST(TaskPool, AtLeastOneWorker) {
    Semaphore done;  // outlives the pool, whose worker signals it
    TaskPool pool(0);
    EXPECT_EQ(pool.WorkerCount(), 1);
    pool.Enqueue([&] { done.Signal(); });
    done.Wait();
}

}  // namespace
}  // namespace orvex
