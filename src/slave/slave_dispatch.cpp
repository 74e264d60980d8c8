// The slave's receive batch: what each message from a master does.
//
// Every body is checked against the fields its handler reads. A message too short for its
// fields counts as unrecognised (event 7, nothing sent), except a job request whose job id
// can be read: the master is told {2, 159, job id}, so that it does not wait for a job that
// will never run. Replies to the sender are queued without writing and leave together when
// the batch ends; messages relayed to other masters are written at once.
//
// Once the master's backlog has passed its bound (slave.hpp, Back-pressure), the rest of the
// pass is held back on the link instead of being handled.
#include <algorithm>
#include <cstring>

#include "core/spin_wait.hpp"
#include "params/parameter_block.hpp"
#include "protocol/messages.hpp"
#include "slave/job_request.hpp"
#include "slave/slave.hpp"

namespace orvex {
namespace {

constexpr size_t kMaxOutboxBytes = ORVEX_MAX_OUTBOX_BYTES;
constexpr int32_t kMaxQueuedJobs = ORVEX_MAX_QUEUED_JOBS_PER_MASTER;
// Jobs a pass accepts before it hands them to the job pool without waiting for its end.
constexpr size_t kJobsPerHandOver = 64;
// Bytes of replies a pass gathers before it queues them without waiting for its end.
constexpr size_t kGatheredReplyBytes = 64 * 1024;

}  // namespace

using protocol::ReadLe32;

class Slave::Batch final : public protocol::BatchOwner {
  public:
    Batch(Slave& slave, std::shared_ptr<protocol::Connection> link, MasterEntry& entry,
          int32_t master)
        : slave(slave), link(std::move(link)), entry(entry), master(master) {}

    void OnBatchStart(int32_t) override {
        slave.events_.Hold();
        slave.Statistics().BatchStarted();
    }
    ~Batch() override {
        // A pass cut short by an exception still hands over the jobs it accepted: they are
        // counted as outstanding and their masters wait for them.
        try {
            HandOverJobs();
        } catch (...) {
        }
    }
    void OnBatchEnd(int32_t) override {
        slave.events_.ReportDrops();  // before the replies: whoever they wake sees the text
        HandOverJobs();
        link->Flush();
        slave.events_.Release();
        slave.Statistics().BatchEnded();
    }
    void Dispatch(int32_t, std::span<uint8_t> body) override {
        if (holding || link->heldBegin < link->heldInput.size()) {
            Hold(body);
            return;
        }
        slave.Dispatch(*this, body);
        holding = slave.Backlogged(*this);
    }
    // Keeps a body for later, behind those held before.
    void Hold(std::span<const uint8_t> body) {
        std::vector<uint8_t>& held = link->heldInput;
        uint8_t size[4];
        protocol::WriteLe32(size, static_cast<int32_t>(body.size()));
        held.insert(held.end(), size, size + 4);
        held.insert(held.end(), body.begin(), body.end());
        holding = true;
    }
    // A message was relayed to `to`: a backlog there holds this master up too.
    void RelayedTo(const std::shared_ptr<protocol::Connection>& to) {
        if (to->OutboxBytes() >= kMaxOutboxBytes) blocker = to;
    }
    void OnReceiveError(int32_t) override { slave.ReceiveFailed(*this); }

    // Jobs accepted in this pass go to the job pool together: at the end of the pass, or
    // every kJobsPerHandOver jobs in a long one so that the workers start early. Each job's
    // queued notice is already in the outbox, ahead of anything its worker sends.
    void QueueJob(Task task, int32_t kind) {
        jobs.push_back({std::move(task), kind});
        if (jobs.size() >= kJobsPerHandOver) HandOverJobs();
    }
    // The replies go first: a job's queued notice must be in the outbox before its worker
    // can send anything about it.
    void HandOverJobs() {
        QueueReplies();
        if (!jobs.empty()) slave.jobPool_->EnqueueTasks(jobs);
    }

    // Replies to the sender are gathered and queued together (at a hand-over, at the end of
    // the pass, or once kGatheredReplyBytes wait, so that the outbox bound sees them).
    void Reply(std::span<const uint8_t> body) {
        replies.Add(body);
        if (replies.Bytes() >= kGatheredReplyBytes) QueueReplies();
    }
    void QueueReplies() {
        if (!replies.IsEmpty()) link->QueueAll(replies);
    }
    void Status(int32_t code, int32_t jobId) { Reply(protocol::BuildStatusNotice(code, jobId)); }
    void Ack(int32_t ok, int32_t cancel) { Reply(protocol::BuildStreamAck(0, ok, cancel)); }

    Slave& slave;
    const std::shared_ptr<protocol::Connection> link;
    MasterEntry& entry;
    const int32_t master;
    bool holding = false;  // the rest of this pass is held back
    // Bodies come from the link's held input, not from its decoder: the decoder's inflated
    // buffer and inflation charge belong to another packet then.
    bool replaying = false;
    std::shared_ptr<protocol::Connection> blocker;  // another master's full outbox, if any
    std::vector<TaskPool::KindedTask> jobs;         // accepted, not yet handed to the pool
    protocol::GatheredPackets replies;              // not yet queued on the link
};

bool Slave::Backlogged(const Batch& batch) const {
    return batch.link->OutboxBytes() >= kMaxOutboxBytes ||
           batch.entry.outstandingJobs.load() >= kMaxQueuedJobs ||
           (batch.blocker && batch.blocker->IsOpen() &&
            batch.blocker->OutboxBytes() >= kMaxOutboxBytes);
}

// Half of every bound, so that a parked master is not read again for one message at a time.
bool Slave::BacklogCleared(const protocol::Connection& link, const MasterEntry& entry,
                           const protocol::Connection* blocker) const {
    return link.OutboxBytes() <= kMaxOutboxBytes / 2 &&
           entry.outstandingJobs.load() <= kMaxQueuedJobs / 2 &&
           (blocker == nullptr || !blocker->IsOpen() ||
            blocker->OutboxBytes() <= kMaxOutboxBytes / 2);
}

// Marks the connection as being received on for the time of the pass (a receive thread's
// caller marks it before starting the thread). Memory exhaustion while handling one
// connection ends that pass, never the serving thread.
bool Slave::RunBatch(const std::shared_ptr<protocol::Connection>& link, int32_t master,
                     bool inServerThread, protocol::PassBound bound) {
    link->receiving.store(true, std::memory_order_relaxed);
    bool backlogged = false;
    bool waitsForBudget = false;
    try {
        Batch batch(*this, link, masters_.At(master), master);
        const protocol::PassResult pass = protocol::RunReceivePass(
            link->Handle(), master, link->receive, receiveBlockSize_.load(), batch, bound);
        if (pass.lateDeadline && lateTimers_.Schedule(link->Handle(), *pass.lateDeadline) &&
            !inServerThread) {
            poller_.Wake();
        }
        // After a light pass, while few jobs are in the pool, the server thread looks for the
        // master's next message a moment before it blocks (net/poller.hpp): one job at a time
        // is then taken without a wake-up. With many jobs queued, the next comes anyway.
        if (IsLight(pass.packets) && jobPool_->Pending() <= kLightWork) {
            poller_.SpinOnNextWait();
        }
        // Messages held back on the link go first: a link that holds some is parked for its
        // backlog even when its next packet also waits for its inflation budget.
        backlogged = batch.holding || Backlogged(batch);
        if (backlogged) {
            const net::Handle handle = link->Handle();
            if (inServerThread) {
                Park(handle, link, master, std::move(batch.blocker));
            } else {
                std::scoped_lock guard(parkLock_);
                parkRequests_.push_back({handle, Parked{link, master, std::move(batch.blocker)}});
            }
        } else if (pass.waitingForBudget) {
            std::scoped_lock guard(budgetParkedLock_);
            if (std::find(budgetParked_.begin(), budgetParked_.end(), link->Handle()) ==
                budgetParked_.end()) {
                budgetParked_.push_back(link->Handle());
            }
            waitsForBudget = true;
        }
    } catch (...) {
    }
    link->receiving.store(false, std::memory_order_release);
    if (waitsForBudget && !inServerThread) {
        // Charges may have been released before it was parked: the server thread looks again.
        budgetReleased_.store(true);
        poller_.Wake();
    }
    return backlogged || waitsForBudget;
}

bool Slave::ReplayHeld(const std::shared_ptr<protocol::Connection>& link, int32_t master,
                       std::shared_ptr<protocol::Connection>& blocker) {
    std::vector<uint8_t>& held = link->heldInput;
    if (link->heldBegin >= held.size()) return false;
    link->receiving.store(true, std::memory_order_relaxed);
    Batch batch(*this, link, masters_.At(master), master);
    batch.replaying = true;
    batch.OnBatchStart(master);
    try {
        while (link->heldBegin + 4 <= held.size() && !Backlogged(batch)) {
            const auto size = static_cast<size_t>(ReadLe32(held.data() + link->heldBegin));
            const std::span<uint8_t> body(held.data() + link->heldBegin + 4, size);
            link->heldBegin += 4 + size;
            Dispatch(batch, body);
        }
    } catch (...) {
    }
    batch.OnBatchEnd(master);
    blocker = std::move(batch.blocker);
    const bool more = link->heldBegin < held.size();
    if (!more) {
        std::vector<uint8_t>().swap(held);  // give the memory back
        link->heldBegin = 0;
    }
    // Released only now: the next pass on this connection, on whichever thread, finds the
    // held bytes as this one left them.
    link->receiving.store(false, std::memory_order_release);
    return more;
}

void Slave::Dispatch(Batch& batch, std::span<uint8_t> body) {
    const int32_t m = batch.master;
    if (body.size() < 4) {
        Event(kSlaveEventUnknownMessage, m);
        return;
    }
    switch (ReadLe32(body.data())) {
        case protocol::kCmdJobListQuery:
            batch.Reply(registry_.JobListReply());
            Event(kSlaveEventJobList, m);
            break;
        case protocol::kCmdJobRequest:
        case protocol::kCmdStreamJobRequest:
            HandleJobRequest(batch, body);
            break;
        case protocol::kCmdJobCountQuery:
            batch.HandOverJobs();  // the count includes the jobs accepted before the query
            batch.Reply(protocol::BuildJobCount(jobPool_->Pending()));
            Event(kSlaveEventJobCount, m);
            break;
        case protocol::kCmdWorkerCountQuery:
            batch.Reply(protocol::BuildWorkerCount(workerCount_));
            Event(kSlaveEventWorkerCount, m);
            break;
        case protocol::kCmdPing:
            if (const auto stamp = protocol::ParsePing(body)) {
                batch.Reply(protocol::BuildPingEcho(*stamp));
                Event(kSlaveEventPing, m);
            } else {
                Event(kSlaveEventUnknownMessage, m);
            }
            break;
        case protocol::kCmdStreamAck:
            RelayAck(batch, body);
            break;
        case protocol::kCmdStreamBlock:
            HandleStreamBlock(batch, body);
            break;
        case protocol::kCmdStreamEnd:
            HandleStreamEnd(batch, body);
            break;
        default:
            Event(kSlaveEventUnknownMessage, m);
            break;
    }
}

// Job request (2) or stream job request (161): job limit, stream part, name, parameters,
// then queued on the job pool.
void Slave::HandleJobRequest(Batch& batch, std::span<uint8_t> body) {
    MasterEntry& entry = batch.entry;
    if (body.size() < 8) {
        Event(kSlaveEventUnknownMessage, batch.master);
        return;
    }
    const int32_t command = ReadLe32(body.data());
    const int32_t jobId = ReadLe32(body.data() + 4);
    const int32_t limit = entry.jobLimit.load();
    if (limit != 0 && entry.outstandingJobs.load() >= limit) {
        batch.Status(protocol::kStatusLimitReached, jobId);
        return;
    }
    if (body.size() < protocol::kJobRequestHeadSize) {
        batch.Status(protocol::kStatusBadParameters, jobId);
        return;
    }
    StreamRecord* stream = nullptr;
    if (command == protocol::kCmdStreamJobRequest) {
        const int32_t target = ReadLe32(body.data() + 8);
        if (target != 0) {
            RelayStreamStart(batch, body, target);
            return;
        }
        // A size that is negative, absurd or cannot be allocated refuses the stream; the
        // job is not started without it.
        stream = streams_.Start(entry, ReadLe32(body.data() + 12));
        batch.Ack(stream != nullptr ? 1 : 0, 0);
        if (stream == nullptr) return;
    }
    auto refuse = [&](int32_t code) {
        batch.Status(code, jobId);
        if (stream != nullptr) streams_.Abandon(stream);
    };
    auto parsed = protocol::ParseJobRequest(body);
    if (!parsed) return refuse(protocol::kStatusBadParameters);
    const auto job = registry_.Lookup(parsed->name);
    if (!job) return refuse(protocol::kStatusUnknownJob);
    // A block that holds no value gives the job no list; no list is built for it.
    ParameterListPtr parameters;
    protocol::ByteBuffer inflatedBody;
    std::span<const uint8_t> encodedParameters;
    if (parsed->params.size() < 4 || ReadLe32(parsed->params.data()) > 0) {
        if (parsed->params.size() >= kDecodeInWorkerFrom && !batch.replaying &&
            batch.link->receive.decoder.TakeInflated(inflatedBody)) {
            // The copy of a block this large is the worker's (see JobRequest).
            if (!IsWellFormedParameterBlock(parsed->params)) {
                return refuse(protocol::kStatusBadParameters);
            }
            encodedParameters = parsed->params;
        } else {
            parameters = DecodeParameters(parsed->params);
            if (!parameters) return refuse(protocol::kStatusBadParameters);
            if (parameters->Count() == 0) parameters.reset();
        }
    }

    entry.outstandingJobs.fetch_add(1);
    Statistics().RecordJobAccepted(job->number, batch.master);
    JobRequest request;
    request.link = batch.link;
    request.entry = &entry;
    request.master = batch.master;
    request.job = *job;
    request.jobId = jobId;
    request.name = std::move(parsed->name);
    request.accessCheck = entry.accessCheck.load();
    request.stream = stream;
    request.parameters = std::move(parameters);
    if (!batch.replaying) request.inflated = batch.link->receive.decoder.TakeCharge();
    request.inflatedBody.Swap(inflatedBody);
    request.encodedParameters = encodedParameters;
    // The queued notice goes into the master's queue before the job can start, so the master
    // always sees "queued" before "started".
    batch.Status(protocol::kStatusQueued, jobId);
    Event(kSlaveEventJobAccepted, batch.master, request.name);
    const int32_t kind = PriorityKind(ReadLe32(body.data() + 16));
    batch.QueueJob(Task([this, job = std::move(request)]() mutable { RunJob(job); }), kind);
}

// Stream job request for another master B: forwarded with the sender's number at word 4.
void Slave::RelayStreamStart(Batch& batch, std::span<uint8_t> body, int32_t target) {
    const std::shared_ptr<protocol::Connection> to = ConnectedLink(target);
    if (!to) {
        batch.Ack(0, 0);
        return;
    }
    if (!batch.entry.streamRelayAllowed.load()) {
        batch.Ack(0, 1);
        return;
    }
    protocol::WriteLe32(body.data() + 4, batch.master);
    if (!to->Send(body)) batch.Ack(0, 0);
    batch.RelayedTo(to);
}

void Slave::HandleStreamBlock(Batch& batch, std::span<uint8_t> body) {
    const auto parsed = protocol::ParseStreamBlock(body);
    if (!parsed) {
        Event(kSlaveEventUnknownMessage, batch.master);
        return;
    }
    const protocol::CheckedBlock block(*parsed);
    if (StreamRecord* record = streams_.Pin(batch.entry)) {
        const auto outcome = record->assembler.StoreBlock(block);
        streams_.Unpin(record);
        batch.Ack(outcome.stored ? 1 : 0, outcome.canceled ? 1 : 0);
        return;
    }
    // No stream of this master: a block relayed to another master, one of a stream its job
    // has freed already (refused, so that the sender stops), or nothing.
    if (parsed->target == 0) {
        if (streams_.CurrentWasFreed(batch.entry, false)) batch.Ack(0, 1);
        return;
    }
    const std::shared_ptr<protocol::Connection> to = ConnectedLink(parsed->target);
    if (!to) {
        batch.Ack(0, 1);
        return;
    }
    if (!block.crcMatches) {
        batch.Ack(0, 0);
        return;
    }
    protocol::WriteLe32(body.data() + 4, batch.master);
    to->Send(body);
    batch.RelayedTo(to);
}

void Slave::HandleStreamEnd(Batch& batch, std::span<uint8_t> body) {
    const auto end = protocol::ParseStreamEnd(body);
    if (!end) {
        Event(kSlaveEventUnknownMessage, batch.master);
        return;
    }
    if (StreamRecord* record = streams_.Pin(batch.entry)) {
        const bool ok = record->assembler.End(end->crc, end->cancel);
        streams_.EndCurrent(batch.entry, record);
        streams_.Unpin(record);
        batch.Ack(ok ? 1 : 0, 0);
        return;
    }
    if (end->target == 0) {
        if (streams_.CurrentWasFreed(batch.entry, true)) batch.Ack(0, 1);
        return;
    }
    protocol::WriteLe32(body.data() + 4, batch.master);
    if (const auto to = ConnectedLink(end->target)) {
        to->Send(body);
        batch.RelayedTo(to);
    }
}

// An acknowledgement from a master that receives a relayed stream, for the sender A.
void Slave::RelayAck(Batch& batch, std::span<uint8_t> body) {
    const auto ack = protocol::ParseStreamAck(body);
    if (!ack) {
        Event(kSlaveEventUnknownMessage, batch.master);
        return;
    }
    const std::shared_ptr<protocol::Connection> to = ConnectedLink(ack->streamId);
    if (!to || !to->Send(body)) {
        batch.Reply(protocol::BuildMissingRelayTarget());
        return;
    }
    batch.RelayedTo(to);
}

void Slave::ReceiveFailed(Batch& batch) {
    if (StreamRecord* record = streams_.Pin(batch.entry)) {
        record->assembler.Fail();
        streams_.Unpin(record);
    }
    Event(kSlaveEventReceiveFailed, 0);
    batch.Status(protocol::kStatusReceiveFailed, 0);
}

}  // namespace orvex
