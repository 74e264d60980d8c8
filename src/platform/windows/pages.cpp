// Page mappings on Windows (VirtualAlloc).
#include <windows.h>

#include <cstdint>

#include "platform/pages.hpp"

namespace orvex::platform {

void* MapPages(size_t length, size_t alignment, bool /*hugePages*/) noexcept {
    // Large pages need a privilege (SeLockMemoryPrivilege) and stay resident; the advice is
    // ignored. Committed pages read as zero.
    if (length == 0 || alignment == 0 || length > SIZE_MAX - alignment) return nullptr;
    // VirtualAlloc aligns to the allocation granularity (64 KiB). For larger alignments,
    // reserve one step more to find an aligned address, release the reservation and take
    // that address; another thread may take it in between, so try a few times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        void* probe = VirtualAlloc(nullptr, length + alignment, MEM_RESERVE, PAGE_NOACCESS);
        if (probe == nullptr) return nullptr;
        const uintptr_t address = reinterpret_cast<uintptr_t>(probe);
        void* const aligned = reinterpret_cast<void*>(address + (alignment - address % alignment) % alignment);
        VirtualFree(probe, 0, MEM_RELEASE);
        void* const mapped = VirtualAlloc(aligned, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (mapped == aligned) return mapped;
        if (mapped != nullptr) VirtualFree(mapped, 0, MEM_RELEASE);
    }
    return nullptr;
}

bool PrefaultPages(void* at, size_t length) noexcept {
    // Windows has no "populate" advice for private memory. Locking the range makes the
    // system back every page now; unlocking leaves the pages in the working set. A range
    // beyond the working-set limit is refused.
    if (VirtualLock(at, length) == 0) return false;
    VirtualUnlock(at, length);
    return true;
}

void UnmapPages(void* at, size_t /*length*/) noexcept {
    if (at != nullptr) VirtualFree(at, 0, MEM_RELEASE);
}

}  // namespace orvex::platform
