// Local wall-clock time on Windows.
#include <windows.h>

#include "platform/local_time.hpp"

namespace orvex::platform {
namespace {

// FILETIME counts 100-ns steps since 1601-01-01 UTC.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;
constexpr int64_t kStepsPerSecond = 10000000;

FILETIME FileTimeOf(int64_t unixSeconds) {
    const auto steps = static_cast<uint64_t>(unixSeconds * kStepsPerSecond + kUnixEpochInFileTime);
    return FILETIME{static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
}

int64_t UnixSecondsOf(const FILETIME& time) {
    const uint64_t steps = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (static_cast<int64_t>(steps) - kUnixEpochInFileTime) / kStepsPerSecond;
}

}  // namespace

int64_t LocalWallClockSeconds(int64_t unixSeconds) noexcept {
    // Before 1601 FILETIME has no value; far ahead SYSTEMTIME has none.
    if (unixSeconds < -11644473600LL || unixSeconds > 253402300799LL) return unixSeconds;
    const FILETIME utc = FileTimeOf(unixSeconds);
    SYSTEMTIME utcParts, localParts;
    FILETIME local;
    // The current time zone, with the daylight saving rules of the instant's year.
    if (!FileTimeToSystemTime(&utc, &utcParts) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &localParts) ||
        !SystemTimeToFileTime(&localParts, &local)) {
        return unixSeconds;
    }
    return UnixSecondsOf(local);
}

}  // namespace orvex::platform
