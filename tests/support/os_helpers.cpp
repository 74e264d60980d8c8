#include "support/os_helpers.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace orvex::test {

std::string MakeTempFolder(const std::string& prefix) {
    static std::atomic<uint32_t> counter{0};
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return {};
    std::mt19937 random(static_cast<uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ (counter++ << 20)));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto path = base / (prefix + "-" + std::to_string(random()));
        // create_directory is false when the name exists: another test, or another process.
        if (std::filesystem::create_directory(path, error)) return path.generic_string();
    }
    return {};
}

#if defined(_WIN32)

platform::Socket UnconnectedSocket() {
    // The library started Winsock already for the test's slave.
    return static_cast<platform::Socket>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

bool ConnectToLoopback(platform::Socket s, int32_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const SOCKET native = static_cast<SOCKET>(s);
    if (connect(native, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    u_long nonBlocking = 1;
    return ioctlsocket(native, FIONBIO, &nonBlocking) == 0;
}

#else

platform::Socket UnconnectedSocket() {
    return socket(AF_INET, SOCK_STREAM, 0);
}

bool ConnectToLoopback(platform::Socket s, int32_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = static_cast<int>(s);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
}

#endif

bool SetReceiveBuffer(platform::Socket s, int bytes) {
#if defined(_WIN32)
    return setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_RCVBUF,
                      reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0;
#else
    return setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
#endif
}

}  // namespace orvex::test
