// Receiving streams that other masters relay to this one through a slave.
//
// A stream job request (161) creates a RelayedStream, enters it in the slot's stream map under
// its stream id (the sending master's number on the slave) and starts the relay handler in a
// thread of its own; blocks (162) and the end (163) are matched to it through the map. The
// stream's data is written only under incomingStreamsLock_, which Orvex_Master_FreeStream also
// takes, so a stream freed while it was still being received is never written again.
#include <system_error>

#include "master/master.hpp"
#include "params/parameter_block.hpp"
#include "protocol/messages.hpp"

namespace orvex {

namespace proto = protocol;

void Master::HandleRelayStart(SlaveSlot& slot, int32_t slave, std::span<const uint8_t> body) {
    auto request = proto::ParseJobRequest(body);
    if (!request) return;
    const int32_t streamId = request->head.jobId;
    const int32_t size = request->head.streamSize;
    const bool acceptable = size <= kMaxStreamSize && RunningRelayHandlers() < kMaxRelayHandlers;
    BlockPtr<> buffer = acceptable && size > 0 ? MakeBlock(size) : nullptr;
    if (!acceptable || (size > 0 && !buffer)) {
        // Larger than any stream is allowed to be, no room for it, or too many handlers still
        // running: refuse it as a missing target, before anything is kept.
        SendToSlave(slot, proto::BuildStreamAck(streamId, 0, 0));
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
        std::scoped_lock guard(incomingStreamsLock_);
        // A stream id still receiving belongs to a stream its sender gave up: it has failed.
        if (RelayedStream* previous = slot.streamMap.Lookup(streamId)) {
            previous->inMap = false;
            previous->assembler.Fail();
        }
        slot.streamMap.Store(streamId, record.get());
        incomingStreams_.emplace(stream, std::move(record));
    }
    StartRelayHandler(slave, streamId, std::move(request->name), std::move(params), stream);
    SendToSlave(slot, proto::BuildStreamAck(streamId, 1, 0));
}

void Master::HandleRelayBlock(SlaveSlot& slot, std::span<const uint8_t> body) {
    const auto parsed = proto::ParseStreamBlock(body);
    if (!parsed) return;
    const int32_t streamId = parsed->target;
    const proto::CheckedBlock block(*parsed);  // the CRC is computed outside the lock
    proto::StreamAssembler::BlockOutcome outcome;
    {
        std::scoped_lock guard(incomingStreamsLock_);
        RelayedStream* record = slot.streamMap.Lookup(streamId);
        if (record == nullptr) return;  // no such stream: the block is ignored
        outcome = record->assembler.StoreBlock(block);
        if (outcome.canceled) {
            slot.streamMap.Store(streamId, nullptr);
            record->inMap = false;
        }
    }
    SendToSlave(slot,
                proto::BuildStreamAck(streamId, outcome.stored ? 1 : 0, outcome.canceled ? 1 : 0));
}

void Master::HandleRelayEnd(SlaveSlot& slot, std::span<const uint8_t> body) {
    const auto end = proto::ParseStreamEnd(body);
    if (!end) return;
    const int32_t streamId = end->target;
    bool ok = false;
    {
        std::scoped_lock guard(incomingStreamsLock_);
        RelayedStream* record = slot.streamMap.Lookup(streamId);
        if (record == nullptr) return;
        ok = record->assembler.End(end->crc, end->cancel);
        slot.streamMap.Store(streamId, nullptr);
        record->inMap = false;
    }
    // An end without a CRC (a cancel, or a sender that gave up) is not answered.
    if (end->crc != 0) SendToSlave(slot, proto::BuildStreamAck(streamId, ok ? 1 : 0, 0));
}

void Master::StartRelayHandler(int32_t slave, int32_t streamId, Text name, ParameterListPtr params,
                               OrvexReceivedStream* stream) {
    ReapRelayThreads(false);
    std::scoped_lock guard(relayThreadsLock_);
    RelayThread& entry = relayThreads_.emplace_back();
    try {
        entry.thread = std::thread([this, &entry, slave, streamId, name = std::move(name),
                                    params = std::move(params), stream]() mutable {
            relayHandler_(Handle(), slave, streamId, name.c_str(), HandleOf(params.get()), stream);
            params.reset();
            entry.done = true;
        });
    } catch (const std::system_error&) {
        // No thread for the handler: the stream is received all the same and waits for
        // Orvex_Master_FreeStream or DeInit.
        relayThreads_.pop_back();
    }
}

size_t Master::RunningRelayHandlers() {
    ReapRelayThreads(false);
    std::scoped_lock guard(relayThreadsLock_);
    return relayThreads_.size();
}

// Joins relay handler threads: those that have finished, or with `all` every one (DeInit).
void Master::ReapRelayThreads(bool all) {
    std::list<RelayThread> finished;
    {
        std::scoped_lock guard(relayThreadsLock_);
        for (auto it = relayThreads_.begin(); it != relayThreads_.end();) {
            const auto next = std::next(it);
            if (all || it->done.load()) finished.splice(finished.end(), relayThreads_, it);
            it = next;
        }
    }
    for (RelayThread& entry : finished) {
        if (entry.thread.joinable()) entry.thread.join();
    }
}

// DeInit: nothing will arrive for streams still being received; a handler that waits for
// its stream sees it fail.
void Master::FailUnfinishedStreams() {
    std::scoped_lock guard(incomingStreamsLock_);
    for (auto& [stream, record] : incomingStreams_) {
        if (!record->inMap) continue;
        record->inMap = false;
        if (SlaveSlot* slot = connections_.At(record->slave))
            slot->streamMap.Store(record->streamId, nullptr);
        record->assembler.Fail();
    }
}

int32_t Master::FreeStream(OrvexReceivedStream* stream) {
    std::unique_ptr<RelayedStream> record;
    {
        std::scoped_lock guard(incomingStreamsLock_);
        const auto found = incomingStreams_.find(stream);
        if (found == incomingStreams_.end()) return 0;  // not one of ours (or freed before)
        record = std::move(found->second);
        incomingStreams_.erase(found);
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
