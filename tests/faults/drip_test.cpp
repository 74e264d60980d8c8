// Connections that send packets a few bytes at a time, too slowly to complete them: each
// waits in its own connection's decoder, and the thread that serves every master goes on
// serving the others meanwhile.
#include <algorithm>
#include <thread>

#include "fault_fixture.hpp"

namespace orvex::test {
namespace {

TEST(Drip, IncompletePacketsDoNotDelayOtherMasters) {
    FaultSlave slave{2};
    MasterPtr master{ConnectMaster(slave.port())};
    ASSERT_TRUE(slave.WaitForEvents(2, 1));
    std::vector<RawPeer> drippers;
    for (int i = 0; i < 16; ++i) drippers.push_back(ConnectRawMaster(slave));
    ASSERT_TRUE(slave.WaitForEvents(2, 17));

    const std::vector<uint8_t> packet = Frame(JobRequest(1, "echo", {1}));
    std::atomic<bool> stop{false};
    // Every 100 ms each dripper sends the next 8 bytes of a packet: a header, then body bytes
    // after more than the late-byte wait, so the slave gives packets up again and again.
    std::thread drip([&] {
        size_t at = 0;
        while (!stop.load()) {
            for (RawPeer& peer : drippers) {
                const size_t n = std::min<size_t>(8, packet.size() - at);
                peer.Send({packet.data() + at, n});
            }
            at = (at + 8) % packet.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    std::vector<int64_t> latencies;
    const int rounds = 60 / kSlowdown;
    for (int i = 0; i < rounds; ++i) {
        Stopwatch watch;
        ASSERT_EQ(EchoThroughQueue(master.get(), i), i + 1);
        latencies.push_back(watch.ElapsedMs());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    drip.join();
    std::sort(latencies.begin(), latencies.end());
    // Waiting for late bytes inside the serving thread held it 8 to 48 ms per dripper and
    // drip, which kept nearly every job waiting for hundreds of milliseconds.
    EXPECT_LT(latencies[latencies.size() * 9 / 10], 40 * kSlowdown) << "p90 ms";
    EXPECT_GT(slave.Events(255), 0);  // the drips were given up as receive errors
}

}  // namespace
}  // namespace orvex::test
