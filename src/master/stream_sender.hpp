// StreamSender: sends the stream of a job, one transfer at a time per master.
//
// Design notes.
//   A transfer is stop-and-wait: each block carries its CRC-32 and waits for the receiver's
//   acknowledgement, then a stream end carries the CRC-32 of the whole stream. It runs on the
//   application thread that called DoJob, from before its request leaves (Begin) to the
//   verdict on the stream end (Run).
//   Owns the transfer lock and the last acknowledgement. Acknowledgements carry no stream id
//   and exist once per master, so one transfer runs at a time: another transfer's request
//   must not be answered into ours.
//   Threads. The application thread that sends waits on the slot's ackSignal; the thread
//   that dispatches the slave's messages stores the acknowledgement (HandleAck) before it
//   raises the signal, and the network thread and DeInit end a wait that can get no answer
//   (FailPendingAck, PeerClosed).
//   Lock. transferLock_ is held for a whole transfer and is the outermost lock of the master:
//   the progress callback runs under it and may query a slave (a slot's query lock) or add,
//   remove and look up slaves (the slave table's lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "core/last_error.hpp"
#include "core/sync.hpp"
#include "master/job_order.hpp"
#include "master/slave_sender.hpp"
#include "master/slave_slot.hpp"

namespace orvex {

class StreamSender {
  public:
    // The progress callback is called with `master`; failures are reported in lastError; a
    // wait ends at once while `stopping` is set.
    StreamSender(SlaveSender& sender, LastError& lastError, const WaitSettings& settings,
                 const std::atomic<bool>& stopping, OrvexMaster* master);
    StreamSender(const StreamSender&) = delete;
    StreamSender& operator=(const StreamSender&) = delete;

    // One transfer, from before its job request leaves until it ends: holds the transfer
    // lock, and counts as sending (acknowledgement waits may be failed) while it lives.
    class Transfer {
      public:
        Transfer(StreamSender& sender, SlaveSlot& slot);
        ~Transfer();
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;

      private:
        StreamSender& sender_;
        std::unique_lock<RecursiveMutex> guard_;
        bool outerSending_;  // the transfer this one runs inside (from a progress callback)
    };

    // After the job request left within a Transfer: waits for the slave to accept the stream,
    // then sends its blocks and its end. False, with the reason in the last error, when the
    // stream was refused or did not arrive whole.
    bool Run(SlaveSlot& slot, int32_t slave, const JobOrder& order);

    // Dispatch: a stream acknowledgement from the slave of `slot`.
    void HandleAck(SlaveSlot& slot, std::span<const uint8_t> body);
    // The slave lost a message of ours, or DeInit runs: a block that waits for its
    // acknowledgement counts as failed.
    void FailPendingAck(SlaveSlot& slot);
    // The slave closed the connection: a transfer to it stops waiting.
    void PeerClosed(SlaveSlot& slot);

  private:
    bool WaitForAck(SlaveSlot& slot);
    bool TransferBlocks(SlaveSlot& slot, int32_t slave, const JobOrder& order);
    void SendEnd(SlaveSlot& slot, int32_t target, uint32_t crc, int32_t cancel);

    SlaveSender& sender_;
    LastError& lastError_;
    const WaitSettings& settings_;
    const std::atomic<bool>& stopping_;
    OrvexMaster* const master_;

    // Held for a whole transfer. Recursive: the progress callback runs under it, and an
    // application may start another stream transfer from it on the same thread (the inner
    // transfer runs to its end before the outer one sends its next block).
    RecursiveMutex transferLock_;
    // A transfer is running: the dispatch and DeInit raise the ackSignal of a slot whose
    // answer cannot come only then (read without the lock by those threads).
    std::atomic<bool> sending_{false};
    // The last acknowledgement's two flags (accepted, canceled by the receiver), stored by
    // the dispatch before it raises the slot's ackSignal and read by the waiting transfer.
    std::atomic<int32_t> ackOk_{0};
    std::atomic<int32_t> ackRefused_{0};
};

}  // namespace orvex
