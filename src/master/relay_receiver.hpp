// RelayReceiver: receives the streams that other masters relay to this one through a slave.
//
// Design notes.
//   A stream job request (161) creates a RelayedStream, enters it in the slot's stream map
//   under its stream id (the sending master's number on the slave) and starts the relay
//   handler in a thread of its own; blocks (162) and the end (163) are matched to it through
//   the map. Owns the relayed streams (until Orvex_Master_FreeStream or DeInit) and the relay
//   handler threads.
//   Threads. The thread that dispatches the slave's messages starts, fills and ends streams;
//   relay handlers run in their own threads and free their stream from there (or any
//   application thread does); DeInit fails what is unfinished and joins every handler.
//   Locks. streamsLock_ guards streams_, every slot's streamMap and the data and assembler of
//   the streams in the map: a stream freed while it was still being received is never written
//   again. threadsLock_ guards threads_. Both are leaves: nothing else is locked under them
//   except the slave table's lock (looking a slot up), and neither is held while a handler
//   runs or a packet is sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>

#include "Orvex.h"
#include "core/text.hpp"
#include "master/master_types.hpp"
#include "master/relayed_stream.hpp"
#include "master/slave_connections.hpp"
#include "master/slave_sender.hpp"
#include "params/parameter_list.hpp"

namespace orvex {

class RelayReceiver {
  public:
    // Relay handlers that may run at once; a slave that starts more streams than this is
    // refused rather than given a thread per stream without limit.
    static constexpr size_t kMaxHandlers = 256;

    // Handlers are called with `master`.
    RelayReceiver(RelayHandler handler, OrvexMaster* master, SlaveConnections& connections,
                  SlaveSender& sender);
    RelayReceiver(const RelayReceiver&) = delete;
    RelayReceiver& operator=(const RelayReceiver&) = delete;

    // Dispatch: a stream's start, one of its blocks and its end, through `slot`.
    void HandleStart(SlaveSlot& slot, int32_t slave, std::span<const uint8_t> body);
    void HandleBlock(SlaveSlot& slot, std::span<const uint8_t> body);
    void HandleEnd(SlaveSlot& slot, std::span<const uint8_t> body);

    // Orvex_Master_FreeStream: releases a stream, finished or not (0 always).
    int32_t Free(OrvexReceivedStream* stream);

    // DeInit, after the threads that dispatch have ended: nothing will arrive for streams
    // still being received (a handler that waits for its stream sees it fail); joins every
    // handler.
    void Stop();

  private:
    void StartHandler(int32_t slave, int32_t streamId, Text name, ParameterListPtr params,
                      OrvexReceivedStream* stream);
    void ReapThreads(bool all);
    size_t RunningHandlers();
    void FailUnfinished();

    const RelayHandler handler_;
    OrvexMaster* const master_;
    SlaveConnections& connections_;
    SlaveSender& sender_;

    std::mutex streamsLock_;  // guards streams_, every slot's streamMap and the data and
                              // assembler of streams in a map
    std::unordered_map<OrvexReceivedStream*, std::unique_ptr<RelayedStream>> streams_;

    struct HandlerThread {
        std::thread thread;
        std::atomic<bool> done{false};  // set by the handler's thread as its last step
    };
    std::mutex threadsLock_;  // guards threads_
    std::list<HandlerThread> threads_;
};

}  // namespace orvex
