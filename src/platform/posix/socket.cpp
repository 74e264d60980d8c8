// TCP sockets on POSIX systems.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Orvex.h"
#include "platform/socket.hpp"

namespace orvex::platform {
namespace {

// A descriptor always fits in an int; Socket is wider only for other systems' sake.
int Fd(Socket socket) {
    return static_cast<int>(socket);
}

// Small messages leave at once; a peer that vanished without a close (power cut, cable,
// firewall) is noticed by keep-alive probes on an idle connection and by the user time-out
// when sent data stays unacknowledged.
void ConfigureConnection(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    // These come from Orvex.h: seconds of idleness before the first probe, seconds between probes,
    // unanswered probes before the connection fails. With 60, 10 and 5, a silent peer is dropped
    // about 110 s after the last traffic.
    const int idle = ORVEX_KEEPALIVE_IDLE_SECONDS;
    const int interval = ORVEX_KEEPALIVE_INTERVAL_SECONDS;
    const int probes = ORVEX_KEEPALIVE_PROBES;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#ifdef TCP_USER_TIMEOUT
    // Milliseconds that sent data may stay unacknowledged before the kernel fails the connection.
    const unsigned userTimeout = ORVEX_USER_TIMEOUT_MS;
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
#endif
}

// True when poll reports anything, including POLLERR or POLLHUP, which it sets without being
// asked; false on time-out (timeoutMs 0 only checks) or a poll error. A signal restarts the full
// time-out.
bool WaitFor(Socket socket, short events, int timeoutMs) {
    pollfd p{Fd(socket), events, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs);
        if (r >= 0) return r > 0;
        if (errno != EINTR) return false;
    }
}

// A dotted IPv4 literal needs no lookup; any other name goes through getaddrinfo for IPv4 only,
// takes the first address and may block for the lookup regardless of the caller's time-out.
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

// The socket is non-blocking, so connect returns EINPROGRESS and the wait is bounded by timeoutMs;
// the returned socket stays non-blocking.
Socket TcpConnect(const std::string& host, int32_t port, int timeoutMs) noexcept {
    if (port < 0 || port > 65535) return kInvalidSocket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (!ResolveIpv4(host, address.sin_addr)) return kInvalidSocket;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return kInvalidSocket;
    ConfigureConnection(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS || !WaitFor(fd, POLLOUT, timeoutMs)) {
            close(fd);
            return kInvalidSocket;
        }
        int error = 0;
        socklen_t length = sizeof error;
        // Writability only means the attempt ended; SO_ERROR tells whether it succeeded, for
        // example ECONNREFUSED when nothing listens.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            close(fd);
            return kInvalidSocket;
        }
    }
    return fd;
}

// Port 0 lets the system choose one, which LocalPort then reads back. SO_REUSEADDR lets a
// restarted process bind while connections of the old one linger in TIME_WAIT.
Socket TcpListen(int32_t port, bool loopbackOnly) noexcept {
    if (port < 0 || port > 65535) return kInvalidSocket;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return kInvalidSocket;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        close(fd);
        return kInvalidSocket;
    }
    return fd;
}

// A connected Unix-domain pair, non-blocking like the TCP sockets but without their TCP options;
// PeerAddress fails on it because it is not AF_INET.
bool LocalPair(Socket& first, Socket& second) noexcept {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return false;
    first = pair[0];
    second = pair[1];
    return true;
}

// Each accepted connection gets the TCP options itself. Because the listener is non-blocking, an
// empty queue ends in EAGAIN and gives kInvalidSocket.
Socket Accept(Socket listener) noexcept {
    for (;;) {
        const int fd = accept4(Fd(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            ConfigureConnection(fd);
            return fd;
        }
        // A connection that was reset while queued is skipped; anything else: none pending.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return kInvalidSocket;
    }
}

// The port in host byte order, or -1 when getsockname fails.
int32_t LocalPort(Socket socket) noexcept {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    return ntohs(address.sin_port);
}

// The address is left in network byte order while the port is converted to host order.
bool PeerAddress(Socket socket, uint32_t& ipv4NetworkOrder, int32_t& port) noexcept {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(Fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET) {
        return false;
    }
    ipv4NetworkOrder = address.sin_addr.s_addr;
    port = ntohs(address.sin_port);
    return true;
}

// More than 0 is bytes read, 0 means nothing waits now (or length <= 0), and -1 covers both the
// peer's orderly close (recv gives 0) and a failure.
int32_t Receive(Socket socket, void* buffer, int32_t length) noexcept {
    if (length <= 0) return 0;
    for (;;) {
        const ssize_t r = recv(Fd(socket), buffer, static_cast<size_t>(length), 0);
        if (r > 0) return static_cast<int32_t>(r);
        if (r == 0) return -1;
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

// Peeks one byte without consuming it, to settle a kMaybeClosed report: a waiting byte sets
// hasData and gives false, end of stream or a real error gives true, and an empty but open socket
// gives false.
bool PeekClosed(Socket socket, bool& hasData) noexcept {
    char byte;
    hasData = false;
    for (;;) {
        const ssize_t r = recv(Fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (r > 0) {
            hasData = true;
            return false;
        }
        if (r == 0) return true;
        if (errno == EINTR) continue;
        return !(errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

int32_t SendGather(Socket socket, const ByteSlice* parts, int count) noexcept {
    // Callers pass a handful of parts; more than fit here are left for the next call, which
    // a partial write allows.
    constexpr int kMaxParts = 16;
    // Results follow Receive's convention: bytes sent, 0 when the socket would block, -1 on
    // failure.
    iovec vectors[kMaxParts];
    const int used = std::clamp(count, 0, kMaxParts);
    for (int i = 0; i < used; ++i) {
        // iovec has a non-const base, but sendmsg only reads the bytes.
        vectors[i].iov_base = const_cast<uint8_t*>(parts[i].data);
        vectors[i].iov_len = parts[i].size;
    }
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = static_cast<size_t>(used);
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, and so -1, instead of a SIGPIPE
        // that would end the process.
        const ssize_t r = sendmsg(Fd(socket), &message, MSG_NOSIGNAL);
        if (r >= 0) return static_cast<int32_t>(r);
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

bool WaitReadable(Socket socket, int timeoutMs) noexcept {
    return WaitFor(socket, POLLIN, timeoutMs);
}

bool WaitWritable(Socket socket, int timeoutMs) noexcept {
    return WaitFor(socket, POLLOUT, timeoutMs);
}

// The peer sees end of stream at once, even if other descriptors share the socket; the descriptor
// stays open until CloseSocket.
void ShutdownBoth(Socket socket) noexcept {
    if (socket != kInvalidSocket) shutdown(Fd(socket), SHUT_RDWR);
}

void ShutdownSend(Socket socket) noexcept {
    if (socket != kInvalidSocket) shutdown(Fd(socket), SHUT_WR);
}

// Linger on with a zero time-out makes the later close discard unsent data and send a reset
// instead of an orderly close.
void SetResetOnClose(Socket socket) noexcept {
    const linger abortive{1, 0};
    setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

// kInvalidSocket is ignored, so closing a socket that was never opened does nothing.
void CloseSocket(Socket socket) noexcept {
    if (socket != kInvalidSocket) close(Fd(socket));
}

}  // namespace orvex::platform
