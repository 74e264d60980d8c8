// The buffer of a received stream: zero-filled, and for large streams backed by memory only
// as far as blocks have come.
//
// A stream start claims its whole size at once, but its blocks may never come (a hostile or
// broken master can claim 1 GiB and send nothing). So a large buffer is reserved address
// space, aligned to huge pages, and committed from its start up to the end of what has
// arrived, in 2 MiB steps: an idle claim costs address space, not memory, and a stream that
// is being filled takes huge pages (32 page faults for 64 MiB instead of 16384). Committing
// is not touching: a page takes memory at its first write, so a block far ahead makes the
// range before it readable (as zeros) without filling it. Nothing beyond the committed
// prefix may be touched; once no block will be stored any more (the stream ended, failed or
// was canceled), BackAll makes the whole buffer readable.
//
// Small buffers come from the ordinary allocator, whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace orvex::protocol {

class StreamBuffer {
  public:
    // A buffer of `size` bytes (0 or more); null when size is negative or memory (or address
    // space) is short.
    static std::unique_ptr<StreamBuffer> Create(int32_t size) noexcept;
    ~StreamBuffer();
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    uint8_t* Data() const noexcept { return data_; }
    int32_t Size() const noexcept { return size_; }

    // Makes the first `end` bytes (at most the size) readable and writable. False when the
    // system refuses the memory. Any thread.
    bool BackTo(size_t end) noexcept;
    bool BackAll() noexcept { return BackTo(static_cast<size_t>(size_)); }

    // Bytes of the buffer committed so far: the whole size for a small buffer.
    size_t Committed() const noexcept;

  private:
    StreamBuffer(uint8_t* data, int32_t size, bool reserved);
    size_t ReservedLength() const noexcept;

    uint8_t* const data_;
    const int32_t size_;
    const bool reserved_;  // reserved address space rather than a heap block

    mutable std::mutex lock_;  // guards committed_
    size_t committed_ = 0;     // length of the committed prefix, whole chunks
};

}  // namespace orvex::protocol
