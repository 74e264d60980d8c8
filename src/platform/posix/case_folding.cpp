// Lower-casing of UTF-16 code units with the C library's wide-character tables.
#include <locale.h>
#include <wctype.h>

#include "platform/case_folding.hpp"

namespace orvex::platform {
namespace {

// A locale with full Unicode case tables, created once and never freed; null where the system
// has no C.UTF-8, which leaves the process locale's tables.
locale_t CaseLocale() noexcept {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

char16_t LowerUtf16(char16_t unit) noexcept {
    const locale_t locale = CaseLocale();
    const wint_t lowered = locale != static_cast<locale_t>(0)
                               ? towlower_l(static_cast<wint_t>(unit), locale)
                               : towlower(static_cast<wint_t>(unit));
    return lowered <= 0xFFFF ? static_cast<char16_t>(lowered) : unit;
}

}  // namespace orvex::platform
