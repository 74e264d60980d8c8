// File names and replacing a file on Windows: the wide (UTF-16) file API throughout.
#include <windows.h>

#include <string>

#include "platform/files.hpp"

namespace orvex::platform {

std::filesystem::path PathFromUtf8(std::string_view utf8) noexcept {
    try {
        if (utf8.empty()) return {};
        const int size = static_cast<int>(utf8.size());
        const int units =
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
        if (units <= 0) return {};
        std::wstring wide(static_cast<size_t>(units), L'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), units);
        return std::filesystem::path(std::move(wide));
    } catch (const std::exception&) {
        return {};
    }
}

std::filesystem::path PathFromLatin1(std::string_view name) noexcept {
    try {
        // Latin-1 characters are the first 256 code points: one UTF-16 unit each.
        std::wstring wide(name.size(), L'\0');
        for (size_t i = 0; i < name.size(); ++i) {
            wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
        }
        return std::filesystem::path(std::move(wide));
    } catch (const std::exception&) {
        return {};
    }
}

bool PutFileInPlace(const std::filesystem::path& replacement,
                 const std::filesystem::path& target) noexcept {
    // Write-through: the call returns once the move reached the disk, as a rename that
    // survives a crash must.
    return MoveFileExW(replacement.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace orvex::platform
