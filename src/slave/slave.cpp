#include "slave/slave.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/clock.hpp"
#include "core/memory.hpp"
#include "protocol/framing.hpp"
#include "protocol/messages.hpp"

namespace orvex {
namespace {

// How long DeInit lets the goodbyes (and what was queued before them) drain.
constexpr auto kGoodbyeGrace = std::chrono::milliseconds(500);
// The server thread's wait on the poller while messages wait for a resend: they are tried
// again every millisecond. Otherwise it waits until something happens (every producer of
// work for it wakes the poller: connections and data, Add to the resend queue, a kick,
// DeInit), so an idle slave costs no processor time.
constexpr int kResendPollMs = 1;
// While kicked connections linger, the server thread looks this often whether their time is
// over. A kicked master that keeps its connection open is cut off this long after the kick
// (and not before everything queued for it was written or given up).
constexpr int kLingerPollMs = 50;
// How long a new master's requests wait at most for its connect event to reach the event
// callback.
constexpr std::chrono::milliseconds kConnectHold{200};
constexpr auto kKickLinger = std::chrono::seconds(5);
// While connections are parked, the server thread looks at least this often whether their
// backlog has cleared (it is also woken when an outbox or a job count drops to its low mark).
constexpr int kParkPollMs = 50;

// The address as Orvex_Slave_GetMasterIP reports it: the first octet in the lowest byte.
int32_t AddressValue(uint32_t ipv4NetworkOrder) {
    uint8_t octets[4];
    std::memcpy(octets, &ipv4NetworkOrder, sizeof octets);
    return static_cast<int32_t>(uint32_t{octets[0]} | uint32_t{octets[1]} << 8 |
                                uint32_t{octets[2]} << 16 | uint32_t{octets[3]} << 24);
}

}  // namespace

std::unique_ptr<Slave> Slave::Create(int32_t port, int32_t workers) {
    const net::Handle server = net::Listen(port);
    if (server == net::kInvalidHandle) return nullptr;
    std::unique_ptr<Slave> slave(new Slave(server, workers));
    if (!slave->poller_.Valid() || !slave->poller_.AddListener(server)) return nullptr;
    slave->inflateBudget_->SetOnRelease([raw = slave.get()] {
        raw->budgetReleased_.store(true);
        raw->poller_.Wake();
    });
    slave->jobPool_ = std::make_unique<TaskPool>(slave->workerCount_);
    slave->events_.Start();
    slave->serverThread_ = std::thread([raw = slave.get()] { raw->ServerLoop(); });
    return slave;
}

Slave::Slave(net::Handle server, int32_t workers)
    : server_(server),
      port_(net::LocalPort(server)),
      workerCount_(workers < 1 ? 1 : workers),
      startTime_(CalendarTime()),
      receiveBlockSize_(protocol::kDefaultReceiveBlockSize),
      resend_([this] { poller_.Wake(); }),
      registry_(100),
      events_(reinterpret_cast<OrvexSlave*>(this),
              [this](const std::string& text) { SetErrorText(text); }),
      inflateBudget_(std::make_shared<protocol::InflateBudget>(ORVEX_INFLATED_BYTES_TOTAL,
                                                               ORVEX_INFLATED_BYTES_PER_MASTER)) {}

// Orvex_Slave_DeInit, in this order: the server thread (no connection is registered and no
// batch started afterwards), the receive threads, the statistics records of the shutdown,
// the job pool (running jobs finish, queued ones are dropped), the callback thread, the
// statistics thread, the goodbye to every master, then every stream, queue and connection.
Slave::~Slave() {
    StopServerThread();
    inflateBudget_->SetOnRelease(nullptr);  // decoders and jobs may hold charges a while longer
    for (int32_t m = 1; m <= masters_.Slots(); ++m) {
        std::thread& thread = masters_.At(m).receiveThread;
        if (thread.joinable()) thread.join();
    }
    if (jobPool_) {
        Statistics().RecordShutdown({startTime_, masters_.Slots(), jobPool_->Started(),
                                     jobPool_->Pending(), jobPool_->Running()});
        jobPool_->Stop();
    }
    events_.Stop();
    Statistics().Stop();

    std::vector<std::shared_ptr<protocol::Connection>> links;
    const auto goodbye = protocol::BuildGoodbye();
    for (int32_t m = 1; m <= masters_.Slots(); ++m) {
        MasterEntry& entry = masters_.At(m);
        entry.connected.store(false);
        if (auto link = entry.TakeLink()) {
            link->Send(goodbye);
            links.push_back(std::move(link));
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + kGoodbyeGrace;
    for (const auto& link : links) link->WaitDrained(deadline);
    for (const auto& link : links) link->Close(false);

    resend_.Clear();
    streams_.Clear();
    links.clear();
    parked_.clear();
    parkRequests_.clear();
    watched_.clear();
    lingering_.clear();
    sendWorker_.Stop();
    for (const net::Handle handle : attached_) net::Close(handle);  // never served
    net::Close(server_);
}

void Slave::StopServerThread() {
    if (!serverThread_.joinable()) return;
    serverStop_.store(true);
    poller_.Wake();
    serverThread_.join();
}

void Slave::SetError(std::string_view function, std::string_view reason) {
    const Text text = lastError_.Set(function, reason);
    Statistics().RecordError(text);
}

MasterEntry* Slave::EntryOrError(int32_t master, std::string_view function) {
    if (masters_.Valid(master)) return &masters_.At(master);
    SetError(function, "invalid master number");
    return nullptr;
}

void Slave::SendJobMessage(int32_t master, int32_t jobId, std::span<const uint8_t> data) {
    const auto head = protocol::BuildJobPayloadHead(protocol::kStatusMessage, jobId,
                                                    static_cast<int32_t>(data.size()));
    SendTo(master, head, data);
}

void Slave::SetErrorText(std::string_view text) {
    const Text copy = FromAscii(text);
    lastError_.SetText(copy);
    Statistics().RecordError(copy);
}

bool Slave::InstallStatistics(std::unique_ptr<SlaveStatisticsHook> hook) {
    std::scoped_lock guard(statisticsLock_);
    if (installedStatistics_ || !hook) return false;
    installedStatistics_ = std::move(hook);
    statistics_.store(installedStatistics_.get(), std::memory_order_release);
    return true;
}

void Slave::Event(int32_t type, int32_t master, TextView text) {
    Statistics().RecordEvent(type, master);
    events_.Produce(type, master, text);
}

// ---- Server thread ----------------------------------------------------------------------

void Slave::ServerLoop() {
    BlockCacheScope blockCache;  // job parameters are decoded here, freed by the workers
    while (!serverStop_.load()) {
        pollEvents_.clear();
        const int waitMs = !resend_.IsEmpty()                        ? kResendPollMs
                           : !lingering_.empty() || !parked_.empty() ? kLingerPollMs
                                                                     : -1;
        poller_.Wait(lateTimers_.WaitMs(HeldWaitMs(waitMs)), pollEvents_);
        for (const net::PollEvent& event : pollEvents_) {
            // Memory exhaustion while handling one connection must not end the server thread.
            try {
                HandleEvent(event);
            } catch (...) {
            }
        }
        RunLatePasses();
        ServeParked();
        ServeBudgetParked();
        ServeHeld();
        AcceptAttached();
        ForgetKicked();
        resend_.Drain();
    }
}

// Connections whose packet in progress is due: a pass gives it up unless its bytes came.
// These passes run here, never in a receive thread: the connection is armed meanwhile, and
// its data events are handled by this thread only after the pass.
void Slave::RunLatePasses() {
    dueConnections_.clear();
    lateTimers_.TakeDue(dueConnections_);
    for (const net::Handle handle : dueConnections_) {
        const auto it = watched_.find(handle);
        if (it == watched_.end() || parked_.contains(handle)) continue;
        const std::shared_ptr<protocol::Connection> link = it->second;
        if (link->receiving.load(std::memory_order_acquire)) {
            // A receive thread is on it; look again shortly in case it has just ended.
            lateTimers_.Schedule(handle,
                                 std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
            continue;
        }
        const int32_t m = connectionMap_.Lookup(handle);
        if (!masters_.Valid(m) || !masters_.At(m).connected.load() ||
            masters_.At(m).Link() != link) {
            continue;
        }
        RunBatch(link, m, true);
    }
}

void Slave::HandleEvent(const net::PollEvent& event) {
    switch (event.type) {
        case net::PollEvent::Type::kConnect:
            OnConnect(event.handle);
            break;
        case net::PollEvent::Type::kData:
            OnData(event.handle);
            break;
        case net::PollEvent::Type::kClose:
            OnClose(event.handle);
            break;
    }
}

void Slave::OnConnect(net::Handle handle) {
    auto link =
        std::make_shared<protocol::Connection>(handle, sendSettings_, sendWorker_, &resend_);
    link->WatchOutbox(ORVEX_MAX_OUTBOX_BYTES / 2, [this] { WakeParked(); });
    link->receive.decoder.SetBudget(inflateBudget_,
                                    std::make_shared<protocol::InflateBudget::Account>());
    watched_[handle] = link;
    if (Register(handle, link) == 0) link->Close(false);
}

void Slave::OnData(net::Handle handle) {
    const auto it = watched_.find(handle);
    if (it == watched_.end()) return;
    // Parked while a late pass ran (the connection was armed then): it stays unarmed now.
    if (parked_.contains(handle)) return;
    std::shared_ptr<protocol::Connection> link = it->second;
    const int32_t m = connectionMap_.Lookup(handle);
    MasterEntry* entry = masters_.Valid(m) ? &masters_.At(m) : nullptr;
    if (entry == nullptr || !entry->connected.load() || entry->Link() != link) {
        // A master that was kicked: its bytes are not read as messages any more.
        DiscardInput(*link);
        poller_.Rearm(handle);
        return;
    }
    if (HoldForGreeting(*entry, handle)) return;
    if (threadReceive_.load() && connectedMasters_.load() >= 2) {
        // The previous receive thread of this master re-armed the connection as its last
        // act, so it has ended or is about to.
        if (entry->receiveThread.joinable()) entry->receiveThread.join();
        link->receiving.store(true, std::memory_order_relaxed);
        entry->receiveThread = std::thread([this, link, m] {
            if (RunBatch(link, m, false)) {
                poller_.Wake();  // the server thread parks it or serves it when charges go
            } else {
                poller_.Rearm(link->Handle());
            }
        });
        return;
    }
    if (!RunBatch(link, m, true)) poller_.Rearm(handle);
}

// ---- Back-pressure ----------------------------------------------------------------------

void Slave::Park(net::Handle handle, const std::shared_ptr<protocol::Connection>& link,
                 int32_t master, std::shared_ptr<protocol::Connection> blocker) {
    parked_[handle] = Parked{link, master, std::move(blocker)};
    anyParked_.store(true);
}

// Reads parked connections again whose backlog has cleared, after handling what they held
// back. A connection that closed or was kicked meanwhile is armed again so that the poller
// reports it; one the server thread no longer watches is forgotten.
void Slave::ServeParked() {
    {
        std::scoped_lock guard(parkLock_);
        for (auto& [handle, parked] : parkRequests_) {
            Park(handle, parked.link, parked.master, std::move(parked.blocker));
        }
        parkRequests_.clear();
    }
    if (parked_.empty()) return;
    std::vector<net::Handle> resume;
    for (auto& [handle, parked] : parked_) {
        const auto it = watched_.find(handle);
        if (it == watched_.end() || it->second != parked.link) {
            resume.push_back(handle);
            continue;
        }
        const MasterEntry& entry = masters_.At(parked.master);
        const bool current = entry.connected.load() && entry.Link() == parked.link;
        if (current && parked.link->IsOpen() &&
            (!BacklogCleared(*parked.link, entry, parked.blocker.get()) ||
             ReplayHeld(parked.link, parked.master, parked.blocker))) {
            continue;
        }
        resume.push_back(handle);
    }
    for (const net::Handle handle : resume) {
        const auto node = parked_.extract(handle);
        const auto it = watched_.find(handle);
        if (it == watched_.end() || it->second != node.mapped().link) continue;
        // A packet in progress waits for its late bytes again from now on.
        protocol::Connection& link = *node.mapped().link;
        if (link.receive.decoder.HasPartial()) {
            link.receive.lastBytes = std::chrono::steady_clock::now();
            if (const auto deadline = link.receive.LateDeadline()) {
                lateTimers_.Schedule(handle, *deadline);
            }
        }
        // Whole packets left in the decoder (one that waited for its inflation budget, say)
        // get a pass at once: no new bytes may come to make the poller report them.
        if (link.receive.decoder.HasWhole()) {
            lateTimers_.Schedule(handle, std::chrono::steady_clock::now());
        }
        poller_.Rearm(handle);
    }
    anyParked_.store(!parked_.empty());
}

// Connections whose next packet waited for its inflation budget, once charges were
// released: a pass inflates it now, or parks the connection again.
void Slave::ServeBudgetParked() {
    if (!budgetReleased_.exchange(false)) return;
    std::vector<net::Handle> parked;
    {
        std::scoped_lock guard(budgetParkedLock_);
        parked.swap(budgetParked_);
    }
    for (const net::Handle handle : parked) {
        const auto it = watched_.find(handle);
        if (it == watched_.end()) continue;
        const std::shared_ptr<protocol::Connection> link = it->second;
        const int32_t m = connectionMap_.Lookup(handle);
        if (!masters_.Valid(m) || !masters_.At(m).connected.load() ||
            masters_.At(m).Link() != link) {
            continue;
        }
        if (link->receiving.load(std::memory_order_acquire)) {
            std::scoped_lock guard(budgetParkedLock_);
            budgetParked_.push_back(handle);  // its receive thread parks or re-arms it
            budgetReleased_.store(true);
            continue;
        }
        if (!RunBatch(link, m, true)) poller_.Rearm(handle);
    }
}

void Slave::Greeted(int32_t master, uint32_t serial) {
    MasterEntry& entry = masters_.At(master);
    if (entry.connectSerial.load() != serial) return;  // a later connection took the slot
    entry.greeted.store(true);
    poller_.Wake();
}

// True when the connection's data must wait for the master's connect event (see held_).
bool Slave::HoldForGreeting(MasterEntry& entry, net::Handle handle) {
    if (entry.greeted.load() || std::chrono::steady_clock::now() >= entry.holdUntil) return false;
    if (std::find(held_.begin(), held_.end(), handle) == held_.end()) held_.push_back(handle);
    return true;
}

// Serves the held connections whose master was greeted or whose hold is over.
void Slave::ServeHeld() {
    if (held_.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    std::vector<net::Handle> ready;
    std::erase_if(held_, [&](net::Handle handle) {
        const int32_t m = connectionMap_.Lookup(handle);
        if (masters_.Valid(m) && !masters_.At(m).greeted.load() && now < masters_.At(m).holdUntil) {
            return false;
        }
        ready.push_back(handle);
        return true;
    });
    for (const net::Handle handle : ready) OnData(handle);
}

// The server thread's wait, shortened to the end of the earliest hold.
int Slave::HeldWaitMs(int waitMs) {
    if (held_.empty()) return waitMs;
    const auto now = std::chrono::steady_clock::now();
    auto earliest = now + std::chrono::milliseconds(kConnectHold);
    for (const net::Handle handle : held_) {
        const int32_t m = connectionMap_.Lookup(handle);
        if (masters_.Valid(m)) earliest = std::min(earliest, masters_.At(m).holdUntil);
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
    const int held = static_cast<int>(std::max<int64_t>(ms, 0));
    return waitMs < 0 ? held : std::min(waitMs, held);
}

void Slave::OnClose(net::Handle handle) {
    const auto it = watched_.find(handle);
    if (it == watched_.end()) return;
    const int32_t m = connectionMap_.Lookup(handle);
    if (masters_.Valid(m) && masters_.At(m).Link() == it->second) {
        protocol::Connection& link = *it->second;
        // A packet cut off by the close is a receive error: one last pass finds the end.
        // (receiving first: the decoder is the running pass's until it drops.)
        // Whole packets that earlier passes left are handed out first, all of them.
        if (!link.receiving.load(std::memory_order_acquire) && link.receive.decoder.HasPartial()) {
            RunBatch(it->second, m, true, protocol::PassBound::kUntilDrained);
        }
        CloseMaster(m, false);
    }
    watched_.erase(it);
}

// Lets go of the connections of kicked masters (see lingering_): once the master has closed
// its end, or once the linger time is over and everything queued for it was written (or
// given up). Until then OnData drops whatever the master still sends.
void Slave::ForgetKicked() {
    const auto now = std::chrono::steady_clock::now();
    {
        std::scoped_lock guard(forgetLock_);
        for (auto& [handle, link] : forget_) {
            lingering_.push_back({handle, std::move(link), now + kKickLinger});
        }
        forget_.clear();
    }
    std::erase_if(lingering_, [&](const Lingering& kicked) {
        const auto it = watched_.find(kicked.handle);
        if (it == watched_.end() || it->second != kicked.link) return true;  // closed by the master
        if (now < kicked.until || !kicked.link->WaitDrained(now)) return false;
        DiscardInput(*kicked.link);
        poller_.Remove(kicked.handle);
        watched_.erase(it);
        return true;
    });
}

void Slave::DiscardInput(protocol::Connection& link) {
    uint8_t scratch[4096];
    while (net::Read(link.Handle(), scratch, sizeof scratch) == sizeof scratch) {
    }
}

int32_t Slave::Register(net::Handle handle, const std::shared_ptr<protocol::Connection>& link) {
    uint32_t address = 0;
    int32_t port = 0;
    net::PeerAddress(handle, address, port);
    const int32_t now = CalendarTime();
    int32_t m = connectionMap_.Lookup(handle);
    std::shared_ptr<protocol::Connection> replaced;
    {
        std::scoped_lock guard(registrationLock_);
        MasterEntry* entry = nullptr;
        if (m == 0) {
            entry = masters_.Prepare();
            if (entry == nullptr) return 0;
        } else {
            entry = &masters_.At(m);
            // The handle's previous connection was never reported closed: it is gone now.
            if (entry->connected.load()) {
                replaced = entry->TakeLink();
                connectedMasters_.fetch_sub(1);
            }
        }
        entry->connectionHandle.store(handle);
        entry->connectTime.store(now);
        entry->peerAddress.store(AddressValue(address));
        entry->peerPort.store(port);
        entry->streamRelayAllowed.store(true);
        entry->SetLink(link);
        entry->connected.store(true);
        if (m == 0) {
            masters_.Publish();
            m = masters_.Slots();
            connectionMap_.Store(handle, m);
        }
        connectedMasters_.fetch_add(1);
    }
    if (replaced) replaced->Close(false);
    // The master's row is queued before the connect event is produced: an application that
    // kicks the master on seeing the event then queues its log-off after the row.
    Statistics().RecordMasterConnected(m, now, AddressValue(address), port);
    // With an event callback, the master's first requests wait for the callback to have seen
    // this connect event (it may set the master's access check or job limit), a short while
    // at most.
    MasterEntry& entry = masters_.At(m);
    const uint32_t serial = entry.connectSerial.fetch_add(1) + 1;
    entry.greeted.store(false);
    Statistics().RecordEvent(kSlaveEventConnected, m);
    if (events_.ProduceAwaited(kSlaveEventConnected, m,
                               [this, m, serial] { Greeted(m, serial); })) {
        entry.holdUntil = std::chrono::steady_clock::now() + kConnectHold;
    } else {
        entry.greeted.store(true);
    }
    events_.Wake();
    return m;
}

std::shared_ptr<protocol::Connection> Slave::CloseMaster(int32_t master, bool drainFirst,
                                                         std::span<const uint8_t> lastBody) {
    std::shared_ptr<protocol::Connection> link;
    int32_t connectTime = 0;
    {
        std::scoped_lock guard(registrationLock_);
        if (!masters_.Valid(master)) return nullptr;
        MasterEntry& entry = masters_.At(master);
        if (!entry.connected.load()) return nullptr;
        entry.connected.store(false);
        link = entry.TakeLink();
        connectTime = entry.connectTime.load();
        connectedMasters_.fetch_sub(1);
    }
    // The rest of a stream still arriving from this master will never come: the job that
    // holds it sees it failed, and a stream that no job holds is released now rather than at
    // DeInit.
    MasterEntry& entry = masters_.At(master);
    if (StreamRecord* record = streams_.Pin(entry)) {
        record->assembler.Fail();
        streams_.EndCurrent(entry, record);
        streams_.Unpin(record);
    }
    // The log-off time is taken before the application can see the close event, so that
    // nothing it does after the event can date the log-off later.
    Statistics().RecordMasterClosed(master, connectTime);
    Event(kSlaveEventClosed, master);
    if (link) link->Close(drainFirst, lastBody);
    events_.Wake();
    return link;
}

// ---- Masters ------------------------------------------------------------------------------

std::shared_ptr<protocol::Connection> Slave::ConnectedLink(int32_t master) const {
    if (!masters_.Valid(master)) return nullptr;
    const MasterEntry& entry = masters_.At(master);
    if (!entry.connected.load()) return nullptr;
    return entry.Link();
}

void Slave::SendTo(int32_t master, std::span<const uint8_t> head, std::span<const uint8_t> tail) {
    if (auto link = ConnectedLink(master)) link->Send(head, tail);
}

void Slave::IterateMasters(OrvexSlaveMasterIterator fn, intptr_t userData) {
    if (fn == nullptr) return;
    for (int32_t m = 1; m <= masters_.Slots(); ++m) {
        if (masters_.At(m).connected.load() && fn(Handle(), m, userData) == 0) return;
    }
}

void Slave::AttachConnection(net::Handle handle) {
    {
        std::scoped_lock guard(forgetLock_);
        attached_.push_back(handle);
    }
    poller_.Wake();
}

void Slave::AcceptAttached() {
    std::vector<net::Handle> attached;
    {
        std::scoped_lock guard(forgetLock_);
        attached.swap(attached_);
    }
    for (const net::Handle handle : attached) {
        if (!poller_.Add(handle)) {
            net::Close(handle);
            continue;
        }
        OnConnect(handle);
    }
}

void Slave::KickMaster(int32_t master) {
    // The removal notice closes the link in the same step: a job that finishes meanwhile
    // cannot send its status after it (the master has let go of the slave by then).
    const auto notice = protocol::BuildStatusNotice(protocol::kStatusRemoved, 0);
    const std::shared_ptr<protocol::Connection> link = CloseMaster(master, true, notice);
    if (!link) return;
    {
        std::scoped_lock guard(forgetLock_);
        forget_.emplace_back(link->Handle(), link);
    }
    poller_.Wake();
}

// ---- Jobs -----------------------------------------------------------------------------------

void Slave::AddJob(TextView name, TextView description, OrvexJobFunction function, bool useCdecl) {
    const int32_t number = registry_.Add(name, description, function, useCdecl);
    if (number != 0) Statistics().RecordJobRegistered(number, name, description);
}

void Slave::Pause() {
    std::scoped_lock guard(pauseLock_);
    if (paused_) return;
    paused_ = true;
    jobPool_->Pause();
    const auto notice = protocol::BuildStatusNotice(protocol::kStatusPaused, 0);
    for (int32_t m = 1; m <= masters_.Slots(); ++m) SendTo(m, notice);
}

// The notices go out before the pool resumes, so a master learns of the resumption before
// any of its queued jobs reports "started".
void Slave::Resume() {
    std::scoped_lock guard(pauseLock_);
    if (!paused_) return;
    paused_ = false;
    const auto notice = protocol::BuildStatusNotice(protocol::kStatusResumed, 0);
    for (int32_t m = 1; m <= masters_.Slots(); ++m) SendTo(m, notice);
    jobPool_->Resume();
}

}  // namespace orvex
