// TCP sockets (IPv4).
//
// Every socket a port creates is non-blocking and not inherited by child processes;
// connections have Nagle's algorithm off. No function raises SIGPIPE or throws. Any thread
// may call any function; the layers above make sure that one socket is not written by two
// threads at once and is not closed while another thread still uses it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.hpp"

namespace orvex::platform {

// Connects to a host name or dotted address and a port. Blocks: the name lookup, then at
// most timeoutMs for the connection. kInvalidSocket on failure.
Socket TcpConnect(const std::string& host, int32_t port, int timeoutMs) noexcept;

// Listens on `port` (0: a free one) on all local addresses, or 127.0.0.1 only. Does not block.
Socket TcpListen(int32_t port, bool loopbackOnly) noexcept;

// Two connected stream sockets of this process, configured as connections: a Unix-domain
// pair on POSIX systems, a loopback TCP connection on Windows (which has no socketpair).
// False on failure. Blocks briefly on Windows while the pair connects.
bool LocalPair(Socket& first, Socket& second) noexcept;

// Takes one pending connection of a listening socket; kInvalidSocket when none is pending.
// Does not block.
Socket Accept(Socket listener) noexcept;

// The local port of a socket; -1 on failure. Does not block.
int32_t LocalPort(Socket socket) noexcept;

// Peer IPv4 address (network byte order, as the OS stores it) and port. Does not block.
bool PeerAddress(Socket socket, uint32_t& ipv4NetworkOrder, int32_t& port) noexcept;

// Reads up to `length` bytes: the count (> 0), 0 when nothing is there now, -1 when the peer
// closed the connection or it failed. Does not block.
int32_t Receive(Socket socket, void* buffer, int32_t length) noexcept;

// Whether a read would not come back empty: `hasData` when bytes wait; true when the peer
// closed the connection or it failed. Consumes nothing. Does not block.
bool PeekClosed(Socket socket, bool& hasData) noexcept;

// Writes what the OS takes now from `count` parts in order: bytes written (0 when it would
// block), -1 when the connection failed. Does not block.
int32_t SendGather(Socket socket, const ByteSlice* parts, int count) noexcept;

// Block at most timeoutMs (0: not at all, < 0: without limit) until a read would not come
// back empty (data, a close, or for a listener a pending connection), or until a write would
// take bytes. False on time-out.
bool WaitReadable(Socket socket, int timeoutMs) noexcept;
bool WaitWritable(Socket socket, int timeoutMs) noexcept;

// Ends both directions (a thread blocked on the socket, or a poller watching it, sees the
// close), or the sending direction only (the peer reads the end of the stream after what was
// written). The socket stays open. Do not block.
void ShutdownBoth(Socket socket) noexcept;
void ShutdownSend(Socket socket) noexcept;

// Makes a later CloseSocket reset the connection instead of ending it in order (tests of
// abrupt peers). Does not block.
void SetResetOnClose(Socket socket) noexcept;

// Closes a socket; kInvalidSocket is ignored. Does not block.
void CloseSocket(Socket socket) noexcept;

}  // namespace orvex::platform
