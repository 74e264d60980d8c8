// Little-endian 32-bit words at any byte position (no alignment needed): the byte order of
// every word on the wire, in cache files and in stored blobs.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace orvex {

inline uint32_t ReadLeU32(const uint8_t* p) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
}

inline int32_t ReadLe32(const uint8_t* p) noexcept {
    return static_cast<int32_t>(ReadLeU32(p));
}

inline void WriteLe32(uint8_t* p, uint32_t v) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
    }
}

inline void WriteLe32(uint8_t* p, int32_t v) noexcept {
    WriteLe32(p, static_cast<uint32_t>(v));
}

}  // namespace orvex
