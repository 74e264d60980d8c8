/*
 * Keeps the received-stream records keyed by the application's stream pointer, together with each
 * master's current stream and the bytes claimed against the total and per-master budgets. A record
 * leaves the list only through ReleaseLocked, once it is freed and unpinned, and its claim is
 * returned then. Start claims under the lock, builds the buffer without it, then retakes the lock
 * to publish the record or undo the claim.
 */
#include "slave/stream_table.hpp"

#include <algorithm>

#include "slave/master_table.hpp"

namespace orvex {

StreamTable::~StreamTable() {
    Clear();
}

StreamRecord* StreamTable::Start(MasterEntry& master, int32_t size) {
    bool claimed = false;
    {
        std::scoped_lock guard(lock_);
        if (StreamRecord* previous = master.currentStream) {
            previous->currentOf = nullptr;
            // An orphan kept only until its transfer's end is released now, since the new stream
            // replaces it.
            if (previous->orphan) ReleaseLocked(previous);
        }
        master.currentStream = nullptr;
        // The new stream starts without the previous stream's cancel mark.
        master.currentStreamFreed = false;
        // Claiming before the lock is dropped keeps concurrent starts from overshooting a budget;
        // a refused size claims nothing.
        claimed = size >= 0 && size <= kMaxStreamSize && ClaimLocked(master, size);
    }
    if (!claimed) return nullptr;
    // Reserving the buffer (address space only, for a large one) needs no lock.
    std::unique_ptr<StreamRecord> record;
    if (auto buffer = protocol::StreamBuffer::Create(size)) {
        // A throwing record construction leaves `record` null, and the claim is undone below.
        try {
            record = std::make_unique<StreamRecord>(std::move(buffer), master);
        } catch (...) {
        }
    }
    std::scoped_lock guard(lock_);
    if (!record) {
        UnclaimLocked(master, size);
        return nullptr;
    }
    StreamRecord* raw = record.get();
    raw->stream.listEntry = raw;
    raw->currentOf = &master;
    master.currentStream = raw;
    // Keyed by the embedded stream's address, which is what Free receives from the application.
    list_.emplace(&raw->stream, std::move(record));
    return raw;
}

// Counts `size` bytes against both budgets; false (nothing counted) when either would be
// exceeded.
bool StreamTable::ClaimLocked(MasterEntry& master, int32_t size) {
    // Example: with 60 of 64 bytes claimed in total, a size of 8 is refused and nothing is
    // counted.
    if (claimed_ + size > kStreamMemoryTotal) return false;
    if (master.streamMemory + size > kStreamMemoryPerMaster) return false;
    claimed_ += size;
    master.streamMemory += size;
    return true;
}

void StreamTable::UnclaimLocked(MasterEntry& master, int32_t size) {
    claimed_ -= size;
    master.streamMemory -= size;
}

StreamRecord* StreamTable::Pin(MasterEntry& master) {
    std::scoped_lock guard(lock_);
    StreamRecord* record = master.currentStream;
    if (record != nullptr) ++record->users;
    return record;
}

void StreamTable::Unpin(StreamRecord* record) {
    std::scoped_lock guard(lock_);
    --record->users;
    // The last batch to unpin a stream freed in the meantime completes its release.
    if (record->freed && record->users == 0) ReleaseLocked(record);
}

void StreamTable::EndCurrent(MasterEntry& master, StreamRecord* record) {
    std::scoped_lock guard(lock_);
    // A later Start may already have replaced this record; then nothing changes.
    if (master.currentStream != record) return;
    master.currentStream = nullptr;
    record->currentOf = nullptr;
    if (record->orphan) ReleaseLocked(record);
}

void StreamTable::Free(OrvexReceivedStream* stream) {
    std::scoped_lock guard(lock_);
    const auto it = list_.find(stream);
    // A pointer not in the list, or a second free of the same stream, does nothing.
    if (it == list_.end() || it->second->freed) return;
    ReleaseLocked(it->second.get());
}

bool StreamTable::CurrentWasFreed(MasterEntry& master, bool ended) {
    std::scoped_lock guard(lock_);
    const bool freed = master.currentStreamFreed;
    if (ended) master.currentStreamFreed = false;
    return freed;
}

void StreamTable::Abandon(StreamRecord* record) {
    std::scoped_lock guard(lock_);
    if (record->freed) return;
    if (record->currentOf != nullptr) {
        // The stream is still receiving blocks, so EndCurrent or the master's next Start releases
        // it.
        record->orphan = true;
    } else {
        ReleaseLocked(record);
    }
}

// Detaches the record from its master and frees it, or marks it freed for the last Unpin.
void StreamTable::ReleaseLocked(StreamRecord* record) {
    if (record->currentOf != nullptr) {
        record->currentOf->currentStream = nullptr;
        // Makes CurrentWasFreed report true, so the transfer's later blocks are answered with a
        // cancel.
        record->currentOf->currentStreamFreed = true;
        record->currentOf = nullptr;
    }
    record->freed = true;
    // While the record is pinned, its claim stays counted until the last Unpin.
    if (record->users > 0) return;
    UnclaimLocked(record->claimant, record->buffer->Size());
    // Erasing destroys the record and its buffer.
    list_.erase(&record->stream);
}

int32_t StreamTable::Count() const {
    std::scoped_lock guard(lock_);
    int32_t count = 0;
    // Records that are freed but still pinned are not counted.
    for (const auto& [key, record] : list_) count += record->freed ? 0 : 1;
    return count;
}

int64_t StreamTable::Claimed() const {
    std::scoped_lock guard(lock_);
    return claimed_;
}

void StreamTable::Clear() {
    std::scoped_lock guard(lock_);
    for (auto& [key, record] : list_) {
        if (record->currentOf != nullptr) record->currentOf->currentStream = nullptr;
        // Every record is released here regardless of pins or the freed mark, and its claim is
        // returned.
        UnclaimLocked(record->claimant, record->buffer->Size());
    }
    list_.clear();
}

}  // namespace orvex
