#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Orvex.h"
#include "core/crc32.hpp"
#include "core/memory.hpp"
#include "core/result_buffer.hpp"
#include "core/text.hpp"

namespace orvex {
namespace {

TEST(MemoryBlock, ZeroFilledSizedAndNullForNonPositiveSizes) {
    EXPECT_EQ(Orvex_AllocateMemory(0), nullptr);
    EXPECT_EQ(Orvex_AllocateMemory(-8), nullptr);
    auto* block = static_cast<unsigned char*>(Orvex_AllocateMemory(16));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0) << i;
    EXPECT_EQ(BlockSize(block), 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
    Orvex_FreeMemory(block);
    Orvex_FreeMemory(nullptr);
    EXPECT_EQ(AllocateBlock(kMaxBlockSize + 1), nullptr);
}

TEST(MemoryBlock, ResizeKeepsContentAndZeroesGrowth) {
    auto* block = static_cast<unsigned char*>(AllocateBlock(4));
    std::memcpy(block, "abcd", 4);
    block = static_cast<unsigned char*>(ResizeBlock(block, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
    for (int i = 4; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
    block = static_cast<unsigned char*>(ResizeBlock(block, 2));
    EXPECT_EQ(BlockSize(block), 2);
    EXPECT_EQ(ResizeBlock(block, 0), nullptr);  // fails, block intact
    EXPECT_EQ(block[1], 'b');
    FreeBlock(block);
}

// Sizes on both sides of the block cache's class limits, and one above them all.
constexpr int64_t kCacheSizes[] = {1, 16, 17, 48, 49, 112, 113, 240, 241, 496, 497, 1000};

void Fill(void* block, unsigned char value) {
    std::memset(block, value, static_cast<size_t>(BlockSize(block)));
}
bool AllAre(const void* block, unsigned char value) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (int32_t i = 0; i < BlockSize(block); ++i) {
        if (bytes[i] != value) return false;
    }
    return true;
}

// Threads that keep freed blocks for reuse hand them out zero-filled and whole, whichever
// thread allocated them (one that keeps none included), also after a resize across sizes.
TEST(MemoryBlock, KeptBlocksComeBackZeroFilledAndWhole) {
    std::vector<void*> fromApplication;
    for (const int64_t size : kCacheSizes) fromApplication.push_back(AllocateBlock(size));
    std::thread([&] {
        BlockCacheScope cache;
        for (int round = 0; round < 3; ++round) {
            for (const int64_t size : kCacheSizes) {
                void* block = AllocateBlock(size);
                ASSERT_NE(block, nullptr);
                EXPECT_EQ(BlockSize(block), size);
                EXPECT_TRUE(AllAre(block, 0)) << size;
                Fill(block, 0xAB);
                FreeBlock(block);  // the next of this size is likely this one again
            }
            for (void*& block : fromApplication) {
                Fill(block, 0xCD);
                FreeBlock(block);
                block = AllocateBlock(kCacheSizes[&block - fromApplication.data()]);
                EXPECT_TRUE(AllAre(block, 0));
            }
        }
        for (const int64_t from : kCacheSizes) {
            for (const int64_t to : kCacheSizes) {
                auto* block = static_cast<unsigned char*>(AllocateBlock(from));
                Fill(block, 0xEF);
                block = static_cast<unsigned char*>(ResizeBlock(block, to));
                ASSERT_NE(block, nullptr);
                for (int64_t i = 0; i < to; ++i) {
                    ASSERT_EQ(block[i], i < from ? 0xEF : 0) << from << " -> " << to << " at " << i;
                }
                Fill(block, 0x11);
                FreeBlock(block);
            }
        }
    }).join();
    for (void* block : fromApplication) FreeBlock(block);  // freed where nothing is kept
}

// One thread allocates, another frees, both keeping blocks (the path of a job's parameters on
// a slave): no block is handed out twice while it lives, which the marks would show.
TEST(MemoryBlock, BlocksPassedBetweenKeepingThreadsAreNeverSharedWhileAlive) {
    constexpr int kBlocks = 200000;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<uint32_t*> passed;
    bool done = false;
    std::atomic<int> bad{0};
    std::thread consumer([&] {
        BlockCacheScope cache;
        for (;;) {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return !passed.empty() || done; });
            if (passed.empty()) return;
            uint32_t* block = passed.front();
            passed.pop_front();
            guard.unlock();
            const int32_t words = BlockSize(block) / 4;
            for (int32_t i = 1; i < words; ++i) {
                if (block[i] != block[0] + static_cast<uint32_t>(i)) bad.fetch_add(1);
            }
            FreeBlock(block);
        }
    });
    std::thread producer([&] {
        BlockCacheScope cache;
        for (uint32_t n = 0; n < kBlocks; ++n) {
            auto* block = static_cast<uint32_t*>(AllocateBlock(4 * (1 + n % 60)));
            ASSERT_NE(block, nullptr);
            const int32_t words = BlockSize(block) / 4;
            if (!AllAre(block, 0)) bad.fetch_add(1);
            for (int32_t i = 0; i < words; ++i) block[i] = n * 64 + static_cast<uint32_t>(i);
            std::scoped_lock guard(lock);
            passed.push_back(block);
            changed.notify_one();
        }
    });
    producer.join();
    {
        std::scoped_lock guard(lock);
        done = true;
        changed.notify_one();
    }
    consumer.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(Library, VersionInResultBufferPerThread) {
    const Char* version = Orvex_GetVersion();
    EXPECT_EQ(Narrow(ViewOf(version)), "1.0.3.2");
    // A second thread's result buffer does not disturb this thread's.
    std::thread other([] {
        const Char* mine = SetResultBuffer(FromAscii("other thread text"));
        EXPECT_EQ(Narrow(ViewOf(mine)), "other thread text");
    });
    other.join();
    EXPECT_EQ(Narrow(ViewOf(version)), "1.0.3.2");
}

TEST(Text, BlocksHoldTerminatorOfTheBuildsWidth) {
    Char* block = CopyToBlock(FromAscii("abc"));
    EXPECT_EQ(BlockSize(block), 4 * kCharSize);
    EXPECT_EQ(Narrow(ViewOf(block)), "abc");
    FreeBlock(block);
    Char* empty = CopyToBlock(TextView());
    EXPECT_EQ(BlockSize(empty), kCharSize);
    EXPECT_EQ(empty[0], 0);
    FreeBlock(empty);
}

// A block read as a text ends at a zero character inside it; without one it grows by a whole
// zero character, after rounding up a trailing partial character (odd byte counts in the
// Unicode build), so a reader that stops at the terminator never passes the block's end.
TEST(Text, TerminatedTextBlockNeverLetsAReaderPassTheEnd) {
    for (const int32_t bytes : {1, 2, 3, 5, 8}) {
        void* block = AllocateBlock(bytes);
        std::memset(block, 'x', static_cast<size_t>(bytes));
        void* text = TerminatedTextBlock(block);
        ASSERT_NE(text, nullptr) << bytes;
        const auto* chars = static_cast<const Char*>(text);
        const int64_t whole = BlockSize(text) / static_cast<int64_t>(kCharSize);
        int64_t length = 0;
        while (length < whole && chars[length] != 0) ++length;
        EXPECT_LT(length, whole) << bytes << " bytes: no terminator inside the block";
        EXPECT_EQ(length, (bytes + static_cast<int64_t>(kCharSize) - 1) / kCharSize) << bytes;
        FreeBlock(text);
    }
    // Already terminated: the same block back, unchanged in size.
    Char* terminated = CopyToBlock(FromAscii("ab"));
    EXPECT_EQ(TerminatedTextBlock(terminated), terminated);
    EXPECT_EQ(BlockSize(terminated), 3 * kCharSize);
    FreeBlock(terminated);
}

TEST(Text, LowerCasingRules) {
    const Text mixed = FromAscii("CRC_Text-Z@[");
    EXPECT_EQ(Narrow(ToLower(mixed)), "crc_text-z@[");
#if defined(ORVEX_UNICODE)
    EXPECT_EQ(LowerChar(u'\u00C4'), u'\u00E4');  // A with diaeresis
    EXPECT_EQ(LowerChar(u'\u0410'), u'\u0430');  // Cyrillic A
    EXPECT_EQ(LowerChar(u'\u00DF'), u'\u00DF');
#else
    // Bytes 0xC0-0xDE gain 0x20 (0xD7 included: the rule is by range); others stay.
    const struct {
        unsigned char in, out;
    } cases[] = {{0xC0, 0xE0}, {0xD7, 0xF7}, {0xDE, 0xFE}, {0xDF, 0xDF}, {0xBF, 0xBF}, {0xE4, 0xE4}};
    for (auto c : cases) {
        EXPECT_EQ(static_cast<unsigned char>(LowerChar(static_cast<char>(c.in))), c.out) << int(c.in);
    }
#endif
}

TEST(Text, Utf8Conversions) {
    EXPECT_EQ(Latin1ToUtf8("A\xE4\xFF"), "A\xC3\xA4\xC3\xBF");
    EXPECT_EQ(Utf8ToLatin1("A\xC3\xA4\xC3\xBF"), "A\xE4\xFF");
    // A character Latin-1 cannot hold, or a broken sequence, ends the text there.
    EXPECT_EQ(Utf8ToLatin1("ab\xE2\x82\xAC" "cd"), "ab");
    EXPECT_EQ(Utf8ToLatin1("ab\xC3"), "ab");
    EXPECT_EQ(Utf8ToLatin1("ab\xC0\x80x"), "ab");  // overlong
    const std::u16string wide = u"a\u00E4\u20AC\U0001F600";
    const std::string utf8 = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(Utf16ToUtf8(wide), utf8);
    EXPECT_EQ(Utf8ToUtf16(utf8), wide);
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf8ToUtf16("\xFF"), std::u16string(1, u'\xFFFD'));
}

TEST(Crc32, PublishedCheckValue) {
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    // Running values compose.
    EXPECT_EQ(Crc32("6789", 4, Crc32("12345", 5)), 0xCBF43926u);
}

}  // namespace
}  // namespace orvex
