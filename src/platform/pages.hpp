// Memory mapped page by page, for buffers large enough to deserve their own mapping.
#pragma once

#include <cstddef>

namespace orvex::platform {

// Maps `length` bytes of zeroed read-write memory that starts on a multiple of `alignment`
// (a power of two and a multiple of the page size), asking for huge pages where the OS offers
// them when `hugePages` is set (only advice); null on failure. Any thread.
void* MapPages(size_t length, size_t alignment, bool hugePages) noexcept;

// Makes the OS back `length` bytes at `at`, inside a mapping, with pages now rather than at
// the first write; the contents do not change. False when it cannot. Blocks while it works.
bool PrefaultPages(void* at, size_t length) noexcept;

// Releases a mapping made by MapPages, given its start and length. Any thread.
void UnmapPages(void* at, size_t length) noexcept;

}  // namespace orvex::platform
