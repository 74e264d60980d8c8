// Where the running program lives, and the library it loads by default.
#pragma once

#include <string>
#include <string_view>

namespace orvex::demo {

// The folder of the running executable (from /proc/self/exe, on Windows from
// GetModuleFileName); "." when it cannot be read.
std::string ProgramDirectory();

// The 8-bit build of the library beside the program's build, relative to the program's
// folder: ../lib/libOrvex.so, on Windows ..\Include\Windows\Orvex.dll.
std::string DefaultLibraryPath();

// The help line of the programs' --library option.
#if defined(_WIN32)
inline constexpr std::string_view kLibraryOptionHelp =
    "the library to load (default ..\\Include\\Windows\\Orvex.dll beside the program)";
#else
inline constexpr std::string_view kLibraryOptionHelp =
    "the library to load (default ../lib/libOrvex.so beside the program)";
#endif

}  // namespace orvex::demo
