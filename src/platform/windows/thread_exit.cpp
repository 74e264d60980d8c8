// Thread-exit clean-ups on Windows: a fiber-local storage slot whose callback the system
// runs when a thread ends. The slot holds the thread's list of clean-ups.
//
// The callback lives in this module, so the module pins itself in memory when it creates the
// slot: a thread ending after a FreeLibrary of the DLL would otherwise call into unmapped
// code.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/thread_exit.hpp"

namespace orvex::platform {
namespace {

using ExitList = std::vector<std::pair<ThreadExitCleanup, void*>>;

void NTAPI RunExitList(void* data) {
    std::unique_ptr<ExitList> list(static_cast<ExitList*>(data));
    if (!list) return;
    while (!list->empty()) {
        const auto [cleanup, value] = list->back();
        list->pop_back();
        cleanup(value);
    }
}

DWORD ExitListSlot() noexcept {
    static const DWORD slot = [] {
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&RunExitList), &self);
        return FlsAlloc(&RunExitList);
    }();
    return slot;
}

}  // namespace

bool AtThreadExit(ThreadExitCleanup cleanup, void* value) noexcept {
    const DWORD slot = ExitListSlot();
    if (slot == FLS_OUT_OF_INDEXES) return false;
    try {
        auto* list = static_cast<ExitList*>(FlsGetValue(slot));
        if (list == nullptr) {
            auto owned = std::make_unique<ExitList>();
            if (!FlsSetValue(slot, owned.get())) return false;
            list = owned.release();
        }
        list->emplace_back(cleanup, value);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace orvex::platform
