// Bounds on what a master's input can make the slave keep: its event queues, and, through
// back-pressure, the outbox and the jobs of a master that sends faster than it reads.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <algorithm>

#include "core/crc32.hpp"
#include "slave/slave_fixture.hpp"
#include "support/os_helpers.hpp"

namespace orvex::test {
namespace {

constexpr int32_t kLimit = ORVEX_MAX_QUEUED_EVENTS;
const Body kUnknown = Frame(Words({99}));  // 12 bytes: an event 7 each

// `count` packets of an unknown command (an event 7 each), in writes of kFloodChunk packets
// with a ping between two writes (an event 8 each) that the slave has answered before the
// next write. One write of the whole flood would stop half-way through a packet whenever the
// socket buffers are full, and a sender that is then not scheduled again for 8 ms (a loaded
// machine, a sanitizer) makes the slave give that packet up as incomplete. Returns the types
// of the events the flood made, in order.
constexpr int32_t kFloodChunk = 2048;  // 24 KiB: fits an empty receive window whole

std::vector<int32_t> Flood(RawPeer& peer, int32_t count, const std::function<void()>& sync) {
    std::vector<int32_t> types;
    Body chunk;
    for (int32_t sent = 0; sent < count;) {
        if (sent != 0) {
            sync();
            types.push_back(8);
        }
        const int32_t n = std::min(kFloodChunk, count - sent);
        chunk.clear();
        for (int32_t i = 0; i < n; ++i) chunk.insert(chunk.end(), kUnknown.begin(), kUnknown.end());
        if (!peer.Send(chunk)) {
            ADD_FAILURE() << "the flood could not be sent";
            return types;
        }
        types.insert(types.end(), static_cast<size_t>(n), 7);
        sent += n;
    }
    return types;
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
    std::vector<int32_t> produced = {2, 8};
    const std::vector<int32_t> flood = Flood(peer, kLimit + 1000, [&] { Sync(peer); });
    produced.insert(produced.end(), flood.begin(), flood.end());
    Sync(peer);  // one more event 8
    produced.push_back(8);
    SlaveEvents& events = ObjectOf(slave)->Events();
    const uint64_t dropped = produced.size() - kLimit;
    EXPECT_EQ(events.QueuedPolled(), kLimit);
    EXPECT_EQ(events.DroppedPolled(), dropped);
    EXPECT_EQ(LastError(slave), DropText(dropped, "event"));

    // The newest kLimit events, in the order they were produced.
    std::vector<int32_t> taken;
    while (Orvex_Slave_Event(slave) == 1) taken.push_back(Orvex_Slave_Event_Type(slave));
    EXPECT_TRUE(std::equal(taken.begin(), taken.end(), produced.end() - kLimit, produced.end()))
        << taken.size() << " events taken";

    Sync(peer);
    ASSERT_EQ(Orvex_Slave_Event(slave), 1);
    EXPECT_EQ(Orvex_Slave_Event_Type(slave), 8);
    EXPECT_EQ(events.DroppedPolled(), dropped);  // nothing more dropped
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
    const size_t flood = Flood(peer, kLimit * 2, [&] { Sync(peer); }).size();
    Sync(peer);
    // The callback is stuck in the connect event; behind it the queue keeps the newest kLimit
    // of the events that followed (the flood's and the last ping's).
    const uint64_t dropped = flood + 1 - kLimit;
    SlaveEvents& events = ObjectOf(slave)->Events();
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

// ---- Back-pressure ------------------------------------------------------------------------

constexpr size_t kOutboxLimit = ORVEX_MAX_OUTBOX_BYTES;
constexpr int32_t kJobLimit = ORVEX_MAX_QUEUED_JOBS_PER_MASTER;

// Writes as much of `bytes` as the peer takes within waitMs; returns how much that was.
size_t WriteWithin(net::Handle handle, std::span<const uint8_t> bytes, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    size_t done = 0;
    while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        const net::ByteSlice part{bytes.data() + done, bytes.size() - done};
        const int32_t r = net::WriteSome(handle, &part, 1);
        if (r < 0) break;
        if (r == 0) net::WaitWritable(handle, 10);
        done += static_cast<size_t>(r);
    }
    return done;
}

Body Requests(const std::string& job, int32_t firstId, int32_t count) {
    Body bytes;
    for (int32_t id = firstId; id < firstId + count; ++id) {
        const Body framed = Frame(JobRequestBody(id, job));
        bytes.insert(bytes.end(), framed.begin(), framed.end());
    }
    return bytes;
}

template <typename Predicate>
bool WaitUntil(Predicate done, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class SlaveBackPressure : public SlaveTest {
  protected:
    void SetUp() override {
        SlaveTest::SetUp();
        RegisterJobs();
    }
    // A master that takes few bytes while it does not read (the system would otherwise let
    // its receive buffer grow to many megabytes).
    RawPeer ConnectSmall() {
        const platform::Socket socket = UnconnectedSocket();
        EXPECT_TRUE(SetReceiveBuffer(socket, 16384));
        EXPECT_TRUE(ConnectToLoopback(socket, port));
        RawPeer peer(net::Adopt(socket));
        ++connected;
        EXPECT_TRUE(recorder.WaitFor(2, EventRecorder::kAnyMaster, connected));
        return peer;
    }
    // The master number of the n-th connection made through Connect.
    int32_t MasterOf(size_t n) {
        std::vector<int32_t> masters;
        for (const auto& event : recorder.Events()) {
            if (event.type == 2) masters.push_back(event.master);
        }
        return n < masters.size() ? masters[n] : 0;
    }
    protocol::Connection& LinkOf(int32_t master) {
        link_ = ObjectOf(slave)->Masters().At(master).Link();
        return *link_;
    }
    int32_t Accepted(int32_t master) {
        return static_cast<int32_t>(std::ranges::count_if(recorder.Events(), [&](const auto& e) {
            return e.type == 4 && e.master == master;
        }));
    }
    // Reads bodies until the ping echo {5, stamp} and `expected` job results have come (or
    // nothing more comes); returns the results counted. The echo may come before the results
    // of jobs accepted just before the ping.
    int32_t ReadResults(RawPeer& peer, int32_t stamp, int32_t expected) {
        int32_t results = 0;
        bool echo = false;
        while (!echo || results < expected) {
            const Body body = peer.ReceiveBody();
            if (body.empty()) break;
            if (body == Words({5, stamp})) {
                EXPECT_FALSE(echo);
                echo = true;
            } else if (body.size() >= 8 && protocol::ReadLe32(body.data()) == 2 &&
                       protocol::ReadLe32(body.data() + 4) == 1) {
                ++results;
            }
        }
        EXPECT_TRUE(echo);
        return results;
    }

  private:
    std::shared_ptr<protocol::Connection> link_;
};

// A master that does not read its results: once its outbox is over the bound, the rest of
// what it sent waits unhandled (its own sends then wait in TCP), other masters are served
// as usual, and as soon as it reads, everything it sent is handled in order.
TEST_F(SlaveBackPressure, AMasterThatDoesNotReadIsNotReadEither) {
    RawPeer lazy = ConnectSmall();
    const int32_t m = MasterOf(0);
    // 1000 results of 16 KiB: more than the outbox bound and the socket buffers hold.
    // Receive passes are bounded in time, so how many of them are taken before the outbox
    // fills depends on the machine's speed: all of them, or only some.
    ASSERT_TRUE(lazy.Send(Requests("Big", 1, 1000)));
    protocol::Connection& link = LinkOf(m);
    ASSERT_TRUE(WaitUntil([&] {
        return link.OutboxBytes() >= kOutboxLimit && Orvex_Slave_CountMasterJobs(slave, m) == 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int32_t accepted = Accepted(m);
    ASSERT_LE(accepted, 1000);

    // Further requests are not handled: at most the first one read (handled while the outbox
    // seemed to have room) tips the balance, the rest wait.
    const Body later = Requests("Sum", 1001, 100);
    ASSERT_TRUE(lazy.Send(later));
    ASSERT_TRUE(lazy.SendBody(Words({5, 31})));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(Accepted(m), accepted + 1);

    // Others are served meanwhile, jobs included.
    RawPeer other = Connect();
    ASSERT_TRUE(other.SendBody(JobRequestBody(5, "Sum", IntParams({2, 3}))));
    EXPECT_EQ(Next(other), Words({2, 3, 5}));
    EXPECT_EQ(Next(other), Words({2, 2, 5}));
    EXPECT_EQ(Next(other), IntResult(5, 5));

    // Reading drains the outbox; the held requests are handled, in order, before the ping.
    // (The accepted events reach the event callback on its own thread, possibly after the
    // results have reached the master.)
    EXPECT_EQ(ReadResults(lazy, 31, 1100), 1100);
    EXPECT_TRUE(recorder.WaitFor(4, m, 1100));
    EXPECT_EQ(Accepted(m), 1100);
    EXPECT_LE(link.OutboxBytes(), kOutboxLimit / 2);
    // The held bytes belong to the slave's serving thread: they are looked at once it ended.
    Orvex_Slave_DeInit(slave);
    slave = nullptr;
    EXPECT_TRUE(link.heldInput.empty());
}

// A master that closes while it is not read: its connection, with everything held for it
// (outbox, held messages, buffers), is released, not kept for the slave's life.
TEST_F(SlaveBackPressure, AParkedMasterThatClosesIsReleased) {
    RawPeer lazy = ConnectSmall();
    const int32_t m = MasterOf(0);
    ASSERT_TRUE(lazy.Send(Requests("Big", 1, 1000)));
    std::weak_ptr<protocol::Connection> link = ObjectOf(slave)->Masters().At(m).Link();
    {
        const std::shared_ptr<protocol::Connection> held = link.lock();
        ASSERT_TRUE(held);
        ASSERT_TRUE(WaitUntil([&] {
            return held->OutboxBytes() >= kOutboxLimit &&
                   Orvex_Slave_CountMasterJobs(slave, m) == 0;
        }));
        ASSERT_TRUE(lazy.Send(Requests("Sum", 1001, 100)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_GE(held->OutboxBytes(), kOutboxLimit);
    }
    lazy.Close();
    EXPECT_TRUE(recorder.WaitFor(1, m));
    EXPECT_TRUE(WaitUntil([&] { return link.expired(); }));
}

// Jobs that wait for workers count too: past the bound, a master's further requests wait
// unread until half of its jobs are done; none is refused or lost.
TEST_F(SlaveBackPressure, QueuedJobsOfOneMasterAreBounded) {
    Probe().gateOpen = false;
    RawPeer busy = Connect();
    const int32_t m = MasterOf(0);
    const int32_t extra = 500;
    // The master reads everything all along (`results` outlives the reader that writes it).
    int32_t results = -1;
    std::jthread reader([&] { results = ReadResults(busy, 32, kJobLimit + extra); });
    ASSERT_TRUE(busy.Send(Requests("Blocking", 1, kJobLimit + extra)));
    ASSERT_TRUE(busy.SendBody(Words({5, 32})));
    ASSERT_TRUE(WaitUntil([&] { return Orvex_Slave_CountMasterJobs(slave, m) == kJobLimit; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Orvex_Slave_CountMasterJobs(slave, m), kJobLimit);
    EXPECT_TRUE(StillServes());
    Probe().OpenGate();
    reader.join();
    EXPECT_EQ(results, kJobLimit + extra);
    EXPECT_EQ(Orvex_Slave_CountMasterJobs(slave, m), 0);
}

// A stream relayed to a master that does not read: the sender is not read from while the
// receiver's outbox is over the bound, so the slave never holds more than about the bound
// and one pass; once the receiver reads, every block reaches it in order.
TEST_F(SlaveBackPressure, RelayToAMasterThatDoesNotReadHoldsTheSenderBack) {
    RawPeer receiver = ConnectSmall();
    RawPeer sender = Connect();
    const int32_t to = MasterOf(0);
    const int32_t blocks = 160;  // 40 MiB
    const Body data(262144, 0x3C);
    const auto crc = static_cast<int32_t>(Crc32(data.data(), data.size()));
    Body bytes = Frame(StreamJobBody(1, "Relayed", to, blocks * 262144));
    for (int32_t i = 0; i < blocks; ++i) {
        Body block = Words({162, to, i * 262144, crc});
        block.insert(block.end(), data.begin(), data.end());
        const Body framed = Frame(block);
        bytes.insert(bytes.end(), framed.begin(), framed.end());
    }
    const size_t first = WriteWithin(sender.handle(), bytes, 1000);
    EXPECT_LT(first, bytes.size());
    protocol::Connection& link = LinkOf(to);
    EXPECT_LE(link.OutboxBytes(), kOutboxLimit + 2 * 262160);

    // The receiver reads: the stream start, then every block in order.
    std::jthread writer([&] {
        WriteAll(sender.handle(), std::span<const uint8_t>(bytes).subspan(first));
    });
    const Body start = Next(receiver);
    ASSERT_GE(start.size(), 8u);
    EXPECT_EQ(protocol::ReadLe32(start.data()), 161);
    for (int32_t i = 0; i < blocks; ++i) {
        const Body block = receiver.ReceiveBody();
        ASSERT_EQ(block.size(), 16u + 262144) << "block " << i;
        EXPECT_EQ(protocol::ReadLe32(block.data() + 8), i * 262144);
    }
    writer.join();
}

}  // namespace
}  // namespace orvex::test
