#include "protocol/framing.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "protocol/byte_buffer.hpp"

namespace orvex::protocol {
namespace {

using Clock = std::chrono::steady_clock;

// The read buffer a receiving thread lends to the decoder of the connection it serves; one
// that grew past this for a large packet is released after the pass.
constexpr size_t kKeptBufferSize = 4 * 1024 * 1024;
// A partial packet up to this size is copied out of the lent buffer into the connection's
// own at the end of a pass, so that a connection waiting for a few late bytes holds no large
// buffer.
constexpr size_t kCompactBelow = 64 * 1024;
// Decoder buffers kept by an idle connection.
constexpr size_t kKeptDecoderBuffer = 64 * 1024;

ByteBuffer& ThreadReadBuffer() {
    thread_local ByteBuffer buffer;
    return buffer;
}

}  // namespace

std::optional<SteadyTime> ReceiveState::LateDeadline() const {
    if (!decoder.HasPartial()) return std::nullopt;
    const int waitMs =
        decoder.HeaderComplete() ? kLateByteWaits * kLateByteWaitMs : kLateByteWaitMs;
    return lastBytes + std::chrono::milliseconds(waitMs);
}

namespace {

// Reads what has arrived into the decoder. Returns the bytes read; sets closed when a read
// saw the end of the connection.
size_t ReadArrived(net::Handle connection, PacketDecoder& decoder, int32_t blockSize,
                   bool& closed) {
    const auto block = static_cast<size_t>(std::clamp<int32_t>(blockSize, 1, kMaxReadBlock));
    const size_t budget = std::max(block, kMaxPassBytes);
    size_t total = 0;
    while (total < budget) {
        const std::span<uint8_t> space = decoder.Space(block);
        if (space.size() < block) break;  // memory is short: read again later
        const int32_t r = net::Read(connection, space.data(), static_cast<int32_t>(block));
        if (r == net::kClosed) {
            closed = true;
            break;
        }
        decoder.Commit(static_cast<size_t>(r));
        total += static_cast<size_t>(r);
        if (static_cast<size_t>(r) < block) break;
    }
    return total;
}

}  // namespace

PassResult RunReceivePass(net::Handle connection, int32_t peer, ReceiveState& state,
                          int32_t blockSize, BatchOwner& owner) {
    PassResult result;
    PacketDecoder& decoder = state.decoder;
    ByteBuffer& threadBuffer = ThreadReadBuffer();
    bool lent = decoder.Borrow(threadBuffer);

    owner.OnBatchStart(peer);
    const bool arrived = ReadArrived(connection, decoder, blockSize, result.peerClosed) > 0;
    if (arrived) state.lastBytes = Clock::now();
    std::span<uint8_t> body;
    for (;;) {
        const PacketDecoder::Result next = decoder.Next(body);
        if (next == PacketDecoder::Result::kBody) {
            owner.Dispatch(peer, body);
            continue;
        }
        if (next == PacketDecoder::Result::kBadPacket) {
            decoder.Reset();
            result.end = BatchEnd::kBadPacket;
        }
        break;
    }
    if (const auto deadline = state.LateDeadline()) {
        // A packet whose bytes came in this pass is not late, however long the dispatch of
        // the packets before it took.
        if (result.peerClosed || (!arrived && Clock::now() >= *deadline)) {
            decoder.Reset();
            result.end = BatchEnd::kReceiveError;
            owner.OnReceiveError(peer);
        } else {
            result.lateDeadline = deadline;
        }
    }
    owner.OnBatchEnd(peer);

    if (lent) {
        lent = !decoder.GiveBack(threadBuffer, kCompactBelow);
    } else if (!decoder.HasPartial() && decoder.Capacity() > threadBuffer.capacity()) {
        // A large packet was completed in the connection's own buffer: the thread keeps that
        // buffer for its next passes instead of the connection freeing it.
        decoder.Borrow(threadBuffer);
    }
    if (!lent && threadBuffer.capacity() > kKeptBufferSize) threadBuffer.Release();
    decoder.Trim(kKeptDecoderBuffer);
    return result;
}

}  // namespace orvex::protocol
