// Reserved pages: aligned, usable only once committed, zeroed, and committed range by range.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/pages.hpp"

namespace orvex::platform {
namespace {

TEST(Pages, ReservationsAreAlignedAndCommittedRangeByRange) {
    const struct {
        size_t length;
        size_t alignment;
        bool hugePages;
    } cases[] = {
        {size_t{8} << 20, size_t{2} << 20, true},
        {(size_t{1} << 20) + 4096, size_t{64} << 10, false},
    };
    for (const auto& c : cases) {
        auto* bytes = static_cast<uint8_t*>(ReservePages(c.length, c.alignment, c.hugePages));
        ASSERT_NE(bytes, nullptr) << c.length;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % c.alignment, 0u);
        // The upper half first, then all of it: committing again keeps what was written.
        const size_t half = c.length / 2 / c.alignment * c.alignment;
        ASSERT_TRUE(CommitPages(bytes + half, c.length - half));
        std::memset(bytes + half, 0xA5, c.length - half);
        ASSERT_TRUE(CommitPages(bytes, c.length));
        for (size_t at = 0; at < half; at += 4096) ASSERT_EQ(bytes[at], 0) << at;
        EXPECT_EQ(bytes[c.length - 1], 0xA5);
        std::memset(bytes, 0x5A, half);
        EXPECT_EQ(bytes[half - 1], 0x5A);
        EXPECT_EQ(bytes[half], 0xA5);
        ReleasePages(bytes, c.length);
    }
    EXPECT_EQ(ReservePages(0, 4096, false), nullptr);
}

}  // namespace
}  // namespace orvex::platform
