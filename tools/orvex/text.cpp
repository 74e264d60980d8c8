/*
 * Converts texts between terminal UTF-8 and the library's character type, which is UTF-16 when
 * ORVEX_UNICODE is defined and plain bytes otherwise. Decoding goes through NextCodePoint, which
 * turns each malformed sequence into U+FFFD, and encoding goes through AppendUtf8; Utf8ToUtf16 and
 * Utf16ToUtf8 add the surrogate-pair step. The build-specific functions cut memory blocks at their
 * first terminator and judge whether a block is one text. HexDump shows any block in offset, hex
 * and printable columns.
 */
#include "text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace orvex::tool {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Callers pass at most 0x10FFFF. For example, U+00E9 gives 0xC0|(0xE9>>6)=0xC3 and then
// 0x80|(0xE9&0x3F)=0xA9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// One code point from utf8 at i (advanced past it); malformed or overlong sequences and
// surrogates give U+FFFD and skip one byte.
char32_t NextCodePoint(std::string_view utf8, size_t& i) {
    const auto byte = [&](size_t k) { return uint8_t(utf8[k]); };
    const uint8_t lead = byte(i);
    int extra = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, c = lead & 0x07;
    } else {
        ++i;
        return kReplacement;
    }
    // The sequence's last byte must lie inside the input, so a lead E2 followed by only one more
    // byte gives U+FFFD.
    if (i + size_t(extra) >= utf8.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the next byte is examined again as a possible
            // lead.
            ++i;
            return kReplacement;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // These are the smallest code points for each sequence length. C0 80 decodes to 0, which is
    // below 0x80, so it is overlong and gives U+FFFD; the following 80 then gives a second U+FFFD.
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += size_t(extra) + 1;
    return c;
}

bool IsControl(uint32_t unit) {
    // Only units below 0x20 count, so 0x7F and above pass.
    return unit < 0x20 && unit != '\t' && unit != '\n' && unit != '\r';
}

}  // namespace

std::string Latin1ToUtf8(std::string_view latin1) {
    std::string out;
    // Each Latin-1 byte is its own code point, so 0xE9 becomes C3 A9.
    for (const char c : latin1) AppendUtf8(out, uint8_t(c));
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const char32_t c = NextCodePoint(utf8, i);
        // For example, U+1F600 gives 0xF600 >> 10 = 0x3D, hence 0xD83D, and 0xF600 & 0x3FF =
        // 0x200, hence 0xDE00.
        if (c >= 0x10000) {
            out += char16_t(0xD800 + ((c - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // This is the inverse of the split in Utf8ToUtf16: D83D DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner becomes U+FFFD.
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

#if defined(ORVEX_UNICODE)

OrvexString ToOrvex(std::string_view utf8) {
    return Utf8ToUtf16(utf8);
}

std::string FromOrvex(const OrvexChar* text) {
    return text == nullptr ? std::string() : Utf16ToUtf8(std::u16string_view(text));
}

std::string FromDatabase(const OrvexChar* text) {
    return FromOrvex(text);
}

std::string TextFromBytes(const void* data, size_t size) {
    // An odd last byte is dropped, so 7 bytes give 3 units, copied in the machine's byte order.
    std::u16string units(size / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
    const size_t end = units.find(u'\0');
    // Cutting at the first zero unit gives the same string whether or not the block carries its
    // terminator.
    if (end != std::u16string::npos) units.resize(end);
    return Utf16ToUtf8(units);
}

bool LooksLikeText(const void* data, size_t size) {
    if (size < 2 || size % 2 != 0) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; i += 2) {
        // Units are read low byte first, whatever the machine's byte order.
        const uint32_t unit = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8;
        const bool last = i + 2 == size;
        // The zero unit must be the last one and appear nowhere else, so a block holding only the
        // terminator (an empty text) passes.
        if (last != (unit == 0)) return false;
        if (!last && IsControl(unit)) return false;
    }
    return true;
}

#else

OrvexString ToOrvex(std::string_view utf8) {
    return OrvexString(utf8);
}

std::string FromOrvex(const OrvexChar* text) {
    // Bytes pass unchanged, so the terminal gets whatever encoding the library text had.
    return text == nullptr ? std::string() : text;
}

std::string FromDatabase(const OrvexChar* text) {
    // Database text in this build is Latin-1 and is widened to UTF-8.
    return text == nullptr ? std::string() : Latin1ToUtf8(text);
}

std::string TextFromBytes(const void* data, size_t size) {
    std::string text(static_cast<const char*>(data), size);
    const size_t end = text.find('\0');
    if (end != std::string::npos) text.resize(end);
    return text;
}

bool LooksLikeText(const void* data, size_t size) {
    if (size < 1) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        const bool last = i + 1 == size;
        // This is the same rule as the Unicode build, applied to single bytes: exactly one zero,
        // at the end.
        if (last != (bytes[i] == 0)) return false;
        if (!last && IsControl(bytes[i])) return false;
    }
    return true;
}

#endif

std::string HexDump(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    char piece[24];
    for (size_t line = 0; line < size; line += 16) {
        // The offset takes at least 8 hex digits, and the 24-char piece also fits a full 64-bit
        // offset.
        std::snprintf(piece, sizeof piece, "%08zx ", line);
        out += piece;
        std::string shown;
        for (size_t i = line; i < line + 16; ++i) {
            if (i < size) {
                std::snprintf(piece, sizeof piece, " %02x", bytes[i]);
                out += piece;
                shown += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? char(bytes[i]) : '.';
            } else {
                // A short last line is padded with three spaces per missing byte so its printable
                // column lines up. For example, 20 bytes give a second line at offset 00000010
                // with 4 bytes and 12 pads.
                out += "   ";
            }
        }
        out += "  |" + shown + "|\n";
    }
    return out;
}

}  // namespace orvex::tool
