// The few types that cross the platform boundary.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex::platform {

// A socket of the operating system: a descriptor on POSIX systems, a SOCKET on Windows. Both
// fit in a pointer-sized signed integer, and both ports use -1 (INVALID_SOCKET is ~0) for
// "no socket".
using Socket = std::intptr_t;
inline constexpr Socket kInvalidSocket = -1;

// One part of a gathered write: `size` bytes at `data`.
struct ByteSlice {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

}  // namespace orvex::platform
