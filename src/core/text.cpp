/*
 * Helpers for the library's text type, whose character is a byte or a UTF-16 unit depending on
 * ORVEX_UNICODE: lengths and views of zero-terminated texts, copies into library memory blocks,
 * lower-casing, and conversion between Latin-1, UTF-8 and UTF-16. All decoding goes through one
 * UTF-8 reader that consumes a single byte on any bad sequence, and all encoding through one
 * writer. The build-specific ToUtf8, FromUtf8 and Narrow at the end only pick which pair of
 * converters to call.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstring>

#include "core/memory.hpp"
#include "platform/case_folding.hpp"

namespace orvex {

size_t TextLength(const Char* text) noexcept {
    // std::char_traits length must not be given a null pointer, so null is answered here as length
    // 0.
    if (text == nullptr) return 0;
    return std::char_traits<Char>::length(text);
}

TextView ViewOf(const Char* text) noexcept {
    return text == nullptr ? TextView() : TextView(text, TextLength(text));
}

Text FromAscii(std::string_view ascii) { return Text(ascii.begin(), ascii.end()); }

int64_t TextBlockSize(TextView text) noexcept {
    // One extra character for the terminator, scaled to bytes: five characters of two bytes each
    // give (5 + 1) * 2 = 12.
    return (static_cast<int64_t>(text.size()) + 1) * kCharSize;
}

Char* CopyToBlock(TextView text) noexcept {
    auto* block = static_cast<Char*>(AllocateBlock(TextBlockSize(text)));
    // Only the characters are copied here, not the terminator. The empty check keeps memcpy away
    // from a view whose data pointer may be null.
    if (block != nullptr && !text.empty()) std::memcpy(block, text.data(), text.size() * kCharSize);
    return block;
}

void* TerminatedTextBlock(void* block) noexcept {
    const int64_t bytes = BlockSize(block);
    const auto* text = static_cast<const Char*>(block);
    // Only whole characters are searched: with 7 bytes and two-byte characters, whole is 3, so a
    // lone trailing byte is never taken for a terminator.
    const int64_t whole = bytes / static_cast<int64_t>(kCharSize);
    if (std::find(text, text + whole, Char{0}) != text + whole) return block;
    // Without a zero, the size is rounded up to whole characters and one more character is added:
    // 7 bytes round up to 4 characters, so the block is resized to 10 bytes.
    const int64_t rounded =
        (bytes + static_cast<int64_t>(kCharSize) - 1) / static_cast<int64_t>(kCharSize);
    return ResizeBlock(block, (rounded + 1) * static_cast<int64_t>(kCharSize));
}

#if defined(ORVEX_UNICODE)
Char LowerChar(Char c) noexcept {
    return platform::LowerUtf16(c);
}
#else
Char LowerChar(Char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    // ASCII capitals and the Latin-1 capital range move up by 0x20: 'A' (0x41) becomes 'a' (0x61),
    // and 0xC9 becomes 0xE9.
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE)) {
        return static_cast<Char>(byte + 0x20);
    }
    return c;
}
#endif

Text ToLower(TextView text) {
    Text result(text);
    for (Char& c : result) c = LowerChar(c);
    return result;
}

namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
    // Standard UTF-8 lengths: below 0x80 one byte, below 0x800 two, below 0x10000 three, else
    // four. Each continuation byte carries six bits under the 10 prefix.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr uint32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at `pos`, advancing it; kInvalid (and one byte consumed) for
// a malformed, overlong or surrogate sequence.
uint32_t DecodeUtf8(std::string_view s, size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra;
    uint32_t cp;
    uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return kInvalid;
    }
    // The sequence needs extra + 1 bytes from pos. A lead byte C3 as the very last byte leaves 1
    // <= 1 and is rejected.
    if (s.size() - pos <= static_cast<size_t>(extra)) {
        ++pos;
        return kInvalid;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kInvalid;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), values past
    // U+10FFFF, and surrogate code points.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        // Only the lead byte is consumed, so each continuation byte that follows is later read on
        // its own and is invalid too.
        ++pos;
        return kInvalid;
    }
    pos += extra + 1;
    return cp;
}

}  // namespace

std::string Latin1ToUtf8(std::string_view latin1) {
    std::string out;
    // Each Latin-1 byte becomes one or two UTF-8 bytes, so the input size is a lower bound for the
    // output.
    out.reserve(latin1.size());
    for (char c : latin1) AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string Utf8ToLatin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const uint32_t cp = DecodeUtf8(utf8, pos);
        // Stops instead of substituting: the result is the longest valid prefix, and a character
        // above 0xFF ends it.
        if (cp == kInvalid || cp > 0xFF) break;
        out.push_back(static_cast<char>(cp));
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        uint32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // Joins a high and a low surrogate: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The low unit is then skipped.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without its partner has no code point, so it is written as U+FFFD.
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        uint32_t cp = DecodeUtf8(utf8, pos);
        // One U+FFFD per rejected byte, since the decoder consumed only that byte.
        if (cp == kInvalid) cp = 0xFFFD;
        // Splits into a surrogate pair: 0x1F600 - 0x10000 = 0xF600, which gives high 0xD800 + 0x3D
        // and low 0xDC00 + 0x200.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

#if defined(ORVEX_UNICODE)
// Unicode build: Char is char16_t here, so the view's data is read directly as UTF-16 units.
std::string ToUtf8(TextView text) { return Utf16ToUtf8(std::u16string_view(text.data(), text.size())); }
Text FromUtf8(std::string_view utf8) { return Utf8ToUtf16(utf8); }
std::string Narrow(TextView text) { return ToUtf8(text); }
#else
// 8-bit build: the bytes are taken as Latin-1.
std::string ToUtf8(TextView text) { return Latin1ToUtf8(text); }
Text FromUtf8(std::string_view utf8) { return Utf8ToLatin1(utf8); }
std::string Narrow(TextView text) { return std::string(text); }
#endif

}  // namespace orvex
