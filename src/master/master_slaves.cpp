// Adding and removing slaves (the slave table's calls with what the rest of the master does
// around them), and the sends of the master's components.
#include <string>

#include "master/master.hpp"

namespace orvex {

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
    return connections_.Attach(
        std::make_shared<protocol::Connection>(connection, sendSettings_, sendWorker_, nullptr));
}

// The application removes a slave: the jobs still open on it can never end, so each ends as
// lost (after the removal, so that none of them sees the slave still connected).
int32_t Master::RemoveSlave(int32_t slave) {
    if (connections_.Checked(slave, "Orvex_Master_RemoveSlave") == nullptr) return 0;
    if (Disconnect(slave)) LoseJobsOf(slave);
    return 1;
}

// True when this call disconnected the slot (false: it was not connected). A query that
// waits for the slave gives up.
bool Master::Disconnect(int32_t slave) {
    if (!connections_.Disconnect(slave)) return false;
    queries_.Wake(*connections_.At(slave));
    return true;
}

void Master::IterateSlaves(SlaveIterator function, intptr_t userData) {
    if (function == nullptr) return;
    connections_.ForEachConnected(
        [&](int32_t slave) { return function(Handle(), slave, userData) != 0; });
}

int32_t Master::Send(SlaveSlot& slot, std::span<const uint8_t> packet) {
    return SendToSlave(slot, packet);
}

int32_t Master::SendBlock(SlaveSlot& slot, std::span<const uint8_t> head,
                          std::span<const uint8_t> tail) {
    return SendToSlave(slot, head, tail, SendHow::kWaitForRoom);
}

}  // namespace orvex
