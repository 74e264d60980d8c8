#include "protocol/packet_decoder.hpp"

#include <zlib.h>

#include <cstring>

#include "core/little_endian.hpp"

namespace orvex::protocol {

std::span<uint8_t> PacketDecoder::Space(size_t size) {
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (begin_ > 0 && end_ + size > buffer_.capacity()) {
        // Move the partial packet to the front before growing for more of it.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (!buffer_.Reserve(end_ + size)) return {};
    return {buffer_.data() + end_, buffer_.capacity() - end_};
}

bool PacketDecoder::Feed(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return true;
    const std::span<uint8_t> space = Space(bytes.size());
    if (space.size() < bytes.size()) return false;
    std::memcpy(space.data(), bytes.data(), bytes.size());
    Commit(bytes.size());
    return true;
}

size_t PacketDecoder::Missing() const {
    const size_t have = Buffered();
    if (have == 0) return 0;
    if (have < static_cast<size_t>(kHeaderSize)) return static_cast<size_t>(kHeaderSize) - have;
    const int32_t length = ReadLe32(buffer_.data() + begin_ + 4);
    const size_t whole = static_cast<size_t>(kHeaderSize) + static_cast<size_t>(length);
    return whole > have ? whole - have : 0;
}

PacketDecoder::Result PacketDecoder::Next(std::span<uint8_t>& body) {
    const size_t have = Buffered();
    if (have < static_cast<size_t>(kHeaderSize)) return Result::kNeedMore;
    const uint8_t* header = buffer_.data() + begin_;
    if (ReadLeU32(header) != kPacketMagic) return Result::kBadPacket;
    const int32_t length = ReadLe32(header + 4);
    if (length < 4 || length > kMaxBodyLength) return Result::kBadPacket;
    const size_t whole = static_cast<size_t>(kHeaderSize) + static_cast<size_t>(length);
    if (have < whole) return Result::kNeedMore;
    body = {buffer_.data() + begin_ + kHeaderSize, static_cast<size_t>(length)};
    begin_ += whole;
    if (ReadLe32(body.data()) == kCompressedMarker && body.size() >= 8) {
        std::span<uint8_t> plain;
        if (Inflate(body, plain)) body = plain;
    }
    return Result::kBody;
}

// Inflates a compressed body; false when its plain size is impossible, the inflate buffer
// cannot be had, or the data does not inflate to exactly that size.
bool PacketDecoder::Inflate(std::span<uint8_t> compressed, std::span<uint8_t>& body) {
    const int32_t plainSize = ReadLe32(compressed.data() + 4);
    if (plainSize < kHeaderSize + 4 || plainSize > kMaxBodyLength + kHeaderSize) return false;
    if (!inflated_.Reserve(static_cast<size_t>(plainSize))) return false;
    uLongf produced = static_cast<uLongf>(plainSize);
    const int status = uncompress(inflated_.data(), &produced, compressed.data() + 8,
                                  static_cast<uLong>(compressed.size() - 8));
    if (status != Z_OK || produced != static_cast<uLongf>(plainSize)) return false;
    body = {inflated_.data() + kHeaderSize, static_cast<size_t>(plainSize - kHeaderSize)};
    return true;
}

void PacketDecoder::Reset() {
    begin_ = end_ = 0;
}

void PacketDecoder::Trim(size_t keepBytes) {
    if (begin_ == end_) {
        begin_ = end_ = 0;
        if (buffer_.capacity() > keepBytes) buffer_.Release();
    }
    if (inflated_.capacity() > keepBytes) inflated_.Release();
}

bool PacketDecoder::Borrow(ByteBuffer& lender) {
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
    end_ = have;
    return true;
}

}  // namespace orvex::protocol
