// Slave: the serving side. It listens on a TCP port, numbers the masters that connect, runs
// the jobs that the application registered on its job pool and sends results, job messages
// and notices back.
//
// Threads. The server thread waits on the poller (until something happens, or at most 1 ms
// while messages wait in the resend queue), accepts connections, registers and closes masters and
// runs receive batches, in itself or, with receive threads on and at least two masters connected,
// in one thread per master at a time (joined before the next one starts and at DeInit). The
// callback thread delivers events (SlaveEvents). Job workers run jobs (jobPool_). The send
// worker writes to masters whose sockets are full (protocol::SendWorker), started only when
// one is. Application threads call the exports.
//
// Locks, in the order in which they may nest: registrationLock_ (connect and close of
// master entries), then a link's or an entry's own lock. The event lock, the stream table
// lock, the registry lock, the resend lock and the last-error lock are never held while
// another lock is taken. No lock is held while application code runs.
//
// Master numbers and connections. connectionMap_ maps a connection handle to its master
// number and is used by the server thread only. A handle that comes back after its
// connection closed (the net layer reuses handles) takes its old slot over. Each connection
// has its own link (protocol::Connection); queued jobs and resend entries hold the link of the
// connection they belong to, so nothing meant for a closed connection reaches a later one in the
// same slot. The server thread keeps every connection it watches in watched_ until the poller has
// reported it closed, so a descriptor is never closed while the poller can still report it.
//
// Back-pressure. A master that sends faster than the slave can answer it (or than it reads
// the answers itself) is not read from while its backlog is over a bound: more than
// ORVEX_MAX_OUTBOX_BYTES waiting in its outbox, more than ORVEX_MAX_QUEUED_JOBS_PER_MASTER of
// its jobs accepted and not finished, or more than ORVEX_MAX_OUTBOX_BYTES waiting in the
// outbox of a master that its relayed stream goes to. A receive pass that finds the bound
// passed holds the rest of what it has read back (on the link, in order) and the connection is
// parked: not re-armed, so its socket fills and TCP stops the master. Once every backlog is
// down to half its bound, the held messages are handled and the connection is read again. So
// nothing is lost, the master's own sends simply wait, and other masters are served as
// before. What the slave holds for one master is thereby bounded by the bounds plus one pass.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Orvex.h"
#include "core/c_edge.hpp"
#include "core/id_map.hpp"
#include "core/last_error.hpp"
#include "net/poller.hpp"
#include "protocol/connection.hpp"
#include "protocol/inflate_budget.hpp"
#include "protocol/late_byte_timers.hpp"
#include "protocol/send_worker.hpp"
#include "slave/job_registry.hpp"
#include "slave/master_table.hpp"
#include "slave/resend_queue.hpp"
#include "slave/slave_events.hpp"
#include "slave/statistics_hook.hpp"
#include "slave/stream_table.hpp"
#include "slave/task_pool.hpp"

namespace orvex {

struct JobRequest;

class Slave {
  public:
    // A slave listening on `port` (0: a free port, see Port) with max(workers, 1) job
    // workers; null when the port cannot be listened on.
    static std::unique_ptr<Slave> Create(int32_t port, int32_t workers);
    // Orvex_Slave_DeInit: stops everything in order (see slave.cpp).
    ~Slave();
    Slave(const Slave&) = delete;
    Slave& operator=(const Slave&) = delete;

    using CHandle = OrvexSlave;
    OrvexSlave* Handle() { return HandleOf(this); }

    // The port the slave listens on.
    int32_t Port() const { return port_; }
    int32_t WorkerCount() const { return workerCount_; }

    // Settings.
    void SetCallback(OrvexSlaveEventCallback callback, intptr_t userData) {
        events_.SetCallback(callback, userData);
    }
    void SetCompression(int32_t threshold, int32_t level) {
        sendSettings_.SetCompression(threshold, level);
    }
    void SetThreadReceive(bool enable) { threadReceive_.store(enable); }
    // Returns the previous size.
    int32_t SetReceiveBlockSize(int32_t size) { return receiveBlockSize_.exchange(size); }
    void SetLogEvents(bool enable) { events_.SetEnabled(enable); }

    // Last error.
    void SetError(std::string_view function, std::string_view reason);
    void SetErrorText(std::string_view text);
    const Char* LastErrorText() const { return lastError_.Get(); }

    // Masters.
    const MasterTable& Masters() const { return masters_; }
    // The entry of a master number from 1 to masterSlots; null, with the error text naming
    // `function`, for any other number.
    MasterEntry* EntryOrError(int32_t master, std::string_view function);
    // Applies set to the master's entry, or with master 0 to the entry of every master
    // connected now. 1, or -1 with the error text for a number outside 0 to masterSlots.
    template <typename Set>
    int32_t ForMasters(int32_t master, std::string_view function, Set&& set);
    int32_t ConnectedMasters() const { return connectedMasters_.load(); }
    // Calls fn for every connected master in increasing number until it returns 0.
    void IterateMasters(OrvexSlaveMasterIterator fn, intptr_t userData);
    // Serves a master on a connection that is already open (taken over), as if the slave had
    // accepted it; the server thread registers it (event 2). For tests and fuzzing.
    void AttachConnection(net::Handle handle);
    // Queues the removal notice and closes the master after what was queued for it.
    void KickMaster(int32_t master);
    // Queues a body for a master; dropped when it is unknown or not connected.
    void SendTo(int32_t master, std::span<const uint8_t> head, std::span<const uint8_t> tail = {});
    // Sends a message of a running job to the master that ordered it.
    void SendJobMessage(int32_t master, int32_t jobId, std::span<const uint8_t> data);

    // Jobs.
    void AddJob(TextView name, TextView description, OrvexJobFunction function, bool useCdecl);
    const JobRegistry& Registry() const { return registry_; }
    int32_t CountJobs() const { return jobPool_->Pending(); }
    void Pause();
    void Resume();

    // Events (polling).
    SlaveEvents& Events() { return events_; }

    // Streams.
    void FreeStream(OrvexReceivedStream* stream) { streams_.Free(stream); }
    int32_t OpenStreams() const { return streams_.Count(); }

    // Installs the statistics log; only the first call installs, later ones return false.
    bool InstallStatistics(std::unique_ptr<SlaveStatisticsHook> hook);
    SlaveStatisticsHook& Statistics() const { return *statistics_.load(std::memory_order_acquire); }
    int32_t StartTime() const { return startTime_; }
    int32_t JobsStarted() const { return jobPool_->Started(); }

  private:
    class Batch;
    friend class Batch;

    Slave(net::Handle server, int32_t workers);

    // Server thread.
    void ServerLoop();
    void HandleEvent(const net::PollEvent& event);
    void OnConnect(net::Handle handle);
    void OnData(net::Handle handle);
    void RunLatePasses();
    void AcceptAttached();
    void OnClose(net::Handle handle);
    void ForgetKicked();
    int32_t Register(net::Handle handle, const std::shared_ptr<protocol::Connection>& link);
    // Closes a connected master: event 1, statistics, wake. lastBody, if any, is the last
    // message its link sends. Returns its link (null when the master was not connected).
    std::shared_ptr<protocol::Connection> CloseMaster(int32_t master, bool drainFirst,
                                                      std::span<const uint8_t> lastBody = {});
    // True when the connection is parked afterwards, not to be re-armed by the caller: its
    // master's backlog is over its bound, or its next packet waits for its inflation budget.
    bool RunBatch(const std::shared_ptr<protocol::Connection>& link, int32_t master,
                  bool inServerThread, protocol::PassBound bound = protocol::PassBound::kTimed);
    // Back-pressure (see the design notes).
    bool Backlogged(const Batch& batch) const;
    bool BacklogCleared(const protocol::Connection& link, const MasterEntry& entry,
                        const protocol::Connection* blocker) const;
    void Park(net::Handle handle, const std::shared_ptr<protocol::Connection>& link,
              int32_t master, std::shared_ptr<protocol::Connection> blocker);
    void ServeParked();
    void ServeBudgetParked();
    // Handles the messages held back on the link while its backlog allows; true when some
    // remain held.
    bool ReplayHeld(const std::shared_ptr<protocol::Connection>& link, int32_t master,
                    std::shared_ptr<protocol::Connection>& blocker);
    void WakeParked() {
        if (anyParked_.load()) poller_.Wake();
    }
    void DiscardInput(protocol::Connection& link);
    void StopServerThread();

    // Receive dispatch (slave_dispatch.cpp).
    void Dispatch(Batch& batch, std::span<uint8_t> body);
    void HandleJobRequest(Batch& batch, std::span<uint8_t> body);
    void RelayStreamStart(Batch& batch, std::span<uint8_t> body, int32_t target);
    void HandleStreamBlock(Batch& batch, std::span<uint8_t> body);
    void HandleStreamEnd(Batch& batch, std::span<uint8_t> body);
    void RelayAck(Batch& batch, std::span<uint8_t> body);
    void ReceiveFailed(Batch& batch);
    std::shared_ptr<protocol::Connection> ConnectedLink(int32_t master) const;

    // Job execution (job_runner.cpp).
    void RunJob(JobRequest& request);
    void SendResult(JobRequest& request, OrvexReturnValue* result);
    protocol::Connection::Delivery Delivery() const;

    void Event(int32_t type, int32_t master, TextView text = {});
    // The connect event of master m's connection `serial` reached the callback.
    void Greeted(int32_t master, uint32_t serial);
    bool HoldForGreeting(MasterEntry& entry, net::Handle handle);
    void ServeHeld();
    int HeldWaitMs(int waitMs);

    const net::Handle server_;
    const int32_t port_;
    const int32_t workerCount_;
    const int32_t startTime_;
    net::Poller poller_;

    // Settings the application changes at any time; the server thread reads them at its next
    // batch.
    std::atomic<bool> threadReceive_{false};
    std::atomic<int32_t> receiveBlockSize_;
    protocol::SendSettings sendSettings_;
    // Writes to masters whose sockets are full; stopped by DeInit once the goodbyes are out.
    protocol::SendWorker sendWorker_;
    ResendQueue resend_;
    JobRegistry registry_;
    StreamTable streams_;
    LastError lastError_;
    SlaveEvents events_;

    MasterTable masters_;
    std::mutex registrationLock_;  // guards connect and close of entries, connectedMasters_
    // Changed under registrationLock_; atomic for the counts read without it.
    std::atomic<int32_t> connectedMasters_{0};
    std::mutex pauseLock_;  // guards paused_ (the job pool is paused only through it)
    bool paused_ = false;
    IdMap<int32_t> connectionMap_;  // server thread only

    // Statistics: the hook in use (never null) and the installed one it may point to.
    SlaveStatisticsHook noStatistics_;
    std::atomic<SlaveStatisticsHook*> statistics_{&noStatistics_};
    std::mutex statisticsLock_;  // guards installedStatistics_
    std::unique_ptr<SlaveStatisticsHook> installedStatistics_;

    // Server thread state.
    std::atomic<bool> serverStop_{false};  // set by DeInit; the server thread ends at its next wake
    std::unordered_map<net::Handle, std::shared_ptr<protocol::Connection>>
        watched_;                              // server thread
    std::vector<net::PollEvent> pollEvents_;   // server thread
    std::vector<net::Handle> dueConnections_;  // server thread
    // Connections with data whose master's connect event is still being delivered (see
    // MasterEntry::greeted): not read, and not re-armed, until it was or the hold ends.
    std::vector<net::Handle> held_;  // server thread
    // Connections whose packet in progress waits for late bytes, or whose whole packets wait
    // for their next pass.
    protocol::LateByteTimers lateTimers_;
    // Inflated bytes in flight (ORVEX_INFLATED_BYTES_*), and the connections whose next packet
    // waits for them: served again once charges are released (budgetReleased_).
    const std::shared_ptr<protocol::InflateBudget> inflateBudget_;
    std::atomic<bool> budgetReleased_{false};
    std::mutex budgetParkedLock_;  // guards budgetParked_
    std::vector<net::Handle> budgetParked_;
    std::mutex forgetLock_;  // guards forget_ and attached_
    // Connections handed over by AttachConnection, for the server thread (guarded by
    // forgetLock_ too).
    std::vector<net::Handle> attached_;
    // Kicked connections, handed from KickMaster to the server thread.
    std::vector<std::pair<net::Handle, std::shared_ptr<protocol::Connection>>> forget_;
    // Kicked connections stay watched, their input read and dropped, until the master closes
    // its end or their linger time is over: a socket closed with unread input is reset by the
    // system, which destroys what the master has not read yet (the removal notice last). The
    // links are held meanwhile: a link's last holder ends its writing and closes the
    // descriptor, which a new connection could then reuse.
    struct Lingering {
        net::Handle handle;
        std::shared_ptr<protocol::Connection> link;
        std::chrono::steady_clock::time_point until;
    };
    std::vector<Lingering> lingering_;  // server thread
    // Connections not read while their master's backlog is over its bound (see the design
    // notes), with the connection whose outbox holds them up when that is another master's.
    struct Parked {
        std::shared_ptr<protocol::Connection> link;
        int32_t master;
        std::shared_ptr<protocol::Connection> blocker;
    };
    std::unordered_map<net::Handle, Parked> parked_;  // server thread
    std::atomic<bool> anyParked_{false};             // !parked_.empty(), for other threads
    std::mutex parkLock_;                             // guards parkRequests_
    std::vector<std::pair<net::Handle, Parked>> parkRequests_;  // from receive threads

    // Last: started after everything above exists, stopped first.
    std::unique_ptr<TaskPool> jobPool_;
    std::thread serverThread_;
};

template <typename Set>
int32_t Slave::ForMasters(int32_t master, std::string_view function, Set&& set) {
    if (master == 0) {
        for (int32_t m = 1; m <= masters_.Slots(); ++m) {
            if (masters_.At(m).connected.load()) set(masters_.At(m));
        }
        return 1;
    }
    MasterEntry* entry = EntryOrError(master, function);
    if (entry == nullptr) return -1;
    set(*entry);
    return 1;
}

template <>
struct HandleTraits<OrvexSlave> {
    using Object = Slave;
};

}  // namespace orvex
