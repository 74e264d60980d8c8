// A stream that another master relays to this one through a slave.
//
// The application sees only `stream` (an OrvexReceivedStream): the relay handler watches its
// received count and state and may set its cancel request; Orvex_Master_FreeStream releases it.
// Blocks and the end go through the assembler, under the master's incoming-streams lock.
#pragma once

#include <cstdint>
#include <utility>

#include "Orvex.h"
#include "core/memory.hpp"
#include "protocol/stream_assembler.hpp"
#include "protocol/stream_state.hpp"

namespace orvex {

struct RelayedStream {
    // A stream of `size` bytes received into `buffer` (null when the size is 0).
    RelayedStream(BlockPtr<> buffer, int32_t size)
        : buffer(std::move(buffer)),
          assembler(stream, this->buffer.get(), size) {}
    RelayedStream(const RelayedStream&) = delete;
    RelayedStream& operator=(const RelayedStream&) = delete;

    OrvexReceivedStream stream{};
    // stream.data as allocated, a library memory block; held here because the application
    // can overwrite the fields it sees.
    BlockPtr<> buffer;
    int32_t slave = 0;     // slave number it arrives through
    int32_t streamId = 0;  // the sending master's number on that slave
    bool inMap = false;    // still in the slot's stream map (receiving)
    protocol::StreamAssembler assembler;
};

}  // namespace orvex
