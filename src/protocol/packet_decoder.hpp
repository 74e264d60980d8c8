// PacketDecoder: turns the bytes of one connection, in the order they arrived, into whole
// packet bodies. It knows nothing of sockets: the caller reads into Space() and Commit()s
// what arrived (or Feed()s bytes it already has), then takes bodies with Next() until it
// answers kNeedMore.
//
// Checks come before allocation: the magic and the body length of a header are checked as
// soon as the 8 header bytes are there, before the buffer grows for the body; a compressed
// body's plain size is checked before the inflate buffer is sized, and the data must inflate
// to exactly that size. A body that is still arriving makes the buffer grow only with the
// bytes that really arrived.
//
// A compressed packet ("XVRO", C + 8, 255, plainSize, zlib data of the whole plain packet) is
// inflated and its inner 8-byte header skipped without a look; when it cannot be inflated the
// compressed body is handed out as it is (word 0 = 255, which no message handler knows).
// Inflation goes a slice of kInflateSlice plain bytes per Next, the zlib state kept here
// between calls, so that a packet that inflates to 256 MiB does not hold the thread that
// serves other connections: Next answers kInflating until the packet is done. With a budget
// (inflate_budget.hpp), a packet's plain size is charged before it is inflated; one that does
// not fit stays buffered (kOverBudget) until the caller tries again. The charge stays with
// the body handed out: the caller takes it (TakeCharge) to keep it while it holds what it
// made of the body, otherwise it is released at the next Next, Reset or Trim.
//
// A decoder belongs to one connection and is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "protocol/byte_buffer.hpp"
#include "protocol/inflate_budget.hpp"

struct z_stream_s;

namespace orvex::protocol {

inline constexpr uint32_t kPacketMagic = 0x4F525658;  // "XVRO" read as little-endian
inline constexpr int32_t kHeaderSize = 8;
inline constexpr int32_t kCompressedMarker = 255;

// Largest body a receiver accepts (and a sender may send). A header that claims more is a bad
// packet: a hostile peer cannot make the receiver allocate more than this for one packet.
inline constexpr int32_t kMaxBodyLength = 256 * 1024 * 1024;

// Plain bytes one Next inflates at most (a tenth of a millisecond of work or so).
inline constexpr size_t kInflateSlice = 64 * 1024;

class PacketDecoder {
  public:
    enum class Result {
        kBody,       // `body` holds the next whole body
        kNeedMore,   // the next packet is not complete yet (Missing() says how much is there)
        kBadPacket,  // bad magic or impossible body length: the caller drops everything (Reset)
        kInflating,  // a slice of a compressed packet was inflated; call again for more
        kOverBudget,  // the next packet waits for its inflation budget; try again later
    };

    PacketDecoder();
    ~PacketDecoder();
    PacketDecoder(const PacketDecoder&) = delete;
    PacketDecoder& operator=(const PacketDecoder&) = delete;

    // Room for at least `size` more bytes behind those buffered; an empty span when memory is
    // short. Invalidates bodies handed out before.
    std::span<uint8_t> Space(size_t size);
    // Counts `count` bytes written into the last Space as received.
    void Commit(size_t count) { end_ += count; }
    // Space + copy + Commit; false (nothing taken) when memory is short.
    bool Feed(std::span<const uint8_t> bytes);

    // The next whole body. The bytes stay valid until the next call of Next, Space, Feed,
    // Reset or Trim, and the caller may change them in place.
    Result Next(std::span<uint8_t>& body);

    // Bytes of a packet that has begun to arrive but is not complete.
    size_t Buffered() const { return end_ - begin_; }
    bool HasPartial() const { return end_ != begin_; }
    // True while the buffered partial packet has its whole header.
    bool HeaderComplete() const { return Buffered() >= static_cast<size_t>(kHeaderSize); }
    // Bytes still missing for the packet in progress (its header first): at least 1 while a
    // packet is incomplete, 0 when nothing is buffered.
    size_t Missing() const;

    // True when a whole packet (or one being inflated) waits to be handed out.
    bool HasWhole() const { return HasPartial() && Missing() == 0; }

    // Inflated packets are charged to `account` in `budget` from now on.
    void SetBudget(std::shared_ptr<InflateBudget> budget,
                   std::shared_ptr<InflateBudget::Account> account);
    // The charge of the body last handed out (nothing for a plain body).
    InflateCharge TakeCharge() { return std::move(charge_); }
    // When the body last handed out was inflated: moves the buffer that holds it into
    // `into` (the body's bytes stay where they are, now owned there) and returns true.
    bool TakeInflated(ByteBuffer& into);

    // Drops everything buffered (after a bad packet or a receive error).
    void Reset();

    // Gives back memory: buffers larger than keepBytes are released when nothing is buffered,
    // the inflate buffer always when it is larger. Call between passes, not while a body is in use.
    void Trim(size_t keepBytes);

    // Lending a large read buffer (a receiving thread's) for the time of one pass, so that an
    // idle connection keeps no read buffer of its own:
    // Borrow takes `lender`'s buffer in exchange for the decoder's own when nothing is
    // buffered (false otherwise, nothing exchanged). GiveBack returns it: at once when nothing
    // is buffered; when a partial packet of at most compactBelow bytes is buffered, after
    // copying it into the decoder's own buffer; a larger partial packet keeps the lent buffer
    // (the lender gets the decoder's own one). True when the lender has its buffer back.
    bool Borrow(ByteBuffer& lender);
    bool GiveBack(ByteBuffer& lender, size_t compactBelow);
    size_t Capacity() const { return buffer_.capacity(); }

  private:
    Result InflateSlice(std::span<uint8_t> compressed, std::span<uint8_t>& body);
    bool StartInflation(int32_t plainSize);
    void EndInflation();

    ByteBuffer buffer_;
    size_t begin_ = 0;  // first byte not yet handed out
    size_t end_ = 0;    // end of the received bytes
    ByteBuffer inflated_;

    // The packet at begin_ while it is being inflated: zlib's state (null between packets),
    // the compressed bytes it has taken and the plain bytes it has made so far.
    std::unique_ptr<z_stream_s> zlib_;
    size_t consumed_ = 0;
    size_t produced_ = 0;
    size_t plainSize_ = 0;

    std::shared_ptr<InflateBudget> budget_;
    std::shared_ptr<InflateBudget::Account> account_;
    InflateCharge charge_;  // of the packet being inflated, then of the body handed out
    bool lastInflated_ = false;  // the body last handed out lies in inflated_
};

}  // namespace orvex::protocol
