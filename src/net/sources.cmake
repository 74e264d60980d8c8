# The thin TCP layer: connection handles, sockets, the poller.
orvex_sources(
    handle_table.cpp
    poller.cpp
    socket.cpp)
