// Receiving streams that other masters relay to this one through a slave (see the header).
#include <system_error>

#include "master/relay_receiver.hpp"
#include "params/parameter_block.hpp"
#include "protocol/messages.hpp"

namespace orvex {

namespace proto = protocol;

RelayReceiver::RelayReceiver(RelayHandler handler, OrvexMaster* master,
                             SlaveConnections& connections, SlaveSender& sender)
    : handler_(handler), master_(master), connections_(connections), sender_(sender) {}

void RelayReceiver::HandleStart(SlaveSlot& slot, int32_t slave, std::span<const uint8_t> body) {
    auto request = proto::ParseJobRequest(body);
    if (!request) return;
    const int32_t streamId = request->head.jobId;
    const int32_t size = request->head.streamSize;
    const bool acceptable = size <= kMaxStreamSize && RunningHandlers() < kMaxHandlers;
    BlockPtr<> buffer = acceptable && size > 0 ? MakeBlock(size) : nullptr;
    if (!acceptable || (size > 0 && !buffer)) {
        // Larger than any stream is allowed to be, no room for it, or too many handlers still
        // running: refuse it as a missing target, before anything is kept.
        sender_.Send(slot, proto::BuildStreamAck(streamId, 0, 0));
        return;
    }
    auto record = std::make_unique<RelayedStream>(std::move(buffer), size);
    record->stream.listEntry = record.get();
    record->slave = slave;
    record->streamId = streamId;
    record->inMap = true;

    ParameterListPtr params = DecodeParameters(request->params);
    if (params && params->Count() == 0) params.reset();  // a list without values is passed as 0
    OrvexReceivedStream* stream = &record->stream;
    {
        std::scoped_lock guard(streamsLock_);
        // A stream id still receiving belongs to a stream its sender gave up: it has failed.
        if (RelayedStream* previous = slot.streamMap.Lookup(streamId)) {
            previous->inMap = false;
            previous->assembler.Fail();
        }
        slot.streamMap.Store(streamId, record.get());
        streams_.emplace(stream, std::move(record));
    }
    StartHandler(slave, streamId, std::move(request->name), std::move(params), stream);
    sender_.Send(slot, proto::BuildStreamAck(streamId, 1, 0));
}

void RelayReceiver::HandleBlock(SlaveSlot& slot, std::span<const uint8_t> body) {
    const auto parsed = proto::ParseStreamBlock(body);
    if (!parsed) return;
    const int32_t streamId = parsed->target;
    const proto::CheckedBlock block(*parsed);  // the CRC is computed outside the lock
    proto::StreamAssembler::BlockOutcome outcome;
    {
        std::scoped_lock guard(streamsLock_);
        RelayedStream* record = slot.streamMap.Lookup(streamId);
        if (record == nullptr) return;  // no such stream: the block is ignored
        outcome = record->assembler.StoreBlock(block);
        if (outcome.canceled) {
            slot.streamMap.Store(streamId, nullptr);
            record->inMap = false;
        }
    }
    sender_.Send(slot,
                proto::BuildStreamAck(streamId, outcome.stored ? 1 : 0, outcome.canceled ? 1 : 0));
}

void RelayReceiver::HandleEnd(SlaveSlot& slot, std::span<const uint8_t> body) {
    const auto end = proto::ParseStreamEnd(body);
    if (!end) return;
    const int32_t streamId = end->target;
    bool ok = false;
    {
        std::scoped_lock guard(streamsLock_);
        RelayedStream* record = slot.streamMap.Lookup(streamId);
        if (record == nullptr) return;
        ok = record->assembler.End(end->crc, end->cancel);
        slot.streamMap.Store(streamId, nullptr);
        record->inMap = false;
    }
    // An end without a CRC (a cancel, or a sender that gave up) is not answered.
    if (end->crc != 0) sender_.Send(slot, proto::BuildStreamAck(streamId, ok ? 1 : 0, 0));
}

void RelayReceiver::StartHandler(int32_t slave, int32_t streamId, Text name, ParameterListPtr params,
                               OrvexReceivedStream* stream) {
    ReapThreads(false);
    std::scoped_lock guard(threadsLock_);
    HandlerThread& entry = threads_.emplace_back();
    try {
        entry.thread = std::thread([this, &entry, slave, streamId, name = std::move(name),
                                    params = std::move(params), stream]() mutable {
            handler_(master_, slave, streamId, name.c_str(), HandleOf(params.get()), stream);
            params.reset();
            entry.done = true;
        });
    } catch (const std::system_error&) {
        // No thread for the handler: the stream is received all the same and waits for
        // Orvex_Master_FreeStream or DeInit.
        threads_.pop_back();
    }
}

size_t RelayReceiver::RunningHandlers() {
    ReapThreads(false);
    std::scoped_lock guard(threadsLock_);
    return threads_.size();
}

// Joins relay handler threads: those that have finished, or with `all` every one (DeInit).
void RelayReceiver::ReapThreads(bool all) {
    std::list<HandlerThread> finished;
    {
        std::scoped_lock guard(threadsLock_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            const auto next = std::next(it);
            if (all || it->done.load()) finished.splice(finished.end(), threads_, it);
            it = next;
        }
    }
    for (HandlerThread& entry : finished) {
        if (entry.thread.joinable()) entry.thread.join();
    }
}

void RelayReceiver::Stop() {
    FailUnfinished();
    ReapThreads(true);
}

// DeInit: nothing will arrive for streams still being received; a handler that waits for
// its stream sees it fail.
void RelayReceiver::FailUnfinished() {
    std::scoped_lock guard(streamsLock_);
    for (auto& [stream, record] : streams_) {
        if (!record->inMap) continue;
        record->inMap = false;
        if (SlaveSlot* slot = connections_.At(record->slave))
            slot->streamMap.Store(record->streamId, nullptr);
        record->assembler.Fail();
    }
}

int32_t RelayReceiver::Free(OrvexReceivedStream* stream) {
    std::unique_ptr<RelayedStream> record;
    {
        std::scoped_lock guard(streamsLock_);
        const auto found = streams_.find(stream);
        if (found == streams_.end()) return 0;  // not one of ours (or freed before)
        record = std::move(found->second);
        streams_.erase(found);
        if (record->inMap) {
            // Still receiving: later blocks must not find it.
            if (SlaveSlot* slot = connections_.At(record->slave)) {
                slot->streamMap.Store(record->streamId, nullptr);
            }
        }
    }
    return 0;  // the record and its buffer are freed here, outside the lock
}

}  // namespace orvex
