#include "core/clock.hpp"

#include <atomic>
#include <chrono>

#include "platform/local_time.hpp"

namespace orvex {
namespace {

// The clock source tests installed, or null for the system clocks; read by every thread
// that asks the time.
std::atomic<ClockSource*> g_source{nullptr};

int32_t SystemCalendarTime() noexcept {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return static_cast<int32_t>(platform::LocalWallClockSeconds(seconds));
}

struct MillisecondOrigin {
    std::chrono::steady_clock::time_point start;
    int64_t offsetMs;  // position inside the wall-clock second at the first reading
};

const MillisecondOrigin& Origin() noexcept {
    static const MillisecondOrigin origin = [] {
        const auto wall = std::chrono::system_clock::now().time_since_epoch();
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
        return MillisecondOrigin{std::chrono::steady_clock::now(), ms % 1000};
    }();
    return origin;
}

int32_t SystemMilliseconds() noexcept {
    const MillisecondOrigin& origin = Origin();
    const auto elapsed = std::chrono::steady_clock::now() - origin.start;
    const int64_t ms =
        origin.offsetMs + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

}  // namespace

int32_t CalendarTime() noexcept {
    ClockSource* source = g_source.load(std::memory_order_acquire);
    return source != nullptr ? source->CalendarTime() : SystemCalendarTime();
}

int32_t Milliseconds() noexcept {
    ClockSource* source = g_source.load(std::memory_order_acquire);
    return source != nullptr ? source->Milliseconds() : SystemMilliseconds();
}

void SetClockSourceForTesting(ClockSource* source) noexcept {
    g_source.store(source, std::memory_order_release);
}

}  // namespace orvex
