// Lower-casing of UTF-16 code units: full Unicode tables whatever the process locale.
#include <gtest/gtest.h>

#include <clocale>

#include "platform/case_folding.hpp"

namespace orvex::platform {
namespace {

// Each row is checked on its own with EXPECT, so one wrong mapping does not hide the rest. The "C"
// locale is set first, so the expected values here can only come from LowerUtf16's own tables.
TEST(CaseFolding, FollowsTheUnicodeTablesInThePlainCLocale) {
    // The "C" locale itself lowers only A-Z; the results below need the full tables.
    std::setlocale(LC_CTYPE, "C");
    // One row per code unit. `in` is passed to LowerUtf16 and `out` is the unit expected back.
    // `what` is streamed with a failure to name the row. The rows mix units that change with ones
    // that stay the same (digits, U+00D7, U+00DF, lone surrogate halves), and include mappings
    // that leave their block, such as U+0130 to 'i' and U+212A to 'k'.
    const struct {
        char16_t in;
        char16_t out;
        const char* what;
    } cases[] = {
        {u'A', u'a', "ASCII"},
        {u'z', u'z', "already lower"},
        {u'7', u'7', "no case"},
        {u'\u00C4', u'\u00E4', "A with diaeresis"},
        {u'\u00D7', u'\u00D7', "multiplication sign between the Latin-1 capitals"},
        {u'\u00DE', u'\u00FE', "thorn"},
        {u'\u00DF', u'\u00DF', "sharp s has no single-unit upper form to undo"},
        {u'\u0130', u'i', "dotted capital I folds to ASCII"},
        {u'\u0178', u'\u00FF', "Y with diaeresis leaves Latin-1 Extended-A"},
        {u'\u1E9E', u'\u00DF', "capital sharp s"},
        {u'\u212A', u'k', "Kelvin sign"},
        {u'\u01C5', u'\u01C6', "title-case digraph"},
        {u'\u0391', u'\u03B1', "Greek"},
        {u'\u0410', u'\u0430', "Cyrillic"},
        {u'\u10A0', u'\u2D00', "Georgian"},
        {u'\u2160', u'\u2170', "Roman numeral"},
        {u'\uFF21', u'\uFF41', "full-width A"},
        {char16_t{0xD801}, char16_t{0xD801}, "high surrogate"},
        {char16_t{0xDC00}, char16_t{0xDC00}, "low surrogate"},
    };
    for (const auto& c : cases) {
        // Both sides are widened to int so that a mismatch prints as a number.
        EXPECT_EQ(static_cast<int>(LowerUtf16(c.in)), static_cast<int>(c.out)) << c.what;
    }
}

}  // namespace
}  // namespace orvex::platform
