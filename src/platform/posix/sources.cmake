# The POSIX port (Linux today).
orvex_sources(
    case_folding.cpp
    files.cpp
    local_time.cpp
    pages.cpp
    poller_${ORVEX_POLLER}.cpp
    socket.cpp
    thread_exit.cpp
    thread_priority.cpp
    writable_waiter.cpp)
