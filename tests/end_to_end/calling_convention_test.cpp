// Calling conventions across the C interface.
//
// On 32-bit x86 every export and application function is stdcall (the callee removes its
// arguments) except job functions registered with the cdecl flag. A call made with the wrong
// convention leaves the caller's stack pointer off by the size of the arguments: the caller
// then reads its locals at the wrong place, returns through a wrong address, or, in a loop,
// calls its next function deeper (or shallower) each time. So these tests make many calls
// and check the values that came through, and check that a function called again and again
// from the same place always finds the stack at the same depth. Elsewhere the conventions
// are the platform's one and the same checks simply hold.
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "end_to_end_fixture.hpp"

namespace orvex::test {
namespace {

// Address of a local of this never-inlined function: the same on every call made from one
// place at one stack depth.
[[gnu::noinline]] uintptr_t StackDepth() {
    volatile char here = 0;
    return reinterpret_cast<uintptr_t>(&here);
}

// Stack depths seen per thread, with the number of calls.
class DepthLog {
  public:
    void Record() {
        const uintptr_t depth = StackDepth();
        std::scoped_lock guard(lock_);
        Entry& entry = threads_[std::this_thread::get_id()];
        entry.depths.insert(depth);
        ++entry.calls;
    }
    // The most distinct depths any one thread saw, and the calls in all.
    std::pair<size_t, int> Summary() {
        std::scoped_lock guard(lock_);
        size_t most = 0;
        int calls = 0;
        for (const auto& [id, entry] : threads_) {
            most = std::max(most, entry.depths.size());
            calls += entry.calls;
        }
        return {most, calls};
    }

  private:
    struct Entry {
        std::set<uintptr_t> depths;
        int calls = 0;
    };
    std::mutex lock_;  // guards threads_
    std::map<std::thread::id, Entry> threads_;
};

// What the job functions and callbacks of one test share; the tests run one at a time.
struct Shared {
    OrvexSlave* slave = nullptr;
    std::atomic<int> badArguments{0};
    DepthLog jobDepths, checkDepths, callbackDepths, progressDepths;
    std::mutex lock_;  // guards results
    std::condition_variable changed;
    std::map<intptr_t, int64_t> results;  // by the job's tag
};
Shared* shared = nullptr;

// The value each job computes from its parameters (tag t): Integer t, Quad t << 33,
// Double t / 2, Integer -t.
int64_t Expected(int32_t tag, bool cdecl) {
    return (int64_t{tag} << 33) + tag * 2 + tag * 7 + (cdecl ? 1000000 : 0);
}

int64_t Compute(OrvexSlave* slave, int32_t master, int32_t jobId, OrvexParameterList* params,
                OrvexReceivedStream* stream, bool cdecl) {
    if (slave != shared->slave || master != 1 || jobId <= 0 || stream != nullptr ||
        params == nullptr || Orvex_Parameter_Count(params) != 4) {
        ++shared->badArguments;
        return -1;
    }
    const int32_t a = Orvex_Parameter_GetInteger(params);
    const int64_t b = Orvex_Parameter_GetQuad(params);
    const double c = Orvex_Parameter_GetDouble(params);
    const int32_t d = Orvex_Parameter_GetInteger(params);
    shared->jobDepths.Record();
    if (b != int64_t{a} << 33) ++shared->badArguments;
    return b + static_cast<int64_t>(c * 4) - d * 7 + (cdecl ? 1000000 : 0);
}

OrvexReturnValue* ORVEX_CALL StdcallJob(OrvexSlave* slave, int32_t master, int32_t jobId,
                                        OrvexParameterList* params, OrvexReceivedStream* stream) {
    return Orvex_Return_Quad(Compute(slave, master, jobId, params, stream, false));
}

OrvexReturnValue* ORVEX_CDECL CdeclJob(OrvexSlave* slave, int32_t master, int32_t jobId,
                                       OrvexParameterList* params, OrvexReceivedStream* stream) {
    return Orvex_Return_Quad(Compute(slave, master, jobId, params, stream, true));
}

int32_t ORVEX_CALL AllowAll(OrvexSlave* slave, int32_t master, const OrvexChar* jobName) {
    if (slave != shared->slave || master != 1 || jobName == nullptr) ++shared->badArguments;
    shared->checkDepths.Record();
    return 1;
}

int32_t ORVEX_CALL CollectResult(OrvexMaster*, int32_t slave, int32_t, int32_t type,
                                 void* memory, int32_t memorySize, intptr_t userData) {
    shared->callbackDepths.Record();
    if (type != 1) return 0;
    int64_t value = -1;
    if (slave != 1 || memory == nullptr || memorySize != 8) {
        ++shared->badArguments;
    } else {
        std::memcpy(&value, memory, 8);
    }
    Orvex_FreeMemory(memory);
    std::scoped_lock guard(shared->lock_);
    shared->results[userData] = value;
    shared->changed.notify_all();
    return 0;
}

int32_t ORVEX_CALL Progress(OrvexMaster*, int32_t slave, int32_t streamSize,
                            int32_t acknowledged, intptr_t userData) {
    shared->progressDepths.Record();
    auto* last = reinterpret_cast<int32_t*>(userData);
    if (slave != 1 || streamSize != 1 << 20 || acknowledged != *last + 1024) ++shared->badArguments;
    *last = acknowledged;
    return 1;
}

class CallingConventionTest : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        state_ = std::make_unique<Shared>();
        state_->slave = slave;
        shared = state_.get();
    }
    void TearDown() override {
        EndToEndTest::TearDown();  // no job or callback runs after this
        shared = nullptr;
    }

    std::unique_ptr<Shared> state_;
};

TEST_F(CallingConventionTest, StdcallAndCdeclJobsAndCallbacksKeepEveryStackIntact) {
    Orvex_Slave_AddJob(slave, T("StdcallJob").c_str(), T("").c_str(), &StdcallJob, 0);
    Orvex_Slave_AddJob(slave, T("CdeclJob").c_str(), T("").c_str(),
                       reinterpret_cast<OrvexJobFunction>(&CdeclJob), 1);

    // Jobs of both conventions in turn, each sent by a 13-argument export from the same place
    // of this loop: this thread's own stack depth must not move either. The second half also
    // passes the (stdcall) access check first: a worker calls each job at the same depth with
    // and without it only when the check removed its own arguments.
    constexpr int32_t kJobs = 2000;
    const Text names[2] = {T("StdcallJob"), T("CdeclJob")};
    std::set<uintptr_t> senderDepths;
    for (int32_t tag = 0; tag < kJobs; ++tag) {
        if (tag == kJobs / 2) Orvex_Slave_SetMasterJobAccessCheck(slave, 1, &AllowAll);
        OrvexParameterList* p = Orvex_Parameter_New();
        Orvex_Parameter_AddInteger(p, tag);
        Orvex_Parameter_AddQuad(p, int64_t{tag} << 33);
        Orvex_Parameter_AddDouble(p, tag / 2.0);
        Orvex_Parameter_AddInteger(p, -tag);
        const int32_t id = Orvex_Master_DoJob(master, names[tag % 2].c_str(), 1, p, &CollectResult,
                                              tag, nullptr, 0, 0, nullptr, 0, 0, 1);
        senderDepths.insert(StackDepth());
        ASSERT_GT(id, 0) << tag;
    }
    {
        std::unique_lock guard(shared->lock_);
        ASSERT_TRUE(shared->changed.wait_for(guard, std::chrono::seconds(60),
                                             [] { return shared->results.size() == kJobs; }));
    }
    for (const auto& [tag, value] : shared->results) {
        ASSERT_EQ(value, Expected(static_cast<int32_t>(tag), tag % 2 == 1)) << tag;
    }
    EXPECT_EQ(shared->badArguments.load(), 0);
    EXPECT_EQ(senderDepths.size(), 1u);

    // A stream of 1024 blocks: the progress callback, called in this thread from DoJob's
    // block loop, every time at the same depth.
    std::vector<uint8_t> data(1 << 20, 0x5A);
    int32_t acknowledged = 0;
    ASSERT_GT(Orvex_Master_DoJob(master, T("StreamCrc").c_str(), 1, nullptr, nullptr, 0,
                                 data.data(), static_cast<int32_t>(data.size()), 1024, &Progress,
                                 reinterpret_cast<intptr_t>(&acknowledged), 0, 1),
              0);
    EXPECT_EQ(acknowledged, 1 << 20);
    EXPECT_EQ(shared->badArguments.load(), 0);

    const struct {
        const char* what;
        DepthLog& log;
        int calls;
        size_t mostDepths;
    } logs[] = {{"job functions", shared->jobDepths, kJobs, 1},
                {"access checks", shared->checkDepths, kJobs / 2, 1},
                {"job callbacks", shared->callbackDepths, 3 * kJobs, 1},
                {"progress callbacks", shared->progressDepths, 1024, 1}};
    for (const auto& log : logs) {
        const auto [most, calls] = log.log.Summary();
        EXPECT_GE(calls, log.calls) << log.what;
        EXPECT_LE(most, log.mostDepths) << log.what;
    }
}

}  // namespace
}  // namespace orvex::test
