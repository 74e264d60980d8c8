// Master: the library-side state of an application that sends jobs to slaves.
//
// Design notes.
//   Components. The master composes parts that own their state and their locks, and keeps
//   the threads and the routing between them:
//     SlaveConnections (slave_connections.hpp)  the slave table and the connections;
//     JobTable (job_table.hpp)                  the jobs sent and not yet ended;
//     StreamSender (stream_sender.hpp)          a job's stream, one transfer at a time;
//     RelayReceiver (relay_receiver.hpp)        streams other masters relay to this one;
//     SlaveQueries (slave_queries.hpp)          ping, job and worker counts, job list;
//     EventQueues (event_queues.hpp)            events to poll and callbacks to call.
//   The components send through the master (SlaveSender): it knows when a send made on the
//   callback thread may be deferred.
//   Threads. Init starts the network thread (polls every connected slave through an epoll
//   poller and runs a receive batch for each one with data, in itself or, with receive threads
//   on and more than one slave connected, in a thread per batch) and the callback thread (calls
//   job and event callbacks after each batch). Each relayed stream gets a relay handler thread.
//   All of them are joined by DeInit before anything is freed.
//   Lock order (outer first): the stream sender's transfer lock -> a slot's queryLock -> the
//   relay receiver's stream lock -> the slave table's lock -> a slot's connection lock; the
//   relay receiver's thread lock, a slot's reply lock and the queue and job-table locks are
//   leaves. No callback of the application is called while a library lock is held, except the
//   progress callback (under the transfer lock, which only stream transfers take).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/c_edge.hpp"
#include "core/last_error.hpp"
#include "core/sync.hpp"
#include "core/text.hpp"
#include "master/event_queues.hpp"
#include "master/job_order.hpp"
#include "master/job_table.hpp"
#include "master/master_types.hpp"
#include "master/relay_receiver.hpp"
#include "master/slave_connections.hpp"
#include "master/slave_queries.hpp"
#include "master/slave_sender.hpp"
#include "master/slave_slot.hpp"
#include "master/stream_sender.hpp"
#include "net/poller.hpp"
#include "params/parameter_list.hpp"
#include "protocol/framing.hpp"
#include "protocol/late_byte_timers.hpp"
#include "protocol/send_worker.hpp"

namespace orvex {

class Master final : private SlaveSender {
  public:
    // Builds a master and starts its threads; null when the poller or a thread could not be
    // created.
    static std::unique_ptr<Master> Create(RelayHandler relayHandler);
    // Stops every thread, closes the connections and frees everything (DeInit).
    ~Master();
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;

    using CHandle = OrvexMaster;
    OrvexMaster* Handle() { return HandleOf(this); }

    // ---- Settings and last error (master.cpp) ----
    void SetCallback(MasterCallback callback, intptr_t userData);
    void SetCompressionOptions(int32_t threshold, int32_t level);
    void SetStreamOptions(int32_t timeoutMs, int32_t retries);
    int32_t SetReceiveBlockSize(int32_t size);
    void SetThreadReceive(int32_t enable);
    const Char* GetLastError() const { return lastError_.Get(); }
    void SetError(std::string_view function, std::string_view reason);

    // ---- Slave connections (slave_connections.cpp) ----
    int32_t AddSlave(TextView host, int32_t port, TextView proxyHost);
    // A slave on a connection that is already open (taken over): its slave number. AddSlave
    // after connecting; tests and fuzzing use it with connections they made themselves.
    int32_t AttachSlave(net::Handle connection);
    int32_t RemoveSlave(int32_t slave);
    bool Disconnect(int32_t slave);
    int32_t CountSlaves() const { return connections_.Connected(); }
    void IterateSlaves(SlaveIterator function, intptr_t userData);
    int32_t GetSlaveIP(int32_t slave) { return connections_.PeerAddress(slave); }
    int32_t SetSlaveXtraData(int32_t slave, int32_t value) {
        return connections_.SetXtraData(slave, value);
    }
    int32_t GetSlaveXtraData(int32_t slave) { return connections_.GetXtraData(slave); }
    int32_t SlaveSlots() const { return connections_.Highest(); }

    // ---- Jobs and streams (job_dispatch.cpp, stream_sender.cpp) ----
    int32_t DoJob(const JobOrder& order);
    int32_t JobTableCapacity() { return jobTable_.Capacity(); }

    // ---- Events (master_events.cpp) ----
    int32_t TakeEvent();
    const MasterEvent& CurrentEvent() const { return currentEvent_; }
    // The current memory for a typed accessor: null (with the accessor's error) when there is
    // none; with take true the memory stops being current (the caller owns it).
    void* CurrentMemory(const char* accessor, bool take);
    // Takes the current event's memory and reads a number from its first `size` bytes (bytes
    // the memory lacks read as 0) into `out`; the memory is freed. False, with `out` left
    // zero-filled, when there is no memory (the error text names `accessor`).
    bool TakeCurrentBytes(const char* accessor, uint8_t* out, size_t size);
    // Takes the current event's memory as a text the caller owns: a block without a zero
    // character gains one, so the caller never reads past it. Null when there is no memory or
    // the block could not grow (it is freed then).
    Char* TakeCurrentText(const char* accessor);
    void WaitEvent(int32_t timeoutMs) {
        FlushDeferredSends();
        queues_.WaitForAny(timeoutMs);
    }
    // A callback that polls or waits for events gets what it sent out first (the answers
    // could not come otherwise).
    void FlushDeferredSends();

    // ---- Relayed streams (relay_receiver.cpp) ----
    int32_t FreeStream(OrvexReceivedStream* stream) { return relays_.Free(stream); }

    // ---- Queries (slave_queries.cpp) ----
    int32_t PingSlave(int32_t slave) { return queries_.Ping(slave); }
    int32_t CountSlaveJobs(int32_t slave) { return queries_.CountJobs(slave); }
    int32_t CountSlaveWorkers(int32_t slave) { return queries_.CountWorkers(slave); }
    Char* GetSlaveJobInfos(int32_t slave, bool refresh) {
        return queries_.JobInfos(slave, refresh);
    }

    // ---- Receive batches (network_thread.cpp, master_dispatch.cpp) ----
    // What a receive pass calls (network_thread.cpp's pass owner; the dispatch fuzz target
    // calls them directly).
    void OnBatchStart(int32_t slave);
    void OnBatchEnd(int32_t slave);
    void Dispatch(int32_t slave, std::span<uint8_t> body);
    void OnReceiveError(int32_t slave);
    // Dispatch for a caller that knows the slave's slot (a receive pass holds it throughout).
    void DispatchFor(SlaveSlot* slot, int32_t slave, std::span<uint8_t> body);

  private:
    explicit Master(RelayHandler relayHandler);
    bool Start();

    // Queues one packet for a slave (written at once when its connection is idle, never
    // waiting for the socket): -1 when the connection is closed or failed, 0 when the slot is
    // not connected, else the packet's size.
    enum class SendHow {
        kNow,
        // A send made by a callback on the callback thread is queued and written together
        // with the others that callbacks make, after them (see DeferredSends).
        kMayDefer,
        // For an application thread that waits for the answer anyway (stream blocks): while
        // nothing else is queued, writes from the caller's bytes and waits for room itself.
        kWaitForRoom,
    };
    int32_t SendToSlave(SlaveSlot& slot, std::span<const uint8_t> head,
                        std::span<const uint8_t> tail = {}, SendHow how = SendHow::kNow);

    // Threads.
    void NetworkLoop();
    void StartBatch(SlaveSlot& slot, int32_t slave);
    void RunBatch(SlaveSlot& slot, int32_t slave, bool inNetworkThread,
                  protocol::PassBound bound = protocol::PassBound::kTimed);
    void RunLatePasses(std::vector<net::Handle>& due);
    // The callback thread (the pump of queues_): one callback, and around the callbacks of
    // one wake-up (deferred sends).
    void DeliverCallback(CallbackItem& item);
    void BeginCallbacks();
    void EndCallbacks();
    void StopThreads();

    // Dispatch of single messages.
    void HandleStatus(SlaveSlot& slot, int32_t slave, std::span<const uint8_t> body);
    void HandleJobEvent(int32_t slave, int32_t code, int32_t jobId, std::span<const uint8_t> body);
    // Ends every job still open on a removed slave with the job-lost event, each through the
    // route its result would have taken; the callback thread is woken once for them all.
    void LoseJobsOf(int32_t slave);
    void LoseJob(int32_t slave, int32_t jobId);
    void DeliverJobLost(int32_t slave, int32_t jobId, const PendingJob& job);
    // Wakes the callback thread for callbacks queued outside a receive batch (a batch's end
    // wakes it otherwise).
    void WakeCallbacks();
    void ReportDrops();
    void SlaveClosed(SlaveSlot& slot, int32_t slave);  // network thread

    // SlaveSender, for the components.
    int32_t Send(SlaveSlot& slot, std::span<const uint8_t> packet) override;
    int32_t SendBlock(SlaveSlot& slot, std::span<const uint8_t> head,
                      std::span<const uint8_t> tail) override;

    LastError lastError_;

    // Settings, read without a lock at their next use.
    std::atomic<bool> threadReceive_{false};  // batches in receive threads (SetThreadReceive)
    std::atomic<int32_t> receiveBlockSize_{protocol::kDefaultReceiveBlockSize};  // per read
    protocol::SendSettings sendSettings_;
    WaitSettings waitSettings_;

    // Slave table (watches its connections on poller_).
    SlaveConnections connections_{poller_, lastError_};

    // Jobs and events.
    JobTable jobTable_{256};
    EventQueues queues_;
    MasterEvent currentEvent_;  // one application thread polls events; no lock

    // Packets that callbacks queued on the callback thread (callback thread only): jobs
    // that a callback sends leave together in one write per slave when the callbacks of a
    // batch are through, or sooner when many are queued or time passes.
    struct DeferredSends {
        std::vector<std::shared_ptr<protocol::Connection>> connections;
        int count = 0;
        std::chrono::steady_clock::time_point first{};
        void Add(const std::shared_ptr<protocol::Connection>& connection);
        bool Due() const;
        void Flush();
    };
    DeferredSends deferred_;

    // Threads.
    net::Poller poller_;
    // Writes to slaves whose sockets are full; stopped by DeInit after the connections closed.
    protocol::SendWorker sendWorker_;
    // Connections whose packet in progress waits for late bytes.
    protocol::LateByteTimers lateTimers_;
    std::thread networkThread_;
    std::atomic<bool> networkStop_{false};  // DeInit: the network thread ends
    std::atomic<bool> stopping_{false};     // DeInit runs: waits end at once

    // Stream sending: one transfer at a time per master.
    StreamSender streams_{*this, lastError_, waitSettings_, stopping_, HandleOf(this)};

    // Relayed streams and their handlers' threads.
    RelayReceiver relays_;

    // Queries that wait for a slave's answer.
    SlaveQueries queries_{connections_, *this, waitSettings_, stopping_, lastError_};
};

template <>
struct HandleTraits<OrvexMaster> {
    using Object = Master;
};

}  // namespace orvex
