// Local wall-clock time.
#pragma once

#include <cstdint>

namespace orvex::platform {

// The local date and time at the instant `unixSeconds` (seconds since 1970-01-01 00:00:00
// UTC), as seconds since 1970-01-01 00:00:00 counted as if that local time were UTC: the
// time-zone offset and daylight saving time of the instant are added. `unixSeconds` itself
// when the local time cannot be found. Any thread; does not block.
int64_t LocalWallClockSeconds(int64_t unixSeconds) noexcept;

}  // namespace orvex::platform
