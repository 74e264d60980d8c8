// Connection handles: the lowest free number first, a number back only after its close.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "net/handle_table.hpp"
#include "net/socket.hpp"

namespace orvex::net {
namespace {

TEST(HandleTable, IssuesTheLowestFreeNumberAndReusesOnlyReleasedOnes) {
    HandleTable table;
    // Socket values are whatever the system gives; these are never used as sockets.
    for (int32_t i = 0; i < 600; ++i) ASSERT_EQ(table.Issue(1000 + i), i);  // crosses chunks
    EXPECT_EQ(table.Find(0), 1000);
    EXPECT_EQ(table.Find(599), 1599);

    EXPECT_EQ(table.Release(300), 1300);
    EXPECT_EQ(table.Release(7), 1007);
    EXPECT_EQ(table.Release(450), 1450);
    EXPECT_EQ(table.Find(7), platform::kInvalidSocket);
    EXPECT_EQ(table.Release(7), platform::kInvalidSocket);  // a second close finds nothing

    EXPECT_EQ(table.Issue(2007), 7);
    EXPECT_EQ(table.Issue(2300), 300);
    EXPECT_EQ(table.Issue(2450), 450);
    EXPECT_EQ(table.Issue(2600), 600);
    EXPECT_EQ(table.Find(300), 2300);

    for (const int32_t unknown : {-1, 601, 5000, HandleTable::kCapacity, INT32_MAX}) {
        EXPECT_EQ(table.Find(unknown), platform::kInvalidSocket) << unknown;
        EXPECT_EQ(table.Release(unknown), platform::kInvalidSocket) << unknown;
    }
    EXPECT_EQ(table.Issue(platform::kInvalidSocket), -1);
}

// Connections are opened and closed by many threads at once: a number is never held by two
// sockets, and Find sees each thread's own socket under its number.
TEST(HandleTable, ThreadsNeverShareANumber) {
    HandleTable table;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<int32_t> held;
            for (int round = 0; round < kRounds; ++round) {
                const platform::Socket mine = t * 1000000 + round;
                const int32_t handle = table.Issue(mine);
                held.push_back(handle);
                if (table.Find(handle) != mine) ++mismatches;
                if (held.size() == 3) {
                    const int32_t oldest = held.front();
                    held.erase(held.begin());
                    if (table.Release(oldest) == platform::kInvalidSocket) ++mismatches;
                }
            }
            for (int32_t handle : held) table.Release(handle);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Everything was released: numbering starts from the bottom again.
    EXPECT_EQ(table.Issue(1), 0);
}

TEST(Handles, SocketsGetTheLowestFreeHandleAndAClosedHandleIsDead) {
    const Handle listener = Listen(0, true);
    ASSERT_NE(listener, kInvalidHandle);
    const Handle client = Connect("127.0.0.1", LocalPort(listener));
    ASSERT_NE(client, kInvalidHandle);
    ASSERT_TRUE(WaitReadable(listener, 5000));
    const Handle server = Accept(listener);
    ASSERT_NE(server, kInvalidHandle);
    EXPECT_GE(listener, 0);
    EXPECT_EQ(std::set<Handle>({listener, client, server}).size(), 3u);

    // The client's number is free again once it is closed, and the next socket gets it.
    Close(client);
    uint8_t byte = 0;
    const ByteSlice part{&byte, 1};
    EXPECT_EQ(Read(client, &byte, 1), kClosed);
    EXPECT_EQ(WriteSome(client, &part, 1), -1);
    EXPECT_EQ(LocalPort(client), -1);
    EXPECT_FALSE(WaitWritable(client, 0));
    Close(client);  // harmless
    const Handle again = Connect("127.0.0.1", LocalPort(listener));
    EXPECT_EQ(again, client);

    // Detach gives the number up and leaves the socket open for its new owner.
    const platform::Socket raw = Detach(again);
    EXPECT_NE(raw, platform::kInvalidSocket);
    EXPECT_EQ(SocketOf(again), platform::kInvalidSocket);
    const Handle adopted = Adopt(raw);
    EXPECT_EQ(adopted, again);
    EXPECT_EQ(SocketOf(adopted), raw);
    Close(adopted);
    Close(server);
    Close(listener);
}

}  // namespace
}  // namespace orvex::net
