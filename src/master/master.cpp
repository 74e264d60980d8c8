#include "master/master.hpp"

#include <algorithm>
#include <climits>
#include <system_error>

namespace orvex {

Master::Master(RelayHandler relayHandler)
    : relays_(relayHandler, Handle(), connections_, *this) {}

std::unique_ptr<Master> Master::Create(RelayHandler relayHandler) {
    if (relayHandler == nullptr) return nullptr;
    std::unique_ptr<Master> master(new Master(relayHandler));
    if (!master->Start()) return nullptr;
    return master;
}

bool Master::Start() {
    if (!poller_.Valid()) return false;
    try {
        networkThread_ = std::thread([this] { NetworkLoop(); });
        queues_.StartCallbacks({[this](CallbackItem& item) { DeliverCallback(item); },
                                [this] { BeginCallbacks(); }, [this] { EndCallbacks(); },
                                [this] { deferred_.Flush(); }});
    } catch (const std::system_error&) {
        return false;  // the destructor stops whichever thread did start
    }
    return true;
}

Master::~Master() {
    StopThreads();
    connections_.CloseAll();
    sendWorker_.Stop();
    // What is left (queued events and callbacks with their memory, relayed streams with their
    // buffers, pending jobs, slots) is released by the members' destructors.
}

// DeInit order: the network thread (a batch it runs finishes first) and the receive threads,
// so nothing dispatches any more; then the callback thread; then the relay handlers, which
// may still wait for their stream and are told that it will not complete.
void Master::StopThreads() {
    stopping_ = true;
    networkStop_ = true;
    poller_.Wake();
    if (networkThread_.joinable()) networkThread_.join();
    for (SlaveSlot* slot : connections_.All()) {
        if (slot->receiveThread.joinable()) slot->receiveThread.join();
        queries_.Wake(*slot);  // a query of a callback or another thread gives up now
        streams_.FailPendingAck(*slot);
    }

    queues_.StopCallbacks();

    relays_.Stop();
}

void Master::SetError(std::string_view function, std::string_view reason) {
    lastError_.Set(function, reason);
}

void Master::SetCallback(MasterCallback callback, intptr_t userData) {
    queues_.SetEventCallback(callback, userData);
}

void Master::SetCompressionOptions(int32_t threshold, int32_t level) {
    sendSettings_.SetCompression(threshold, level);
}

void Master::SetStreamOptions(int32_t timeoutMs, int32_t retries) {
    waitSettings_.timeoutMs = timeoutMs;
    waitSettings_.retries = retries;
}

int32_t Master::SetReceiveBlockSize(int32_t size) {
    if (size < 1) {
        lastError_.SetText(FromAscii("invalid block size"));
        return -1;
    }
    return receiveBlockSize_.exchange(size);
}

void Master::SetThreadReceive(int32_t enable) {
    threadReceive_ = (enable & 0xFF) != 0;
}

namespace {
// Set on the callback thread while it calls callbacks: the sends they make may be deferred.
thread_local Master* callbacksOf = nullptr;
constexpr int kMaxDeferredSends = 64;
constexpr auto kMaxDeferral = std::chrono::microseconds(50);
}  // namespace

void Master::DeferredSends::Add(const std::shared_ptr<protocol::Connection>& connection) {
    if (count++ == 0) first = std::chrono::steady_clock::now();
    for (const auto& known : connections) {
        if (known == connection) return;
    }
    connections.push_back(connection);
}

bool Master::DeferredSends::Due() const {
    return count >= kMaxDeferredSends ||
           (count > 0 && std::chrono::steady_clock::now() - first >= kMaxDeferral);
}

void Master::DeferredSends::Flush() {
    for (const auto& connection : connections) connection->Flush();
    connections.clear();
    count = 0;
}

void Master::FlushDeferredSends() {
    if (callbacksOf == this) deferred_.Flush();
}

void Master::BeginCallbacks() {
    callbacksOf = this;
}

void Master::EndCallbacks() {
    deferred_.Flush();
    callbacksOf = nullptr;
}

int32_t Master::SendToSlave(SlaveSlot& slot, std::span<const uint8_t> head,
                            std::span<const uint8_t> tail, SendHow how) {
    const auto connection = slot.Connection();
    if (!slot.connected.load() || !connection) return 0;
    const bool defer = how == SendHow::kMayDefer && callbacksOf == this;
    const bool sent = how == SendHow::kWaitForRoom ? connection->SendAndWait(head, tail)
                                                   : connection->Send(
                                                         head, tail, defer ? protocol::Connection::Delivery::kDeferred : protocol::Connection::Delivery::kNow);
    if (!sent) return -1;
    if (defer) deferred_.Add(connection);
    return static_cast<int32_t>(
        std::min<size_t>(protocol::kHeaderSize + head.size() + tail.size(), INT32_MAX));
}

}  // namespace orvex
