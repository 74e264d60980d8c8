# The slave: instance and server thread, master connections, jobs, events, sending, task pool.
orvex_sources(
    job_registry.cpp
    job_runner.cpp
    master_table.cpp
    resend_queue.cpp
    slave.cpp
    slave_api.cpp
    slave_dispatch.cpp
    slave_events.cpp
    stream_table.cpp
    task_pool.cpp
    thread_priority.cpp)
