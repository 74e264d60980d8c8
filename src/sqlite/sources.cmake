# SQLite storage helpers.
orvex_sources(
    sqlite_api.cpp
    sqlite_connection.cpp
    sqlite_database.cpp
    sqlite_last_error.cpp
    sqlite_query.cpp
    sqlite_statement.cpp
    sqlite_values.cpp
    stored_blob.cpp)
