# The thin TCP layer: sockets, the poller.
orvex_sources(
    poller_epoll.cpp
    socket_posix.cpp)
