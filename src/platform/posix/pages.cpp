// Page mappings on POSIX systems.
#include <sys/mman.h>

#include <cstdint>

#include "platform/pages.hpp"

namespace orvex::platform {

void* MapPages(size_t length, size_t alignment, bool hugePages) noexcept {
    if (length == 0 || alignment == 0 || length > SIZE_MAX - alignment) return nullptr;
    // Map one alignment step more than needed and trim both ends, so that the mapping starts
    // on an aligned address. Fresh anonymous pages are zero.
    void* mapped = mmap(nullptr, length + alignment, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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

bool PrefaultPages(void* at, size_t length) noexcept {
#ifdef MADV_POPULATE_WRITE
    return madvise(at, length, MADV_POPULATE_WRITE) == 0;
#else
    (void)at;
    (void)length;
    return false;
#endif
}

void UnmapPages(void* at, size_t length) noexcept {
    if (at != nullptr) munmap(at, length);
}

}  // namespace orvex::platform
