// Adding, removing and looking up slaves.
#include <string>

#include "master/master.hpp"

namespace orvex {

SlaveSlot* Master::SlotAt(int32_t slave) {
    std::scoped_lock guard(tableLock_);
    if (slave < 0 || static_cast<size_t>(slave) >= slots_.size()) return nullptr;
    return slots_[static_cast<size_t>(slave)].get();
}

SlaveSlot* Master::SlotForHandle(net::Handle handle, int32_t& slave) {
    std::scoped_lock guard(tableLock_);
    const auto found = handleMap_.find(handle);
    if (found == handleMap_.end()) return nullptr;
    slave = found->second;
    return slots_[static_cast<size_t>(slave)].get();
}

int32_t Master::AddSlave(TextView host, int32_t port, TextView proxyHost) {
    if (!proxyHost.empty()) {
        lastError_.SetText(FromAscii("Orvex_Master_AddSlave():no proxy - support for linux"));
    }
    const net::Handle connection =
        proxyHost.empty() ? net::Connect(Narrow(host), port) : net::kInvalidHandle;
    if (connection == net::kInvalidHandle) {
        Text text = FromAscii("Orvex_Master_AddSlave(): can not connect to '");
        text += host;
        text += FromAscii("' at port " + std::to_string(port));
        lastError_.SetText(text);
        return 0;
    }
    return AttachSlave(connection);
}

int32_t Master::AttachSlave(net::Handle connection) {
    auto slot = std::make_unique<SlaveSlot>();
    slot->SetConnection(
        std::make_shared<protocol::Connection>(connection, sendSettings_, sendWorker_, nullptr));
    slot->connected = true;
    int32_t slave;
    {
        std::scoped_lock guard(tableLock_);
        slots_.push_back(std::move(slot));
        slave = static_cast<int32_t>(slots_.size() - 1);
        handleMap_[connection] = slave;
        slaveSlots_ = slave;
        ++connectedSlaves_;
    }
    // Watched only once the slot is in the table, so that its first data finds it.
    poller_.Add(connection);
    return slave;
}

// The application removes a slave: the jobs still open on it can never end, so each ends as
// lost (after the removal, so that none of them sees the slave still connected).
int32_t Master::RemoveSlave(int32_t slave) {
    if (SlotAt(slave) == nullptr) {
        SetError("Orvex_Master_RemoveSlave", "invalid slave number");
        return 0;
    }
    if (Disconnect(slave)) LoseJobsOf(slave);
    return 1;
}

// True when this call disconnected the slot (false: it was not connected).
bool Master::Disconnect(int32_t slave) {
    SlaveSlot* slot = SlotAt(slave);
    if (slot == nullptr || !slot->connected.exchange(false)) return false;
    --connectedSlaves_;
    // The slave sees the connection end now; what was queued for it is dropped. The network
    // thread lets go of the connection once no batch uses it any more.
    if (const auto connection = slot->Connection()) connection->Close(false);
    {
        std::scoped_lock guard(tableLock_);
        pendingCloses_.push_back(slave);
    }
    poller_.Wake();
    WakeQuery(*slot);
    return true;
}

// Network thread, before each wait: closes the connections of removed slaves that no batch
// uses any more. True when some still wait for their batch to end.
bool Master::CloseRemovedConnections() {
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
        pendingCloses_.swap(waiting);
        stillWaiting = !pendingCloses_.empty();
    }
    for (int32_t slave : closable) {
        SlaveSlot& slot = *SlotAt(slave);
        if (slot.receiveThread.joinable()) slot.receiveThread.join();
        const auto connection = slot.Connection();
        if (!connection) continue;
        {
            std::scoped_lock guard(tableLock_);
            handleMap_.erase(connection->Handle());
            poller_.Remove(connection->Handle());
        }
        slot.SetConnection(nullptr);  // closed by its last holder
    }
    return stillWaiting;
}

// DeInit, after every thread that could use a connection has ended.
void Master::CloseAllConnections() {
    {
        std::scoped_lock guard(tableLock_);
        for (auto& slot : slots_) {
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
    sendWorker_.Stop();
}

void Master::IterateSlaves(SlaveIterator function, intptr_t userData) {
    if (function == nullptr) return;
    for (int32_t slave = 1; slave <= slaveSlots_.load(); ++slave) {
        SlaveSlot* slot = SlotAt(slave);
        if (slot == nullptr || !slot->connected.load()) continue;
        if (function(Handle(), slave, userData) == 0) return;
    }
}

int32_t Master::GetSlaveIP(int32_t slave) {
    SlaveSlot* slot = SlotAt(slave);
    if (slot == nullptr) {
        SetError("Orvex_Master_GetSlaveIP", "invalid slave number");
        return 0;
    }
    // The descriptor stays open while the reference is held.
    const auto connection = slot->Connection();
    if (!slot->connected.load() || !connection) return 0;
    uint32_t address = 0;
    int32_t port = 0;
    if (!net::PeerAddress(connection->Handle(), address, port)) return 0;
    return static_cast<int32_t>(address);
}

int32_t Master::SetSlaveXtraData(int32_t slave, int32_t value) {
    SlaveSlot* slot = SlotAt(slave);
    if (slot == nullptr) {
        SetError("Orvex_Master_SetSlaveXtraData", "invalid slave number");
        return 0;
    }
    slot->xtraData = value;
    return 1;
}

int32_t Master::GetSlaveXtraData(int32_t slave) {
    SlaveSlot* slot = SlotAt(slave);
    if (slot == nullptr) {
        SetError("Orvex_Master_GetSlaveXtraData", "invalid slave number");
        return 0;
    }
    return slot->xtraData.load();
}

}  // namespace orvex
