// A slave that stops reading: what the master owes it (here the acknowledgements of a stream
// relayed to this master) waits in its own connection's outbox, and the master goes on
// receiving and delivering every other slave's events meanwhile.
#include <thread>

#include "fault_fixture.hpp"
#include "protocol/messages.hpp"

namespace orvex::test {
namespace {

TEST(UnreadSlave, DoesNotDelayAnotherSlavesEvents) {
#if defined(_WIN32)
    // Under wine the flood alone keeps the one wine server busy for seconds (every socket
    // call of both peers goes through it), so the bound cannot tell the faults apart there.
    GTEST_SKIP() << "timing bound not meaningful under wine";
#endif
    FaultSlave slave{2};
    MasterPtr master{ConnectMaster(slave.port())};
    FakeSlave silent;
    const Text host = FromAscii("127.0.0.1");
    const Text none;
    ASSERT_EQ(Orvex_Master_AddSlave(master.get(), host.c_str(), silent.port(), none.c_str(), 0,
                                    none.c_str(), none.c_str(), 0, 0),
              2);
    ASSERT_TRUE(silent.Accept());

    // The silent slave relays a stream of many small blocks and never reads the master's
    // acknowledgements: megabytes of them pile up towards it.
    const int32_t blocks = 600000 / kSlowdown;
    protocol::JobRequestHead head;
    head.command = protocol::kCmdStreamJobRequest;
    head.jobId = 5;
    head.target = 1;
    head.streamSize = blocks * 4;
    std::vector<uint8_t> flood =
        Frame(protocol::BuildJobRequest(head, FromAscii("relayed"), Words({0})));
    flood.reserve(flood.size() + static_cast<size_t>(blocks) * 28);
    for (int32_t i = 0; i < blocks; ++i) {
        const auto block = Frame(protocol::BuildStreamBlock(5, i * 4, Words({i})));
        flood.insert(flood.end(), block.begin(), block.end());
    }
    std::thread flooder([&] { silent.peer().Send(flood); });

    int64_t slowest = 0;
    for (int i = 0; i < 40; ++i) {
        Stopwatch watch;
        ASSERT_EQ(EchoThroughQueue(master.get(), i, 20000), i + 1);
        slowest = std::max(slowest, watch.ElapsedMs());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    flooder.join();
    // Writing the acknowledgements in the network thread held it for the 5 s write limit.
    // Reading the flood itself takes the thread a while per pass (about a second under the
    // sanitizers), so the bound stays clear of that and below the limit.
    EXPECT_LT(slowest, 4000);
}

}  // namespace
}  // namespace orvex::test
