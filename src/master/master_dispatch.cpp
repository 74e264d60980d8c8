// The master's receive dispatch: what each slave-to-master message does.
//
// Every body goes through a parser that checks its length first; a body shorter than the
// words its command reads is ignored, never read past its end.
#include <cstring>

#include "core/memory.hpp"
#include "master/master.hpp"
#include "protocol/messages.hpp"

namespace orvex {

namespace proto = protocol;

void Master::Dispatch(int32_t slave, std::span<uint8_t> body) {
    DispatchFor(connections_.At(slave), slave, body);
}

void Master::DispatchFor(SlaveSlot* slot, int32_t slave, std::span<uint8_t> body) {
    const auto command = proto::ReadCommand(body);
    if (slot == nullptr || !command) return;
    switch (*command) {
        case proto::kTypeJobList:
        case proto::kTypeJobCount:
        case proto::kTypeWorkerCount:
        case proto::kTypePingEcho:
            queries_.StoreReply(*slot, body, *command);
            return;
        case proto::kTypeStatus:
            HandleStatus(*slot, slave, body);
            return;
        case proto::kTypeStreamAck:
            if (proto::IsGoodbye(body)) {
                const bool removed = Disconnect(slave);
                queues_.Route({slave, 0, kEventGoodbye, nullptr, 0}, removed);
                if (removed) LoseJobsOf(slave);
            } else {
                streams_.HandleAck(*slot, body);
            }
            return;
        case proto::kCmdStreamJobRequest:
            relays_.HandleStart(*slot, slave, body);
            return;
        case proto::kCmdStreamBlock:
            relays_.HandleBlock(*slot, body);
            return;
        case proto::kCmdStreamEnd:
            relays_.HandleEnd(*slot, body);
            return;
        default:
            queues_.Route({slave, 0, kEventUnknownMessage, nullptr, 0});
            return;
    }
}

void Master::HandleStatus(SlaveSlot& slot, int32_t slave, std::span<const uint8_t> body) {
    const auto notice = proto::ParseStatusNotice(body);
    if (!notice) return;
    const int32_t code = notice->code;
    if (code < kFirstSlaveEvent) {
        HandleJobEvent(slave, code, notice->jobId, body);
        return;
    }
    // The slave removed this master: the slot is gone before the application hears of it.
    const bool removed = code == proto::kStatusRemoved && Disconnect(slave);
    queues_.Route({slave, notice->jobId, code, nullptr, 0}, removed);
    if (removed) LoseJobsOf(slave);
    if (code == proto::kStatusReceiveFailed) {
        // The slave lost a message of ours: a query that waits gets no reply, and a stream
        // block that waits counts as failed.
        queries_.Wake(slot);
        streams_.FailPendingAck(slot);
    }
}

void Master::HandleJobEvent(int32_t slave, int32_t code, int32_t jobId,
                            std::span<const uint8_t> body) {
    MasterEvent event{slave, jobId, code, nullptr, 0};
    if (code == proto::kStatusResult || code == proto::kStatusMessage) {
        const auto payload = proto::ParseJobPayload(body);
        if (!payload) return;  // its size runs past the body
        if (!payload->data.empty()) {
            event.memory = AllocateBlock(static_cast<int64_t>(payload->data.size()));
            if (event.memory != nullptr) {
                std::memcpy(event.memory, payload->data.data(), payload->data.size());
                event.memorySize = static_cast<int32_t>(payload->data.size());
            }
        }
    }
    const auto job = jobTable_.Find(jobId, code == proto::kStatusResult);
    if (!job) {
        FreeBlock(event.memory);
        queues_.Route({slave, jobId, kEventUnknownJob, nullptr, 0});
    } else if (job->callback != nullptr) {
        queues_.AppendCallback({job->callback, event, job->userData}, code == proto::kStatusResult);
    } else {
        queues_.Route(event, code == proto::kStatusResult);
    }
}

void Master::LoseJobsOf(int32_t slave) {
    for (const auto& [jobId, job] : jobTable_.TakeJobsOf(slave)) DeliverJobLost(slave, jobId, job);
    WakeCallbacks();
}

void Master::LoseJob(int32_t slave, int32_t jobId) {
    if (const auto job = jobTable_.Find(jobId, true)) DeliverJobLost(slave, jobId, *job);
    WakeCallbacks();
}

void Master::DeliverJobLost(int32_t slave, int32_t jobId, const PendingJob& job) {
    const MasterEvent event{slave, jobId, kEventJobLost, nullptr, 0};
    if (job.callback != nullptr) {
        queues_.AppendCallback({job.callback, event, job.userData}, true);
    } else {
        queues_.Route(event, true);
    }
}

void Master::WakeCallbacks() {
    queues_.WakeCallbacks();
}

}  // namespace orvex
