/*
 * Reassembles whole packet bodies from one connection's byte stream, which is held in `buffer_`
 * between `begin_` and `end_`, and inflates compressed bodies a slice at a time. `Space`/`Commit`
 * or `Feed` append bytes at `end_`. `Next` checks the header at `begin_` and either hands the body
 * out in place or drives `InflateSlice`. `InflateSlice` keeps zlib's state in `zlib_`, `consumed_`
 * and `produced_` across calls until the whole plain packet sits in `inflated_`. `begin_` moves
 * past a packet only when its body is handed out, so a packet that is still inflating or waiting
 * for budget stays buffered and is resumed by the next call.
 */
#include "protocol/packet_decoder.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/little_endian.hpp"

namespace orvex::protocol {

std::span<uint8_t> PacketDecoder::Space(size_t size) {
    // When everything received has been handed out, both offsets rewind to 0 so new bytes start at
    // the front and nothing has to be moved.
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (begin_ > 0 && end_ + size > buffer_.capacity()) {
        // Move the partial packet to the front before growing for more of it.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        // Example: with `begin_` 100 and `end_` 130, the 30 bytes move to offset 0 and `end_`
        // becomes 30.
        end_ -= begin_;
        begin_ = 0;
    }
    // The reserve asks for `end_` + `size` in total. The span returned covers all capacity past
    // `end_`, which may be more than was asked for; a failed reserve gives an empty span.
    if (!buffer_.Reserve(end_ + size)) return {};
    return {buffer_.data() + end_, buffer_.capacity() - end_};
}

bool PacketDecoder::Feed(std::span<const uint8_t> bytes) {
    // Empty input returns before `Space`, so it cannot trigger a compaction.
    if (bytes.empty()) return true;
    const std::span<uint8_t> space = Space(bytes.size());
    // Only a span shorter than the request means memory was short; then nothing is copied or
    // counted.
    if (space.size() < bytes.size()) return false;
    std::memcpy(space.data(), bytes.data(), bytes.size());
    Commit(bytes.size());
    return true;
}

size_t PacketDecoder::Missing() const {
    const size_t have = Buffered();
    // Before the header is complete, only the missing header bytes are reported.
    if (have == 0) return 0;
    if (have < static_cast<size_t>(kHeaderSize)) return static_cast<size_t>(kHeaderSize) - have;
    const int32_t length = ReadLe32(buffer_.data() + begin_ + 4);
    const size_t whole = static_cast<size_t>(kHeaderSize) + static_cast<size_t>(length);
    // Example: with 20 bytes buffered and a length word of 100, `whole` is 108 and 88 bytes are
    // missing.
    return whole > have ? whole - have : 0;
}

PacketDecoder::PacketDecoder() = default;

PacketDecoder::~PacketDecoder() {
    // Ends any half-done inflation so that zlib frees its state.
    EndInflation();
}

void PacketDecoder::SetBudget(std::shared_ptr<InflateBudget> budget,
                              std::shared_ptr<InflateBudget::Account> account) {
    budget_ = std::move(budget);
    account_ = std::move(account);
}

PacketDecoder::Result PacketDecoder::Next(std::span<uint8_t>& body) {
    const size_t have = Buffered();
    if (have < static_cast<size_t>(kHeaderSize)) return Result::kNeedMore;
    const uint8_t* header = buffer_.data() + begin_;
    // The magic is checked before the length, so a stream that is out of step fails at once
    // instead of waiting for the bytes of a meaningless length.
    if (ReadLeU32(header) != kPacketMagic) return Result::kBadPacket;
    const int32_t length = ReadLe32(header + 4);
    // A body must hold at least its 4-byte command word. Lengths above `kMaxBodyLength` are
    // refused before the buffer grows for them.
    if (length < 4 || length > kMaxBodyLength) return Result::kBadPacket;
    const size_t whole = static_cast<size_t>(kHeaderSize) + static_cast<size_t>(length);
    // `begin_` is left alone, so the next call re-reads the same header.
    if (have < whole) return Result::kNeedMore;
    const std::span<uint8_t> packetBody{buffer_.data() + begin_ + kHeaderSize,
                                        static_cast<size_t>(length)};
    // A non-null `zlib_` means the charge belongs to the packet at `begin_`, which is part-way
    // through inflation, so it must be kept.
    if (!zlib_) charge_.Reset();  // the previous body's, unless it was taken
    // Cleared so that `TakeInflated` cannot hand over the buffer of an earlier body.
    lastInflated_ = false;
    // A body that starts with the marker but is shorter than 8 bytes has no plainSize word and is
    // handed out as it is.
    if (ReadLe32(packetBody.data()) == kCompressedMarker && packetBody.size() >= 8) {
        // `kInflating` and `kOverBudget` return before `begin_` moves, so the same packet is taken
        // up again on the next call.
        const Result result = InflateSlice(packetBody, body);
        if (result != Result::kBody) return result;
    } else {
        body = packetBody;
    }
    // Only now is the packet consumed; `body` still points into `buffer_` behind `begin_`.
    begin_ += whole;
    return Result::kBody;
}

// Inflates the next slice of a compressed body. kBody when the packet is done: `body` is the
// plain body, or the compressed one when its plain size is impossible, the memory cannot be
// had, or the data does not inflate to exactly that size.
PacketDecoder::Result PacketDecoder::InflateSlice(std::span<uint8_t> compressed,
                                                  std::span<uint8_t>& body) {
    // On the first slice of a packet the plain size is checked, charged and zlib is set up; later
    // slices go straight to inflating.
    if (!zlib_) {
        const int32_t plainSize = ReadLe32(compressed.data() + 4);
        // A plain packet holds its own 8-byte header, a 4-byte command word at least, and a body
        // of at most `kMaxBodyLength`. So only sizes from 12 to `kMaxBodyLength` + 8 are accepted.
        if (plainSize < kHeaderSize + 4 || plainSize > kMaxBodyLength + kHeaderSize) {
            body = compressed;
            return Result::kBody;
        }
        if (budget_) {
            // Nothing is set up on a refused charge, so the next `Next` repeats this check.
            if (!budget_->TryCharge(*account_, static_cast<size_t>(plainSize))) {
                return Result::kOverBudget;
            }
            charge_ = InflateCharge(budget_, account_, static_cast<size_t>(plainSize));
        }
        // If the output buffer or the zlib state cannot be had, the charge is dropped and the
        // compressed body is handed out.
        if (!StartInflation(plainSize)) {
            charge_.Reset();
            body = compressed;
            return Result::kBody;
        }
    }
    z_stream& z = *zlib_;
    // The zlib data starts 8 bytes into the body, after the marker and plainSize words;
    // `consumed_` resumes it where zlib stopped.
    const size_t input = compressed.size() - 8;
    z.next_in = compressed.data() + 8 + consumed_;
    z.avail_in = static_cast<uInt>(input - consumed_);
    z.next_out = inflated_.data() + produced_;
    // Example: with `plainSize_` 200000 and `produced_` 196608, this call may write only 3392
    // bytes.
    z.avail_out = static_cast<uInt>(std::min(kInflateSlice, plainSize_ - produced_));
    int status = inflate(&z, Z_NO_FLUSH);
    // Progress is read back from zlib's own counters and pointers, so the next slice continues
    // exactly there.
    consumed_ = input - z.avail_in;
    produced_ = static_cast<size_t>(z.next_out - inflated_.data());
    bool ok = false;
    if (status == Z_STREAM_END) {
        ok = produced_ == plainSize_;
    } else if (status == Z_OK || status == Z_BUF_ERROR) {
        // Output is still short and input remains: the slice is done but the packet is not, and
        // `zlib_` is kept. If input ran out first, `ok` stays false.
        if (produced_ < plainSize_ && z.avail_in != 0) return Result::kInflating;
        if (produced_ == plainSize_) {
            // Full: the data must end here, not inflate to more.
            uint8_t extra = 0;
            z.next_out = &extra;
            z.avail_out = 1;
            status = inflate(&z, Z_NO_FLUSH);
            // Success needs zlib to report the end of the stream without writing the spare byte.
            ok = status == Z_STREAM_END && z.avail_out == 1;
        }
    }
    // Done or failed, zlib's state is freed here, so the next `Next` treats the following packet
    // as new.
    EndInflation();
    if (!ok) {
        charge_.Reset();
        body = compressed;
        return Result::kBody;
    }
    // The inner 8-byte header of the plain packet is skipped unread.
    body = {inflated_.data() + kHeaderSize, plainSize_ - kHeaderSize};
    lastInflated_ = true;
    return Result::kBody;
}

bool PacketDecoder::TakeInflated(ByteBuffer& into) {
    if (!lastInflated_) return false;
    lastInflated_ = false;
    // `into`'s buffer is released before the swap, so `inflated_` receives the released buffer
    // rather than the bytes `into` held.
    into.Release();
    into.Swap(inflated_);
    return true;
}

bool PacketDecoder::StartInflation(int32_t plainSize) {
    // The full plain size is reserved up front, so the slices write into memory that does not
    // move.
    if (!inflated_.Reserve(static_cast<size_t>(plainSize))) return false;
    zlib_.reset(new (std::nothrow) z_stream{});
    if (!zlib_) return false;
    // On a failed init the stream is dropped, so a null `zlib_` keeps meaning that no inflation is
    // in progress.
    if (inflateInit(zlib_.get()) != Z_OK) {
        zlib_.reset();
        return false;
    }
    consumed_ = 0;
    produced_ = 0;
    plainSize_ = static_cast<size_t>(plainSize);
    return true;
}

void PacketDecoder::EndInflation() {
    if (!zlib_) return;
    inflateEnd(zlib_.get());
    zlib_.reset();
}

void PacketDecoder::Reset() {
    // A half-inflated packet at `begin_` is dropped with the rest, so its zlib state goes first.
    EndInflation();
    lastInflated_ = false;
    charge_.Reset();
    begin_ = end_ = 0;
}

void PacketDecoder::Trim(size_t keepBytes) {
    if (begin_ == end_) {
        begin_ = end_ = 0;
        // The read buffer is released only when it holds no partial packet.
        if (buffer_.capacity() > keepBytes) buffer_.Release();
    }
    if (zlib_) return;  // a packet is half inflated
    // From here on the charge and `inflated_` belong only to a body already handed out.
    charge_.Reset();
    if (inflated_.capacity() > keepBytes) inflated_.Release();
}

bool PacketDecoder::Borrow(ByteBuffer& lender) {
    // A partial packet's bytes would be swapped away, so borrowing needs an empty buffer.
    if (begin_ != end_) return false;
    begin_ = end_ = 0;
    buffer_.Swap(lender);
    return true;
}

bool PacketDecoder::GiveBack(ByteBuffer& lender, size_t compactBelow) {
    const size_t have = Buffered();
    if (have == 0) {
        begin_ = end_ = 0;
        buffer_.Swap(lender);
        return true;
    }
    // `lender` holds the decoder's own buffer now.
    if (have > compactBelow || !lender.Reserve(have)) return false;
    std::memcpy(lender.data(), buffer_.data() + begin_, have);
    buffer_.Swap(lender);
    begin_ = 0;
    // Example: with `begin_` 4000 and `end_` 4100, the 100 bytes land at offset 0 of the decoder's
    // own buffer and `end_` becomes 100.
    end_ = have;
    return true;
}

}  // namespace orvex::protocol
