// Orvex_Master_DoJob: one job request, and with a stream the transfer behind it.
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "core/memory.hpp"
#include "master/master.hpp"
#include "params/parameter_block.hpp"
#include "protocol/messages.hpp"

namespace orvex {

namespace {
constexpr const char* kDoJob = "Orvex_Master_DoJob";
}  // namespace

int32_t Master::DoJob(const JobOrder& order) {
    SlaveSlot* slot = connections_.At(order.slave);
    if (slot == nullptr) {
        SetError(kDoJob, "invalid slave number");
        return 0;  // the list stays the caller's
    }
    ParameterListPtr params(order.params);
    const bool withStream = order.streamData != nullptr;
    if (withStream && order.streamSize < 0) {
        SetError(kDoJob, "invalid stream size");
        return 0;
    }
    BlockPtr<uint8_t> block = EncodeParameters(params.get(), true);  // null list: empty block
    params.reset();
    const size_t paramsSize = block ? static_cast<size_t>(BlockSize(block.get())) : 0;
    const size_t size = block ? protocol::JobRequestSize(order.name, paramsSize) : 0;
    std::vector<uint8_t> body;
    try {
        if (size != 0) body.resize(size);
    } catch (const std::bad_alloc&) {
    }
    uint64_t serial = 0;
    const int32_t jobId =
        body.empty() ? 0 : jobTable_.Insert({order.callback, order.userData, order.slave}, &serial);
    if (jobId == 0) {
        SetError(kDoJob, "memory allocation error");
        return 0;
    }

    protocol::JobRequestHead head;
    head.jobId = jobId;
    head.priority = order.priority;
    // A stream transfer holds the stream sender's lock from before its request leaves:
    // acknowledgements exist once per master, and another transfer's request must not be
    // answered into ours.
    std::optional<StreamSender::Transfer> transfer;
    if (withStream) {
        transfer.emplace(streams_, *slot);
        head.command = protocol::kCmdStreamJobRequest;
        head.target = order.target;
        head.streamSize = order.streamSize;
    }
    protocol::WriteJobRequest(body, head, order.name, {block.get(), paramsSize});
    block.reset();

    // A job without a stream may leave together with others that callbacks send; a stream
    // transfer waits for the slave's answer at once.
    const int32_t sent =
        SendToSlave(*slot, body, {}, withStream ? SendHow::kNow : SendHow::kMayDefer);
    if (sent == -1) {
        SetError(kDoJob, "error while sending data");
        jobTable_.Release(jobId);
        return 0;
    }
    if (withStream && order.target != 0) {
        // The job goes to another master: nothing of it comes back to this job id, which is
        // released at once.
        jobTable_.Release(jobId);
        return streams_.Run(*slot, order.slave, order) ? 1 : 0;
    }
    // A job for a slave that is not connected, or whose slave went away while the request
    // was on its way, can never end otherwise: it ends now as lost.
    if (jobTable_.Sent(jobId, serial) || sent == 0) LoseJob(order.slave, jobId);
    if (!withStream) return jobId;
    return streams_.Run(*slot, order.slave, order) ? jobId : 0;
}

}  // namespace orvex
