# Library frame and shared machinery: memory blocks, texts, clocks, CRC-32, last errors.
orvex_sources(
    clock.cpp
    core_api.cpp
    crc32.cpp
    last_error.cpp
    memory.cpp
    result_buffer.cpp
    text.cpp)
