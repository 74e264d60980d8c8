// Packet framing over loopback: a Connection sending on one end, receive passes on the other, one
// packet at a time (each iteration waits until the body has been dispatched).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "protocol/connection.hpp"
#include "protocol/framing.hpp"
#include "protocol/send_worker.hpp"
#include "support/loopback.hpp"

namespace orvex::protocol {
namespace {

// Counts dispatched bodies and their bytes. The release increment and notify_one pair with the
// acquire loads in BM_SendAndReceive, so the sending thread wakes once each body has been
// dispatched.
class CountingOwner : public BatchOwner {
  public:
    void Dispatch(int32_t, std::span<uint8_t> body) override {
        bytes.fetch_add(body.size(), std::memory_order_relaxed);
        dispatched.fetch_add(1, std::memory_order_release);
        dispatched.notify_one();
    }
    void OnReceiveError(int32_t) override {}
    std::atomic<uint64_t> dispatched{0};
    std::atomic<uint64_t> bytes{0};
};

// Compressible bodies repeat a 13-character text; the others take the upper bits of a linear
// congruential generator. The first four bytes are then overwritten, so size must be at least 4.
std::vector<uint8_t> Body(size_t size, bool compressible) {
    std::vector<uint8_t> body(size);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        body[i] = compressible ? static_cast<uint8_t>("orvex packet "[i % 13])
                               : static_cast<uint8_t>(x >> 16);
    }
    body[0] = 2;  // command word
    body[1] = body[2] = body[3] = 0;
    return body;
}

void BM_SendAndReceive(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const bool compress = state.range(1) != 0;
    test::LoopbackPair pair;
    SendSettings sendSettings;
    SendWorker worker;
    auto connection = std::make_shared<Connection>(pair.client, sendSettings, worker, nullptr);
    pair.client = net::kInvalidHandle;  // the connection closes it
    CountingOwner owner;
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        ReceiveState receive;
        // The 20 ms readiness wait lets the thread notice stop within about that time, even when
        // nothing arrives.
        while (!stop.load()) {
            if (net::WaitReadable(pair.server, 20))
                RunReceivePass(pair.server, 1, receive, kDefaultReceiveBlockSize, owner);
        }
    });
    const std::vector<uint8_t> body = Body(size, compress);
    if (compress) sendSettings.SetCompression(1, 1);
    uint64_t expected = 0;
    for (auto _ : state) {
        connection->Send(body);
        ++expected;
        uint64_t seen = owner.dispatched.load(std::memory_order_acquire);
        // wait returns once the counter differs from seen, and may also return spuriously, so the
        // value is reloaded and checked again. Each iteration thus covers the send and the
        // dispatch of its own body.
        while (seen < expected) {
            owner.dispatched.wait(seen, std::memory_order_acquire);
            seen = owner.dispatched.load(std::memory_order_acquire);
        }
    }
    stop = true;
    receiver.join();
    // For example, 1000 iterations of 64 KiB record 65,536,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
// Real time is used because the receiving work runs on another thread.
BENCHMARK(BM_SendAndReceive)
    ->ArgNames({"bytes", "compressed"})
    ->Args({64, 0})
    ->Args({64 << 10, 0})
    ->Args({4 << 20, 0})
    ->Args({64, 1})
    ->Args({64 << 10, 1})
    ->Args({4 << 20, 1})
    ->UseRealTime();

}  // namespace
}  // namespace orvex::protocol

BENCHMARK_MAIN();
