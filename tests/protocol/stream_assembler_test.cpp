// The received-stream assembler of both roles: blocks checked, bounded and stored, the
// whole-stream CRC at the end, cancel requests, and the fields the application reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <numeric>
#include <thread>
#include <vector>

#include "core/crc32.hpp"
#include "protocol/stream_assembler.hpp"

namespace orvex::protocol {
namespace {

using Data = std::vector<uint8_t>;

Data Pattern(size_t size, uint8_t seed = 1) {
    Data data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return data;
}

uint32_t CrcOf(std::span<const uint8_t> data) {
    return Crc32(data.data(), data.size());
}

// A block as it comes off the wire, with the right CRC unless one is given.
StreamBlock Block(int32_t offset, std::span<const uint8_t> data) {
    return {0, offset, CrcOf(data), data};
}
StreamBlock Block(int32_t offset, std::span<const uint8_t> data, uint32_t crc) {
    return {0, offset, crc, data};
}

// A stream of `size` bytes set up as a caller does, with guard bytes on both sides of the
// buffer so that a write outside it shows without a sanitizer.
struct Receiver {
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xA5;

    explicit Receiver(int32_t size)
        : memory(static_cast<size_t>(size) + 2 * kGuard, kGuardByte),
          assembler(stream, ZeroedBuffer(size), size) {}

    StreamAssembler::BlockOutcome Store(const StreamBlock& block) {
        return assembler.StoreBlock(CheckedBlock(block));
    }
    std::span<const uint8_t> Buffer() const {
        return {memory.data() + kGuard, memory.size() - 2 * kGuard};
    }
    bool GuardsIntact() const {
        const auto intact = [](auto first, auto last) {
            return std::all_of(first, last, [](uint8_t b) { return b == kGuardByte; });
        };
        return intact(memory.begin(), memory.begin() + kGuard) &&
               intact(memory.end() - kGuard, memory.end());
    }
    int32_t State() const { return LoadStreamField(stream.state); }
    int32_t Received() const { return LoadStreamField(stream.received); }

    void* ZeroedBuffer(int32_t size) {
        std::fill_n(memory.begin() + kGuard, size, 0);
        return size > 0 ? memory.data() + kGuard : nullptr;
    }

    Data memory;  // guard, buffer, guard
    OrvexReceivedStream stream{};
    StreamAssembler assembler;
};

TEST(StreamAssembler, SetsUpTheRecordTheApplicationSees) {
    Receiver receiver(100);
    EXPECT_EQ(receiver.stream.data, receiver.Buffer().data());
    EXPECT_EQ(receiver.stream.size, 100);
    EXPECT_EQ(receiver.stream.received, 0);
    EXPECT_EQ(receiver.stream.state, kStreamReceiving);
    EXPECT_EQ(receiver.stream.cancelRequest, 0);
    EXPECT_EQ(Receiver(0).stream.data, nullptr);
}

// The end is verified against the whole buffer however the blocks came: in order (the CRC
// carried along), out of order, stored twice, rewritten with other data after an in-order
// run, or leaving a zero tail.
TEST(StreamAssembler, TheEndCrcCoversTheWholeBufferWhateverTheBlockOrder) {
    struct Step {
        int32_t offset;
        int32_t length;
        uint8_t seed;  // the data's pattern
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"in order", {{0, 1000, 1}, {1000, 1000, 1}, {2000, 1000, 1}}},
        {"reversed", {{2000, 1000, 1}, {1000, 1000, 1}, {0, 1000, 1}}},
        {"repeated", {{0, 1000, 1}, {0, 1000, 1}, {1000, 1000, 1}, {2000, 1000, 1}}},
        {"rewritten", {{0, 1000, 1}, {1000, 1000, 1}, {2000, 1000, 1}, {1000, 500, 9}}},
        {"short of the end", {{0, 1000, 1}, {1000, 1000, 1}, {2000, 993, 1}}},
        {"one byte", {{0, 1, 3}, {1, 2999, 3}}},
    };
    for (const auto& c : cases) {
        for (const bool rightCrc : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (rightCrc ? "" : ", wrong end CRC"));
            Receiver receiver(3000);
            Data expected(3000);
            int32_t received = 0;
            for (const Step& step : c.steps) {
                const Data data = Pattern(static_cast<size_t>(step.length), step.seed);
                const auto outcome = receiver.Store(Block(step.offset, data));
                EXPECT_TRUE(outcome.stored);
                EXPECT_FALSE(outcome.canceled);
                std::copy(data.begin(), data.end(), expected.begin() + step.offset);
                received += step.length;
            }
            EXPECT_EQ(receiver.Received(), received);
            EXPECT_EQ(receiver.State(), kStreamReceiving);
            const uint32_t crc = CrcOf(expected) + (rightCrc ? 0 : 1);
            EXPECT_EQ(receiver.assembler.End(crc, 0), rightCrc);
            EXPECT_EQ(receiver.State(), rightCrc ? kStreamComplete : kStreamFailed);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), receiver.Buffer().begin()));
        }
    }
}

TEST(StreamAssembler, ABlockWithAWrongCrcIsNotStored) {
    Receiver receiver(2000);
    const Data data = Pattern(2000);
    const std::span<const uint8_t> all(data);
    const auto refused = receiver.Store(Block(0, all.first(1000), CrcOf(all.first(1000)) ^ 1));
    EXPECT_FALSE(refused.stored);
    EXPECT_EQ(receiver.Received(), 0);
    EXPECT_TRUE(std::all_of(receiver.Buffer().begin(), receiver.Buffer().end(),
                            [](uint8_t b) { return b == 0; }));
    // Sent again, it is taken, and the refusal leaves no trace in the end's check.
    EXPECT_TRUE(receiver.Store(Block(0, all.first(1000))).stored);
    EXPECT_TRUE(receiver.Store(Block(1000, all.subspan(1000))).stored);
    EXPECT_TRUE(receiver.assembler.End(CrcOf(all), 0));
    EXPECT_EQ(receiver.State(), kStreamComplete);
    EXPECT_EQ(receiver.Received(), 2000);
}

// Bounds are those of the buffer as allocated, whatever the application wrote into the
// record's size and data; the end's CRC covers the allocated buffer too.
TEST(StreamAssembler, BlocksOutsideTheAllocatedBufferAreRefused) {
    const struct {
        int32_t offset;
        int32_t length;
        bool stored;
    } cases[] = {
        {-1, 10, false},        {-100, 100, false},
        {95, 10, false},        {91, 10, false},
        {90, 10, true},         {0, 100, true},
        {100, 0, true},         {101, 0, false},
        {0, 101, false},        {INT32_MAX - 5, 10, false},
        {INT32_MIN, 10, false},
    };
    const struct {
        const char* name;
        int32_t size;  // written by the application; 0: left alone
        bool clearData;
    } tampering[] = {{"untouched", 0, false},
                     {"size raised", 1000, false},
                     {"size lowered", 10, false},
                     {"data cleared", 0, true}};
    for (const auto& t : tampering) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << t.name << ": " << c.offset << " + " << c.length);
            Receiver receiver(100);
            if (t.size != 0) receiver.stream.size = t.size;
            if (t.clearData) receiver.stream.data = nullptr;
            const Data data = Pattern(static_cast<size_t>(c.length), 5);
            EXPECT_EQ(receiver.Store(Block(c.offset, data)).stored, c.stored);
            EXPECT_EQ(receiver.Received(), c.stored ? c.length : 0);
            EXPECT_TRUE(receiver.GuardsIntact());
        }
        SCOPED_TRACE(t.name);
        Receiver receiver(100);
        if (t.size != 0) receiver.stream.size = t.size;
        if (t.clearData) receiver.stream.data = nullptr;
        const Data data = Pattern(100, 7);
        ASSERT_TRUE(receiver.Store(Block(50, std::span(data).subspan(50))).stored);
        ASSERT_TRUE(receiver.Store(Block(0, std::span(data).first(50))).stored);
        EXPECT_TRUE(receiver.assembler.End(CrcOf(data), 0));
    }
}

// An end without a CRC word has nothing to check: canceled with the sender's cancel flag,
// else failed, but an empty stream (whose CRC-32 is 0) is complete.
TEST(StreamAssembler, EndsWithoutACrc) {
    const struct {
        int32_t size;
        int32_t cancel;
        int32_t state;
    } cases[] = {
        {0, 0, kStreamComplete},
        {0, 1, kStreamCanceled},
        {10, 0, kStreamFailed},
        {10, 7, kStreamCanceled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " cancel " << c.cancel);
        Receiver receiver(c.size);
        if (c.size > 0) {
            ASSERT_TRUE(receiver.Store(Block(0, Pattern(10))).stored);
        }
        EXPECT_EQ(receiver.assembler.End(0, c.cancel), c.state == kStreamComplete);
        EXPECT_EQ(receiver.State(), c.state);
    }
    // An empty stream with a CRC word: the CRC-32 of no bytes is 0, so it never matches.
    Receiver receiver(0);
    EXPECT_TRUE(receiver.Store(Block(0, {})).stored);
    EXPECT_FALSE(receiver.assembler.End(1, 0));
    EXPECT_EQ(receiver.State(), kStreamFailed);
}

// The application's cancel request is answered at the next block, stored or not.
TEST(StreamAssembler, ACancelRequestCancelsAtTheNextBlock) {
    for (const bool goodBlock : {true, false}) {
        SCOPED_TRACE(goodBlock);
        Receiver receiver(400);
        const Data data = Pattern(400);
        const std::span<const uint8_t> all(data);
        EXPECT_FALSE(receiver.Store(Block(0, all.first(200))).canceled);
        StoreStreamField(receiver.stream.cancelRequest, 1);
        const uint32_t crc = CrcOf(all.subspan(200)) ^ (goodBlock ? 0 : 1);
        const auto outcome = receiver.Store(Block(200, all.subspan(200), crc));
        EXPECT_EQ(outcome.stored, goodBlock);
        EXPECT_TRUE(outcome.canceled);
        EXPECT_EQ(receiver.State(), kStreamCanceled);
        EXPECT_EQ(receiver.Received(), goodBlock ? 400 : 200);
    }
}

// A failure (lost connection, failed receive, DeInit) ends only a stream still receiving.
TEST(StreamAssembler, FailEndsOnlyAStreamStillReceiving) {
    const Data data = Pattern(10);
    Receiver receiving(10);
    receiving.assembler.Fail();
    EXPECT_EQ(receiving.State(), kStreamFailed);

    Receiver complete(10);
    ASSERT_TRUE(complete.Store(Block(0, data)).stored);
    ASSERT_TRUE(complete.assembler.End(CrcOf(data), 0));
    complete.assembler.Fail();
    EXPECT_EQ(complete.State(), kStreamComplete);

    Receiver canceled(10);
    StoreStreamField(canceled.stream.cancelRequest, 1);
    ASSERT_TRUE(canceled.Store(Block(0, data)).canceled);
    canceled.assembler.Fail();
    EXPECT_EQ(canceled.State(), kStreamCanceled);
}

// Blocks sent again count again; the count stops at the largest int32 instead of wrapping.
TEST(StreamAssembler, TheReceivedCountSaturates) {
#if defined(__SANITIZE_THREAD__)
    // 2 GiB of copies on one thread: half a minute under ThreadSanitizer, with nothing for it
    // to check.
    GTEST_SKIP();
#endif
    constexpr int32_t kBlock = 8 << 20;
    Receiver receiver(kBlock);
    const Data data = Pattern(kBlock);
    const CheckedBlock block(Block(0, data));
    constexpr int32_t kBelowTheTop = INT32_MAX / kBlock;  // 255 blocks
    for (int32_t i = 0; i < kBelowTheTop; ++i)
        ASSERT_TRUE(receiver.assembler.StoreBlock(block).stored);
    EXPECT_EQ(receiver.Received(), kBelowTheTop * kBlock);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(receiver.assembler.StoreBlock(block).stored);
        EXPECT_EQ(receiver.Received(), INT32_MAX);
    }
    EXPECT_TRUE(receiver.assembler.End(CrcOf(data), 0));
}

// The application's thread waits for the state to leave "receiving" and then reads the data
// and the count: both must be complete by then (the thread sanitizer checks the ordering).
TEST(StreamAssembler, TheStateIsPublishedAfterTheDataAndTheCount) {
    constexpr int32_t kSize = 64 << 10;
    constexpr int32_t kBlock = 4 << 10;
    Receiver receiver(kSize);
    const Data data = Pattern(kSize, 11);
    std::atomic<bool> seen{false};
    std::thread application([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int32_t lastCount = 0;
        while (receiver.State() == kStreamReceiving) {
            const int32_t count = receiver.Received();
            EXPECT_GE(count, lastCount);
            lastCount = count;
            if (std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::yield();
        }
        EXPECT_EQ(receiver.Received(), kSize);
        const auto* bytes = static_cast<const uint8_t*>(receiver.stream.data);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes));
        seen = true;
    });
    const std::span<const uint8_t> all(data);
    for (int32_t offset = 0; offset < kSize; offset += kBlock) {
        receiver.Store(Block(offset, all.subspan(static_cast<size_t>(offset), kBlock)));
    }
    EXPECT_TRUE(receiver.assembler.End(CrcOf(all), 0));
    application.join();
    EXPECT_TRUE(seen);
}

// A large buffer is committed only as far as blocks (and the received count) reach; every
// final state makes the whole buffer readable first, and the end's CRC reads it all.
TEST(StreamAssembler, ALargeBufferIsBackedAsFarAsTheBlocksReach) {
    constexpr size_t kMiB = size_t{1} << 20;
    constexpr int32_t kSize = 64 << 20;
    const Data first = Pattern(256 << 10, 3);
    const Data ahead = Pattern(1000, 9);
    struct Ending {
        const char* what;
        int mode;  // 0 end with the CRC, 1 end canceled, 2 Fail, 3 cancel request at a block
    };
    for (const Ending& ending : {Ending{"crc", 0}, Ending{"canceled", 1}, Ending{"failed", 2},
                                 Ending{"cancel request", 3}}) {
        SCOPED_TRACE(ending.what);
        auto buffer = StreamBuffer::Create(kSize);
        ASSERT_NE(buffer, nullptr);
        OrvexReceivedStream stream{};
        StreamAssembler assembler(stream, *buffer);
        EXPECT_EQ(buffer->Committed(), 0u);
        EXPECT_TRUE(assembler.StoreBlock(CheckedBlock(Block(0, first))).stored);
        EXPECT_EQ(buffer->Committed(), 2 * kMiB);
        // A block far ahead backs the range before it too (committed, not filled).
        const int32_t far = 40 << 20;
        EXPECT_TRUE(assembler.StoreBlock(CheckedBlock(Block(far, ahead))).stored);
        EXPECT_EQ(buffer->Committed(), 42 * kMiB);
        EXPECT_EQ(buffer->Data()[far - 1], 0);
        switch (ending.mode) {
            case 0: {
                Data whole(kSize, 0);
                std::copy(first.begin(), first.end(), whole.begin());
                std::copy(ahead.begin(), ahead.end(), whole.begin() + far);
                EXPECT_TRUE(assembler.End(CrcOf(whole), 0));
                break;
            }
            case 1:
                assembler.End(0, 1);
                break;
            case 2:
                assembler.Fail();
                break;
            case 3:
                StoreStreamField(stream.cancelRequest, 1);
                assembler.StoreBlock(CheckedBlock(Block(0, first)));
                break;
        }
        EXPECT_NE(assembler.State(), kStreamReceiving);
        EXPECT_EQ(buffer->Committed(), static_cast<size_t>(kSize));
        EXPECT_EQ(CrcOf({buffer->Data() + far, ahead.size()}), CrcOf(ahead));
        EXPECT_EQ(buffer->Data()[kSize - 1], 0);
    }
}

}  // namespace
}  // namespace orvex::protocol
