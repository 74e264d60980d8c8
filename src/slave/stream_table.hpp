// Streams that a slave receives for its jobs (ReceivedStream) and the stream list.
//
// A stream is handed to a job function, which reads it while receive batches fill it and
// releases it with Orvex_Slave_FreeStream, possibly while its master is still sending. So a
// batch never works on a stream without pinning it first: Pin takes the master's current
// stream under the table lock and counts the batch as a user; a stream freed while pinned
// is released by the last Unpin. Freeing also clears the master's current-stream pointer,
// so later blocks of that transfer find no stream and are ignored.
//
// Each record's assembler checks, stores and verifies the blocks; the application reads the
// state before the data (see protocol/stream_assembler.hpp).
//
// Memory. Each stream claims its whole size at its start, counted against a budget for all
// streams (ORVEX_STREAM_MEMORY_TOTAL) and one per master (ORVEX_STREAM_MEMORY_PER_MASTER)
// until its buffer is released; a start past either is refused. The claim, not the memory
// in use, is what counts: claims can be filled later at the sender's pace, so counting only
// the memory in use would let idle claims pile up until their blocks arrive together. The
// buffer itself is backed only where blocks land (protocol/stream_buffer.hpp).
//
// A stream whose job was refused or dropped after the stream began ("orphan") still takes
// the master's blocks, so that the master's transfer ends normally, and is released at the
// stream end instead of waiting for a job that will never free it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Orvex.h"
#include "protocol/stream_assembler.hpp"
#include "protocol/stream_buffer.hpp"
#include "protocol/stream_state.hpp"

namespace orvex {

struct MasterEntry;

// Bytes of stream buffers that the streams of all masters, and of one master, may claim.
inline constexpr int64_t kStreamMemoryTotal = ORVEX_STREAM_MEMORY_TOTAL;
inline constexpr int64_t kStreamMemoryPerMaster = ORVEX_STREAM_MEMORY_PER_MASTER;

struct StreamRecord {
    // A stream receiving into `buffer`, claimed for `claimant`.
    StreamRecord(std::unique_ptr<protocol::StreamBuffer> buffer, MasterEntry& claimant)
        : buffer(std::move(buffer)),
          claimant(claimant),
          assembler(stream, *this->buffer) {}
    StreamRecord(const StreamRecord&) = delete;
    StreamRecord& operator=(const StreamRecord&) = delete;

    OrvexReceivedStream stream{};  // what the application sees
    // Below: guarded by the stream table lock.
    MasterEntry* currentOf = nullptr;  // the master whose current stream this is
    int32_t users = 0;                 // receive batches working on it now
    bool freed = false;                // released by the application or abandoned
    bool orphan = false;               // no job will ever free it
    // stream.data as allocated (the application can write the fields it sees).
    const std::unique_ptr<protocol::StreamBuffer> buffer;
    MasterEntry& claimant;  // the master whose budget the buffer counts against

    // Blocks and the end go through it on the receive batches of the master whose current
    // stream this is, one batch at a time per connection, with the record pinned.
    protocol::StreamAssembler assembler;
};

class StreamTable {
  public:
    StreamTable() = default;
    ~StreamTable();
    StreamTable(const StreamTable&) = delete;
    StreamTable& operator=(const StreamTable&) = delete;

    // A new stream of `size` bytes as the master's current stream (a current orphan stream is
    // released). Null when size is negative or above kMaxStreamSize, past the total or the
    // master's budget, or memory is short; the master then has no current stream.
    StreamRecord* Start(MasterEntry& master, int32_t size);

    // The master's current stream, pinned for the caller; null when it has none.
    StreamRecord* Pin(MasterEntry& master);
    void Unpin(StreamRecord* record);
    // Ends the master's current stream (if it is still `record`); an orphan is released.
    void EndCurrent(MasterEntry& master, StreamRecord* record);

    // The application's Orvex_Slave_FreeStream. Unknown pointers are ignored.
    void Free(OrvexReceivedStream* stream);
    // True when the application freed the master's current stream before its end: its blocks
    // are then answered with a cancel, so the sender stops at once instead of waiting out
    // its time-out. With `ended` (the stream end came) the mark is cleared.
    bool CurrentWasFreed(MasterEntry& master, bool ended);
    // No job will take the stream: release it now, or at its end when it is still current.
    void Abandon(StreamRecord* record);

    int32_t Count() const;
    // Bytes claimed by the buffers not yet released, of all masters.
    int64_t Claimed() const;
    // Releases every stream (DeInit); not while a receive batch may still start streams.
    void Clear();

  private:
    bool ClaimLocked(MasterEntry& master, int32_t size);
    void UnclaimLocked(MasterEntry& master, int32_t size);
    void ReleaseLocked(StreamRecord* record);

    mutable std::mutex lock_;  // guards the list, every record's bookkeeping, claimed_, and
                               // the entries' currentStream and streamMemory
    std::unordered_map<OrvexReceivedStream*, std::unique_ptr<StreamRecord>> list_;
    int64_t claimed_ = 0;
};

}  // namespace orvex
