// The TCP layer over the platform's sockets: handles in, sockets out.
#include "net/socket.hpp"

#include <cstring>

#include "net/handle_table.hpp"
#include "platform/socket.hpp"

namespace orvex::net {
// Looks the handle up in the handle table; a handle that was never issued or was already released
// gives kInvalidSocket, which each function below checks or passes on.
platform::Socket SocketOf(Handle handle) {
    return Handles().Find(handle);
}

Handle Connect(const std::string& host, int32_t port, int timeoutMs) {
    return Adopt(platform::TcpConnect(host, port, timeoutMs));
}

Handle Listen(int32_t port, bool loopbackOnly) {
    return Adopt(platform::TcpListen(port, loopbackOnly));
}

int32_t LocalPort(Handle handle) {
    const platform::Socket socket = SocketOf(handle);
    return socket == platform::kInvalidSocket ? -1 : platform::LocalPort(socket);
}

// When platform::Accept yields no socket (none pending, or the accept failed) or the handle table
// is full, Adopt turns the result into kInvalidHandle. Poller::AcceptAll then checks the
// listener's readability to tell these cases apart.
Handle Accept(Handle listener) {
    const platform::Socket socket = SocketOf(listener);
    if (socket == platform::kInvalidSocket) return kInvalidHandle;
    return Adopt(platform::Accept(socket));
}

int32_t Read(Handle handle, void* buffer, int32_t length) {
    const platform::Socket socket = SocketOf(handle);
    return socket == platform::kInvalidSocket ? kClosed : platform::Receive(socket, buffer, length);
}

int32_t ReadWait(Handle handle, void* buffer, int32_t length, int timeoutMs) {
    const platform::Socket socket = SocketOf(handle);
    if (socket == platform::kInvalidSocket) return kClosed;
    const int32_t r = platform::Receive(socket, buffer, length);
    // A first non-blocking receive returns data or a close at once. Only an empty result with a
    // positive timeout waits and then receives once more, and a time-out gives 0.
    if (r != 0 || timeoutMs <= 0) return r;
    if (!platform::WaitReadable(socket, timeoutMs)) return 0;
    return platform::Receive(socket, buffer, length);
}

bool WaitReadable(Handle handle, int timeoutMs) {
    const platform::Socket socket = SocketOf(handle);
    return socket != platform::kInvalidSocket && platform::WaitReadable(socket, timeoutMs);
}

bool PeekClosed(Handle handle, bool& hasData) {
    // Cleared first, so that an unknown handle reports no data and counts as closed.
    hasData = false;
    const platform::Socket socket = SocketOf(handle);
    return socket == platform::kInvalidSocket || platform::PeekClosed(socket, hasData);
}

int32_t WriteSome(Handle handle, const ByteSlice* parts, int count) {
    const platform::Socket socket = SocketOf(handle);
    return socket == platform::kInvalidSocket ? -1 : platform::SendGather(socket, parts, count);
}

bool WaitWritable(Handle handle, int timeoutMs) {
    const platform::Socket socket = SocketOf(handle);
    return socket != platform::kInvalidSocket && platform::WaitWritable(socket, timeoutMs);
}

bool PeerAddress(Handle handle, uint32_t& ipv4NetworkOrder, int32_t& port) {
    const platform::Socket socket = SocketOf(handle);
    return socket != platform::kInvalidSocket &&
           platform::PeerAddress(socket, ipv4NetworkOrder, port);
}

std::string DottedAddress(uint32_t ipv4NetworkOrder) {
    // Network byte order: the octets lie in memory in the order they are written.
    uint8_t octets[4];
    std::memcpy(octets, &ipv4NetworkOrder, sizeof octets);
    return std::to_string(octets[0]) + '.' + std::to_string(octets[1]) + '.' +
           std::to_string(octets[2]) + '.' + std::to_string(octets[3]);
}

void Shutdown(Handle handle) {
    platform::ShutdownBoth(SocketOf(handle));
}

void ShutdownWrite(Handle handle) {
    platform::ShutdownSend(SocketOf(handle));
}

void SetResetOnClose(Handle handle) {
    const platform::Socket socket = SocketOf(handle);
    if (socket != platform::kInvalidSocket) platform::SetResetOnClose(socket);
}

void Close(Handle handle) {
    // Release frees the number and returns its socket. An unknown handle yields kInvalidSocket,
    // which is passed to CloseSocket as it is.
    platform::CloseSocket(Handles().Release(handle));
}

// Every socket this layer creates comes through here. When Issue finds no free handle, the socket
// is closed at once, so no socket is left without an owner.
Handle Adopt(platform::Socket socket) {
    if (socket == platform::kInvalidSocket) return kInvalidHandle;
    const Handle handle = Handles().Issue(socket);
    if (handle == kInvalidHandle) platform::CloseSocket(socket);
    return handle;
}

// The same Release as Close, but the socket stays open.
platform::Socket Detach(Handle handle) {
    return Handles().Release(handle);
}

}  // namespace orvex::net
