// Connection: one peer connection of a master or a slave, with its ordered outbox and the
// state its receive passes keep.
//
// Design notes.
//
// Sending. Every message is framed into the outbox in call order, and the outbox is written
// by whichever thread holds the writer role: the thread whose Send found nobody writing first
// writes with non-blocking calls, directly from the caller's bytes when nothing else is
// queued (no copy) or everything queued at once; when the socket cannot take more, the rest
// is handed to the owner's SendWorker, which waits for the socket on behalf of all its full
// connections. So no thread but the send worker ever blocks on a slow peer, messages never
// overtake each other, many small messages leave in one write, and an idle connection costs
// no thread. Sends made inside a receive pass may be deferred and written together when the
// pass ends (Flush).
//
// Compression happens when queued messages are taken for writing, with the settings of that
// moment; each message is compressed on its own, as its own packet.
//
// Failed writes. A connection error drops what is queued and shuts the connection down (the
// thread that polls the connection then sees it close). A peer that takes no byte for the
// stall limit: when the write stopped between two packets, the packets not yet written go to
// the owner's StallHandler (the slave queues them again later); without a handler, or when
// it stopped inside a packet (the byte stream is broken for good), the connection is shut
// down.
//
// Outbox accounting. The connection counts the bytes queued for the peer and not yet written
// (a batch counts until all of it is written or given up), so that its owner can stop taking
// work from a peer while too much waits for it or for another peer (back-pressure), and is
// told when the count has dropped to its low mark again (WatchOutbox).
//
// Descriptor lifetime. The descriptor is closed only when the Connection is destroyed, that
// is when its last holder (the polling thread's table, a receive pass, a queued job, a resend
// entry, the send worker) lets go of it. Closing before that only shuts the connection down,
// so a descriptor number is never reused while anything of this connection may still use it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "net/socket.hpp"
#include "protocol/framing.hpp"

namespace orvex::protocol {

class Connection;
class SendWorker;

// Compression settings shared by all connections of an owner; changed at any time.
class SendSettings {
  public:
    void SetCompression(int32_t threshold, int32_t level) {
        packed_.store(static_cast<uint64_t>(static_cast<uint32_t>(threshold)) << 32 |
                      static_cast<uint32_t>(level));
    }
    CompressionSettings Compression() const {
        const uint64_t packed = packed_.load();
        return {static_cast<int32_t>(packed >> 32), static_cast<int32_t>(packed & 0xFFFFFFFFu)};
    }

  private:
    // Threshold in the high half, level in the low half: one atomic word, so that a sender
    // never reads a threshold and a level from two different settings.
    std::atomic<uint64_t> packed_{0};
};

// Takes the bodies of whole packets that a stalled peer did not take (see Connection).
class StallHandler {
  public:
    virtual ~StallHandler() = default;
    virtual void Unsent(std::weak_ptr<Connection> connection, std::vector<uint8_t> body) = 0;
};

// Messages one thread gathers for a connection and queues together (Connection::QueueAll):
// one lock for all of them instead of one each. Kept framed, in the order added.
class GatheredPackets {
  public:
    // False (and nothing added) when the body is too large for a packet.
    bool Add(std::span<const uint8_t> head, std::span<const uint8_t> tail = {});
    bool IsEmpty() const { return sizes_.empty(); }
    size_t Bytes() const { return framed_.size(); }

  private:
    friend class Connection;
    std::vector<uint8_t> framed_;  // header and body of each packet, one after the other
    std::vector<size_t> sizes_;    // each packet's header + body size
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // Takes the descriptor over. `stalls` may be null (a stalled peer is then cut off).
    Connection(net::Handle handle, const SendSettings& settings, SendWorker& worker,
               StallHandler* stalls);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    net::Handle Handle() const { return handle_; }
    // False once the connection was closed or failed: sends are dropped.
    bool IsOpen() const { return open_.load(std::memory_order_acquire); }

    // Who writes a packet that Send queues while no other thread is writing.
    enum class Delivery {
        kNow,       // the calling thread, at once
        kDeferred,  // nobody yet: the caller (a receive pass) calls Flush later
        // the send worker, so that the caller goes on at once and packets that other threads
        // queue meanwhile leave in the same write (a busy worker pool's results)
        kBySendWorker,
    };

    // Queues the body head + tail as one packet. False when the message was dropped
    // (connection closed, or a body too large for a packet).
    bool Send(std::span<const uint8_t> head, std::span<const uint8_t> tail = {},
              Delivery delivery = Delivery::kNow);
    // Like Send, for a caller that may block (an application thread that waits for the
    // peer's answer anyway, as a stream transfer does): while nothing else is queued it
    // writes straight from the caller's bytes and waits for the socket itself, instead of
    // copying what does not fit and handing it to the send worker.
    bool SendAndWait(std::span<const uint8_t> head, std::span<const uint8_t> tail = {});
    // Queues every packet of `packets` in order, as deferred sends (Flush writes them), under
    // one lock, and empties it; false when they were dropped (connection closed).
    bool QueueAll(GatheredPackets& packets);
    // Starts writing what deferred sends left queued.
    void Flush();

    // Drops later sends. With drainFirst, what is queued is still written and the sending
    // direction is shut down after it (the owner keeps reading what the peer still sends);
    // otherwise the connection is shut down at once and queued messages are lost.
    // A non-empty lastBody is queued in the same step, so it is the last message the peer
    // gets: nothing another thread sends meanwhile can follow it.
    void Close(bool drainFirst, std::span<const uint8_t> lastBody = {});

    // Waits until everything queued has been written (or given up), at most until deadline.
    bool WaitDrained(std::chrono::steady_clock::time_point deadline);

    // Makes a waiting write give up at the send worker's next look.
    void Abort() { abort_.store(true); }

    // Bytes queued for the peer and not yet written (see Outbox accounting).
    size_t OutboxBytes() const { return outboxBytes_.load(std::memory_order_acquire); }
    // `onRoom` runs each time OutboxBytes drops from above lowMark to lowMark or below, in the
    // thread that wrote or dropped the bytes, with no lock of this connection held. Set it
    // before the connection is shared.
    void WatchOutbox(size_t lowMark, std::function<void()> onRoom) {
        outboxLowMark_ = lowMark;
        onRoom_ = std::move(onRoom);
    }

    // Whole bodies that the owner has read from the peer but holds back (each after its
    // 4-byte length, from heldBegin on), to be handled before anything read later. Touched
    // only by the thread that runs this connection's receive passes, like `receive`.
    std::vector<uint8_t> heldInput;
    size_t heldBegin = 0;

    // Receiving: the packet in progress between receive passes. Touched only by the pass
    // running on this connection (one at a time: `receiving` is set while it runs).
    ReceiveState receive;
    std::atomic<bool> receiving{false};

  private:
    friend class SendWorker;

    struct Record {
        size_t begin;  // offset of the packet header in its buffer
        size_t size;   // header + body
    };
    enum class Progress { kDrained, kFull, kFailed };

    void QueueLocked(std::span<const uint8_t> head, std::span<const uint8_t> tail);
    bool Submit(std::span<const uint8_t> head, std::span<const uint8_t> tail, Delivery delivery,
                bool wait);
    bool WriteDirect(std::span<const uint8_t> head, std::span<const uint8_t> tail, bool wait);
    void WriteOrHandOver();
    Progress WriteAvailable();
    bool TakeBatch();
    void PrepareWire();
    void WriteFailed(bool connectionFailed);
    void StopWriting();
    // Takes `bytes` off the outbox count; true when that crossed the low mark (call
    // NotifyRoom then, with lock_ free).
    bool Uncount(size_t bytes);
    void NotifyRoom() {
        if (onRoom_) onRoom_();
    }
    // Send worker: writes what the socket takes now; true when the writer role was given up
    // (drained, failed, or stalled past the limit).
    bool ContinueWriting(std::chrono::steady_clock::time_point now);

    const net::Handle handle_;
    const SendSettings& settings_;
    SendWorker& worker_;
    StallHandler* const stalls_;
    // False once the connection failed or was closed: senders on any thread see it without
    // the outbox lock.
    std::atomic<bool> open_{true};
    // Set by Abort (a stall past the limit, a close): the writer gives up at its next step.
    std::atomic<bool> abort_{false};
    // Bytes queued and not yet written; changed under the outbox lock, read without it by the
    // back-pressure checks of the receiving side.
    std::atomic<size_t> outboxBytes_{0};
    size_t outboxLowMark_ = 0;
    std::function<void()> onRoom_;

    // Guards pending_, pendingRecords_, writing_ and shutdownWhenDrained_.
    std::mutex lock_;
    std::condition_variable drained_;  // writing_ became false
    std::vector<uint8_t> pending_;     // framed plain packets waiting to be written
    std::vector<Record> pendingRecords_;
    bool writing_ = false;  // a thread holds the writer role
    bool shutdownWhenDrained_ = false;

    // Writer state: touched only by the thread that holds the writer role. The role passes
    // between threads through lock_ or through the send worker's queue.
    std::vector<uint8_t> batch_;  // plain packets taken from pending_
    std::vector<Record> batchRecords_;
    std::vector<uint8_t> compressed_;  // wire form of batch_ when compression applies
    std::vector<size_t> wireEnds_;     // where each record ends in the wire form
    std::span<const uint8_t> wire_;
    size_t written_ = 0;
    size_t batchCounted_ = 0;  // bytes of batch_ still in outboxBytes_
    std::chrono::steady_clock::time_point lastProgress_{};
};

}  // namespace orvex::protocol
