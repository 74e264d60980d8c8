// Address space reserved for large buffers and backed with memory range by range, as the
// buffer fills.
#pragma once

#include <cstddef>

namespace orvex::platform {

// Reserves `length` bytes of address space that start on a multiple of `alignment` (a power
// of two and a multiple of the page size) and are backed by no memory: nothing in it may be
// read or written before CommitPages made it usable. With `hugePages`, asks for huge pages
// where the OS offers them (only advice). Null on failure. Does not block; any thread.
void* ReservePages(size_t length, size_t alignment, bool hugePages) noexcept;

// Makes `length` bytes at `at` (page-aligned, inside a reservation) readable and writable.
// They read as zero; the OS backs each page with memory at its first write (Windows also
// charges the range against its commit limit). Committing committed pages again changes
// nothing, and other threads may use other committed pages of the reservation meanwhile.
// False when the OS refuses. Does not block; any thread.
bool CommitPages(void* at, size_t length) noexcept;

// Releases a reservation from ReservePages, committed pages included, given its start and
// length. Any thread.
void ReleasePages(void* at, size_t length) noexcept;

}  // namespace orvex::platform
