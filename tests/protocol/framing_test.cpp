#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "core/little_endian.hpp"
#include "protocol/framing.hpp"
#include "protocol/late_byte_timers.hpp"
#include "support/loopback.hpp"

namespace orvex::protocol {
namespace {

using test::Frame;
using test::LoopbackPair;
using test::Words;
using Body = std::vector<uint8_t>;
using Bodies = std::vector<Body>;

std::vector<uint8_t> Bytes(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return out;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Feeds `wire` to a decoder in pieces of `chunk` bytes and takes every body after each piece.
// Stops at the first bad packet.
struct Decoded {
    Bodies bodies;
    bool badPacket = false;
    size_t partial = 0;  // bytes of an unfinished packet left in the decoder
};
Decoded Decode(std::span<const uint8_t> wire, size_t chunk = SIZE_MAX) {
    PacketDecoder decoder;
    Decoded out;
    for (size_t at = 0; at < wire.size() && !out.badPacket;) {
        const size_t n = std::min(chunk, wire.size() - at);
        EXPECT_TRUE(decoder.Feed(wire.subspan(at, n)));
        at += n;
        std::span<uint8_t> body;
        for (;;) {
            const auto next = decoder.Next(body);
            if (next == PacketDecoder::Result::kBody) {
                out.bodies.emplace_back(body.begin(), body.end());
            } else if (next == PacketDecoder::Result::kInflating) {
                continue;
            } else {
                out.badPacket = next == PacketDecoder::Result::kBadPacket;
                break;
            }
        }
    }
    out.partial = decoder.Buffered();
    return out;
}

// The packet of `body` under these settings.
std::vector<uint8_t> Wire(const std::vector<uint8_t>& body, CompressionSettings settings) {
    std::vector<uint8_t> wire;
    EXPECT_TRUE(AppendPacket(wire, settings, body));
    return wire;
}

TEST(PacketEncoder, PlainFramingAndTheCompressionRule) {
    // A 4-byte body travels as a 12-byte packet.
    EXPECT_EQ(Wire(Words({160}), {}),
              (std::vector<uint8_t>{'X', 'V', 'R', 'O', 4, 0, 0, 0, 160, 0, 0, 0}));

    const struct {
        size_t bodySize;
        CompressionSettings settings;
        bool compressed;
    } cases[] = {
        {99, {100, 6}, false},   {100, {100, 6}, true}, {5000, {0, 6}, false},
        {5000, {100, 0}, false}, {4, {4, 9}, true},     {100000, {1, 1}, true},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> body = Bytes(c.bodySize);
        const std::vector<uint8_t> wire = Wire(body, c.settings);
        ASSERT_GE(wire.size(), 12u);
        const bool compressed = ReadLe32(wire.data() + 8) == kCompressedMarker;
        EXPECT_EQ(compressed, c.compressed) << c.bodySize << " " << c.settings.threshold;
        // Whatever the form, the decoder gives the body back.
        EXPECT_EQ(Decode(wire).bodies, Bodies{body});
        if (!compressed) {
            EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 8, wire.end()), body);
            continue;
        }
        // bodyLength = C + 8; plainSize = body + 8; the zlib data is the whole plain packet.
        EXPECT_EQ(ReadLe32(wire.data() + 4), static_cast<int32_t>(wire.size() - 8));
        EXPECT_EQ(ReadLe32(wire.data() + 12), static_cast<int32_t>(c.bodySize + 8));
        std::vector<uint8_t> plain(c.bodySize + 8);
        uLongf plainLength = plain.size();
        ASSERT_EQ(uncompress(plain.data(), &plainLength, wire.data() + 16, wire.size() - 16), Z_OK);
        EXPECT_EQ(plainLength, plain.size());
        EXPECT_EQ(plain, Frame(body));
    }
}

TEST(PacketEncoder, HeadAndTailMakeOneBody) {
    const std::vector<uint8_t> head = Words({162, 0, 0, 0});
    const std::vector<uint8_t> tail = Bytes(3000);
    for (CompressionSettings settings : {CompressionSettings{}, CompressionSettings{1, 6}}) {
        std::vector<uint8_t> wire = {9, 9};  // appended behind what is there
        ASSERT_TRUE(AppendPacket(wire, settings, head, tail));
        EXPECT_EQ(Decode(std::span(wire).subspan(2)).bodies, Bodies{Concat({head, tail})});
    }
}

TEST(PacketDecoder, PacketsComeOutWholeAndInOrderHoweverTheBytesArrive) {
    const Body big = Bytes(1000000, 9);
    const std::vector<uint8_t> wire =
        Concat({Frame(Words({5, 12345})), Frame(Words({1, 0})), Frame(big), Frame(Words({160}))});
    const Bodies expected{Words({5, 12345}), Words({1, 0}), big, Words({160})};
    for (size_t chunk : {SIZE_MAX, size_t{1000}, size_t{7}, size_t{1}}) {
        if (chunk == 1) {
            // Byte by byte only over the small packets (a megabyte fed singly is slow under TSan).
            const auto small = Concat({Frame(Words({5, 12345})), Frame(Words({1, 0}))});
            EXPECT_EQ(Decode(small, 1).bodies, (Bodies{Words({5, 12345}), Words({1, 0})}));
            continue;
        }
        const Decoded decoded = Decode(wire, chunk);
        EXPECT_EQ(decoded.bodies, expected) << chunk;
        EXPECT_EQ(decoded.partial, 0u);
    }
}

TEST(PacketDecoder, SaysWhatIsMissing) {
    PacketDecoder decoder;
    EXPECT_EQ(decoder.Missing(), 0u);
    const std::vector<uint8_t> wire = Frame(Words({5, 1, 2}));  // 8 + 12 bytes
    std::span<uint8_t> body;
    ASSERT_TRUE(decoder.Feed(std::span(wire).first(3)));
    EXPECT_EQ(decoder.Missing(), 5u);
    EXPECT_FALSE(decoder.HeaderComplete());
    EXPECT_EQ(decoder.Next(body), PacketDecoder::Result::kNeedMore);
    ASSERT_TRUE(decoder.Feed(std::span(wire).subspan(3, 7)));
    EXPECT_TRUE(decoder.HeaderComplete());
    EXPECT_EQ(decoder.Missing(), 10u);
    EXPECT_EQ(decoder.Next(body), PacketDecoder::Result::kNeedMore);
    ASSERT_TRUE(decoder.Feed(std::span(wire).subspan(10)));
    ASSERT_EQ(decoder.Next(body), PacketDecoder::Result::kBody);
    EXPECT_EQ(Body(body.begin(), body.end()), Words({5, 1, 2}));
    EXPECT_EQ(decoder.Missing(), 0u);
    EXPECT_FALSE(decoder.HasPartial());
}

TEST(PacketDecoder, BadHeadersAreRefusedBeforeTheBodyIsBuffered) {
    const std::vector<uint8_t> good = Frame(Words({5, 1}));
    const struct {
        const char* name;
        std::vector<uint8_t> wire;
    } cases[] = {
        {"stray bytes", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"wrong magic", Words({0x4F525659, 4, 5})},
        {"body length 0", Words({0x4F525658, 0})},
        {"body length 3", Words({0x4F525658, 3, 0})},
        {"negative body length", Words({0x4F525658, -4, 5})},
        {"absurd body length", Words({0x4F525658, kMaxBodyLength + 1, 5})},
        {"largest int body length", Words({0x4F525658, INT32_MAX})},
    };
    for (const auto& c : cases) {
        const Decoded decoded = Decode(Concat({good, c.wire, good}));
        EXPECT_TRUE(decoded.badPacket) << c.name;
        EXPECT_EQ(decoded.bodies, Bodies{Words({5, 1})}) << c.name;
    }
    // A claimed length is not allocated ahead: the buffer grows with what arrived.
    PacketDecoder decoder;
    ASSERT_TRUE(decoder.Feed(Words({0x4F525658, kMaxBodyLength, 7})));
    std::span<uint8_t> body;
    EXPECT_EQ(decoder.Next(body), PacketDecoder::Result::kNeedMore);
    EXPECT_LT(decoder.Capacity(), size_t{1} << 20);
}

TEST(PacketDecoder, CompressedBodiesInflateOrComeOutAsCommand255) {
    const std::vector<uint8_t> body = Bytes(5000, 3);
    std::vector<uint8_t> plain = Frame(body);
    std::vector<uint8_t> zdata(compressBound(plain.size()));
    uLongf zlength = zdata.size();
    ASSERT_EQ(compress2(zdata.data(), &zlength, plain.data(), plain.size(), 6), Z_OK);
    zdata.resize(zlength);
    const auto compressedBody = [&](int32_t plainSize, std::vector<uint8_t> data) {
        return Concat({Words({255, plainSize}), data});
    };
    std::vector<uint8_t> damaged = zdata;
    damaged[damaged.size() / 2] ^= 0x5A;
    damaged[3] ^= 0xFF;
    const struct {
        const char* name;
        std::vector<uint8_t> body;
        bool inflates;
    } cases[] = {
        {"good", compressedBody(static_cast<int32_t>(plain.size()), zdata), true},
        {"damaged zlib data", compressedBody(static_cast<int32_t>(plain.size()), damaged), false},
        {"plainSize too large", compressedBody(static_cast<int32_t>(plain.size() + 1), zdata),
         false},
        {"plainSize too small", compressedBody(static_cast<int32_t>(plain.size() - 1), zdata),
         false},
        {"absurd plainSize", compressedBody(INT32_MAX, zdata), false},
        {"negative plainSize", compressedBody(-1, zdata), false},
        {"marker only", Words({255}), false},
    };
    for (const auto& c : cases) {
        const Decoded decoded = Decode(Frame(c.body));
        EXPECT_FALSE(decoded.badPacket) << c.name;
        EXPECT_EQ(decoded.bodies, Bodies{c.inflates ? body : c.body}) << c.name;
    }
}

// Records what a pass hands to its owner.
class Recorder : public BatchOwner {
  public:
    void OnBatchStart(int32_t peer) override { events.push_back("start " + std::to_string(peer)); }
    void OnBatchEnd(int32_t peer) override { events.push_back("end " + std::to_string(peer)); }
    void Dispatch(int32_t, std::span<uint8_t> body) override {
        bodies.emplace_back(body.begin(), body.end());
    }
    void OnReceiveError(int32_t peer) override {
        events.push_back("error " + std::to_string(peer));
    }

    Bodies bodies;
    std::vector<std::string> events;
};

TEST(ReceivePass, DispatchesWhatArrivedAndNeverWaits) {
    const std::vector<uint8_t> wire = Concat({Frame(Words({5, 12345})), Frame(Words({5, 77}))});
    // A pass that waited for the missing bytes would take 8 ms or more every time; one that
    // does not is under 5 ms unless the machine took the processor away from it, so the
    // fastest of three tries is what counts.
    auto fastest = std::chrono::steady_clock::duration::max();
    for (int attempt = 0; attempt < 3; ++attempt) {
        LoopbackPair pair;
        ReceiveState state;
        Recorder recorder;
        ASSERT_TRUE(test::WriteAll(pair.client, std::span(wire).first(wire.size() - 3)));
        ASSERT_FALSE(test::NothingArrives(pair.server, 1000));
        const auto start = std::chrono::steady_clock::now();
        PassResult pass = RunReceivePass(pair.server, 7, state, 1000, recorder);
        fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
        EXPECT_EQ(pass.end, BatchEnd::kComplete);
        ASSERT_TRUE(pass.lateDeadline.has_value());  // the second packet waits for its last bytes
        EXPECT_EQ(recorder.bodies, Bodies{Words({5, 12345})});
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"start 7", "end 7"}));

        ASSERT_TRUE(test::WriteAll(pair.client, std::span(wire).last(3)));
        ASSERT_FALSE(test::NothingArrives(pair.server, 1000));
        // Untimed: on a slow machine (a cold wine) a timed pass may leave the rest due at once.
        pass = RunReceivePass(pair.server, 7, state, 1000, recorder, PassBound::kUntilDrained);
        EXPECT_FALSE(pass.lateDeadline.has_value());
        EXPECT_EQ(recorder.bodies, (Bodies{Words({5, 12345}), Words({5, 77})}));
        EXPECT_FALSE(state.decoder.HasPartial());
    }
    EXPECT_LT(fastest, std::chrono::milliseconds(5));
}

TEST(ReceivePass, APacketWhoseLateBytesDoNotComeIsAReceiveError) {
    // Header complete: 6 waits of 8 ms. Header cut short: one wait.
    const struct {
        const char* name;
        size_t sent;
        int waitMs;
    } cases[] = {{"body missing", 10, kLateByteWaits * kLateByteWaitMs},
                 {"header cut short", 3, kLateByteWaitMs}};
    for (const auto& c : cases) {
        LoopbackPair pair;
        ReceiveState state;
        std::vector<uint8_t> wire = Frame(Words({5, 1}));
        ASSERT_TRUE(test::WriteAll(pair.client, std::span(wire).first(c.sent)));
        ASSERT_FALSE(test::NothingArrives(pair.server, 1000));
        Recorder recorder;
        const auto start = std::chrono::steady_clock::now();
        PassResult pass = RunReceivePass(pair.server, 2, state, 1000, recorder);
        const auto end = std::chrono::steady_clock::now();
        ASSERT_TRUE(pass.lateDeadline.has_value()) << c.name;
        // Counted from the bytes' arrival, which lies within the pass (a cold wine may
        // take milliseconds over it). Windows clocks tick in whole milliseconds or coarser.
        EXPECT_GE(*pass.lateDeadline - start, std::chrono::milliseconds(c.waitMs - 1)) << c.name;
        EXPECT_LE(*pass.lateDeadline - end, std::chrono::milliseconds(c.waitMs + 2)) << c.name;
        // Before the deadline a pass leaves the packet waiting; after it, gives it up. (A pass
        // that ends after the deadline, the test thread having been kept off the processor,
        // may have given it up already.)
        const auto deadline = *pass.lateDeadline;
        pass = RunReceivePass(pair.server, 2, state, 1000, recorder);
        if (std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(pass.end, BatchEnd::kComplete) << c.name;
        }
        if (pass.end != BatchEnd::kReceiveError) {
            // Sleeps may end a little early (Windows counts them in whole milliseconds).
            while (std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_until(deadline);
            }
            pass = RunReceivePass(pair.server, 2, state, 1000, recorder);
        }
        EXPECT_EQ(pass.end, BatchEnd::kReceiveError) << c.name;
        EXPECT_FALSE(pass.lateDeadline.has_value()) << c.name;
        EXPECT_TRUE(recorder.bodies.empty()) << c.name;
        EXPECT_EQ(recorder.events.at(recorder.events.size() - 2), "error 2") << c.name;

        // The connection goes on: the next packet is read from its start.
        ASSERT_TRUE(test::WriteAll(pair.client, wire));
        ASSERT_FALSE(test::NothingArrives(pair.server, 1000));
        RunReceivePass(pair.server, 2, state, 1000, recorder);
        EXPECT_EQ(recorder.bodies, Bodies{Words({5, 1})}) << c.name;
    }
}

// A pass that takes longer than the late-byte wait to hand out its packets (a slow owner, a
// flood of small packets) does not give up the packet whose first bytes it has just read.
TEST(ReceivePass, ASlowDispatchDoesNotMakeThePacketJustReadLate) {
    class SlowRecorder : public Recorder {
      public:
        void Dispatch(int32_t peer, std::span<uint8_t> body) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * kLateByteWaitMs));
            Recorder::Dispatch(peer, body);
        }
    };
    LoopbackPair pair;
    ReceiveState state;
    const std::vector<uint8_t> wire = Concat({Frame(Words({5, 1})), Frame(Words({5, 2}))});
    ASSERT_TRUE(test::WriteAll(pair.client, std::span(wire).first(wire.size() - 10)));
    ASSERT_FALSE(test::NothingArrives(pair.server, 1000));
    SlowRecorder recorder;
    const PassResult pass = RunReceivePass(pair.server, 3, state, 1000, recorder);
    EXPECT_EQ(pass.end, BatchEnd::kComplete);
    EXPECT_TRUE(pass.lateDeadline.has_value());
    EXPECT_TRUE(state.decoder.HasPartial());
    ASSERT_TRUE(test::WriteAll(pair.client, std::span(wire).last(10)));
    ASSERT_FALSE(test::NothingArrives(pair.server, 1000));
    RunReceivePass(pair.server, 3, state, 1000, recorder);
    EXPECT_EQ(recorder.bodies, (Bodies{Words({5, 1}), Words({5, 2})}));
}

TEST(ReceivePass, BytesThatKeepComingKeepAPacketAlive) {
    LoopbackPair pair;
    ReceiveState state;
    Recorder recorder;
    const std::vector<uint8_t> wire = Frame(Bytes(64, 5));
    // A byte every 5 ms: the packet takes 360 ms but never waits 8 ms for nothing.
    for (size_t i = 0; i < wire.size(); ++i) {
        ASSERT_TRUE(test::WriteAll(pair.client, std::span(wire).subspan(i, 1)));
        ASSERT_FALSE(test::NothingArrives(pair.server, 1000));
        EXPECT_NE(RunReceivePass(pair.server, 1, state, 1000, recorder).end,
                  BatchEnd::kReceiveError);
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 8 == 0 ? 5 : 0));
    }
    EXPECT_EQ(recorder.bodies, Bodies{Bytes(64, 5)});
}

TEST(ReceivePass, APeerThatClosesMidPacketIsAReceiveErrorAtOnce) {
    LoopbackPair pair;
    ReceiveState state;
    Recorder recorder;
    std::vector<uint8_t> wire = Concat({Frame(Words({5, 1})), Frame(Words({5, 2}))});
    wire.resize(wire.size() - 2);
    ASSERT_TRUE(test::WriteAll(pair.client, wire));
    net::Close(pair.client);
    pair.client = net::kInvalidHandle;
    ASSERT_FALSE(test::NothingArrives(pair.server, 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the end is there too
    // The pass that reads the last bytes may stop at them; the next one meets the end (the
    // poller reports it) and gives the packet up without waiting for its deadline.
    PassResult pass = RunReceivePass(pair.server, 4, state, 1000, recorder);
    if (!pass.peerClosed) pass = RunReceivePass(pair.server, 4, state, 1000, recorder);
    EXPECT_TRUE(pass.peerClosed);
    EXPECT_EQ(pass.end, BatchEnd::kReceiveError);
    EXPECT_EQ(recorder.bodies, Bodies{Words({5, 1})});
}

TEST(ReceivePass, BadPacketDropsWhatWasBufferedQuietly) {
    LoopbackPair pair;
    ReceiveState state;
    Recorder recorder;
    const std::vector<uint8_t> good = Frame(Words({5, 1}));
    ASSERT_TRUE(test::WriteAll(pair.client, Concat({good, {1, 2, 3, 4}, good})));
    ASSERT_FALSE(test::NothingArrives(pair.server, 1000));
    const PassResult pass =
        RunReceivePass(pair.server, 1, state, kDefaultReceiveBlockSize, recorder);
    EXPECT_EQ(pass.end, BatchEnd::kBadPacket);
    EXPECT_FALSE(pass.lateDeadline.has_value());
    EXPECT_EQ(recorder.bodies, Bodies{Words({5, 1})});
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"start 1", "end 1"}));
}

TEST(ReceivePass, OnePassReadsABoundedAmount) {
    LoopbackPair pair;
    ReceiveState state;
    Recorder recorder;
    const Body big = Bytes(3 * kMaxPassBytes, 2);
    std::thread writer([&] { test::WriteAll(pair.client, Frame(big)); });
    ASSERT_FALSE(test::NothingArrives(pair.server, 2000));
    int passes = 0;
    while (recorder.bodies.empty() && passes < 100000) {
        const size_t before = state.decoder.Buffered();
        RunReceivePass(pair.server, 1, state, 1 << 20, recorder);
        EXPECT_LE(state.decoder.Buffered(), before + kMaxPassBytes);
        ++passes;
    }
    writer.join();
    ASSERT_EQ(recorder.bodies.size(), 1u);
    EXPECT_EQ(recorder.bodies[0], big);
    EXPECT_GE(passes, 3);
}

TEST(LateByteTimers, HandsOutConnectionsInDeadlineOrder) {
    LateByteTimers timers;
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(timers.WaitMs(-1), -1);
    EXPECT_EQ(timers.WaitMs(100), 100);
    EXPECT_TRUE(timers.Schedule(7, now + std::chrono::milliseconds(400)));
    EXPECT_TRUE(timers.Schedule(3, now - std::chrono::milliseconds(1)));
    EXPECT_FALSE(timers.Schedule(5, now + std::chrono::seconds(60)));
    EXPECT_EQ(timers.WaitMs(100), 0);
    std::vector<net::Handle> due;
    timers.TakeDue(due);
    EXPECT_EQ(due, std::vector<net::Handle>{3});
    EXPECT_GT(timers.WaitMs(1000), 200);
    EXPECT_LE(timers.WaitMs(1000), 400);
    EXPECT_EQ(timers.WaitMs(10), 10);
}

// An owner whose every message costs 100 µs of work (at least: more when the thread is
// kept off the processor meanwhile).
constexpr std::chrono::microseconds kMessageWork{100};
class SlowRecorder : public Recorder {
  public:
    void Dispatch(int32_t peer, std::span<uint8_t> body) override {
        const auto until = std::chrono::steady_clock::now() + kMessageWork;
        while (std::chrono::steady_clock::now() < until) {
        }
        Recorder::Dispatch(peer, body);
    }
};

// A pass works about kMaxPassTime, leaves the rest due at once, and hands it out in later
// passes, in order and without reading more meanwhile; a pass until drained takes all.
TEST(ReceivePass, APassIsBoundedInTimeAndTheRestIsDueAtOnce) {
    constexpr int32_t kPackets = 400;  // 40 ms of work
    std::vector<uint8_t> wire;
    Bodies sent;
    for (int32_t i = 0; i < kPackets; ++i) {
        sent.push_back(Words({5, i}));
        const auto packet = Frame(sent.back());
        wire.insert(wire.end(), packet.begin(), packet.end());
    }
    for (const PassBound bound : {PassBound::kTimed, PassBound::kUntilDrained}) {
        LoopbackPair pair;
        ReceiveState state;
        SlowRecorder recorder;
        ASSERT_TRUE(test::WriteAll(pair.client, wire));
        ASSERT_FALSE(test::NothingArrives(pair.server, 1000));
        int passes = 0;
        for (; passes < kPackets && recorder.bodies.size() < sent.size(); ++passes) {
            const PassResult pass = RunReceivePass(pair.server, 1, state, 1 << 20, recorder, bound);
            if (bound == PassBound::kUntilDrained) break;
            // Every message takes at least kMessageWork, so a pass that keeps its time bound
            // hands out at most this many, however slow the machine (without the bound, it
            // hands out all 400). Counting them, not timing the pass, keeps the check exact
            // when the test thread loses the processor.
            EXPECT_LE(pass.packets, kMaxPassTime / kMessageWork + kPacketsPerClockRead)
                << "pass " << passes;
            if (recorder.bodies.size() < sent.size()) {
                ASSERT_TRUE(pass.lateDeadline.has_value());
                EXPECT_LE(*pass.lateDeadline, std::chrono::steady_clock::now());
            } else {
                EXPECT_FALSE(pass.lateDeadline.has_value());
            }
        }
        EXPECT_EQ(recorder.bodies, sent);
        if (bound == PassBound::kTimed) {
            EXPECT_GT(passes, 5);
        } else {
            EXPECT_EQ(passes, 0);  // one pass
        }
        EXPECT_FALSE(state.decoder.HasPartial());
    }
}

// With a budget, a compressed packet waits whole until its plain size fits; what it was
// charged stays in flight while its taker holds it.
TEST(ReceivePass, ACompressedPacketWaitsForItsInflationBudget) {
    const std::vector<uint8_t> plainBody = Concat({Words({2}), std::vector<uint8_t>(300000, 7)});
    std::vector<uint8_t> wire;
    ASSERT_TRUE(AppendPacket(wire, CompressionSettings{1, 6}, plainBody));
    const size_t plainSize = plainBody.size() + 8;
    auto budget = std::make_shared<InflateBudget>(plainSize, plainSize);
    auto mine = std::make_shared<InflateBudget::Account>();
    auto other = std::make_shared<InflateBudget::Account>();
    LoopbackPair pair;
    ReceiveState state;
    state.decoder.SetBudget(budget, mine);
    ASSERT_TRUE(budget->TryCharge(*other, 1));  // another connection holds a byte
    int released = 0;
    budget->SetOnRelease([&] { ++released; });
    ASSERT_TRUE(test::WriteAll(pair.client, wire));
    ASSERT_FALSE(test::NothingArrives(pair.server, 1000));
    // Takes the charge with the body, as an owner that keeps what it made of it does.
    struct Keeper : Recorder {
        explicit Keeper(PacketDecoder& decoder) : decoder(decoder) {}
        void Dispatch(int32_t peer, std::span<uint8_t> body) override {
            Recorder::Dispatch(peer, body);
            kept = decoder.TakeCharge();
        }
        PacketDecoder& decoder;
        InflateCharge kept;
    } recorder(state.decoder);
    PassResult pass = RunReceivePass(pair.server, 1, state, 1 << 20, recorder);
    EXPECT_TRUE(pass.waitingForBudget);
    EXPECT_FALSE(pass.lateDeadline.has_value());  // whole: not late
    EXPECT_TRUE(recorder.bodies.empty());
    budget->Release(*other, 1);
    EXPECT_EQ(released, 1);
    for (int i = 0; i < 100 && recorder.bodies.empty(); ++i) {
        pass = RunReceivePass(pair.server, 1, state, 1 << 20, recorder);
        EXPECT_FALSE(pass.waitingForBudget);
    }
    EXPECT_EQ(recorder.bodies, Bodies{plainBody});
    EXPECT_EQ(budget->InFlight(), plainSize);
    EXPECT_EQ(recorder.kept.Bytes(), plainSize);
    recorder.kept.Reset();
    EXPECT_EQ(budget->InFlight(), 0u);
}

}  // namespace
}  // namespace orvex::protocol
