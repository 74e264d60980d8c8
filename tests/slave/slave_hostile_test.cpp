// Hostile and malformed input: the slave neither reads past a body nor writes past a
// stream, answers what it can, and keeps serving new connections afterwards.
#include <zlib.h>

#include <algorithm>
#include <thread>

#include "core/crc32.hpp"
#include "slave/slave_fixture.hpp"

namespace orvex::test {
namespace {

constexpr int32_t kMagic = static_cast<int32_t>(protocol::kPacketMagic);

Body Concat(std::initializer_list<Body> parts) {
    Body out;
    for (const Body& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Body Raw(std::initializer_list<int32_t> words) {
    return Words(words);
}

// A job request head with the given name field size, followed by `rest`.
Body RequestWithNameField(int32_t nameFieldSize, Body rest) {
    return Concat({Words({2, 9, 0, 0, 0, nameFieldSize}), std::move(rest)});
}

Body Name(const std::string& ascii) {
    Body bytes = TextBytes(ascii);
    bytes.resize(bytes.size() + sizeof(Char), 0);
    return bytes;
}

int32_t NameSize(const std::string& ascii) {
    return static_cast<int32_t>(Name(ascii).size());
}

Body CompressedBody(const Body& plainPacket, int32_t claimedSize) {
    uLongf size = compressBound(static_cast<uLong>(plainPacket.size()));
    Body zipped(size);
    compress2(zipped.data(), &size, plainPacket.data(), plainPacket.size(), 6);
    zipped.resize(size);
    return Concat({Words({255, claimedSize}), zipped});
}

struct Case {
    const char* what;
    Body raw;                   // bytes sent as they are
    std::vector<Body> replies;  // what the slave must answer, in order (then nothing)
};

TEST_F(SlaveTest, HostileInputIsRefusedAndTheSlaveServesOn) {
    RegisterJobs();
    const Body goodRequest = Frame(JobRequestBody(1, "Sum"));
    const Case cases[] = {
        {"body length 0", Raw({kMagic, 0}), {}},
        {"body length 1", Concat({Raw({kMagic, 1}), Body{2}}), {}},
        {"body length 3", Concat({Raw({kMagic, 3}), Body{2, 0, 0}}), {}},
        {"absurd body length", Raw({kMagic, 0x7FFFFFFF, 2, 2}), {}},
        {"negative body length", Raw({kMagic, -8, 2, 2}), {}},
        {"garbage", Body{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', 13, 10, 13, 10}, {}},
        {"bad magic before a good request", Concat({Raw({0x11223344, 4, 5}), goodRequest}), {}},
        {"job request of 4 bytes", Frame(Raw({2})), {}},
        {"job request of 12 bytes", Frame(Raw({2, 9, 0})), {Raw({2, 159, 9})}},
        {"name field past the body",
         Frame(RequestWithNameField(100, Name("Sum"))),
         {Raw({2, 159, 9})}},
        {"name field of 0 bytes", Frame(RequestWithNameField(0, Words({0}))), {Raw({2, 159, 9})}},
        {"negative name field", Frame(RequestWithNameField(-4, Name("Sum"))), {Raw({2, 159, 9})}},
        {"parameter count past the body",
         Frame(RequestWithNameField(NameSize("Sum"), Concat({Name("Sum"), Words({5, 4, 1})}))),
         {Raw({2, 159, 9})}},
        {"parameter size past the body",
         Frame(RequestWithNameField(NameSize("Sum"), Concat({Name("Sum"), Words({1, 100, 1})}))),
         {Raw({2, 159, 9})}},
        {"negative parameter size",
         Frame(RequestWithNameField(NameSize("Sum"), Concat({Name("Sum"), Words({1, -4, 1})}))),
         {Raw({2, 159, 9})}},
        {"no parameter block",
         Frame(RequestWithNameField(NameSize("Sum"), Name("Sum"))),
         {Raw({2, 159, 9})}},
        {"negative stream size", Frame(StreamJobBody(9, "Stream", 0, -1)), {Raw({160, 0, 0, 0})}},
        {"absurd stream size",
         Frame(StreamJobBody(9, "Stream", 0, 0x7FFFFFFF)),
         {Raw({160, 0, 0, 0})}},
        {"short ping", Frame(Raw({5})), {}},
        {"short stream block", Frame(Raw({162, 0, 0})), {}},
        {"short stream end", Frame(Raw({163, 0})), {}},
        {"short acknowledgement", Frame(Raw({160, 1})), {}},
        {"damaged compressed body", Frame(Concat({Raw({255, 40}), Body(30, 0xAB)})), {}},
        {"compressed body with an absurd size", Frame(CompressedBody(goodRequest, 0x7FFFFFF0)), {}},
        {"compressed body of 8 bytes claiming a packet", Frame(Raw({255, 20})), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer peer = RawPeer::ConnectTo(port);
        ASSERT_TRUE(peer.Send(c.raw));
        for (const Body& reply : c.replies) EXPECT_EQ(Next(peer), reply);
        EXPECT_TRUE(NothingArrives(peer.handle(), 20));
        EXPECT_TRUE(StillServes());
    }
    EXPECT_EQ(Probe().calls, 0);
}

// Blocks that do not lie within the stream are not written; a stream freed by its job while
// its master still sends is never touched again, and its later blocks and end are refused
// (ok 0, cancel 1) so that the master stops sending.
TEST_F(SlaveTest, StreamBlocksOutsideTheStreamAndFreedStreams) {
    RegisterJobs();
    Probe().gateOpen = false;
    RawPeer peer = Connect();
    ASSERT_TRUE(peer.SendBody(StreamJobBody(1, "Stream", 0, 100)));
    EXPECT_EQ(Next(peer), Words({160, 0, 1, 0}));
    EXPECT_EQ(Next(peer), Words({2, 3, 1}));
    const Body data(20, 0x5A);
    const int32_t crc = static_cast<int32_t>(Crc32(data.data(), data.size()));
    for (const int32_t offset : {90, -1, 0x7FFFFFF0, 101}) {
        SCOPED_TRACE(offset);
        ASSERT_TRUE(peer.SendBody(Concat({Words({162, 0, offset, crc}), data})));
        Body ack = Next(peer);
        if (ack == Words({2, 2, 1})) ack = Next(peer);  // the job's start may come in between
        EXPECT_EQ(ack, Words({160, 0, 0, 0}));
    }
    // The job frees the stream while it is still being received.
    Probe().OpenGate();
    Body result = Next(peer);
    if (result == Words({2, 2, 1})) result = Next(peer);
    EXPECT_EQ(result, IntResult(1, kStreamReceiving));
    ASSERT_TRUE(peer.SendBody(Concat({Words({162, 0, 0, crc}), data})));
    EXPECT_EQ(Next(peer), Words({160, 0, 0, 1}));
    ASSERT_TRUE(peer.SendBody(Words({163, 0, crc, 0})));
    EXPECT_EQ(Next(peer), Words({160, 0, 0, 1}));
    ASSERT_TRUE(peer.SendBody(Concat({Words({162, 0, 0, crc}), data})));  // after the end
    EXPECT_TRUE(NothingArrives(peer.handle(), 20));
    EXPECT_EQ(ObjectOf(slave)->OpenStreams(), 0);
    EXPECT_TRUE(StillServes());
}

// A stream job that is refused after its stream began still takes the blocks, and its
// stream is released at the end rather than kept until DeInit.
TEST_F(SlaveTest, StreamOfARefusedJobIsReleasedAtItsEnd) {
    RawPeer peer = Connect();
    ASSERT_TRUE(peer.SendBody(StreamJobBody(3, "NoSuchJob", 0, 10)));
    EXPECT_EQ(Next(peer), Words({160, 0, 1, 0}));
    EXPECT_EQ(Next(peer), Words({2, 6, 3}));
    const Body data(10, 1);
    const int32_t crc = static_cast<int32_t>(Crc32(data.data(), data.size()));
    ASSERT_TRUE(peer.SendBody(Concat({Words({162, 0, 0, crc}), data})));
    EXPECT_EQ(Next(peer), Words({160, 0, 1, 0}));
    EXPECT_EQ(ObjectOf(slave)->OpenStreams(), 1);
    ASSERT_TRUE(peer.SendBody(Words({163, 0, crc, 0})));
    EXPECT_EQ(Next(peer), Words({160, 0, 1, 0}));
    EXPECT_EQ(ObjectOf(slave)->OpenStreams(), 0);
}

// A packet of `plainBody` compressed as a sender does, claiming its true plain size.
Body CompressedPacket(const Body& plainBody) {
    const Body plain = Frame(plainBody);
    return Frame(CompressedBody(plain, static_cast<int32_t>(plain.size())));
}

// Compression bombs (64 MiB of plain body in about 64 KB each) from several masters at once:
// they are inflated a slice at a time, so another master's pings are answered as promptly
// as ever meanwhile.
TEST_F(SlaveTest, CompressionBombsHoldUpNoOtherMaster) {
    Body plain(size_t{64} << 20, 0);  // command 0: unknown, event 7
    const Body bomb = CompressedPacket(plain);
    plain = Body();
    ASSERT_LT(bomb.size(), size_t{1} << 20);
    RawPeer victim = Connect();
    std::vector<RawPeer> bombers;
    for (int i = 0; i < 4; ++i) bombers.push_back(Connect());
    constexpr size_t kBombs = 8;
    std::jthread attack([&] {
        for (size_t n = 0; n < kBombs; ++n) bombers[n % bombers.size()].Send(bomb);
    });
    std::vector<double> roundTripsMs;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int32_t stamp = 1; std::chrono::steady_clock::now() < until; ++stamp) {
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(victim.SendBody(Words({5, stamp})));
        ASSERT_EQ(Next(victim), Words({5, stamp}));
        roundTripsMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        if (recorder.WaitFor(7, EventRecorder::kAnyMaster, kBombs, 0)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    attack.join();
    EXPECT_TRUE(recorder.WaitFor(7, EventRecorder::kAnyMaster, kBombs));
    ASSERT_GE(roundTripsMs.size(), 10u);
    std::sort(roundTripsMs.begin(), roundTripsMs.end());
    RecordProperty("ping_p99_ms", std::to_string(roundTripsMs[roundTripsMs.size() * 99 / 100]));
    const double p99 = roundTripsMs[roundTripsMs.size() * 99 / 100];
    // The target is 50 ms on a machine of its own; the bound leaves room for one shared with
    // other work, where the serving thread gets a fraction of a core. Bombs inflated in one
    // piece hold every other master for the whole of several bombs (0.5 s and more).
    EXPECT_LE(p99, 250.0) << "pings: " << roundTripsMs.size() << ", longest "
                         << roundTripsMs.back() << " ms";
}

// A large parameter block that arrived compressed is checked when the request arrives and
// decoded by the worker: a good one reaches the job, a malformed one is refused as ever.
TEST_F(SlaveTest, LargeCompressedParameterBlocksAreDecodedByTheWorker) {
    RegisterJobs();
    RawPeer peer = Connect();
    Body good = Words({3, 4, 40, 4, 2, 2 << 20});
    good.resize(good.size() + (2 << 20), 0);  // a third value that adds 0
    Body bad = good;
    protocol::WriteLe32(bad.data() + 20, (2 << 20) + 1);  // the last value runs past the end
    ASSERT_TRUE(peer.Send(CompressedPacket(JobRequestBody(1, "Sum", good))));
    EXPECT_EQ(Next(peer), Words({2, 3, 1}));
    EXPECT_EQ(Next(peer), Words({2, 2, 1}));
    EXPECT_EQ(Next(peer), IntResult(1, 42));
    ASSERT_TRUE(peer.Send(CompressedPacket(JobRequestBody(2, "Sum", bad))));
    EXPECT_EQ(Next(peer), Words({2, 159, 2}));
}

// Inflated job requests stay charged until their jobs end: with the workers busy, a master
// gets only as many of its compressed requests inflated as its budget holds, and the rest
// follow as jobs finish.
TEST_F(SlaveTest, InflatedRequestsWaitForTheirBudget) {
    RegisterJobs();
    Probe().gateOpen = false;
    constexpr int32_t kValue = 20 << 20;  // three of them fit the budget of a master
    static_assert(3 * (int64_t{kValue} + 1024) < ORVEX_INFLATED_BYTES_PER_MASTER);
    static_assert(4 * int64_t{kValue} > ORVEX_INFLATED_BYTES_PER_MASTER);
    Body params = Words({1, kValue});
    params.resize(params.size() + kValue, 0);
    RawPeer peer = Connect();
    constexpr int32_t kJobs = 6;
    for (int32_t id = 1; id <= kJobs; ++id) {
        ASSERT_TRUE(peer.Send(CompressedPacket(JobRequestBody(id, "Blocking", params))));
    }
    int count[4] = {};  // by status: 1 result, 2 started, 3 queued
    auto take = [&](int timeoutMs) {
        const Body body = peer.ReceiveBody(timeoutMs);
        if (body.size() < 12) return false;
        const int32_t status = protocol::ReadLe32(body.data() + 4);
        if (status >= 1 && status <= 3) ++count[status];
        return true;
    };
    EXPECT_TRUE(Probe().WaitRunning(3));
    // The fourth waits whole in the decoder: it is neither inflated nor accepted until a job
    // of this master ends. Other masters are served meanwhile.
    while (take(300)) {
    }
    EXPECT_EQ(count[3], 3);
    EXPECT_EQ(count[2], 3);
    EXPECT_TRUE(StillServes());
    Probe().OpenGate();
    while (count[1] < kJobs && take(5000)) {
    }
    EXPECT_EQ(count[3], kJobs);
    EXPECT_EQ(count[1], kJobs);
}

}  // namespace
}  // namespace orvex::test
