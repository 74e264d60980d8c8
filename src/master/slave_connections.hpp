// SlaveConnections: the master's slave table, one SlaveSlot per slave number.
//
// Design notes.
//   Owns the slots (held by pointer in a deque that only grows: a slot found once stays
//   valid until DeInit), the map from open connections to slave numbers, the removed slaves
//   whose connection is still open, and the two counts. It keeps the poller's watch list in
//   step with the open connections.
//   Threads. Application threads add, remove and look up slaves; the network thread looks
//   slots up by connection, disconnects slaves that closed or said goodbye, and alone closes
//   the connections of removed slaves (CloseRemoved), once no receive batch uses them;
//   DeInit closes the rest (CloseAll) after every other thread has ended.
//   Lock. tableLock_ guards slots_, handleMap_ and pendingCloses_; it is taken after a slot's
//   query lock and before a slot's connection lock, and no other lock is taken under it
//   (the poller's calls take none of ours).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/last_error.hpp"
#include "master/slave_slot.hpp"
#include "net/poller.hpp"

namespace orvex {

class SlaveConnections {
  public:
    // Failures of the calls that take a slave number are reported in lastError.
    SlaveConnections(net::Poller& poller, LastError& lastError);
    SlaveConnections(const SlaveConnections&) = delete;
    SlaveConnections& operator=(const SlaveConnections&) = delete;

    // The slot of a slave number; null outside 0 ... Highest().
    SlaveSlot* At(int32_t slave);
    // At, reporting "<function>(): invalid slave number" when there is no such slot.
    SlaveSlot* Checked(int32_t slave, const char* function);
    // The slot whose open connection this is, and its number; null when none is.
    SlaveSlot* ForHandle(net::Handle handle, int32_t& slave);
    // Every slot, for DeInit.
    std::vector<SlaveSlot*> All();

    // A new slot for a connection that is open: its slave number. The connection is watched
    // by the poller from now on.
    int32_t Attach(std::shared_ptr<protocol::Connection> connection);
    // Disconnects a slot: its connection ends now (what was queued for it is dropped) and is
    // closed by the network thread once no batch uses it. True when this call disconnected
    // it, false when it was not connected.
    bool Disconnect(int32_t slave);
    // Network thread, before each wait: closes the connections of removed slaves that no
    // batch uses any more. True while some still wait for their batch to end.
    bool CloseRemoved();
    // DeInit, after every thread that could use a connection has ended.
    void CloseAll();

    int32_t Connected() const { return connectedSlaves_.load(); }
    int32_t Highest() const { return slaveSlots_.load(); }
    // Calls `function` with each connected slave's number, in order, until it returns false.
    void ForEachConnected(const std::function<bool(int32_t)>& function);

    // The slave's IPv4 address (lowest byte = first octet), 0 when it is not connected.
    int32_t PeerAddress(int32_t slave);
    int32_t SetXtraData(int32_t slave, int32_t value);
    int32_t GetXtraData(int32_t slave);

  private:
    net::Poller& poller_;
    LastError& lastError_;

    mutable std::mutex tableLock_;                  // guards slots_, handleMap_ and pendingCloses_
    std::deque<std::unique_ptr<SlaveSlot>> slots_;  // index = slave number; 0 never connected
    std::unordered_map<net::Handle, int32_t> handleMap_;  // open connection -> slave number
    std::vector<int32_t> pendingCloses_;  // removed slaves whose connection is still open
    // The highest slave number given out; written under tableLock_, read without it.
    std::atomic<int32_t> slaveSlots_{0};
    // Slots connected now (Orvex_Master_CountSlaves); changed with each slot's connected flag.
    std::atomic<int32_t> connectedSlaves_{0};
};

}  // namespace orvex
