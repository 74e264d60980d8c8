// What the Windows port's socket files share: Winsock started at first use, and a wake-up
// socket for the waits on WSAPoll.
#pragma once

#include <winsock2.h>

namespace orvex::platform::windows {

// Starts Winsock 2.2 once per process, at the first call from any thread; true when it runs.
// Every function that makes a socket or resolves a name calls this first. Winsock stays
// started until the process ends (WSACleanup at exit would race with library threads that
// are still closing sockets).
bool WinsockReady() noexcept;

// A non-blocking UDP socket bound to 127.0.0.1 and connected to itself: a byte sent into it
// makes it readable, which is how a WSAPoll is interrupted (Windows has no pipes that
// WSAPoll watches). INVALID_SOCKET on failure.
SOCKET MakeWakeSocket() noexcept;

// Sends one byte into a wake socket (a full buffer already holds a wake-up).
void Nudge(SOCKET wake) noexcept;

// Reads every byte that waits in a wake socket.
void Drain(SOCKET wake) noexcept;

// Makes a socket non-blocking and not inherited by child processes; false on failure.
bool Configure(SOCKET socket) noexcept;

}  // namespace orvex::platform::windows
