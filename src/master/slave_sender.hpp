// SlaveSender: how the master's components send to a slave.
//
// The master implements it: it owns the connections' outboxes and knows when a send made on
// its callback thread may be deferred. Both calls queue one packet (head, then tail) and
// never wait for the socket, except SendBlock while nothing else is queued (see below); they
// return -1 when the connection is closed or failed, 0 when the slot is not connected, else
// the packet's size.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

namespace orvex {

struct SlaveSlot;

class SlaveSender {
  public:
    virtual int32_t Send(SlaveSlot& slot, std::span<const uint8_t> packet) = 0;
    // A stream block, for an application thread that waits for the answer anyway: while
    // nothing else is queued it is written from the caller's bytes, waiting for room.
    virtual int32_t SendBlock(SlaveSlot& slot, std::span<const uint8_t> head,
                              std::span<const uint8_t> tail) = 0;

  protected:
    ~SlaveSender() = default;
};

// How long a stream acknowledgement or a query reply is waited for, and how often a stream
// block is tried again (Orvex_Master_SetStreamOptions); read without a lock at their next use.
struct WaitSettings {
    std::atomic<int32_t> timeoutMs{5000};
    std::atomic<int32_t> retries{3};
};

}  // namespace orvex
