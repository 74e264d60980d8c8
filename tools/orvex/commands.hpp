// The commands of the orvex program. Each prints its findings on standard output, throws
// ToolError on failure and returns the exit code.
#pragma once

#include "command_line.hpp"

namespace orvex::tool {

int PingCommand(const CommandLine& line);
int JobsCommand(const CommandLine& line);
int LoadCommand(const CommandLine& line);
int RunCommand(const CommandLine& line);
int StatsCommand(const CommandLine& line);

// The time-out of a command: --timeout MS, else `fallback`.
int32_t TimeoutOption(const CommandLine& line, int32_t fallback);
// Refuses options that `allowed` (a space-separated list) does not name, and a number of
// positional arguments other than `count`.
void CheckUsage(const CommandLine& line, const char* allowed, size_t count, const char* synopsis);

}  // namespace orvex::tool
