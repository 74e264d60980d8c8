// File names and replacing a file on POSIX systems.
#include <cstdio>
#include <new>
#include <string>

#include "platform/files.hpp"

namespace orvex::platform {

std::filesystem::path PathFromUtf8(std::string_view utf8) noexcept {
    try {
        return std::filesystem::path(std::string(utf8));
    } catch (const std::exception&) {
        return {};
    }
}

std::filesystem::path PathFromLatin1(std::string_view name) noexcept {
    return PathFromUtf8(name);  // bytes either way
}

bool PutFileInPlace(const std::filesystem::path& replacement,
                 const std::filesystem::path& target) noexcept {
    // rename(2) replaces the target atomically within one file system.
    return std::rename(replacement.c_str(), target.c_str()) == 0;
}

}  // namespace orvex::platform
