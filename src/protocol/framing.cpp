#include "protocol/framing.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "core/thread_cache.hpp"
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

// Null when even that small object cannot be had: the decoder then reads into its own buffer.
ByteBuffer* ThreadReadBuffer() noexcept {
    try {
        return &ThreadCached<ByteBuffer>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

std::optional<SteadyTime> ReceiveState::LateDeadline() const {
    if (!decoder.HasPartial() || decoder.HasWhole()) return std::nullopt;
    const int waitMs =
        decoder.HeaderComplete() ? kLateByteWaits * kLateByteWaitMs : kLateByteWaitMs;
    return lastBytes + std::chrono::milliseconds(waitMs);
}

namespace {

// Reads what has arrived into the decoder. Returns the bytes read; sets closed when a read
// saw the end of the connection, and drained when the last read came up short (nothing more
// was waiting in the socket then).
size_t ReadArrived(net::Handle connection, PacketDecoder& decoder, int32_t blockSize,
                   const std::optional<Clock::time_point>& deadline, bool& closed,
                   bool& drained) {
    const auto block = static_cast<size_t>(std::clamp<int32_t>(blockSize, 1, kMaxReadBlock));
    const size_t budget = std::max(block, kMaxPassBytes);
    size_t total = 0;
    while (total < budget && (total == 0 || !deadline || Clock::now() < *deadline)) {
        const std::span<uint8_t> space = decoder.Space(block);
        if (space.size() < block) break;  // memory is short: read again later
        const int32_t r = net::Read(connection, space.data(), static_cast<int32_t>(block));
        if (r == net::kClosed) {
            closed = true;
            break;
        }
        decoder.Commit(static_cast<size_t>(r));
        total += static_cast<size_t>(r);
        if (static_cast<size_t>(r) < block) {
            drained = true;
            break;
        }
    }
    return total;
}

enum class Stop { kNeedBytes, kTime, kBadPacket, kBudget };

// Hands out whole packets (and inflates) until the decoder needs bytes or time is up. The
// clock is read once per kPacketsPerClockRead packets, or sooner once the packets since the
// last read hold kBytesPerClockRead bytes, and after every inflation slice.
constexpr size_t kBytesPerClockRead = 64 * 1024;

Stop HandOut(PacketDecoder& decoder, int32_t peer, BatchOwner& owner,
             const std::optional<Clock::time_point>& deadline, int32_t& handedOut) {
    std::span<uint8_t> body;
    int packetsSince = 0;
    size_t bytesSince = 0;
    for (;;) {
        switch (decoder.Next(body)) {
            case PacketDecoder::Result::kBody:
                owner.Dispatch(peer, body);
                ++handedOut;
                bytesSince += body.size();
                if (++packetsSince < kPacketsPerClockRead && bytesSince < kBytesPerClockRead) {
                    continue;
                }
                break;
            case PacketDecoder::Result::kInflating:
                break;
            case PacketDecoder::Result::kNeedMore:
                return Stop::kNeedBytes;
            case PacketDecoder::Result::kBadPacket:
                return Stop::kBadPacket;
            case PacketDecoder::Result::kOverBudget:
                return Stop::kBudget;
        }
        packetsSince = 0;
        bytesSince = 0;
        if (deadline && Clock::now() >= *deadline) return Stop::kTime;
    }
}

}  // namespace

PassResult RunReceivePass(net::Handle connection, int32_t peer, ReceiveState& state,
                          int32_t blockSize, BatchOwner& owner, PassBound bound) {
    PassResult result;
    PacketDecoder& decoder = state.decoder;
    ByteBuffer* const threadBuffer = ThreadReadBuffer();
    bool lent = threadBuffer != nullptr && decoder.Borrow(*threadBuffer);
    std::optional<Clock::time_point> deadline;
    if (bound == PassBound::kTimed) deadline = Clock::now() + kMaxPassTime;

    owner.OnBatchStart(peer);
    bool arrived = false;
    bool drained = false;
    Stop stop = HandOut(decoder, peer, owner, deadline, result.packets);
    if (stop == Stop::kNeedBytes && (!deadline || Clock::now() < *deadline)) {
        if (ReadArrived(connection, decoder, blockSize, deadline, result.peerClosed, drained) >
            0) {
            arrived = true;
            state.lastBytes = Clock::now();
        }
        stop = HandOut(decoder, peer, owner, deadline, result.packets);
    }
    if (stop == Stop::kBadPacket) {
        decoder.Reset();
        result.end = BatchEnd::kBadPacket;
    }
    result.waitingForBudget = stop == Stop::kBudget;
    // Due again at once while whole packets wait in the decoder (not for their budget), or
    // when time ran out on a partial packet before the socket was read dry (its late bytes
    // may be there). Bytes still in the socket otherwise wake the poller once the connection
    // is re-armed, and a partial packet read dry is left to the late-byte rule.
    const bool dueNow = (stop != Stop::kBudget && decoder.HasWhole()) ||
                        (stop == Stop::kTime && decoder.HasPartial() && !drained);
    if (dueNow) {
        result.lateDeadline = Clock::now();  // due at once, after the other connections
    } else if (const auto late = state.LateDeadline()) {
        // A packet whose bytes came in this pass is not late, however long the dispatch of
        // the packets before it took.
        if (result.peerClosed || (!arrived && Clock::now() >= *late)) {
            decoder.Reset();
            result.end = BatchEnd::kReceiveError;
            owner.OnReceiveError(peer);
        } else {
            result.lateDeadline = late;
        }
    }
    owner.OnBatchEnd(peer);

    if (threadBuffer != nullptr) {
        if (lent) {
            lent = !decoder.GiveBack(*threadBuffer, kCompactBelow);
        } else if (!decoder.HasPartial() && decoder.Capacity() > threadBuffer->capacity()) {
            // A large packet was completed in the connection's own buffer: the thread keeps
            // that buffer for its next passes instead of the connection freeing it.
            decoder.Borrow(*threadBuffer);
        }
        if (!lent && threadBuffer->capacity() > kKeptBufferSize) threadBuffer->Release();
    }
    decoder.Trim(kKeptDecoderBuffer);
    return result;
}

}  // namespace orvex::protocol
