// SlaveSlot: a master's record of one slave number.
//
// Slots live in the master's slave table from AddSlave until DeInit and never move (the table
// holds them by pointer), so a thread that found a slot may keep using it without the table's
// lock. A removed slot keeps its locks, semaphores, replies and stream map.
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

    // The connection, or null once the network thread let go of it.
    std::shared_ptr<protocol::Connection> Connection() const {
        std::scoped_lock guard(connectionLock);
        return connection;
    }
    void SetConnection(std::shared_ptr<protocol::Connection> value) {
        std::scoped_lock guard(connectionLock);
        connection = std::move(value);
    }

    std::atomic<bool> connected{false};
    // A receive batch is running on this connection (set by the network thread).
    std::atomic<bool> batchActive{false};
    // The peer closed the connection; a query does not wait for a reply any more.
    std::atomic<bool> peerClosed{false};

    // One query at a time for this slave (held for the whole query).
    RecursiveMutex queryLock;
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

    // Raised for every stream acknowledgement from this slave.
    Semaphore ackSignal;

    std::atomic<int32_t> xtraData{0};

    // Relayed streams arriving through this slave, by stream id; guarded by the master's
    // incomingStreamsLock.
    IdMap<RelayedStream*> streamMap;

    // The receive thread last started for this slot; started and joined by the network
    // thread, joined by DeInit after the network thread ended.
    std::thread receiveThread;

  private:
    mutable std::mutex connectionLock;  // guards connection
    std::shared_ptr<protocol::Connection> connection;
};

}  // namespace orvex
