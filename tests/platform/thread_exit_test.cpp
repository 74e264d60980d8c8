// Thread-exit clean-ups, and the per-thread objects built on them: each runs once on its own
// thread when the thread ends, the last registered first.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Orvex.h"
#include "core/thread_cache.hpp"
#include "platform/thread_exit.hpp"

namespace orvex::platform {
namespace {

struct Record {
    std::mutex lock;
    std::vector<std::pair<std::thread::id, int>> runs;  // guarded by lock
};

struct Entry {
    Record* record;
    int number;
};

void Note(void* value) noexcept {
    auto* entry = static_cast<Entry*>(value);
    std::scoped_lock guard(entry->record->lock);
    entry->record->runs.emplace_back(std::this_thread::get_id(), entry->number);
}

TEST(ThreadExit, CleanUpsRunOnTheEndingThreadLastRegisteredFirst) {
    Record record;
    Entry first{&record, 1};
    Entry second{&record, 2};
    std::thread::id id;
    std::thread worker([&] {
        id = std::this_thread::get_id();
        ASSERT_TRUE(AtThreadExit(&Note, &first));
        ASSERT_TRUE(AtThreadExit(&Note, &second));
        std::scoped_lock guard(record.lock);
        EXPECT_TRUE(record.runs.empty());
    });
    worker.join();
    const std::vector<std::pair<std::thread::id, int>> expected = {{id, 2}, {id, 1}};
    EXPECT_EQ(record.runs, expected);
}

// Counts live objects, so that a missed or doubled destruction shows.
struct Counted {
    static inline std::atomic<int> live{0};  // objects made and not yet destroyed
    Counted() { ++live; }
    ~Counted() { --live; }
    std::string payload = std::string(1000, 'x');  // a heap block the runtime must free
};

// Many short threads each use their own cached object and the library's result buffer (a
// per-thread text) and end: every object is destroyed once, and the heap survives it.
TEST(ThreadExit, PerThreadObjectsDieWithTheirThreads) {
    std::atomic<int> distinct{0};
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                Counted& mine = ThreadCached<Counted>();
                if (&ThreadCached<Counted>() == &mine) ++distinct;
                EXPECT_NE(Orvex_GetVersion(), nullptr);
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(Counted::live.load(), 0) << "round " << round;
    }
    EXPECT_EQ(distinct.load(), 160);
}

}  // namespace
}  // namespace orvex::platform
