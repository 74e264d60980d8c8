/*
 * Test helpers for the fault tests. FaultSlave runs a real slave on a port chosen at bind time and
 * registers four jobs (gate, echo, stream, big). It records every callback event as a (type,
 * master) pair behind one mutex, and a single condition variable is notified on each change so
 * every waiter re-checks its own predicate. Job handlers receive no user data, so they reach the
 * fixture through a global pointer that holds whichever FaultSlave was constructed last.
 * RawPeer-based helpers and FakeSlave speak the wire protocol directly: JobRequest builds request
 * bytes, and ReceiveUntil and WordAt read replies. ConnectMaster and EchoThroughQueue drive a real
 * master through the public API.
 */
#include "fault_fixture.hpp"

#include <algorithm>
#include <atomic>
#include <climits>

#include "protocol/messages.hpp"
#include "slave/slave.hpp"

namespace orvex::test {
namespace {

// Set by the FaultSlave constructor and cleared by its destructor; Gate, Echo, Big and Stream all
// dereference it without a null check.
std::atomic<FaultSlave*> currentSlave{nullptr};

void PutInts(std::vector<uint8_t>& out, std::initializer_list<int32_t> values) {
    for (int32_t v : values) PutWord(out, v);
}

}  // namespace

const char* DeathName(Death death) {
    return death == Death::kClose ? "Close" : "Reset";
}

void Kill(RawPeer& peer, Death death) {
    // A reset death marks the socket before closing it; a close death only closes it.
    if (death == Death::kReset) net::SetResetOnClose(peer.handle());
    peer.Close();
}

// ---- FaultSlave ----------------------------------------------------------------------------

FaultSlave::FaultSlave(int32_t workers) {
    // Set before the slave exists, so the pointer is already in place by the time any registered
    // job can run.
    currentSlave = this;
    // Port 0 is passed in, and the port actually bound is read back from the slave object on the
    // next line.
    slave_ = Orvex_Slave_Init(0, workers);
    if (slave_ == nullptr) throw std::runtime_error("slave init failed");
    port_ = ObjectOf(slave_)->Port();
    // this travels as the user data and is cast back in OnEvent.
    Orvex_Slave_SetCallback(slave_, OnEvent, reinterpret_cast<intptr_t>(this));
    // One empty text serves as the second text argument of every AddJob call.
    const Text none;
    Orvex_Slave_AddJob(slave_, FromAscii("gate").c_str(), none.c_str(), Gate, 0);
    Orvex_Slave_AddJob(slave_, FromAscii("echo").c_str(), none.c_str(), Echo, 0);
    Orvex_Slave_AddJob(slave_, FromAscii("stream").c_str(), none.c_str(), Stream, 0);
    Orvex_Slave_AddJob(slave_, FromAscii("big").c_str(), none.c_str(), Big, 0);
}

FaultSlave::~FaultSlave() {
    // Releases any Gate handler still waiting, so it can return before DeInit tears the slave
    // down.
    OpenGate();
    std::vector<OrvexReceivedStream*> streams;
    {
        std::scoped_lock guard(lock_);
        // Streams the test never took are moved out under the lock and freed only after the lock
        // is released.
        streams.swap(streams_);
    }
    for (OrvexReceivedStream* stream : streams) Orvex_Slave_FreeStream(slave_, stream);
    Orvex_Slave_DeInit(slave_);
    currentSlave = nullptr;
}

int32_t ORVEX_CALL FaultSlave::OnEvent(OrvexSlave*, int32_t master, const OrvexChar*, int32_t type,
                                       intptr_t userData) {
    auto* self = reinterpret_cast<FaultSlave*>(userData);
    std::scoped_lock guard(self->lock_);
    // Events are kept in arrival order and never removed, so the counts below are cumulative since
    // construction.
    self->events_.emplace_back(type, master);
    self->changed_.notify_all();
    return 0;
}

bool FaultSlave::WaitForEvents(int32_t type, int count, int timeoutMs) {
    std::unique_lock guard(lock_);
    // Every wake recounts all events of the type. Because the count is cumulative, callers pass an
    // absolute total (ConnectRawMaster passes before + 1). The call returns false on time-out.
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        int seen = 0;
        for (const auto& event : events_) seen += event.first == type ? 1 : 0;
        return seen >= count;
    });
}

int FaultSlave::Events(int32_t type) {
    std::scoped_lock guard(lock_);
    int seen = 0;
    for (const auto& event : events_) seen += event.first == type ? 1 : 0;
    return seen;
}

int32_t FaultSlave::MasterOfEvent(int32_t type, int n) {
    std::scoped_lock guard(lock_);
    for (const auto& event : events_) {
        // n is 1-based: n = 2 returns the master of the second matching event. Fewer matches, or n
        // <= 0 (which never decrements to zero), yield 0.
        if (event.first == type && --n == 0) return event.second;
    }
    return 0;
}

void FaultSlave::OpenGate() {
    std::scoped_lock guard(lock_);
    // Once opened, the gate stays open; nothing closes it again.
    gateOpen_ = true;
    changed_.notify_all();
}

bool FaultSlave::WaitGateEntered(int count, int timeoutMs) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return gateEntered_ >= count; });
}

int FaultSlave::EchoRuns(int32_t master) {
    std::scoped_lock guard(lock_);
    const auto it = echoRuns_.find(master);
    // A master that was never echoed counts as 0 runs.
    return it == echoRuns_.end() ? 0 : it->second;
}

bool FaultSlave::WaitBigRuns(int count, int timeoutMs) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return bigRuns_ >= count; });
}

OrvexReceivedStream* FaultSlave::TakeStream(int timeoutMs) {
    std::unique_lock guard(lock_);
    // Streams are handed out first in, first out, and nullptr means the time-out passed. A stream
    // taken here is no longer freed by the destructor.
    if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [&] { return !streams_.empty(); })) {
        return nullptr;
    }
    OrvexReceivedStream* stream = streams_.front();
    streams_.erase(streams_.begin());
    return stream;
}

int32_t FaultSlave::OpenStreams() const {
    return ObjectOf(slave_)->OpenStreams();
}

OrvexReturnValue* ORVEX_CALL FaultSlave::Gate(OrvexSlave*, int32_t, int32_t, OrvexParameterList*,
                                              OrvexReceivedStream*) {
    FaultSlave* self = currentSlave.load();
    std::unique_lock guard(self->lock_);
    ++self->gateEntered_;
    self->changed_.notify_all();
    // The lock is released while waiting. After at most 20 seconds the handler returns 1 whether
    // or not the gate was opened.
    self->changed_.wait_for(guard, std::chrono::seconds(20), [&] { return self->gateOpen_; });
    return Orvex_Return_Integer(1);
}

OrvexReturnValue* ORVEX_CALL FaultSlave::Echo(OrvexSlave*, int32_t master, int32_t,
                                              OrvexParameterList* params, OrvexReceivedStream*) {
    FaultSlave* self = currentSlave.load();
    {
        std::scoped_lock guard(self->lock_);
        // Runs are counted per master, so tests can see which connection a job ran for.
        ++self->echoRuns_[master];
    }
    // A null list counts as 0. The result is always the value plus one: 5 returns 6, and
    // EchoThroughQueue(i) expects i + 1.
    const int32_t value = params != nullptr ? Orvex_Parameter_GetInteger(params) : 0;
    return Orvex_Return_Integer(value + 1);
}

OrvexReturnValue* ORVEX_CALL FaultSlave::Big(OrvexSlave*, int32_t, int32_t, OrvexParameterList*,
                                             OrvexReceivedStream*) {
    FaultSlave* self = currentSlave.load();
    // The kBigResult-byte result is built before taking the lock, and its contents are never
    // written.
    OrvexReturnValue* result = Orvex_Return_Memory(Orvex_AllocateMemory(kBigResult), kBigResult);
    std::scoped_lock guard(self->lock_);
    // Counted only after the result exists, so WaitBigRuns(n) means n handlers have built their
    // results.
    ++self->bigRuns_;
    self->changed_.notify_all();
    return result;
}

OrvexReturnValue* ORVEX_CALL FaultSlave::Stream(OrvexSlave*, int32_t, int32_t, OrvexParameterList*,
                                                OrvexReceivedStream* stream) {
    FaultSlave* self = currentSlave.load();
    // A received stream is parked for TakeStream. The handler returns no value either way.
    if (stream != nullptr) {
        std::scoped_lock guard(self->lock_);
        self->streams_.push_back(stream);
        self->changed_.notify_all();
    }
    return nullptr;
}

// ---- Raw masters ---------------------------------------------------------------------------

RawPeer ConnectRawMaster(FaultSlave& slave) {
    // Counting type-2 events before connecting makes the wait need one more than were already
    // seen, not merely any.
    const int before = slave.Events(2);
    RawPeer peer = RawPeer::ConnectTo(slave.port());
    // EXPECT rather than ASSERT: a failure is reported, but the peer is still returned to the
    // caller.
    EXPECT_TRUE(peer.Connected());
    EXPECT_TRUE(slave.WaitForEvents(2, before + 1));
    return peer;
}

std::vector<uint8_t> JobRequest(int32_t jobId, const std::string& name,
                                std::initializer_list<int32_t> integers, int32_t command,
                                int32_t streamSize) {
    std::vector<uint8_t> params;
    // Layout is a count word, then a size word of 4 and the value for each integer: {1} becomes
    // the words 1, 4, 1 (12 bytes).
    PutWord(params, static_cast<int32_t>(integers.size()));
    for (int32_t value : integers) PutInts(params, {4, value});
    protocol::JobRequestHead head;
    head.command = command;
    head.jobId = jobId;
    head.streamSize = streamSize;
    return protocol::BuildJobRequest(head, FromAscii(name), params);
}

std::vector<uint8_t> ReceiveUntil(RawPeer& peer, int32_t type, int32_t code, int timeoutMs) {
    const Stopwatch watch;
    // One deadline covers all receives; each ReceiveBody gets only the time still left.
    while (watch.ElapsedMs() < timeoutMs) {
        std::vector<uint8_t> body =
            peer.ReceiveBody(static_cast<int>(timeoutMs - watch.ElapsedMs()));
        // Any body under 4 bytes, including an empty one, ends the search with an empty result.
        if (body.size() < 4) return {};
        // A negative code matches any code; otherwise the second word must equal it. Bodies that
        // do not match are skipped.
        if (WordAt(body, 0) == type &&
            (code < 0 || (body.size() >= 8 && WordAt(body, 1) == code))) {
            return body;
        }
    }
    return {};
}

int32_t WordAt(const std::vector<uint8_t>& body, size_t index) {
    const size_t at = index * 4;
    // INT32_MIN marks a word that lies past the end of the body; index 2 needs at least 12 bytes.
    if (body.size() < at + 4) return INT32_MIN;
    // Little-endian: bytes 01 00 00 00 give 1. The top byte is widened to uint32_t so that
    // shifting it by 24 cannot overflow int.
    return static_cast<int32_t>(body[at] | body[at + 1] << 8 | body[at + 2] << 16 |
                                static_cast<uint32_t>(body[at + 3]) << 24);
}

// ---- Fake slaves ---------------------------------------------------------------------------

FakeSlave::FakeSlave() : listener_(net::Listen(0, true)), port_(net::LocalPort(listener_)) {}

FakeSlave::~FakeSlave() {
    net::Close(listener_);
}

bool FakeSlave::Accept() {
    // Waits up to 10 seconds for a connection, returning false on time-out or on a failed accept.
    if (!net::WaitReadable(listener_, 10000)) return false;
    peer_ = RawPeer(net::Accept(listener_));
    return peer_.Connected();
}

// ---- Masters -------------------------------------------------------------------------------

namespace {

// A named function rather than a lambda: on 32-bit x86 a lambda converts only to a pointer of
// the default (cdecl) convention, and relay handlers are stdcall.
int32_t ORVEX_CALL IgnoreRelays(OrvexMaster*, int32_t, int32_t, const OrvexChar*,
                                OrvexParameterList*, OrvexReceivedStream*) {
    // Every relay is ignored with a return of 0.
    return 0;
}

}  // namespace

OrvexMaster* ConnectMaster(int32_t port) {
    OrvexMaster* master = Orvex_Master_Init(&IgnoreRelays);
    const Text host = FromAscii("127.0.0.1");
    const Text none;
    // Only the host and port are set; every other option is empty text or 0. The master is
    // returned even if AddSlave failed.
    EXPECT_EQ(Orvex_Master_AddSlave(master, host.c_str(), port, none.c_str(), 0, none.c_str(),
                                    none.c_str(), 0, 0),
              1);
    return master;
}

int32_t EchoThroughQueue(OrvexMaster* master, int32_t value, int timeoutMs) {
    OrvexParameterList* params = Orvex_Parameter_New();
    Orvex_Parameter_AddInteger(params, value);
    // The parameter list goes to DoJob here and is not freed afterwards. A job id of 0 means no
    // job was created.
    const int32_t jobId = Orvex_Master_DoJob(master, FromAscii("echo").c_str(), 1, params, nullptr,
                                             0, nullptr, 0, 0, nullptr, 0, 0, 0);
    if (jobId == 0) return INT32_MIN;
    const Stopwatch watch;
    while (watch.ElapsedMs() < timeoutMs) {
        if (Orvex_Master_Event(master) == 0) {
            // A time-out of 0 would wait without limit.
            const int64_t left = std::max<int64_t>(timeoutMs - watch.ElapsedMs(), 1);
            Orvex_Master_WaitEvent(master, static_cast<int32_t>(left));
            continue;
        }
        // Events for other jobs or other types are consumed and dropped; type 1 for this job is
        // the one whose integer is returned.
        if (Orvex_Master_Event_JobId(master) == jobId && Orvex_Master_Event_Type(master) == 1) {
            return Orvex_Master_Event_JobInteger(master);
        }
    }
    // INT32_MIN signals either that no job was created or that the deadline passed.
    return INT32_MIN;
}

std::string LastError(OrvexMaster* master) {
    const OrvexChar* text = Orvex_Master_GetLastError(master);
    // A null error text becomes an empty string; any other text is narrowed.
    return text == nullptr ? std::string() : Narrow(ViewOf(text));
}

}  // namespace orvex::test
