# Wire protocol: packet framing, receive batches, messages.
orvex_sources(
    framing.cpp
    messages.cpp)
