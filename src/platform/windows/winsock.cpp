// Winsock start-up and the wake-up socket of the Windows port.
#include "platform/windows/winsock.hpp"

#include <windows.h>

namespace orvex::platform::windows {

// Starts Winsock once per process and builds the wake socket used to interrupt WSAPoll waits.
// MakeWakeSocket calls WinsockReady first, then Configure, binds to a loopback port the system
// picks, and connects the socket to its own address, so the byte Nudge sends comes back on the
// same socket and Drain reads it out.
bool WinsockReady() noexcept {
    // A function-local static is initialised once, thread-safely.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

bool Configure(SOCKET socket) noexcept {
    u_long nonBlocking = 1;
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) return false;
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    return true;
}

SOCKET MakeWakeSocket() noexcept {
    if (!WinsockReady()) return INVALID_SOCKET;
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // The zeroed sin_port lets bind pick a free port, and getsockname writes that port back into
    // address so connect targets the socket itself; any failing step closes the socket.
    if (!Configure(s) || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

void Nudge(SOCKET wake) noexcept {
    const char byte = 1;
    // The send result is ignored: on the non-blocking socket a full buffer fails at once, and a
    // wake-up is already waiting.
    send(wake, &byte, 1, 0);
}

void Drain(SOCKET wake) noexcept {
    char drain[64];
    // Ends when recv returns 0 or an error, which includes the would-block error once the
    // non-blocking socket is empty.
    while (recv(wake, drain, sizeof drain, 0) > 0) {
    }
}

}  // namespace orvex::platform::windows
