/*
 * Runs one thread that keeps writing to connections whose sends backed up. `Take` queues a
 * connection in `incoming_` under `lock_`, starting the thread on first use. The loop moves queued
 * connections into its own active list and waits on their handles. It drops each connection once
 * it finishes writing, aborts or stalls. `Stop` sets `stop_` and joins the thread; connections
 * still active or queued are failed.
 */
#include "protocol/send_worker.hpp"

#include <algorithm>
#include <chrono>

#include "protocol/connection.hpp"

namespace orvex::protocol {
namespace {

// While connections wait, the worker looks this often for aborts and stalled peers.
constexpr int kWaitTickMs = 50;

}  // namespace

void SendWorker::Take(std::shared_ptr<Connection> connection) {
    {
        std::scoped_lock guard(lock_);
        // After `Stop` the connection is not queued and keeps its pointer, so it is failed below,
        // outside the lock.
        if (!stop_) {
            if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
            incoming_.push_back(std::move(connection));
            // Cleared so that the check after the lock can tell a queued connection from a refused
            // one.
            connection = nullptr;
        }
    }
    if (connection) {
        connection->WriteFailed(true);  // stopped: nobody will wait for this peer
        return;
    }
    // Wakes a wait in progress so that the loop picks up the new connection.
    waiter_.Wake();
}

void SendWorker::Stop() {
    std::thread thread;
    {
        std::scoped_lock guard(lock_);
        stop_ = true;
        // The thread is moved out under the lock and joined after it is released, since `Loop`
        // takes `lock_` to see `stop_`.
        thread = std::move(thread_);
    }
    waiter_.Wake();
    if (thread.joinable()) thread.join();
}

void SendWorker::Loop() {
    std::vector<std::shared_ptr<Connection>> active;
    std::vector<net::Handle> handles;
    std::vector<net::Handle> ready;
    for (;;) {
        {
            std::scoped_lock guard(lock_);
            if (stop_) {
                for (auto& connection : incoming_) active.push_back(std::move(connection));
                incoming_.clear();
                break;
            }
            for (auto& connection : incoming_) active.push_back(std::move(connection));
            incoming_.clear();
        }
        handles.clear();
        for (const auto& connection : active) handles.push_back(connection->Handle());
        ready.clear();
        // With no connections the wait has no limit until woken; otherwise it returns every tick
        // so stalls and aborts get checked.
        waiter_.Wait(handles, active.empty() ? -1 : kWaitTickMs, ready);
        const auto now = std::chrono::steady_clock::now();
        // A connection leaves the active list when this returns true; for a writable one,
        // `ContinueWriting` decides.
        std::erase_if(active, [&](const std::shared_ptr<Connection>& connection) {
            const bool writable =
                std::find(ready.begin(), ready.end(), connection->Handle()) != ready.end();
            if (writable) return connection->ContinueWriting(now);
            // Not writable: only the abort and stall checks, without a system call.
            if (!connection->abort_.load() &&
                now - connection->lastProgress_ < std::chrono::milliseconds(kWriteStallLimitMs)) {
                return false;
            }
            // Stalled or aborted: the abort flag is passed on so that the two cases can be told
            // apart.
            connection->WriteFailed(connection->abort_.load());
            return true;
        });
    }
    // On stop, every connection still active has its writing failed.
    for (const auto& connection : active) connection->WriteFailed(true);
}

}  // namespace orvex::protocol
