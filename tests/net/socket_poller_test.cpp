/*
 * Covers the socket helpers and the poller's contract: which connects and listens are refused,
 * data reported once per arming and ahead of the close, Wake ending a wait, a wait that looks
 * before blocking losing no wake-up or data, ReadWait keeping to its time-out, and no busy loop
 * while connections cannot be accepted. Each test builds its own Poller and sockets. WaitEvents
 * collects what they report. A handle that has reported data stays silent until the test calls
 * Rearm, so tests that take a kData event read the bytes and re-arm before they expect more.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>
#include <vector>

#include "net/poller.hpp"
#include "net/socket.hpp"
#include "support/loopback.hpp"

namespace orvex::net {
namespace {

// Wait appends to `events`, so the loop gathers across calls in 50 ms slices and checks the
// deadline between them; one call may bring several events, and on time-out fewer than `atLeast`
// come back, which callers catch by asserting the size.
std::vector<PollEvent> WaitEvents(Poller& poller, size_t atLeast, int timeoutMs = 2000) {
    std::vector<PollEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (events.size() < atLeast && std::chrono::steady_clock::now() < deadline) {
        poller.Wait(50, events);
    }
    return events;
}

TEST(Socket, ConnectListenPeerAddressAndRefusals) {
    // Port 0 lets the system pick a free port; LocalPort reads back the one it chose.
    const Handle listener = Listen(0);
    ASSERT_NE(listener, kInvalidHandle);
    const int32_t port = LocalPort(listener);
    EXPECT_GT(port, 0);
    // A second listener on a port that is already held must be refused, not share it.
    EXPECT_EQ(Listen(port), kInvalidHandle);  // port in use

    // Going by name tests resolution; the peer check below expects the accepted side to see the
    // IPv4 loopback address.
    const Handle client = Connect("localhost", port);
    ASSERT_NE(client, kInvalidHandle);
    Poller poller;
    ASSERT_TRUE(poller.AddListener(listener));
    // The accepted connection arrives as one kConnect event carrying the new handle and the
    // listener it came through.
    const auto events = WaitEvents(poller, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, PollEvent::Type::kConnect);
    EXPECT_EQ(events[0].listener, listener);
    uint32_t ip = 0;
    int32_t peerPort = 0;
    ASSERT_TRUE(PeerAddress(events[0].handle, ip, peerPort));
    EXPECT_EQ(DottedAddress(ip), "127.0.0.1");
    // The accepted end's peer port equals the client's own local port, which ties this event to
    // this client.
    EXPECT_EQ(peerPort, LocalPort(client));

    EXPECT_EQ(Connect("no-such-host.invalid", port), kInvalidHandle);
    // 70000 is above the highest port, 65535, so Connect must refuse it rather than use a
    // truncated value.
    EXPECT_EQ(Connect("127.0.0.1", 70000), kInvalidHandle);
    Close(events[0].handle);
    Close(client);
    // Once the listener is closed, a fresh connect to its old port must fail.
    Close(listener);
    // Nobody listens there any more.
    EXPECT_EQ(Connect("127.0.0.1", port), kInvalidHandle);
}

TEST(Poller, DataIsReportedOnceUntilRearmedAndBeforeTheClose) {
    test::LoopbackPair pair;
    Poller poller;
    ASSERT_TRUE(poller.Add(pair.server));
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_TRUE(test::WriteAll(pair.client, bytes));
    auto events = WaitEvents(poller, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, PollEvent::Type::kData);
    EXPECT_EQ(events[0].handle, pair.server);

    // Not re-armed: more data does not wake the poller.
    ASSERT_TRUE(test::WriteAll(pair.client, bytes));
    // The handle is not re-armed, so a 30 ms wait must come back empty although three more bytes
    // are waiting.
    std::vector<PollEvent> none;
    poller.Wait(30, none);
    EXPECT_TRUE(none.empty());

    // The peer closes after sending: the data still comes first, then the close.
    Close(pair.client);
    pair.client = kInvalidHandle;
    // After re-arming, the six unread bytes are reported as kData before the peer's close is.
    poller.Rearm(pair.server);
    events = WaitEvents(poller, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, PollEvent::Type::kData);
    uint8_t sink[16];
    // 6 is both writes of three bytes; the next Read returns kClosed because nothing is left and
    // the peer has gone.
    EXPECT_EQ(Read(pair.server, sink, sizeof sink), 6);
    EXPECT_EQ(Read(pair.server, sink, sizeof sink), kClosed);
    // Only the close is left now, so the next report after re-arming is kClose.
    poller.Rearm(pair.server);
    events = WaitEvents(poller, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, PollEvent::Type::kClose);
}

TEST(Poller, WakeInterruptsAWait) {
    Poller poller;
    poller.Wake();
    std::vector<PollEvent> events;
    const auto start = std::chrono::steady_clock::now();
    // The Wake made before the Wait is kept, so this Wait returns at once, well under its 5000 ms
    // time-out, with no events.
    EXPECT_TRUE(poller.Wait(5000, events));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(events.empty());
}

// A wait asked to look before it blocks takes wake-ups and data that come before, during and
// after its look: a wake-up taken while it looks still ends the wait, which otherwise would
// block for its whole time-out.
TEST(Poller, AWaitThatLooksBeforeBlockingMissesNoWakeUpOrData) {
    test::LoopbackPair pair;
    Poller poller;
    ASSERT_TRUE(poller.Add(pair.server));
    const uint8_t byte[] = {7};
    // -1 gives the wake-up or byte on this thread before the Wait; the other delays let the giver
    // thread land at different points before, during or after the look.
    for (const int delayUs : {-1, 0, 10, 30, 45, 60, 100, 300}) {
        for (const bool data : {false, true}) {
            SCOPED_TRACE(testing::Message() << "delay " << delayUs << " us, data " << data);
            const auto give = [&] {
                if (data) {
                    ASSERT_TRUE(test::WriteAll(pair.client, byte));
                } else {
                    poller.Wake();
                }
            };
            // Set each round, so every Wait in the loop is one that looks before it blocks.
            poller.SpinOnNextWait();
            if (delayUs < 0) give();  // before the wait
            std::thread giver([&] {
                if (delayUs < 0) return;
                std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
                give();
            });
            std::vector<PollEvent> events;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(poller.Wait(5000, events));
            // Under 2 s against a 5000 ms time-out shows that the give, not the time-out, ended
            // the wait.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
            giver.join();
            if (data) {
                // The byte may have come in after the look, as the wait blocked.
                if (events.empty()) {
                    // A second Wait picks up the byte when the first one ended without it.
                    EXPECT_TRUE(poller.Wait(5000, events));
                }
                ASSERT_EQ(events.size(), 1u);
                EXPECT_EQ(events[0].type, PollEvent::Type::kData);
                uint8_t sink[4];
                EXPECT_EQ(Read(pair.server, sink, sizeof sink), 1);
                // The byte is read and the handle re-armed, so each round starts armed with
                // nothing unread; otherwise later rounds' bytes would never be reported.
                ASSERT_TRUE(poller.Rearm(pair.server));
            } else {
                // A wake-up ends the wait but brings no event.
                EXPECT_TRUE(events.empty());
            }
        }
    }
}

TEST(Socket, ReadWaitBlocksOnlyUpToItsTimeOut) {
    test::LoopbackPair pair;
    uint8_t byte;
    // Read does not wait: with nothing there it returns 0 at once.
    EXPECT_EQ(Read(pair.server, &byte, 1), 0);  // nothing there: returns at once
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadWait(pair.server, &byte, 1, 20), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The 15 ms lower bound leaves room for timer slack on the 20 ms time-out; the 1 s upper bound
    // shows it did not block indefinitely.
    EXPECT_GE(waited, std::chrono::milliseconds(15));
    EXPECT_LT(waited, std::chrono::seconds(1));
}

#ifndef _WIN32
// Out of descriptors with connections waiting on a listener: the waiting thread is not woken
// for them again and again (it would spin), and takes them once descriptors are free again.
TEST(Poller, ConnectionsThatCannotBeAcceptedDoNotMakeTheWaitSpin) {
    const Handle listener = Listen(0, true);
    ASSERT_NE(listener, kInvalidHandle);
    Poller poller;
    ASSERT_TRUE(poller.AddListener(listener));
    std::vector<Handle> clients;
    // The three connections sit in the listener's queue until they are accepted.
    for (int i = 0; i < 3; ++i) clients.push_back(Connect("127.0.0.1", LocalPort(listener)));
    for (const Handle client : clients) ASSERT_NE(client, kInvalidHandle);

    // The current limits are kept so they can be restored once the test is done.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> fillers;
    {
        rlimit low = saved;
        // Capped at 4096 so the loop below opens at most that many descriptors; it opens /dev/null
        // until open fails, leaving none for accept.
        low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
    }
    rusage before{}, after{};
    // RUSAGE_THREAD counts only this thread's CPU time, so other threads do not disturb the
    // measurement.
    getrusage(RUSAGE_THREAD, &before);
    std::vector<PollEvent> events;
    const auto start = std::chrono::steady_clock::now();
    // Three seconds' worth of 100 ms waits would be normal; a poller woken again and again by the
    // listener would burn CPU here instead.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
        poller.Wait(100, events);
    }
    getrusage(RUSAGE_THREAD, &after);
    // Adds user and system time, seconds and microseconds, into one total in µs.
    const auto cpuUs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000LL + r.ru_utime.tv_usec +
               r.ru_stime.tv_usec;
    };
    // Descriptors and the limit are restored before the expectations, so a failing check does not
    // leave the process at its limit.
    for (const int fd : fillers) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(events.empty());
    // 60000 µs is 60 ms of CPU, a fifth of the 300 ms spent waiting.
    EXPECT_LT(cpuUs(after) - cpuUs(before), 60000) << "µs of CPU in 300 ms at the limit";

    // Descriptors are free again: the waiting connections are accepted.
    events = WaitEvents(poller, clients.size(), 2000);
    // Each of the three waiting connections is reported once descriptors are free again.
    EXPECT_EQ(events.size(), clients.size());
    for (const PollEvent& event : events) {
        EXPECT_EQ(event.type, PollEvent::Type::kConnect);
        Close(event.handle);
    }
    for (const Handle client : clients) Close(client);
    Close(listener);
}
#endif

}  // namespace
}  // namespace orvex::net
