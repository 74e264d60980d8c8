// The orvex command line: COMMAND, its positional arguments and its options, in order (the
// parameter options of `run` make the job's parameter list in the order they are given).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::tool {

struct Option {
    std::string name;   // "--int"
    std::string value;  // empty for a flag
};

struct CommandLine {
    std::string command;                 // "ping", "jobs", "load", "run", "stats"; "" = none
    std::vector<std::string> arguments;  // positional arguments after the command
    std::vector<Option> options;         // in command-line order
    bool help = false;
    bool unicode = false;

    // The last value of an option, if given.
    std::optional<std::string> Last(std::string_view name) const;
};

// Parses argv[1...]; throws a usage error for an unknown option or a missing value. "--"
// ends the options.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Strict number parsing for option values; a usage error names the option.
int64_t ParseInteger(std::string_view option, std::string_view text, int64_t lowest,
                     int64_t highest);
double ParseReal(std::string_view option, std::string_view text);

// HOST[:PORT] with the default port 444.
struct Target {
    std::string host;
    int32_t port = 444;
    std::string Display() const { return host + ":" + std::to_string(port); }
};
Target ParseTarget(std::string_view text);

// The arguments without --unicode, for starting the Unicode program in this one's place.
std::vector<std::string> WithoutUnicodeOption(const std::vector<std::string>& args);

}  // namespace orvex::tool
