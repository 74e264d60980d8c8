// Packet framing over a connection: the receive pass that feeds the bytes that have arrived on a connection to its decoder and
// hands each whole body to the owner.
//
// Late bytes. A packet that has begun to arrive waits in its connection's decoder; the pass
// never waits for the rest, so the thread that serves many connections goes on with the
// others. The owner runs a pass again when more bytes arrive, or at the deadline the pass
// returned: a packet whose header is incomplete is given up kLateByteWaitMs after its last
// byte arrived, a packet whose body is incomplete kLateByteWaits x kLateByteWaitMs after it
// (6 waits of 8 ms that brought nothing), and at once when the peer closed the connection.
// A packet given up is a receive error for the owner; its bytes are dropped.
//
// Fair share. A pass works at most kMaxPassTime (and reads at most kMaxPassBytes): it first
// hands out what earlier passes left, reads only when nothing whole is left, and stops when
// its time is up, inflation of a large packet included. Whatever whole packets it leaves are
// due at once (lateDeadline = now): the owner serves its other connections and runs the
// next pass. A connection whose next packet waits for its inflation budget is left alone
// (waitingForBudget): the owner does not watch it for data until charges are released, so
// its sender is held back by TCP.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "net/socket.hpp"
#include "protocol/packet_decoder.hpp"
#include "protocol/packet_encoder.hpp"

namespace orvex::protocol {

inline constexpr int32_t kDefaultReceiveBlockSize = 524288;

// Block reads never ask for more than this at once, whatever block size the owner set.
inline constexpr int32_t kMaxReadBlock = 64 * 1024 * 1024;

// One pass reads at most this many bytes (and at least one block) before it hands out the
// packets; what is left is read by the next pass, after the owner served its other
// connections.
inline constexpr size_t kMaxPassBytes = 8 * 1024 * 1024;
// One pass works at most about this long before the owner serves its other connections.
inline constexpr std::chrono::microseconds kMaxPassTime{2000};
// The pass reads the clock once per this many small packets (and after every large one and
// every inflation slice), so that a stream of tiny messages does not pay a clock read each:
// a pass may hand out this many packets more than kMaxPassTime alone would allow.
inline constexpr int kPacketsPerClockRead = 16;

// A connection whose peer accepts no byte for this long while packets wait for it has
// stalled (see Connection).
inline constexpr int kWriteStallLimitMs = 5000;

inline constexpr int kLateByteWaitMs = 8;
inline constexpr int kLateByteWaits = 6;

// The owner (master or slave) of a connection's receive passes.
class BatchOwner {
  public:
    virtual ~BatchOwner() = default;
    // Called first and last in every pass (running flags, hold flags, wake-ups).
    virtual void OnBatchStart(int32_t peer) { (void)peer; }
    virtual void OnBatchEnd(int32_t peer) { (void)peer; }
    // One complete body (decompressed when it arrived compressed; a compressed body that
    // could not be inflated arrives as it is, with command 255). The bytes belong to the
    // decoder and are valid only during the call; the owner may modify them in place.
    virtual void Dispatch(int32_t peer, std::span<uint8_t> body) = 0;
    // A packet stayed incomplete (or its peer closed in the middle of it); it was dropped.
    virtual void OnReceiveError(int32_t peer) = 0;
};

using SteadyTime = std::chrono::steady_clock::time_point;

// What one connection keeps between receive passes.
struct ReceiveState {
    PacketDecoder decoder;
    SteadyTime lastBytes{};  // when the last bytes of the packet in progress arrived

    // When the packet in progress is given up unless more of it arrives; nullopt when no
    // packet is in progress.
    std::optional<SteadyTime> LateDeadline() const;
};

enum class BatchEnd {
    kComplete,      // every byte read was dispatched (a partial packet may wait for the rest)
    kBadPacket,     // bad magic or impossible body length: the rest was dropped quietly
    kReceiveError,  // a packet was given up and reported to the owner
};

struct PassResult {
    BatchEnd end = BatchEnd::kComplete;
    // Set when a packet waits for late bytes, or whole packets wait (then it is now): run a
    // pass again by then even without data.
    std::optional<SteadyTime> lateDeadline;
    bool peerClosed = false;        // a read saw the end of the connection
    bool waitingForBudget = false;  // the next packet waits for its inflation budget
    int32_t packets = 0;            // whole packets handed out
};

enum class PassBound {
    kTimed,         // at most kMaxPassTime
    kUntilDrained,  // everything that has arrived (the peer has closed: nothing will follow)
};

// One receive pass over `connection`: hands out the whole packets that earlier passes left,
// then reads what has arrived (blocks of `blockSize` bytes until a read returns less or
// kMaxPassBytes were read) and hands out its whole packets, within its time bound; gives up
// a packet whose late bytes did not come in time. Never waits.
PassResult RunReceivePass(net::Handle connection, int32_t peer, ReceiveState& state,
                          int32_t blockSize, BatchOwner& owner,
                          PassBound bound = PassBound::kTimed);

}  // namespace orvex::protocol
