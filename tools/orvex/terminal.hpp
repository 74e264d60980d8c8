// What the orvex command needs from the operating system beyond the library: whether an
// output is a terminal and how wide it is, where the program lives, and starting the
// program of the other build in its place. One implementation file per platform.
#pragma once

#include <string>
#include <vector>

namespace orvex::tool {

bool StandardErrorIsTerminal();
// Columns of the terminal on standard error; 80 when unknown.
int TerminalColumns();
// The folder of the running program; "." when unknown.
std::string ProgramDirectory();
// Replaces the running program with `path`, given `args` (args[0] is the program name).
// Returns only on failure, with the reason.
std::string ReplaceProgram(const std::string& path, const std::vector<std::string>& args);

}  // namespace orvex::tool
