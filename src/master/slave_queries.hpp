// SlaveQueries: questions to one slave that wait for its answer (ping, job count, worker
// count, job list).
//
// Design notes.
//   A query sends its 8-byte message and blocks until the dispatch has stored the reply in the
//   slot and raised its replySignal. The wait is bounded by the stream time-out (default
//   5000 ms): a slave that never answers makes the query fail with "...(): timeout reached"
//   instead of blocking its caller, and through the slot's query lock every later query to
//   that slave, for ever. A query to a slot without a connection sends nothing and fails at
//   once like a send failure.
//   Owns no state of its own: the replies and the query's wait live in each slot (its query
//   fields).
//   Threads. Any application thread (and callbacks, and relay handlers) asks; the thread that
//   dispatches the slave's messages stores replies (StoreReply); the network thread, the
//   dispatch of a receive failure and DeInit end a wait that can get no answer (Wake).
//   Locks. A slot's queryLock is held for a whole query (one query at a time per slave); it is
//   taken inside a stream transfer's lock and before the slave table's lock. A slot's
//   replyLock guards its replies and is a leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "core/last_error.hpp"
#include "core/text.hpp"
#include "master/slave_connections.hpp"
#include "master/slave_sender.hpp"

namespace orvex {

class SlaveQueries {
  public:
    // Failures are reported in lastError; a wait ends at once while `stopping` is set.
    SlaveQueries(SlaveConnections& connections, SlaveSender& sender,
                 const WaitSettings& settings, const std::atomic<bool>& stopping,
                 LastError& lastError);
    SlaveQueries(const SlaveQueries&) = delete;
    SlaveQueries& operator=(const SlaveQueries&) = delete;

    // The calls of the C interface, with their results and failure values.
    int32_t Ping(int32_t slave);
    int32_t CountJobs(int32_t slave);
    int32_t CountWorkers(int32_t slave);
    Char* JobInfos(int32_t slave, bool refresh);

    // Dispatch: a reply (command = its message type) from the slave of `slot`.
    void StoreReply(SlaveSlot& slot, std::span<const uint8_t> body, int32_t command);
    // A query that waits for the slave of `slot` gives up (its answer cannot come).
    static void Wake(SlaveSlot& slot);

    struct Outcome {
        bool sent = false;     // the query left (the slot is connected)
        bool replied = false;  // the answer was stored
        bool failed = false;   // a receive failure, the peer's close or DeInit ended the wait
    };

  private:
    // Sends a query and waits (bounded) until isAnswer (null: any reply) holds for the
    // stored reply, or a receive failure ends the wait.
    Outcome Ask(SlaveSlot& slot, std::span<const uint8_t> query,
                const std::function<bool(const SlaveSlot&)>& isAnswer = nullptr);
    // The failure texts of a query that got no answer; false when a reply (or a receive
    // failure, after which the stored reply stands) ended the wait.
    bool Unanswered(const char* function, const Outcome& outcome);

    SlaveConnections& connections_;
    SlaveSender& sender_;
    const WaitSettings& settings_;
    const std::atomic<bool>& stopping_;
    LastError& lastError_;
};

}  // namespace orvex
