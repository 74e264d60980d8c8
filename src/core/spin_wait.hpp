// A brief yielding spin before a thread blocks.
//
// A thread that has just worked and finds nothing to do looks again for a few tens of
// microseconds, yielding its processor to any other runnable thread between looks, before it
// blocks. Work that a peer or another thread hands over meanwhile is then taken without a
// wake-up: on a virtual machine, waking a thread whose processor has halted costs tens of
// microseconds, longer than the work of a job. A thread that was idle blocks at once, so an
// idle library uses no processor time.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace orvex {

// How long a thread that has just worked looks for more before it blocks.
inline constexpr std::chrono::microseconds kSpinBeforeBlocking{50};

// Work is light up to this count (packets of a receive pass, items of a pump's round, tasks
// of a worker's run, jobs open or queued): single messages then go back and forth, and the
// next tends to come within microseconds. Heavier work means the next comes anyway.
inline constexpr int32_t kLightWork = 4;
inline bool IsLight(int32_t count) { return count > 0 && count <= kLightWork; }

// Calls ready() until it returns true (true) or kSpinBeforeBlocking has passed (false),
// yielding between calls.
template <typename Ready>
bool SpinUntil(Ready&& ready) {
    if (ready()) return true;
    const auto end = std::chrono::steady_clock::now() + kSpinBeforeBlocking;
    do {
        std::this_thread::yield();
        if (ready()) return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

}  // namespace orvex
