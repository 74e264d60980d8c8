// One object of a type per thread, made on the thread's first use and destroyed when the
// thread ends (through the platform layer's thread-exit clean-ups rather than a thread_local
// object with a destructor, which the mingw-w64 runtime does not destroy safely).
#pragma once

#include <memory>
#include <new>

#include "platform/thread_exit.hpp"

namespace orvex {

// The calling thread's T; `Tag` tells apart two caches of the same type. Throws
// std::bad_alloc when the object or its clean-up cannot be had.
template <class T, class Tag = T>
T& ThreadCached() {
    // A plain pointer: nothing is registered with the runtime for it at thread exit.
    thread_local T* object = nullptr;
    if (object == nullptr) {
        auto owned = std::make_unique<T>();
        constexpr platform::ThreadExitCleanup destroy = [](void* value) noexcept {
            std::unique_ptr<T>(static_cast<T*>(value)).reset();
        };
        if (!platform::AtThreadExit(destroy, owned.get())) throw std::bad_alloc();
        object = owned.release();
    }
    return *object;
}

}  // namespace orvex
