// Clean-up of per-thread resources when a thread ends.
//
// The library keeps a few per-thread objects (a read buffer, a deflate stream, the result
// buffer). It does not give them C++ thread_local storage with a destructor: under the
// mingw-w64 runtime that storage can be freed before the destructor runs at thread exit,
// which corrupts the heap of the process. A port runs the clean-ups itself instead.
#pragma once

namespace orvex::platform {

using ThreadExitCleanup = void (*)(void* value) noexcept;

// Has `cleanup(value)` called on the calling thread when it ends, after the clean-ups it
// registered later (last registered, first run). Threads still running when the process
// exits are not cleaned up. Returns false, and registers nothing, when memory or the OS's
// per-thread slots are exhausted. Any thread may call it; does not block.
bool AtThreadExit(ThreadExitCleanup cleanup, void* value) noexcept;

}  // namespace orvex::platform
