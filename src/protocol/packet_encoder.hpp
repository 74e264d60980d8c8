// Packet encoding: the 8-byte header and the compression of whole packets.
//
// Plain packet:      "XVRO" | bodyLength | body (word 0 = command code)
// Compressed packet: "XVRO" | C + 8 | 255 | plainSize | zlib data of the whole plain packet
//
// A body is compressed when its length is at least the threshold and neither the threshold
// nor the level is 0; the compressed packet is sent even when it is not smaller. When zlib
// fails the plain packet is sent.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "protocol/packet_decoder.hpp"

namespace orvex::protocol {

struct CompressionSettings {
    int32_t threshold = 0;  // smallest plain body length that is compressed; 0 = never
    int32_t level = 0;      // zlib level; 0 = never
};

// True when a body of `length` bytes is sent compressed under these settings.
inline bool ShouldCompress(const CompressionSettings& settings, int64_t length) {
    return settings.threshold != 0 && settings.level != 0 && length >= settings.threshold;
}

// Writes the header of a plain packet with a body of `bodyLength` bytes.
void WriteHeader(uint8_t* header, size_t bodyLength);

enum class CompressResult { kDone, kZlibFailed, kNoMemory };

// Appends the compressed packet of the plain packet made of `pieces` (its header first) to
// `out`, compressed at `level`. On kZlibFailed or kNoMemory `out` is as it was.
CompressResult AppendCompressed(std::initializer_list<std::span<const uint8_t>> pieces, int level,
                                std::vector<uint8_t>& out);

// Appends the packet of the body head + tail to `out`, compressed when the settings say so.
// False (out unchanged) when memory is short or the body is too large for a packet.
bool AppendPacket(std::vector<uint8_t>& out, const CompressionSettings& settings,
                  std::span<const uint8_t> head, std::span<const uint8_t> tail = {});

}  // namespace orvex::protocol
