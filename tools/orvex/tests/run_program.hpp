// Runs a program to its end and collects its exit code, standard output and standard error.
#pragma once

#include <string>
#include <vector>

namespace orvex::tool::testing {

struct ProgramResult {
    int exitCode = -1;  // -signal when killed
    std::string out, err;
};

// Runs args[0] with the arguments; kills it after limitMs.
ProgramResult RunProgram(const std::vector<std::string>& args, int limitMs = 60000);

}  // namespace orvex::tool::testing
