// Local wall-clock time on POSIX systems.
#include <ctime>

#include "platform/local_time.hpp"

namespace orvex::platform {

int64_t LocalWallClockSeconds(int64_t unixSeconds) noexcept {
    const auto instant = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (localtime_r(&instant, &local) == nullptr) return unixSeconds;
    // The broken-down local time read back as if it were UTC.
    return static_cast<int64_t>(timegm(&local));
}

}  // namespace orvex::platform
