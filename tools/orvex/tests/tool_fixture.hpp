// A real slave in the test process with a few jobs, and the orvex program run against it
// (orvex --unicode in the Unicode build of the tests, against a Unicode slave).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Orvex.h"
#include "run_program.hpp"

namespace orvex::tool::testing {

// The orvex program with the arguments, for the build of this test program.
ProgramResult RunOrvex(std::vector<std::string> args, int limitMs = 60000);

// A slave on a free port of 127.0.0.1 with the jobs
//   Add(int, int) -> int                 Echo(string) -> string, after the message "working"
//   Bytes(mem) -> the same bytes         Mix(quad, float, double) -> double (their sum)
//   Sum(stream) -> quad (byte sum)       Slow() -> int once the slave stops (at most 10 s)
class SlaveWithJobs {
  public:
    explicit SlaveWithJobs(int32_t workers = 2, const std::string& statisticsFile = "");
    ~SlaveWithJobs() { Stop(); }
    void Stop();  // Orvex_Slave_DeInit, once
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }

    OrvexSlave* handle = nullptr;
    int32_t port = 0;
};

// A temporary folder removed with its files at the end.
class TemporaryFolder {
  public:
    TemporaryFolder();
    ~TemporaryFolder();
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace orvex::tool::testing
