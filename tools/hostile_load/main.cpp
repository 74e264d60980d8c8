// hostile_load: attacks a real slave (the hostile_slave program, started once per attack) over
// 127.0.0.1 with raw connections that misbehave, while a well-behaved master measures its
// CRC_Text round trips, and checks the slave's memory, threads, CPU time and service against
// their targets. Every attack is bounded in connections, bytes and time; the program stops by
// itself. See README.md beside this file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "attacks.hpp"

namespace {

using hostile::AllAttacks;
using hostile::AttackReport;
using hostile::Settings;

// Prints the fixed help text, then one row per entry of AllAttacks in table order: the option
// padded to 15 columns, its number and its summary. --help sends it to stdout; an unknown option
// sends it to stderr before exit status 2.
void Usage(std::FILE* out) {
    std::fprintf(
        out,
        "usage: hostile_load [--short] [--check] [ATTACK...] [--expect-fail N,N...]\n"
        "                    [--retries N] [--rss-cap-mb N]\n"
        "Attacks a slave in a child process and prints what it measured against the\n"
        "targets. Without ATTACK options every attack runs, one after the other.\n"
        "  --short          smaller counts and durations (the whole run in about a minute)\n"
        "  --check          exit status 1 when a target is missed\n"
        "  --expect-fail L  attacks (numbers) whose misses are known faults: shown, but\n"
        "                   not counted by --check\n"
        "  --retries N      run an attack that misses a target up to N more times (the\n"
        "                   last run counts): round trips on a busy machine vary\n"
        "  --rss-cap-mb N   kill a slave that grows past N MiB (default 2048, short\n"
        "                   run 1024): the machine is not run out of memory\n"
        "attacks:\n");
    for (const auto& attack : AllAttacks()) {
        std::fprintf(out, "  %-15s %d  %s\n", attack.option.c_str(), attack.number,
                     attack.summary.c_str());
    }
}

// Reads decimal integers separated by single commas and stops at the first text that does not
// start a number. "3,5" gives {3, 5}; "3,,5" gives {3}, because the second comma is not a number;
// "3 5" also gives {3, 5}, since strtol skips the leading space.
std::vector<int> NumberList(const char* text) {
    std::vector<int> numbers;
    for (const char* p = text; *p != '\0';) {
        char* end;
        const long n = std::strtol(p, &end, 10);
        if (end == p) break;
        numbers.push_back(static_cast<int>(n));
        p = *end == ',' ? end + 1 : end;
    }
    return numbers;
}

bool Contains(const std::vector<int>& list, int value) {
    for (const int v : list) {
        if (v == value) return true;
    }
    return false;
}

// The retry loop uses this on a failed report to name what went wrong, such as "slave CPU while
// all are idle 3.2 % of a core". It returns an empty string when every check passed.
std::string FirstMiss(const AttackReport& report) {
    for (const auto& check : report.checks) {
        if (!check.pass) return check.figure + " " + check.measured;
    }
    return "";
}

// One row per check: attack, figure, measured, target, result; the notes of each attack under
// its first row.
void PrintTable(const std::vector<AttackReport>& reports, const Settings& settings) {
    // These column widths match the row format used below, so the figures line up under the
    // header.
    std::printf("\n%-3s %-58s %-44s %-22s %s\n", "#", "figure", "measured", "target", "result");
    for (const AttackReport& report : reports) {
        std::printf("%s\n", std::string(140, '-').c_str());
        std::printf("%-3d %s\n", report.number, report.title.c_str());
        for (const std::string& note : report.notes) std::printf("    (%s)\n", note.c_str());
        // Misses of attacks listed in --expect-fail are still printed, but marked "FAIL (known)"
        // instead of "FAIL".
        const bool expected = Contains(settings.expectedFailures, report.number);
        for (const auto& check : report.checks) {
            const char* result = check.pass ? "pass" : expected ? "FAIL (known)" : "FAIL";
            std::printf("    %-58s %-44s %-22s %s\n", check.figure.c_str(), check.measured.c_str(),
                        check.target.c_str(), result);
        }
    }
    std::printf("%s\n", std::string(140, '-').c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    bool check = false;
    int retries = 0;
    int64_t rssCap = 0;
    std::vector<int> selected;
    // An option that needs a value matches only when a value follows it. Given as the last
    // argument, for example "--retries", it falls through to the attack lookup and is reported as
    // unknown.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        bool known = true;
        if (arg == "--short") {
            settings.shortRun = true;
        } else if (arg == "--check") {
            check = true;
        } else if (arg == "--expect-fail" && i + 1 < argc) {
            // A later --expect-fail replaces the earlier list; it does not add to it.
            settings.expectedFailures = NumberList(argv[++i]);
        } else if (arg == "--rss-cap-mb" && i + 1 < argc) {
            rssCap = std::atoll(argv[++i]);
        } else if (arg == "--retries" && i + 1 < argc) {
            retries = std::atoi(argv[++i]);
        } else if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else {
            known = false;
            // Naming an attack twice stores its number twice, but the run loop only asks Contains,
            // so the attack still runs once.
            for (const auto& attack : AllAttacks()) {
                if (arg == attack.option) {
                    selected.push_back(attack.number);
                    known = true;
                }
            }
        }
        if (!known) {
            std::fprintf(stderr, "hostile_load: unknown option %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    // A cap of zero, a negative cap or text atoll cannot read (which gives 0) falls back to 1024
    // MiB for a short run and 2048 MiB for a full one.
    settings.rssCapMiB = rssCap > 0 ? rssCap : settings.shortRun ? 1024 : 2048;
    hostile::IgnoreBrokenPipe();

    std::vector<AttackReport> reports;
    const auto start = hostile::Clock::now();
    // Attacks run in the order of AllAttacks, whatever order they were named in on the command
    // line.
    for (const auto& attack : AllAttacks()) {
        if (!selected.empty() && !Contains(selected, attack.number)) continue;
        std::fprintf(stderr, "hostile_load: attack %d (%s)...\n", attack.number,
                     attack.summary.c_str());
        std::vector<std::string> earlier;
        // Attempt 0 is the first run, so --retries 2 allows up to three runs. Only the last report
        // is kept. The first miss of each earlier run is put before its notes, for example "run 1
        // missed: ...". Attacks listed in --expect-fail are never retried.
        for (int attempt = 0;; ++attempt) {
            const auto attackStart = hostile::Clock::now();
            AttackReport report = attack.run(settings);
            std::fprintf(stderr, "hostile_load: attack %d done in %.1f s%s\n", attack.number,
                         std::chrono::duration<double>(hostile::Clock::now() - attackStart).count(),
                         report.Failed() ? " (a target missed)" : "");
            const bool again = report.Failed() && attempt < retries &&
                               !Contains(settings.expectedFailures, attack.number);
            if (!again) {
                report.notes.insert(report.notes.begin(), earlier.begin(), earlier.end());
                reports.push_back(std::move(report));
                break;
            }
            earlier.push_back("run " + std::to_string(attempt + 1) +
                              " missed: " + FirstMiss(report));
        }
    }
    PrintTable(reports, settings);

    // Each failed report counts once: as known when its number was listed in --expect-fail,
    // otherwise as missed.
    int missed = 0, known = 0;
    for (const AttackReport& report : reports) {
        if (!report.Failed()) continue;
        (Contains(settings.expectedFailures, report.number) ? known : missed)++;
    }
    std::printf("%zu attacks in %.0f s (%s run): %d missed a target", reports.size(),
                std::chrono::duration<double>(hostile::Clock::now() - start).count(),
                settings.shortRun ? "short" : "full", missed);
    if (known > 0) std::printf(", %d more with known faults", known);
    std::printf("\n");
    // Known faults never change the exit status. Status 1 needs both --check and at least one
    // unexpected miss.
    return check && missed > 0 ? 1 : 0;
}
