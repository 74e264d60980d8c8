// Page mappings: aligned, zeroed, writable, released.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/pages.hpp"

namespace orvex::platform {
namespace {

TEST(Pages, MappingsAreAlignedZeroedAndWritable) {
    const struct {
        size_t length;
        size_t alignment;
        bool hugePages;
    } cases[] = {
        {size_t{8} << 20, size_t{2} << 20, true},
        {(size_t{1} << 20) + 4096, size_t{64} << 10, false},
    };
    for (const auto& c : cases) {
        auto* bytes = static_cast<uint8_t*>(MapPages(c.length, c.alignment, c.hugePages));
        ASSERT_NE(bytes, nullptr) << c.length;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % c.alignment, 0u);
        for (size_t at = 0; at < c.length; at += 4096) ASSERT_EQ(bytes[at], 0) << at;
        EXPECT_EQ(bytes[c.length - 1], 0);
        PrefaultPages(bytes + c.length / 2, c.length / 2);  // advice: may be refused
        std::memset(bytes, 0xA5, c.length);
        EXPECT_EQ(bytes[c.length - 1], 0xA5);
        UnmapPages(bytes, c.length);
    }
    EXPECT_EQ(MapPages(0, 4096, false), nullptr);
}

}  // namespace
}  // namespace orvex::platform
