// The connection object both roles send through: ordered outbox, writer role, the send worker
// for full sockets, closing with a last message.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/little_endian.hpp"
#include "protocol/connection.hpp"
#include "protocol/send_worker.hpp"
#include "support/loopback.hpp"

namespace orvex::protocol {
namespace {

using Body = std::vector<uint8_t>;

// Under ThreadSanitizer copies run several times slower.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 5;
#else
// Only the two-second bound in APeerThatDoesNotReadNeverBlocksTheSender is scaled by this.
constexpr int kSlowdown = 1;
#endif
using Clock = std::chrono::steady_clock;

// Fills all `size` bytes with the low byte of `index`, then overwrites bytes 0-3 with `sender` and
// bytes 4-7 with `index`, little-endian, so `size` must be at least 8. For example, Numbered(0, 1,
// 8) is 00 00 00 00 01 00 00 00. Rebuilding a received body with this and comparing catches a
// wrong filler as well as a wrong header.
Body Numbered(int32_t sender, int32_t index, size_t size) {
    Body body(size, static_cast<uint8_t>(index));
    WriteLe32(body.data(), sender);
    WriteLe32(body.data() + 4, index);
    return body;
}

// Reads every packet from `handle` until `count` bodies arrived or the peer closed.
std::vector<Body> ReadBodies(net::Handle handle, size_t count, int timeoutMs = 20000) {
    // Reads go straight into the decoder's own 64 KiB space, and Commit makes them visible to
    // Next. A read that times out after 50 ms commits its result and loops until the deadline.
    PacketDecoder decoder;
    std::vector<Body> bodies;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bodies.size() < count && Clock::now() < deadline) {
        const auto space = decoder.Space(1 << 16);
        const int32_t r = net::ReadWait(handle, space.data(), 1 << 16, 50);
        if (r == net::kClosed) break;
        decoder.Commit(static_cast<size_t>(r));
        std::span<uint8_t> body;
        // Drains every finished packet before reading again. kInflating means progress on a
        // compressed body without a result yet, so Next is called again. Any other result leaves
        // the loop to read more bytes.
        for (auto next = decoder.Next(body);
             next == PacketDecoder::Result::kBody || next == PacketDecoder::Result::kInflating;
             next = decoder.Next(body)) {
            if (next == PacketDecoder::Result::kBody) bodies.emplace_back(body.begin(), body.end());
        }
    }
    // May hold fewer than `count` bodies after a timeout or a close, so callers check the size.
    return bodies;
}

// Counts this process's threads as the entries of /proc/self/task, skipping "." and "..". Returns
// 0 if the directory cannot be opened.
int ThreadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return count;
}

class ConnectionTest : public ::testing::Test {
  protected:
    std::shared_ptr<Connection> Open(test::LoopbackPair& pair) {
        auto connection = std::make_shared<Connection>(pair.client, settings, worker, nullptr);
        pair.client = net::kInvalidHandle;  // the connection closes it
        return connection;
    }

    // Every connection a test opens shares these two. A change to `settings` applies to
    // connections opened after it.
    SendSettings settings;
    SendWorker worker;
};

TEST_F(ConnectionTest, PacketsFromManyThreadsArriveWholeAndInOrderPerThread) {
    for (const bool compress : {false, true}) {
        // Bodies below are 8 to 2007 bytes, so with a threshold of 100 some packets go compressed
        // and some plain.
        settings.SetCompression(compress ? 100 : 0, compress ? 1 : 0);
        test::LoopbackPair pair;
        auto connection = Open(pair);
        constexpr int kSenders = 4;
        constexpr int kEach = 300;
        std::vector<std::thread> senders;
        for (int32_t s = 0; s < kSenders; ++s) {
            senders.emplace_back([&, s] {
                for (int32_t i = 0; i < kEach; ++i) {
                    // The size is 8 + (i*37) % 2000. For example, i=0 gives 8, i=1 gives 45, and
                    // i=54 gives 2006.
                    const Body body = Numbered(s, i, 8 + static_cast<size_t>((i * 37) % 2000));
                    if (i % 2 == 0) {
                        EXPECT_TRUE(connection->Send(body));
                    } else {  // a head and a tail make one body
                        EXPECT_TRUE(
                            connection->Send(std::span(body).first(8), std::span(body).subspan(8)));
                    }
                }
            });
        }
        // Reading starts while the senders still run, so the outbox drains as it fills.
        const std::vector<Body> bodies = ReadBodies(pair.server, kSenders * kEach);
        for (auto& sender : senders) sender.join();
        ASSERT_EQ(bodies.size(), size_t{kSenders * kEach}) << compress;
        // Packets of different senders may interleave, but each sender's indices must arrive as 0,
        // 1, 2 and so on. next[s] is the index expected next from sender s.
        int32_t next[kSenders] = {};
        for (const Body& body : bodies) {
            const int32_t s = ReadLe32(body.data());
            const int32_t i = ReadLe32(body.data() + 4);
            ASSERT_EQ(i, next[s]++) << "sender " << s;
            EXPECT_EQ(body, Numbered(s, i, body.size()));
        }
    }
}

TEST_F(ConnectionTest, APeerThatDoesNotReadNeverBlocksTheSender) {
    test::LoopbackPair pair;
    auto connection = Open(pair);
    // Far more than the socket buffers hold: the send worker takes the rest over.
    const Body block(1 << 20, 0x5A);
    // About 24 MiB with nobody reading, so nearly all of it must wait in the outbox.
    constexpr int kBlocks = 24;
    const auto start = Clock::now();
    for (int32_t i = 0; i < kBlocks; ++i) {
        const Body head = Numbered(1, i, 8);
        ASSERT_TRUE(connection->Send(head, block));
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2) * kSlowdown);
    // A deadline of now makes WaitDrained return at once. It returns false because data is still
    // waiting.
    EXPECT_FALSE(connection->WaitDrained(Clock::now()));  // still waiting for the reader
    const std::vector<Body> bodies = ReadBodies(pair.server, kBlocks);
    ASSERT_EQ(bodies.size(), size_t{kBlocks});
    for (int32_t i = 0; i < kBlocks; ++i) EXPECT_EQ(ReadLe32(bodies[i].data() + 4), i);
    EXPECT_TRUE(connection->WaitDrained(Clock::now() + std::chrono::seconds(5)));
}

TEST_F(ConnectionTest, CloseSendsTheLastMessageLastAndNothingAfterIt) {
    for (const bool drainFirst : {true, false}) {
        test::LoopbackPair pair;
        auto connection = Open(pair);
        // Three MiB cannot all be written before Close, so Close meets a busy writer.
        const Body big(3 << 20, 1);  // keeps the writer busy while Close comes in
        ASSERT_TRUE(connection->Send(Numbered(0, 1, 8), big));
        const Body last = Numbered(9, 9, 12);
        connection->Close(drainFirst, last);
        EXPECT_FALSE(connection->IsOpen());
        EXPECT_FALSE(connection->Send(Numbered(0, 2, 8)));
        // Asks for three bodies, so any packet sent after `last` would be read within the 5 s.
        const std::vector<Body> bodies = ReadBodies(pair.server, 3, 5000);
        if (drainFirst) {
            ASSERT_EQ(bodies.size(), 2u);
            EXPECT_EQ(bodies[1], last);
        } else {
            // Without draining, at most the first, large body may still get through, and `last`
            // may not.
            EXPECT_LE(bodies.size(), 1u);  // shut down at once: what waited is lost
        }
    }
}

TEST_F(ConnectionTest, DeferredSendsLeaveTogetherOnFlush) {
    test::LoopbackPair pair;
    auto connection = Open(pair);
    for (int32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(
            connection->Send(Numbered(0, i, 8), {}, protocol::Connection::Delivery::kDeferred));
    EXPECT_TRUE(test::NothingArrives(pair.server, 20));
    connection->Flush();
    const std::vector<Body> bodies = ReadBodies(pair.server, 3);
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[2], Numbered(0, 2, 8));
}

// Gathered packets join the outbox as deferred sends, in order between the sends around
// them; a body too large for a packet is refused, and a closed connection drops them.
TEST_F(ConnectionTest, GatheredPacketsQueueInOrderAndLeaveOnFlush) {
    test::LoopbackPair pair;
    auto connection = Open(pair);
    GatheredPackets gathered;
    // One byte over kMaxBodyLength. Add refuses it and leaves `gathered` empty.
    const Body tooLarge(static_cast<size_t>(kMaxBodyLength) + 1);
    EXPECT_FALSE(gathered.Add(tooLarge));
    EXPECT_TRUE(gathered.IsEmpty());
    ASSERT_TRUE(connection->Send(Numbered(0, 0, 8), {}, Connection::Delivery::kDeferred));
    const Body head = Numbered(0, 1, 8);
    const Body tail(300, 7);
    ASSERT_TRUE(gathered.Add(head, tail));
    ASSERT_TRUE(gathered.Add(Numbered(0, 2, 12)));
    ASSERT_TRUE(connection->QueueAll(gathered));
    EXPECT_TRUE(gathered.IsEmpty());
    // The bodies are 8, 8+300 and 12 bytes (328 in all), plus one header for each of the three
    // gathered-and-deferred packets. The first deferred send, Numbered(0, 0, 8), is not counted
    // here.
    EXPECT_EQ(connection->OutboxBytes(), static_cast<size_t>(3 * kHeaderSize + 8 + 308 + 12));
    ASSERT_TRUE(connection->Send(Numbered(0, 3, 8), {}, Connection::Delivery::kDeferred));
    EXPECT_TRUE(test::NothingArrives(pair.server, 20));
    connection->Flush();
    const std::vector<Body> bodies = ReadBodies(pair.server, 4);
    ASSERT_EQ(bodies.size(), 4u);
    Body joined = head;
    joined.insert(joined.end(), tail.begin(), tail.end());
    EXPECT_EQ(bodies[0], Numbered(0, 0, 8));
    EXPECT_EQ(bodies[1], joined);
    EXPECT_EQ(bodies[2], Numbered(0, 2, 12));
    EXPECT_EQ(bodies[3], Numbered(0, 3, 8));

    connection->Close(false);
    ASSERT_TRUE(gathered.Add(Numbered(0, 4, 8)));
    // On a closed connection QueueAll fails but still empties `gathered`, so its packets are
    // dropped.
    EXPECT_FALSE(connection->QueueAll(gathered));
    EXPECT_TRUE(gathered.IsEmpty());
}

// The fixture's worker exists before `before` is taken, so only threads started by opening or
// sending count against the check.
TEST_F(ConnectionTest, IdleConnectionsCostNoThread) {
    const int before = ThreadCount();
    // The pairs are kept so that each server end stays open while its connection lives.
    std::vector<std::unique_ptr<test::LoopbackPair>> pairs;
    std::vector<std::shared_ptr<Connection>> connections;
    for (int i = 0; i < 40; ++i) {
        pairs.push_back(std::make_unique<test::LoopbackPair>());
        connections.push_back(Open(*pairs.back()));
        ASSERT_TRUE(connections.back()->Send(Numbered(i, 0, 64)));
    }
    EXPECT_EQ(ThreadCount(), before);
}

// The outbox count follows what waits for the peer, and the owner hears once it has dropped
// to its low mark (the slave reads a master again then).
TEST_F(ConnectionTest, OutboxBytesCountWhatWaitsAndTheLowMarkIsReported) {
    test::LoopbackPair pair;
    auto connection = Open(pair);
    std::atomic<int> rooms{0};
    constexpr size_t kLowMark = 1 << 20;
    // `rooms` is atomic so the callback may bump it while the test thread reads it.
    connection->WatchOutbox(kLowMark, [&] { rooms.fetch_add(1); });
    EXPECT_EQ(connection->OutboxBytes(), 0u);
    const Body block(1 << 20, 0x33);
    constexpr int kBlocks = 16;
    for (int32_t i = 0; i < kBlocks; ++i) ASSERT_TRUE(connection->Send(Numbered(1, i, 8), block));
    // The socket buffers take a part; the rest waits, counted.
    EXPECT_GT(connection->OutboxBytes(), kLowMark);
    // The upper bound allows 16 bytes per packet beyond each 1 MiB block, which covers the 8-byte
    // head and the header.
    EXPECT_LE(connection->OutboxBytes(), size_t{kBlocks} * (block.size() + 16));
    EXPECT_EQ(rooms.load(), 0);
    ASSERT_EQ(ReadBodies(pair.server, kBlocks).size(), size_t{kBlocks});
    EXPECT_TRUE(connection->WaitDrained(Clock::now() + std::chrono::seconds(5)));
    EXPECT_EQ(connection->OutboxBytes(), 0u);
    // At least one report, not exactly one, since the count may cross the low mark more than once.
    EXPECT_GE(rooms.load(), 1);
}

TEST_F(ConnectionTest, AFailedPeerEndsTheConnection) {
    test::LoopbackPair pair;
    auto connection = Open(pair);
    // With the peer's end closed, writes eventually fail and the connection should close itself.
    net::Close(pair.server);
    pair.server = net::kInvalidHandle;
    // The first writes after the peer vanished may still be accepted; a later one fails.
    bool open = true;
    for (int i = 0; i < 200 && open; ++i) {
        // The result of Send is ignored. Only IsOpen decides, over at most 200 tries with 1 ms
        // pauses.
        connection->Send(Numbered(0, i, 1000));
        open = connection->IsOpen();
        if (open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(open);
}

}  // namespace
}  // namespace orvex::protocol
