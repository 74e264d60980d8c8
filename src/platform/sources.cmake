# The operating-system layer: one port folder per system, and the poller backend that
# ORVEX_POLLER names.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(ORVEX_PLATFORM_PORT posix)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(ORVEX_PLATFORM_PORT windows)
else()
    message(FATAL_ERROR "No platform port for ${CMAKE_SYSTEM_NAME} yet: add a folder beside "
                        "src/platform/posix that implements the headers of src/platform/")
endif()
if(ORVEX_PLATFORM_PORT STREQUAL "windows")
    if(NOT ORVEX_POLLER STREQUAL "wsapoll")
        message(FATAL_ERROR "The Windows port has one poller: ORVEX_POLLER=wsapoll")
    endif()
elseif(NOT ORVEX_POLLER MATCHES "^(epoll|poll)$")
    message(FATAL_ERROR "ORVEX_POLLER must be epoll or poll, not '${ORVEX_POLLER}'")
endif()
if(ORVEX_POLLER STREQUAL "epoll" AND NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    message(FATAL_ERROR "The epoll poller needs Linux; use ORVEX_POLLER=poll")
endif()
set(ORVEX_PLATFORM_LIBRARIES "")  # system libraries a port needs; its sources.cmake sets them
message(STATUS "Platform port: ${ORVEX_PLATFORM_PORT}, poller: ${ORVEX_POLLER}")
include(${CMAKE_CURRENT_LIST_DIR}/${ORVEX_PLATFORM_PORT}/sources.cmake)
