// One master connected to one slave, for the length of a command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Orvex.h"
#include "command_line.hpp"

namespace orvex::tool {

class SlaveSession {
  public:
    // Starts a master and connects it to the target; queries wait at most timeoutMs (> 0)
    // for their answer. Throws ToolError (exit 3) when the connection cannot be made.
    SlaveSession(const Target& target, int32_t timeoutMs);
    SlaveSession(const SlaveSession&) = delete;
    SlaveSession& operator=(const SlaveSession&) = delete;

    OrvexMaster* master() const { return master_.get(); }
    int32_t slave() const { return slave_; }
    const Target& target() const { return target_; }
    bool Connected() const { return Orvex_Master_CountSlaves(master_.get()) > 0; }

    // Throws the failure of a library call: "WHAT: LAST ERROR", exit 4 when the last error
    // is a time-out, else exit 3.
    [[noreturn]] void Fail(const std::string& what) const;

  private:
    struct Release {
        void operator()(OrvexMaster* master) const { Orvex_Master_DeInit(master); }
    };
    Target target_;
    std::unique_ptr<OrvexMaster, Release> master_;
    int32_t slave_ = 0;
};

}  // namespace orvex::tool
