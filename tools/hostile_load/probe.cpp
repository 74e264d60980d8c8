/*
 * Provides the well-behaved master side of the measurements. Master connects one library master to
 * the slave on 127.0.0.1. RoundTripProbe sends CRC_Text jobs with numbered texts at a fixed
 * interval from its own thread, or one job on request. Each job's callback stores its finish time
 * and whether the answer matched the CRC-32 computed here, using an atomic state the waiting side
 * reads. Stop gives outstanding jobs a grace period, then sums them up as counts and percentiles.
 * SendStream runs one CRC_Stream job with attached data on a fresh master and waits for the result
 * on a condition variable.
 */
#include "probe.hpp"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>

namespace hostile {
namespace {

// The masters take no relayed streams. (A named function: on 32-bit x86 a lambda converts
// only to a cdecl pointer, and relay handlers are stdcall.)
int32_t ORVEX_CALL IgnoreRelays(OrvexMaster*, int32_t, int32_t, const OrvexChar*,
                                OrvexParameterList*, OrvexReceivedStream*) {
    return 0;
}

double MillisBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string ProbeText(int64_t n) {
    return "probe " + std::to_string(n) + ": the quick brown fox jumps over the lazy dog";
}

uint32_t TextCrc(const std::string& text) {
    return static_cast<uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
}

// Result events end a job; the others (queued, started, messages) do not.
bool IsFinal(int32_t type) {
    // Both job callbacks return early on every other event type, so a job's state or result is set
    // only by its final event. A job whose final event never arrives stays pending and is counted
    // as lost.
    return type == 1 || type == 5 || type == 6 || type == 7 || type == 9 || type == 159;
}

// Only a type-1 event carrying exactly 4 bytes is read, through memcpy; any other event or size
// gives 0.
int32_t ResultInteger(int32_t type, void* memory, int32_t size) {
    int32_t value = 0;
    if (type == 1 && memory != nullptr && size == 4) std::memcpy(&value, memory, 4);
    return value;
}

}  // namespace

// When Orvex_Master_Init fails, master_ stays null, no slave is added and the destructor skips
// DeInit.
Master::Master(int32_t port) : master_(Orvex_Master_Init(&IgnoreRelays)) {
    if (master_ != nullptr)
        slave_ = Orvex_Master_AddSlave(master_, "127.0.0.1", port, "", 0, "", "", 0, 5);
}

Master::~Master() {
    if (master_ != nullptr) Orvex_Master_DeInit(master_);
}

// Sorts the caller's vector in place and picks a percentile by index floor(share × n), clamped to
// the last element. With 10 values, p50 is index 5 and p99 is index 9, the maximum. With 200
// values, p99 is index 198. An empty vector leaves the figures unchanged.
void Summarise(std::vector<double>& millis, LatencyFigures& figures) {
    if (millis.empty()) return;
    std::sort(millis.begin(), millis.end());
    const auto at = [&](double share) {
        return millis[std::min(millis.size() - 1,
                               static_cast<size_t>(share * static_cast<double>(millis.size())))];
    };
    figures.p50Ms = at(0.50);
    figures.p99Ms = at(0.99);
    figures.maxMs = millis.back();
}

RoundTripProbe::RoundTripProbe(int32_t port, Millis interval)
    : master_(port), interval_(interval) {}

// Stops and joins the sending thread, so Run cannot call Send on a destroyed object.
RoundTripProbe::~RoundTripProbe() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

// userData is the Job that Send registered. done is written before the release store of state, so
// a reader that sees a non-zero state with an acquire load also sees done. State 1 means the
// correct CRC came back; state 2 means any other final event or a wrong answer.
int32_t ORVEX_CALL RoundTripProbe::OnEvent(OrvexMaster*, int32_t, int32_t, int32_t type,
                                           void* memory, int32_t size, intptr_t userData) {
    if (!IsFinal(type)) return 0;
    auto* job = reinterpret_cast<Job*>(userData);
    job->done = Clock::now();
    const bool right =
        type == 1 && static_cast<uint32_t>(ResultInteger(type, memory, size)) == job->expected;
    if (memory != nullptr) Orvex_FreeMemory(memory);
    job->state.store(right ? 1 : 2, std::memory_order_release);
    return 0;
}

RoundTripProbe::Job* RoundTripProbe::Send() {
    // The counter makes each text different, so a stale or misrouted answer cannot match the
    // expected CRC. jobs_ is only touched under lock_, which Stop also holds.
    const std::string text = ProbeText(counter_++);
    Job* job;
    {
        std::scoped_lock guard(lock_);
        job = &jobs_.emplace_back();
    }
    job->expected = TextCrc(text);
    OrvexParameterList* params = Orvex_Parameter_New();
    Orvex_Parameter_AddString(params, text.c_str());
    // The clock starts before DoJob, so the time DoJob spends inside the call counts toward the
    // round trip.
    job->sent = Clock::now();
    const int32_t id =
        Orvex_Master_DoJob(master_.Handle(), "CRC_Text", master_.Slave(), params, &OnEvent,
                           reinterpret_cast<intptr_t>(job), nullptr, 0, 0, nullptr, 0, 0, 1);
    // A DoJob that returns 0 never calls back. Marking the job as failed here keeps the waiters in
    // Stop and RoundTrip from waiting until their deadlines.
    if (id == 0) {
        job->done = Clock::now();
        job->state.store(2, std::memory_order_release);
    }
    return job;
}

// Sends at fixed steps. With a 5 ms interval, the sends are due at 0, 5 and 10 ms. If one send
// ends at 22 ms, next is reset to 22 ms, so the missed sends are skipped rather than fired back to
// back.
void RoundTripProbe::Run() {
    auto next = Clock::now();
    while (!stop_.load()) {
        Send();
        next += interval_;
        const auto now = Clock::now();
        if (next < now) next = now;  // a DoJob that took long does not cause a burst
        std::this_thread::sleep_until(next);
    }
}

void RoundTripProbe::Start() {
    // Does nothing when the thread is already running or the master never connected.
    if (!thread_.joinable() && Connected()) thread_ = std::thread([this] { Run(); });
}

// One deadline covers every job, not one grace period per job. The callbacks never take lock_, so
// jobs can still finish while this loop waits. A job still pending at the end counts as lost, and
// its time is measured up to the moment sending stopped.
LatencyFigures RoundTripProbe::Stop(Millis grace) {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    const auto stopped = Clock::now();
    const auto deadline = stopped + grace;
    LatencyFigures figures;
    std::vector<double> millis;
    std::scoped_lock guard(lock_);
    for (Job& job : jobs_) {
        while (job.state.load(std::memory_order_acquire) == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(Millis(1));
        }
    }
    for (Job& job : jobs_) {
        ++figures.sent;
        switch (job.state.load(std::memory_order_acquire)) {
            case 0:
                ++figures.lost;
                millis.push_back(MillisBetween(job.sent, stopped));
                break;
            case 1:
                ++figures.answered;
                millis.push_back(MillisBetween(job.sent, job.done));
                break;
            default:
                ++figures.failed;
                millis.push_back(MillisBetween(job.sent, job.done));
                break;
        }
    }
    Summarise(millis, figures);
    return figures;
}

// Returns nullopt when not connected, when the job fails or answers wrongly, and when the timeout
// passes. The job stays in jobs_, so a later Stop counts it too.
std::optional<double> RoundTripProbe::RoundTrip(Millis timeout) {
    if (!Connected()) return std::nullopt;
    Job* job = Send();
    const auto deadline = Clock::now() + timeout;
    while (job->state.load(std::memory_order_acquire) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(Millis(1));
    }
    if (job->state.load(std::memory_order_acquire) != 1) return std::nullopt;
    return MillisBetween(job->sent, job->done);
}

// ---- Streams -----------------------------------------------------------------------------

namespace {

// Shared between the thread waiting in SendStream and the OnStreamJob callback. Every field is
// read and written under lock.
struct StreamResult {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int32_t type = 0;
    int32_t value = 0;
};

// Keeps the type and integer value of the job's final event and wakes the waiter. The fields are
// written under the lock, so the waiter's predicate sees them together.
int32_t ORVEX_CALL OnStreamJob(OrvexMaster*, int32_t, int32_t, int32_t type, void* memory,
                               int32_t size, intptr_t userData) {
    if (!IsFinal(type)) return 0;
    auto* result = reinterpret_cast<StreamResult*>(userData);
    const int32_t value = ResultInteger(type, memory, size);
    if (memory != nullptr) Orvex_FreeMemory(memory);
    std::scoped_lock guard(result->lock);
    result->finished = true;
    result->type = type;
    result->value = value;
    result->done.notify_all();
    return 0;
}

}  // namespace

// The timeout is counted from before the connection is made, so a slow connect uses up part of the
// time left for the result.
StreamOutcome SendStream(int32_t port, const std::vector<uint8_t>& data, uint32_t crc,
                         Millis timeout) {
    StreamOutcome outcome;
    const auto start = Clock::now();
    StreamResult result;
    {
        Master master(port);
        if (!master.Connected()) {
            outcome.problem = "cannot connect";
            return outcome;
        }
        const int32_t sent = Orvex_Master_DoJob(
            master.Handle(), "CRC_Stream", master.Slave(), nullptr, &OnStreamJob,
            reinterpret_cast<intptr_t>(&result), const_cast<uint8_t*>(data.data()),
            static_cast<int32_t>(data.size()), 0, nullptr, 0, 0, 1);
        // The library's last error is reported when there is one, "?" when it returns null.
        if (sent == 0) {
            const OrvexChar* error = Orvex_Master_GetLastError(master.Handle());
            outcome.problem = std::string("DoJob failed: ") + (error != nullptr ? error : "?");
        } else {
            std::unique_lock guard(result.lock);
            // The predicate covers a result that arrived before the wait began, and spurious
            // wake-ups.
            if (!result.done.wait_until(guard, start + timeout, [&] { return result.finished; })) {
                outcome.problem = "no result in time";
            } else if (result.type != 1) {
                outcome.problem = "job ended with event " + std::to_string(result.type);
            } else if (static_cast<uint32_t>(result.value) != crc) {
                outcome.problem =
                    "wrong CRC-32 (job answered " + std::to_string(result.value) + ")";
            } else {
                outcome.ok = true;
            }
        }
        // The master is released here, before `result`, which its callback may still use.
    }
    // The time covers connecting, the job and the master's shutdown at the end of the block above.
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
}

}  // namespace hostile
