# Wire protocol: packet framing, receive batches, messages.
orvex_sources(
    connection.cpp
    framing.cpp
    messages.cpp
    packet_decoder.cpp
    packet_encoder.cpp
    send_worker.cpp
    stream_assembler.cpp
    stream_buffer.cpp)
