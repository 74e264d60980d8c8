/*
 * Allocates a received stream's buffer in one of two kinds: from four chunks up, address space
 * reserved in whole chunks, aligned to a chunk and committed prefix-first by BackTo under a mutex;
 * below that, one zero-filled calloc block counted as committed whole. Create picks the kind, the
 * destructor frees by the same kind, and ReservedLength gives the rounded length that reserve and
 * release share.
 */
#include "protocol/stream_buffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/pages.hpp"

namespace orvex::protocol {
namespace {

constexpr size_t kChunk = size_t{2} << 20;  // a huge page
// Smaller buffers come from the ordinary allocator.
constexpr size_t kReservedFrom = 4 * kChunk;

size_t RoundUp(size_t value, size_t step) {
    // With a 2 MiB step, 5 MiB becomes (5 + 1) / 2 * 2 = 6 MiB; an exact multiple stays as it is.
    return (value + step - 1) / step * step;
}

}  // namespace

std::unique_ptr<StreamBuffer> StreamBuffer::Create(int32_t size) noexcept {
    if (size < 0) return nullptr;
    const auto bytes = static_cast<size_t>(size);
    const bool reserve = bytes >= kReservedFrom;
    uint8_t* data = nullptr;
    if (reserve) {
        data = static_cast<uint8_t*>(platform::ReservePages(RoundUp(bytes, kChunk), kChunk, true));
    } else if (bytes > 0) {
        data = static_cast<uint8_t*>(std::calloc(1, bytes));
    }
    // A zero size leaves data null and still yields a buffer.
    if (bytes > 0 && data == nullptr) return nullptr;
    std::unique_ptr<StreamBuffer> buffer(new (std::nothrow) StreamBuffer(data, size, reserve));
    if (!buffer) {
        if (reserve) {
            platform::ReleasePages(data, RoundUp(bytes, kChunk));
        } else {
            std::free(data);
        }
        return nullptr;
    }
    return buffer;
}

StreamBuffer::StreamBuffer(uint8_t* data, int32_t size, bool reserved)
    : data_(data),
      size_(size),
      reserved_(reserved),
      committed_(reserved ? 0 : static_cast<size_t>(size)) {}

StreamBuffer::~StreamBuffer() {
    if (reserved_) {
        platform::ReleasePages(data_, ReservedLength());
    } else {
        std::free(data_);
    }
}

size_t StreamBuffer::ReservedLength() const noexcept {
    return RoundUp(static_cast<size_t>(size_), kChunk);
}

bool StreamBuffer::BackTo(size_t end) noexcept {
    std::scoped_lock guard(lock_);
    end = std::min(end, static_cast<size_t>(size_));
    // For a heap buffer committed_ is the whole size and end is capped to it, so it always returns
    // here.
    if (end <= committed_) return true;
    // Committing up to 3 MiB from 0 commits 4 MiB.
    const size_t newEnd = std::min(RoundUp(end, kChunk), ReservedLength());
    if (!platform::CommitPages(data_ + committed_, newEnd - committed_)) return false;
    committed_ = newEnd;
    return true;
}

size_t StreamBuffer::Committed() const noexcept {
    std::scoped_lock guard(lock_);
    return committed_;
}

}  // namespace orvex::protocol
