// stats: a summary of a slave's statistics database on standard output, or with --html OUT
// the same as one HTML page with charts.
#include <cstdio>
#include <fstream>
#include <string>

#include "commands.hpp"
#include "stats_data.hpp"
#include "stats_html.hpp"
#include "tool_error.hpp"

namespace orvex::tool {
namespace {

// Each printed list stops after this many rows, and the rows left out are reported only as a
// count.
constexpr size_t kListedRows = 20;

// The first kListedRows counts are printed in the order given, and each label is padded to the
// widest label among them so the numbers line up in one column: labels "a" and "abc" give a width
// of 3. An empty list prints nothing.
void PrintCounts(const std::vector<Count>& counts, const char* indent) {
    size_t width = 0;
    for (size_t i = 0; i < counts.size() && i < kListedRows; ++i)
        width = std::max(width, counts[i].label.size());
    for (size_t i = 0; i < counts.size() && i < kListedRows; ++i) {
        std::printf("%s%-*s  %lld\n", indent, int(width), counts[i].label.c_str(),
                    (long long)counts[i].count);
    }
    if (counts.size() > kListedRows)
        std::printf("%s... and %zu more\n", indent, counts.size() - kListedRows);
}

// Reconstructed sessions have no version, job totals or real stop time, so their rows show dashes
// and a note in place of those columns.
void PrintSessions(const StatsData& data) {
    size_t unfinished = 0;
    for (const SessionInfo& session : data.sessions) unfinished += session.finished ? 0 : 1;
    std::printf("Sessions: %zu", data.sessions.size());
    if (unfinished > 0)
        std::printf(" (%zu without a recorded end: running, or not shut down)", unfinished);
    std::printf("; last session number given out: %lld\n", (long long)data.currentSession);
    // With no sessions the table header is left out and only the count line is printed.
    if (data.sessions.empty()) return;
    std::printf("  %-7s  %-8s  %-19s  %-19s  %7s  %6s  %6s\n", "SESSION", "VERSION", "START",
                "STOP", "MASTERS", "JOBS", "DONE");
    for (const SessionInfo& s : data.sessions) {
        if (s.finished) {
            std::printf("  %-7lld  %-8s  %-19s  %-19s  %7lld  %6lld  %6lld\n", (long long)s.session,
                        s.version.c_str(), FormatTime(s.start).c_str(), FormatTime(s.stop).c_str(),
                        (long long)s.masters, (long long)s.jobsTotal, (long long)s.jobsDone);
        } else {
            std::printf("  %-7lld  %-8s  %-19s  %-19s  %7lld  %6s  %6s\n", (long long)s.session,
                        "-", FormatTime(s.start).c_str(), "(no end recorded)", (long long)s.masters,
                        "-", "-");
        }
    }
}

// total counts every row, while errors holds only the newest few, so the difference is reported as
// older entries. Session 0 marks a database error, which has no session, so the session column is
// left out for it.
void PrintErrors(const char* title, int64_t total, const std::vector<ErrorEntry>& errors) {
    std::printf("%s: %lld\n", title, (long long)total);
    for (const ErrorEntry& error : errors) {
        std::printf("  %s", FormatTime(error.time).c_str());
        if (error.session != 0) std::printf("  session %lld", (long long)error.session);
        std::printf("  %s\n", error.text.c_str());
    }
    if (total > int64_t(errors.size()))
        std::printf("  ... and %lld older\n", (long long)(total - int64_t(errors.size())));
}

void PrintSummary(const StatsData& data) {
    std::printf("Statistics database %s\n\n", data.file.c_str());
    PrintSessions(data);
    std::printf("\nMasters: %lld connections from %zu addresses\n", (long long)data.connections,
                data.masterAddresses.size());
    PrintCounts(data.masterAddresses, "  ");
    std::printf("\nJobs: %lld accepted\n", (long long)data.jobs);
    // Every job yields a row in jobsByName through the left join, so this list and jobsByMaster
    // are empty only together, when no jobs were recorded.
    if (!data.jobsByName.empty()) {
        std::printf("  per job name:\n");
        PrintCounts(data.jobsByName, "    ");
        std::printf("  per master:\n");
        PrintCounts(data.jobsByMaster, "    ");
    }
    if (!data.events.empty()) {
        std::printf("\nEvents:\n");
        PrintCounts(data.events, "  ");
    }
    std::printf("\n");
    PrintErrors("Application errors", data.appErrorCount, data.appErrors);
    PrintErrors("Database errors", data.dbErrorCount, data.dbErrors);
}

}  // namespace

// The whole database is read before anything is printed or written, so an unreadable file ends the
// command without output. Without --html the summary goes to standard output. With --html the page
// is built in memory and then written in one go, replacing any existing file.
int StatsCommand(const CommandLine& line) {
    CheckUsage(line, "--html", 1, "orvex stats FILE [--html OUT]");
    const StatsData data = ReadStatistics(line.arguments[0]);
    const auto html = line.Last("--html");
    if (!html) {
        PrintSummary(data);
        return kExitOk;
    }
    const std::string page = StatsPage(data);
    std::ofstream out(*html, std::ios::binary | std::ios::trunc);
    // A failure in opening, writing or flushing the file all lead to the same exit code.
    if (!out || !out.write(page.data(), std::streamsize(page.size())) || !out.flush()) {
        throw ToolError(kExitFile, "cannot write '" + *html + "'");
    }
    std::printf("wrote %s (%lld jobs, %zu sessions)\n", html->c_str(), (long long)data.jobs,
                data.sessions.size());
    return kExitOk;
}

}  // namespace orvex::tool
