// A slave that dies under a master (in the middle of a job or of a stream transfer) or stops
// answering. The master's calls that wait for the slave come back within their bounds and
// fail with their error texts; nothing blocks for good, and the master is released cleanly.
#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include "fault_fixture.hpp"
#include "protocol/messages.hpp"

namespace orvex::test {
namespace {

// The queries of the master to slave 1 all fail.
void ExpectQueriesFail(OrvexMaster* master) {
    EXPECT_EQ(Orvex_Master_PingSlave(master, 1), -1);
    EXPECT_EQ(Orvex_Master_CountSlaveJobs(master, 1), -1);
    EXPECT_EQ(Orvex_Master_CountSlaveWorkers(master, 1), -1);
    OrvexChar* list = Orvex_Master_GetSlaveJobInfos(master, 1, 1);
    EXPECT_EQ(list, nullptr);
    Orvex_FreeMemory(list);
}

int32_t DoSimpleJob(OrvexMaster* master) {
    return Orvex_Master_DoJob(master, FromAscii("work").c_str(), 1, nullptr, nullptr, 0, nullptr, 0,
                              0, nullptr, 0, 0, 0);
}

class SlaveDeath : public ::testing::TestWithParam<Death> {
  protected:
    void SetUp() override {
        master.reset(ConnectMaster(fake.port()));
        ASSERT_TRUE(fake.Accept());
    }

    FakeSlave fake;
    MasterPtr master;
};

// Takes the next queued event (waiting at most timeoutMs) as {type, job id}; {-1, -1} when
// none came.
std::pair<int32_t, int32_t> NextEvent(OrvexMaster* master, int32_t timeoutMs = 5000) {
    Orvex_Master_WaitEvent(master, timeoutMs);
    if (Orvex_Master_Event(master) == 0) return {-1, -1};
    return {Orvex_Master_Event_Type(master), Orvex_Master_Event_JobId(master)};
}

// A slave that goes away without its goodbye is removed as if it had said it: event 160,
// then each of its open jobs ends with the job-lost event, and its id is free again.
TEST_P(SlaveDeath, MidJobTheSlaveIsRemovedAndItsJobsEndAsLost) {
    const int32_t first = DoSimpleJob(master.get());
    const int32_t second = DoSimpleJob(master.get());
    ASSERT_EQ(first, 1);
    ASSERT_EQ(second, 2);
    ASSERT_EQ(WordAt(fake.peer().ReceiveBody(), 1), first);
    ASSERT_EQ(WordAt(fake.peer().ReceiveBody(), 1), second);
    ASSERT_TRUE(fake.peer().SendBody(Words({2, 3, first})));
    ASSERT_TRUE(fake.peer().SendBody(Words({2, 2, first})));
    const Stopwatch watch;
    Kill(fake.peer(), GetParam());

    // What the slave said before an orderly close is delivered first (a reset may discard it).
    auto event = NextEvent(master.get());
    for (const int32_t type : {3, 2}) {
        if (event.first != type) break;
        EXPECT_EQ(event.second, first);
        event = NextEvent(master.get());
    }
    EXPECT_EQ(event, std::make_pair(160, 0));
    std::vector<int32_t> lost;
    for (int i = 0; i < 2; ++i) {
        event = NextEvent(master.get());
        EXPECT_EQ(event.first, ORVEX_EVENT_JOB_LOST);
        lost.push_back(event.second);
    }
    std::sort(lost.begin(), lost.end());
    EXPECT_EQ(lost, (std::vector<int32_t>{first, second}));
    EXPECT_EQ(NextEvent(master.get(), 100).first, -1) << "nothing else";
    EXPECT_EQ(Orvex_Master_CountSlaves(master.get()), 0);

    // Later calls do not wait: queries fail, and a job for the removed slave ends at once.
    ExpectQueriesFail(master.get());
    const int32_t late = DoSimpleJob(master.get());
    EXPECT_EQ(late, 1) << "the lost jobs' ids are free again";
    EXPECT_EQ(NextEvent(master.get()), std::make_pair(ORVEX_EVENT_JOB_LOST, late));
    EXPECT_LT(watch.ElapsedMs(), 4000);
}

// What a job callback was called with.
struct SeenTypes {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int32_t> types;
};

int32_t ORVEX_CALL RecordType(OrvexMaster*, int32_t, int32_t, int32_t type, void* memory, int32_t,
                              intptr_t data) {
    Orvex_FreeMemory(memory);
    auto& seen = *reinterpret_cast<SeenTypes*>(data);
    std::scoped_lock guard(seen.lock);
    seen.types.push_back(type);
    seen.changed.notify_all();
    return 0;
}

// Lost jobs reach the job callback, like the result would have.
TEST_P(SlaveDeath, MidJobTheJobCallbackLearnsOfTheLoss) {
    SeenTypes seen;
    const int32_t jobId =
        Orvex_Master_DoJob(master.get(), FromAscii("work").c_str(), 1, nullptr, &RecordType,
                           reinterpret_cast<intptr_t>(&seen), nullptr, 0, 0, nullptr, 0, 0, 0);
    ASSERT_GT(jobId, 0);
    ASSERT_FALSE(fake.peer().ReceiveBody().empty());
    Kill(fake.peer(), GetParam());
    std::unique_lock guard(seen.lock);
    ASSERT_TRUE(seen.changed.wait_for(guard, std::chrono::seconds(5),
                                      [&] { return !seen.types.empty(); }));
    EXPECT_EQ(seen.types, std::vector<int32_t>{ORVEX_EVENT_JOB_LOST});
    guard.unlock();
    EXPECT_EQ(NextEvent(master.get()), std::make_pair(160, 0));
}

TEST_P(SlaveDeath, MidStreamTheTransferEndsWithoutWaitingOutItsTimeOut) {
    // The slave accepts the stream of 16 blocks and four of them, then dies.
    constexpr int kAcknowledged = 5;
    std::vector<uint8_t> data(16 * 1024, 0x33);
    auto transfer = std::async(std::launch::async, [&] {
        return Orvex_Master_DoJob(master.get(), FromAscii("work").c_str(), 1, nullptr, nullptr, 0,
                                  data.data(), static_cast<int32_t>(data.size()), 1024, nullptr, 0,
                                  0, 0);
    });
    for (int acks = 0; acks < kAcknowledged; ++acks) {
        ASSERT_FALSE(fake.peer().ReceiveBody().empty());
        ASSERT_TRUE(fake.peer().SendBody(protocol::BuildStreamAck(0, 1, 0)));
    }
    ASSERT_FALSE(fake.peer().ReceiveBody().empty());  // the block it never acknowledges
    const Stopwatch watch;
    Kill(fake.peer(), GetParam());
    ASSERT_EQ(transfer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(transfer.get(), 0);
    EXPECT_LT(watch.ElapsedMs(), 2000);  // the stream time-out is 5 s per try
    ExpectQueriesFail(master.get());
}

TEST_P(SlaveDeath, BeforeTheStreamIsAcceptedTheTransferFails) {
    std::vector<uint8_t> data(4096, 0x44);
    auto transfer = std::async(std::launch::async, [&] {
        return Orvex_Master_DoJob(master.get(), FromAscii("work").c_str(), 1, nullptr, nullptr, 0,
                                  data.data(), static_cast<int32_t>(data.size()), 0, nullptr, 0, 0,
                                  0);
    });
    ASSERT_FALSE(fake.peer().ReceiveBody().empty());  // the stream job request
    const Stopwatch watch;
    Kill(fake.peer(), GetParam());
    ASSERT_EQ(transfer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(transfer.get(), 0);
    EXPECT_EQ(LastError(master.get()), "Orvex_Master_DoJob(): could not init stream");
    EXPECT_LT(watch.ElapsedMs(), 2000);
}

INSTANTIATE_TEST_SUITE_P(Deaths, SlaveDeath, ::testing::Values(Death::kClose, Death::kReset),
                         [](const auto& info) { return std::string(DeathName(info.param)); });

// A slave that stays connected but never answers: every wait ends at the stream time-out.
TEST(SilentSlave, QueriesAndStreamsEndAtTheirTimeOut) {
    FakeSlave fake;
    MasterPtr master(ConnectMaster(fake.port()));
    ASSERT_TRUE(fake.Accept());
    constexpr int32_t kTimeoutMs = 150;
    Orvex_Master_SetStreamOptions(master.get(), kTimeoutMs, 1);

    Stopwatch watch;
    EXPECT_EQ(Orvex_Master_PingSlave(master.get(), 1), -1);
    EXPECT_EQ(LastError(master.get()), "Orvex_Master_PingSlave(): timeout reached");
    EXPECT_GE(watch.ElapsedMs(), kTimeoutMs - 10);
    EXPECT_LT(watch.ElapsedMs(), 10 * kTimeoutMs);

    watch = Stopwatch();
    std::vector<uint8_t> data(4096, 0x55);
    EXPECT_EQ(
        Orvex_Master_DoJob(master.get(), FromAscii("work").c_str(), 1, nullptr, nullptr, 0,
                           data.data(), static_cast<int32_t>(data.size()), 0, nullptr, 0, 0, 0),
        0);
    EXPECT_EQ(LastError(master.get()), "Orvex_Master_DoJob(): could not init stream");
    EXPECT_LT(watch.ElapsedMs(), 10 * kTimeoutMs);

    // It answers again, the late reply to the ping that gave up first: that reply must not
    // pass for the answer to the next ping (whose half round trip would then be >= 75 ms).
    const auto stale = ReceiveUntil(fake.peer(), 5);
    ASSERT_FALSE(stale.empty());
    auto ping =
        std::async(std::launch::async, [&] { return Orvex_Master_PingSlave(master.get(), 1); });
    const auto fresh = ReceiveUntil(fake.peer(), 5);
    ASSERT_FALSE(fresh.empty());
    ASSERT_TRUE(fake.peer().SendBody(stale));
    ASSERT_TRUE(fake.peer().SendBody(fresh));
    const int32_t halfRoundTrip = ping.get();
    EXPECT_GE(halfRoundTrip, 0);
    EXPECT_LT(halfRoundTrip, kTimeoutMs / 2);
}

}  // namespace
}  // namespace orvex::test
