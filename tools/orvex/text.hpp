// Texts between the terminal (UTF-8) and the library build the program is linked with: the
// 8-bit build takes bytes as they are, the Unicode build takes UTF-16.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Orvex.h"

namespace orvex::tool {

using OrvexString = std::basic_string<OrvexChar>;

// A command-line text for the library (Unicode build: UTF-8 decoded to UTF-16, malformed
// bytes become U+FFFD).
OrvexString ToOrvex(std::string_view utf8);
// A zero-terminated text of the library (null gives "") for the terminal.
std::string FromOrvex(const OrvexChar* text);
// size bytes that hold a text of the build, with or without its terminator.
std::string TextFromBytes(const void* data, size_t size);
// A text that Orvex_SQLite_* handed out (8-bit build: Latin-1) for the terminal.
std::string FromDatabase(const OrvexChar* text);

// Whether size bytes look like one text of the build: a terminator at the end and nowhere
// else, and no control characters but tab, line feed and carriage return.
bool LooksLikeText(const void* data, size_t size);
// xxd-like lines: offset, 16 bytes in hex, the printable ones.
std::string HexDump(const void* data, size_t size);

std::string Latin1ToUtf8(std::string_view latin1);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace orvex::tool
