// Fuzz target: a master reading what a slave sends.
//
// Input: byte 0 chooses options, the rest is the byte stream that arrives from slave 1.
//   bit 0  events go to a master-wide callback (else to the polled event queue)
//   bit 1  the bytes arrive 16 at a time (else all at once), so packets arrive in many pieces
//   bit 2  the relay handler keeps relayed streams (else it frees them at once)
// A master is connected to a fake slave (the other end of a local socket pair, which never
// answers) and has sent it three jobs (ids 1 to 3; 1 and 3 with a job callback). The bytes go
// from memory through the packet decoder into the master's dispatch, piece by piece as the
// receive passes hand them over; then the events are drained and the master is released.
// Every input starts from a new master, so a finding replays on its own.

#include <algorithm>
#include <atomic>

#include "../fuzz_socket.hpp"
#include "../fuzz_target.hpp"
#include "platform/socket.hpp"
#include "Orvex.h"
#include "core/text.hpp"
#include "master/master.hpp"
#include "protocol/framing.hpp"
#include "protocol/packet_decoder.hpp"

namespace orvex::fuzz {
namespace {

std::atomic<bool> keepRelayedStreams{false};

int32_t ORVEX_CALL FreeEventMemory(OrvexMaster*, int32_t, int32_t, int32_t, void* memory, int32_t,
                                   intptr_t) {
    Orvex_FreeMemory(memory);
    return 0;
}

int32_t ORVEX_CALL HandleRelay(OrvexMaster* master, int32_t, int32_t, const OrvexChar* jobName,
                               OrvexParameterList* params, OrvexReceivedStream* stream) {
    // Read what an application would read; a stream kept here is released by DeInit.
    (void)TextLength(jobName);
    (void)Orvex_Parameter_Count(params);
    if (!keepRelayedStreams.load()) Orvex_Master_FreeStream(master, stream);
    return 0;
}

void DrainEvents(OrvexMaster* master) {
    while (Orvex_Master_Event(master) != 0) {
        (void)Orvex_Master_Event_Type(master);
        (void)Orvex_Master_Event_JobMemSize(master);
        if (Orvex_Master_Event_JobId(master) % 2 == 0) {
            Orvex_FreeMemory(Orvex_Master_Event_JobString(master));
        } else {
            (void)Orvex_Master_Event_JobQuad(master);  // reads and frees the memory, if any
        }
    }
}

// Three jobs to the fake slave, so that results and messages find job ids to go to.
void SendJobs(OrvexMaster* master) {
    const Text name = FromAscii("job");
    for (int32_t i = 1; i <= 3; ++i) {
        OrvexParameterList* params = Orvex_Parameter_New();
        Orvex_Parameter_AddInteger(params, i);
        const OrvexMasterCallback callback = i == 2 ? nullptr : FreeEventMemory;
        FUZZ_CHECK(Orvex_Master_DoJob(master, name.c_str(), 1, params, callback, 0, nullptr, 0, 0,
                                      nullptr, 0, 0, 0) == i);
    }
}

// Hands the bytes to the master as its receive passes would, in pieces of `chunk` bytes:
// every whole packet goes to the dispatch in order, a bad packet drops what is buffered, and
// a packet cut off at the end is a receive error (as when the slave closes in the middle).
void ReceiveAll(Master& master, std::span<const uint8_t> bytes, size_t chunk) {
    protocol::PacketDecoder decoder;
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min(chunk, bytes.size() - at);
        FUZZ_CHECK(decoder.Feed(bytes.subspan(at, n)));
        at += n;
        master.OnBatchStart(1);
        std::span<uint8_t> body;
        for (;;) {
            const auto next = decoder.Next(body);
            if (next == protocol::PacketDecoder::Result::kBody) {
                master.Dispatch(1, body);
                continue;
            }
            if (next == protocol::PacketDecoder::Result::kBadPacket) decoder.Reset();
            break;
        }
        master.OnBatchEnd(1);
    }
    if (decoder.HasPartial()) {
        master.OnBatchStart(1);
        master.OnReceiveError(1);
        master.OnBatchEnd(1);
    }
}

}  // namespace

int MasterDispatchInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t options = data[0];
    const std::span<const uint8_t> stream(data + 1, size - 1);
    keepRelayedStreams = (options & 4) != 0;

    // The fake slave is the other end of a local socket pair: it never writes, and what the
    // master sends it (acknowledgements) is dropped at the end.
    platform::Socket pair[2];
    FUZZ_CHECK(platform::LocalPair(pair[0], pair[1]));
    const net::Handle masterEnd = net::Adopt(pair[0]);
    const net::Handle fakeSlave = net::Adopt(pair[1]);
    OrvexMaster* master = Orvex_Master_Init(HandleRelay);
    FUZZ_CHECK(master != nullptr);
    if ((options & 1) != 0) Orvex_Master_SetCallback(master, FreeEventMemory, 0);
    FUZZ_CHECK(ObjectOf(master)->AttachSlave(masterEnd) == 1);
    SendJobs(master);

    ReceiveAll(*ObjectOf(master), stream, (options & 2) != 0 ? 16 : stream.size() + 1);

    DrainEvents(master);
    Orvex_Master_DeInit(master);
    DrainInput(fakeSlave);
    net::Close(fakeSlave);
    return 0;
}

}  // namespace orvex::fuzz

ORVEX_FUZZ_ENTRY(MasterDispatchInput)
