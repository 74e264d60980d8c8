// ping, jobs and load: one query each to a slave.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "slave_session.hpp"
#include "text.hpp"
#include "tool_error.hpp"

namespace orvex::tool {
namespace {

constexpr int32_t kDefaultQueryTimeoutMs = 5000;

// The slave's job list: one line per registered job, Name: "N" Description: "D", each
// ended by a line feed and a carriage return.
struct JobLine {
    std::string name, description;
    bool parsed = false;
    std::string raw;
};

std::vector<JobLine> ParseJobList(const std::string& text) {
    std::vector<JobLine> jobs;
    constexpr std::string_view kName = "Name: \"";
    constexpr std::string_view kDescription = "\" Description: \"";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (start < text.size() && text[start] == '\r') ++start;
        if (line.empty()) continue;
        JobLine job;
        job.raw = line;
        const size_t middle = line.find(kDescription);
        if (line.rfind(kName, 0) == 0 && middle != std::string::npos && line.back() == '"') {
            job.name = line.substr(kName.size(), middle - kName.size());
            const size_t from = middle + kDescription.size();
            job.description = line.substr(from, line.size() - 1 - from);
            job.parsed = true;
        }
        jobs.push_back(job);
    }
    return jobs;
}

}  // namespace

int32_t TimeoutOption(const CommandLine& line, int32_t fallback) {
    const auto text = line.Last("--timeout");
    return text ? int32_t(ParseInteger("--timeout", *text, 1, INT32_MAX)) : fallback;
}

void CheckUsage(const CommandLine& line, const char* allowed, size_t count, const char* synopsis) {
    const std::string names = std::string(" ") + allowed + " ";
    for (const Option& option : line.options) {
        if (names.find(" " + option.name + " ") == std::string::npos) {
            UsageError("option '" + option.name + "' does not apply to '" + line.command + "'");
        }
    }
    if (line.arguments.size() != count) UsageError(std::string("usage: ") + synopsis);
}

int PingCommand(const CommandLine& line) {
    CheckUsage(line, "--timeout", 1, "orvex ping HOST[:PORT]");
    const Target target = ParseTarget(line.arguments[0]);
    SlaveSession session(target, TimeoutOption(line, kDefaultQueryTimeoutMs));
    const int32_t half = Orvex_Master_PingSlave(session.master(), session.slave());
    if (half < 0) session.Fail(target.Display() + " did not answer the ping");
    std::printf("%s answered in %d ms (half the round trip)\n", target.Display().c_str(), half);
    return kExitOk;
}

int JobsCommand(const CommandLine& line) {
    CheckUsage(line, "--timeout", 1, "orvex jobs HOST[:PORT]");
    const Target target = ParseTarget(line.arguments[0]);
    SlaveSession session(target, TimeoutOption(line, kDefaultQueryTimeoutMs));
    OrvexChar* list = Orvex_Master_GetSlaveJobInfos(session.master(), session.slave(), 1);
    if (list == nullptr) session.Fail(target.Display() + " did not send its job list");
    const std::string text = FromOrvex(list);
    Orvex_FreeMemory(list);

    std::vector<JobLine> jobs = ParseJobList(text);
    // A slave without jobs says so in its own words ("Currently no jobs avaible").
    if (jobs.size() == 1 && !jobs[0].parsed) {
        std::printf("%s\n", jobs[0].raw.c_str());
        return kExitOk;
    }
    size_t width = 4;
    for (const JobLine& job : jobs) width = std::max(width, job.name.size());
    std::printf("%-*s  %s\n", int(width), "NAME", "DESCRIPTION");
    for (const JobLine& job : jobs) {
        if (job.parsed) {
            std::printf("%-*s  %s\n", int(width), job.name.c_str(), job.description.c_str());
        } else {
            std::printf("%s\n", job.raw.c_str());
        }
    }
    return kExitOk;
}

int LoadCommand(const CommandLine& line) {
    CheckUsage(line, "--timeout", 1, "orvex load HOST[:PORT]");
    const Target target = ParseTarget(line.arguments[0]);
    SlaveSession session(target, TimeoutOption(line, kDefaultQueryTimeoutMs));
    const int32_t jobs = Orvex_Master_CountSlaveJobs(session.master(), session.slave());
    if (jobs < 0) session.Fail(target.Display() + " did not send its job count");
    const int32_t workers = Orvex_Master_CountSlaveWorkers(session.master(), session.slave());
    if (workers < 0) session.Fail(target.Display() + " did not send its worker count");
    std::printf("jobs queued or running: %d\nworkers: %d\n", jobs, workers);
    return kExitOk;
}

}  // namespace orvex::tool
