#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "binding/dynamic_library.hpp"

namespace orvex::demo {
namespace {

// The code of the calling thread's last failed load. A code rather than its text: a
// thread_local object with a destructor is not destroyed safely by the mingw-w64 runtime.
thread_local DWORD lastLoadError = 0;

// The system's text for an error code, without its line break; the number when it has none.
std::string SystemMessage(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : "";
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace

ModuleHandle LoadLibraryA(const char* fileName) {
    HMODULE module = ::LoadLibraryA(fileName);
    if (module == nullptr) lastLoadError = GetLastError();
    return reinterpret_cast<ModuleHandle>(module);
}

void* GetProcAddress(ModuleHandle module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

int FreeLibrary(ModuleHandle module) {
    return module != nullptr && ::FreeLibrary(static_cast<HMODULE>(module)) != 0;
}

std::string LastLoadError() {
    return lastLoadError == 0 ? std::string() : SystemMessage(lastLoadError);
}

}  // namespace orvex::demo
