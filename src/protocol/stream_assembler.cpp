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

StreamAssembler::StreamAssembler(OrvexReceivedStream& stream, StreamBuffer& buffer) noexcept
    : stream_(stream), backing_(&buffer), buffer_(buffer.Data()), size_(buffer.Size()) {
    stream_.data = buffer_;
    stream_.size = size_;
    stream_.received = 0;
    stream_.state = kStreamReceiving;
    stream_.cancelRequest = 0;
}

StreamAssembler::BlockOutcome StreamAssembler::StoreBlock(const CheckedBlock& block) noexcept {
    const auto length = static_cast<int64_t>(block.data.size());
    const bool inside = block.offset >= 0 && int64_t{block.offset} + length <= int64_t{size_};
    BlockOutcome outcome;
    // The received count may run ahead of the stored prefix (blocks sent again count again)
    // and applications read that far while blocks still come: it is backed too.
    outcome.stored = block.crcMatches && inside &&
                     (backing_ == nullptr ||
                      backing_->BackTo(static_cast<size_t>(
                          std::max<int64_t>(int64_t{block.offset} + length,
                                            std::min<int64_t>(int64_t{received_} + length, INT32_MAX)))));
    if (outcome.stored && length > 0) {
        std::memcpy(buffer_ + block.offset, block.data.data(), block.data.size());
        NoteStored(block.offset, static_cast<int32_t>(length), block.crc);
        received_ = static_cast<int32_t>(std::min<int64_t>(int64_t{received_} + length, INT32_MAX));
        StoreStreamField(stream_.received, received_);
    }
    outcome.canceled = LoadStreamField(stream_.cancelRequest) != 0;
    if (outcome.canceled) Publish(kStreamCanceled);
    return outcome;
}

bool StreamAssembler::End(uint32_t crc, int32_t cancel) noexcept {
    if (crc == 0) {
        // No check: the sender canceled or gave up, or sent an empty stream, whose CRC-32 is 0
        // and which has nothing to check: complete.
        int32_t state = cancel != 0 ? kStreamCanceled : kStreamFailed;
        if (state == kStreamFailed && size_ == 0) state = kStreamComplete;
        Publish(state);
        return state == kStreamComplete;
    }
    // The whole-stream CRC may read parts never stored, which the system must back first.
    const bool readable = backing_ == nullptr || backing_->BackAll();
    const bool ok = (readable || (inOrder_ && inOrderEnd_ == size_)) && WholeStreamCrc() == crc;
    Publish(ok ? kStreamComplete : kStreamFailed);
    return ok;
}

void StreamAssembler::Fail() noexcept {
    if (backing_ != nullptr) backing_->BackAll();
    // A compare-exchange, so that an end stored meanwhile by the receiving thread stands.
    int32_t expected = kStreamReceiving;
    std::atomic_ref<int32_t>(stream_.state)
        .compare_exchange_strong(expected, kStreamFailed, std::memory_order_acq_rel);
}

// A final state: from now on the application may read any byte of the buffer.
void StreamAssembler::Publish(int32_t state) noexcept {
    if (backing_ != nullptr) backing_->BackAll();
    StoreStreamField(stream_.state, state);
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
