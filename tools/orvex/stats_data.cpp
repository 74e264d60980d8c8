/*
 * Reads a slave's SQLite statistics database into one StatsData through the library's SQLite
 * calls, and formats stored times, addresses and event codes as text. Database owns the handle.
 * Its Select runs a query and hands every row to a callback through a Row view, and it turns any
 * failed query into a ToolError. ReadStatistics first checks that the file exists and that all
 * required tables are present. It then fills sessions, masters and jobs, errors and the timeline
 * in that order. The timeline comes last because it uses data.jobs and data.jobsByName.
 */
#include "stats_data.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "Orvex.h"
#include "text.hpp"
#include "tool_error.hpp"

namespace orvex::tool {
namespace {

// One row of a running query; columns are 0-based.
class Row {
  public:
    // A Row holds no values: it reads the columns of whichever row the handle has selected last,
    // so one Row serves every row of a Select.
    explicit Row(OrvexSQLite* db) : db_(db) {}
    int64_t Int(int32_t column) const { return Orvex_SQLite_GetAsQuad(db_, column); }
    // The library hands back memory that must be released with Orvex_FreeMemory, so the text is
    // converted to a std::string first and the buffer is freed after that.
    std::string Text(int32_t column) const {
        OrvexChar* text = Orvex_SQLite_GetAsString(db_, column);
        std::string result = FromDatabase(text);
        Orvex_FreeMemory(text);
        return result;
    }

  private:
    OrvexSQLite* db_;
};

class Database {
  public:
    explicit Database(const std::string& file) : file_(file) {
        db_.reset(Orvex_SQLite_Open(ToOrvex(file).c_str()));
        if (!db_)
            throw ToolError(kExitFile, "cannot open the database '" + file + "': " + LastError());
    }

    // Calls eachRow for every row of the query sql.
    template <typename Function>
    void Select(const char* sql, Function eachRow) {
        // The library's calls report success as 1; anything else ends the read with the database's
        // last error text.
        if (Orvex_SQLite_Query(db_.get(), ToOrvex(sql).c_str()) != 1) Fail();
        const Row row(db_.get());
        // Rows are selected by index from 0 upward until the library stops returning 1.
        for (int32_t at = 0; Orvex_SQLite_SelectRow(db_.get(), at) == 1; ++at) eachRow(row);
        Orvex_SQLite_EndQuery(db_.get());
    }

    // Gives the first column of the last row returned, or 0 when the query returns no rows.
    int64_t Single(const char* sql) {
        int64_t value = 0;
        Select(sql, [&](const Row& row) { value = row.Int(0); });
        return value;
    }

    [[noreturn]] void Fail() {
        throw ToolError(kExitFile,
                        "cannot read the statistics database '" + file_ + "': " + LastError());
    }

  private:
    static std::string LastError() { return FromOrvex(Orvex_SQLite_GetLastErrorString()); }
    struct Close {
        void operator()(OrvexSQLite* db) const { Orvex_SQLite_Close(db); }
    };
    std::string file_;
    std::unique_ptr<OrvexSQLite, Close> db_;
};

// Every table the readers below query. A file that lacks any of them is rejected before any other
// query runs.
constexpr const char* kTables[] = {"sessions", "masters",   "jobs",     "jobtable",
                                   "events",   "apperrors", "dberrors", "internal"};

// The table names are read once. Each required name is then looked up, and the first missing one
// is named in the error. Extra tables are allowed.
void CheckTables(Database& db, const std::string& file) {
    std::vector<std::string> present;
    db.Select("SELECT name FROM sqlite_master WHERE type = 'table'",
              [&](const Row& row) { present.push_back(row.Text(0)); });
    for (const char* table : kTables) {
        if (std::find(present.begin(), present.end(), table) == present.end()) {
            throw ToolError(
                kExitFile,
                "'" + file + "' is not a statistics database of a slave (no table " + table + ")");
        }
    }
}

// Jobs joined with the job table of their session; a job whose registration was not
// recorded is named by its number.
constexpr const char* kJobNames =
    "FROM jobs j LEFT JOIN jobtable t ON t.session = j.session AND t.id = j.id";

// Finished sessions come from the sessions table. Sessions without such a row are rebuilt from the
// other tables: start and stop are their earliest and latest times, and masters is the number of
// distinct master numbers.
void ReadSessions(Database& db, StatsData& data) {
    data.currentSession = db.Single("SELECT value FROM internal WHERE entry = 'CurrentSession'");
    db.Select(
        "SELECT session, version, starttime, stoptime, mastertotal, jobstotal, jobsdone "
        "FROM sessions ORDER BY session",
        [&](const Row& row) {
            // The initializer follows the field order of SessionInfo: session, finished, version,
            // start, stop, masters, jobsTotal, jobsDone.
            data.sessions.push_back({row.Int(0), true, row.Text(1), row.Int(2), row.Int(3),
                                     row.Int(4), row.Int(5), row.Int(6)});
        });
    // Sessions that left rows but no sessions row: still running, or ended without DeInit.
    db.Select(
        "SELECT session, MIN(time), MAX(time), COUNT(DISTINCT master) FROM ("
        "SELECT session, time, NULL AS master FROM jobs UNION ALL "
        "SELECT session, time, master FROM masters UNION ALL "
        "SELECT session, time, NULL FROM events UNION ALL "
        "SELECT session, time, NULL FROM apperrors) "
        "WHERE session NOT IN (SELECT session FROM sessions) GROUP BY session",
        [&](const Row& row) {
            // COUNT(DISTINCT master) skips the NULLs from the other tables, so only masters that
            // connected are counted. Version and the job totals stay empty or 0, and finished
            // stays false.
            SessionInfo info;
            info.session = row.Int(0);
            info.start = row.Int(1);
            info.stop = row.Int(2);
            info.masters = row.Int(3);
            data.sessions.push_back(info);
        });
    // The two queries add rows in two separate runs, so sorting puts all sessions in one order by
    // number.
    std::sort(data.sessions.begin(), data.sessions.end(),
              [](const SessionInfo& a, const SessionInfo& b) { return a.session < b.session; });
}

void ReadMastersAndJobs(Database& db, StatsData& data) {
    data.connections = db.Single("SELECT COUNT(*) FROM masters");
    // Addresses with the most connections come first; ties are ordered by address.
    db.Select("SELECT ip, COUNT(*) FROM masters GROUP BY ip ORDER BY 2 DESC, 1",
              [&](const Row& row) {
                  data.masterAddresses.push_back({FormatAddress(row.Int(0)), row.Int(1)});
              });
    data.jobs = db.Single("SELECT COUNT(*) FROM jobs");
    // Jobs with the same name are counted together across sessions. Unnamed jobs are counted under
    // "job number N", so equal job numbers from different sessions also merge.
    const std::string byName =
        std::string("SELECT IFNULL(t.name, 'job number ' || j.id), COUNT(*) ") + kJobNames +
        " GROUP BY 1 ORDER BY 2 DESC, 1";
    db.Select(byName.c_str(), [&](const Row& row) {
        data.jobsByName.push_back({row.Text(0), row.Int(1)});
    });
    db.Select(
        "SELECT j.session, j.master, COUNT(*), IFNULL((SELECT m.ip FROM masters m "
        "WHERE m.session = j.session AND m.master = j.master "
        "ORDER BY m.time DESC LIMIT 1), 'none') FROM jobs j GROUP BY 1, 2 ORDER BY 3 DESC, 1, 2",
        [&](const Row& row) {
            std::string label = "master " + std::to_string(row.Int(1)) + " of session " +
                                std::to_string(row.Int(0));
            const std::string ip = row.Text(3);
            if (ip != "none") label += " (" + FormatAddress(std::stoll(ip)) + ")";
            data.jobsByMaster.push_back({label, row.Int(2)});
        });
    // Events are listed by event code, not by count.
    db.Select("SELECT event, COUNT(*) FROM events GROUP BY event ORDER BY event",
              [&](const Row& row) {
                  data.events.push_back({EventName(row.Int(0)), row.Int(1)});
              });
}

// The totals are counted separately from the listed rows. Only the kListedErrors newest rows are
// kept, and rowid orders rows that share a time. Database errors carry no session, so they get 0
// and have the failed query appended to their text.
void ReadErrors(Database& db, StatsData& data) {
    data.appErrorCount = db.Single("SELECT COUNT(*) FROM apperrors");
    data.dbErrorCount = db.Single("SELECT COUNT(*) FROM dberrors");
    const std::string limit = " LIMIT " + std::to_string(kListedErrors);
    db.Select(
        ("SELECT session, time, description FROM apperrors ORDER BY time DESC, rowid DESC" + limit)
            .c_str(),
        [&](const Row& row) {
            data.appErrors.push_back({row.Int(0), row.Int(1), row.Text(2)});
        });
    db.Select(
        ("SELECT time, description, query FROM dberrors ORDER BY time DESC, rowid DESC" + limit)
            .c_str(),
        [&](const Row& row) {
            data.dbErrors.push_back({0, row.Int(0), row.Text(1) + " (in: " + row.Text(2) + ")"});
        });
}

// Picks the smallest round width that covers span seconds in at most kMostBuckets buckets. For
// example, a span of 3601 needs 61 buckets at 60 seconds but 31 at 120, so the width is 120. Spans
// beyond the widest entry fall back to span divided by kMostBuckets, rounded up.
int64_t BucketSeconds(int64_t span) {
    static constexpr int64_t kWidths[] = {
        1,    2,    5,    10,    15,    30,    60,    120,    300,    600,     900,
        1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800, 2592000, 31536000};
    for (const int64_t width : kWidths) {
        if ((span + width - 1) / width <= kMostBuckets) return width;
    }
    return (span + kMostBuckets - 1) / kMostBuckets;
}

// Needs data.jobs and data.jobsByName from ReadMastersAndJobs. With no jobs the timeline keeps its
// defaults: width 1 and no buckets.
void ReadTimeline(Database& db, StatsData& data) {
    Timeline& line = data.timeline;
    if (data.jobs == 0) return;
    const int64_t first = db.Single("SELECT MIN(time) FROM jobs");
    const int64_t last = db.Single("SELECT MAX(time) FROM jobs");
    // The span counts both end seconds, so jobs all in one second still give a span of 1.
    line.bucketSeconds = BucketSeconds(last - first + 1);
    // Aligns the start down to a multiple of the width. The double modulo keeps this correct for
    // negative times, because % truncates toward zero: 125 with width 60 gives 120, and -5 gives
    // -60.
    line.first = first - ((first % line.bucketSeconds) + line.bucketSeconds) % line.bucketSeconds;
    // Enough buckets to reach the last job: an aligned start of 120, a last time of 250 and a
    // width of 60 give buckets at 120, 180 and 240.
    line.buckets.assign(size_t((last - line.first) / line.bucketSeconds + 1), {});

    // jobsByName is sorted by count, so the series are the kTimelineSeries busiest names, plus
    // "other jobs" when more names exist. seriesOf maps each charted name to its column.
    std::map<std::string, size_t> seriesOf;
    for (const Count& name : data.jobsByName) {
        if (line.series.size() == kTimelineSeries) break;
        seriesOf[name.label] = line.series.size();
        line.series.push_back(name.label);
    }
    const bool other = data.jobsByName.size() > kTimelineSeries;
    if (other) line.series.push_back("other jobs");
    for (auto& bucket : line.buckets) bucket.assign(line.series.size(), 0);

    // Integer division in SQL assigns each job to its bucket. The name expression matches the
    // jobsByName query, so the names found here match the keys of seriesOf.
    const std::string sql = "SELECT (j.time - " + std::to_string(line.first) + ") / " +
                            std::to_string(line.bucketSeconds) +
                            ", IFNULL(t.name, 'job number ' || j.id), COUNT(*) " + kJobNames +
                            " GROUP BY 1, 2";
    db.Select(sql.c_str(), [&](const Row& row) {
        const int64_t bucket = row.Int(0);
        if (bucket < 0 || bucket >= int64_t(line.buckets.size())) return;
        const auto found = seriesOf.find(row.Text(1));
        // Names outside the charted series go to the last column, which is "other jobs" only when
        // other is set. Without it, such rows are dropped.
        const size_t series = found != seriesOf.end() ? found->second : line.series.size() - 1;
        if (found == seriesOf.end() && !other) return;
        line.buckets[size_t(bucket)][series] += row.Int(2);
    });
}

}  // namespace

// The read order matters: ReadTimeline relies on the job counts and names filled in by
// ReadMastersAndJobs.
StatsData ReadStatistics(const std::string& file) {
    // Orvex_SQLite_Open would accept a missing file only to fail later with a vaguer text.
    if (FILE* probe = std::fopen(file.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        throw ToolError(kExitFile, "cannot open '" + file + "'");
    }
    Database db(file);
    CheckTables(db, file);
    StatsData data;
    data.file = file;
    ReadSessions(db, data);
    ReadMastersAndJobs(db, data);
    ReadErrors(db, data);
    ReadTimeline(db, data);
    return data;
}

// Uses C++20 chrono calendar types. floor<days> rounds toward negative infinity, so the time of
// day stays positive before 1970. For example, 90061 becomes "1970-01-02 01:01:01".
std::string FormatTime(int64_t seconds) {
    // The library's calendar times are local wall-clock seconds: read as UTC they give the
    // wall clock of the slave back without any time-zone arithmetic.
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds(seconds)};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return text;
}

std::string FormatAddress(int64_t value) {
    const auto bits = uint32_t(value);
    return std::to_string(bits & 0xFF) + "." + std::to_string((bits >> 8) & 0xFF) + "." +
           std::to_string((bits >> 16) & 0xFF) + "." + std::to_string(bits >> 24);
}

// Codes not listed here are shown as "event N", so they are still counted under a readable label.
std::string EventName(int64_t type) {
    switch (type) {
        case 1:
            return "master left";
        case 2:
            return "master connected";
        case 3:
            return "job list asked";
        case 4:
            return "job accepted";
        case 5:
            return "job count asked";
        case 6:
            return "worker count asked";
        case 7:
            return "unknown message";
        case 8:
            return "ping";
        case 255:
            return "receive error";
        default:
            return "event " + std::to_string(type);
    }
}

}  // namespace orvex::tool
