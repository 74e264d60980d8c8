// Reserved and committed pages on POSIX systems: a reservation is an inaccessible mapping
// that asks for no swap space, and committing opens a range of it for reading and writing.
// Pages are still backed only at their first write, but an access outside what was
// committed faults as it would on Windows, so the library's use of the contract is checked
// on every platform.
#include <sys/mman.h>

#include <cstdint>

#include "platform/pages.hpp"

namespace orvex::platform {

void* ReservePages(size_t length, size_t alignment, bool hugePages) noexcept {
    if (length == 0 || alignment == 0 || length > SIZE_MAX - alignment) return nullptr;
    // Map one alignment step more than needed and trim both ends, so that the mapping starts
    // on an aligned address.
    void* mapped = mmap(nullptr, length + alignment, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* const raw = static_cast<char*>(mapped);
    const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
    char* const start = raw + ((alignment - address % alignment) % alignment);
    if (start != raw) munmap(raw, static_cast<size_t>(start - raw));
    const size_t tail = static_cast<size_t>(raw + length + alignment - (start + length));
    if (tail != 0) munmap(start + length, tail);
#ifdef MADV_HUGEPAGE
    if (hugePages) madvise(start, length, MADV_HUGEPAGE);  // without huge pages it still works
#else
    (void)hugePages;
#endif
    return start;
}

bool CommitPages(void* at, size_t length) noexcept {
    return mprotect(at, length, PROT_READ | PROT_WRITE) == 0;
}

void ReleasePages(void* at, size_t length) noexcept {
    if (at != nullptr) munmap(at, length);
}

}  // namespace orvex::platform
