// States of a received stream and whole-value access to the fields of its record.
//
// Both roles receive streams into the same public record (OrvexReceivedStream): a slave for
// its jobs, a master for the streams that other masters relay to it. The application reads
// `received` and `state` and writes `cancelRequest` from its own threads while a receive
// batch fills the stream, so these fields are only ever read and written whole: stores
// release (the data and the count are visible before the state that announces them) and
// loads acquire.
#pragma once

#include <atomic>
#include <cstdint>

#include "Orvex.h"

namespace orvex {

// Largest stream either role takes (ORVEX_MAX_STREAM_SIZE: 256 MiB on 32-bit targets, 1 GiB
// elsewhere); a larger one is refused at its start.
inline constexpr int32_t kMaxStreamSize = ORVEX_MAX_STREAM_SIZE;

// Values of OrvexReceivedStream::state.
inline constexpr int32_t kStreamReceiving = 1;
inline constexpr int32_t kStreamComplete = 2;  // ended with a whole-stream CRC that matched
inline constexpr int32_t kStreamFailed = 3;
inline constexpr int32_t kStreamCanceled = 4;

inline void StoreStreamField(int32_t& field, int32_t value) {
    std::atomic_ref<int32_t>(field).store(value, std::memory_order_release);
}

inline int32_t LoadStreamField(const int32_t& field) {
    // The record is never const itself; atomic_ref needs a non-const object.
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(field)).load(std::memory_order_acquire);
}

}  // namespace orvex
