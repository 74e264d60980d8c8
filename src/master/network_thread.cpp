// The network thread, receive batches and the callback thread.
#include <chrono>
#include <system_error>

#include "core/memory.hpp"
#include "core/spin_wait.hpp"
#include "master/master.hpp"

namespace orvex {
namespace {

// The network thread waits for network events without a time limit: everything that needs
// it wakes it (data on a slave's connection, a new slave, a removed one, the end of a receive
// thread's batch, DeInit), so an idle master costs no processor time. Only while a removed
// slave's connection waits for its batch to end, or a packet for its late bytes, does it look
// again after a bounded wait.
constexpr int kPendingCloseWaitMs = 10;
constexpr int kFailedPollerPauseMs = 100;

}  // namespace

void Master::NetworkLoop() {
    BlockCacheScope blockCache;  // results arrive here, their memory is freed elsewhere
    std::vector<net::PollEvent> events;
    std::vector<net::Handle> due;
    while (!networkStop_.load()) {
        const bool closesWait = connections_.CloseRemoved();
        events.clear();
        if (!poller_.Wait(lateTimers_.WaitMs(closesWait ? kPendingCloseWaitMs : -1), events)) {
            // The poller failed (it does not recover); keep honouring the stop request.
            std::this_thread::sleep_for(std::chrono::milliseconds(kFailedPollerPauseMs));
            continue;
        }
        for (const net::PollEvent& event : events) {
            if (networkStop_.load()) break;
            int32_t slave = 0;
            SlaveSlot* slot = connections_.ForHandle(event.handle, slave);
            if (slot == nullptr) continue;
            if (event.type == net::PollEvent::Type::kData) {
                StartBatch(*slot, slave);
            } else if (event.type == net::PollEvent::Type::kClose) {
                SlaveClosed(*slot, slave);
            }
        }
        RunLatePasses(due);
    }
}

// The slave's connection closed (every byte it sent has been read by now; whole packets
// that earlier passes left are handed out here). A slave
// that closes without its goodbye (it crashed, was killed, or its connection was reset) is
// treated as if it had said goodbye: removed, event 160, and its open jobs end as lost.
void Master::SlaveClosed(SlaveSlot& slot, int32_t slave) {
    slot.peerClosed = true;
    // A packet cut off by the close is a receive error: one last pass finds the end.
    const auto connection = slot.Connection();
    // (batchActive first: the decoder is the running pass's until it drops.)
    if (!slot.batchActive.load() && slot.connected.load() && connection &&
        connection->receive.decoder.HasPartial()) {
        slot.batchActive = true;
        RunBatch(slot, slave, true, protocol::PassBound::kUntilDrained);
    }
    queries_.Wake(slot);
    // A stream transfer that waits for this slave's acknowledgement stops waiting.
    streams_.PeerClosed(slot);
    if (Disconnect(slave)) {
        queues_.Route({slave, 0, kEventGoodbye, nullptr, 0}, true);
        LoseJobsOf(slave);
        WakeCallbacks();
    }
}

// Connections whose packet in progress is due: a pass gives it up unless its bytes came.
// These passes run here, never in a receive thread (see the slave's server thread).
void Master::RunLatePasses(std::vector<net::Handle>& due) {
    due.clear();
    lateTimers_.TakeDue(due);
    for (const net::Handle handle : due) {
        int32_t slave = 0;
        SlaveSlot* slot = connections_.ForHandle(handle, slave);
        if (slot == nullptr || !slot->connected.load()) continue;
        if (slot->batchActive.load()) {
            // A receive thread is on it; look again shortly in case it has just ended.
            lateTimers_.Schedule(handle,
                                 std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
            continue;
        }
        slot->batchActive = true;
        RunBatch(*slot, slave, true);
    }
}

void Master::StartBatch(SlaveSlot& slot, int32_t slave) {
    if (!slot.connected.load()) return;  // removed: its close is pending
    slot.batchActive = true;
    if (threadReceive_.load() && connections_.Connected() > 1) {
        // The connection reports data again only after its last batch re-armed it, so the
        // previous receive thread of this slot has finished or is about to.
        if (slot.receiveThread.joinable()) slot.receiveThread.join();
        try {
            slot.receiveThread =
                std::thread([this, &slot, slave] { RunBatch(slot, slave, false); });
            return;
        } catch (const std::system_error&) {
            // No thread: run the batch here.
        }
    }
    RunBatch(slot, slave, true);
}

namespace {

// The owner of one receive pass: the master, with the slot the pass runs for, so that the
// dispatch of each message does not look the slot up again under the slot table's lock, and
// with the staging of what the pass routes (appended at its end, OnBatchEnd, in one go).
class PassOwner final : public protocol::BatchOwner {
  public:
    PassOwner(Master& master, SlaveSlot& slot, EventQueues& queues)
        : master_(master), slot_(slot), staging_(queues) {}
    void OnBatchStart(int32_t slave) override { master_.OnBatchStart(slave); }
    void OnBatchEnd(int32_t slave) override { master_.OnBatchEnd(slave); }
    void Dispatch(int32_t slave, std::span<uint8_t> body) override {
        master_.DispatchFor(&slot_, slave, body);
    }
    void OnReceiveError(int32_t slave) override { master_.OnReceiveError(slave); }

  private:
    Master& master_;
    SlaveSlot& slot_;
    EventQueues::StagingScope staging_;
};

}  // namespace

// The connection stays open while the batch runs: the close waits for batchActive to drop
// and, for a receive thread, joins it (so the re-arm below never meets a closed handle).
void Master::RunBatch(SlaveSlot& slot, int32_t slave, bool inNetworkThread,
                      protocol::PassBound bound) {
    const auto connection = slot.Connection();
    if (!connection) {
        slot.batchActive = false;
        return;
    }
    const net::Handle handle = connection->Handle();
    protocol::PassResult pass;
    {
        PassOwner owner(*this, slot, queues_);  // its staging ends with the pass
        pass = protocol::RunReceivePass(handle, slave, connection->receive,
                                        receiveBlockSize_.load(), owner, bound);
    }
    if (pass.lateDeadline && lateTimers_.Schedule(handle, *pass.lateDeadline) && !inNetworkThread) {
        poller_.Wake();
    }
    // After a light pass, while few jobs are open, the network thread looks for the slave's
    // next message a moment before it blocks (net/poller.hpp): one job at a time is then
    // answered without a wake-up. With many jobs open, the next message comes anyway.
    if (IsLight(pass.packets) && jobTable_.UsedIds() <= kLightWork) {
        poller_.SpinOnNextWait();
    }
    const bool stillConnected = slot.connected.load();
    slot.batchActive = false;
    if (stillConnected) {
        poller_.Rearm(handle);
    } else {
        poller_.Wake();  // its close was waiting for this batch
    }
}

void Master::OnBatchStart(int32_t) {
    queues_.BatchStarted();
}

// The callback thread is woken only when it has something to do (master/event_queues.hpp).
void Master::OnBatchEnd(int32_t) {
    queues_.FlushStaged();
    ReportDrops();
    queues_.BatchEnded();
}

void Master::OnReceiveError(int32_t slave) {
    if (SlaveSlot* slot = connections_.At(slave)) queries_.Wake(*slot);
    queues_.Route({0, 0, kEventReceiveError, nullptr, 0});
}

// On the callback thread, in queue order, after the receive batch that queued it has ended.
// Sends the callback makes leave together after the callbacks of this wake-up, or sooner
// when many wait or time passes (DeferredSends).
void Master::DeliverCallback(CallbackItem& item) {
    const MasterEvent& event = item.event;
    item.function(Handle(), event.slave, event.jobId, event.type, event.memory, event.memorySize,
                  item.userData);
    if (deferred_.Due()) deferred_.Flush();
}

}  // namespace orvex
