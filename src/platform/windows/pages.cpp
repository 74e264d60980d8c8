// Reserved and committed pages on Windows (VirtualAlloc): MEM_RESERVE for the address space,
// MEM_COMMIT for each range as it is needed.
#include <windows.h>

#include <cstdint>

#include "platform/pages.hpp"

namespace orvex::platform {

void* ReservePages(size_t length, size_t alignment, bool /*hugePages*/) noexcept {
    // Large pages need a privilege (SeLockMemoryPrivilege), must be committed at once and
    // stay resident; the advice is ignored.
    if (length == 0 || alignment == 0 || length > SIZE_MAX - alignment) return nullptr;
    // VirtualAlloc aligns to the allocation granularity (64 KiB). For larger alignments,
    // reserve one step more to find an aligned address, release the reservation and take
    // that address; another thread may take it in between, so try a few times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        void* probe = VirtualAlloc(nullptr, length + alignment, MEM_RESERVE, PAGE_NOACCESS);
        if (probe == nullptr) return nullptr;
        const uintptr_t address = reinterpret_cast<uintptr_t>(probe);
        void* const aligned =
            reinterpret_cast<void*>(address + (alignment - address % alignment) % alignment);
        VirtualFree(probe, 0, MEM_RELEASE);
        void* const reserved = VirtualAlloc(aligned, length, MEM_RESERVE, PAGE_NOACCESS);
        if (reserved == aligned) return reserved;
        if (reserved != nullptr) VirtualFree(reserved, 0, MEM_RELEASE);
    }
    return nullptr;
}

bool CommitPages(void* at, size_t length) noexcept {
    // Committed pages read as zero; committing them again keeps their contents.
    return VirtualAlloc(at, length, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void ReleasePages(void* at, size_t /*length*/) noexcept {
    if (at != nullptr) VirtualFree(at, 0, MEM_RELEASE);
}

}  // namespace orvex::platform
