/*
 * Prefixes a message with a local-time stamp "[hh:mm:ss] ", from a given time or from the clock
 * now.
 */
#include "common/log_line.hpp"

#include <cstdio>

namespace orvex::demo {

std::string LogLineAt(const std::tm& localTime, std::string_view message) {
    char stamp[16];
    // The % 100 keeps each field to two digits, so the stamp is always 11 characters and fits the
    // 16-byte buffer.
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", localTime.tm_hour % 100,
                  localTime.tm_min % 100, localTime.tm_sec % 100);
    std::string line(stamp);
    line.append(message);
    return line;
}

std::string LogLine(std::string_view message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return LogLineAt(local, message);
}

}  // namespace orvex::demo
