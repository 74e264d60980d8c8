// Running an accepted job on a worker of the job pool.
#include <string>
#include <vector>

#include "core/memory.hpp"
#include "params/parameter_block.hpp"
#include "params/return_value.hpp"
#include "params/value_bytes.hpp"
#include "protocol/framing.hpp"
#include "protocol/messages.hpp"
#include "slave/job_request.hpp"
#include "slave/slave.hpp"

namespace orvex {
namespace {

// The largest result value: what a packet body holds after the result's head.
constexpr int32_t kMaxResultSize = ORVEX_MAX_RESULT_SIZE;
static_assert(kMaxResultSize ==
              protocol::kMaxBodyLength - static_cast<int32_t>(protocol::kJobPayloadHeadSize));

OrvexReturnValue* CallJob(OrvexSlave* slave, const JobRequest& request) {
    OrvexParameterList* parameters = HandleOf(request.parameters.get());
    OrvexReceivedStream* stream = request.stream != nullptr ? &request.stream->stream : nullptr;
    if (request.job.useCdecl) {
        const auto function = reinterpret_cast<OrvexJobFunctionCdecl>(request.job.function);
        return function(slave, request.master, request.jobId, parameters, stream);
    }
    return request.job.function(slave, request.master, request.jobId, parameters, stream);
}

}  // namespace

void Slave::RunJob(JobRequest& request) {
    protocol::Connection& link = *request.link;
    // A master parked for its job backlog is read again once half of it is done.
    auto done = [&] {
        if (request.entry->outstandingJobs.fetch_sub(1) - 1 ==
            ORVEX_MAX_QUEUED_JOBS_PER_MASTER / 2) {
            WakeParked();
        }
    };
    // The job's connection closed before the job came to run: drop it without a word.
    if (!link.IsOpen()) {
        done();
        if (request.stream != nullptr) streams_.Abandon(request.stream);
        return;
    }
    if (request.accessCheck != nullptr &&
        request.accessCheck(Handle(), request.master, request.name.c_str()) == 0) {
        // The count drops before the master can hear of the refusal.
        done();
        link.Send(protocol::BuildStatusNotice(protocol::kStatusAccessDenied, request.jobId));
        if (request.stream != nullptr) streams_.Abandon(request.stream);
        return;
    }
    if (!request.encodedParameters.empty()) {
        request.parameters = DecodeParameters(request.encodedParameters);
        request.encodedParameters = {};
        request.inflatedBody.Release();
        if (!request.parameters) {
            // The block was checked when the job was accepted: only memory is short here.
            done();
            link.Send(protocol::BuildStatusNotice(protocol::kStatusBadParameters, request.jobId));
            if (request.stream != nullptr) streams_.Abandon(request.stream);
            return;
        }
        if (request.parameters->Count() == 0) request.parameters.reset();
    }
    link.Send(protocol::BuildStatusNotice(protocol::kStatusStarted, request.jobId), {}, Delivery());
    const ReturnValuePtr result(CallJob(Handle(), request));
    done();
    SendResult(request, result.get());
    request.parameters.reset();
}

// While jobs wait in the pool, what the workers send is written by the send worker, so the
// workers go on with the next job at once and many messages leave in one write; with nothing
// waiting, the worker writes itself (no hand-over on the way of a lone job). The pool counts
// running jobs as pending, the caller's own among them, so waiting ones are the difference.
protocol::Connection::Delivery Slave::Delivery() const {
    return jobPool_->Pending() > jobPool_->Running() ? protocol::Connection::Delivery::kBySendWorker
                                                     : protocol::Connection::Delivery::kNow;
}

// The result message {2, 1, job id, s, s bytes of the value}. A value that records more
// bytes than its block holds is padded with zeros; one too large for any packet is sent as
// an empty result, and the slave's last error (and statistics log) says why.
void Slave::SendResult(JobRequest& request, OrvexReturnValue* result) {
    int32_t size = result != nullptr && result->size > 0 ? result->size : 0;
    if (size > kMaxResultSize) {
        SetErrorText("job '" + Narrow(request.name) + "': its result of " + std::to_string(size) +
                     " bytes is larger than a packet can carry (" + std::to_string(kMaxResultSize) +
                     "); an empty result was sent");
        size = 0;
    }
    const auto head = protocol::BuildJobPayloadHead(protocol::kStatusResult, request.jobId, size);
    const auto delivery = Delivery();
    if (size == 0) {
        request.link->Send(head, {}, delivery);
    } else if (size <= BlockSize(result->value)) {
        request.link->Send(head,
                           {static_cast<const uint8_t*>(result->value), static_cast<size_t>(size)},
                           delivery);
    } else {
        std::vector<uint8_t> padded(static_cast<size_t>(size));
        CopyValueBytes(padded.data(), result->value, size);
        request.link->Send(head, padded, delivery);
    }
}

}  // namespace orvex
