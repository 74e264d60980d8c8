#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "binding/program_path.hpp"

namespace orvex::demo {

std::string ProgramDirectory() {
    char path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) return ".";
    const std::string program(path, length);
    const size_t separator = program.find_last_of("\\/");
    if (separator == std::string::npos) return ".";
    return program.substr(0, separator);
}

// Beside the program rather than beside the current folder, so that the programs can be
// started from anywhere (a shortcut, another folder's command line).
std::string DefaultLibraryPath() {
    return ProgramDirectory() + "\\..\\Include\\Windows\\Orvex.dll";
}

}  // namespace orvex::demo
