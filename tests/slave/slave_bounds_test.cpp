// Bounds on what a master's input can make the slave keep: its event queues.
#include <atomic>
#include <chrono>
#include <thread>

#include "slave/slave_fixture.hpp"

namespace orvex::test {
namespace {

constexpr int32_t kLimit = ORVEX_MAX_QUEUED_EVENTS;
const Body kUnknown = Frame(Words({99}));  // 12 bytes: an event 7 each

// `count` packets of an unknown command in one write.
bool Flood(RawPeer& peer, int32_t count) {
    Body bytes;
    bytes.reserve(kUnknown.size() * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) bytes.insert(bytes.end(), kUnknown.begin(), kUnknown.end());
    return peer.Send(bytes);
}

std::string LastError(OrvexSlave* slave) {
    const OrvexChar* text = Orvex_Slave_GetLastError(slave);
    return text != nullptr ? Narrow(ViewOf(text)) : "<null>";
}

std::string DropText(uint64_t dropped, const char* queue) {
    return std::to_string(dropped) + " events dropped: the " + queue + " queue is full (limit " +
           std::to_string(kLimit) + ")";
}

class SlaveBoundsPolling : public SlaveTest {
  protected:
    SlaveBoundsPolling() { useCallback = false; }
};

// A master that floods a slave nobody polls: the queue keeps the newest kLimit events, the
// drops are counted exactly and named in the last error; polling takes out the kept ones in
// order, and the queue takes events again afterwards.
TEST_F(SlaveBoundsPolling, FullEventQueueDropsTheOldestAndSaysSo) {
    RawPeer peer = Connect();  // events 2 and 8 queued
    const int32_t extra = 1000;
    ASSERT_TRUE(Flood(peer, kLimit + extra));
    Sync(peer);  // one more event 8
    SlaveEvents& events = Slave::FromHandle(slave)->Events();
    const uint64_t produced = 2 + static_cast<uint64_t>(kLimit + extra) + 1;
    EXPECT_EQ(events.QueuedPolled(), kLimit);
    EXPECT_EQ(events.DroppedPolled(), produced - kLimit);
    EXPECT_EQ(LastError(slave), DropText(produced - kLimit, "event"));

    int32_t taken = 0;
    int32_t lastType = 0;
    while (Orvex_Slave_Event(slave) == 1) {
        if (taken == 0) {
            EXPECT_EQ(Orvex_Slave_Event_Type(slave), 7);
        }
        lastType = Orvex_Slave_Event_Type(slave);
        ++taken;
    }
    EXPECT_EQ(taken, kLimit);
    EXPECT_EQ(lastType, 8);

    Sync(peer);
    ASSERT_EQ(Orvex_Slave_Event(slave), 1);
    EXPECT_EQ(Orvex_Slave_Event_Type(slave), 8);
    EXPECT_EQ(events.DroppedPolled(), produced - kLimit);  // nothing more dropped
}

// A callback that cannot keep up: its queue is bounded the same way.
std::atomic<bool> callbackRelease{false};
std::atomic<int32_t> callbacksDelivered{0};

int32_t ORVEX_CALL SlowCallback(OrvexSlave*, int32_t, const OrvexChar*, int32_t, intptr_t) {
    while (!callbackRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    callbacksDelivered.fetch_add(1);
    return 0;
}

TEST_F(SlaveTest, FullCallbackQueueDropsTheOldestAndSaysSo) {
    callbackRelease = false;
    callbacksDelivered = 0;
    Orvex_Slave_SetCallback(slave, SlowCallback, 0);
    RawPeer peer = RawPeer::ConnectTo(port);
    ASSERT_TRUE(peer.Connected());
    ASSERT_TRUE(Flood(peer, kLimit * 2));
    Sync(peer);
    // The callback is stuck in the connect event; behind it the queue keeps the newest kLimit
    // of the 2 kLimit + 1 events that followed.
    const uint64_t dropped = static_cast<uint64_t>(kLimit) + 1;
    SlaveEvents& events = Slave::FromHandle(slave)->Events();
    EXPECT_EQ(events.DroppedCallbacks(), dropped);
    EXPECT_EQ(events.DroppedPolled(), 0u);
    EXPECT_EQ(LastError(slave), DropText(dropped, "callback"));
    callbackRelease = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (callbacksDelivered.load() < kLimit + 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(callbacksDelivered.load(), kLimit + 1);
}

}  // namespace
}  // namespace orvex::test
