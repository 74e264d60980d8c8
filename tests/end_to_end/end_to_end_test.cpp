// Master and slave of this library in one process, over 127.0.0.1.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>

#include "core/crc32.hpp"
#include "end_to_end_fixture.hpp"
#include "end_to_end_jobs.hpp"
#include "slave/slave.hpp"

namespace orvex::test {
namespace {

// Runs Check with one parameter of each kind and NoParams with none, then Give for every kind.
// Each Give result is read back through the accessor of its kind and compared with GiveResult.
TEST_F(EndToEndTest, EveryParameterKindArrivesAndEveryResultKindComesBack) {
    OrvexParameterList* p = Orvex_Parameter_New();
    Orvex_Parameter_AddInteger(p, -7);
    Orvex_Parameter_AddLong(p, 123456789);
    Orvex_Parameter_AddFloat(p, 1.5f);
    Orvex_Parameter_AddDouble(p, -2.25);
    Orvex_Parameter_AddQuad(p, int64_t{1} << 40);
    Orvex_Parameter_AddString(p, T("hello").c_str());
    void* mem = Orvex_AllocateMemory(3);
    std::memcpy(mem, "\1\2\3", 3);
    // The memory parameter is allocated with Orvex_AllocateMemory, not taken from the stack.
    Orvex_Parameter_AddMem(p, mem, 3);
    // Names match without regard to case. (Each job's id may be reused by the next one once
    // its result has arrived, so they are awaited one at a time.)
    const std::pair<const char*, OrvexParameterList*> jobs[] = {{"check", p},
                                                                {"NoParams", nullptr}};
    for (const auto& [name, params] : jobs) {
        const int32_t id = Job(master, name, params);
        ASSERT_GT(id, 0);
        // Events of other types are skipped until the result event (type 1) arrives; a NextEvent
        // timeout fails the test.
        do {
            ASSERT_TRUE(NextEvent(master));
        } while (Orvex_Master_Event_Type(master) != 1);
        EXPECT_EQ(Orvex_Master_Event_JobId(master), id);
        EXPECT_EQ(Orvex_Master_Event_JobInteger(master), 1) << name;
    }

    for (int32_t kind = 0; kind < kGiveKinds; ++kind) {
        OrvexParameterList* which = Orvex_Parameter_New();
        Orvex_Parameter_AddInteger(which, kind);
        const int32_t id = Job(master, "Give", which);
        ASSERT_GT(id, 0);
        do {
            ASSERT_TRUE(NextEvent(master));
        } while (Orvex_Master_Event_Type(master) != 1);
        EXPECT_EQ(Orvex_Master_Event_JobId(master), id);
        const std::vector<uint8_t> expected = GiveResult(kind);
        // The size is checked first, so the byte comparison below never reads past either buffer;
        // for kind 7 both sizes are 0.
        ASSERT_EQ(Orvex_Master_Event_JobMemSize(master), static_cast<int32_t>(expected.size()));
        if (expected.empty()) {
            EXPECT_EQ(Orvex_Master_Event_JobMem(master), nullptr);
            continue;
        }
        int64_t quad = 0;
        int32_t integer = 0;
        float single = 0;
        double dbl = 0;
        switch (kind) {
            case 0:
            case 1:
                // Kinds 0 and 1 both come back as 4 bytes, so the Long is read into an int32_t and
                // compared bytewise with GiveResult.
                integer = kind == 0 ? Orvex_Master_Event_JobInteger(master)
                                    : Orvex_Master_Event_JobLong(master);
                EXPECT_EQ(std::memcmp(&integer, expected.data(), 4), 0);
                break;
            case 2:
                single = Orvex_Master_Event_JobFloat(master);
                EXPECT_EQ(single, 1.5f);
                break;
            case 3:
                dbl = Orvex_Master_Event_JobDouble(master);
                EXPECT_EQ(dbl, -2.25);
                break;
            case 4:
                quad = Orvex_Master_Event_JobQuad(master);
                EXPECT_EQ(quad, int64_t{1} << 40);
                break;
            case 5: {
                OrvexChar* text = Orvex_Master_Event_JobString(master);
                EXPECT_EQ(ViewOf(text), T("hello"));
                Orvex_FreeMemory(text);
                break;
            }
            default: {
                void* memory = Orvex_Master_Event_JobMem(master);
                EXPECT_EQ(std::memcmp(memory, expected.data(), expected.size()), 0);
                Orvex_FreeMemory(memory);
                break;
            }
        }
    }
}

// Sends 1000 Add jobs with a callback, each tagged with its own index. Each job must get exactly
// the callback types 3, 2, 1 in that order, and a sum of i + 1000000.
TEST_F(EndToEndTest, ThousandJobsWithCallbacksEachDeliveredExactlyOnce) {
    constexpr int32_t kJobs = 1000;
    DeliveryLog log;
    // tags is sized once before any job is sent, so the addresses passed as userData stay valid
    // while callbacks run.
    std::vector<Tagged> tags(kJobs);
    for (int32_t i = 0; i < kJobs; ++i) {
        tags[static_cast<size_t>(i)] = {&log, i};
        OrvexParameterList* p = Orvex_Parameter_New();
        Orvex_Parameter_AddInteger(p, i);
        Orvex_Parameter_AddInteger(p, 1000000);
        ASSERT_GT(Job(master, "Add", p, &DeliveryLog::Record,
                      reinterpret_cast<intptr_t>(&tags[static_cast<size_t>(i)])),
                  0);
    }
    // 3 * kJobs: one call of each of the three types per job.
    ASSERT_TRUE(log.WaitFor(3 * kJobs));
    std::vector<std::vector<int32_t>> types(kJobs);
    for (const Delivery& d : log.Calls()) {
        // userData here is the tag's index, which DeliveryLog::Record copied from the Tagged
        // entry.
        auto& seen = types[static_cast<size_t>(d.userData)];
        seen.push_back(d.type);
        if (d.type == 1) {
            int32_t value = 0;
            ASSERT_EQ(d.memory.size(), 4u);
            std::memcpy(&value, d.memory.data(), 4);
            EXPECT_EQ(value, d.userData + 1000000);
        }
    }
    for (int32_t i = 0; i < kJobs; ++i) {
        // The same order that PauseHoldsJobsUntilResume sees as queued, started and result.
        EXPECT_EQ(types[static_cast<size_t>(i)], (std::vector<int32_t>{3, 2, 1})) << i;
    }
    // A 20 ms wait for one more call must fail and no event may be pending, so no job was
    // delivered twice or also left for polling.
    EXPECT_FALSE(log.WaitFor(3 * kJobs + 1, 20));  // nothing more
    EXPECT_EQ(Orvex_Master_Event(master), 0);
}

// Jobs sent by job callbacks leave together after the callbacks; a callback that sends a job
// and then waits for its polled result must still get it (its job leaves before the wait).
struct Chain {
    // Counts every Add result in the chain, including the first job's; sent starts at 1 for that
    // first job.
    static constexpr int32_t kJobs = 100;
    std::atomic<int32_t> finished{0};
    std::atomic<int32_t> waitedResult{0};
    int32_t sent = 1;  // callback thread only
};

// For each result, sends up to two more Add jobs until sent reaches kJobs. The callback that sees
// the kJobs-th result then sends one job without a callback and polls for its result, up to 500
// waits of 10 ms.
int32_t ORVEX_CALL ChainCallback(OrvexMaster* m, int32_t slave, int32_t, int32_t type, void* memory,
                                 int32_t, intptr_t userData) {
    auto* chain = reinterpret_cast<Chain*>(userData);
    // Every call's memory is released first, whatever its type.
    Orvex_FreeMemory(memory);
    if (type != 1) return 0;
    const Text add = T("Add");
    // Each result sends up to two more jobs, so that several leave together.
    for (int i = 0; i < 2 && chain->sent < Chain::kJobs; ++i, ++chain->sent) {
        OrvexParameterList* p = Orvex_Parameter_New();
        Orvex_Parameter_AddInteger(p, 1);
        Orvex_Parameter_AddInteger(p, 2);
        Orvex_Master_DoJob(m, add.c_str(), slave, p, ChainCallback, userData, nullptr, 0, 0,
                           nullptr, 0, 0, 0);
    }
    // fetch_add returns the earlier count, so the + 1 lets only the result that brings finished to
    // 100 go on. Earlier results, with counts 1 to 99, return here.
    if (chain->finished.fetch_add(1) + 1 < Chain::kJobs) return 0;
    // The last one: a job without a callback, its result polled from inside the callback.
    OrvexParameterList* p = Orvex_Parameter_New();
    Orvex_Parameter_AddInteger(p, 40);
    Orvex_Parameter_AddInteger(p, 2);
    const int32_t id =
        Orvex_Master_DoJob(m, add.c_str(), slave, p, nullptr, 0, nullptr, 0, 0, nullptr, 0, 0, 0);
    // WaitEvent may wake for other events; only the result event of this id ends the loop.
    for (int i = 0; i < 500; ++i) {
        Orvex_Master_WaitEvent(m, 10);
        if (Orvex_Master_Event(m) != 0 && Orvex_Master_Event_JobId(m) == id &&
            Orvex_Master_Event_Type(m) == 1) {
            // Chain jobs return 1 + 2 = 3, so only the polled 40 + 2 = 42 can match the value the
            // test expects.
            chain->waitedResult = Orvex_Master_Event_JobInteger(m);
            break;
        }
    }
    return 0;
}

// The test thread polls for up to 10 s for waitedResult. finished must equal kJobs exactly, which
// shows the callbacks stopped sending at 100.
TEST_F(EndToEndTest, JobsSentFromCallbacksAllLeave) {
    Chain chain;
    OrvexParameterList* p = Orvex_Parameter_New();
    Orvex_Parameter_AddInteger(p, 1);
    Orvex_Parameter_AddInteger(p, 2);
    ASSERT_GT(Job(master, "Add", p, ChainCallback, reinterpret_cast<intptr_t>(&chain)), 0);
    for (int i = 0; i < 1000 && chain.waitedResult.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(chain.finished.load(), Chain::kJobs);
    EXPECT_EQ(chain.waitedResult.load(), 42);
}

// A second slave with 2 workers joins as slave number 2, with Orvex_Master_ThreadReceive turned on
// first. Jobs alternate between the two slaves by index parity, and each result must come from the
// slave it was sent to.
TEST_F(EndToEndTest, ReceiveThreadsWithTwoSlaves) {
    OrvexSlave* second = Orvex_Slave_Init(0, 2);
    ASSERT_NE(second, nullptr);
    RegisterJobs(second);
    Orvex_Master_ThreadReceive(master, 1);
    const int32_t added =
        Orvex_Master_AddSlave(master, T("127.0.0.1").c_str(), ObjectOf(second)->Port(),
                              T("").c_str(), 0, T("").c_str(), T("").c_str(), 0, 5);
    ASSERT_EQ(added, 2);
    DeliveryLog log;
    constexpr int32_t kJobs = 200;
    std::vector<Tagged> tags(kJobs);
    for (int32_t i = 0; i < kJobs; ++i) {
        tags[static_cast<size_t>(i)] = {&log, i};
        OrvexParameterList* p = Orvex_Parameter_New();
        Orvex_Parameter_AddInteger(p, i);
        Orvex_Parameter_AddInteger(p, i);
        ASSERT_GT(Orvex_Master_DoJob(master, T("Add").c_str(), 1 + i % 2, p, &DeliveryLog::Record,
                                     reinterpret_cast<intptr_t>(&tags[static_cast<size_t>(i)]),
                                     nullptr, 0, 0, nullptr, 0, 0, 0),
                  0);
    }
    ASSERT_TRUE(log.WaitFor(3 * kJobs));
    int32_t finished = 0;
    for (const Delivery& d : log.Calls()) {
        if (d.type != 1) continue;
        ++finished;
        int32_t value = 0;
        std::memcpy(&value, d.memory.data(), 4);
        // Add gets i twice, so i = 7 must give 14, from slave 1 + 7 % 2 = 2.
        EXPECT_EQ(value, 2 * d.userData);
        EXPECT_EQ(d.slave, 1 + d.userData % 2);
    }
    EXPECT_EQ(finished, kJobs);
    // Slave 2 is removed from the master before it is deinitialised here, since the fixture's
    // TearDown knows only the first slave.
    Orvex_Master_RemoveSlave(master, 2);
    Orvex_Slave_DeInit(second);
}

// Sends 1 MiB as a stream with block size 0 and compares the job's CRC-32 with one computed here
// from the same data.
TEST_F(EndToEndTest, MegabyteStreamToAJob) {
    std::vector<uint8_t> data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    const int32_t id =
        Orvex_Master_DoJob(master, T("StreamCrc").c_str(), 1, nullptr, nullptr, 0, data.data(),
                           static_cast<int32_t>(data.size()), 0, nullptr, 0, 0, 0);
    // On failure the assertion message carries the master's last error text.
    ASSERT_GT(id, 0) << Narrow(ViewOf(Orvex_Master_GetLastError(master)));
    do {
        ASSERT_TRUE(NextEvent(master));
    } while (Orvex_Master_Event_Type(master) != 1);
    EXPECT_EQ(Orvex_Master_Event_JobId(master), id);
    EXPECT_EQ(Orvex_Master_Event_JobInteger(master),
              static_cast<int32_t>(Crc32(data.data(), data.size())));
}

// Eight masters stream 128 MiB each at once: 1 GiB of stream buffers, inside the slave's
// budgets, all delivered. About a gigabyte of memory and some seconds: it runs when
// ORVEX_LONG_TESTS is set (make test leaves it out).
TEST_F(EndToEndTest, EightMastersStream128MiBEachAtOnce) {
    if (std::getenv("ORVEX_LONG_TESTS") == nullptr) GTEST_SKIP() << "set ORVEX_LONG_TESTS to run";
    constexpr int kMasters = 8;
    constexpr int32_t kSize = 128 << 20;
    // Computed in int64_t: 8 * 134217728 = 1073741824 bytes, compared with the slave's stream
    // budget.
    if (int64_t{kMasters} * kSize > ORVEX_STREAM_MEMORY_TOTAL) {
        GTEST_SKIP() << "the stream budget of this target is smaller";
    }
    std::vector<uint8_t> data(kSize);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    const auto crc = static_cast<int32_t>(Crc32(data.data(), data.size()));
    std::vector<OrvexMaster*> masters{master};
    // Masters 2 to 8 come from NewMaster, so TearDown deinitialises them too.
    for (int i = 1; i < kMasters; ++i) masters.push_back(NewMaster());
    std::vector<int32_t> ids(kMasters, 0);
    std::vector<std::string> errors(kMasters);
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::thread> senders;
        for (int i = 0; i < kMasters; ++i) {
            // Each thread writes only its own slots in ids and errors, and all the joins come
            // before those slots are read.
            senders.emplace_back([&, i] {
                ids[i] = Orvex_Master_DoJob(masters[i], T("StreamCrc").c_str(), 1, nullptr,
                                            nullptr, 0, data.data(), kSize, 0, nullptr, 0, 0, 0);
                if (ids[i] <= 0) errors[i] = Narrow(ViewOf(Orvex_Master_GetLastError(masters[i])));
            });
        }
        for (std::thread& sender : senders) sender.join();
    }
    // Results are awaited master by master, allowing 60 s per event, after every send has
    // returned.
    for (int i = 0; i < kMasters; ++i) {
        ASSERT_GT(ids[i], 0) << i << ": " << errors[i];
        do {
            ASSERT_TRUE(NextEvent(masters[i], 60000)) << i;
        } while (Orvex_Master_Event_Type(masters[i]) != 1);
        EXPECT_EQ(Orvex_Master_Event_JobInteger(masters[i]), crc) << i;
    }
    // Records the elapsed time as a Google Test property in the test's report.
    RecordProperty("seconds", std::to_string(std::chrono::duration<double>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count()));
}

// An empty stream has nothing to check: its job sees it complete (state 2, CRC-32 0), as the
// master's caller does.
TEST_F(EndToEndTest, AnEmptyStreamReachesItsJobComplete) {
    // A valid pointer with size 0, so the data pointer is not null although no byte is sent.
    uint8_t nothing = 0;
    const int32_t id = Orvex_Master_DoJob(master, T("StreamCrc").c_str(), 1, nullptr, nullptr, 0,
                                          &nothing, 0, 0, nullptr, 0, 0, 0);
    ASSERT_GT(id, 0) << Narrow(ViewOf(Orvex_Master_GetLastError(master)));
    do {
        ASSERT_TRUE(NextEvent(master));
    } while (Orvex_Master_Event_Type(master) != 1);
    // The CRC-32 of no bytes is 0, the value StreamCrc returns for state 2.
    EXPECT_EQ(Orvex_Master_Event_JobInteger(master), 0) << "-3 would be a failed stream";
}

// A job that lets go of its stream while blocks still come: the sender is told at the next
// block and stops at once, instead of waiting out the acknowledgement time-out.
TEST_F(EndToEndTest, AStreamItsJobFreedIsRefusedAtTheNextBlock) {
    // 64 blocks of 4096 bytes, with the block size passed explicitly.
    std::vector<uint8_t> data(64 * 4096, 0x5a);
    const auto start = std::chrono::steady_clock::now();
    const int32_t id =
        Orvex_Master_DoJob(master, T("DropStream").c_str(), 1, nullptr, nullptr, 0, data.data(),
                           static_cast<int32_t>(data.size()), 4096, nullptr, 0, 0, 0);
    // Timed on the send call itself, because Orvex_Master_DoJob runs its block loop in this
    // thread.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    if (id == 0) {  // the job was fast enough to free the stream before the last block
        EXPECT_EQ(Narrow(ViewOf(Orvex_Master_GetLastError(master))),
                  "Orvex_Master_DoJob(): stream canceled by other side");
    }
    do {
        ASSERT_TRUE(NextEvent(master));
    } while (Orvex_Master_Event_Type(master) != 1);
    // Either way, DropStream still runs and returns 0.
    EXPECT_EQ(Orvex_Master_Event_JobInteger(master), 0);
}

TEST_F(EndToEndTest, StreamRelayedFromOneMasterToAnother) {
    OrvexMaster* receiver = NewMaster();  // master number 2 on the slave
    std::vector<uint8_t> data(300000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
    OrvexParameterList* p = Orvex_Parameter_New();
    Orvex_Parameter_AddInteger(p, 42);
    // Target 2 relays the stream to master number 2 through slave 1; the call is expected to
    // return 1.
    EXPECT_EQ(Orvex_Master_DoJob(master, T("Relay").c_str(), 1, p, nullptr, 0, data.data(),
                                 static_cast<int32_t>(data.size()), 65536, nullptr, 0, 2, 0),
              1)
        << Narrow(ViewOf(Orvex_Master_GetLastError(master)));
    // The receiver's RelayRecords::Handler records the stream only once it has left state 1.
    ASSERT_TRUE(RelayRecords::Instance().WaitFor(1));
    const RelayRecord record = RelayRecords::Instance().Records()[0];
    EXPECT_EQ(record.slave, 1);
    EXPECT_EQ(record.streamId, 1);  // the sender's master number on the slave
    EXPECT_EQ(record.name, "Relay");
    EXPECT_EQ(record.params, (std::vector<int32_t>{42}));
    // State 2 means the handler saw the stream complete before its 20 s poll ran out.
    EXPECT_EQ(record.state, 2);
    EXPECT_EQ(record.data, data);
    (void)receiver;

    // Relaying to a master number that is not connected, and while relaying is refused.
    EXPECT_EQ(Orvex_Master_DoJob(master, T("Relay").c_str(), 1, nullptr, nullptr, 0, data.data(),
                                 10, 0, nullptr, 0, 9, 0),
              0);
    // Master number 9 is not connected to the slave.
    EXPECT_EQ(Narrow(ViewOf(Orvex_Master_GetLastError(master))),
              "Orvex_Master_DoJob(): stream target not found");
    // Withdraws master 1's permission to send streams through the slave, so even the connected
    // target 2 is now refused.
    Orvex_Slave_EnableStreamTransmission(slave, 1, 0);
    EXPECT_EQ(Orvex_Master_DoJob(master, T("Relay").c_str(), 1, nullptr, nullptr, 0, data.data(),
                                 10, 0, nullptr, 0, 2, 0),
              0);
    EXPECT_EQ(Narrow(ViewOf(Orvex_Master_GetLastError(master))),
              "Orvex_Master_DoJob(): you are not allowed to send streams via this slave");
}

// The slave refuses a stream above ORVEX_MAX_STREAM_SIZE for its own jobs, and a master
// refuses one relayed to it, both at the start; the connection goes on.
TEST_F(EndToEndTest, StreamsAboveTheSizeLimitAreRefusedAtTheirStart) {
    OrvexMaster* receiver = NewMaster();  // master number 2 on the slave
    constexpr int32_t kTooLarge = ORVEX_MAX_STREAM_SIZE + 1;
    // Never touched: the refusal comes before the first block is read.
    const auto huge = std::make_unique_for_overwrite<uint8_t[]>(kTooLarge);
    // Target 0 sends to the slave's own job and target 2 relays to the receiver; each case gets
    // its own refusal message.
    for (const int32_t target : {0, 2}) {
        EXPECT_EQ(Orvex_Master_DoJob(master, T("StreamCrc").c_str(), 1, nullptr, nullptr, 0,
                                     huge.get(), kTooLarge, 0, nullptr, 0, target, 0),
                  0)
            << target;
        EXPECT_EQ(Narrow(ViewOf(Orvex_Master_GetLastError(master))),
                  target == 0 ? "Orvex_Master_DoJob(): stream refused by the slave (size or "
                                "memory limit)"
                              : "Orvex_Master_DoJob(): stream target not found")
            << target;
    }
    // No refused stream is left open on the slave.
    EXPECT_EQ(ObjectOf(slave)->OpenStreams(), 0);

    std::vector<uint8_t> data(5000, 7);
    // A 5000-byte relay afterwards still succeeds on the same connection.
    EXPECT_EQ(Orvex_Master_DoJob(master, T("Relay").c_str(), 1, nullptr, nullptr, 0, data.data(),
                                 static_cast<int32_t>(data.size()), 0, nullptr, 0, 2, 0),
              1);
    ASSERT_TRUE(RelayRecords::Instance().WaitFor(1));
    // The refused relay never reached the receiver's handler.
    EXPECT_EQ(RelayRecords::Instance().Records().size(), 1u);  // only the one that fitted
    EXPECT_EQ(RelayRecords::Instance().Records()[0].data, data);
    (void)receiver;
}

// Talk's two messages arrive as type 4 calls between the start and the result, in the order they
// were sent.
TEST_F(EndToEndTest, JobMessagesArriveBeforeTheResult) {
    DeliveryLog log;
    Tagged tag{&log, 5};
    const int32_t id =
        Job(master, "Talk", nullptr, &DeliveryLog::Record, reinterpret_cast<intptr_t>(&tag));
    // Five calls in all: 3 and 2 before the job runs, the two messages, then the result.
    ASSERT_TRUE(log.WaitFor(5));
    const auto calls = log.Calls();
    std::vector<int32_t> types;
    for (const Delivery& d : calls) {
        types.push_back(d.type);
        EXPECT_EQ(d.jobId, id);
    }
    EXPECT_EQ(types, (std::vector<int32_t>{3, 2, 4, 4, 1}));
    EXPECT_EQ(calls[2].memory, (std::vector<uint8_t>{'o', 'n', 'e'}));
    EXPECT_EQ(calls[3].memory, (std::vector<uint8_t>{'t', 'w', 'o'}));
}

// The pause reaches the master as event 161 for slave 1. A job sent meanwhile is queued (event 3,
// one job counted) but gets no further event within 30 ms.
TEST_F(EndToEndTest, PauseHoldsJobsUntilResume) {
    Orvex_Slave_Pause(slave);
    ASSERT_TRUE(NextEvent(master));
    EXPECT_EQ(Orvex_Master_Event_Type(master), 161);
    EXPECT_EQ(Orvex_Master_Event_Slave(master), 1);
    OrvexParameterList* p = Orvex_Parameter_New();
    Orvex_Parameter_AddInteger(p, 1);
    Orvex_Parameter_AddInteger(p, 2);
    const int32_t id = Job(master, "Add", p);
    ASSERT_TRUE(NextEvent(master));
    EXPECT_EQ(Orvex_Master_Event_Type(master), 3);
    EXPECT_EQ(Orvex_Master_CountSlaveJobs(master, 1), 1);
    EXPECT_FALSE(NextEvent(master, 30));  // queued, not started
    Orvex_Slave_Resume(slave);
    // After Resume the master sees 162, then the start (2) and the result (1) of the held job.
    for (int32_t type : {162, 2, 1}) {
        ASSERT_TRUE(NextEvent(master));
        EXPECT_EQ(Orvex_Master_Event_Type(master), type);
    }
    EXPECT_EQ(Orvex_Master_Event_JobId(master), id);
    // 1 + 2 = 3, the held Add job's result.
    EXPECT_EQ(Orvex_Master_Event_JobInteger(master), 3);
}

// Checks the ping, the worker count (4, from SetUp's Orvex_Slave_Init) and the job count. Then
// checks that the job list names StreamCrc, and that an unknown job name yields event 6 for its
// id.
TEST_F(EndToEndTest, QueriesAndRefusals) {
    EXPECT_GE(Orvex_Master_PingSlave(master, 1), 0);
    EXPECT_EQ(Orvex_Master_CountSlaveWorkers(master, 1), 4);
    EXPECT_EQ(Orvex_Master_CountSlaveJobs(master, 1), 0);
    OrvexChar* list = Orvex_Master_GetSlaveJobInfos(master, 1, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_NE(Narrow(ViewOf(list)).find("StreamCrc"), std::string::npos);
    // The job list text is released with Orvex_FreeMemory once searched.
    Orvex_FreeMemory(list);
    const int32_t id = Job(master, "NoSuchJob");
    ASSERT_TRUE(NextEvent(master));
    EXPECT_EQ(Orvex_Master_Event_Type(master), 6);
    EXPECT_EQ(Orvex_Master_Event_JobId(master), id);
}

// Kicking master 1 gives that master event 163 and leaves it with no slaves. Deinitialising the
// slave then gives the second master event 160 for slave 1.
TEST_F(EndToEndTest, KickAndShutdownAreSeenByTheMaster) {
    OrvexMaster* second = NewMaster();
    ASSERT_EQ(Orvex_Slave_KickMaster(slave, 1), 1);
    ASSERT_TRUE(NextEvent(master));
    EXPECT_EQ(Orvex_Master_Event_Type(master), 163);
    EXPECT_EQ(Orvex_Master_CountSlaves(master), 0);

    Orvex_Slave_DeInit(slave);
    // Null makes the fixture's TearDown skip Orvex_Slave_DeInit.
    slave = nullptr;
    ASSERT_TRUE(NextEvent(second));
    EXPECT_EQ(Orvex_Master_Event_Type(second), 160);
    EXPECT_EQ(Orvex_Master_Event_Slave(second), 1);
    EXPECT_EQ(Orvex_Master_CountSlaves(second), 0);
}

}  // namespace
}  // namespace orvex::test
