# The master: instance, slave connections, job dispatch, network thread and events, queries, streams.
orvex_sources(
    event_queues.cpp
    job_dispatch.cpp
    job_table.cpp
    master.cpp
    master_api.cpp
    master_dispatch.cpp
    master_events.cpp
    master_slaves.cpp
    network_thread.cpp
    relay_receiver.cpp
    slave_connections.cpp
    slave_queries.cpp
    stream_sender.cpp)
