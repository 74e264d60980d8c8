/*
 * Test helpers for the slave. One part builds protocol bodies as the raw bytes a master sends: job
 * requests, stream job requests, integer parameter blocks and expected integer results.
 * EventRecorder stores every event the slave reports through its callback, under a lock with a
 * condition variable, so tests can wait for a count of events. A single JobProbe is shared by the
 * job functions and the tests: jobs count calls and can block on its gate, and tests close, open
 * and wait on it. SetUp resets the probe before it creates the slave, and TearDown opens the gate
 * before DeInit.
 */
#include "slave/slave_fixture.hpp"

#include <cstring>

#include "core/crc32.hpp"
#include "core/memory.hpp"

namespace orvex::test {
namespace {

// The longest a gated job waits for its gate: only a guard against a test that never opens
// it (the fixture opens it when the test ends). A test that closes the gate counts on no job
// ending before it opens, and under a sanitizer on a loaded machine a test can take 10 s.
constexpr int kWaitMs = 60000;

std::string Ascii(const OrvexChar* text) {
    return Narrow(ViewOf(text));
}

}  // namespace

// Returns the raw bytes of the converted characters, `text.size() * sizeof(Char)` of them, with no
// terminator; a caller that needs one appends it.
Body TextBytes(const std::string& ascii) {
    const Text text = FromAscii(ascii);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return Body(bytes, bytes + text.size() * sizeof(Char));
}

// Only jobId and priority are set; every other head field keeps the default from JobRequestHead.
Body JobRequestBody(int32_t jobId, const std::string& name, Body params, int32_t priority) {
    protocol::JobRequestHead head;
    head.jobId = jobId;
    head.priority = priority;
    return protocol::BuildJobRequest(head, FromAscii(name), params);
}

Body StreamJobBody(int32_t jobId, const std::string& name, int32_t target, int32_t streamSize,
                   Body params) {
    protocol::JobRequestHead head;
    head.command = protocol::kCmdStreamJobRequest;
    head.jobId = jobId;
    head.target = target;
    head.streamSize = streamSize;
    Body body = protocol::BuildJobRequest(head, FromAscii(name), params);
    // The builder is for well-formed requests; hostile tests write any size.
    protocol::WriteLe32(body.data() + 12, streamSize);
    return body;
}

// A count word, then a size word of 4 and the value for each integer: {2, 3} gives the words 2, 4,
// 2, 4, 3, which is 20 bytes.
Body IntParams(std::initializer_list<int32_t> values) {
    Body block = Words({static_cast<int32_t>(values.size())});
    for (int32_t v : values) {
        PutWord(block, 4);
        PutWord(block, v);
    }
    return block;
}

// Words 2 and 1 lead every result body, which is what ReadResults in the bounds test matches;
// IntResult(5, 5) is 2, 1, 5, 4, 5.
Body IntResult(int32_t jobId, int32_t value) {
    return Words({2, 1, jobId, 4, value});
}

// ---- EventRecorder --------------------------------------------------------------------------

int32_t ORVEX_CALL EventRecorder::Callback(OrvexSlave*, int32_t master, const OrvexChar* text,
                                           int32_t type, intptr_t userData) {
    // userData is the recorder address passed in SetUp. The callback runs on a slave thread, so it
    // appends under lock_ and wakes any WaitFor.
    auto* self = reinterpret_cast<EventRecorder*>(userData);
    std::scoped_lock guard(self->lock_);
    self->events_.push_back({type, master, Ascii(text)});
    self->changed_.notify_all();
    return 0;
}

// The caller must hold lock_. kAnyMaster matches events from every master.
size_t EventRecorder::CountLocked(int32_t type, int32_t master) const {
    size_t n = 0;
    for (const Event& e : events_) {
        n += (e.type == type && (master == kAnyMaster || e.master == master)) ? 1 : 0;
    }
    return n;
}

// Returns false on timeout. With a timeout of 0 the predicate is checked once, so this becomes a
// non-blocking test.
bool EventRecorder::WaitFor(int32_t type, int32_t master, size_t count, int timeoutMs) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return CountLocked(type, master) >= count; });
}

// Returns a copy so callers can scan it without holding the lock while the callback keeps
// appending.
std::vector<EventRecorder::Event> EventRecorder::Events() {
    std::scoped_lock guard(lock_);
    return events_;
}

// ---- JobProbe and job functions ---------------------------------------------------------------

JobProbe& Probe() {
    // One probe for the whole process. Jobs are registered with user data 0, so this is how they
    // reach it, and SetUp resets it for each test.
    static JobProbe probe;
    return probe;
}

// The gate is left open so that no job blocks unless a test closes it first.
void JobProbe::Reset() {
    std::scoped_lock guard(lock);
    calls = 0;
    running = 0;
    gateOpen = true;
    accessNames.clear();
    accessAnswer = 1;
    streamState = 0;
    streamReceived = 0;
    streamCrc = 0;
    cancelStream = false;
}

void JobProbe::OpenGate() {
    std::scoped_lock guard(lock);
    gateOpen = true;
    changed.notify_all();
}

// Waits until at least `count` gated jobs are inside their wait; returns false on timeout.
bool JobProbe::WaitRunning(int count, int timeoutMs) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return running >= count; });
}

bool JobProbe::WaitCalls(int count, int timeoutMs) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return calls >= count; });
}

namespace {
void CountCall() {
    JobProbe& probe = Probe();
    std::scoped_lock guard(probe.lock);
    ++probe.calls;
    probe.changed.notify_all();
}
}  // namespace

// Adds the integer parameters while any remain, so IntParams({2, 3}) yields 5. A null list yields
// -1.
OrvexReturnValue* ORVEX_CALL SumJob(OrvexSlave*, int32_t, int32_t, OrvexParameterList* params,
                                    OrvexReceivedStream*) {
    CountCall();
    int32_t sum = 0;
    if (params != nullptr) {
        while (Orvex_Parameter_Count(params) > 0) sum += Orvex_Parameter_GetInteger(params);
    } else {
        sum = -1;  // tells the test that the job received no list
    }
    return Orvex_Return_Integer(sum);
}

OrvexReturnValue* ORVEX_CALL NullJob(OrvexSlave*, int32_t, int32_t, OrvexParameterList*,
                                     OrvexReceivedStream*) {
    CountCall();
    return nullptr;
}

// wait_for releases the lock while it waits, so other jobs and OpenGate can proceed. The job
// returns 7 whether the gate opened or kWaitMs ran out.
OrvexReturnValue* ORVEX_CALL BlockingJob(OrvexSlave*, int32_t, int32_t, OrvexParameterList*,
                                         OrvexReceivedStream*) {
    JobProbe& probe = Probe();
    std::unique_lock guard(probe.lock);
    ++probe.calls;
    ++probe.running;
    probe.changed.notify_all();
    probe.changed.wait_for(guard, std::chrono::milliseconds(kWaitMs),
                           [&] { return probe.gateOpen; });
    --probe.running;
    return Orvex_Return_Integer(7);
}

// Sends two messages to its own master, 3 bytes of text and then a 4-byte integer, and a third to
// master 0.
OrvexReturnValue* ORVEX_CALL MessageJob(OrvexSlave* slave, int32_t master, int32_t jobId,
                                        OrvexParameterList*, OrvexReceivedStream*) {
    CountCall();
    const char first[] = "one";
    const int32_t second = 0x01020304;
    Orvex_Slave_Job_SendMessage(slave, master, jobId, first, 3);
    Orvex_Slave_Job_SendMessage(slave, master, jobId, &second, 4);
    Orvex_Slave_Job_SendMessage(slave, 0, jobId, first, 3);  // no such master: dropped
    return Orvex_Return_Integer(99);
}

// Without a stream the result is -1. cancelStream sets cancelRequest before the gate wait. After
// the gate opens, the job copies state, received and the CRC into the probe, then unlocks before
// freeing the stream so that freeing never runs under the probe lock. It returns the stream state,
// which the hostile test expects to be kStreamReceiving when the stream is freed early.
OrvexReturnValue* ORVEX_CALL StreamJob(OrvexSlave* slave, int32_t, int32_t, OrvexParameterList*,
                                       OrvexReceivedStream* stream) {
    JobProbe& probe = Probe();
    std::unique_lock guard(probe.lock);
    ++probe.calls;
    if (stream == nullptr) return Orvex_Return_Integer(-1);
    if (probe.cancelStream) StoreStreamField(stream->cancelRequest, 1);
    // The test opens the gate once the transfer has ended.
    ++probe.running;
    probe.changed.notify_all();
    probe.changed.wait_for(guard, std::chrono::milliseconds(kWaitMs),
                           [&] { return probe.gateOpen; });
    --probe.running;
    probe.streamState = LoadStreamField(stream->state);
    probe.streamReceived = LoadStreamField(stream->received);
    probe.streamCrc = Crc32(stream->data, static_cast<size_t>(stream->size));
    const int32_t state = probe.streamState;
    guard.unlock();
    Orvex_Slave_FreeStream(slave, stream);
    return Orvex_Return_Integer(state);
}

// Each result carries 16386 bytes in an a, b, c pattern. The bounds tests request 1000 of these to
// overfill a master's outbox.
OrvexReturnValue* ORVEX_CALL BigJob(OrvexSlave*, int32_t, int32_t, OrvexParameterList*,
                                    OrvexReceivedStream*) {
    CountCall();
    constexpr int32_t kSize = 16386;
    auto* block = static_cast<uint8_t*>(Orvex_AllocateMemory(kSize));
    for (int32_t i = 0; i < kSize; ++i) block[i] = static_cast<uint8_t>('a' + i % 3);
    return Orvex_Return_Memory(block, kSize);
}

// A value that claims more bytes than any packet can carry (its block holds 4).
OrvexReturnValue* ORVEX_CALL HugeJob(OrvexSlave*, int32_t, int32_t, OrvexParameterList*,
                                     OrvexReceivedStream*) {
    CountCall();
    return Orvex_Return_Memory(Orvex_AllocateMemory(4), ORVEX_MAX_RESULT_SIZE + 1);
}

// Records every job name the slave asks about and answers with accessAnswer, 1 after a reset.
int32_t ORVEX_CALL RecordingAccessCheck(OrvexSlave*, int32_t, const OrvexChar* jobName) {
    JobProbe& probe = Probe();
    std::scoped_lock guard(probe.lock);
    probe.accessNames.push_back(Ascii(jobName));
    return probe.accessAnswer;
}

// ---- Fixture ----------------------------------------------------------------------------------

void SlaveTest::SetUp() {
    // The probe is reset before Init so that no state from an earlier test reaches jobs of this
    // slave.
    Probe().Reset();
    slave = Orvex_Slave_Init(0, 4);
    ASSERT_NE(slave, nullptr);
    port = ObjectOf(slave)->Port();
    // useCallback is set in a subclass constructor, such as SlaveBoundsPolling, which runs before
    // SetUp.
    if (useCallback) {
        Orvex_Slave_SetCallback(slave, &EventRecorder::Callback,
                                reinterpret_cast<intptr_t>(&recorder));
    }
}

void SlaveTest::TearDown() {
    // Opening the gate first lets any job still waiting return at once instead of after kWaitMs. A
    // test that already called DeInit has set slave to null.
    Probe().OpenGate();
    if (slave != nullptr) Orvex_Slave_DeInit(slave);
    slave = nullptr;
}

void SlaveTest::RegisterJobs() {
    Orvex_Slave_AddJob(slave, FromAscii("Sum").c_str(), FromAscii("adds").c_str(), SumJob, 0);
    Orvex_Slave_AddJob(slave, FromAscii("Null").c_str(), FromAscii("").c_str(), NullJob, 0);
    Orvex_Slave_AddJob(slave, FromAscii("Blocking").c_str(), FromAscii("").c_str(), BlockingJob, 0);
    Orvex_Slave_AddJob(slave, FromAscii("Messages").c_str(), FromAscii("").c_str(), MessageJob, 0);
    Orvex_Slave_AddJob(slave, FromAscii("Stream").c_str(), FromAscii("").c_str(), StreamJob, 0);
    Orvex_Slave_AddJob(slave, FromAscii("Big").c_str(), FromAscii("").c_str(), BigJob, 0);
    Orvex_Slave_AddJob(slave, FromAscii("Huge").c_str(), FromAscii("").c_str(), HugeJob, 0);
}

// `connected` counts every connection made through the fixture. With the callback it waits for
// that many connect events (type 2); without it, a ping round trip confirms the slave is serving
// this link.
RawPeer SlaveTest::Connect() {
    RawPeer peer = RawPeer::ConnectTo(port);
    EXPECT_TRUE(peer.Connected());
    ++connected;
    if (useCallback) {
        // A connection that gets the handle of a closed one takes its master number over,
        // so only the count of connect events is known here.
        EXPECT_TRUE(recorder.WaitFor(2, EventRecorder::kAnyMaster, connected));
    } else {
        Sync(peer);
    }
    return peer;
}

Body SlaveTest::Next(RawPeer& peer, int timeoutMs) {
    Body body = peer.ReceiveBody(timeoutMs);
    EXPECT_FALSE(body.empty()) << "no message arrived";
    return body;
}

// Ping with stamp 4242, expecting its echo. Tests use the round trip as a barrier: the echo shows
// the slave has read this link up to the ping.
void SlaveTest::Sync(RawPeer& peer) {
    ASSERT_TRUE(peer.SendBody(Words({5, 4242})));
    EXPECT_EQ(Next(peer), Words({5, 4242}));
}

// Uses a fresh connection with its own stamp, 777, and returns true only if that ping is echoed
// exactly.
bool SlaveTest::StillServes() {
    RawPeer peer = RawPeer::ConnectTo(port);
    if (!peer.Connected() || !peer.SendBody(Words({5, 777}))) return false;
    return peer.ReceiveBody() == Words({5, 777});
}

}  // namespace orvex::test
