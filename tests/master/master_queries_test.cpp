// Queries: each sends its 8-byte message and waits (bounded) for the fake slave's answer.
#include <atomic>
#include <chrono>
#include <future>

#include "core/sync.hpp"
#include "master_fixture.hpp"

namespace orvex::test {
namespace {

// Builds a job-list reply: the words 1 and 0, the same two words as the job-list query, followed
// by the raw bytes of the text in OrvexChar units, with no terminating character appended.
std::vector<uint8_t> JobList(const std::string& ascii) {
    const Text text = T(ascii);
    std::vector<uint8_t> body = Words({1, 0});
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    body.insert(body.end(), bytes, bytes + text.size() * sizeof(OrvexChar));
    return body;
}

// Turns a text returned by the master into a std::string and releases the master's allocation with
// Orvex_FreeMemory, so each call must be given a text it owns; a null result becomes "(null)" so a
// failed query still compares as a string.
std::string TakeText(OrvexChar* text) {
    if (text == nullptr) return "(null)";
    std::string out = Narrow(ViewOf(text));
    Orvex_FreeMemory(text);
    return out;
}

// The ping runs on its own thread because it blocks until the fake slave answers. The query is 8
// bytes and starts with the word 5; only an exact echo of it may end the wait, and the result must
// lie in 0..999.
TEST_F(MasterWireTest, PingIsEchoedAndAStaleEchoIsNotTakenForIt) {
    RawPeer slave = AddFakeSlave();
    auto ping = std::async(std::launch::async, [&] { return Orvex_Master_PingSlave(master, 1); });
    const std::vector<uint8_t> query = slave.ReceiveBody();
    ASSERT_EQ(query.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(query.begin(), query.begin() + 4), Words({5}));
    std::vector<uint8_t> stale = query;
    // Flipping the lowest bit of byte 4 changes the second word, so this echo no longer matches
    // what was sent.
    stale[4] ^= 1;
    slave.SendBody(stale);
    // The 50 ms wait must time out: the mismatching echo did not complete the ping.
    EXPECT_EQ(ping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    slave.SendBody(query);
    const int32_t halfTrip = ping.get();
    EXPECT_GE(halfTrip, 0);
    EXPECT_LT(halfTrip, 1000);
}

// Each query is checked against its two expected words, then answered with the given body: the job
// count {3, 3} yields 3.
TEST_F(MasterWireTest, CountQueriesAndTheCachedWorkerCount) {
    RawPeer slave = AddFakeSlave();
    const auto answer = [&](std::vector<int32_t> expectedQuery, std::vector<uint8_t> reply) {
        EXPECT_EQ(slave.ReceiveBody(), Words({expectedQuery[0], expectedQuery[1]}));
        slave.SendBody(reply);
    };
    auto jobs =
        std::async(std::launch::async, [&] { return Orvex_Master_CountSlaveJobs(master, 1); });
    answer({3, 0}, Words({3, 3}));
    EXPECT_EQ(jobs.get(), 3);

    // The worker count is asked for until it is non-zero, then taken from the slot.
    auto workers =
        std::async(std::launch::async, [&] { return Orvex_Master_CountSlaveWorkers(master, 1); });
    // A worker count of 0 is returned, but it is not kept: the next call asks the slave again.
    answer({4, 0}, Words({4, 0}));
    EXPECT_EQ(workers.get(), 0);
    workers =
        std::async(std::launch::async, [&] { return Orvex_Master_CountSlaveWorkers(master, 1); });
    answer({4, 0}, Words({4, 4}));
    EXPECT_EQ(workers.get(), 4);
    // Called synchronously: the cached 4 comes back without a query, and the NothingArrives check
    // confirms nothing was sent.
    EXPECT_EQ(Orvex_Master_CountSlaveWorkers(master, 1), 4);
    EXPECT_TRUE(NothingArrives(slave.handle(), 20));
}

// With a last argument of 0, a stored list is returned without asking. A last argument of 1 sends
// the query again even though a list is stored, and the new list replaces the old one.
TEST_F(MasterWireTest, JobListIsKeptUntilRefreshed) {
    RawPeer slave = AddFakeSlave();
    auto list = std::async(std::launch::async,
                           [&] { return TakeText(Orvex_Master_GetSlaveJobInfos(master, 1, 0)); });
    EXPECT_EQ(slave.ReceiveBody(), Words({1, 0}));
    slave.SendBody(JobList("CRC_Text - checksum"));
    EXPECT_EQ(list.get(), "CRC_Text - checksum");
    EXPECT_EQ(TakeText(Orvex_Master_GetSlaveJobInfos(master, 1, 0)), "CRC_Text - checksum");
    EXPECT_TRUE(NothingArrives(slave.handle(), 20));

    list = std::async(std::launch::async,
                      [&] { return TakeText(Orvex_Master_GetSlaveJobInfos(master, 1, 1)); });
    EXPECT_EQ(slave.ReceiveBody(), Words({1, 0}));
    slave.SendBody(JobList("Other"));
    EXPECT_EQ(list.get(), "Other");
}

TEST_F(MasterWireTest, QueriesWithoutAnAnswerFailInsteadOfBlocking) {
    RawPeer slave = AddFakeSlave();
    Orvex_Master_SetStreamOptions(master, 100, 3);  // also bounds the query wait
    const auto start = std::chrono::steady_clock::now();
    // With the 100 ms bound, the call returns -1 only after at least 100 ms and sets the error
    // text; the ping below fails the same way.
    EXPECT_EQ(Orvex_Master_CountSlaveJobs(master, 1), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(LastError(), "Orvex_Master_CountSlaveJobs(): timeout reached");
    EXPECT_EQ(Orvex_Master_PingSlave(master, 1), -1);
    EXPECT_EQ(LastError(), "Orvex_Master_PingSlave(): timeout reached");

    // A removed slave (and number 0) cannot answer: the query fails at once.
    Orvex_Master_SetStreamOptions(master, 60000, 3);
    // The wait is now 60 s, so the quick -1 results below can only come from the failed send, not
    // from a timeout.
    ASSERT_EQ(Orvex_Master_RemoveSlave(master, 1), 1);
    EXPECT_EQ(Orvex_Master_CountSlaveJobs(master, 1), -1);
    EXPECT_EQ(LastError(), "Orvex_Master_CountSlaveJobs(): error while sending");
    EXPECT_EQ(Orvex_Master_GetSlaveJobInfos(master, 0, 1), nullptr);
    EXPECT_EQ(LastError(), "Orvex_Master_GetSlaveJobInfos(): error while sending");
    EXPECT_EQ(Orvex_Master_CountSlaveWorkers(master, 1), -1);
    EXPECT_EQ(Orvex_Master_PingSlave(master, 0), -1);
}

// The first answer stores 5 as the job count. The second query is answered instead with {2, 255,
// 0}, which ends the wait: the call returns the 5 stored before, and an event of type 255 is
// queued.
TEST_F(MasterWireTest, SlavesReceiveFailureEndsTheWaitWithTheStoredReply) {
    RawPeer slave = AddFakeSlave();
    Orvex_Master_SetStreamOptions(master, 60000, 3);
    auto jobs =
        std::async(std::launch::async, [&] { return Orvex_Master_CountSlaveJobs(master, 1); });
    slave.ReceiveBody();
    slave.SendBody(Words({3, 5}));
    EXPECT_EQ(jobs.get(), 5);
    jobs = std::async(std::launch::async, [&] { return Orvex_Master_CountSlaveJobs(master, 1); });
    slave.ReceiveBody();
    slave.SendBody(Words({2, 255, 0}));
    EXPECT_EQ(jobs.get(), 5);
    ASSERT_TRUE(NextEvent());
    EXPECT_EQ(Orvex_Master_Event_Type(master), 255);
}

// The count starts at -2, a value neither a count nor the -1 failure takes, so -2 means the
// callback never stored a result.
struct QueryFromCallback {
    std::atomic<int32_t> count{-2};
    Semaphore done;  // not std::atomic::wait: see tests/slave/task_pool_test.cpp
};

// A job callback that queries its own slave from inside the callback thread, stores the result and
// signals the test.
int32_t ORVEX_CALL CountInCallback(OrvexMaster* master, int32_t slave, int32_t, int32_t, void*,
                                   int32_t, intptr_t userData) {
    auto* state = reinterpret_cast<QueryFromCallback*>(userData);
    state->count = Orvex_Master_CountSlaveJobs(master, slave);
    state->done.Signal();
    return 0;
}

// The slave answers the job with {2, 3, id}, which runs the callback. The callback's count query
// must still reach the slave and get its reply {3, 2} while the callback is running.
TEST_F(MasterWireTest, ACallbackMayQueryItsSlave) {
    RawPeer slave = AddFakeSlave();
    static QueryFromCallback state;  // outlives the callback thread's last touch
    // The static state is shared by every run of this test, so it is reset to -2 each time.
    state.count = -2;
    const int32_t id = Job("a", 1, nullptr, &CountInCallback, reinterpret_cast<intptr_t>(&state));
    slave.ReceiveBody();  // the job request
    slave.SendBody(Words({2, 3, id}));
    EXPECT_EQ(slave.ReceiveBody(), Words({3, 0}));
    slave.SendBody(Words({3, 2}));
    // The 20 s bound turns a blocked callback into a test failure instead of a hang.
    ASSERT_TRUE(state.done.WaitFor(20000));
    EXPECT_EQ(state.count.load(), 2);
}

}  // namespace
}  // namespace orvex::test
