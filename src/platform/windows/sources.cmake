# The Windows port (mingw-w64): Winsock 2 with the WSAPoll poller, Win32 for the rest.
orvex_sources(
    case_folding.cpp
    files.cpp
    local_time.cpp
    pages.cpp
    poller_wsapoll.cpp
    socket.cpp
    thread_exit.cpp
    thread_priority.cpp
    winsock.cpp
    writable_waiter.cpp)
# Winsock 2 (the case mapping, VirtualAlloc and MoveFileExW live in kernel32, linked always).
set(ORVEX_PLATFORM_LIBRARIES ws2_32)
