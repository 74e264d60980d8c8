// SendWorker: the one thread of an owner (master or slave) that waits for peers that do not
// read fast enough. A Connection whose socket is full hands its writer role here; the worker
// waits until any of its connections can take more bytes, writes what each takes, and hands
// the role back (gives it up) once a connection's outbox is empty, failed or stalled past the
// limit. The thread starts with the first connection handed over, so an owner whose peers
// keep up never has one.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/writable_waiter.hpp"

namespace orvex::protocol {

class Connection;

class SendWorker {
  public:
    SendWorker() = default;
    ~SendWorker() { Stop(); }
    SendWorker(const SendWorker&) = delete;
    SendWorker& operator=(const SendWorker&) = delete;

    // The connection's writer role passes to the worker.
    void Take(std::shared_ptr<Connection> connection);

    // Ends the thread: connections still waiting give their writing up as failed. Later
    // hand-overs are failed at once. Not from the worker's own thread.
    void Stop();

  private:
    void Loop();

    std::mutex lock_;  // guards incoming_, stop_ and the start of thread_
    std::vector<std::shared_ptr<Connection>> incoming_;
    bool stop_ = false;
    std::thread thread_;
    net::WritableWaiter waiter_;
};

}  // namespace orvex::protocol
