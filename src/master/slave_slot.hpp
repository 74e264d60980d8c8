// SlaveSlot: a master's record of one slave number.
//
// Slots live in the master's slave connections (slave_connections.hpp) from AddSlave until
// DeInit and never move (the table holds them by pointer), so a thread that found a slot may
// keep using it without the table's lock. A removed slot keeps its locks, semaphores, replies
// and stream map.
//
// The record is shared by the master's components; each part names the component that owns
// it: the connection and its flags (slave connections), the query fields (queries), the
// acknowledgement signal (stream sender), the stream map (relay receiver).
//
// Connection lifetime. The slot holds its connection (protocol::Connection) from AddSlave
// until the network thread lets go of it after a removal (or DeInit); every user takes its
// own reference first (Connection()), and the descriptor is closed only when the last one is
// gone, so no write or read can reach a closed or reused descriptor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/guarded_shared.hpp"
#include "core/id_map.hpp"
#include "core/sync.hpp"
#include "core/text.hpp"
#include "net/socket.hpp"
#include "protocol/connection.hpp"

namespace orvex {

struct RelayedStream;

struct SlaveSlot {
    SlaveSlot() = default;
    SlaveSlot(const SlaveSlot&) = delete;
    SlaveSlot& operator=(const SlaveSlot&) = delete;

    // ---- Slave connections ----
    // The connection, or null once the network thread let go of it.
    std::shared_ptr<protocol::Connection> Connection() const { return connection.Get(); }
    void SetConnection(std::shared_ptr<protocol::Connection> value) {
        connection.Set(std::move(value));
    }

    // The slot is connected: set by AddSlave, cleared once by whichever thread disconnects
    // it (its exchange decides which one reports the removal).
    std::atomic<bool> connected{false};
    // A receive batch is running on this connection (set by the network thread, cleared by
    // the thread that ran the batch); a removed slot's connection is closed only after it.
    std::atomic<bool> batchActive{false};
    // The peer closed the connection (set by the network thread); a query or a stream
    // transfer does not wait for an answer any more.
    std::atomic<bool> peerClosed{false};

    // Application data of the slave (Orvex_Master_SetSlaveXtraData), read and written whole
    // by any thread.
    std::atomic<int32_t> xtraData{0};

    // The receive thread last started for this slot; started and joined by the network
    // thread, joined by DeInit after the network thread ended.
    std::thread receiveThread;

    // ---- Queries ----
    // One query at a time for this slave, held for the whole query. A plain mutex: nothing
    // that runs under it calls back into the application or asks again.
    std::mutex queryLock;
    // Guards the stored replies below and queryWaiting.
    std::mutex replyLock;
    Text jobInfosText;
    int32_t jobCountReply = 0;
    int32_t workerCountReply = 0;
    int32_t pingEcho = 0;
    bool queryWaiting = false;
    bool queryFailed = false;  // woken by a receive failure rather than by a reply
    // Raised by the dispatch for a reply while a query waits (and on receive failures).
    Semaphore replySignal;

    // ---- Stream sender ----
    // Raised for every stream acknowledgement from this slave.
    Semaphore ackSignal;

    // ---- Relay receiver ----
    // Relayed streams arriving through this slave, by stream id; guarded by the relay
    // receiver's lock.
    IdMap<RelayedStream*> streamMap;

  private:
    GuardedShared<protocol::Connection> connection;
};

}  // namespace orvex
