# Memory cache and its file format.
orvex_sources(
    cache.cpp
    cache_api.cpp
    cache_file.cpp
    file_reader.cpp
    replacing_file_writer.cpp)
