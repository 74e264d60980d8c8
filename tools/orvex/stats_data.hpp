// What `orvex stats` reads from a slave's statistics database (sessions, masters, jobs,
// events and errors), through the library's SQLite layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::tool {

struct SessionInfo {
    int64_t session = 0;
    bool finished = false;  // the slave wrote its sessions row when it shut down
    std::string version;
    int64_t start = 0, stop = 0;  // unfinished: first and last time recorded
    int64_t masters = 0, jobsTotal = 0, jobsDone = 0;
};

struct Count {
    std::string label;
    int64_t count = 0;
};

struct ErrorEntry {
    int64_t session = 0;  // 0 for database errors
    int64_t time = 0;
    std::string text;
};

// Jobs over time: per bucket of bucketSeconds from `first`, the jobs of each series (the job
// names with the most jobs, then "other").
struct Timeline {
    int64_t first = 0;
    int64_t bucketSeconds = 1;
    std::vector<std::string> series;
    std::vector<std::vector<int64_t>> buckets;  // [bucket][series]
};

struct StatsData {
    std::string file;
    int64_t currentSession = 0;  // the last session number given out
    std::vector<SessionInfo> sessions;
    int64_t connections = 0;
    std::vector<Count> masterAddresses;  // connections per IPv4 address
    int64_t jobs = 0;
    std::vector<Count> jobsByName;
    std::vector<Count> jobsByMaster;
    std::vector<Count> events;  // per event type
    int64_t appErrorCount = 0, dbErrorCount = 0;
    std::vector<ErrorEntry> appErrors;  // newest first, at most kListedErrors
    std::vector<ErrorEntry> dbErrors;
    Timeline timeline;
};

inline constexpr int kListedErrors = 20;
inline constexpr size_t kTimelineSeries = 6;  // job names charted on their own
inline constexpr int64_t kMostBuckets = 60;

// Reads the database; throws ToolError (exit 5) when the file cannot be opened or is not a
// statistics database.
StatsData ReadStatistics(const std::string& file);

// A calendar time of the library (local wall-clock seconds since 1970) as
// "YYYY-MM-DD HH:MM:SS".
std::string FormatTime(int64_t seconds);
// An address in the slave's form (lowest byte = first octet) as a dotted quad.
std::string FormatAddress(int64_t value);
// The text of a slave event type ("job accepted", ...).
std::string EventName(int64_t type);

}  // namespace orvex::tool
