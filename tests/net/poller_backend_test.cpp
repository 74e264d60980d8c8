// The poller's events as the owners rely on them, against the backend of this build (epoll or
// poll): accepted connections, data once per arming, closes, changes made by other threads
// while a wait blocks, and a handle that comes back for a new connection.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "net/poller.hpp"
#include "net/socket.hpp"
#include "support/loopback.hpp"

namespace orvex::net {
namespace {

using Clock = std::chrono::steady_clock;

class PollerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(poller.Valid());
        RecordProperty("backend", platform::Poller::Backend());
    }

    // Events until at least `atLeast` have come or timeoutMs is over.
    std::vector<PollEvent> WaitEvents(size_t atLeast, int timeoutMs = 5000) {
        std::vector<PollEvent> events;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (events.size() < atLeast && Clock::now() < deadline) poller.Wait(50, events);
        return events;
    }

    // Nothing is reported for waitMs.
    bool Quiet(int waitMs) {
        std::vector<PollEvent> events;
        const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        while (events.empty() && Clock::now() < deadline) poller.Wait(10, events);
        return events.empty();
    }

    // One Wait with a long time-out while `change` runs in another thread; returns what the
    // Wait brought and how long it blocked. The other thread gives the Wait a moment to block
    // first (the result is the same if it has not yet).
    std::pair<std::vector<PollEvent>, Clock::duration> WaitWhile(std::function<void()> change) {
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            change();
        });
        std::vector<PollEvent> events;
        const auto start = Clock::now();
        poller.Wait(10000, events);
        const auto waited = Clock::now() - start;
        other.join();
        return {events, waited};
    }

    static void Send(Handle handle, std::initializer_list<uint8_t> bytes) {
        ASSERT_TRUE(test::WriteAll(handle, std::vector<uint8_t>(bytes)));
    }

    Poller poller;
};

TEST_F(PollerTest, EveryPendingConnectionIsAcceptedAndWatched) {
    const Handle listener = Listen(0, true);
    ASSERT_TRUE(poller.AddListener(listener));
    std::vector<Handle> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(Connect("127.0.0.1", LocalPort(listener)));
    const auto connects = WaitEvents(3);
    ASSERT_EQ(connects.size(), 3u);
    std::map<int32_t, Handle> byPort;  // the client's port -> the accepted handle
    for (const PollEvent& event : connects) {
        EXPECT_EQ(event.type, PollEvent::Type::kConnect);
        EXPECT_EQ(event.listener, listener);
        uint32_t ip = 0;
        int32_t port = 0;
        ASSERT_TRUE(PeerAddress(event.handle, ip, port));
        byPort[port] = event.handle;
    }
    ASSERT_EQ(byPort.size(), 3u);

    // Accepted connections are watched already: data on each is reported under its handle.
    for (Handle client : clients) Send(client, {7});
    std::map<Handle, int> data;
    for (const PollEvent& event : WaitEvents(3)) {
        EXPECT_EQ(event.type, PollEvent::Type::kData);
        ++data[event.handle];
    }
    for (Handle client : clients) EXPECT_EQ(data[byPort[LocalPort(client)]], 1);

    for (const auto& [port, handle] : byPort) Close(handle);
    for (Handle client : clients) Close(client);
    Close(listener);
}

TEST_F(PollerTest, ManyConnectionsReportDataOnceEachUntilRearmed) {
    constexpr size_t kPairs = 40;
    std::vector<std::unique_ptr<test::LoopbackPair>> pairs;
    for (size_t i = 0; i < kPairs; ++i) {
        pairs.push_back(std::make_unique<test::LoopbackPair>());
        ASSERT_TRUE(poller.Add(pairs.back()->server));
    }
    for (const auto& pair : pairs) Send(pair->client, {1, 2});
    std::map<Handle, int> seen;
    for (const PollEvent& event : WaitEvents(kPairs)) {
        EXPECT_EQ(event.type, PollEvent::Type::kData);
        ++seen[event.handle];
    }
    ASSERT_EQ(seen.size(), kPairs);
    for (const auto& [handle, count] : seen) EXPECT_EQ(count, 1) << handle;
    // Unread and not re-armed: quiet. Re-armed: the unread bytes are reported again.
    EXPECT_TRUE(Quiet(30));
    ASSERT_TRUE(poller.Rearm(pairs[5]->server));
    const auto again = WaitEvents(1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].handle, pairs[5]->server);
    EXPECT_EQ(again[0].type, PollEvent::Type::kData);
}

TEST_F(PollerTest, ChangesFromOtherThreadsReachAWaitInProgress) {
    test::LoopbackPair pair;
    ASSERT_TRUE(poller.Add(pair.server));
    Send(pair.client, {1});
    ASSERT_EQ(WaitEvents(1).size(), 1u);  // reported, now disarmed

    // A receive thread re-arms after its batch.
    auto [rearmed, rearmWait] = WaitWhile([&] { poller.Rearm(pair.server); });
    ASSERT_EQ(rearmed.size(), 1u);
    EXPECT_EQ(rearmed[0].type, PollEvent::Type::kData);
    EXPECT_LT(rearmWait, std::chrono::seconds(5));

    // An application thread adds a connection (a master's AddSlave).
    test::LoopbackPair added;
    Send(added.client, {2});
    auto [adds, addWait] = WaitWhile([&] { poller.Add(added.server); });
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].handle, added.server);
    EXPECT_LT(addWait, std::chrono::seconds(5));

    // Any thread wakes it.
    auto [woken, wakeWait] = WaitWhile([&] { poller.Wake(); });
    EXPECT_TRUE(woken.empty());
    EXPECT_LT(wakeWait, std::chrono::seconds(5));
}

TEST_F(PollerTest, ClosesAreReportedOnceTheDataIsReadAndRemovedConnectionsStayQuiet) {
    struct Case {
        const char* what;
        bool reset;      // the peer resets the connection instead of closing it in order
        bool sendFirst;  // the peer sends bytes right before it goes
    };
    const Case cases[] = {
        {"orderly close", false, false},
        {"orderly close after data", false, true},
        {"reset", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LoopbackPair pair;
        ASSERT_TRUE(poller.Add(pair.server));
        if (c.sendFirst) Send(pair.client, {9, 9});
        if (c.reset) SetResetOnClose(pair.client);
        Close(pair.client);
        pair.client = kInvalidHandle;
        auto events = WaitEvents(1);
        ASSERT_EQ(events.size(), 1u);
        if (c.sendFirst) {
            EXPECT_EQ(events[0].type, PollEvent::Type::kData);
            uint8_t sink[4];
            EXPECT_EQ(Read(pair.server, sink, sizeof sink), 2);
            ASSERT_TRUE(poller.Rearm(pair.server));
            events = WaitEvents(1);
            ASSERT_EQ(events.size(), 1u);
        }
        EXPECT_EQ(events[0].type, PollEvent::Type::kClose);
        EXPECT_EQ(events[0].handle, pair.server);
        EXPECT_TRUE(Quiet(20));  // reported once, then no longer watched
    }

    test::LoopbackPair removed;
    ASSERT_TRUE(poller.Add(removed.server));
    poller.Remove(removed.server);
    Send(removed.client, {1});
    Close(removed.client);
    removed.client = kInvalidHandle;
    EXPECT_TRUE(Quiet(50));
}

// The owners key their tables by handle: once a closed connection's handle is given to a new
// one, events under that handle are the new connection's.
TEST_F(PollerTest, AHandleGivenToANewConnectionReportsOnlyTheNewOne) {
    // The watched end is the pair's client: its handle is the lower of the two, so it is the
    // lowest free one once both ends are closed.
    test::LoopbackPair old;
    ASSERT_TRUE(poller.Add(old.client));
    const Handle listener = Listen(0, true);
    const Handle client = Connect("127.0.0.1", LocalPort(listener));
    ASSERT_TRUE(WaitReadable(listener, 5000));

    Close(old.server);
    old.server = kInvalidHandle;
    const auto closed = WaitEvents(1);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].type, PollEvent::Type::kClose);
    const Handle reused = old.client;
    Close(old.client);
    old.client = kInvalidHandle;

    const Handle server = Accept(listener);
    ASSERT_EQ(server, reused);
    ASSERT_TRUE(poller.Add(server));
    EXPECT_TRUE(Quiet(20));
    Send(client, {4, 2});
    const auto data = WaitEvents(1);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].type, PollEvent::Type::kData);
    EXPECT_EQ(data[0].handle, reused);
    uint8_t sink[4];
    EXPECT_EQ(Read(server, sink, sizeof sink), 2);
    Close(server);
    Close(client);
    Close(listener);
}

}  // namespace
}  // namespace orvex::net
