/*
 * Allocates zeroed stream buffers. Sizes below four huge pages come from calloc, and larger ones
 * are mapped in whole huge pages. Freeing must be given the same size, so that the matching
 * release path is chosen.
 */
#include "slave/stream_buffer.hpp"

#include <cstdlib>

#include "platform/pages.hpp"

namespace orvex {
namespace {

// Two MiB, which makes kMappedFrom eight MiB.
constexpr size_t kHugePage = size_t{2} << 20;
// Smaller buffers come from the ordinary allocator.
constexpr size_t kMappedFrom = 4 * kHugePage;

size_t RoundUp(size_t value, size_t step) {
    // For example, 5 MiB with a 2 MiB step gives 6 MiB.
    return (value + step - 1) / step * step;
}

size_t MappedLength(int32_t size) {
    return RoundUp(static_cast<size_t>(size), kHugePage);
}

}  // namespace

void* AllocateStreamBuffer(int32_t size) noexcept {
    if (size <= 0) return nullptr;
    if (!IsMappedStreamBuffer(size)) return std::calloc(1, static_cast<size_t>(size));
    // Starts on a huge-page boundary; fresh pages are zero.
    return platform::MapPages(MappedLength(size), kHugePage, true);
}

bool IsMappedStreamBuffer(int32_t size) noexcept {
    return size > 0 && static_cast<size_t>(size) >= kMappedFrom;
}

bool PopulateStreamBuffer(void* at, size_t length) noexcept {
    return platform::PrefaultPages(at, length);
}

void FreeStreamBuffer(void* buffer, int32_t size) noexcept {
    if (buffer == nullptr) return;
    if (!IsMappedStreamBuffer(size)) {
        std::free(buffer);
    } else {
        platform::UnmapPages(buffer, MappedLength(size));
    }
}

}  // namespace orvex
