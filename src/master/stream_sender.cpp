// Sending a stream: stop-and-wait blocks, each CRC-checked and acknowledged by the receiver,
// then a stream end with the CRC-32 of the whole stream.
//
// Acknowledgement waits block on the slot's ackSignal with the stream time-out; the dispatch
// stores ackOk_/ackRefused_ before raising it. The retry pauses of 8 ms give a receiver that
// failed time to recover.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/crc32.hpp"
#include "master/stream_sender.hpp"
#include "protocol/messages.hpp"

namespace orvex {
namespace {

constexpr const char* kDoJob = "Orvex_Master_DoJob";
constexpr int32_t kDefaultStreamBlockSize = 262144;
constexpr int32_t kCrcErrorsBeforeShrink = 5;  // the counter must exceed this
constexpr int32_t kSmallestShrinkingBlock = 128;
constexpr int kRetryPauseMs = 8;

void RetryPause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
}

}  // namespace

StreamSender::StreamSender(SlaveSender& sender, LastError& lastError,
                           const WaitSettings& settings, const std::atomic<bool>& stopping,
                           OrvexMaster* master)
    : sender_(sender), lastError_(lastError), settings_(settings), stopping_(stopping),
      master_(master) {}

StreamSender::Transfer::Transfer(StreamSender& sender, SlaveSlot& slot)
    : sender_(sender), guard_(sender.transferLock_), outerSending_(sender.sending_.exchange(true)) {
    while (slot.ackSignal.TryWait()) {
    }  // no acknowledgement left from an earlier transfer counts for this one
}

StreamSender::Transfer::~Transfer() {
    sender_.sending_ = outerSending_;
}

void StreamSender::HandleAck(SlaveSlot& slot, std::span<const uint8_t> body) {
    const auto ack = protocol::ParseStreamAck(body);
    if (!ack) return;
    ackOk_ = ack->ok;
    ackRefused_ = ack->cancel;
    slot.ackSignal.Signal();
}

void StreamSender::FailPendingAck(SlaveSlot& slot) {
    if (!sending_.load()) return;
    ackOk_ = 0;
    ackRefused_ = 0;
    slot.ackSignal.Signal();
}

void StreamSender::PeerClosed(SlaveSlot& slot) {
    if (sending_.load()) slot.ackSignal.Signal();
}

bool StreamSender::WaitForAck(SlaveSlot& slot) {
    // Nothing answers a slot without a connection, or one whose slave closed the connection
    // (the transfer cannot go on, whatever came before the close); do not wait for the
    // time-out. The network thread raises ackSignal when it sees the close.
    const auto gone = [&] { return stopping_.load() || slot.peerClosed.load(); };
    if (gone()) return false;
    if (slot.ackSignal.TryWait()) return !gone();
    if (!slot.connected.load()) return false;
    return slot.ackSignal.WaitFor(std::max(settings_.timeoutMs.load(), 0)) && !gone();
}

void StreamSender::SendEnd(SlaveSlot& slot, int32_t target, uint32_t crc, int32_t cancel) {
    const auto end = protocol::BuildStreamEnd(target, crc, cancel);
    sender_.Send(slot, end);
}

bool StreamSender::Run(SlaveSlot& slot, int32_t slave, const JobOrder& order) {
    if (!WaitForAck(slot)) {
        lastError_.Set(kDoJob, "could not init stream");
        return false;
    }
    if (ackOk_.load() == 0) {
        // A stream for the slave itself has no target to miss: the slave refused its size
        // (above its limit, or more than its stream memory allows now).
        lastError_.Set(kDoJob, ackRefused_.load() != 0
                                   ? "you are not allowed to send streams via this slave"
                               : order.target != 0
                                   ? "stream target not found"
                                   : "stream refused by the slave (size or memory limit)");
        return false;
    }
    return TransferBlocks(slot, slave, order);
}

bool StreamSender::TransferBlocks(SlaveSlot& slot, int32_t slave, const JobOrder& order) {
    const int32_t size = order.streamSize;
    const int32_t target = order.target;
    int32_t blockSize = order.blockSize > 0 ? order.blockSize : kDefaultStreamBlockSize;
    int32_t offset = 0;
    int32_t sendFailures = 0;
    int32_t ackTimeouts = 0;
    int32_t crcErrors = 0;
    uint32_t streamCrc = 0;  // CRC-32 of the acknowledged part, extended block by block
    const auto abort = [&](const char* reason) {
        SendEnd(slot, target, 0, 0);
        lastError_.Set(kDoJob, reason);
        return false;
    };
    // The CRC of the block after the one in flight is computed while the receiver checks
    // the one in flight, so the sender's CRC work stays out of the round trip.
    struct {
        int32_t offset = -1;
        int32_t length = 0;
        uint32_t crc = 0;
    } prepared;
    const auto blockCrc = [&](int32_t at, int32_t length) {
        if (prepared.offset != at || prepared.length != length) {
            prepared = {at, length, Crc32(order.streamData + at, static_cast<size_t>(length))};
        }
        return prepared.crc;
    };
    while (offset < size) {
        const int32_t chunk = std::min(blockSize, size - offset);
        const std::span<const uint8_t> data(order.streamData + offset, static_cast<size_t>(chunk));
        const uint32_t crc = blockCrc(offset, chunk);
        const auto head = protocol::BuildStreamBlockHead(target, offset, crc);
        if (sender_.SendBlock(slot, head, data) == -1) {
            if (sendFailures > settings_.retries.load()) return abort("error while sending data");
            RetryPause();
            ++sendFailures;
            continue;
        }
        sendFailures = 0;
        if (offset + chunk < size)
            blockCrc(offset + chunk, std::min(blockSize, size - offset - chunk));
        if (!WaitForAck(slot)) {
            if (ackTimeouts > settings_.retries.load()) {
                return abort("error while sending data, timeout reached");
            }
            RetryPause();
            ++ackTimeouts;
            continue;
        }
        ackTimeouts = 0;
        if (ackRefused_.load() != 0) {
            lastError_.Set(kDoJob, "stream canceled by other side");
            return false;
        }
        if (ackOk_.load() == 0) {
            if (crcErrors <= kCrcErrorsBeforeShrink) {
                ++crcErrors;
                RetryPause();
            } else if (blockSize > kSmallestShrinkingBlock) {
                blockSize = static_cast<int32_t>(static_cast<int64_t>(blockSize) * 3 / 4);
            } else {
                return abort("error while sending data, too many crc errors");
            }
            continue;
        }
        crcErrors = 0;
        streamCrc = static_cast<uint32_t>(crc32_combine(streamCrc, crc, chunk));
        offset += chunk;
        if (order.progress != nullptr &&
            order.progress(master_, slave, size, offset, order.progressUserData) == 0) {
            SendEnd(slot, target, 0, 1);
            lastError_.Set(kDoJob, "stream canceled by callback");
            return false;
        }
    }
    SendEnd(slot, target, streamCrc, 0);
    // An empty stream has the CRC 0, which the receiver reads as "no check": there is no
    // verdict to wait for.
    if (size == 0) return true;
    if (WaitForAck(slot) && ackOk_.load() == 0) {
        // A refusal here: the job let go of the stream before its end.
        lastError_.Set(kDoJob, ackRefused_.load() != 0 ? "stream canceled by other side"
                                                 : "mayor crc error");
        return false;
    }
    return true;
}

}  // namespace orvex
