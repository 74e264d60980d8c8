// Lower-casing of UTF-16 code units on Windows.
//
// The invariant locale's lower-casing (LCMapStringEx) is the same in every process whatever
// its locale, but it leaves a few capitals that Unicode's simple lower-case mapping (the C
// library's tables on POSIX systems) lowers: the title-case digraphs, the dotted capital I,
// the capital sharp s and the letter-like symbols of Greek and Latin letters. Those are mapped
// here first, so that names compare alike on both systems.
#include <windows.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/case_folding.hpp"

namespace orvex::platform {
namespace {

// Units that Unicode lowers and LCMapStringEx leaves, sorted by the first.
constexpr std::array<std::pair<char16_t, char16_t>, 10> kUnicodeOnly = {{
    {0x0130, 0x0069},  // capital I with dot above
    {0x01C5, 0x01C6},  // title-case DZ with caron
    {0x01C8, 0x01C9},  // title-case LJ
    {0x01CB, 0x01CC},  // title-case NJ
    {0x01F2, 0x01F3},  // title-case DZ
    {0x03F4, 0x03B8},  // capital theta symbol
    {0x1E9E, 0x00DF},  // capital sharp s
    {0x2126, 0x03C9},  // Ohm sign
    {0x212A, 0x006B},  // Kelvin sign
    {0x212B, 0x00E5},  // Angstrom sign
}};

}  // namespace

char16_t LowerUtf16(char16_t unit) noexcept {
    // Surrogate halves have no case.
    if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
    const auto* special = std::lower_bound(
        kUnicodeOnly.begin(), kUnicodeOnly.end(), unit,
        [](const std::pair<char16_t, char16_t>& entry, char16_t u) { return entry.first < u; });
    if (special != kUnicodeOnly.end() && special->first == unit) return special->second;
    wchar_t in = static_cast<wchar_t>(unit);
    wchar_t out = in;
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, &in, 1, &out, 1, nullptr, nullptr,
                      0) != 1) {
        return unit;
    }
    return static_cast<char16_t>(out);
}

}  // namespace orvex::platform
