// A one-line progress bar on standard error, redrawn in place, for stream transfers.
#pragma once

#include <cstdint>

namespace orvex::tool {

class ProgressBar {
  public:
    // Draws only when `enabled` (standard error is a terminal).
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    ~ProgressBar() { Finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Update(int64_t done, int64_t total);
    // Ends the line once something was drawn.
    void Finish();

  private:
    bool enabled_;
    bool drawn_ = false;
    int lastPermille_ = -1;
};

}  // namespace orvex::tool
