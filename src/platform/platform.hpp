// The operating-system layer: everything of the library that differs from one OS to another.
//
// A port is one folder beside this header (posix/ for Linux, windows/ for Windows) that implements
// every function declared in the headers below; CMake compiles the folder of the target
// system and nothing else (src/platform/sources.cmake). Each header states, per function,
// what it does, whether it may block and which threads may call it.
//
//   types.hpp            Socket, kInvalidSocket, ByteSlice
//   socket.hpp           TCP connections and listening sockets
//   poller.hpp           readiness of many sockets (two backends: epoll, poll)
//   pages.hpp            page mappings for large buffers
//   local_time.hpp       local wall-clock time
//   case_folding.hpp     locale-independent lower-casing of UTF-16 code units
//   files.hpp            file names from UTF-8 and Latin-1 texts, replacing a file
//   thread_exit.hpp      clean-ups that run when a thread ends
//   thread_priority.hpp  priority of the calling thread
//
// Rules for every port: no function throws (the poller's Wait excepted: it appends to a
// vector) or reports through a global error variable; failures come back as the results the
// headers give. The layer includes nothing of the library but its own headers, and nothing
// above it includes an OS header: the library sees sockets as Socket values and gathered
// writes as ByteSlice arrays.
#pragma once

#include "platform/case_folding.hpp"
#include "platform/files.hpp"
#include "platform/local_time.hpp"
#include "platform/pages.hpp"
#include "platform/poller.hpp"
#include "platform/socket.hpp"
#include "platform/thread_exit.hpp"
#include "platform/thread_priority.hpp"
#include "platform/types.hpp"
