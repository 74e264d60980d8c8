// How the orvex command fails: every command throws a ToolError with the exit code and the
// text that main prints as "orvex: TEXT" on standard error.
#pragma once

#include <stdexcept>
#include <string>

namespace orvex::tool {

// The documented exit codes (orvex --help, orvex(1)).
enum ExitCode : int {
    kExitOk = 0,
    kExitJobFailed = 1,   // the job was refused, or the slave left before its result
    kExitUsage = 2,       // the command line is wrong
    kExitConnection = 3,  // no connection, or the slave did not take a message
    kExitTimeout = 4,     // no answer or result within the time-out
    kExitFile = 5,        // a file cannot be read or written, or is not a statistics database
    kExitInternal = 6,    // the Unicode program cannot be started, memory is exhausted
};

class ToolError : public std::runtime_error {
  public:
    ToolError(ExitCode code, const std::string& text) : std::runtime_error(text), code_(code) {}
    ExitCode code() const { return code_; }

  private:
    ExitCode code_;
};

[[noreturn]] inline void UsageError(const std::string& text) {
    throw ToolError(kExitUsage, text);
}

}  // namespace orvex::tool
