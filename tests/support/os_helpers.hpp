// Test helpers that need the operating system directly: fresh temporary folders and a TCP
// socket that is made first and connected later.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.hpp"

namespace orvex::test {

// Makes a new, empty folder under the system's temporary folder, named `prefix` and a
// unique suffix; its path in UTF-8 ('/' separated), or empty on failure.
std::string MakeTempFolder(const std::string& prefix);

// A blocking TCP socket that is not connected yet; kInvalidSocket on failure.
platform::Socket UnconnectedSocket();

// Connects a socket made by UnconnectedSocket to 127.0.0.1:port, blocking; true on success.
// The socket is non-blocking afterwards, as every socket of the library is.
bool ConnectToLoopback(platform::Socket socket, int32_t port);

// Sets the socket's receive buffer (before connecting: it also fixes the window the peer may
// fill, so that a peer that does not read stops taking bytes soon); true on success.
bool SetReceiveBuffer(platform::Socket socket, int bytes);

}  // namespace orvex::test
