// Lower-casing of UTF-16 code units, the same in every process whatever its locale.
#pragma once

namespace orvex::platform {

// The lower-case form of one UTF-16 code unit as the C library's wide-character lower-casing
// gives it with full Unicode case tables (a UTF-8 locale), whatever locale the process set;
// a unit whose lower-case form lies outside the 16-bit range is returned unchanged.
// Any thread; does not block.
char16_t LowerUtf16(char16_t unit) noexcept;

}  // namespace orvex::platform
