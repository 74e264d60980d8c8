// Streams that another master relays to this one through a (fake) slave.
#include <atomic>

#include "core/crc32.hpp"
#include "master_fixture.hpp"

namespace orvex::test {
namespace {

using Body = std::vector<uint8_t>;

// Concatenates two bodies; the first argument is taken by value and extended.
Body Append(Body a, const Body& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds a relay start: the words 161, stream id, 1, size, 0 and the byte length of the name, then
// the name "Take" including its terminator. A parameter block follows: a count, then {4, value}
// per parameter, so {7, 9} gives 2, 4, 7, 4, 9.
Body RelayStart(int32_t streamId, int32_t size, const std::vector<int32_t>& params) {
    const Text name = T("Take");
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.c_str());
    const Body nameField(bytes, bytes + (name.size() + 1) * sizeof(OrvexChar));
    Body block = Words({static_cast<int32_t>(params.size())});
    for (int32_t value : params) block = Append(block, Words({4, value}));
    return Append(Append(Words({161, streamId, 1, size, 0, static_cast<int32_t>(nameField.size())}),
                         nameField),
                  block);
}

// Builds a relay block: 162, stream id, offset, the CRC-32 of the data, then the data. With
// goodCrc false, the lowest CRC bit is flipped, so the check fails.
Body RelayBlock(int32_t streamId, int32_t offset, const Body& data, bool goodCrc = true) {
    const uint32_t crc = Crc32(data.data(), data.size()) ^ (goodCrc ? 0u : 1u);
    return Append(Words({162, streamId, offset, static_cast<int32_t>(crc)}), data);
}

// Builds a relay end: 163, stream id, the CRC-32 of the whole stream and a cancel flag.
Body RelayEnd(int32_t streamId, uint32_t crc, int32_t cancel) {
    return Words({163, streamId, static_cast<int32_t>(crc), cancel});
}

// Deterministic bytes: byte i is seed + 13 * i mod 256, so seed 1 gives 1, 14, 27, and so on.
Body Data(size_t size, uint8_t seed) {
    Body data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 13);
    return data;
}

// The receive batch writes these fields in another thread.
int32_t State(OrvexReceivedStream* stream) {
    return std::atomic_ref<int32_t>(stream->state).load();
}
int32_t Received(OrvexReceivedStream* stream) {
    return std::atomic_ref<int32_t>(stream->received).load();
}

class MasterRelayTest : public MasterWireTest {
  protected:
    // Starts a relayed stream and returns the handler's call once the request was accepted.
    RelayCall Start(RawPeer& slave, int32_t streamId, int32_t size,
                    const std::vector<int32_t>& params = {}) {
        // The log size is taken before sending, so the wait is for this stream's handler call and
        // not an earlier one. The master accepts the stream with {160, streamId, 1, 0}.
        const size_t before = RelayLog::Instance().Calls().size();
        slave.SendBody(RelayStart(streamId, size, params));
        EXPECT_EQ(slave.ReceiveBody(), Words({160, streamId, 1, 0}));
        EXPECT_TRUE(RelayLog::Instance().WaitFor(before + 1));
        return RelayLog::Instance().Calls().back();
    }
};

// The stream is in state 1 while receiving. It reaches state 2 after an end whose CRC matches the
// whole 3000 bytes, with every byte in the buffer.
TEST_F(MasterRelayTest, ReceivesAStreamAndHandsItToTheRelayHandler) {
    RawPeer slave = AddFakeSlave();
    const Body data = Data(3000, 1);
    const RelayCall call = Start(slave, 4, 3000, {7, 9});
    EXPECT_EQ(call.master, master);
    EXPECT_EQ(call.slave, 1);
    EXPECT_EQ(call.streamId, 4);
    EXPECT_EQ(call.name, "Take");
    EXPECT_EQ(call.params, (std::vector<int32_t>{7, 9}));
    OrvexReceivedStream* stream = call.stream;
    EXPECT_EQ(stream->size, 3000);
    EXPECT_EQ(State(stream), 1);
    // Three 1000-byte blocks at offsets 0, 1000 and 2000 fill the 3000-byte buffer exactly, and
    // each one is acknowledged.
    for (int32_t offset = 0; offset < 3000; offset += 1000) {
        slave.SendBody(
            RelayBlock(4, offset, Body(data.begin() + offset, data.begin() + offset + 1000)));
        EXPECT_EQ(slave.ReceiveBody(), Words({160, 4, 1, 0}));
    }
    slave.SendBody(RelayEnd(4, Crc32(data.data(), data.size()), 0));
    EXPECT_EQ(slave.ReceiveBody(), Words({160, 4, 1, 0}));
    EXPECT_EQ(State(stream), 2);
    EXPECT_EQ(Received(stream), 3000);
    EXPECT_EQ(Body(static_cast<uint8_t*>(stream->data), static_cast<uint8_t*>(stream->data) + 3000),
              data);
    EXPECT_EQ(Orvex_Master_FreeStream(master, stream), 0);
}

// Refused blocks are answered with a 0 in the third word and are not counted. An end whose CRC
// does not match sets state 3 and is refused too.
TEST_F(MasterRelayTest, BadBlocksAndEndsAreRefusedAndMarkTheStream) {
    RawPeer slave = AddFakeSlave();
    const Body data = Data(3000, 2);
    OrvexReceivedStream* stream = Start(slave, 5, 3000).stream;
    EXPECT_FALSE(RelayLog::Instance().Calls().back().hadParams);  // an empty list is passed as 0
    const Body block(data.begin(), data.begin() + 200);
    struct Case {
        Body message;
        Body reply;
    };
    const std::vector<Case> cases = {
        {RelayBlock(5, 0, block, false), Words({160, 5, 0, 0})},  // CRC mismatch
        {RelayBlock(5, 2900, block), Words({160, 5, 0, 0})},      // runs past the buffer
        {RelayBlock(5, -100, block), Words({160, 5, 0, 0})},      // before the buffer
        {RelayBlock(5, 0, block), Words({160, 5, 1, 0})},         // stored
    };
    for (const Case& c : cases) {
        slave.SendBody(c.message);
        EXPECT_EQ(slave.ReceiveBody(), c.reply);
    }
    // Only the stored case counts: 200 bytes.
    EXPECT_EQ(Received(stream), 200);
    slave.SendBody(RelayEnd(5, 12345, 0));  // the whole stream does not match
    EXPECT_EQ(slave.ReceiveBody(), Words({160, 5, 0, 0}));
    EXPECT_EQ(State(stream), 3);
    slave.SendBody(RelayBlock(5, 0, block));  // the stream has ended: ignored
    EXPECT_TRUE(NothingArrives(slave.handle(), 30));

    // Ends without a CRC are not answered: a cancel marks the stream canceled, else failed.
    OrvexReceivedStream* canceled = Start(slave, 6, 10).stream;
    slave.SendBody(RelayEnd(6, 0, 1));
    OrvexReceivedStream* failed = Start(slave, 7, 10).stream;
    slave.SendBody(RelayEnd(7, 0, 0));
    // An unknown stream id gets no reply either, so the NothingArrives check covers all three
    // messages.
    slave.SendBody(RelayBlock(99, 0, block));  // no such stream
    EXPECT_TRUE(NothingArrives(slave.handle(), 30));
    // State 4 marks the canceled stream; state 3 marks a failed one, as after a CRC mismatch.
    EXPECT_EQ(State(canceled), 4);
    EXPECT_EQ(State(failed), 3);
}

// The handler may overwrite every field it sees: blocks, the end's check and the free keep
// to the buffer as it was allocated.
TEST_F(MasterRelayTest, TheBufferIsTheOneAllocatedWhateverTheHandlerWritesInTheRecord) {
    // The handler sets size to 1 MiB and clears data. A block at offset 300 is still refused,
    // because only 300 bytes were allocated. The block at 0 still lands in the original buffer.
    RawPeer slave = AddFakeSlave();
    const Body data = Data(300, 6);
    OrvexReceivedStream* stream = Start(slave, 4, 300).stream;
    // Kept before the record is overwritten, so the test can read the allocation afterwards.
    void* const buffer = stream->data;
    stream->size = 1 << 20;
    stream->data = nullptr;
    slave.SendBody(RelayBlock(4, 300, Data(100, 1)));  // past the buffer, inside the new size
    EXPECT_EQ(slave.ReceiveBody(), Words({160, 4, 0, 0}));
    slave.SendBody(RelayBlock(4, 0, data));
    EXPECT_EQ(slave.ReceiveBody(), Words({160, 4, 1, 0}));
    slave.SendBody(RelayEnd(4, Crc32(data.data(), data.size()), 0));
    EXPECT_EQ(slave.ReceiveBody(), Words({160, 4, 1, 0}));
    EXPECT_EQ(State(stream), 2);
    EXPECT_EQ(Body(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + 300), data);
    EXPECT_EQ(Orvex_Master_FreeStream(master, stream), 0);  // frees the buffer, not the field
}

// The application sets cancelRequest between blocks. The next block is still stored, so 400 bytes
// are received, but its acknowledgment carries 1 in the last word, and the stream ends in state 4.
TEST_F(MasterRelayTest, CancelRequestIsAnsweredAtTheNextBlock) {
    RawPeer slave = AddFakeSlave();
    const Body data = Data(400, 3);
    OrvexReceivedStream* stream = Start(slave, 4, 400).stream;
    slave.SendBody(RelayBlock(4, 0, Body(data.begin(), data.begin() + 200)));
    EXPECT_EQ(slave.ReceiveBody(), Words({160, 4, 1, 0}));
    std::atomic_ref<int32_t>(stream->cancelRequest).store(1);
    slave.SendBody(RelayBlock(4, 200, Body(data.begin() + 200, data.end())));
    EXPECT_EQ(slave.ReceiveBody(), Words({160, 4, 1, 1}));
    EXPECT_EQ(State(stream), 4);
    EXPECT_EQ(Received(stream), 400);
    // An end for the already canceled stream, with a wrong CRC, gets no reply.
    slave.SendBody(RelayEnd(4, 1, 0));
    EXPECT_TRUE(NothingArrives(slave.handle(), 30));
}

// A freed stream's blocks get no reply; the id 4 can then start a fresh stream that is received
// normally.
TEST_F(MasterRelayTest, FreeingAStreamStillReceivingStopsItsBlocks) {
    RawPeer slave = AddFakeSlave();
    OrvexReceivedStream* stream = Start(slave, 4, 1 << 20).stream;
    EXPECT_EQ(Orvex_Master_FreeStream(master, stream), 0);
    EXPECT_EQ(Orvex_Master_FreeStream(master, stream), 0);  // a second free is ignored
    slave.SendBody(RelayBlock(4, 0, Data(1000, 4)));
    EXPECT_TRUE(NothingArrives(slave.handle(), 30));
    // A new stream under the same id works as before.
    OrvexReceivedStream* next = Start(slave, 4, 10).stream;
    slave.SendBody(RelayBlock(4, 0, Data(10, 5)));
    EXPECT_EQ(slave.ReceiveBody(), Words({160, 4, 1, 0}));
    EXPECT_EQ(Received(next), 10);
}

// The handler is made to wait for its stream's end. DeInit must end that wait, and the handler
// then sees state 3, the failed state.
TEST_F(MasterRelayTest, DeInitEndsAHandlerThatWaitsForItsStream) {
    RawPeer slave = AddFakeSlave();
    RelayLog::Instance().waitForEnd = true;
    Start(slave, 4, 1000);
    Orvex_Master_DeInit(master);
    master = nullptr;
    EXPECT_EQ(RelayLog::Instance().finalState.load(), 3);
}

}  // namespace
}  // namespace orvex::test
