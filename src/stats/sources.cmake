# Slave statistics log.
orvex_sources(
    statistics_database.cpp
    statistics_log.cpp
    statistics_statements.cpp
    stats_api.cpp)
