// Queries to one slave (see the header).
#include <algorithm>
#include <functional>

#include "core/clock.hpp"
#include "master/slave_queries.hpp"
#include "protocol/messages.hpp"

namespace orvex {
namespace {

// Used by Ask when the configured stream time-out is zero or negative.
constexpr int32_t kDefaultQueryWaitMs = 5000;

}  // namespace

SlaveQueries::SlaveQueries(SlaveConnections& connections, SlaveSender& sender,
                           const WaitSettings& settings, const std::atomic<bool>& stopping,
                           LastError& lastError)
    : connections_(connections), sender_(sender), settings_(settings), stopping_(stopping),
      lastError_(lastError) {}

// Parses the body by message type and stores the result under replyLock. A body the parser rejects
// stores nothing and raises no signal, so a waiting query keeps waiting until its time-out. The
// signal is raised only while a query waits, so no wake-ups pile up between queries.
void SlaveQueries::StoreReply(SlaveSlot& slot, std::span<const uint8_t> body, int32_t command) {
    std::optional<Text> jobList;
    std::optional<int32_t> value;
    switch (command) {
        case protocol::kTypeJobList:
            jobList = protocol::ParseJobList(body);
            break;
        case protocol::kTypeJobCount:
            value = protocol::ParseJobCount(body);
            break;
        case protocol::kTypeWorkerCount:
            value = protocol::ParseWorkerCount(body);
            break;
        default:
            value = protocol::ParsePingEcho(body);
            break;
    }
    if (!jobList && !value) return;
    std::scoped_lock guard(slot.replyLock);
    if (jobList) slot.jobInfosText = std::move(*jobList);
    if (command == protocol::kTypeJobCount) slot.jobCountReply = *value;
    if (command == protocol::kTypeWorkerCount) slot.workerCountReply = *value;
    if (command == protocol::kTypePingEcho) slot.pingEcho = *value;
    if (slot.queryWaiting) slot.replySignal.Signal();
}

// Marks the waiting query as failed before raising its signal, so Ask reads the wake-up as a
// failure rather than a reply. With no query waiting it does nothing.
void SlaveQueries::Wake(SlaveSlot& slot) {
    std::scoped_lock guard(slot.replyLock);
    if (slot.queryWaiting) {
        slot.queryFailed = true;
        slot.replySignal.Signal();
    }
}

SlaveQueries::Outcome SlaveQueries::Ask(SlaveSlot& slot, std::span<const uint8_t> query,
                                        const std::function<bool(const SlaveSlot&)>& isAnswer) {
    {
        // The wait is armed and leftover signals are drained under replyLock before the query
        // leaves. A reply that arrives for an earlier, abandoned query therefore cannot be taken
        // as this one's answer.
        std::scoped_lock guard(slot.replyLock);
        slot.queryWaiting = true;
        slot.queryFailed = false;
        while (slot.replySignal.TryWait()) {
        }
    }
    Outcome outcome;
    outcome.sent = sender_.Send(slot, query) > 0;
    const int32_t configured = settings_.timeoutMs.load();
    // For example, a configured 0 gives a 5000 ms budget.
    const int32_t timeout = configured > 0 ? configured : kDefaultQueryWaitMs;
    const int32_t start = Milliseconds();
    while (outcome.sent && !slot.peerClosed.load() && !stopping_.load()) {
        // All passes share one budget: with 5000 ms allowed and 4200 ms gone, the next wait is at
        // most 800 ms.
        const int32_t left = timeout - ElapsedMs(start, Milliseconds());
        if (left <= 0 || !slot.replySignal.WaitFor(left)) break;
        std::scoped_lock guard(slot.replyLock);
        if (slot.queryFailed) break;
        // A reply that fails the test (for Ping, the echo of another stamp) loops back to wait for
        // the rest of the budget.
        if (!isAnswer || isAnswer(slot)) {
            outcome.replied = true;
            break;
        }
        // A late answer to an earlier query that gave up: wait on for ours.
    }
    std::scoped_lock guard(slot.replyLock);
    // Clearing queryWaiting under the lock stops StoreReply and Wake from raising the signal once
    // this query has finished.
    slot.queryWaiting = false;
    outcome.failed = slot.queryFailed || slot.peerClosed.load() || stopping_.load();
    return outcome;
}

bool SlaveQueries::Unanswered(const char* function, const Outcome& outcome) {
    if (!outcome.sent) {
        lastError_.Set(function, "error while sending");
        return true;
    }
    if (!outcome.replied && !outcome.failed) {
        lastError_.Set(function, "timeout reached");
        return true;
    }
    return false;
}

int32_t SlaveQueries::Ping(int32_t slave) {
    constexpr const char* kFunction = "Orvex_Master_PingSlave";
    SlaveSlot* slot = connections_.Checked(slave, kFunction);
    if (slot == nullptr) return -1;
    std::scoped_lock queryGuard(slot->queryLock);
    const int32_t stamp = Milliseconds();
    const auto query = protocol::BuildPing(stamp);
    const Outcome outcome =
        Ask(*slot, query, [stamp](const SlaveSlot& s) { return s.pingEcho == stamp; });
    if (Unanswered(kFunction, outcome)) return -1;
    // Only the echo of this ping measures anything; a receive failure leaves none.
    if (!outcome.replied) return -1;
    // The result is half the round trip: stamp 1000 and now 1040 give 20 ms.
    return ElapsedMs(stamp, Milliseconds()) / 2;
}

int32_t SlaveQueries::CountJobs(int32_t slave) {
    constexpr const char* kFunction = "Orvex_Master_CountSlaveJobs";
    SlaveSlot* slot = connections_.Checked(slave, kFunction);
    if (slot == nullptr) return -1;
    std::scoped_lock queryGuard(slot->queryLock);
    const auto query = protocol::BuildQuery(protocol::kCmdJobCountQuery);
    // If a receive failure ends the wait, Unanswered lets it through and the last stored count is
    // returned.
    if (Unanswered(kFunction, Ask(*slot, query))) return -1;
    std::scoped_lock guard(slot->replyLock);
    return slot->jobCountReply;
}

int32_t SlaveQueries::CountWorkers(int32_t slave) {
    constexpr const char* kFunction = "Orvex_Master_CountSlaveWorkers";
    SlaveSlot* slot = connections_.Checked(slave, kFunction);
    if (slot == nullptr) return -1;
    std::scoped_lock queryGuard(slot->queryLock);
    {
        std::scoped_lock guard(slot->replyLock);
        // A nonzero stored worker count is returned without asking the slave; only a stored 0
        // sends a query.
        if (slot->workerCountReply != 0) return slot->workerCountReply;
    }
    const auto query = protocol::BuildQuery(protocol::kCmdWorkerCountQuery);
    if (Unanswered(kFunction, Ask(*slot, query))) return -1;
    std::scoped_lock guard(slot->replyLock);
    return slot->workerCountReply;
}

Char* SlaveQueries::JobInfos(int32_t slave, bool refresh) {
    constexpr const char* kFunction = "Orvex_Master_GetSlaveJobInfos";
    SlaveSlot* slot = connections_.Checked(slave, kFunction);
    if (slot == nullptr) return nullptr;
    std::scoped_lock queryGuard(slot->queryLock);
    if (!refresh) {
        std::scoped_lock guard(slot->replyLock);
        // Without refresh, a stored list is copied out as it is; an empty one falls through to a
        // fresh query.
        if (!slot->jobInfosText.empty()) return CopyToBlock(slot->jobInfosText);
    }
    const auto query = protocol::BuildQuery(protocol::kCmdJobListQuery);
    if (Unanswered(kFunction, Ask(*slot, query))) return nullptr;
    std::scoped_lock guard(slot->replyLock);
    return CopyToBlock(slot->jobInfosText);
}

}  // namespace orvex
