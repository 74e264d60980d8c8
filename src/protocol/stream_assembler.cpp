#include "protocol/stream_assembler.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "core/crc32.hpp"

namespace orvex::protocol {

CheckedBlock::CheckedBlock(const StreamBlock& block) noexcept
    : offset(block.offset),
      data(block.data),
      crc(block.crc),
      crcMatches(Crc32(block.data.data(), block.data.size()) == block.crc) {}

StreamAssembler::StreamAssembler(OrvexReceivedStream& stream, void* buffer,
                                 int32_t allocatedSize) noexcept
    : stream_(stream), buffer_(static_cast<uint8_t*>(buffer)), size_(allocatedSize) {
    // Not yet visible to any other thread: plain stores.
    stream_.data = buffer;
    stream_.size = allocatedSize;
    stream_.received = 0;
    stream_.state = kStreamReceiving;
    stream_.cancelRequest = 0;
}

StreamAssembler::BlockOutcome StreamAssembler::StoreBlock(const CheckedBlock& block) noexcept {
    const auto length = static_cast<int64_t>(block.data.size());
    const bool inside = block.offset >= 0 && int64_t{block.offset} + length <= int64_t{size_};
    BlockOutcome outcome;
    outcome.stored = block.crcMatches && inside;
    if (outcome.stored && length > 0) {
        std::memcpy(buffer_ + block.offset, block.data.data(), block.data.size());
        NoteStored(block.offset, static_cast<int32_t>(length), block.crc);
        received_ = static_cast<int32_t>(std::min<int64_t>(int64_t{received_} + length, INT32_MAX));
        StoreStreamField(stream_.received, received_);
    }
    outcome.canceled = LoadStreamField(stream_.cancelRequest) != 0;
    if (outcome.canceled) StoreStreamField(stream_.state, kStreamCanceled);
    return outcome;
}

bool StreamAssembler::End(uint32_t crc, int32_t cancel) noexcept {
    if (crc == 0) {
        // No check: the sender canceled or gave up, or sent an empty stream, whose CRC-32 is 0
        // and which has nothing to check: complete.
        int32_t state = cancel != 0 ? kStreamCanceled : kStreamFailed;
        if (state == kStreamFailed && size_ == 0) state = kStreamComplete;
        StoreStreamField(stream_.state, state);
        return state == kStreamComplete;
    }
    const bool ok = WholeStreamCrc() == crc;
    StoreStreamField(stream_.state, ok ? kStreamComplete : kStreamFailed);
    return ok;
}

void StreamAssembler::Fail() noexcept {
    // A compare-exchange, so that an end stored meanwhile by the receiving thread stands.
    int32_t expected = kStreamReceiving;
    std::atomic_ref<int32_t>(stream_.state)
        .compare_exchange_strong(expected, kStreamFailed, std::memory_order_acq_rel);
}

void StreamAssembler::NoteStored(int32_t offset, int32_t length, uint32_t crc) noexcept {
    if (!inOrder_) return;
    if (offset != inOrderEnd_) {
        inOrder_ = false;
        return;
    }
    inOrderCrc_ = static_cast<uint32_t>(crc32_combine(inOrderCrc_, crc, length));
    inOrderEnd_ += length;
}

uint32_t StreamAssembler::WholeStreamCrc() const noexcept {
    if (inOrder_ && inOrderEnd_ == size_) return inOrderCrc_;
    return Crc32(buffer_, static_cast<size_t>(size_));
}

}  // namespace orvex::protocol
