#include "progress_bar.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "terminal.hpp"

namespace orvex::tool {

void ProgressBar::Update(int64_t done, int64_t total) {
    if (!enabled_ || total <= 0) return;
    const int permille = int(std::clamp<int64_t>(done * 1000 / total, 0, 1000));
    if (permille == lastPermille_) return;  // nothing visible changed
    lastPermille_ = permille;
    // The figures keep their width, so that the bar does not shift as they grow.
    char totalText[32];
    const int totalWidth =
        std::snprintf(totalText, sizeof totalText, "%.1f", double(total) / (1 << 20));
    char figures[96];
    std::snprintf(figures, sizeof figures, " %5.1f%%  %*.1f of %s MiB", permille / 10.0, totalWidth,
                  double(done) / (1 << 20), totalText);
    const int width = std::clamp(TerminalColumns() - int(std::string(figures).size()) - 3, 10, 60);
    const int filled = width * permille / 1000;
    const std::string bar =
        std::string(size_t(filled), '#') + std::string(size_t(width - filled), '-');
    std::fprintf(stderr, "\r[%s]%s", bar.c_str(), figures);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::Finish() {
    if (!drawn_) return;
    std::fputc('\n', stderr);
    drawn_ = false;
}

}  // namespace orvex::tool
