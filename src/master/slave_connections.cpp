// Adding, removing and looking up slaves.
#include "master/slave_connections.hpp"

namespace orvex {

// Slave numbers index slots_ directly: with the placeholder pushed below, the first Attach returns
// 1, and ForEachConnected starts counting at 1.
SlaveConnections::SlaveConnections(net::Poller& poller, LastError& lastError)
    : poller_(poller), lastError_(lastError) {
    slots_.push_back(std::make_unique<SlaveSlot>());  // entry 0 never holds a slave
}

SlaveSlot* SlaveConnections::At(int32_t slave) {
    std::scoped_lock guard(tableLock_);
    // Slot 0 passes this check and returns the placeholder, whose connected flag is never set.
    if (slave < 0 || static_cast<size_t>(slave) >= slots_.size()) return nullptr;
    return slots_[static_cast<size_t>(slave)].get();
}

SlaveSlot* SlaveConnections::Checked(int32_t slave, const char* function) {
    SlaveSlot* slot = At(slave);
    if (slot == nullptr) lastError_.Set(function, "invalid slave number");
    return slot;
}

SlaveSlot* SlaveConnections::ForHandle(net::Handle handle, int32_t& slave) {
    std::scoped_lock guard(tableLock_);
    const auto found = handleMap_.find(handle);
    // Only open connections are in handleMap_, since CloseRemoved and CloseAll erase them; `slave`
    // is left untouched when nothing is found.
    if (found == handleMap_.end()) return nullptr;
    slave = found->second;
    return slots_[static_cast<size_t>(slave)].get();
}

std::vector<SlaveSlot*> SlaveConnections::All() {
    std::vector<SlaveSlot*> all;
    std::scoped_lock guard(tableLock_);
    for (auto& slot : slots_) all.push_back(slot.get());
    return all;
}

int32_t SlaveConnections::Attach(std::shared_ptr<protocol::Connection> connection) {
    const net::Handle handle = connection->Handle();
    // The slot is built and marked connected before the lock is taken, so only the table insertion
    // runs under it.
    auto slot = std::make_unique<SlaveSlot>();
    slot->SetConnection(std::move(connection));
    slot->connected = true;
    int32_t slave;
    {
        std::scoped_lock guard(tableLock_);
        slots_.push_back(std::move(slot));
        // The new number is the last index: with slots 0, 1 and 2 present, the push makes the size
        // 4 and the new slave 3.
        slave = static_cast<int32_t>(slots_.size() - 1);
        handleMap_[handle] = slave;
        // Written under the lock, so it always equals slots_.size() - 1 for readers that skip the
        // lock.
        slaveSlots_ = slave;
        ++connectedSlaves_;
    }
    // Watched only once the slot is in the table, so that its first data finds it.
    poller_.Add(handle);
    return slave;
}

bool SlaveConnections::Disconnect(int32_t slave) {
    SlaveSlot* slot = At(slave);
    // exchange lets only one of several concurrent callers disconnect the slot and decrement the
    // count; every later or duplicate call returns false.
    if (slot == nullptr || !slot->connected.exchange(false)) return false;
    --connectedSlaves_;
    // The slave sees the connection end now; what was queued for it is dropped. The network
    // thread lets go of the connection once no batch uses it any more.
    if (const auto connection = slot->Connection()) connection->Close(false);
    {
        std::scoped_lock guard(tableLock_);
        pendingCloses_.push_back(slave);
    }
    // Wakes the network thread so its next CloseRemoved picks this slave up instead of waiting for
    // other network events.
    poller_.Wake();
    return true;
}

bool SlaveConnections::CloseRemoved() {
    std::vector<int32_t> closable;
    bool stillWaiting = false;
    {
        std::scoped_lock guard(tableLock_);
        if (pendingCloses_.empty()) return false;
        std::vector<int32_t> waiting;
        for (int32_t slave : pendingCloses_) {
            SlaveSlot& slot = *slots_[static_cast<size_t>(slave)];
            (slot.batchActive.load() ? waiting : closable).push_back(slave);
        }
        // Slaves whose batch is still running stay queued for the next pass; the rest are closed
        // below, outside the lock.
        pendingCloses_.swap(waiting);
        stillWaiting = !pendingCloses_.empty();
    }
    for (int32_t slave : closable) {
        SlaveSlot& slot = *At(slave);
        // A receive thread may still hold the slot, so it is joined before the slot's connection
        // reference is dropped.
        if (slot.receiveThread.joinable()) slot.receiveThread.join();
        const auto connection = slot.Connection();
        if (!connection) continue;
        {
            std::scoped_lock guard(tableLock_);
            // Erased under the lock so that ForHandle no longer maps the handle to this slot once
            // it is about to be released.
            handleMap_.erase(connection->Handle());
            poller_.Remove(connection->Handle());
        }
        slot.SetConnection(nullptr);  // closed by its last holder
    }
    return stillWaiting;
}

void SlaveConnections::CloseAll() {
    std::scoped_lock guard(tableLock_);
    for (auto& slot : slots_) {
        // No batchActive check is made here, which is why CloseAll must run only after every
        // thread that could use a connection has ended.
        slot->connected = false;
        const auto connection = slot->Connection();
        if (!connection) continue;
        poller_.Remove(connection->Handle());
        connection->Close(false);
        slot->SetConnection(nullptr);
    }
    handleMap_.clear();
    pendingCloses_.clear();
}

void SlaveConnections::ForEachConnected(const std::function<bool(int32_t)>& function) {
    // The bound is reread on each turn, so slaves attached during the loop are visited too, and no
    // lock is held while `function` runs.
    for (int32_t slave = 1; slave <= slaveSlots_.load(); ++slave) {
        SlaveSlot* slot = At(slave);
        if (slot == nullptr || !slot->connected.load()) continue;
        if (!function(slave)) return;
    }
}

int32_t SlaveConnections::PeerAddress(int32_t slave) {
    SlaveSlot* slot = Checked(slave, "Orvex_Master_GetSlaveIP");
    if (slot == nullptr) return 0;
    // The descriptor stays open while the reference is held.
    const auto connection = slot->Connection();
    if (!slot->connected.load() || !connection) return 0;
    uint32_t address = 0;
    int32_t port = 0;
    if (!net::PeerAddress(connection->Handle(), address, port)) return 0;
    return static_cast<int32_t>(address);
}

int32_t SlaveConnections::SetXtraData(int32_t slave, int32_t value) {
    SlaveSlot* slot = Checked(slave, "Orvex_Master_SetSlaveXtraData");
    if (slot == nullptr) return 0;
    slot->xtraData = value;
    return 1;
}

int32_t SlaveConnections::GetXtraData(int32_t slave) {
    SlaveSlot* slot = Checked(slave, "Orvex_Master_GetSlaveXtraData");
    if (slot == nullptr) return 0;
    return slot->xtraData.load();
}

}  // namespace orvex
