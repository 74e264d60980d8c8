/*
 * Support code for the master tests. RelayLog is one log for the whole process: its handler is a
 * plain function pointer given to Orvex_Master_Init, so it reaches the log through Instance().
 * CallbackLog is a log per test, and the library hands its address back as userData. Both append
 * under a mutex and notify a condition variable, so WaitFor can block until enough calls have come
 * in from library threads. MasterWireTest clears the relay log before each master is created, lets
 * tests connect real or fake slaves over loopback, and on teardown ends the master before it
 * closes the listeners the fake slaves came from.
 */
#include "master_fixture.hpp"

#include <chrono>
#include <cstring>
#include <thread>

namespace orvex::test {
int32_t ORVEX_CALL RelayLog::Handler(OrvexMaster* master, int32_t slave, int32_t streamId,
                                     const OrvexChar* jobName, OrvexParameterList* params,
                                     OrvexReceivedStream* stream) {
    // The relay handler's signature has no user pointer, so the single static log is the only
    // place it can record to.
    RelayLog& log = Instance();
    RelayCall call{master, slave, streamId, Narrow(ViewOf(jobName)), params != nullptr, {}, stream};
    // This loop only ends because each GetInteger call lowers the count, so the list is drained in
    // order into call.params. A null list is recorded as hasParams false with no values.
    while (params != nullptr && Orvex_Parameter_Count(params) > 0) {
        call.params.push_back(Orvex_Parameter_GetInteger(params));
    }
    {
        // The append and the notify happen under the lock, so a WaitFor that is checking its
        // predicate cannot miss this call.
        std::scoped_lock guard(log.lock_);
        log.calls_.push_back(call);
        log.changed_.notify_all();
    }
    // When a test sets waitForEnd, stream must not be null, because its state is read below.
    if (log.waitForEnd.load()) {
        // The stream has no notification of its own: a handler watches its state.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The library changes stream->state on its own thread, so it is read through atomic_ref
        // and not as a plain int.
        std::atomic_ref<int32_t> state(stream->state);
        while (state.load() == 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // This is still 1 if the 10 s deadline passed before the stream's state changed.
        log.finalState = state.load();
    }
    return 0;
}

RelayLog& RelayLog::Instance() {
    static RelayLog log;
    return log;
}

// SetUp calls this, so calls and flags from an earlier test do not carry into the next one.
void RelayLog::Reset() {
    std::scoped_lock guard(lock_);
    calls_.clear();
    waitForEnd = false;
    finalState = 0;
}

// Returns false if fewer than count calls have arrived within timeoutMs. The predicate is checked
// before waiting, so calls that came in earlier also count.
bool RelayLog::WaitFor(size_t count, int timeoutMs) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return calls_.size() >= count; });
}

// Returns a copy taken under the lock, so the caller can read it while the handler keeps
// appending.
std::vector<RelayCall> RelayLog::Calls() {
    std::scoped_lock guard(lock_);
    return calls_;
}

Text T(std::string_view ascii) {
    return FromAscii(ascii);
}

// userData must be the address of a live CallbackLog, as log.Data() passes it. Any memory is
// copied (memorySize bytes) and then freed here, so the log owns its own bytes.
int32_t ORVEX_CALL CallbackLog::Record(OrvexMaster*, int32_t slave, int32_t jobId, int32_t type,
                                       void* memory, int32_t memorySize, intptr_t userData) {
    auto* log = reinterpret_cast<CallbackLog*>(userData);
    CallbackCall call{slave, jobId, type, {}, userData};
    if (memory != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(memory);
        call.memory.assign(bytes, bytes + memorySize);
        Orvex_FreeMemory(memory);
    }
    {
        std::scoped_lock guard(log->lock_);
        log->calls_.push_back(std::move(call));
        log->changed_.notify_all();
    }
    return 0;
}

bool CallbackLog::WaitFor(size_t count, int timeoutMs) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return calls_.size() >= count; });
}

std::vector<CallbackCall> CallbackLog::Calls() {
    std::scoped_lock guard(lock_);
    return calls_;
}

void MasterWireTest::SetUp() {
    RelayLog::Instance().Reset();
    master = Orvex_Master_Init(&RelayLog::Handler);
    ASSERT_NE(master, nullptr);
}

// A test that ends the master itself sets master to null, so it is not ended twice.
void MasterWireTest::TearDown() {
    if (master != nullptr) Orvex_Master_DeInit(master);
    for (net::Handle listener : listeners_) net::Close(listener);
}

// This connects with no proxy port, empty extra texts, 0 and 5 as the last two arguments. The
// result is the slave number, or 0 if the connection failed.
int32_t MasterWireTest::Add(const std::string& host, int32_t port, const std::string& proxyHost) {
    return Orvex_Master_AddSlave(master, T(host).c_str(), port, T(proxyHost).c_str(), 0,
                                 T("").c_str(), T("").c_str(), 0, 5);
}

RawPeer MasterWireTest::AddFakeSlave(int32_t* number) {
    // Port 0 lets the system choose a free port, which LocalPort then reports to Add.
    const net::Handle listener = net::Listen(0, true);
    EXPECT_NE(listener, net::kInvalidHandle);
    listeners_.push_back(listener);
    const int32_t slave = Add("127.0.0.1", net::LocalPort(listener));
    EXPECT_GT(slave, 0);
    if (number != nullptr) *number = slave;
    // This waits up to 5 s for the master's connection to arrive, then accepts it. The returned
    // peer stands in for the slave's side of the connection.
    net::WaitReadable(listener, 5000);
    return RawPeer(net::Accept(listener));
}

std::string MasterWireTest::LastError() {
    const OrvexChar* text = Orvex_Master_GetLastError(master);
    return text == nullptr ? std::string("(none)") : Narrow(ViewOf(text));
}

// Returns true as soon as Orvex_Master_Event makes an event current. Between polls it waits only
// for whatever time is left before the deadline, and gives up once no time is left.
bool MasterWireTest::NextEvent(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Orvex_Master_Event(master) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        Orvex_Master_WaitEvent(master, static_cast<int32_t>(left));
    }
    return true;
}

// This sends no stream arguments and 0 as the last argument. It returns the job id, or 0 on
// failure.
int32_t MasterWireTest::Job(const std::string& name, int32_t slave, OrvexParameterList* params,
                            OrvexMasterCallback callback, intptr_t userData) {
    return Orvex_Master_DoJob(master, T(name).c_str(), slave, params, callback, userData, nullptr,
                              0, 0, nullptr, 0, 0, 0);
}

}  // namespace orvex::test
