// Master instance, settings and slave connections.

#include <cstring>

#include "master_fixture.hpp"

namespace orvex::test {
namespace {

TEST(MasterInit, NeedsARelayHandler) {
    EXPECT_EQ(Orvex_Master_Init(nullptr), nullptr);
}

TEST_F(MasterWireTest, ReceiveBlockSizeSetterValidatesAndKeepsTheLastError) {
    EXPECT_EQ(Orvex_Master_GetLastError(master), nullptr);
    // The setter returns the previous size, so this first call shows the default of 524288.
    EXPECT_EQ(Orvex_Master_SetReceiveBlockSize(master, 1000), 524288);
    EXPECT_EQ(Orvex_Master_SetReceiveBlockSize(master, 2000), 1000);
    // Zero and negative sizes return -1 and set the last error.
    EXPECT_EQ(Orvex_Master_SetReceiveBlockSize(master, 0), -1);
    EXPECT_EQ(Orvex_Master_SetReceiveBlockSize(master, -5), -1);
    EXPECT_EQ(LastError(), "invalid block size");
    // The size is still 2000, because the rejected calls did not change it.
    EXPECT_EQ(Orvex_Master_SetReceiveBlockSize(master, 3000), 2000);  // was left unchanged
    EXPECT_EQ(LastError(), "invalid block size");                     // success keeps it
}

TEST_F(MasterWireTest, AddSlaveFailuresNameHostAndPort) {
    const net::Handle listener = net::Listen(0, true);
    const int32_t port = net::LocalPort(listener);
    // Closing the listener leaves a port that was just free, so the connection attempt fails.
    net::Close(listener);  // nothing listens there any more
    EXPECT_EQ(Add("localhost", port), 0);
    EXPECT_EQ(LastError(), "Orvex_Master_AddSlave(): can not connect to 'localhost' at port " +
                               std::to_string(port));
    // A proxy is refused; the connection text that follows replaces the proxy text.
    EXPECT_EQ(Add("127.0.0.1", port, "proxy.example"), 0);
    EXPECT_EQ(LastError(), "Orvex_Master_AddSlave(): can not connect to '127.0.0.1' at port " +
                               std::to_string(port));
    // Neither failed attempt left a slave behind.
    EXPECT_EQ(Orvex_Master_CountSlaves(master), 0);
}

TEST_F(MasterWireTest, InvalidSlaveNumbersGiveEachFunctionsText) {
    // With two slaves connected, -1 and 3 both lie outside the valid numbers.
    RawPeer a = AddFakeSlave();
    RawPeer b = AddFakeSlave();
    struct Case {
        std::string function;
        std::function<int64_t(int32_t)> call;
        int64_t failure;
    };
    const std::vector<Case> cases = {
        {"Orvex_Master_RemoveSlave", [&](int32_t n) { return Orvex_Master_RemoveSlave(master, n); },
         0},
        {"Orvex_Master_GetSlaveIP", [&](int32_t n) { return Orvex_Master_GetSlaveIP(master, n); },
         0},
        {"Orvex_Master_SetSlaveXtraData",
         [&](int32_t n) { return Orvex_Master_SetSlaveXtraData(master, n, 7); }, 0},
        {"Orvex_Master_GetSlaveXtraData",
         [&](int32_t n) { return Orvex_Master_GetSlaveXtraData(master, n); }, 0},
        {"Orvex_Master_DoJob", [&](int32_t n) { return Job("x", n); }, 0},
        {"Orvex_Master_PingSlave", [&](int32_t n) { return Orvex_Master_PingSlave(master, n); },
         -1},
        {"Orvex_Master_CountSlaveJobs",
         [&](int32_t n) { return Orvex_Master_CountSlaveJobs(master, n); }, -1},
        {"Orvex_Master_CountSlaveWorkers",
         [&](int32_t n) { return Orvex_Master_CountSlaveWorkers(master, n); }, -1},
        {"Orvex_Master_GetSlaveJobInfos",
         [&](int32_t n) {
             // The pointer is cast to an integer so that its null failure value can be compared
             // like the others.
             return reinterpret_cast<intptr_t>(Orvex_Master_GetSlaveJobInfos(master, n, 1));
         },
         0},
    };
    for (const Case& c : cases) {
        for (int32_t n : {-1, 3}) {
            EXPECT_EQ(c.call(n), c.failure) << c.function << " " << n;
            // Each function puts its own name at the start of the shared error text.
            EXPECT_EQ(LastError(), c.function + "(): invalid slave number");
        }
    }
    // Number 0 passes the check but is never connected.
    EXPECT_EQ(Orvex_Master_RemoveSlave(master, 0), 1);
    EXPECT_EQ(Orvex_Master_GetSlaveIP(master, 0), 0);
    EXPECT_EQ(Orvex_Master_CountSlaves(master), 2);
}

int32_t ORVEX_CALL CollectSlaves(OrvexMaster*, int32_t slave, intptr_t userData) {
    auto* seen = reinterpret_cast<std::vector<int32_t>*>(userData);
    seen->push_back(slave);
    // This returns 1 to continue and 0 to stop. After the first slave the size is 1, so it returns
    // 1; after the second the size is 2, so it returns 0 and the iteration stops.
    return seen->size() < 2 ? 1 : 0;
}

TEST_F(MasterWireTest, SlaveNumbersAreNeverReusedAndRemovalClosesTheConnection) {
    int32_t first = 0, second = 0, third = 0, fourth = 0;
    RawPeer a = AddFakeSlave(&first);
    RawPeer b = AddFakeSlave(&second);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(Orvex_Master_SetSlaveXtraData(master, 1, 7), 1);

    EXPECT_EQ(Orvex_Master_RemoveSlave(master, 1), 1);
    // Removing the same slave a second time still returns 1, and the count drops only once.
    EXPECT_EQ(Orvex_Master_RemoveSlave(master, 1), 1);  // twice: counted once
    EXPECT_EQ(Orvex_Master_CountSlaves(master), 1);
    // An empty read means the peer got end of file, not a timeout with data pending.
    EXPECT_TRUE(ReadExactly(a.handle(), 1, 5000).empty());   // the fake slave sees the close
    EXPECT_EQ(Orvex_Master_GetSlaveXtraData(master, 1), 7);  // kept after removal
    EXPECT_EQ(Orvex_Master_GetSlaveIP(master, 1), 0);        // no live connection

    RawPeer c = AddFakeSlave(&third);
    RawPeer d = AddFakeSlave(&fourth);
    EXPECT_EQ(third, 3);
    EXPECT_EQ(fourth, 4);
    std::vector<int32_t> seen;
    EXPECT_EQ(Orvex_Master_IterateSlaves(master, &CollectSlaves, reinterpret_cast<intptr_t>(&seen)),
              0);
    EXPECT_EQ(seen, (std::vector<int32_t>{2, 3}));  // 1 skipped; stopped after the 0 result

    // The address is laid out in network byte order, so the bytes in memory read 127, 0, 0, 1.
    const int32_t ip = Orvex_Master_GetSlaveIP(master, 2);
    uint8_t bytes[4];
    std::memcpy(bytes, &ip, 4);
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 1);
}

TEST_F(MasterWireTest, DeInitWithConnectedSlavesClosesThem) {
    RawPeer a = AddFakeSlave();
    RawPeer b = AddFakeSlave();
    // The master is ended while its receive thread is running, which is the case this test checks.
    Orvex_Master_ThreadReceive(master, 1);
    Orvex_Master_DeInit(master);
    // Setting master to null keeps TearDown from ending it a second time.
    master = nullptr;
    EXPECT_TRUE(ReadExactly(a.handle(), 1, 5000).empty());
    EXPECT_TRUE(ReadExactly(b.handle(), 1, 5000).empty());
}

}  // namespace
}  // namespace orvex::test
