// File names and replacing a file.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvex::platform {

// The path a UTF-8 file name stands for: its bytes as they are on POSIX systems (file names
// are bytes there), converted to UTF-16 on Windows (the wide file API). An empty path when
// the name cannot be converted (invalid UTF-8 on Windows) or memory ran out; opening an empty
// path fails. Any thread; does not block.
std::filesystem::path PathFromUtf8(std::string_view utf8) noexcept;

// The path of an 8-bit build's file name: its bytes as they are on POSIX systems, the
// Latin-1 characters the 8-bit build's texts hold on Windows. Empty when memory ran out.
std::filesystem::path PathFromLatin1(std::string_view name) noexcept;

// Puts `replacement` in the place of `target` in one step, so that a reader finds either the
// old file or the whole new one under the target's name (an existing target is replaced).
// Both are in one folder. False on failure: both files are then as they were. Blocks while
// the file system works.
bool PutFileInPlace(const std::filesystem::path& replacement,
                 const std::filesystem::path& target) noexcept;

}  // namespace orvex::platform
