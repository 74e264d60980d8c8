// Options every connection carries: no delay for small messages, and keep-alive with the
// library's probe timing plus a user time-out, so that a vanished peer is noticed.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "Orvex.h"
#include "platform/socket.hpp"

namespace orvex::platform {
namespace {

int Option(Socket socket, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(getsockopt(static_cast<int>(socket), level, name, &value, &size), 0);
    return value;
}

TEST(SocketOptions, ConnectedAndAcceptedConnectionsDetectDeadPeers) {
    const Socket listener = TcpListen(0, true);
    ASSERT_NE(listener, kInvalidSocket);
    const Socket client = TcpConnect("127.0.0.1", LocalPort(listener), 2000);
    ASSERT_NE(client, kInvalidSocket);
    Socket server = kInvalidSocket;
    for (int i = 0; i < 200 && server == kInvalidSocket; ++i) {
        WaitReadable(listener, 10);
        server = Accept(listener);
    }
    ASSERT_NE(server, kInvalidSocket);
    for (const Socket socket : {client, server}) {
        EXPECT_EQ(Option(socket, IPPROTO_TCP, TCP_NODELAY) != 0, true);
        EXPECT_EQ(Option(socket, SOL_SOCKET, SO_KEEPALIVE) != 0, true);
        EXPECT_EQ(Option(socket, IPPROTO_TCP, TCP_KEEPIDLE), ORVEX_KEEPALIVE_IDLE_SECONDS);
        EXPECT_EQ(Option(socket, IPPROTO_TCP, TCP_KEEPINTVL), ORVEX_KEEPALIVE_INTERVAL_SECONDS);
        EXPECT_EQ(Option(socket, IPPROTO_TCP, TCP_KEEPCNT), ORVEX_KEEPALIVE_PROBES);
        EXPECT_EQ(Option(socket, IPPROTO_TCP, TCP_USER_TIMEOUT), ORVEX_USER_TIMEOUT_MS);
    }
    // About a minute from the last sign of life, whichever rule strikes.
    EXPECT_LE(ORVEX_KEEPALIVE_IDLE_SECONDS +
                  ORVEX_KEEPALIVE_INTERVAL_SECONDS * ORVEX_KEEPALIVE_PROBES,
              70);
    EXPECT_LE(ORVEX_USER_TIMEOUT_MS, 70000);
    CloseSocket(client);
    CloseSocket(server);
    CloseSocket(listener);
}

}  // namespace
}  // namespace orvex::platform
#endif
