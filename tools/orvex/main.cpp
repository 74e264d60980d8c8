// orvex: an admin command for people running Orvex slaves, on the library's public C API.
// Built twice: `orvex` on the 8-bit library and `orvex-unicode` on the Unicode library; with
// --unicode, `orvex` starts `orvex-unicode` from its own folder in its place.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "Orvex.h"
#include "commands.hpp"
#include "terminal.hpp"
#include "text.hpp"
#include "tool_error.hpp"

namespace orvex::tool {
namespace {

constexpr const char* kHelp = R"(Usage: orvex [--unicode] COMMAND ARGUMENTS [OPTIONS]

Asks an Orvex slave questions, runs jobs on it, and summarises a slave's statistics
database. HOST is a host name or IPv4 address, PORT defaults to 444.

Commands:
  ping HOST[:PORT]          half the round trip of a ping, in milliseconds
  jobs HOST[:PORT]          the jobs the slave offers, with their descriptions
  load HOST[:PORT]          jobs queued or running on the slave, and its worker count
  run HOST[:PORT] JOB [OPTIONS]
                            runs JOB; prints its messages (standard error) and its result
                            (standard output)
  stats FILE [--html OUT]   summarises a slave's statistics database; with --html writes one
                            self-contained HTML page with charts to OUT instead

Options of run (parameters are added in the order given):
  --int N, --long N         a 32-bit integer          --quad N     a 64-bit integer
  --float X, --double X     a 32-/64-bit real         --string S   a text
  --mem-file PATH           the bytes of a file as one parameter
  --stream-file PATH        sends the file as the job's stream (at most 1 GiB), with a
                            progress bar on a terminal
  --priority P              0, 1 (default) or 2 pick the slave's queue (2 first); 3 and 4
                            run the job at once
  --as int|long|quad|float|double|string|hex|raw
                            how to print the result; default: as text when it is one, else
                            as a hex dump
  --timeout MS              wait at most MS ms for the result (default 60000, 0 = no limit)

Other options:
  --timeout MS              ping, jobs, load: wait at most MS ms for the answer (default 5000)
  --unicode                 talk to a slave of the Unicode build (runs orvex-unicode)
  --help                    this text

Exit codes:
  0  success
  1  the job was refused, or the slave went away before its result
  2  the command line is wrong
  3  no connection to the slave, or the slave did not take a message
  4  no answer or result within the time-out
  5  a file cannot be read or written, or is not a statistics database
  6  orvex-unicode cannot be started, or memory is exhausted

The connection is plain TCP without authentication or encryption: use it on trusted
networks or through a tunnel.
)";

int Dispatch(const CommandLine& line) {
    if (line.command == "ping") return PingCommand(line);
    if (line.command == "jobs") return JobsCommand(line);
    if (line.command == "load") return LoadCommand(line);
    if (line.command == "run") return RunCommand(line);
    if (line.command == "stats") return StatsCommand(line);
    if (line.command.empty()) UsageError("no command given");
    UsageError("unknown command '" + line.command + "'");
}

#if !defined(ORVEX_UNICODE)
// The Unicode build of this program, beside this one.
[[noreturn]] void StartUnicodeProgram(const std::vector<std::string>& args) {
    const std::string path = ProgramDirectory() + "/orvex-unicode";
    std::vector<std::string> argv{path};
    for (const std::string& arg : WithoutUnicodeOption(args)) argv.push_back(arg);
    const std::string reason = ReplaceProgram(path, argv);
    throw ToolError(kExitInternal, "--unicode: cannot start " + path + ": " + reason);
}
#endif

int Main(const std::vector<std::string>& args) {
    try {
        const CommandLine line = ParseCommandLine(args);
        if (line.help) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
#if !defined(ORVEX_UNICODE)
        if (line.unicode) StartUnicodeProgram(args);
#endif
        return Dispatch(line);
    } catch (const ToolError& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "orvex: %s\n", error.what());
        if (error.code() == kExitUsage) std::fprintf(stderr, "Try 'orvex --help'.\n");
        return error.code();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "orvex: out of memory\n");
        return kExitInternal;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvex: %s\n", error.what());
        return kExitInternal;
    }
}

}  // namespace
}  // namespace orvex::tool

int main(int argc, char** argv) {
    return orvex::tool::Main(std::vector<std::string>(argv + 1, argv + argc));
}
