// Assembly of a received stream from its blocks and its end, for both roles: the slave
// receiving a stream for one of its jobs and the master receiving a stream relayed to it.
//
// Design notes.
//   Ownership. The caller allocates the buffer and the OrvexReceivedStream record, keeps them
//   alive for the assembler's lifetime and frees them; the assembler only writes into them.
//   Bounds. A block is checked against the size the buffer was allocated with, never against
//   the record's `data` and `size`: the application can write every field it sees.
//   Threads. The caller runs StoreBlock and End for one stream one at a time (the slave: the
//   receive batches of one connection, with the stream pinned; the master: under its
//   incoming-streams lock). The application's threads read the public fields meanwhile; see
//   stream_state.hpp. Fail and State touch only those fields and may run on any thread.
//   Backing. A buffer given as a StreamBuffer is backed with memory only where blocks land;
//   before a state other than receiving is published (the application may then read any
//   part of the buffer) the whole buffer is made readable.
//   Whole-stream CRC. While every stored block continues the one before it, the CRC-32 of the
//   bytes stored so far is carried along (crc32_combine of the blocks' own CRCs), so the end
//   of a stream that arrived in order needs no second pass over the buffer. A block out of
//   order drops that, and the end computes the CRC over the buffer.
#pragma once

#include <cstdint>
#include <span>

#include "Orvex.h"
#include "protocol/messages.hpp"
#include "protocol/stream_buffer.hpp"
#include "protocol/stream_state.hpp"

namespace orvex::protocol {

// A stream block with the verdict of its CRC-32 check, the costly part of handling a block:
// callers make it before they take the locks under which the block is stored.
struct CheckedBlock {
    explicit CheckedBlock(const StreamBlock& block) noexcept;

    int32_t offset = 0;
    std::span<const uint8_t> data;
    uint32_t crc = 0;
    bool crcMatches = false;
};

class StreamAssembler {
  public:
    // Sets `stream` up to receive `allocatedSize` bytes into `buffer` (zero-filled; null when
    // the size is 0): data, size, received 0, state receiving, no cancel request. The list
    // entry is the caller's.
    StreamAssembler(OrvexReceivedStream& stream, void* buffer, int32_t allocatedSize) noexcept;
    // The same for a buffer that is backed as blocks land.
    StreamAssembler(OrvexReceivedStream& stream, StreamBuffer& buffer) noexcept;
    StreamAssembler(const StreamAssembler&) = delete;
    StreamAssembler& operator=(const StreamAssembler&) = delete;

    // The ok and cancel words of the block's acknowledgement.
    struct BlockOutcome {
        bool stored = false;    // CRC matched and the block lies within the buffer
        bool canceled = false;  // the application asked to cancel; the state is now canceled
    };

    // Writes a block whose CRC matched, that lies within the buffer and whose memory the
    // system gives, and adds its length
    // to the received count (which stops at INT32_MAX: blocks sent again count again). A
    // pending cancel request cancels the stream, whether or not the block was stored.
    BlockOutcome StoreBlock(const CheckedBlock& block) noexcept;

    // The stream's end: `crc` is the CRC-32 of the whole stream or 0 for no check, `cancel`
    // the sender's cancel flag. Sets the final state; true when the CRC was checked and
    // matched the buffer (the acknowledgement's ok word).
    bool End(uint32_t crc, int32_t cancel) noexcept;

    // The rest of the stream will not come: a stream still receiving has failed; one that
    // has ended or was canceled keeps its state.
    void Fail() noexcept;

    int32_t State() const noexcept { return LoadStreamField(stream_.state); }

  private:
    void NoteStored(int32_t offset, int32_t length, uint32_t crc) noexcept;
    void Publish(int32_t state) noexcept;
    uint32_t WholeStreamCrc() const noexcept;

    OrvexReceivedStream& stream_;
    StreamBuffer* const backing_ = nullptr;  // null: the buffer is backed whole
    uint8_t* const buffer_;
    const int32_t size_;
    int32_t received_ = 0;
    // While inOrder_, the stored bytes are [0, inOrderEnd_) and inOrderCrc_ is their CRC-32.
    bool inOrder_ = true;
    int32_t inOrderEnd_ = 0;
    uint32_t inOrderCrc_ = 0;
};

}  // namespace orvex::protocol
