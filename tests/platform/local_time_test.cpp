// Local wall-clock time: the zone's offset and daylight saving time are added, and the
// library's calendar time is that of the present instant.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "platform/local_time.hpp"

namespace orvex::platform {
namespace {

constexpr int64_t kHour = 3600;
constexpr int64_t kJanuary2024 = 1705320000;  // 2024-01-15 12:00:00 UTC
constexpr int64_t kJuly2024 = 1721044800;     // 2024-07-15 12:00:00 UTC

#if defined(_WIN32)

// Windows takes the zone from the system's settings, which a test cannot change for its
// own process; it checks what holds in every zone.
TEST(LocalTime, OffsetsAreWholeQuarterHoursWithinADay) {
    for (const int64_t instant : {int64_t{0}, kJanuary2024, kJuly2024}) {
        const int64_t offset = LocalWallClockSeconds(instant) - instant;
        EXPECT_EQ(offset % (15 * 60), 0) << instant;
        EXPECT_LE(offset < 0 ? -offset : offset, 14 * kHour) << instant;
    }
}

TEST(LocalTime, CalendarTimeIsTheLocalTimeOfNow) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t before = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    const int64_t calendar = CalendarTime();
    EXPECT_GE(calendar, LocalWallClockSeconds(before));
    EXPECT_LE(calendar, LocalWallClockSeconds(before) + 5);
}

#else

// Puts the process in a time zone (a POSIX TZ rule) for one test and back afterwards.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = getenv("TZ")) previous_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::optional<std::string> previous_;
};

TEST(LocalTime, AddsTheZoneOffsetAndDaylightSavingTime) {
    const struct {
        const char* zone;
        int64_t instant;
        int64_t offset;
    } cases[] = {
        {"UTC0", kJanuary2024, 0},
        {"ORX-3", 0, 3 * kHour},  // three hours east of UTC, from the epoch on
        {"ORW5", kJanuary2024, -5 * kHour},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kJanuary2024, 1 * kHour},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kJuly2024, 2 * kHour},
        {"IST-5:30", kJuly2024, 5 * kHour + 30 * 60},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(LocalWallClockSeconds(c.instant), c.instant + c.offset)
            << c.zone << " at " << c.instant;
    }
}

TEST(LocalTime, CalendarTimeIsTheLocalTimeOfNow) {
    ScopedTimeZone zone("ORX-3");
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t before = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    const int64_t calendar = CalendarTime();
    EXPECT_GE(calendar, before + 3 * kHour);
    EXPECT_LE(calendar, before + 3 * kHour + 5);
}

#endif

}  // namespace
}  // namespace orvex::platform
