// TCP sockets on Winsock 2.
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "Orvex.h"
#include "platform/socket.hpp"
#include "platform/windows/winsock.hpp"

namespace orvex::platform {
namespace {

using windows::Configure;
using windows::WinsockReady;

// SOCKET is an unsigned pointer-sized integer and INVALID_SOCKET is ~0, which the signed
// Socket holds as -1 (kInvalidSocket).
SOCKET Native(Socket socket) {
    return static_cast<SOCKET>(socket);
}

Socket Wrap(SOCKET socket) {
    return static_cast<Socket>(socket);
}

bool WouldBlock() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

// Winsock's value of the option, which mingw-w64's headers do not name.
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

// Small messages leave at once; a peer that vanished without a close is noticed by keep-alive
// probes on an idle connection (Windows sends a fixed number of them) and by the maximum
// retransmission time when sent data stays unacknowledged.
void ConfigureConnection(SOCKET s) {
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
    tcp_keepalive keepAlive{};
    keepAlive.onoff = 1;
    keepAlive.keepalivetime = ORVEX_KEEPALIVE_IDLE_SECONDS * 1000;
    keepAlive.keepaliveinterval = ORVEX_KEEPALIVE_INTERVAL_SECONDS * 1000;
    DWORD bytes = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &bytes, nullptr,
             nullptr);
    const DWORD maxRetransmitSeconds = ORVEX_USER_TIMEOUT_MS / 1000;
    setsockopt(s, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&maxRetransmitSeconds),
               sizeof maxRetransmitSeconds);
}

SOCKET NewTcpSocket() {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    if (!Configure(s)) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool WaitFor(Socket socket, short events, int timeoutMs) {
    WSAPOLLFD p{Native(socket), events, 0};
    return WSAPoll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs) > 0;
}

// Waits for a non-blocking connect to finish; true when it succeeded. select rather than
// WSAPoll: WSAPoll on older Windows versions never reports a connection that was refused.
bool WaitConnected(SOCKET s, int timeoutMs) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int r = select(0, nullptr, &writable, &failed, timeoutMs < 0 ? nullptr : &limit);
    if (r <= 0 || FD_ISSET(s, &failed)) return false;
    int error = 0;
    int length = sizeof error;
    return getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
           error == 0;
}

bool ResolveIpv4(const std::string& host, in_addr& out) {
    if (inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

}  // namespace

Socket TcpConnect(const std::string& host, int32_t port, int timeoutMs) noexcept {
    if (port < 0 || port > 65535 || !WinsockReady()) return kInvalidSocket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    if (!ResolveIpv4(host, address.sin_addr)) return kInvalidSocket;
    const SOCKET s = NewTcpSocket();
    if (s == INVALID_SOCKET) return kInvalidSocket;
    ConfigureConnection(s);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        (!WouldBlock() || !WaitConnected(s, timeoutMs))) {
        closesocket(s);
        return kInvalidSocket;
    }
    return Wrap(s);
}

Socket TcpListen(int32_t port, bool loopbackOnly) noexcept {
    if (port < 0 || port > 65535 || !WinsockReady()) return kInvalidSocket;
    const SOCKET s = NewTcpSocket();
    if (s == INVALID_SOCKET) return kInvalidSocket;
    // SO_REUSEADDR on Windows would let a second listener take a port that is in use; the
    // exclusive flag refuses that, and Windows lets a listener bind over connections that
    // linger in TIME_WAIT anyway.
    const BOOL one = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(s, SOMAXCONN) != 0) {
        closesocket(s);
        return kInvalidSocket;
    }
    return Wrap(s);
}

bool LocalPair(Socket& first, Socket& second) noexcept {
    constexpr int kConnectMs = 5000;
    const Socket listener = TcpListen(0, true);
    if (listener == kInvalidSocket) return false;
    const Socket connecting = TcpConnect("127.0.0.1", LocalPort(listener), kConnectMs);
    Socket accepted = kInvalidSocket;
    if (connecting != kInvalidSocket && WaitReadable(listener, kConnectMs)) {
        accepted = Accept(listener);
    }
    CloseSocket(listener);
    if (accepted == kInvalidSocket) {
        CloseSocket(connecting);
        return false;
    }
    first = connecting;
    second = accepted;
    return true;
}

Socket Accept(Socket listener) noexcept {
    for (;;) {
        const SOCKET s = accept(Native(listener), nullptr, nullptr);
        if (s != INVALID_SOCKET) {
            // An accepted socket inherits non-blocking mode; the handle flag is set again.
            if (!Configure(s)) {
                closesocket(s);
                continue;
            }
            ConfigureConnection(s);
            return Wrap(s);
        }
        // A connection that was reset while queued is skipped; anything else: none pending.
        if (WSAGetLastError() == WSAECONNRESET) continue;
        return kInvalidSocket;
    }
}

int32_t LocalPort(Socket socket) noexcept {
    sockaddr_in address{};
    int length = sizeof address;
    if (getsockname(Native(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    return ntohs(address.sin_port);
}

bool PeerAddress(Socket socket, uint32_t& ipv4NetworkOrder, int32_t& port) noexcept {
    sockaddr_in address{};
    int length = sizeof address;
    if (getpeername(Native(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET) {
        return false;
    }
    ipv4NetworkOrder = address.sin_addr.s_addr;
    port = ntohs(address.sin_port);
    return true;
}

int32_t Receive(Socket socket, void* buffer, int32_t length) noexcept {
    if (length <= 0) return 0;
    const int r = recv(Native(socket), static_cast<char*>(buffer), length, 0);
    if (r > 0) return r;
    if (r == 0) return -1;
    return WouldBlock() ? 0 : -1;
}

bool PeekClosed(Socket socket, bool& hasData) noexcept {
    char byte;
    hasData = false;
    // The socket is non-blocking, so the peek never waits.
    const int r = recv(Native(socket), &byte, 1, MSG_PEEK);
    if (r > 0) {
        hasData = true;
        return false;
    }
    if (r == 0) return true;
    return !WouldBlock();
}

int32_t SendGather(Socket socket, const ByteSlice* parts, int count) noexcept {
    // As on POSIX: a handful of parts per call, the rest left for the next one. One call
    // sends at most 1 GiB so that the count fits the result.
    constexpr int kMaxParts = 16;
    constexpr size_t kMaxBytes = size_t{1} << 30;
    WSABUF buffers[kMaxParts];
    const int used = std::clamp(count, 0, kMaxParts);
    size_t total = 0;
    int taken = 0;
    for (; taken < used && total < kMaxBytes; ++taken) {
        const size_t size = std::min(parts[taken].size, kMaxBytes - total);
        buffers[taken].buf = reinterpret_cast<char*>(const_cast<uint8_t*>(parts[taken].data));
        buffers[taken].len = static_cast<ULONG>(size);
        total += size;
    }
    DWORD sent = 0;
    if (WSASend(Native(socket), buffers, static_cast<DWORD>(taken), &sent, 0, nullptr, nullptr) == 0) {
        return static_cast<int32_t>(sent);
    }
    return WouldBlock() ? 0 : -1;
}

bool WaitReadable(Socket socket, int timeoutMs) noexcept {
    return WaitFor(socket, POLLRDNORM, timeoutMs);
}

bool WaitWritable(Socket socket, int timeoutMs) noexcept {
    return WaitFor(socket, POLLWRNORM, timeoutMs);
}

void ShutdownBoth(Socket socket) noexcept {
    if (socket != kInvalidSocket) shutdown(Native(socket), SD_BOTH);
}

void ShutdownSend(Socket socket) noexcept {
    if (socket != kInvalidSocket) shutdown(Native(socket), SD_SEND);
}

void SetResetOnClose(Socket socket) noexcept {
    const linger abortive{1, 0};
    setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
               sizeof abortive);
}

void CloseSocket(Socket socket) noexcept {
    if (socket != kInvalidSocket) closesocket(Native(socket));
}

}  // namespace orvex::platform
